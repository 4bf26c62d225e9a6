/*
 * Sends DMX frames as Art-Net packets, answers polls from other devices and learns which nodes
 * want which port-addresses. The caller's thread sends through sendDmx or send and closes each
 * round with endPass, which also polls, forgets silent nodes and refreshes the unicast table.
 * Receiver threads enter through receive. mutex_ guards the settings, the reused packets and the
 * dmx socket, receiveMutex_ the answering state and the reply socket, and discoveryMutex_ the
 * nodes heard. Where locks nest, the order is receiveMutex_, mutex_, discoveryMutex_.
 */
#include "dmx/protocol/ArtNetNode.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/Logger.h"
#include "dmx/platform/UdpSocket.h"

namespace Corvantis::Protocol {

using Platform::ipv4Address;
using Platform::ipv4Text;

namespace {

constexpr std::uint8_t artNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr std::uint16_t opPoll = 0x2000;
constexpr std::uint16_t opPollReply = 0x2100;
constexpr std::uint16_t opDmx = 0x5000;
constexpr std::uint16_t opSync = 0x5200;
constexpr std::uint16_t protocolVersion = 14;
constexpr std::size_t targetedPollLength = 18;  // and the target port-address range
constexpr std::uint8_t pollFlagTargeted = 0x20; // Art-Net 4 targeted mode

// ArtPollReply field values that do not depend on the node's settings.
constexpr std::uint8_t firmwareHigh = 0x00;
constexpr std::uint8_t firmwareLow = 0x01;
constexpr std::uint16_t oemUnknown = 0x00FF;
constexpr std::uint8_t status1 = 0xD0; // indicators normal, port addresses set locally
constexpr std::uint8_t status2 = 0x08; // 15-bit port addresses
constexpr std::uint8_t goodInputDisabled = 0x08;
constexpr std::uint8_t goodOutputTransmitted = 0x80;
constexpr std::uint8_t highestBindIndex = 255;
// What every Corvantis node's report says (see writeReport).
constexpr char corvantisReport[] = "Corvantis node running";

void writeIpv4(std::uint8_t *out, std::uint32_t address) {
    out[0] = static_cast<std::uint8_t>(address >> 24);
    out[1] = static_cast<std::uint8_t>(address >> 16);
    out[2] = static_cast<std::uint8_t>(address >> 8);
    out[3] = static_cast<std::uint8_t>(address);
}

std::uint32_t readIpv4(const std::uint8_t *in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

// Fills a fixed-size text field: a field of 64 takes at most 63 bytes of text, so a zero byte
// always ends it. Clearing the field first leaves no old bytes behind a shorter text.
void writeText(std::uint8_t *out, std::size_t field, const std::string &text) {
    std::memset(out, 0, field);
    std::memcpy(out, text.data(), std::min(text.size(), field - 1));
}

// Art-Net style codes for the node types.
std::uint8_t styleOf(ArtNetNode::NodeType type) {
    switch (type) {
    case ArtNetNode::NodeType::Server: return 0x01; // controller
    case ArtNetNode::NodeType::Node: return 0x00;
    case ArtNetNode::NodeType::MediaServer: return 0x02;
    case ArtNetNode::NodeType::Route: return 0x03;
    case ArtNetNode::NodeType::Backup: return 0x04;
    case ArtNetNode::NodeType::Raw: return 0x00;
    }
    return 0x00;
}

// Writes the node report with the count of replies sent.
void writeReport(std::uint8_t *out, unsigned int replyCount) {
    char report[ArtNetNode::longNameLength];
    // The modulo keeps the counter at four digits, so the text behind it does not shift: reply
    // 12345 shows as [2345].
    std::snprintf(report, sizeof report, "#0001 [%04u] %s", replyCount % 10000, corvantisReport);
    writeText(out, ArtNetNode::longNameLength, report);
}

// Host order; 0 stands for an address that is not IPv4.
std::uint32_t ipv4Of(const SocketAddress &address) {
    if (address.address.ss_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in *>(&address.address)->sin_addr.s_addr);
}

// The op code goes low byte first but the version high byte first: ArtDmx gives 00 50 and version
// 14 gives 00 0E.
void writeHeader(std::uint8_t *out, std::uint16_t opCode) {
    std::memcpy(out, artNetId, sizeof artNetId);
    out[8] = static_cast<std::uint8_t>(opCode & 0xFF);
    out[9] = static_cast<std::uint8_t>(opCode >> 8);
    out[10] = static_cast<std::uint8_t>(protocolVersion >> 8);
    out[11] = static_cast<std::uint8_t>(protocolVersion & 0xFF);
}

// Net 1, subnet 2 and universe 3 give 0x123, which is 291. Nothing is masked here, so callers have
// to keep the net within 7 bits and the other two within 4.
std::uint16_t portAddressOf(std::uint8_t net, std::uint8_t subnet, std::uint8_t universe) {
    return static_cast<std::uint16_t>((net << 8) | (subnet << 4) | universe);
}

} // namespace

// Sums the counts and keeps the latest error; merging an outcome without an error does not wipe an
// earlier one.
void ArtNetNode::Outcome::add(const Outcome &other) {
    sent += other.sent;
    failed += other.failed;
    if (!other.error.empty())
        error = other.error;
}

// Checks the address and finds its interface, but opens no socket: that is left to start. Null
// comes with the reason in error.
std::unique_ptr<ArtNetNode> ArtNetNode::create(const std::string &ip, bool verbose, std::string &error,
                                               std::uint16_t udpPort) {
    std::uint32_t address = 0;
    if (!Platform::parseIPv4(ip, address)) {
        error = "'" + ip + "' is not an IPv4 address";
        return nullptr;
    }
    Platform::Ipv4Interface local;
    if (!Platform::findIpv4Interface(address, local, error))
        return nullptr;
    Sockets sockets{std::make_unique<Platform::UdpSocket>(), std::make_unique<Platform::UdpSocket>()};
    return std::make_unique<ArtNetNode>(local, verbose, udpPort, std::move(sockets),
                                        &Platform::SharedReceiver::subscribe);
}

ArtNetNode::ArtNetNode(const Platform::Ipv4Interface &local, bool verbose, std::uint16_t udpPort, Sockets sockets,
                       Listen listen)
    : ip_(local.address), broadcast_(local.broadcast), mac_(local.mac), ipText_(ipv4Text(local.address)),
      verbose_(verbose), udpPort_(udpPort), broadcastDestination_(ipv4Address(local.broadcast, udpPort)),
      listen_(std::move(listen)), sockets_(std::move(sockets)),
      limiter_({repliesPerAddressBurst, repliesPerAddressPerSecond, repliesTotalBurst, repliesTotalPerSecond,
                pollerAddressesKept}) {
    // The three packets live as long as the node, and their headers are written just once. sendOn
    // fills in what follows the header for each frame.
    writeHeader(dmxPacket_.data(), opDmx);
    writeHeader(pollPacket_.data(), opPoll);
    writeHeader(syncPacket_.data(), opSync);
}

ArtNetNode::~ArtNetNode() {
    // The handlers end first (each waits for a datagram being handled); then the sockets close.
    std::vector<std::unique_ptr<Platform::SharedReceiver::Subscription>> subscriptions;
    {
        // The subscriptions are moved out under the lock but destroyed after it is released. Their
        // destructors wait for a running handler, and that handler may itself be waiting for
        // mutex_, so destroying them here would deadlock.
        std::lock_guard<std::mutex> guard(mutex_);
        subscriptions.swap(subscriptions_);
    }
    subscriptions.clear();
}

void ArtNetNode::debug(const std::string &message) const {
    if (verbose_)
        Logger::log(LogLevel::DEBUG, "ArtNet node " + ipText_ + ": " + message);
}

// The caller holds mutex_. A reason equal to the last one reported is stored but not logged again,
// so an error repeated with each frame does not flood the log. The false returned lets callers
// pass it straight on.
bool ArtNetNode::fail(std::string reason) {
    if (reason != lastReportedError_) {
        debug("error: " + reason);
        lastReportedError_ = reason;
    }
    lastError_ = std::move(reason);
    return false;
}

// Called with mutex_ held, after a setting that appears in the poll reply has changed. The new
// version tells answerPoll to rebuild its stored replies at the next poll.
void ArtNetNode::changed() { settingsVersion_.fetch_add(1, std::memory_order_release); }

// Has to come before a port is used as an index. The caller holds mutex_, because a failure writes
// the last error.
bool ArtNetNode::checkPort(unsigned int port, const char *operation) {
    if (port < portCount)
        return true;
    return fail(std::string(operation) + ": port index " + std::to_string(port) + " outside 0 to 3");
}

bool ArtNetNode::setShortName(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
    // One byte less than the field, so that the ending zero fits.
    shortName_ = name.substr(0, shortNameLength - 1);
    changed();
    return true;
}

bool ArtNetNode::setLongName(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
    longName_ = name.substr(0, longNameLength - 1);
    changed();
    return true;
}

bool ArtNetNode::setNodeType(NodeType type) {
    std::lock_guard<std::mutex> guard(mutex_);
    int value = static_cast<int>(type);
    // The test relies on Server having the lowest and Raw the highest value of the enumeration.
    if (value < static_cast<int>(NodeType::Server) || value > static_cast<int>(NodeType::Raw))
        return fail("unknown node type " + std::to_string(value));
    type_ = type;
    changed();
    return true;
}

bool ArtNetNode::setNetAddress(unsigned int net) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (net > 0x7F)
        return fail("net " + std::to_string(net) + " outside 0 to 127");
    // Only the first block moves; blocks appended by addOutput keep the net they were made with.
    // The same holds for the subnet below.
    blocks_[0].net = static_cast<std::uint8_t>(net);
    changed();
    return true;
}

bool ArtNetNode::setSubnetAddress(unsigned int subnet) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (subnet > 0x0F)
        return fail("subnet " + std::to_string(subnet) + " outside 0 to 15");
    blocks_[0].subnet = static_cast<std::uint8_t>(subnet);
    changed();
    return true;
}

bool ArtNetNode::setPortType(unsigned int port, std::uint8_t settings, PortData data) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!checkPort(port, "set port type"))
        return false;
    // Settings and data type are combined into one byte of the poll reply, so a stray bit in
    // either would change the meaning of the other. Both are checked before anything is written,
    // so a refused call leaves the port as it was.
    if ((settings & ~(enableOutput | enableInput)) != 0)
        return fail("unknown port settings " + std::to_string(settings));
    if (static_cast<std::uint8_t>(data) > static_cast<std::uint8_t>(PortData::ArtNet))
        return fail("unknown port data type " + std::to_string(static_cast<unsigned>(data)));
    blocks_[0].ports[port].settings = settings;
    blocks_[0].ports[port].data = data;
    changed();
    return true;
}

bool ArtNetNode::setPortAddress(unsigned int port, PortDirection direction, unsigned int address) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!checkPort(port, "set port address"))
        return false;
    // This is just the lowest 4 bits of a port-address; the net and subnet come from the block.
    if (address > 0x0F)
        return fail("port address " + std::to_string(address) + " outside 0 to 15");
    if (direction == PortDirection::Output)
        blocks_[0].ports[port].outputAddress = static_cast<std::uint8_t>(address);
    else if (direction == PortDirection::Input)
        blocks_[0].ports[port].inputAddress = static_cast<std::uint8_t>(address);
    else
        return fail("unknown port direction " + std::to_string(static_cast<int>(direction)));
    changed();
    return true;
}

// Finds or makes a place for a port-address among blocks of four ports, where one block has one
// net and subnet and is announced by one poll reply. Adding the same address again succeeds and
// changes nothing.
bool ArtNetNode::addOutput(unsigned int portAddress) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (portAddress > highestPortAddress)
        return fail("port-address " + std::to_string(portAddress) + " outside 0 to 32767");
    if (placement_.empty())
        placement_.assign(highestPortAddress + 1, 0);
    if (placement_[portAddress] != 0)
        return true;
    const auto net = static_cast<std::uint8_t>(portAddress >> 8);
    const auto subnet = static_cast<std::uint8_t>((portAddress >> 4) & 0x0F);
    const auto universe = static_cast<std::uint8_t>(portAddress & 0x0F);
    // The port index comes from the low two bits, so universes 3, 7, 11 and 15 of a subnet all
    // want port 3 and end up in different blocks, while 0 to 3 can share one.
    const unsigned int port = portAddress & 0x03;
    std::size_t block = 0;
    for (; block < blocks_.size(); ++block) {
        const Block &b = blocks_[block];
        const Port &p = b.ports[port];
        // A port fits when it is unused or already outputs this very universe. A port used only
        // for input is not taken over.
        if (b.net == net && b.subnet == subnet &&
            (p.settings == 0 || ((p.settings & enableOutput) && p.outputAddress == universe)))
            break;
    }
    if (block == blocks_.size()) {
        blocks_.emplace_back();
        blocks_.back().net = net;
        blocks_.back().subnet = subnet;
    }
    // Looked up again by index, because appending a block may have moved the others and left
    // earlier references dangling.
    Port &p = blocks_[block].ports[port];
    p.settings |= enableOutput;
    p.data = PortData::Dmx;
    p.outputAddress = universe;
    // Block 2, port 3 is stored as 2 * 4 + 3 + 1 = 12; send takes 1 off and gets 11 / 4 = 2 and 11
    // % 4 = 3 back.
    placement_[portAddress] = static_cast<std::uint32_t>(block * portCount + port + 1);
    // Makes the next endPass broadcast the poll replies unasked, so that others learn of the new
    // output without polling.
    announce_ = true;
    changed();
    return true;
}

bool ArtNetNode::setReceive(Receive receive) {
    std::lock_guard<std::mutex> guard(mutex_);
    // start reads the choice once to pick the addresses it listens on, so a later change would
    // have no effect.
    if (started_)
        return fail("set receive: node already started");
    if (receive != Receive::Broadcast && receive != Receive::BroadcastAndUnicast)
        return fail("unknown receive choice " + std::to_string(static_cast<int>(receive)));
    receive_ = receive;
    return true;
}

void ArtNetNode::setAlwaysBroadcast(bool always) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Not part of the poll reply, so the settings version stays. endPass keeps the unicast table
    // up to date meanwhile, so switching back takes effect with the next frame.
    alwaysBroadcast_ = always;
}

void ArtNetNode::setSync(bool sync) {
    std::lock_guard<std::mutex> guard(mutex_);
    sync_ = sync;
}

// Works in three steps: open the sockets under the lock, subscribe without it, then take it again
// to publish the result. starting_ keeps a second start out during the gap. Polls can already be
// answered in the gap, since the reply socket is open by then.
bool ArtNetNode::start() {
    std::vector<std::uint32_t> addresses;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (started_ || starting_)
            return fail("node already started");

        // Both sockets are bound to the node's address and connected to the broadcast address,
        // which never sends: they receive nothing, so they take no unicast from programs bound to
        // 0.0.0.0.
        const SocketAddress local = ipv4Address(ip_, udpPort_);
        auto open = [&](Platform::DatagramSocket &socket) {
            // Reuse comes before bind because both sockets take the same address and port.
            // Broadcast comes before connect, which the system refuses for a broadcast address
            // otherwise.
            if (!socket.open(AF_INET, SOCK_DGRAM, IPPROTO_UDP) || !socket.setReuse() || !socket.setBroadcast() ||
                !socket.setBlocking(false) || !socket.bind(local))
                return fail("cannot bind " + local.toString() + ": " + socket.lastErrorText());
            if (!socket.connect(broadcastDestination_))
                return fail("cannot connect " + local.toString() + " to " + broadcastDestination_.toString() + ": " +
                            socket.lastErrorText());
            return true;
        };
        if (!open(*sockets_.dmx) || !open(*sockets_.reply)) {
            // Closing is harmless for a socket that was never opened, so both are closed whichever
            // one failed.
            sockets_.dmx->close();
            sockets_.reply->close();
            return false;
        }
        // On an interface whose broadcast address is its own address, this keeps the address from
        // being subscribed twice and each datagram from being handled twice.
        if (broadcast_ != ip_)
            addresses.push_back(broadcast_);
        if (receive_ == Receive::BroadcastAndUnicast)
            addresses.push_back(ip_);
        starting_ = true;
    }
    // Subscribed without the settings lock: the receiver's thread takes it inside a handler.
    std::string error;
    std::vector<std::unique_ptr<Platform::SharedReceiver::Subscription>> subscriptions;
    // Without a listen function the loop runs over an empty list, and the node sends but hears
    // nothing.
    for (std::uint32_t address : listen_ ? addresses : std::vector<std::uint32_t>{}) {
        auto subscription = listen_(
            address, udpPort_,
            [this](const std::uint8_t *data, std::size_t length, const SocketAddress &source) {
                receive(data, length, source, Clock::now());
            },
            error);
        if (!subscription)
            break;
        subscriptions.push_back(std::move(subscription));
    }
    // A failure on the second address also gives up the first. That happens before the lock is
    // taken, as ending a subscription waits for its handler.
    if (!error.empty())
        subscriptions.clear();
    std::lock_guard<std::mutex> guard(mutex_);
    starting_ = false;
    if (!error.empty()) {
        sockets_.dmx->close();
        sockets_.reply->close();
        return fail(error);
    }
    subscriptions_ = std::move(subscriptions);
    started_ = true;
    // The clock's zero point has long passed, so the first endPass sends a poll at once.
    nextPoll_ = Clock::time_point{};
    debug("started on " + ipText_ + ":" + std::to_string(udpPort_) + ", ArtDmx to " + ipv4Text(broadcast_));
    return true;
}

bool ArtNetNode::isStarted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return started_;
}

// Sends through the dmx socket and books the result in the outcome: one datagram counts once,
// however many tries it took. The caller holds mutex_, which guards both the socket and the stored
// error.
bool ArtNetNode::sendDatagram(const std::uint8_t *bytes, std::size_t length, const SocketAddress &to, const char *what,
                              Outcome &outcome) {
    Platform::DatagramSocket &socket = *sockets_.dmx;
    // ECONNREFUSED can be the late report of an earlier datagram that a host turned away.
    // Reporting it clears it from the socket, so the present datagram gets one more try.
    if (socket.sendTo(bytes, length, to) || (socket.lastError() == ECONNREFUSED && socket.sendTo(bytes, length, to))) {
        ++outcome.sent;
        return true;
    }
    ++outcome.failed;
    outcome.error = std::string("cannot send ") + what + " to " + to.toString() + ": " + socket.lastErrorText();
    fail(outcome.error);
    return false;
}

// Completes the reused packet for one port and sends it to the nodes known to output its
// port-address, or to the broadcast address when there are none. Callers hold mutex_ and have
// checked the place and a length of 1 to 512.
ArtNetNode::Outcome ArtNetNode::sendOn(std::size_t block, unsigned int port, std::size_t length,
                                       const std::uint8_t *data) {
    Outcome outcome;
    Block &b = blocks_[block];
    Port &p = b.ports[port];
    // Rounds an odd length up, as Art-Net wants an even one: 511 becomes 512 and 1 becomes 2, so
    // the maximum is never passed.
    const std::size_t evenLength = length + (length & 1);
    // Runs from 1 to 255 and then back to 1. It skips 0, which in Art-Net tells receivers that the
    // sequence is not in use.
    p.sequence = static_cast<std::uint8_t>(p.sequence % 255 + 1);
    dmxPacket_[12] = p.sequence;
    dmxPacket_[13] = static_cast<std::uint8_t>(port);
    dmxPacket_[14] = static_cast<std::uint8_t>((b.subnet << 4) | p.outputAddress);
    dmxPacket_[15] = b.net;
    dmxPacket_[16] = static_cast<std::uint8_t>(evenLength >> 8);
    dmxPacket_[17] = static_cast<std::uint8_t>(evenLength & 0xFF);
    std::memcpy(dmxPacket_.data() + dmxHeaderLength, data, length);
    // The buffer still holds the previous frame, so without this the padding byte would carry an
    // old level.
    if (evenLength != length)
        dmxPacket_[dmxHeaderLength + length] = 0;
    const std::size_t packetLength = dmxHeaderLength + evenLength;

    const std::vector<SocketAddress> *targets = nullptr;
    if (!alwaysBroadcast_ && !unicast_.empty()) {
        // A port-address with no entry leaves targets null and so falls back to broadcast;
        // discovery narrows the traffic but is not needed for it.
        auto found = unicast_.find(portAddressOf(b.net, b.subnet, p.outputAddress));
        if (found != unicast_.end())
            targets = &found->second;
    }
    if (targets == nullptr) {
        sendDatagram(dmxPacket_.data(), packetLength, broadcastDestination_, "ArtDmx", outcome);
    } else {
        for (const SocketAddress &target : *targets)
            sendDatagram(dmxPacket_.data(), packetLength, target, "ArtDmx", outcome);
    }
    // Noted even if the sends failed; endPass uses it to decide on an ArtSync.
    passSentDmx_ = true;
    // Only the first successful frame of a port changes its poll reply, so the replies are not
    // rebuilt for each frame sent.
    if (outcome.sent > 0 && !p.transmitted) {
        p.transmitted = true;
        changed();
    }
    return outcome;
}

// Addresses a port of the first block by index, whereas send takes any port-address placed by
// addOutput. One failed target is enough for false, even if others received the frame.
bool ArtNetNode::sendDmx(unsigned int port, std::size_t length, const std::uint8_t *data) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!started_)
        return fail("send DMX: node not started");
    if (!checkPort(port, "send DMX"))
        return false;
    if ((blocks_[0].ports[port].settings & enableOutput) == 0)
        return fail("send DMX: port " + std::to_string(port) + " is not enabled for output");
    if (data == nullptr || length == 0 || length > maxDmxLength)
        return fail("send DMX: length " + std::to_string(length) + " outside 1 to 512");
    return sendOn(0, port, length, data).failed == 0;
}

ArtNetNode::Outcome ArtNetNode::send(unsigned int portAddress, std::size_t length, const std::uint8_t *data) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A refused frame counts as one failure although no datagram was tried, so the caller sees it
    // in the totals.
    auto refuse = [this](std::string reason) {
        Outcome outcome;
        outcome.failed = 1;
        outcome.error = reason;
        fail(std::move(reason));
        return outcome;
    };
    if (!started_)
        return refuse("send DMX: node not started");
    // The order matters: the table is indexed only after the range and its existence have been
    // checked.
    if (portAddress > highestPortAddress || placement_.empty() || placement_[portAddress] == 0)
        return refuse("send DMX: port-address " + std::to_string(portAddress) + " is not an output");
    if (data == nullptr || length == 0 || length > maxDmxLength)
        return refuse("send DMX: length " + std::to_string(length) + " outside 1 to 512");
    const std::uint32_t placed = placement_[portAddress] - 1;
    return sendOn(placed / portCount, placed % portCount, length, data);
}

// To be called after each round of frames, with the current time. It does the periodic work on the
// caller's thread, so polling and forgetting nodes need no timer; without these calls neither
// happens.
ArtNetNode::Outcome ArtNetNode::endPass(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(mutex_);
    Outcome outcome;
    if (!started_)
        return outcome;
    // The sync goes out before any other packet of this method, directly behind the frames it
    // belongs to. A round without frames sends none.
    if (sync_ && passSentDmx_)
        sendDatagram(syncPacket_.data(), syncPacket_.size(), broadcastDestination_, "ArtSync", outcome);
    passSentDmx_ = false;
    if (announce_) {
        announce_ = false;
        for (std::size_t block = 0; block < blocks_.size(); ++block) {
            if (block != 0 && !blockInUse(block))
                continue;
            // The number includes the reply being built, and the counter moves only once that
            // reply has been sent.
            const unsigned int count = pollReplies_.load(std::memory_order_relaxed) + 1;
            const auto reply = buildPollReply(block, count);
            if (sendDatagram(reply.data(), reply.size(), broadcastDestination_, "ArtPollReply", outcome))
                pollReplies_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (now >= nextPoll_) {
        sendDatagram(pollPacket_.data(), pollPacket_.size(), broadcastDestination_, "ArtPoll", outcome);
        // Counted from now and set even when the poll failed, so a network that is down is not
        // polled again on each pass.
        nextPoll_ = now + pollInterval;
    }

    std::vector<std::string> forgotten;
    std::lock_guard<std::mutex> discoveryGuard(discoveryMutex_);
    for (auto it = heard_.begin(); it != heard_.end();) {
        // A node heard exactly nodeTimeout ago still stays. Raising the version is what makes the
        // table below drop it.
        if (now - it->second.at > nodeTimeout) {
            forgotten.push_back(ipv4Text(it->first.first) + " (bind index " + std::to_string(it->first.second) + ")");
            it = heard_.erase(it);
            ++discoveryVersion_;
        } else {
            ++it;
        }
    }
    // sendOn reads this table under mutex_ alone, so frames do not wait for discovery. The cost is
    // that a node just heard gets unicast only after the next endPass.
    if (routesVersion_ != discoveryVersion_) {
        routesVersion_ = discoveryVersion_;
        unicast_.clear();
        for (const auto &entry : heard_)
            for (std::uint16_t portAddress : entry.second.node.outputs) {
                auto &targets = unicast_[portAddress];
                // Frames go to the port this node uses, not to the one the other node's reply came
                // from.
                const SocketAddress target = ipv4Address(entry.second.node.address, udpPort_);
                const std::string text = target.toString();
                if (std::none_of(targets.begin(), targets.end(),
                                 [&](const SocketAddress &t) { return t.toString() == text; }))
                    targets.push_back(target);
            }
    }
    for (const std::string &node : forgotten)
        debug("forgot node " + node + ": no reply for " + std::to_string(nodeTimeout.count() / 1000) + " s");
    return outcome;
}

std::string ArtNetNode::lastError() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastError_;
}

// Needs no lock: the constructor sets the value and nothing here changes it afterwards.
std::string ArtNetNode::broadcastAddress() const { return ipv4Text(broadcast_); }

std::array<std::uint8_t, ArtNetNode::pollReplyLength> ArtNetNode::pollReply() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return buildPollReply(0, pollReplies_.load());
}

std::vector<std::array<std::uint8_t, ArtNetNode::pollReplyLength>> ArtNetNode::pollReplies() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::array<std::uint8_t, pollReplyLength>> replies;
    // The first block is reported even when unused, so the node always shows itself; the others
    // only once a port is in use. endPass and answerPoll choose by the same rule.
    for (std::size_t block = 0; block < blocks_.size(); ++block)
        if (block == 0 || blockInUse(block))
            replies.push_back(buildPollReply(block, pollReplies_.load()));
    return replies;
}

// Each counter is read on its own without a lock, so the numbers may be a few datagrams apart from
// each other.
ArtNetNode::ReceiveCounts ArtNetNode::receiveCounts() const {
    ReceiveCounts counts;
    counts.datagrams = datagrams_.load();
    counts.polls = polls_.load();
    counts.replies = pollReplies_.load();
    counts.limited = limited_.load();
    counts.pollReplies = pollRepliesHeard_.load();
    return counts;
}

std::vector<std::uint16_t> ArtNetNode::outputs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::uint16_t> result;
    for (const Block &b : blocks_)
        for (const Port &p : b.ports)
            if (p.settings & enableOutput)
                result.push_back(portAddressOf(b.net, b.subnet, p.outputAddress));
    // Two ports may carry the same port-address, so duplicates are removed after sorting.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::vector<ArtNetNode::FoundNode> ArtNetNode::foundNodes() const {
    std::lock_guard<std::mutex> guard(discoveryMutex_);
    std::vector<FoundNode> result;
    for (const auto &entry : heard_)
        result.push_back(entry.second.node);
    return result;
}

// Reports what sendOn would use now, as of the last endPass. An empty result means that the frame
// is broadcast.
std::vector<std::uint32_t> ArtNetNode::unicastTargets(unsigned int portAddress) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::uint32_t> result;
    if (alwaysBroadcast_ || portAddress > highestPortAddress)
        return result;
    auto found = unicast_.find(static_cast<std::uint16_t>(portAddress));
    if (found != unicast_.end())
        for (const SocketAddress &target : found->second)
            result.push_back(ipv4Of(target));
    return result;
}

bool ArtNetNode::blockInUse(std::size_t block) const {
    for (const Port &p : blocks_[block].ports)
        if (p.settings != 0)
            return true;
    return false;
}

// Lays out the reply for one block; bytes not written stay zero. The caller holds mutex_, because
// the names and ports are read here.
std::array<std::uint8_t, ArtNetNode::pollReplyLength> ArtNetNode::buildPollReply(std::size_t block,
                                                                                 unsigned int replyCount) const {
    const Block &b = blocks_[block];
    std::array<std::uint8_t, pollReplyLength> r{};
    std::memcpy(r.data(), artNetId, sizeof artNetId);
    r[8] = static_cast<std::uint8_t>(opPollReply & 0xFF);
    r[9] = static_cast<std::uint8_t>(opPollReply >> 8);
    writeIpv4(&r[10], ip_);
    // The UDP port is written low byte first, unlike the OEM code further down.
    r[14] = static_cast<std::uint8_t>(udpPort_ & 0xFF);
    r[15] = static_cast<std::uint8_t>(udpPort_ >> 8);
    r[16] = firmwareHigh;
    r[17] = firmwareLow;
    r[18] = b.net;
    r[19] = b.subnet;
    r[20] = static_cast<std::uint8_t>(oemUnknown >> 8);
    r[21] = static_cast<std::uint8_t>(oemUnknown & 0xFF);
    r[23] = status1;
    writeText(&r[26], shortNameLength, shortName_);
    writeText(&r[44], longNameLength, longName_);
    writeReport(&r[108], replyCount);
    unsigned int usedPorts = 0;
    const auto subnetBits = static_cast<std::uint8_t>(b.subnet << 4);
    for (unsigned int i = 0; i < portCount; ++i) {
        const Port &p = b.ports[i];
        if (p.settings != 0)
            usedPorts = i + 1;
        r[174 + i] = static_cast<std::uint8_t>(p.settings | static_cast<std::uint8_t>(p.data));
        r[178 + i] = (p.settings & enableInput) ? 0 : goodInputDisabled;
        r[182 + i] = p.transmitted ? goodOutputTransmitted : 0;
        // The high half repeats the subnet: subnet 2 and address 3 give 0x23.
        r[186 + i] = static_cast<std::uint8_t>(subnetBits | p.inputAddress);
        r[190 + i] = static_cast<std::uint8_t>(subnetBits | p.outputAddress);
    }
    r[173] = static_cast<std::uint8_t>(usedPorts);
    r[200] = styleOf(type_);
    std::memcpy(&r[201], mac_.data(), mac_.size());
    writeIpv4(&r[207], ip_);
    // The first block gets index 1. From block 254 on the index stays at 255, as the field is one
    // byte.
    r[211] = static_cast<std::uint8_t>(std::min<std::size_t>(block + 1, highestBindIndex));
    r[212] = status2;
    return r;
}

// The receiving side's counterpart of fail. It takes mutex_ itself, so it must not be called with
// that lock held.
void ArtNetNode::receiveFailed(std::string reason) {
    bool report;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        report = reason != lastReportedError_;
        lastReportedError_ = reason;
        lastError_ = reason;
    }
    // Logged outside the lock: a slow log destination must not hold up sendDmx.
    if (report)
        debug("error: " + reason);
}

void ArtNetNode::receive(const std::uint8_t *data, std::size_t length, const SocketAddress &source,
                         Clock::time_point now) {
    // The broadcast and the unicast subscription run on different threads; this lock lets one
    // datagram at a time use the limiter, the stored replies and the reply socket.
    std::lock_guard<std::mutex> guard(receiveMutex_);
    datagrams_.fetch_add(1, std::memory_order_relaxed);
    // The length is tested first, so the fields are not read past the end of a short datagram.
    // Foreign packets are counted and then dropped.
    if (length < pollLength || std::memcmp(data, artNetId, sizeof artNetId) != 0)
        return;
    const std::uint16_t opCode = static_cast<std::uint16_t>(data[8] | (data[9] << 8));
    // Handled before the version is read, because a poll reply has the sender's IP address at
    // offset 10, where other packets have the version.
    if (opCode == opPollReply) {
        readPollReply(data, length, source, now);
        return;
    }
    const unsigned int version = static_cast<unsigned int>((data[10] << 8) | data[11]);
    if (opCode == opPoll && version >= protocolVersion)
        answerPoll(data, length, source, now);
}

// Answers from replies built beforehand, so a poll takes the settings lock only after a change and
// rarely holds up a frame being sent. The caller holds receiveMutex_.
void ArtNetNode::answerPoll(const std::uint8_t *data, std::size_t length, const SocketAddress &source,
                            Clock::time_point now) {
    ReplySettings &settings = replySettings_;
    const unsigned int current = settingsVersion_.load(std::memory_order_acquire);
    if (settings.version != current) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Read again under the lock: the settings may have moved on since the first look, and the
        // number has to match what is built here.
        settings.version = settingsVersion_.load(std::memory_order_relaxed);
        settings.replies.clear();
        for (std::size_t block = 0; block < blocks_.size(); ++block) {
            if (block != 0 && !blockInUse(block))
                continue;
            ReplySettings::Reply reply;
            // The count of 0 is a placeholder; the report is written afresh for each answer sent.
            reply.bytes = buildPollReply(block, 0);
            const Block &b = blocks_[block];
            for (const Port &p : b.ports) {
                if (p.settings & enableOutput)
                    reply.portAddresses.push_back(portAddressOf(b.net, b.subnet, p.outputAddress));
                if (p.settings & enableInput)
                    reply.portAddresses.push_back(portAddressOf(b.net, b.subnet, p.inputAddress));
            }
            settings.replies.push_back(std::move(reply));
        }
    }
    std::vector<const ReplySettings::Reply *> answers;
    // A targeted poll asks only for port-addresses from bottom to top, both included. With bottom
    // 290 and top 300, a block that has 291 answers and one with just 301 stays silent.
    if (data[12] & pollFlagTargeted) {
        if (length < targetedPollLength)
            return;
        const unsigned int top = static_cast<unsigned int>((data[14] << 8) | data[15]);
        const unsigned int bottom = static_cast<unsigned int>((data[16] << 8) | data[17]);
        for (const auto &reply : settings.replies)
            if (std::any_of(reply.portAddresses.begin(), reply.portAddresses.end(),
                            [&](std::uint16_t a) { return a >= bottom && a <= top; }))
                answers.push_back(&reply);
        // A poll meant for others ends here, before it is counted or put to the limiter.
        if (answers.empty())
            return;
    } else {
        for (const auto &reply : settings.replies)
            answers.push_back(&reply);
    }
    polls_.fetch_add(1, std::memory_order_relaxed);

    // Asked once for the whole poll, not for each reply, so a node with many blocks either answers
    // completely or not at all. The sender's port plays no part.
    if (!limiter_.allow(ipv4Of(source), now)) {
        limited_.fetch_add(1, std::memory_order_relaxed);
        // Logged only when limiting begins, and again only after a poll has been let through in
        // between.
        if (!limiting_)
            debug("reply limit reached: ArtPoll from " + source.toString() + " and others go unanswered");
        limiting_ = true;
        return;
    }
    limiting_ = false;
    for (const auto *answer : answers) {
        // A copy, so that the stored reply stays untouched while the current count goes in.
        auto reply = answer->bytes;
        writeReport(&reply[108], pollReplies_.load(std::memory_order_relaxed) + 1);
        if (sockets_.reply->sendTo(reply.data(), reply.size(), source)) {
            pollReplies_.fetch_add(1, std::memory_order_relaxed);
        } else {
            receiveFailed("cannot send ArtPollReply to " + source.toString() + ": " + sockets_.reply->lastErrorText());
            // After one failure the remaining replies to this poll are not tried.
            return;
        }
    }
    debug("answered ArtPoll from " + source.toString());
}

// Keeps the list of nodes that output something, keyed by address and bind index. Each change to a
// node or its outputs raises discoveryVersion_, from which endPass sees that the unicast table is
// out of date.
void ArtNetNode::readPollReply(const std::uint8_t *data, std::size_t length, const SocketAddress &source,
                               Clock::time_point now) {
    // The shortest length accepted has to reach past offset 193, the highest byte read below
    // without a test of its own.
    if (length < shortestPollReply)
        return;
    pollRepliesHeard_.fetch_add(1, std::memory_order_relaxed);
    const char *report = reinterpret_cast<const char *>(data + 108);
    // The field may lack an ending zero, so the search for one stops at the field's length.
    const std::string reportText(report, strnlen(report, longNameLength));
    // Drops replies from nodes of this same kind, including this node's own broadcasts as they
    // come back, so that they do not become unicast targets.
    if (reportText.find(corvantisReport) != std::string::npos)
        return;
    FoundNode node;
    node.address = readIpv4(data + 10);
    // A reply that leaves its address empty is filed under the sender's address.
    if (node.address == 0)
        node.address = ipv4Of(source);
    node.bindIndex = length > 211 ? data[211] : 0;
    // The number comes from the network; the cap keeps a large value from running past the four
    // entries of each array.
    const unsigned int ports = std::min<unsigned int>(data[173], portCount);
    for (unsigned int i = 0; i < ports; ++i)
        if (data[174 + i] & enableOutput)
            node.outputs.push_back(portAddressOf(data[18] & 0x7F, data[19] & 0x0F, data[190 + i] & 0x0F));
    // Sorted and without duplicates, so that the comparison below does not take the same outputs
    // on other ports for a change.
    std::sort(node.outputs.begin(), node.outputs.end());
    node.outputs.erase(std::unique(node.outputs.begin(), node.outputs.end()), node.outputs.end());

    bool found = false;
    {
        std::lock_guard<std::mutex> guard(discoveryMutex_);
        const auto key = std::make_pair(node.address, node.bindIndex);
        auto entry = heard_.find(key);
        if (entry == heard_.end()) {
            // A full table refuses newcomers while nodes already in it are still updated. A node
            // that outputs nothing is never added.
            if (heard_.size() >= nodesKept || node.outputs.empty())
                return;
            heard_.emplace(key, Heard{node, now});
            ++discoveryVersion_;
            found = true;
        } else if (node.outputs.empty()) {
            heard_.erase(entry); // it outputs nothing any more
            ++discoveryVersion_;
            return;
        } else {
            // An unchanged reply only renews the time, which keeps the node from being forgotten
            // without having the unicast table rebuilt.
            entry->second.at = now;
            if (!(entry->second.node == node)) {
                entry->second.node = node;
                ++discoveryVersion_;
                found = true;
            }
        }
    }
    // Logged after discoveryMutex_ is released, and only for a new node or changed outputs, not
    // for each repeated reply.
    if (found) {
        std::string list;
        for (std::uint16_t a : node.outputs)
            list += (list.empty() ? "" : ", ") + std::to_string(a);
        debug("found node " + ipv4Text(node.address) + " (bind index " + std::to_string(node.bindIndex) +
              ") outputting " + (list.empty() ? "nothing" : list));
    }
}

} // namespace Corvantis::Protocol
