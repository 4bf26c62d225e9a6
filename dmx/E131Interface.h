#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dmx/DMXInterface.h"
#include "dmx/platform/DatagramSocket.h"
#include "dmx/protocol/E131Sender.h"

namespace Corvantis {

/// Sends universes as sACN (ANSI E1.31) through `Protocol::E131Sender`; the rig file's type word
/// is "E131Interface".
///
/// Rig-file members (all but "ip" optional; `toJSON` writes every one):
/// - "ip": the IPv4 address of the local network interface that sends; packets leave from it and
///   multicast goes out through it.
/// - "priority": 0 to 200, default 100. Receivers that merge by priority take the highest.
/// - "sourceName": at most 63 bytes, default "Corvantis " + the interface id.
/// - "cid": the source's UUID as text ("6ba7b810-9dad-11d1-80b4-00c04fd430c8"). When absent a
///   random one is made and `toJSON` writes it, so a saved rig file keeps it and receivers see the
///   same source after a restart.
/// - "universeOffset": sACN universe = patch universe + offset; 0 to 63,999, default 1 (sACN has
///   no universe 0, so patch universe 0 is sACN universe 1). A patch universe whose sACN universe
///   falls outside 1 to 63,999 is reported once at ERROR and not sent.
/// - "unicast": an array of receivers' IPv4 addresses; absent or empty: multicast to 239.255.hi.lo
///   of each universe.
/// - "sync": the synchronisation universe, 0 to 63,999; 0 (the default) sends none.
/// A member of the wrong kind or out of range refuses the whole interface with an error naming it.
///
/// Each update pass sends one data packet per assigned universe; at the end of the pass
/// (`endPass`) the sender terminates the universes that left the patch (three stream-terminated
/// packets), sends the synchronisation packet and, every 10 s, universe discovery. `closeInt`
/// terminates every universe. Every datagram is reported through `sendStatus`.
class E131Interface : public DMXInterface {
public:
    /// The interface's configuration, as the rig file gives it.
    struct Settings {
        std::string ip;
        int priority = Protocol::E131Sender::defaultPriority;
        /// Empty: "Corvantis " + the interface id.
        std::string sourceName;
        /// Empty: a random UUID is made.
        std::string cid;
        int universeOffset = 1;
        std::vector<std::string> unicast;
        int sync = 0;
    };

    /// Builds the interface from its rig-file object (the object's members; `id` is its name).
    /// A missing "ip", or a member of the wrong kind or out of range, is refused with an ERROR line
    /// naming the interface and nothing is built (null). Logs "Added sACN Interface \"id\"" at
    /// INFO when built.
    static std::unique_ptr<E131Interface> fromJSON(const std::string &id, const JSONNode &node);

    /// Checks `settings` as `fromJSON` does; on failure `error` names the interface and `valid()`
    /// is false (`init` then sends nothing). Sends through a `Platform::UdpSocket`, or through
    /// `socket` when given.
    E131Interface(std::string id, Settings settings, std::unique_ptr<Platform::DatagramSocket> socket = nullptr);
    /// Terminates the universes and closes the socket when still open.
    ~E131Interface() override;

    /// Opens the socket (closing an open one first). Logs "E131Interface "id" sends sACN from ip
    /// by multicast" (or "to N unicast receivers") at INFO, a failure at ERROR.
    void init() override;
    /// Sends universe `universe` + offset; nothing while closed.
    void sendDMX(unsigned char *data, unsigned int universe) override;
    /// Terminations, synchronisation and discovery (see the class notes).
    void endPass() override;
    /// Terminates every universe sent and closes the socket; nothing when closed.
    void closeInt() override;
    /// `closeInt`, then `init`.
    void reset() override;
    /// {"type", "ip", "priority", "sourceName", "cid", "universeOffset", "unicast", "sync"}.
    JSONNode toJSON() override;
    /// "E131Interface".
    std::string getInterfaceType() override;
    /// Multicast (or the unicast receivers) from the ip with the priority; each universe as its
    /// sACN universe and its multicast group or receivers. Any thread (reads the settings only).
    Description describe(const std::vector<unsigned int> &universes) const override;

    /// False when the settings were refused (see `error()`).
    bool valid() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    /// The settings in effect: the defaults filled in, the CID made when it was missing.
    const Settings &settings() const { return settings_; }
    bool isOpen() const;
    /// The sACN universes sent and not terminated, ascending.
    std::vector<std::uint16_t> sacnUniverses() const;

    /// The receivers' UDP port (5568, the sACN port). Other values serve tests and private
    /// setups; takes effect at the next `init`.
    void setUdpPort(std::uint16_t port) { udpPort_ = port; }

private:
    static std::unique_ptr<E131Interface> read(const std::string &id, const JSONNode &node, std::string &error);
    std::string check();
    void report(const Protocol::E131Sender::Outcome &outcome);

    Settings settings_;
    std::string error_;
    Protocol::E131Sender::Settings senderSettings_;
    std::uint16_t udpPort_ = Protocol::E131Sender::defaultPort;
    std::unique_ptr<Platform::DatagramSocket> socket_;
    std::unique_ptr<Protocol::E131Sender> sender_;
    std::set<unsigned int> reportedUniverses_;
};

} // namespace Corvantis
