#pragma once

// Replacing a file so that it is always whole: the old contents or the new ones, never a mix.

#include <functional>
#include <string>

namespace Corvantis::Console {

/// Writes `target` anew: `write` writes a new temporary file beside it (the path it is given),
/// which is then flushed to disk, given the target's permissions and renamed over the target (the
/// folder is flushed too). `target` must exist and be a regular file: the console only ever
/// replaces the files it was started with. False with `error` set when any step fails; the
/// target is then unchanged and the temporary file removed.
bool replaceFile(const std::string &target, const std::function<bool(const std::string &path)> &write,
                 std::string &error);

} // namespace Corvantis::Console
