#include "core/DebugOutput.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Corvantis::Platform {

// Linux has no debugger-output channel; the text goes to standard error. One write() per text
// keeps each line whole even when other writers share the stream.
void debugOutput(const char *text) {
    std::size_t remaining = std::strlen(text);
    while (remaining > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, remaining);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

} // namespace Corvantis::Platform
