#include "dmx/protocol/ArtNetNode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/Logger.h"

namespace Corvantis::Protocol {

using Platform::ipv4Text;
using Platform::systemErrorText;

namespace {

constexpr std::uint8_t artNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr std::uint16_t opPoll = 0x2000;
constexpr std::uint16_t opPollReply = 0x2100;
constexpr std::uint16_t opDmx = 0x5000;
constexpr std::uint16_t protocolVersion = 14;
constexpr std::size_t pollLength = 14;            // id, opcode, version, flags, priority
constexpr std::size_t targetedPollLength = 18;    // and the target port-address range
constexpr std::uint8_t pollFlagTargeted = 0x20;   // Art-Net 4 targeted mode

// ArtPollReply field values that do not depend on the node's settings.
constexpr std::uint8_t firmwareHigh = 0x00;
constexpr std::uint8_t firmwareLow = 0x01;
constexpr std::uint16_t oemUnknown = 0x00FF;
constexpr std::uint8_t status1 = 0xD0;        // indicators normal, port addresses set locally
constexpr std::uint8_t status2 = 0x08;        // 15-bit port addresses
constexpr std::uint8_t goodInputDisabled = 0x08;
constexpr std::uint8_t goodOutputTransmitted = 0x80;
constexpr std::uint8_t bindIndex = 1;

void writeIpv4(std::uint8_t *out, std::uint32_t address) {
    out[0] = static_cast<std::uint8_t>(address >> 24);
    out[1] = static_cast<std::uint8_t>(address >> 16);
    out[2] = static_cast<std::uint8_t>(address >> 8);
    out[3] = static_cast<std::uint8_t>(address);
}

void writeText(std::uint8_t *out, std::size_t field, const std::string &text) {
    std::memset(out, 0, field);
    std::memcpy(out, text.data(), std::min(text.size(), field - 1));
}

// Art-Net style codes for the node types.
std::uint8_t styleOf(ArtNetNode::NodeType type) {
    switch (type) {
    case ArtNetNode::NodeType::Server: return 0x01;      // controller
    case ArtNetNode::NodeType::Node: return 0x00;
    case ArtNetNode::NodeType::MediaServer: return 0x02;
    case ArtNetNode::NodeType::Route: return 0x03;
    case ArtNetNode::NodeType::Backup: return 0x04;
    case ArtNetNode::NodeType::Raw: return 0x00;
    }
    return 0x00;
}

struct LocalInterface {
    std::uint32_t broadcast = 0;
    std::array<std::uint8_t, 6> mac{};
};

// Finds the network interface holding `ip`; false (with the reason) when there is none.
bool findInterface(std::uint32_t ip, LocalInterface &found, std::string &error) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = "cannot list network interfaces: " + systemErrorText(errno);
        return false;
    }
    std::string name;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        if (address != ip)
            continue;
        std::uint32_t mask = entry->ifa_netmask != nullptr
                                 ? ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr.s_addr)
                                 : 0xFFFFFFFFu;
        if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr != nullptr &&
            entry->ifa_broadaddr->sa_family == AF_INET)
            found.broadcast =
                ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_broadaddr)->sin_addr.s_addr);
        else
            found.broadcast = ip | ~mask;
        name = entry->ifa_name;
        break;
    }
    if (!name.empty()) {
        for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || name != entry->ifa_name)
                continue;
            const auto *link = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
            if (link->sll_halen == found.mac.size())
                std::memcpy(found.mac.data(), link->sll_addr, found.mac.size());
        }
    }
    freeifaddrs(list);
    if (name.empty()) {
        error = "no network interface has the address " + ipv4Text(ip);
        return false;
    }
    return true;
}

// Writes the node report with the count of replies sent.
void writeReport(std::uint8_t *out, unsigned int replyCount) {
    char report[ArtNetNode::longNameLength];
    std::snprintf(report, sizeof report, "#0001 [%04u] Corvantis node running", replyCount % 10000);
    writeText(out, ArtNetNode::longNameLength, report);
}

std::uint32_t ipv4Of(const SocketAddress &address) {
    if (address.address.ss_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in *>(&address.address)->sin_addr.s_addr);
}

} // namespace

std::unique_ptr<ArtNetNode> ArtNetNode::create(const std::string &ip, bool verbose, std::string &error,
                                               std::uint16_t udpPort) {
    in_addr parsed{};
    if (inet_pton(AF_INET, ip.c_str(), &parsed) != 1) {
        error = "'" + ip + "' is not an IPv4 address";
        return nullptr;
    }
    std::uint32_t address = ntohl(parsed.s_addr);
    LocalInterface local;
    if (!findInterface(address, local, error))
        return nullptr;
    return std::unique_ptr<ArtNetNode>(
        new ArtNetNode(address, local.broadcast, local.mac, ipv4Text(address), verbose, udpPort));
}

ArtNetNode::ArtNetNode(std::uint32_t ip, std::uint32_t broadcast, std::array<std::uint8_t, 6> mac,
                       std::string ipText, bool verbose, std::uint16_t udpPort)
    : ip_(ip), broadcast_(broadcast), mac_(mac), ipText_(std::move(ipText)), verbose_(verbose), udpPort_(udpPort),
      dmxDestination_(UdpSocket::ipv4(broadcast, udpPort)) {
    std::memcpy(dmxPacket_.data(), artNetId, sizeof artNetId);
    dmxPacket_[8] = static_cast<std::uint8_t>(opDmx & 0xFF);
    dmxPacket_[9] = static_cast<std::uint8_t>(opDmx >> 8);
    dmxPacket_[10] = static_cast<std::uint8_t>(protocolVersion >> 8);
    dmxPacket_[11] = static_cast<std::uint8_t>(protocolVersion & 0xFF);
}

ArtNetNode::~ArtNetNode() {
    if (receiver_.joinable()) {
        const char stop = 1;
        // The pipe has room: nothing else is ever written to it.
        [[maybe_unused]] ssize_t written = ::write(wakePipe_[1], &stop, 1);
        receiver_.join();
    }
    for (int &fd : wakePipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void ArtNetNode::debug(const std::string &message) const {
    if (verbose_)
        Logger::log(LogLevel::DEBUG, "ArtNet node " + ipText_ + ": " + message);
}

bool ArtNetNode::fail(std::string reason) {
    if (reason != lastReportedError_) {
        debug("error: " + reason);
        lastReportedError_ = reason;
    }
    lastError_ = std::move(reason);
    return false;
}

void ArtNetNode::changed() { settingsVersion_.fetch_add(1, std::memory_order_release); }

bool ArtNetNode::checkPort(unsigned int port, const char *operation) {
    if (port < portCount)
        return true;
    return fail(std::string(operation) + ": port index " + std::to_string(port) + " outside 0 to 3");
}

bool ArtNetNode::setShortName(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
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
    net_ = static_cast<std::uint8_t>(net);
    changed();
    return true;
}

bool ArtNetNode::setSubnetAddress(unsigned int subnet) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (subnet > 0x0F)
        return fail("subnet " + std::to_string(subnet) + " outside 0 to 15");
    subnet_ = static_cast<std::uint8_t>(subnet);
    changed();
    return true;
}

bool ArtNetNode::setPortType(unsigned int port, std::uint8_t settings, PortData data) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!checkPort(port, "set port type"))
        return false;
    if ((settings & ~(enableOutput | enableInput)) != 0)
        return fail("unknown port settings " + std::to_string(settings));
    if (static_cast<std::uint8_t>(data) > static_cast<std::uint8_t>(PortData::ArtNet))
        return fail("unknown port data type " + std::to_string(static_cast<unsigned>(data)));
    ports_[port].settings = settings;
    ports_[port].data = data;
    changed();
    return true;
}

bool ArtNetNode::setPortAddress(unsigned int port, PortDirection direction, unsigned int address) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!checkPort(port, "set port address"))
        return false;
    if (address > 0x0F)
        return fail("port address " + std::to_string(address) + " outside 0 to 15");
    if (direction == PortDirection::Output)
        ports_[port].outputAddress = static_cast<std::uint8_t>(address);
    else if (direction == PortDirection::Input)
        ports_[port].inputAddress = static_cast<std::uint8_t>(address);
    else
        return fail("unknown port direction " + std::to_string(static_cast<int>(direction)));
    changed();
    return true;
}

bool ArtNetNode::setReceive(Receive receive) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (started_)
        return fail("set receive: node already started");
    if (receive != Receive::Broadcast && receive != Receive::BroadcastAndUnicast)
        return fail("unknown receive choice " + std::to_string(static_cast<int>(receive)));
    receive_ = receive;
    return true;
}

bool ArtNetNode::start() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (started_)
        return fail("node already started");

    // `peer` null: unconnected, receives what is addressed to `address`. Otherwise connected to
    // `peer`, which never sends to the node: such a socket receives nothing, so it takes no
    // unicast from programs bound to 0.0.0.0.
    auto openBound = [this](UdpSocket &socket, std::uint32_t address, const SocketAddress *peer) {
        const SocketAddress local = UdpSocket::ipv4(address, udpPort_);
        if (socket.open(AF_INET, SOCK_DGRAM, IPPROTO_UDP) && socket.setReuse() && socket.setBroadcast() &&
            socket.setBlocking(false) && socket.bind(local)) {
            if (peer == nullptr || socket.connect(*peer))
                return true;
            fail("cannot connect " + local.toString() + " to " + peer->toString() + ": " + socket.lastErrorText());
        } else {
            fail("cannot bind " + local.toString() + ": " + socket.lastErrorText());
        }
        socket.close();
        return false;
    };
    auto closeAll = [this] {
        dmxSocket_.close();
        replySocket_.close();
        broadcastSocket_.close();
    };
    const bool unicast = receive_ == Receive::BroadcastAndUnicast;
    if (!openBound(dmxSocket_, ip_, &dmxDestination_) ||
        !openBound(replySocket_, ip_, unicast ? nullptr : &dmxDestination_) ||
        (broadcast_ != ip_ && !openBound(broadcastSocket_, broadcast_, nullptr))) {
        closeAll();
        return false;
    }
    if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
        fail("cannot create the receive thread's pipe: " + systemErrorText(errno));
        closeAll();
        return false;
    }
    started_ = true;
    receiver_ = std::thread([this] { receiveLoop(); });
    debug("started on " + ipText_ + ":" + std::to_string(udpPort_) + ", ArtDmx to " + ipv4Text(broadcast_));
    return true;
}

bool ArtNetNode::isStarted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return started_;
}

bool ArtNetNode::sendDmx(unsigned int port, std::size_t length, const std::uint8_t *data) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!started_)
        return fail("send DMX: node not started");
    if (!checkPort(port, "send DMX"))
        return false;
    Port &p = ports_[port];
    if ((p.settings & enableOutput) == 0)
        return fail("send DMX: port " + std::to_string(port) + " is not enabled for output");
    if (data == nullptr || length == 0 || length > maxDmxLength)
        return fail("send DMX: length " + std::to_string(length) + " outside 1 to 512");

    const std::size_t evenLength = length + (length & 1);
    p.sequence = static_cast<std::uint8_t>(p.sequence % 255 + 1);
    dmxPacket_[12] = p.sequence;
    dmxPacket_[13] = static_cast<std::uint8_t>(port);
    dmxPacket_[14] = static_cast<std::uint8_t>((subnet_ << 4) | p.outputAddress);
    dmxPacket_[15] = net_;
    dmxPacket_[16] = static_cast<std::uint8_t>(evenLength >> 8);
    dmxPacket_[17] = static_cast<std::uint8_t>(evenLength & 0xFF);
    std::memcpy(dmxPacket_.data() + dmxHeaderLength, data, length);
    if (evenLength != length)
        dmxPacket_[dmxHeaderLength + length] = 0;
    // A connected socket reports an ICMP error of an earlier datagram on the next send (only an
    // address without a broadcast address of its own sends ArtDmx to a unicast address): the
    // packet did not leave then, so it is sent once more.
    const std::size_t packetLength = dmxHeaderLength + evenLength;
    if (!dmxSocket_.send(dmxPacket_.data(), packetLength) &&
        !(dmxSocket_.lastError() == ECONNREFUSED && dmxSocket_.send(dmxPacket_.data(), packetLength)))
        return fail("cannot send ArtDmx to " + dmxDestination_.toString() + ": " + dmxSocket_.lastErrorText());
    if (!p.transmitted) {
        p.transmitted = true;
        changed();
    }
    return true;
}

std::string ArtNetNode::lastError() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastError_;
}

std::string ArtNetNode::broadcastAddress() const { return ipv4Text(broadcast_); }

std::array<std::uint8_t, ArtNetNode::pollReplyLength> ArtNetNode::pollReply() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return buildPollReply(pollReplies_.load());
}

ArtNetNode::ReceiveCounts ArtNetNode::receiveCounts() const {
    ReceiveCounts counts;
    counts.datagrams = datagrams_.load();
    counts.polls = polls_.load();
    counts.replies = pollReplies_.load();
    counts.limited = limited_.load();
    return counts;
}

std::array<std::uint8_t, ArtNetNode::pollReplyLength> ArtNetNode::buildPollReply(unsigned int replyCount) const {
    std::array<std::uint8_t, pollReplyLength> r{};
    std::memcpy(r.data(), artNetId, sizeof artNetId);
    r[8] = static_cast<std::uint8_t>(opPollReply & 0xFF);
    r[9] = static_cast<std::uint8_t>(opPollReply >> 8);
    writeIpv4(&r[10], ip_);
    r[14] = static_cast<std::uint8_t>(udpPort_ & 0xFF);
    r[15] = static_cast<std::uint8_t>(udpPort_ >> 8);
    r[16] = firmwareHigh;
    r[17] = firmwareLow;
    r[18] = net_;
    r[19] = subnet_;
    r[20] = static_cast<std::uint8_t>(oemUnknown >> 8);
    r[21] = static_cast<std::uint8_t>(oemUnknown & 0xFF);
    r[23] = status1;
    writeText(&r[26], shortNameLength, shortName_);
    writeText(&r[44], longNameLength, longName_);
    writeReport(&r[108], replyCount);
    unsigned int usedPorts = 0;
    for (unsigned int i = 0; i < portCount; ++i) {
        const Port &p = ports_[i];
        if (p.settings != 0)
            usedPorts = i + 1;
        r[174 + i] = static_cast<std::uint8_t>(p.settings | static_cast<std::uint8_t>(p.data));
        r[178 + i] = (p.settings & enableInput) ? 0 : goodInputDisabled;
        r[182 + i] = p.transmitted ? goodOutputTransmitted : 0;
        r[186 + i] = p.inputAddress;
        r[190 + i] = p.outputAddress;
    }
    r[173] = static_cast<std::uint8_t>(usedPorts);
    r[200] = styleOf(type_);
    std::memcpy(&r[201], mac_.data(), mac_.size());
    writeIpv4(&r[207], ip_);
    r[211] = bindIndex;
    r[212] = status2;
    return r;
}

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

void ArtNetNode::receiveLoop() {
    ReplyLimiter limiter({repliesPerAddressBurst, repliesPerAddressPerSecond, repliesTotalBurst,
                                    repliesTotalPerSecond, pollerAddressesKept});
    ReplySettings settings;
    settings.version = 0;  // never the node's: the first poll copies the settings
    bool limiting = false;
    std::uint8_t buffer[1500];
    UdpSocket *const sockets[2] = {&replySocket_, &broadcastSocket_};
    for (;;) {
        pollfd fds[3] = {{wakePipe_[0], POLLIN, 0}, {replySocket_.fd(), POLLIN, 0}, {broadcastSocket_.fd(), POLLIN, 0}};
        const nfds_t count = broadcastSocket_.isOpen() ? 3 : 2;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            receiveFailed("receive thread stopped: " + systemErrorText(errno));
            return;
        }
        if (fds[0].revents != 0)
            return;
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            SocketAddress source;
            for (unsigned int n = 0; n < receivesPerWakeUp; ++n) {
                const long length = sockets[i - 1]->receiveFrom(buffer, sizeof buffer, source);
                if (length < 0)
                    break;
                handleDatagram(buffer, static_cast<std::size_t>(length), source, settings, limiter, limiting);
                datagrams_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
}

void ArtNetNode::handleDatagram(const std::uint8_t *data, std::size_t length, const SocketAddress &source,
                                ReplySettings &settings, ReplyLimiter &limiter, bool &limiting) {
    if (length < pollLength || std::memcmp(data, artNetId, sizeof artNetId) != 0)
        return;
    const std::uint16_t opCode = static_cast<std::uint16_t>(data[8] | (data[9] << 8));
    const unsigned int version = static_cast<unsigned int>((data[10] << 8) | data[11]);
    if (opCode != opPoll || version < protocolVersion)
        return;

    const unsigned int current = settingsVersion_.load(std::memory_order_acquire);
    if (settings.version != current) {
        std::lock_guard<std::mutex> guard(mutex_);
        settings.version = settingsVersion_.load(std::memory_order_relaxed);
        settings.reply = buildPollReply(0);
        settings.portAddressCount = 0;
        const auto base = static_cast<std::uint16_t>((net_ << 8) | (subnet_ << 4));
        for (const Port &p : ports_) {
            if (p.settings & enableOutput)
                settings.portAddresses[settings.portAddressCount++] = base | p.outputAddress;
            if (p.settings & enableInput)
                settings.portAddresses[settings.portAddressCount++] = base | p.inputAddress;
        }
    }
    if (data[12] & pollFlagTargeted) {
        if (length < targetedPollLength)
            return;
        const unsigned int top = static_cast<unsigned int>((data[14] << 8) | data[15]);
        const unsigned int bottom = static_cast<unsigned int>((data[16] << 8) | data[17]);
        const auto first = settings.portAddresses.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(settings.portAddressCount);
        if (std::none_of(first, last, [&](std::uint16_t a) { return a >= bottom && a <= top; }))
            return;
    }
    polls_.fetch_add(1, std::memory_order_relaxed);

    if (!limiter.allow(ipv4Of(source), ReplyLimiter::Clock::now())) {
        limited_.fetch_add(1, std::memory_order_relaxed);
        if (!limiting)
            debug("reply limit reached: ArtPoll from " + source.toString() + " and others go unanswered");
        limiting = true;
        return;
    }
    limiting = false;
    auto reply = settings.reply;
    writeReport(&reply[108], pollReplies_.load(std::memory_order_relaxed) + 1);
    if (replySocket_.sendTo(reply.data(), reply.size(), source)) {
        pollReplies_.fetch_add(1, std::memory_order_relaxed);
        debug("answered ArtPoll from " + source.toString());
    } else {
        receiveFailed("cannot send ArtPollReply to " + source.toString() + ": " + replySocket_.lastErrorText());
    }
}

} // namespace Corvantis::Protocol
