#pragma once

// The tool's fixture-library commands: `corvantis fixtures search|show|add` (FixturesCommand.cpp)
// and `corvantis validate` (ValidateCommand.cpp).

#include <string>
#include <vector>

namespace Corvantis::Tool {

/// Runs the command when `args` (the tool's arguments without the program name and the verbose
/// flag) start with "fixtures" or "validate": true, with the exit status in `status` (0 success,
/// 1 a refusal or a finding, 2 a usage error). False for any other command.
bool runFixturesCommands(const std::vector<std::string> &args, bool verbose, int &status);

/// `corvantis fixtures ...`: args[0] is "fixtures".
int fixturesCommand(const std::vector<std::string> &args);
/// `corvantis validate RIG`: args[0] is "validate".
int validateCommand(const std::vector<std::string> &args);

} // namespace Corvantis::Tool
