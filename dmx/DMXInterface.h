#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/JSONNode.h"

namespace Corvantis {

/// One output that carries DMX512 universes: an Art-Net node, a KiNet power supply, a USB
/// widget, or a managed implementation.
///
/// The owning `DMXPatch` calls `init` when the rig starts, `sendDMX` with a full universe on every
/// update pass (on the rig's update thread) and whenever raw data is set, then `endPass`, and
/// `closeInt` before it deletes the interface. The destructor does not close the output.
class DMXInterface {
public:
    DMXInterface() = default;
    virtual ~DMXInterface() = default;

    /// Opens the output.
    virtual void init() = 0;
    /// Sends one universe: `data` points to exactly 512 slot values (no start code); `universe`
    /// is the patch's universe number.
    virtual void sendDMX(unsigned char *data, unsigned int universe) = 0;
    /// Called by the patch at the end of every pass (an update pass or `setRawData`), after it sent
    /// every assigned universe, once for each interface it holds, also one without universes.
    /// Protocols that mark the end of a pass (synchronisation) or notice universes that are no
    /// longer sent do it here; the default does nothing.
    virtual void endPass() {}
    /// Closes the output; safe when it is not open.
    virtual void closeInt() = 0;
    /// Re-establishes the output.
    virtual void reset() = 0;
    /// An object named by the interface id whose first member is "type".
    virtual JSONNode toJSON() = 0;
    /// The class's type word ("ArtNetInterface", "KiNetInterface", "DMXPro2Interface",
    /// "OLAInterface", "E131Interface").
    virtual std::string getInterfaceType() = 0;

    /// The interface's key in its patch and the name of its JSON object.
    std::string getInterfaceId() const { return interfaceId_; }
    void setInterfaceId(std::string id) { interfaceId_ = std::move(id); }
    /// A fixed product name set by some interfaces; empty for the network ones.
    std::string getInterfaceName() const { return interfaceName_; }

    /// How the interface's sending goes, for status displays (the tool's live view, the console).
    struct SendStatus {
        /// The interface reports its sends (the library's interfaces do; managed ones need not).
        bool reported = false;
        /// Datagrams or frames the transport accepted, and sends it refused.
        std::uint64_t sent = 0;
        std::uint64_t failed = 0;
        /// Why the latest send failed; empty once a send succeeds again.
        std::string lastError;
        /// Why the latest failed send failed, kept when sends succeed again (some destinations
        /// of an interface can fail while others take their datagrams).
        std::string lastFailure;
    };
    /// A consistent copy of the counters; any thread may call it while the update thread sends.
    SendStatus sendStatus() const;

    /// How one patch universe leaves the interface.
    struct UniverseRoute {
        unsigned int universe = 0;
        /// The protocol's name for it: "Art-Net 16 (0:1:0)" (port-address 16), "sACN universe 3", "port 2".
        std::string sentAs;
        /// Where its packets go ("239.255.0.3", "broadcast 127.255.255.255", "10.0.0.7"), or
        /// "not sent: " and why.
        std::string to;
    };
    /// What the interface sends where, in words, for listings (the tool's info and live view).
    struct Description {
        /// Where the packets go and from where: "multicast from 127.0.0.1, priority 100", ...;
        /// what was found while running (Art-Net nodes that replied) included.
        std::string destination;
        /// One entry for each universe asked about, in the order asked.
        std::vector<UniverseRoute> universes;
    };
    /// Describes the interface and how each of `universes` (patch universes, as the patch assigns
    /// them) leaves it. Any thread may call it while the update thread sends. The default knows
    /// nothing of the transport: an empty destination, and each universe sent as itself.
    virtual Description describe(const std::vector<unsigned int> &universes) const;

protected:
    void setInterfaceName(std::string name) { interfaceName_ = std::move(name); }
    /// Counts `count` sends the transport accepted (and clears the last error).
    void noteSent(std::uint64_t count = 1);
    /// Counts one refused send and keeps its reason.
    void noteSendFailed(const std::string &reason);

private:
    std::string interfaceName_;
    std::string interfaceId_;
    mutable std::mutex statusMutex_;
    bool statusReported_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t failed_ = 0;
    std::string lastError_;
    std::string lastFailure_;
};

} // namespace Corvantis
