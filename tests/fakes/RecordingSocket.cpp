#include "fakes/RecordingSocket.h"

#include <algorithm>
#include <cstring>

namespace Corvantis::Fakes {

bool RecordingSocket::open(int, int, int) {
    close();
    open_ = true;
    ++opens_;
    return true;
}

void RecordingSocket::close() {
    if (!open_)
        return;
    open_ = false;
    ++closes_;
}

bool RecordingSocket::bind(const Platform::SocketAddress &address) {
    if (!open_) {
        lastError_ = "Bad file descriptor";
        return false;
    }
    boundTo_ = address.toString();
    return true;
}

bool RecordingSocket::setMulticastInterface(std::uint32_t addressHostOrder) {
    if (!open_) {
        lastError_ = "Bad file descriptor";
        return false;
    }
    multicastInterface_ = addressHostOrder;
    return true;
}

bool RecordingSocket::sendTo(const void *data, std::size_t length, const Platform::SocketAddress &destination) {
    if (!open_) {
        lastError_ = "Bad file descriptor";
        return false;
    }
    if (!failReason_.empty()) {
        lastError_ = failReason_;
        return false;
    }
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    sent_.push_back({std::vector<std::uint8_t>(bytes, bytes + length), destination.toString()});
    return true;
}

long RecordingSocket::receiveFrom(void *buffer, std::size_t capacity, Platform::SocketAddress &source) {
    if (!open_ || inbox_.empty())
        return -1;
    auto entry = std::move(inbox_.front());
    inbox_.pop_front();
    const std::size_t length = std::min(capacity, entry.first.bytes.size());
    std::memcpy(buffer, entry.first.bytes.data(), length);
    source = entry.second;
    return static_cast<long>(length);
}

void RecordingSocket::inject(std::vector<std::uint8_t> bytes, const Platform::SocketAddress &source) {
    inbox_.push_back({Datagram{std::move(bytes), source.toString()}, source});
}

} // namespace Corvantis::Fakes
