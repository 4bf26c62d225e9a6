// corvantis-artnet-flood: DMX output of a running rig while its Art-Net node is flooded with
// ArtPolls (scripts/artnet-flood; not part of CI).
//
// It first moves into a network namespace of its own (as root), with only a loopback interface,
// so that it binds nothing and floods nothing outside it.
//
// A rig of two universes (an Art-Net interface on 127.0.0.1 and a KiNet interface sending to
// 127.0.0.1) runs its update loop at 40 Hz. The program counts the ArtDmx and KiNet frames that
// arrive on loopback for a few seconds, then sends a bounded number of ArtPolls as fast as the
// sender threads can, and counts again during and after the flood. It reports the frames per
// second of each phase, the longest gap between two ArtDmx frames during the flood and the
// ArtPollReplies that came back to the flooding sockets.
//
// Exit status 1 when ArtDmx during the flood fell below 95 % of the rate before it, 2 on wrong
// arguments or when a socket cannot be set up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "core/Version.h"
#include "dmx/ArtNetInterface.h"
#include "dmx/DMXDevicePatch.h"
#include "dmx/DMXPatch.h"
#include "dmx/KiNetInterface.h"
#include "PrivateNetwork.h"

using namespace Corvantis;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *usage =
    "usage: corvantis-artnet-flood [--polls N] [--senders N] [--to broadcast|unicast]\n"
    "                              [--receive-unicast] [--port P] [--seconds S]\n"
    "\n"
    "Runs a rig at 40 Hz with an Art-Net node on 127.0.0.1 and a KiNet output, and floods the\n"
    "node with ArtPolls sent on loopback. Reports ArtDmx and KiNet frames per second before,\n"
    "during and after the flood. Runs in a network namespace of its own, which it creates\n"
    "(needs root).\n"
    "\n"
    "  --polls N          ArtPolls to send (1000000)\n"
    "  --senders N        sending threads, each with a socket of its own (1)\n"
    "  --to broadcast     polls go to 127.255.255.255, which every node hears (the default)\n"
    "  --to unicast       polls go to 127.0.0.1, which a node hears with --receive-unicast\n"
    "  --receive-unicast  the interface's receiveUnicast choice: the node owns 127.0.0.1:P\n"
    "  --port P           the Art-Net UDP port (6454)\n"
    "  --seconds S        length of the measurement before and after the flood (3)\n";

constexpr std::uint16_t kinetPort = 6038;
constexpr unsigned refreshRate = 40;

int openSocket(std::uint32_t address, std::uint16_t port, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Counting sockets must not drop what they count; FORCE works as root (in the namespace).
    if (receiveBuffer > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Nanoseconds of the system clock, the clock of the kernel's receive timestamps.
std::int64_t wallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// The frames that arrived on one counting socket, by the kernel's receive timestamp (on
/// loopback the moment of sending), so that a counting thread that falls behind during the flood
/// does not move frames into a later phase. Frames that the counting socket itself lost are
/// recovered from the ArtDmx sequence numbers (1 to 255, then 1 again) and given the timestamp
/// of the next frame, so that the count is what the node sent.
struct FrameLog {
    std::vector<std::int64_t> arrivals;
    std::uint64_t recovered = 0;
    int lastSequence = -1;

    /// Frames in [from, to).
    std::uint64_t between(std::int64_t from, std::int64_t to) const {
        return static_cast<std::uint64_t>(std::lower_bound(arrivals.begin(), arrivals.end(), to) -
                                          std::lower_bound(arrivals.begin(), arrivals.end(), from));
    }
    /// The longest time in [from, to) without a frame, the ends of the span included.
    double longestGapMs(std::int64_t from, std::int64_t to) const {
        std::int64_t previous = from, longest = 0;
        for (auto at = std::lower_bound(arrivals.begin(), arrivals.end(), from); at != arrivals.end() && *at < to;
             ++at) {
            longest = std::max(longest, *at - previous);
            previous = *at;
        }
        return static_cast<double>(std::max(longest, to - previous)) / 1e6;
    }
};

/// Reads the ArtDmx and KiNet counting sockets until `stop`, then drains what is left.
void countFrames(int artFd, int kinetFd, FrameLog &art, FrameLog &kinet, std::atomic<bool> &stop) {
    constexpr unsigned batch = 64, size = 600;
    std::vector<std::uint8_t> buffers(batch * size);
    std::vector<char> controls(batch * CMSG_SPACE(sizeof(timespec)));
    mmsghdr messages[batch];
    iovec vectors[batch];
    for (bool last = false;;) {
        pollfd fds[2] = {{artFd, POLLIN, 0}, {kinetFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 50);
        if (ready <= 0) {
            if (last)
                return;
            last = stop.load();
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            std::memset(messages, 0, sizeof messages);
            for (unsigned m = 0; m < batch; ++m) {
                vectors[m] = {buffers.data() + m * size, size};
                messages[m].msg_hdr.msg_iov = &vectors[m];
                messages[m].msg_hdr.msg_iovlen = 1;
                messages[m].msg_hdr.msg_control = controls.data() + m * CMSG_SPACE(sizeof(timespec));
                messages[m].msg_hdr.msg_controllen = CMSG_SPACE(sizeof(timespec));
            }
            const int got = recvmmsg(fds[i].fd, messages, batch, MSG_DONTWAIT, nullptr);
            for (int m = 0; m < got; ++m) {
                std::int64_t at = wallNs();
                for (cmsghdr *c = CMSG_FIRSTHDR(&messages[m].msg_hdr); c; c = CMSG_NXTHDR(&messages[m].msg_hdr, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec stamp;
                        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                        at = static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                    }
                if (i == 1) {
                    kinet.arrivals.push_back(at);
                    continue;
                }
                // ArtDmx only: the polls of a broadcast flood arrive here too.
                const std::uint8_t *data = buffers.data() + m * size;
                if (messages[m].msg_len < 18 || std::memcmp(data, "Art-Net", 8) != 0 || data[8] != 0x00 ||
                    data[9] != 0x50)
                    continue;
                const int sequence = data[12];
                if (art.lastSequence > 0) {
                    const int step = (sequence - art.lastSequence + 255) % 255;
                    for (int lost = 1; lost < step; ++lost, ++art.recovered)
                        art.arrivals.push_back(at);
                }
                art.lastSequence = sequence;
                art.arrivals.push_back(at);
            }
        }
    }
}

/// One sender: `count` ArtPolls to `destination`, 64 to a system call; `doneNs` is when the last
/// left. Returns the replies that came back to its socket, counted while it sends and for a
/// moment after.
std::uint64_t flood(int fd, const sockaddr_in &destination, std::uint64_t count, std::int64_t &doneNs) {
    static const std::uint8_t poll[14] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0x00, 0x0E, 0x00, 0x00};
    constexpr unsigned batch = 64;
    mmsghdr messages[batch];
    iovec vector{const_cast<std::uint8_t *>(poll), sizeof poll};
    std::memset(messages, 0, sizeof messages);
    for (auto &message : messages) {
        message.msg_hdr.msg_name = const_cast<sockaddr_in *>(&destination);
        message.msg_hdr.msg_namelen = sizeof destination;
        message.msg_hdr.msg_iov = &vector;
        message.msg_hdr.msg_iovlen = 1;
    }
    std::uint64_t replies = 0;
    std::uint8_t reply[600];
    auto drainReplies = [&] {
        while (::recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0)
            ++replies;
    };
    std::uint64_t sent = 0;
    while (sent < count) {
        const unsigned now = static_cast<unsigned>(std::min<std::uint64_t>(batch, count - sent));
        const int done = sendmmsg(fd, messages, now, 0);
        if (done > 0)
            sent += static_cast<std::uint64_t>(done);
        else if (errno != EINTR && errno != EAGAIN && errno != ENOBUFS && errno != ECONNREFUSED)
            break;
        if ((sent & 0x3FFF) < batch)
            drainReplies();
    }
    doneNs = wallNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drainReplies();
    return replies;
}

/// Keeps WARN and ERROR lines for the end of the report.
class KeepLog : public LogDestination {
public:
    void write(const std::string &line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (line.find("WARN") != std::string::npos || line.find("ERROR") != std::string::npos)
            lines_.push_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

bool readNumber(const char *text, std::uint64_t low, std::uint64_t high, std::uint64_t &value) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::uint64_t polls = 1000000, senders = 1, port = 6454, seconds = 3;
    bool unicastTarget = false, receiveUnicast = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](std::uint64_t low, std::uint64_t high, std::uint64_t &out) {
            if (value && readNumber(value, low, high, out)) {
                ++i;
                return true;
            }
            std::fprintf(stderr, "corvantis-artnet-flood: %s needs a number from %llu to %llu\n%s", arg.c_str(),
                         static_cast<unsigned long long>(low), static_cast<unsigned long long>(high), usage);
            return false;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("corvantis-artnet-flood %s\n", version());
            return 0;
        } else if (arg == "--polls") {
            if (!number(1, 1000000000, polls))
                return 2;
        } else if (arg == "--senders") {
            if (!number(1, 64, senders))
                return 2;
        } else if (arg == "--port") {
            if (!number(1, 65535, port))
                return 2;
        } else if (arg == "--seconds") {
            if (!number(1, 600, seconds))
                return 2;
        } else if (arg == "--to" && value && (std::string(value) == "broadcast" || std::string(value) == "unicast")) {
            unicastTarget = std::string(value) == "unicast";
            ++i;
        } else if (arg == "--receive-unicast") {
            receiveUnicast = true;
        } else {
            std::fprintf(stderr, "corvantis-artnet-flood: unknown argument '%s'\n%s", arg.c_str(), usage);
            return 2;
        }
    }

    std::string error;
    if (!Tools::enterPrivateNetwork(error)) {
        std::fprintf(stderr, "corvantis-artnet-flood: %s\n", error.c_str());
        return 2;
    }
    auto log = std::make_shared<KeepLog>();
    Logger::setDestination(log);
    const std::uint32_t loopback = 0x7F000001, loopbackBroadcast = 0x7FFFFFFF;
    const int artFd = openSocket(loopbackBroadcast, static_cast<std::uint16_t>(port), 64 << 20);
    const int kinetFd = openSocket(loopback, kinetPort, 1 << 20);
    if (artFd < 0 || kinetFd < 0) {
        std::fprintf(stderr, "corvantis-artnet-flood: cannot bind the counting sockets: %s\n", std::strerror(errno));
        return 2;
    }

    Rig rig;
    rig.setRefreshRate(refreshRate);
    auto *patch = new DMXPatch();
    patch->addParameter("dimmer", "intensity", 0, FLOAT_TO_SINGLE);
    auto *art = new ArtNetInterface("art", "127.0.0.1", "127.255.255.255", false);
    art->setUdpPort(static_cast<std::uint16_t>(port));
    art->setReceiveUnicast(receiveUnicast);
    patch->assignInterface(art, 0);
    patch->assignInterface(new KiNetInterface("kinet", "127.0.0.1", kinetPort, 1), 1);
    for (unsigned universe = 0; universe < 2; ++universe) {
        auto *dimmer = new Device("dim-" + std::to_string(universe), universe + 1, "Dimmer");
        dimmer->addFloatParam("intensity", 0.5f, 0);
        rig.addDevice(dimmer);
        patch->patchDevice(dimmer, new DMXDevicePatch("dimmer", 0, universe));
    }
    rig.addPatch("dmx", patch);
    rig.init();
    if (!art->isStarted()) {
        std::fprintf(stderr, "corvantis-artnet-flood: the Art-Net node did not start\n");
        for (const auto &line : log->lines())
            std::fprintf(stderr, "  %s\n", line.c_str());
        return 2;
    }

    std::vector<int> senderFds;
    for (std::uint64_t s = 0; s < senders; ++s) {
        const int fd = openSocket(loopback, 0, 1 << 20);
        if (fd < 0) {
            std::fprintf(stderr, "corvantis-artnet-flood: cannot open a sending socket: %s\n", std::strerror(errno));
            return 2;
        }
        senderFds.push_back(fd);
    }

    FrameLog artFrames, kinetFrames;
    std::atomic<bool> stop{false};
    std::thread counter(countFrames, artFd, kinetFd, std::ref(artFrames), std::ref(kinetFrames), std::ref(stop));
    rig.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the loop settles

    const std::int64_t beforeStart = wallNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<std::uint16_t>(port));
    destination.sin_addr.s_addr = htonl(unicastTarget ? loopback : loopbackBroadcast);
    std::vector<std::uint64_t> replies(senders, 0);
    std::vector<std::int64_t> sendersDone(senders, 0);
    const std::int64_t floodStart = wallNs();
    std::vector<std::thread> threads;
    for (std::uint64_t s = 0; s < senders; ++s) {
        const std::uint64_t share = polls / senders + (s < polls % senders ? 1 : 0);
        threads.emplace_back([&, s, share] { replies[s] = flood(senderFds[s], destination, share, sendersDone[s]); });
    }
    for (auto &thread : threads)
        thread.join();
    const std::int64_t floodEnd = *std::max_element(sendersDone.begin(), sendersDone.end());
    const std::int64_t afterStart = wallNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::int64_t afterEnd = wallNs();

    rig.stop();
    stop.store(true);
    counter.join();
    for (int fd : senderFds)
        ::close(fd);
    ::close(artFd);
    ::close(kinetFd);

    struct Phase {
        std::int64_t from, to;
        double seconds() const { return static_cast<double>(to - from) / 1e9; }
    };
    const Phase phases[3] = {{beforeStart, floodStart}, {floodStart, floodEnd}, {afterStart, afterEnd}};
    auto rate = [](const FrameLog &log, const Phase &phase) {
        return static_cast<double>(log.between(phase.from, phase.to)) / phase.seconds();
    };
    std::uint64_t repliesTotal = 0;
    for (std::uint64_t r : replies)
        repliesTotal += r;
    const double ratio = rate(artFrames, phases[0]) > 0 ? rate(artFrames, phases[1]) / rate(artFrames, phases[0]) : 0;
    std::printf("Art-Net flood: %llu ArtPolls to %s:%llu from %llu sender%s; rig at %u Hz, node %s\n",
                static_cast<unsigned long long>(polls), unicastTarget ? "127.0.0.1" : "127.255.255.255",
                static_cast<unsigned long long>(port), static_cast<unsigned long long>(senders),
                senders == 1 ? "" : "s", refreshRate,
                receiveUnicast ? "owning 127.0.0.1 (receiveUnicast)" : "receiving broadcast only");
    const char *names[3] = {"before the flood", "during the flood", "after the flood "};
    for (int p = 0; p < 3; ++p) {
        std::printf("  %s  %6.1f ArtDmx/s  %6.1f KiNet/s  (%.2f s", names[p], rate(artFrames, phases[p]),
                    rate(kinetFrames, phases[p]), phases[p].seconds());
        if (p == 1)
            std::printf(", %.0f polls/s; longest time without ArtDmx %.0f ms",
                        static_cast<double>(polls) / phases[p].seconds(),
                        artFrames.longestGapMs(phases[p].from, phases[p].to));
        std::printf(")\n");
    }
    std::printf("  ArtPollReplies back at the flooding sockets: %llu\n", static_cast<unsigned long long>(repliesTotal));
    if (artFrames.recovered > 0)
        std::printf("  (%llu ArtDmx lost by the counting socket, recovered from sequence numbers)\n",
                    static_cast<unsigned long long>(artFrames.recovered));
    const auto lines = log->lines();
    for (std::size_t i = 0; i < lines.size() && i < 5; ++i)
        std::printf("  log: %s\n", lines[i].c_str());
    std::printf("ArtDmx during the flood: %.1f %% of the rate before it (goal: at least 95 %%)\n", ratio * 100);
    return ratio >= 0.95 ? 0 : 1;
}
