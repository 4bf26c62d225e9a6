#pragma once

#include <string>

#include "core/JSONNode.h"

namespace Corvantis {

/// One output that carries DMX512 universes: an Art-Net node, a KiNet power supply, a USB
/// widget, or a managed implementation.
///
/// The owning `DMXPatch` calls `init` when the rig starts, `sendDMX` with a full universe on every
/// update pass (on the rig's update thread) and whenever raw data is set, and `closeInt` before
/// it deletes the interface. The destructor does not close the output.
class DMXInterface {
public:
    DMXInterface() = default;
    virtual ~DMXInterface() = default;

    /// Opens the output.
    virtual void init() = 0;
    /// Sends one universe: `data` points to exactly 512 slot values (no start code); `universe`
    /// is the patch's universe number.
    virtual void sendDMX(unsigned char *data, unsigned int universe) = 0;
    /// Closes the output; safe when it is not open.
    virtual void closeInt() = 0;
    /// Re-establishes the output.
    virtual void reset() = 0;
    /// An object named by the interface id whose first member is "type".
    virtual JSONNode toJSON() = 0;
    /// The class's type word ("ArtNetInterface", "KiNetInterface", "DMXPro2Interface").
    virtual std::string getInterfaceType() = 0;

    /// The interface's key in its patch and the name of its JSON object.
    std::string getInterfaceId() const { return interfaceId_; }
    void setInterfaceId(std::string id) { interfaceId_ = std::move(id); }
    /// A fixed product name set by some interfaces; empty for the network ones.
    std::string getInterfaceName() const { return interfaceName_; }

protected:
    void setInterfaceName(std::string name) { interfaceName_ = std::move(name); }

private:
    std::string interfaceName_;
    std::string interfaceId_;
};

} // namespace Corvantis
