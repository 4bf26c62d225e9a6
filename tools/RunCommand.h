#pragma once

// `corvantis run`: the update loop with a live view, and with --show a show played on the rig.

#include <string>

namespace Corvantis {
class Rig;
}

namespace Corvantis::Tool {

/// Runs the loaded rig for `seconds` (0: until Ctrl-C or q), sending to its interfaces. With
/// `showFile`, plays that show (cue keys in the terminal; `autoGo` above 0 presses go every so
/// many seconds). On a terminal the view takes the alternate screen and redraws what changed;
/// otherwise it prints a status line a second.
int runCommand(Rig &rig, const std::string &path, double seconds, const std::string &showFile, double autoGo);

} // namespace Corvantis::Tool
