#pragma once

// What the DMX patch's sources share (DMXPatch.cpp: its structure; DMXPatchFile.cpp: the rig-file
// form; DMXPatchPass.cpp: the update pass). Not part of the API.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dmx/DMXPatch.h"

namespace Corvantis {
namespace DMXPatchInternals {

constexpr std::size_t universeSize = 512;
constexpr std::int64_t highestUniverse = 65535;

/// True for 0 to 65535; otherwise false with the error "Universe n is out of range (0-65535).".
bool universeAllowed(std::int64_t universe);

/// The message of the exception being handled, or "Unknown exception" when it has none.
std::string currentExceptionMessage();

} // namespace DMXPatchInternals
} // namespace Corvantis
