#pragma once

#include <exception>
#include <new>

namespace Corvantis {

/// What a guarded call does with `std::bad_alloc`.
enum class GuardMemory {
    /// Running out of memory is reported like any other failure.
    Catch,
    /// `std::bad_alloc` is not reported and passes on to the caller: for code whose failure would
    /// otherwise read as an ordinary result (a timeline's "no value"), so that exhausted memory
    /// is not mistaken for a property of the show.
    Propagate,
};

/// Runs `body()` and tells whether it returned (true) or threw (false). Whatever it throws is
/// caught (see `memory` for `std::bad_alloc`) and handed to `report(message)`, called inside the
/// handler: `message` is `what()` of a `std::exception` (never null, possibly empty) and null for
/// an exception of any other type, which the caller words itself ("unknown exception", ...).
///
/// The guard logs nothing itself: each caller writes its own line in its own words, and builds it
/// only when something failed, so a loop whose calls all succeed allocates nothing for messages.
/// An exception thrown by `report` (building a message may run out of memory too) is dropped, so
/// a guarded call never throws, but `std::bad_alloc` from `body` under `GuardMemory::Propagate`.
///
/// Every place that must survive the failure of code it calls uses it: the rig's update loop
/// (additional functions and patch updates), the DMX patch (its interfaces' calls and the devices
/// it writes), the playback engine (events, cue listeners and the evaluation of timelines it
/// cannot look into) and timeline evaluation.
template <typename Body, typename Report>
bool callGuarded(Body &&body, Report &&report, GuardMemory memory = GuardMemory::Catch) {
    // One place that calls `report` and swallows what it throws; `what` may be null.
    auto tell = [&report](const char *what) noexcept {
        try {
            report(what);
        } catch (...) {
            // Nothing is left to tell it with.
        }
    };
    try {
        body();
        return true;
    } catch (const std::bad_alloc &e) {
        if (memory == GuardMemory::Propagate)
            throw;
        tell(e.what());
    } catch (const std::exception &e) {
        tell(e.what());
    } catch (...) {
        tell(nullptr);
    }
    return false;
}

} // namespace Corvantis
