#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace Corvantis::Protocol {

/// Decides whether a reply to a request may go out, so that a flood of requests brings back a
/// bounded number of replies, whether it comes from one address or from many (spoofed) ones,
/// while requesters that ask at an ordinary pace get every reply.
///
/// Two kinds of token bucket: one per requesting address and one for all replies together. A
/// bucket holds up to its burst and refills continuously at its rate per second; a reply takes
/// one token from its address's bucket and one from the total. A request refused by its
/// address's bucket takes nothing from the total, so one flooding address does not use up the
/// replies of the others.
///
/// Memory is bounded: an address is remembered only while its bucket is not full again, and at
/// most `maxAddresses` at a time. A new address that finds the table full (every remembered
/// bucket still refilling) is refused. New addresses enter only while the total has tokens, so
/// the table fills at most at the total's rate.
///
/// Time is passed in, so that the decisions are repeatable. Not thread-safe: one thread (the
/// node's receive thread) owns a limiter.
class ReplyLimiter {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        double perAddressBurst;
        double perAddressPerSecond;
        double totalBurst;
        double totalPerSecond;
        std::size_t maxAddresses;
    };

    /// Every bucket starts full.
    explicit ReplyLimiter(const Limits &limits, Clock::time_point now = Clock::now());

    /// True when a reply to `address` may go out at `now`; the reply is then counted. `now`
    /// must not go back in time.
    bool allow(std::uint32_t address, Clock::time_point now);

    /// The addresses remembered now.
    std::size_t addressCount() const { return addresses_.size(); }

private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };

    static void refill(Bucket &bucket, double burst, double perSecond, Clock::time_point now);
    // Forgets the addresses whose buckets are full again at `now`.
    void forgetIdle(Clock::time_point now);

    Limits limits_;
    Bucket total_;
    std::unordered_map<std::uint32_t, Bucket> addresses_;
};

} // namespace Corvantis::Protocol
