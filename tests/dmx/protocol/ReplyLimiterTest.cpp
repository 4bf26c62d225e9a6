#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dmx/protocol/ReplyLimiter.h"

namespace Corvantis {
namespace {

using Protocol::ReplyLimiter;
using std::chrono::milliseconds;

// Small limits, so that every rule shows in a few steps: 2 replies at once and 1 a second per
// address, 3 at once and 2 a second in all, 2 addresses remembered.
constexpr ReplyLimiter::Limits small{2, 1, 3, 2, 2};

struct Step {
    int atMs;
    std::uint32_t address;
    int times;   // requests at this moment
    int allowed; // of them answered
};

TEST(ReplyLimiter, BucketsPerAddressAndInTotal) {
    struct Case {
        std::string what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"an address gets its burst, then one reply a second",
         {{0, 1, 5, 2}, {500, 1, 1, 0}, {1000, 1, 3, 1}, {3000, 1, 3, 2}}},
        {"a flooding address leaves the total to the others", {{0, 1, 100, 2}, {0, 2, 1, 1}, {0, 2, 1, 0}}},
        {"the total refills at its own rate",
         {{0, 1, 2, 2}, {0, 2, 2, 1}, {250, 2, 1, 0}, {500, 2, 1, 1}, {500, 1, 1, 0}, {1000, 1, 1, 1}}},
        {"a full table refuses new addresses until a bucket is full again",
         {{0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 0}, {900, 3, 1, 0}, {1100, 3, 1, 1}}},
        {"time that does not advance refills nothing", {{0, 1, 2, 2}, {0, 1, 1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = ReplyLimiter::Clock::time_point() + std::chrono::hours(1);
        ReplyLimiter limiter(small, start);
        for (const Step &step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(step.atMs) + " ms, address " + std::to_string(step.address));
            int allowed = 0;
            for (int i = 0; i < step.times; ++i)
                allowed += limiter.allow(step.address, start + milliseconds(step.atMs)) ? 1 : 0;
            EXPECT_EQ(allowed, step.allowed);
            EXPECT_LE(limiter.addressCount(), small.maxAddresses);
        }
    }
}

TEST(ReplyLimiter, AFloodOfSpoofedAddressesBringsBackTheTotalAndKeepsTheTableBounded) {
    const ReplyLimiter::Limits limits{8, 2, 64, 32, 100};
    const auto start = ReplyLimiter::Clock::time_point() + std::chrono::hours(1);
    ReplyLimiter limiter(limits, start);
    int allowed = 0;
    // Ten seconds of 100,000 requests a second, each from an address of its own: the table fills
    // after about a second and then lives on the addresses whose buckets are full again.
    std::uint32_t address = 0x0A000000;
    for (int ms = 0; ms < 10000; ++ms)
        for (int i = 0; i < 100; ++i)
            allowed += limiter.allow(address++, start + milliseconds(ms)) ? 1 : 0;
    EXPECT_LE(allowed, 64 + 32 * 10);
    EXPECT_GE(allowed, 32 * 10);
    EXPECT_LE(limiter.addressCount(), limits.maxAddresses);
}

} // namespace
} // namespace Corvantis
