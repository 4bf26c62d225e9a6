#pragma once

// The measured pass rate of a rig's update loop, from its pass counter read now and then.

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace Corvantis::Tool {

/// Passes per second over the last two seconds of samples of a pass counter (Rig::passCount).
/// Not thread-safe: one reader samples it.
class PassRate {
public:
    using Clock = std::chrono::steady_clock;

    /// Records the counter as read at `now` and returns the rate over the window (0 until two
    /// samples lie apart).
    double sample(Clock::time_point now, std::uint64_t passes) {
        samples_.emplace_back(now, passes);
        while (samples_.size() > 2 && now - samples_.front().first > std::chrono::seconds(2))
            samples_.pop_front();
        const double window = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
        rate_ = window > 0 ? static_cast<double>(samples_.back().second - samples_.front().second) / window : 0.0;
        return rate_;
    }
    /// The rate of the last sample.
    double rate() const { return rate_; }

private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
    double rate_ = 0.0;
};

} // namespace Corvantis::Tool
