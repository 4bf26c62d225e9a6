#pragma once

#include <set>
#include <string>

#include "core/JSONNode.h"

namespace Corvantis {

class Device;

/// The rig's output stage. Once per loop pass the rig hands every patch a copy of its device set;
/// the patch turns the devices' parameter values into output for its transport. `DMXPatch` is
/// the library's implementation; managed callers may supply their own.
class Patch {
public:
    virtual ~Patch() = default;

    /// Writes the devices' current values to the output.
    virtual void update(std::set<Device *> devices) = 0;
    /// Prepares the transport.
    virtual void init() = 0;
    /// Shuts the transport down.
    virtual void close() = 0;
    /// The patch's JSON object (unnamed; the rig names it with the patch id), "type" first.
    virtual JSONNode toJSON() = 0;
    /// The patch kind, for example "DMXPatch".
    virtual std::string getType() = 0;
    /// Forgets everything the patch holds for the device with this id.
    virtual void deleteDevice(std::string id) = 0;
};

} // namespace Corvantis
