/*
 * Plays a datagram socket in memory: sends are recorded with their destination, and receives are
 * served from a queue that `inject` fills. Operations on a closed socket fail as the system's
 * would, with an error number and text kept for the caller. Tests can arrange refusals beforehand,
 * and the counters of opens, connects and closes last across reopening.
 */
#include "fakes/RecordingSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Corvantis::Fakes {

// Returns false so that a caller can record the error and fail in one statement.
bool RecordingSocket::fail(int error, std::string text) {
    lastErrorNumber_ = error;
    lastError_ = std::move(text);
    return false;
}

bool RecordingSocket::open(int, int, int) {
    // Opening again replaces the socket, so one still open is closed and counted first.
    close();
    ++opens_;
    if (failingOpens_ > 0) {
        --failingOpens_;
        return fail(EMFILE, "Too many open files");
    }
    open_ = true;
    reuse_ = broadcast_ = false;
    blocking_ = true;
    return true;
}

bool RecordingSocket::setOption(bool &option) {
    if (!open_)
        return fail(EBADF, "Bad file descriptor");
    option = true;
    return true;
}

bool RecordingSocket::sendFails() {
    if (failReason_.empty())
        return false;
    fail(sendError_, failReason_);
    // A count of 2 refuses two sends and then clears the reason; a count of 0 refuses until the
    // reason is changed.
    if (failingSends_ > 0 && --failingSends_ == 0)
        failReason_.clear();
    return true;
}

void RecordingSocket::close() {
    // Closing a closed socket is not counted, so `closes_` matches sockets really opened.
    if (!open_)
        return;
    open_ = false;
    connectedTo_.clear();
    ++closes_;
}

bool RecordingSocket::bind(const Platform::SocketAddress &address) {
    if (!open_)
        return fail(EBADF, "Bad file descriptor");
    boundTo_ = address.toString();
    return true;
}

bool RecordingSocket::setMulticastInterface(std::uint32_t addressHostOrder) {
    if (!open_)
        return fail(EBADF, "Bad file descriptor");
    multicastInterface_ = addressHostOrder;
    return true;
}

bool RecordingSocket::setBlocking(bool blocking) {
    if (!open_)
        return fail(EBADF, "Bad file descriptor");
    // The exchange clears the error as it is reported, so only one call is refused.
    if (blockingError_ != 0)
        return fail(std::exchange(blockingError_, 0), "the test refuses the blocking mode");
    blocking_ = blocking;
    return true;
}

bool RecordingSocket::connect(const Platform::SocketAddress &address) {
    // Counts attempts, even those on a closed socket.
    ++connects_;
    if (!open_)
        return fail(EBADF, "Bad file descriptor");
    if (failingConnects_ > 0) {
        --failingConnects_;
        return fail(ECONNREFUSED, "Connection refused");
    }
    connectedTo_ = address.toString();
    return true;
}

bool RecordingSocket::sendTo(const void *data, std::size_t length, const Platform::SocketAddress &destination) {
    if (!open_)
        return fail(EBADF, "Bad file descriptor");
    if (sendFails())
        return false;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    sent_.push_back({std::vector<std::uint8_t>(bytes, bytes + length), destination.toString()});
    return true;
}

bool RecordingSocket::send(const void *data, std::size_t length) {
    if (!open_)
        return fail(EBADF, "Bad file descriptor");
    if (connectedTo_.empty())
        return fail(EDESTADDRREQ, "Destination address required");
    if (sendFails())
        return false;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    sent_.push_back({std::vector<std::uint8_t>(bytes, bytes + length), connectedTo_});
    return true;
}

long RecordingSocket::receiveFrom(void *buffer, std::size_t capacity, Platform::SocketAddress &source) {
    // Returns -1 for an empty queue at once, without waiting or setting an error.
    if (!open_ || inbox_.empty())
        return -1;
    auto entry = std::move(inbox_.front());
    inbox_.pop_front();
    // A datagram longer than the buffer is cut and its rest lost, as with UDP.
    const std::size_t length = std::min(capacity, entry.first.bytes.size());
    std::memcpy(buffer, entry.first.bytes.data(), length);
    source = entry.second;
    return static_cast<long>(length);
}

void RecordingSocket::inject(std::vector<std::uint8_t> bytes, const Platform::SocketAddress &source) {
    inbox_.push_back({Datagram{std::move(bytes), source.toString()}, source});
}

} // namespace Corvantis::Fakes
