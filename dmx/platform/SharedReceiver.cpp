/*
 * Keeps one bound socket and one thread for each address and port, and passes each datagram read
 * there to the handlers subscribed to it. subscribe finds or starts a Receiver in the registry and
 * adds the handler; the returned ReceiverSubscription removes it again and retires the Receiver
 * when no handler is left. The registry and the subscriptions share ownership of a Receiver.
 * registryMutex covers the lookup and the change of the handler list together, so a Receiver
 * cannot be retired between being found and being given a handler.
 */
#include "dmx/platform/SharedReceiver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "dmx/platform/UdpSocket.h"

namespace Corvantis::Platform {

namespace {

// A plain statistic across the receivers: relaxed order is enough because no other data depends on
// it.
std::atomic<std::uint64_t> datagramsRead_{0};

class Receiver {
public:
    Receiver(std::uint32_t address, std::uint16_t port) : address_(address), port_(port) {}
    ~Receiver() { stop(); }

    // Reuse has to be set before bind, or a port already in use would be refused. The thread
    // starts last, once the socket and the pipe it polls both exist; a failure before that leaves
    // nothing open.
    bool start(std::string &error) {
        const SocketAddress local = UdpSocket::ipv4(address_, port_);
        if (!socket_.open(AF_INET, SOCK_DGRAM, IPPROTO_UDP) || !socket_.setReuse() || !socket_.setBroadcast() ||
            !socket_.setBlocking(false) || !socket_.bind(local)) {
            error = "cannot bind " + local.toString() + ": " + socket_.lastErrorText();
            socket_.close();
            return false;
        }
        if (pipe2(wake_, O_CLOEXEC) != 0) {
            error = "cannot create the receive thread's pipe: " + systemErrorText(errno);
            socket_.close();
            return false;
        }
        thread_ = std::thread([this] { loop(); });
        return true;
    }

    // Can be called repeatedly, and after a failed start: without a thread there is nothing to
    // join, and descriptors already closed are -1. The thread is joined before the pipe and the
    // socket close, so loop never polls a closed descriptor.
    void stop() {
        if (thread_.joinable()) {
            const char signal = 1;
            // The pipe has room: nothing else is ever written to it.
            [[maybe_unused]] ssize_t written = ::write(wake_[1], &signal, 1);
            thread_.join();
        }
        for (int &fd : wake_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        socket_.close();
    }

    std::uint64_t add(SharedReceiver::Handler handler) { // caller holds handlersMutex
        // Ids count up from 1 and are not reused, so removing one handler cannot hit a later one.
        handlers_.emplace_back(++lastId_, std::move(handler));
        return lastId_;
    }
    void remove(std::uint64_t id) { // caller holds handlersMutex
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
            if (it->first == id) {
                handlers_.erase(it);
                return;
            }
    }
    bool empty() const { return handlers_.empty(); } // caller holds handlersMutex

    std::mutex handlersMutex;

private:
    // Waits without a timeout for a datagram or a byte in the pipe. The pipe is looked at first,
    // so a stop wins over waiting datagrams.
    void loop() {
        std::uint8_t buffer[1500];
        for (;;) {
            pollfd fds[2] = {{wake_[0], POLLIN, 0}, {socket_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents != 0)
                return;
            if (fds[1].revents == 0)
                continue;
            SocketAddress source;
            // The batch ends early when nothing is waiting. Datagrams left after a full batch make
            // the next poll return at once, so none is lost by going back to it.
            for (unsigned int n = 0; n < SharedReceiver::receivesPerWakeUp; ++n) {
                const long length = socket_.receiveFrom(buffer, sizeof buffer, source);
                if (length < 0)
                    break;
                datagramsRead_.fetch_add(1, std::memory_order_relaxed);
                // Taken anew for each datagram, so a subscription that begins or ends does not
                // have to wait for the whole batch.
                std::lock_guard<std::mutex> guard(handlersMutex);
                for (const auto &entry : handlers_)
                    entry.second(buffer, static_cast<std::size_t>(length), source);
            }
        }
    }

    const std::uint32_t address_;
    const std::uint16_t port_;
    UdpSocket socket_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::vector<std::pair<std::uint64_t, SharedReceiver::Handler>> handlers_;
    std::uint64_t lastId_ = 0;
};

// The receivers running, by address and port. Lock order: registryMutex, then a receiver's
// handlersMutex.
std::mutex registryMutex;
std::map<std::pair<std::uint32_t, std::uint16_t>, std::shared_ptr<Receiver>> &registry() {
    // Allocated once and never freed, so a subscription that ends during static destruction still
    // finds the map.
    static auto *receivers = new std::map<std::pair<std::uint32_t, std::uint16_t>, std::shared_ptr<Receiver>>;
    return *receivers;
}

class ReceiverSubscription final : public SharedReceiver::Subscription {
public:
    ReceiverSubscription(std::pair<std::uint32_t, std::uint16_t> key, std::shared_ptr<Receiver> receiver,
                         std::uint64_t id)
        : key_(key), receiver_(std::move(receiver)), id_(id) {}

    ~ReceiverSubscription() override {
        {
            // Waits for a call of the handler in progress.
            std::lock_guard<std::mutex> guard(receiver_->handlersMutex);
            receiver_->remove(id_);
        }
        bool last = false;
        {
            std::lock_guard<std::mutex> registryGuard(registryMutex);
            std::lock_guard<std::mutex> guard(receiver_->handlersMutex);
            auto found = registry().find(key_);
            // A new subscriber may have joined since the handler was removed, and then the
            // receiver stays. When two last subscriptions end together, both may see it empty, but
            // only the one that still finds this same receiver in the map erases and stops it.
            if (receiver_->empty() && found != registry().end() && found->second == receiver_) {
                registry().erase(found);
                last = true;
            }
        }
        // Nobody can find it any more: its thread ends here, outside the locks.
        if (last)
            receiver_->stop();
    }

private:
    const std::pair<std::uint32_t, std::uint16_t> key_;
    const std::shared_ptr<Receiver> receiver_;
    const std::uint64_t id_;
};

} // namespace

std::unique_ptr<SharedReceiver::Subscription> SharedReceiver::subscribe(std::uint32_t address, std::uint16_t port,
                                                                        Handler handler, std::string &error) {
    const auto key = std::make_pair(address, port);
    std::lock_guard<std::mutex> registryGuard(registryMutex);
    auto &receivers = registry();
    auto found = receivers.find(key);
    std::shared_ptr<Receiver> receiver;
    if (found != receivers.end()) {
        receiver = found->second;
    } else {
        receiver = std::make_shared<Receiver>(address, port);
        // A receiver that fails to start never enters the map, so a later subscribe to the same
        // key tries again from scratch.
        if (!receiver->start(error))
            return nullptr;
        receivers[key] = receiver;
    }
    std::uint64_t id;
    {
        std::lock_guard<std::mutex> guard(receiver->handlersMutex);
        id = receiver->add(std::move(handler));
    }
    return std::make_unique<ReceiverSubscription>(key, std::move(receiver), id);
}

std::uint64_t SharedReceiver::datagramsRead() { return datagramsRead_.load(std::memory_order_relaxed); }

std::size_t SharedReceiver::running() {
    std::lock_guard<std::mutex> guard(registryMutex);
    return registry().size();
}

} // namespace Corvantis::Platform
