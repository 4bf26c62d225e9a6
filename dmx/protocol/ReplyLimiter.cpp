/*
 * Token accounting is done on demand: no timer runs, and a bucket is brought up to date from the
 * elapsed time when a request or a sweep looks at it. A request refills the total first, then its
 * address's own bucket, and takes from both only after both have passed. The sweep over the table
 * runs only when a new address finds it full.
 */
#include "dmx/protocol/ReplyLimiter.h"

#include <algorithm>

namespace Corvantis::Protocol {

ReplyLimiter::ReplyLimiter(const Limits &limits, Clock::time_point now)
    : limits_(limits), total_{limits.totalBurst, now} {}

void ReplyLimiter::refill(Bucket &bucket, double burst, double perSecond, Clock::time_point now) {
    // Leaving `updated` alone here means no interval is credited twice.
    if (now <= bucket.updated)
        return;
    const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
    bucket.tokens = std::min(burst, bucket.tokens + seconds * perSecond);
    bucket.updated = now;
}

void ReplyLimiter::forgetIdle(Clock::time_point now) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        refill(it->second, limits_.perAddressBurst, limits_.perAddressPerSecond, now);
        if (it->second.tokens >= limits_.perAddressBurst)
            it = addresses_.erase(it);
        else
            ++it;
    }
}

bool ReplyLimiter::allow(std::uint32_t address, Clock::time_point now) {
    refill(total_, limits_.totalBurst, limits_.totalPerSecond, now);
    if (total_.tokens < 1)
        return false;
    auto found = addresses_.find(address);
    if (found == addresses_.end()) {
        if (addresses_.size() >= limits_.maxAddresses) {
            forgetIdle(now);
            if (addresses_.size() >= limits_.maxAddresses)
                return false;
        }
        // A new bucket starts full, which is why dropping a full one loses nothing.
        found = addresses_.emplace(address, Bucket{limits_.perAddressBurst, now}).first;
    }
    Bucket &own = found->second;
    refill(own, limits_.perAddressBurst, limits_.perAddressPerSecond, now);
    if (own.tokens < 1)
        return false;
    own.tokens -= 1;
    total_.tokens -= 1;
    return true;
}

} // namespace Corvantis::Protocol
