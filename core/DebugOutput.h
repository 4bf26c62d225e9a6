#pragma once

namespace Corvantis::Platform {

/// The platform's debugger-output channel: hands one NUL-terminated text to the debugger or, on
/// platforms without one, to standard error in a single write. Fire and forget: nothing is
/// reported back, and a missing listener loses the text.
void debugOutput(const char *text);

} // namespace Corvantis::Platform
