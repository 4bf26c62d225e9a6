#pragma once

// What the DMX patch's sources share (DMXPatch.cpp: its structure; DMXPatchFile.cpp: the rig-file
// form; DMXPatchPass.cpp: the update pass). Not part of the API.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ExceptionGuard.h"
#include "core/Logger.h"
#include "dmx/DMXPatch.h"

namespace Corvantis {
namespace DMXPatchInternals {

constexpr std::size_t universeSize = 512;
constexpr std::int64_t highestUniverse = 65535;

/// True for 0 to 65535; otherwise false with the error "Universe n is out of range (0-65535).".
bool universeAllowed(std::int64_t universe);

/// Runs `body()` through the common exception guard; what it throws is logged at ERROR with its
/// message ("Unknown exception" when it has none) and the patch goes on.
template <typename Body> void callLogged(Body &&body) {
    callGuarded(body, [](const char *what) {
        Logger::log(LogLevel::ERROR, what && *what ? std::string(what) : std::string("Unknown exception"));
    });
}

/// Runs `body()` through the common exception guard, dropping what it throws: for work whose
/// failure the caller marks itself (a device left unwritten for a pass).
template <typename Body> bool callQuietly(Body &&body) {
    return callGuarded(body, [](const char *) {});
}

} // namespace DMXPatchInternals
} // namespace Corvantis
