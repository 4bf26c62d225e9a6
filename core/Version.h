#pragma once

namespace Corvantis {

/// The library's version, "MAJOR.MINOR" (set once, as the build's project version; the tool, the
/// package files and the managed assembly report the same text).
const char *version();

} // namespace Corvantis
