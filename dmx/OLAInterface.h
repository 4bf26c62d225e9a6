#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dmx/DMXInterface.h"

namespace Corvantis {

/// Sends universes to a running OLA daemon (olad) on this host through OLA's streaming client,
/// so that every output OLA drives (USB widgets of other makers, sACN, Art-Net, ShowNet, ESP Net,
/// SandNet, Pathport, SPI, ...) is reachable from a rig. Built only when the library is compiled
/// with OLA's client library (CMake option CORVANTIS_OLA); otherwise the patch loader skips the
/// type with a warning.
///
/// Universes. Patch universe u goes to OLA universe u + the universe offset (default 0). olad
/// drops data for a universe that does not exist there: patch an OLA output port to it (or let
/// another source create it) for the data to go anywhere. OLA numbers universes up to
/// `highestOlaUniverse`, so the offset ranges from 0 to `highestUniverseOffset`, which keeps
/// every patch universe (0 to 65535) inside OLA's range.
///
/// Connection. The interface connects to olad's RPC port on 127.0.0.1 (9010 unless
/// `setRpcPort` says otherwise); it never starts olad itself. `init` connects, or logs one ERROR
/// line when olad does not answer; the rig runs on either way. While the interface is open but
/// not connected (olad was not there at `init`, or the connection broke: olad stopped, or olad
/// closed it because it could not keep up), `sendDMX` drops the universe, counts the send as
/// failed and, at most once per reconnect interval (one second by default), tries to connect
/// again; a broken connection logs one WARN line, a restored one one INFO line, and failed
/// attempts log nothing. `reset` (or another `init`) reconnects at once.
///
/// Any thread may call the operations; they take the interface's own lock, so `reset` from a
/// control thread is safe while the update thread sends. The destructor closes the connection.
class OLAInterface : public DMXInterface {
public:
    /// OLA's highest universe number (its protocol carries universe numbers as 32-bit signed
    /// integers).
    static constexpr std::uint32_t highestOlaUniverse = 2147483647u;
    /// The highest patch universe a DMX patch holds.
    static constexpr std::uint32_t highestPatchUniverse = 65535u;
    /// The largest universe offset: patch universe 65535 then lands on OLA's highest universe.
    static constexpr std::uint32_t highestUniverseOffset = highestOlaUniverse - highestPatchUniverse;
    /// olad's default RPC port.
    static constexpr std::uint16_t defaultRpcPort = 9010;
    /// How often an open, unconnected interface tries to connect again, by default.
    static constexpr std::chrono::milliseconds defaultReconnectInterval{1000};

    /// Stores the id; universe offset 0 (not named, see `toJSON`), nothing is opened.
    explicit OLAInterface(std::string id);
    ~OLAInterface() override;
    OLAInterface(const OLAInterface &) = delete;
    OLAInterface &operator=(const OLAInterface &) = delete;

    /// Builds the interface from its rig-file object (the object's members; `id` is its name).
    /// The optional member "universeOffset" must be a whole number from 0 to
    /// `highestUniverseOffset`; another kind or value is refused with an ERROR line naming the
    /// interface and nothing is built (null). Logs "Added OLA Interface \"id\"" (with the offset
    /// when not 0) at INFO when built.
    static std::unique_ptr<OLAInterface> fromJSON(const std::string &id, const JSONNode &node);

    /// Opens the interface and connects to olad (a connection held is closed first). Logs
    /// "OLA Interface \"id\" connected to olad on 127.0.0.1:port" at INFO, or, when olad does not
    /// answer, one ERROR line that says so; the interface stays open and keeps trying (see the
    /// class notes).
    void init() override;
    /// Sends the 512 slots of `data` to OLA universe `universe` + offset: `noteSent` when the
    /// client library took them, otherwise `noteSendFailed` with the reason. Nothing while closed
    /// or for a null `data`; a universe that would land beyond OLA's highest is counted as failed.
    void sendDMX(unsigned char *data, unsigned int universe) override;
    /// Closes the connection; sends are ignored until the next `init`. Safe when closed.
    void closeInt() override;
    /// `closeInt`, then `init`.
    void reset() override;
    /// {"type": "OLAInterface"}, named by the interface id, then "universeOffset" when the offset
    /// was named (in the rig file or by `setUniverseOffset`): a file without the member is
    /// written back without it.
    JSONNode toJSON() override;
    /// "OLAInterface".
    std::string getInterfaceType() override;
    /// olad's address and whether the interface holds a connection; each universe as its OLA
    /// universe. Any thread.
    Description describe(const std::vector<unsigned int> &universes) const override;

    /// The offset added to patch universes; 0 by default.
    std::uint32_t getUniverseOffset() const;
    /// Sets the offset (and names it, so `toJSON` writes it); false, changing nothing, above
    /// `highestUniverseOffset`.
    bool setUniverseOffset(std::uint32_t offset);
    /// True once the offset was named (rig-file member or `setUniverseOffset`).
    bool namesUniverseOffset() const;

    /// olad's RPC port; 9010 (olad's default) unless set. Takes effect at the next connection.
    /// Not a rig-file member: other values serve tests and private setups.
    void setRpcPort(std::uint16_t port);
    std::uint16_t getRpcPort() const;
    /// How often sends try to connect again while unconnected (0: on every send). Serves tests.
    void setReconnectInterval(std::chrono::milliseconds interval);

    /// True between `init` and `closeInt`, connected or not.
    bool isOpen() const;
    /// True while a connection to olad is held.
    bool isConnected() const;

private:
    struct Connection; // OLA's streaming client and its DMX buffer; kept out of this header

    // With mutex_ held: connects; true on success.
    bool connectLocked();
    std::string endpointText() const;

    mutable std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    bool open_ = false;
    std::uint32_t universeOffset_ = 0;
    bool universeOffsetNamed_ = false;
    std::uint16_t rpcPort_ = defaultRpcPort;
    std::chrono::milliseconds reconnectInterval_ = defaultReconnectInterval;
    std::chrono::steady_clock::time_point lastAttempt_{};
    // The reasons handed to noteSendFailed, built once (no allocation per dropped send).
    std::string notConnectedReason_;
    std::string outOfRangeReason_;
};

} // namespace Corvantis
