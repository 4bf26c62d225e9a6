#pragma once

#include <set>
#include <string>
#include <vector>

#include "color/ColorEnums.h"
#include "core/CorvantisEnum.h"
#include "core/DeviceSet.h"
#include "core/JSONNode.h"

namespace Corvantis {

class Device;
class Rig;

/// A stored selector text bound to a rig. It holds no devices: every operation runs the query
/// again (`Rig::select`) and works on that fresh selection, so the set follows devices whose
/// channels, metadata or values change and devices added to or removed from the rig. Without a
/// rig every result is empty.
class DynamicDeviceSet {
public:
    /// No query, no rig.
    DynamicDeviceSet();
    DynamicDeviceSet(Rig *rig, std::string query);
    /// The query is the node's value read as a string.
    DynamicDeviceSet(Rig *rig, const JSONNode &node);
    DynamicDeviceSet(const DynamicDeviceSet &other) = default;
    DynamicDeviceSet &operator=(const DynamicDeviceSet &other) = default;

    /// The selector text.
    std::string getQuery() const { return query_; }
    void setQuery(std::string query) { query_ = std::move(query); }
    /// Whether the query is empty.
    bool isQueryNull() const { return query_.empty(); }
    Rig *getRig() const { return rig_; }

    /// The current selection.
    DeviceSet getDeviceSet() const;
    /// The devices of the current selection.
    std::set<Device *> getDevices() const;
    /// The size of the current selection.
    unsigned int size() const;
    bool contains(Device *device) const;
    bool contains(const std::string &id) const;
    std::vector<std::string> getIds() const;
    std::set<std::string> getAllParams() const;
    std::set<std::string> getAllMetadata() const;
    std::set<std::string> getAllMetadataForKey(const std::string &key) const;
    /// Compares the current selections of both queries (see DeviceSet).
    bool hasSameDevices(DynamicDeviceSet &other) const;
    bool hasSameIds(DynamicDeviceSet &other) const;
    /// "Device set contains N devices.\nQuery string: q\nIDs: a, b".
    std::string info() const;
    /// A string node named `name` holding the query.
    JSONNode toJSON(const std::string &name) const;
    /// Resets every device of the current selection.
    void reset();

    // Group setters on the current selection (see DeviceSet).
    void setParam(const std::string &param, float val);
    void setParam(const std::string &param, const std::string &val, float tweak = -1);
    void setParam(const std::string &param, const std::string &val, float tweak, EnumMode mode,
                  InterpolationMode interpMode);
    void setParam(const std::string &param, const std::string &channel, double val);
    void setParam(const std::string &param, double x, double y, double weight = 1.0);
    void setColorRGB(const std::string &param, double r, double g, double b, double weight = 1.0,
                     RGBColorSpace cs = sRGB);
    void setColorRGBRaw(const std::string &param, double r, double g, double b, double weight = 1.0);

private:
    std::string query_;
    Rig *rig_ = nullptr;
};

} // namespace Corvantis
