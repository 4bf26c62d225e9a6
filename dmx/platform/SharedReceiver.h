#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dmx/platform/SocketAddress.h"

namespace Corvantis::Platform {

/// One receive thread for each local UDP address and port that something in the process listens
/// on, shared by all of them: a datagram that arrives there is read once and handed to every
/// subscriber, so that the receive work grows with the datagrams that arrive, not with the number
/// of listeners (several Art-Net nodes on one host address share the broadcast address they all
/// listen on).
///
/// The first subscription to an address opens its socket (SO_REUSEADDR and SO_REUSEPORT, so that
/// other programs may bind the same port; SO_BROADCAST; non-blocking) and starts the thread; the
/// last one to go stops the thread and closes the socket. The thread reads at most
/// `receivesPerWakeUp` datagrams before it looks at its stop signal again, so a flood does not
/// hold up the end of a subscription.
///
/// Handlers run on the receiver's thread, one datagram and one handler at a time; they must not
/// subscribe or end a subscription. A handler is never called again once its subscription's
/// destructor has returned (the destructor waits for a call in progress).
class SharedReceiver {
public:
    /// A datagram's bytes (valid for the call only) and its sender.
    using Handler = std::function<void(const std::uint8_t *data, std::size_t length, const SocketAddress &source)>;
    /// Datagrams read before the thread checks for a stop again.
    static constexpr unsigned int receivesPerWakeUp = 64;

    /// Ends on destruction; see the class notes.
    class Subscription {
    public:
        virtual ~Subscription() = default;
    };

    /// Hands every datagram that arrives at `address`:`port` (IPv4, host order) to `handler` while
    /// the subscription lives. Null, with a one-line reason in `error`, when the socket cannot be
    /// bound or the thread cannot start.
    static std::unique_ptr<Subscription> subscribe(std::uint32_t address, std::uint16_t port, Handler handler,
                                                   std::string &error);

    /// Datagrams read by the process's receivers so far.
    static std::uint64_t datagramsRead();
    /// Receivers running now, one per address and port listened on.
    static std::size_t running();
};

} // namespace Corvantis::Platform
