#pragma once

// Waiting for a condition another thread brings about, bounded so that a test fails rather than
// hangs.

#include <chrono>
#include <functional>
#include <thread>

namespace Corvantis::Testing {

/// Polls `done` every millisecond until it holds; false when it still does not after 20 s (a
/// generous bound: the tests assert on the outcome, not on the time).
inline bool waitUntil(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Corvantis::Testing
