/*
 * Checks callGuarded, which runs a body, passes the text of what it throws to a report callback
 * and returns whether the body finished normally. The run helper records what reached the
 * callback, so a table of bodies can be compared with the expected outcome. The second test covers
 * the memory mode and a callback that throws itself.
 */
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ExceptionGuard.h"

using namespace Corvantis;

namespace {

// What a guard handed to its report: nothing (not called), a null message, or the text.
struct Reported {
    bool called = false;
    std::optional<std::string> message;
};

template <typename Body> std::pair<bool, Reported> run(Body body, GuardMemory memory = GuardMemory::Catch) {
    Reported reported;
    const bool returned = callGuarded(
        body,
        [&](const char *message) {
            // Set before the null check, so that a report with a null message differs from no
            // report at all. The text is copied into a string because the pointer may belong to an
            // exception that is gone once the guard returns.
            reported.called = true;
            if (message)
                reported.message = message;
        },
        memory);
    return {returned, reported};
}

} // namespace

TEST(ExceptionGuard, ReportsWhatTheBodyThrowsAndTellsWhetherItReturned) {
    struct Case {
        const char *what;
        std::function<void()> body;
        bool returned;
        bool reported;
        std::optional<std::string> message; // none: a null message
    };
    // The text of std::bad_alloc depends on the standard library, so the expected value is taken
    // from a fresh object. An empty text must arrive as an empty string, not as a null message.
    const std::vector<Case> cases = {
        {"a body that returns", [] {}, true, false, std::nullopt},
        {"a standard error", [] { throw std::runtime_error("lamp fault"); }, false, true, "lamp fault"},
        {"a standard error without text", [] { throw std::runtime_error(""); }, false, true, ""},
        {"out of memory", [] { throw std::bad_alloc(); }, false, true, std::bad_alloc().what()},
        {"something that is no std::exception", [] { throw 42; }, false, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto [returned, reported] = run(c.body);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(reported.called, c.reported);
        EXPECT_EQ(reported.message, c.message);
    }
}

TEST(ExceptionGuard, OutOfMemoryPassesOnOnlyWhenAskedAndAFailingReportIsDropped) {
    EXPECT_THROW(run([] { throw std::bad_alloc(); }, GuardMemory::Propagate), std::bad_alloc);
    // Other failures are still reported under Propagate.
    auto [returned, other] = run([] { throw std::logic_error("bad cue"); }, GuardMemory::Propagate);
    EXPECT_FALSE(returned);
    EXPECT_EQ(other.message, "bad cue");

    // A report that throws (its message could not be built) does not escape the guard.
    bool guarded = true;
    EXPECT_NO_THROW(
        guarded = callGuarded([] { throw std::runtime_error("first"); }, [](const char *) { throw std::bad_alloc(); }));
    // guarded began as true, so false shows that the call returned and its result was assigned.
    EXPECT_FALSE(guarded);
}
