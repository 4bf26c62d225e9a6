// corvantis validate: the checks of dmx/fixtures/PatchCheck.h on a rig file.

#include <iostream>

#include "core/JSONNode.h"
#include "dmx/fixtures/PatchCheck.h"
#include "tools/FixturesCommand.h"
#include "tools/RigDocument.h"

namespace Corvantis::Tool {

namespace {

const char *const validateUsage =
    "usage: corvantis validate <rig>\n"
    "\n"
    "Checks the rig file's DMX patches: slots that two devices write in one universe, devices\n"
    "patched to universes that no interface carries, footprints that run past slot 512, device\n"
    "maps naming parameters a device lacks (or has of another type), unknown conversion names,\n"
    "device patches naming a missing device map; warns of device patches of devices the rig\n"
    "lacks. Prints one line per finding.\n"
    "Exit status: 0 no errors (warnings allowed), 1 errors found or the file unreadable, 2 a usage error.\n";

} // namespace

// args[0] is skipped, so the rig path is expected in args[1]. Findings are printed in the order
// checkRig gives them, and only errors affect the exit status.
int validateCommand(const std::vector<std::string> &args) {
    // Searched before the argument count is checked, so help wins wherever it stands and exits
    // with 0.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            std::cout << validateUsage;
            return 0;
        }
    }
    // Only a leading double dash is refused as an option; "-" or "-x" is taken as a path.
    if (args.size() != 2 || (args[1].size() > 1 && args[1][0] == '-' && args[1][1] == '-')) {
        std::cerr << validateUsage;
        return 2;
    }
    const std::string &path = args[1];
    JSONNode document;
    if (!readRigDocument(path, document))
        return 1;
    std::size_t errors = 0, warnings = 0;
    for (const Fixtures::Finding &finding : Fixtures::checkRig(document)) {
        std::cout << (finding.error ? "error: " : "warning: ") << finding.text << "\n";
        // The conditional yields a reference to one of the two counters, so the increment lands on
        // the chosen one.
        ++(finding.error ? errors : warnings);
    }
    // Zero takes the plural, as in "0 errors, 1 warning".
    std::cout << path << ": " << errors << (errors == 1 ? " error, " : " errors, ") << warnings
              << (warnings == 1 ? " warning" : " warnings") << "\n";
    return errors ? 1 : 0;
}

} // namespace Corvantis::Tool
