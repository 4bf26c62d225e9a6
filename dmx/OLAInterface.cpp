/*
 * Hands universes to the olad on this machine and keeps trying to reach it while it is away.
 * `init` opens the interface and makes the first attempt; `sendDMX` sends over the connection or,
 * without one, tries again once the reconnect interval has passed. `open_` says that output is
 * wanted and `connection_` that olad was reached, so an open interface may have no connection. One
 * mutex guards this state, and `connectLocked` expects its caller to hold it.
 */
#include "dmx/OLAInterface.h"

#include <cmath>

#include <ola/DmxBuffer.h>
#include <ola/client/StreamingClient.h>

#include "core/Logger.h"

namespace Corvantis {

// The client is created anew for every connection attempt: a StreamingClient whose connection
// broke has stopped itself, and a fresh one starts from a known state.
struct OLAInterface::Connection {
    explicit Connection(std::uint16_t port) : client(options(port)) {}

    // Static, because it runs in the initialiser of `client`, before the connection is complete.
    static ola::client::StreamingClient::Options options(std::uint16_t port) {
        ola::client::StreamingClient::Options options;
        options.auto_start = false; // the library never starts olad behind the user's back
        options.server_port = port;
        return options;
    }

    ola::client::StreamingClient client;
    // Kept beside the client so that one buffer serves all sends of a connection.
    ola::DmxBuffer buffer;
};

namespace {

constexpr std::size_t universeSize = 512;

std::string quoted(const std::string &id) { return "\"" + id + "\""; }

} // namespace

OLAInterface::OLAInterface(std::string id) {
    setInterfaceId(std::move(id));
    // The failure texts are made ahead, so a dropped universe does not build a new one on every
    // pass. This one contains the port and has to be rebuilt when that changes.
    notConnectedReason_ = "not connected to olad on " + endpointText();
    outOfRangeReason_ = "the universe lies beyond OLA's highest universe";
}

// Placed after the definition of `Connection`, which destroying `connection_` requires.
OLAInterface::~OLAInterface() = default;

std::unique_ptr<OLAInterface> OLAInterface::fromJSON(const std::string &id, const JSONNode &node) {
    auto iface = std::make_unique<OLAInterface>(id);
    if (const JSONNode *offset = node.find("universeOffset")) {
        // A member of the wrong kind becomes -1 and so fails the same test as a negative number.
        const double value = offset->kind() == JSONNode::Kind::Number ? offset->asDouble() : -1;
        // Phrased as "not within" because every comparison with NaN is false: this form refuses
        // NaN, while a test for "below 0 or above the limit" would let it through.
        if (!(value >= 0 && value <= highestUniverseOffset && std::floor(value) == value)) {
            Logger::log(LogLevel::ERROR, "OLA Interface " + quoted(id) +
                                             ": universeOffset must be a whole number from 0 to " +
                                             std::to_string(highestUniverseOffset) + ". Skipping it.");
            return nullptr;
        }
        // Called for an offset of 0 too, which marks the offset as named so that `toJSON` writes
        // it back.
        iface->setUniverseOffset(static_cast<std::uint32_t>(value));
    }
    const std::uint32_t offset = iface->getUniverseOffset();
    Logger::log(LogLevel::INFO, "Added OLA Interface " + quoted(id) +
                                    (offset ? " with universe offset " + std::to_string(offset) : std::string()));
    return iface;
}

std::string OLAInterface::getInterfaceType() { return "OLAInterface"; }

std::string OLAInterface::endpointText() const { return "127.0.0.1:" + std::to_string(rpcPort_); }

bool OLAInterface::connectLocked() {
    // Noted before the outcome is known, so failed attempts also start the waiting time.
    lastAttempt_ = std::chrono::steady_clock::now();
    auto connection = std::make_unique<Connection>(rpcPort_);
    if (!connection->client.Setup())
        return false;
    // Stored only after `Setup` succeeded; a non-null `connection_` therefore always had a working
    // start.
    connection_ = std::move(connection);
    Logger::log(LogLevel::INFO,
                "OLA Interface " + quoted(getInterfaceId()) + " connected to olad on " + endpointText());
    return true;
}

void OLAInterface::init() {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_.reset();
    // Set even if the attempt below fails, since `sendDMX` retries only while the interface is
    // open.
    open_ = true;
    if (!connectLocked())
        Logger::log(LogLevel::ERROR, "OLA Interface " + quoted(getInterfaceId()) + " cannot connect to olad on " +
                                         endpointText() +
                                         " (is olad running?); its universes are dropped until "
                                         "olad answers (tried again every " +
                                         std::to_string(reconnectInterval_.count()) + " ms, and at reset)");
}

void OLAInterface::sendDMX(unsigned char *data, unsigned int universe) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || data == nullptr)
        return;
    // The offset is taken from the limit because adding it to the universe could wrap: 4294967290
    // plus 10 is 4 in 32 bits and would pass. This relies on the offset never exceeding
    // `highestOlaUniverse`.
    if (universe > highestOlaUniverse - universeOffset_) {
        noteSendFailed(outOfRangeReason_);
        return;
    }
    if (!connection_) {
        // Within the interval the left side is true and no attempt is made. As a failed attempt
        // renews `lastAttempt_`, a pass over many universes does not try olad once for each of
        // them.
        if (std::chrono::steady_clock::now() - lastAttempt_ < reconnectInterval_ || !connectLocked()) {
            noteSendFailed(notConnectedReason_);
            return;
        }
    }
    // Reads 512 bytes, so `data` must hold a full universe even if fewer slots are in use.
    connection_->buffer.Set(data, universeSize);
    if (connection_->client.SendDmx(universe + universeOffset_, connection_->buffer)) {
        noteSent();
        return;
    }
    // The client found the connection closed (olad stopped, or dropped a client it could not
    // keep up with) and has stopped itself.
    connection_.reset();
    // Counted from the loss, so the first new attempt waits a full interval.
    lastAttempt_ = std::chrono::steady_clock::now();
    Logger::log(LogLevel::WARN, "OLA Interface " + quoted(getInterfaceId()) + " lost its connection to olad on " +
                                    endpointText() +
                                    "; its universes are dropped until olad answers (tried again every " +
                                    std::to_string(reconnectInterval_.count()) + " ms, and at reset)");
    // Only the send that found the break gets this reason; the following ones report
    // `notConnectedReason_`.
    noteSendFailed("olad closed the connection");
}

void OLAInterface::closeInt() {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_.reset();
    // Without this the next `sendDMX` would connect again.
    open_ = false;
}

// Takes no lock itself: both calls lock the mutex, which is not recursive. Another thread may
// therefore get in between them and find the interface closed.
void OLAInterface::reset() {
    closeInt();
    init();
}

DMXInterface::Description OLAInterface::describe(const std::vector<unsigned int> &universes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Description description;
    description.destination = "to olad on " + endpointText();
    // A closed interface shows neither word; "not connected" means open and waiting for olad.
    if (open_)
        description.destination += connection_ ? ", connected" : ", not connected";
    for (unsigned int universe : universes) {
        // The same test as in `sendDMX`, so the description matches what is really sent.
        if (universe > highestOlaUniverse - universeOffset_)
            description.universes.push_back({universe, "universe " + std::to_string(universe),
                                             "not sent: beyond OLA universe " + std::to_string(highestOlaUniverse)});
        else
            description.universes.push_back(
                {universe, "OLA universe " + std::to_string(universe + universeOffset_), "olad"});
    }
    return description;
}

JSONNode OLAInterface::toJSON() {
    std::lock_guard<std::mutex> lock(mutex_);
    JSONNode node = JSONNode::object(getInterfaceId());
    node.push_back(JSONNode::string("type", getInterfaceType()));
    // Left out unless it was set, so a rig file without the member is saved without it; an
    // explicit 0 is kept.
    if (universeOffsetNamed_)
        node.push_back(JSONNode::number("universeOffset", universeOffset_));
    return node;
}

std::uint32_t OLAInterface::getUniverseOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return universeOffset_;
}

bool OLAInterface::setUniverseOffset(std::uint32_t offset) {
    // A refused offset changes nothing, neither the old value nor whether it counts as named.
    if (offset > highestUniverseOffset)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    universeOffset_ = offset;
    universeOffsetNamed_ = true;
    return true;
}

bool OLAInterface::namesUniverseOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return universeOffsetNamed_;
}

void OLAInterface::setRpcPort(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An existing connection keeps its old port; the new one is used by the next attempt, at
    // `init` or after a loss.
    rpcPort_ = port;
    notConnectedReason_ = "not connected to olad on " + endpointText();
}

std::uint16_t OLAInterface::getRpcPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rpcPort_;
}

void OLAInterface::setReconnectInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Applies from the next `sendDMX` that finds no connection, measured from the last attempt
    // already noted.
    reconnectInterval_ = interval;
}

bool OLAInterface::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool OLAInterface::isConnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_ != nullptr;
}

} // namespace Corvantis
