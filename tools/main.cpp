// corvantis: inspect and run rig files from the command line.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Device.h"
#include "core/FileIO.h"
#include "core/JSONNode.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "core/Version.h"
#include "tools/Commands.h"
#include "tools/FixturesCommand.h"
#include "tools/InterfaceView.h"
#include "tools/RigDocument.h"
#include "tools/RunCommand.h"
#include "tools/UniverseView.h"

using namespace Corvantis;
using namespace Corvantis::Tool;

namespace {

// Goes to standard output with status 0 when help is asked for, and to standard error with status
// 2 when no command is given.
const char *const mainUsage =
    "usage: corvantis [--verbose] <command> [arguments]\n"
    "\n"
    "Inspect and run Corvantis rig files.\n"
    "\n"
    "commands:\n"
    "  info <rig>                  devices, patches, universes and interfaces of a rig file\n"
    "  select <rig> <selector>     the ids of the devices a selector selects\n"
    "  dump <rig>                  one update pass, the universes printed compactly (nothing is sent)\n"
    "  run <rig> [--seconds N] [--show <playback>]\n"
    "                              run the update loop, sending to the rig's interfaces, with a live view;\n"
    "                              with --show, play a show on the rig (cue keys in the terminal)\n"
    "  monitor <rig> [--universe U]\n"
    "                              run the rig and watch one universe full-screen (percent, decimal, hex)\n"
    "  serve <rig> [--show <playback>] [--bind ADDR] [--port N]\n"
    "                              run the rig (and show) and serve the web console and its HTTP API\n"
    "  fixtures search <text>      fixtures of the QLC+ library whose maker or model contains the text\n"
    "  fixtures show <fixture>     a fixture's modes, or with --mode what a mode imports as\n"
    "  fixtures add <rig> <fixture> --mode M --universe U --address A\n"
    "                              add instances of a fixture mode to a rig file\n"
    "  validate <rig>              overlapping footprints, unreachable universes, map errors\n"
    "\n"
    "options:\n"
    "  -v, --verbose               also show the library's INFO and DEBUG log lines\n"
    "  -h, --help                  this text; `corvantis <command> --help` for a command\n"
    "  --version                   the version of the tool and library\n";

const char *const infoUsage =
    "usage: corvantis info <rig>\n"
    "\n"
    "Lists the rig file's refresh rate, its devices (channel, id, type, parameters), its patches with\n"
    "their universes, and every interface: its type and destination (addresses, multicast or\n"
    "broadcast, priority), how each of its universes is sent and to where (the Art-Net port-address\n"
    "as its number and net:sub-net:universe, the sACN universe and its multicast group, the KiNet or\n"
    "widget port, the OLA universe), and its settings.\n"
    "Art-Net nodes that answer polls are found while the rig runs: `corvantis run` shows them.\n";

const char *const selectUsage =
    "usage: corvantis select <rig> <selector>\n"
    "\n"
    "Prints the ids of the selected devices, one a line, by channel. Selector examples:\n"
    "  '#1-12'  '!#5'  '$area=front'  '$gel^=R'  '@intensity>0.5f'  '*[!$area=back]'  'spot-1,spot-2'\n"
    "Exits with 1 when the selector has a parse error. A selector that selects nothing is reported\n"
    "on standard error (the exit status stays 0).\n";

const char *const dumpUsage =
    "usage: corvantis dump <rig>\n"
    "\n"
    "Runs one update pass with every DMX interface detached (so nothing is sent) and prints each\n"
    "universe in rows of 32 channels in hexadecimal; rows that are all zero are collapsed.\n";

const char *const runUsage =
    "usage: corvantis run <rig> [--seconds N] [--show <playback file> [--auto S]]\n"
    "\n"
    "Initialises the rig's interfaces and runs the update loop at the rig's refresh rate, showing\n"
    "the universes and the measured pass rate (on a terminal, on its alternate screen). Stops on q,\n"
    "Ctrl-C, or after N seconds.\n"
    "\n"
    "With --show, the playback file's show plays on the rig: every layer with a cue list starts its\n"
    "first cue, and a line per layer shows its current and next cue and fade progress. Keys (in a\n"
    "terminal): space or enter go, b back, s stop the layer (s again releases it: its parameters\n"
    "return to what lies below; go starts it again), tab or 1-9 choose the layer the keys drive,\n"
    "q quit.\n"
    "--auto S presses go on that layer every S seconds, starting over after the last cue.\n";

void error(const std::string &message) { std::cerr << "corvantis: error: " << message << "\n"; }

using Tool::ToolLog;

// Reads the rig file once, checks it and loads the rig from what was read (a pipe such as
// /dev/stdin can be read only once); false after a one-line error.
bool loadRig(const std::string &path, Rig &rig) {
    // A false return may leave the rig partly filled, so callers give up on it instead of going
    // on.
    JSONNode document;
    if (!readRigDocument(path, document))
        return false;
    if (!rig.loadJSON(document)) {
        error("cannot load rig file " + path);
        return false;
    }
    return true;
}

// The separator goes in once text is non-empty, so empty items at the front leave no trace: {"",
// "a"} gives "a".
std::string join(const std::vector<std::string> &items, const std::string &separator) {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

// Text that is already as wide as the column is returned whole and not cut, so callers that want a
// gap have to include it in the width.
std::string padded(const std::string &text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Prints from the loaded rig without initialising or running it, so nothing is sent.
int info(Rig &rig, const std::string &path) {
    std::cout << "rig: " << path << "\n";
    std::cout << "refresh rate: " << rig.getRefreshRate() << " passes per second\n";
    std::cout << "devices: " << rig.getNumDevices() << "\n";
    std::vector<Device *> devices = Tool::devicesByChannel(rig.getDeviceRaw());
    // The starting widths fit the headings "id" and "type" plus two spaces. A longest id of 6
    // characters widens its column to 8, so the gap of two remains.
    std::size_t idWidth = 4, typeWidth = 6;
    for (Device *device : devices) {
        idWidth = std::max(idWidth, device->getId().size() + 2);
        typeWidth = std::max(typeWidth, device->getType().size() + 2);
    }
    if (!devices.empty())
        std::cout << "  channel  " << padded("id", idWidth) << padded("type", typeWidth) << "parameters\n";
    for (Device *device : devices) {
        // Right-aligned under the seven letters of "channel": channel 12 gets five spaces in
        // front. A longer number gets none, which avoids a negative count.
        std::string channel = std::to_string(device->getChannel());
        std::cout << "  " << std::string(channel.size() < 7 ? 7 - channel.size() : 0, ' ') << channel << "  "
                  << padded(device->getId(), idWidth) << padded(device->getType(), typeWidth)
                  << join(device->getParamNames(), ", ") << "\n";
    }

    std::cout << "patches: " << rig.getPatches().size() << "\n";
    for (auto &entry : rig.getPatches()) {
        // The type name is what justifies the static_cast further down, so patches of another type
        // have to leave the loop before it.
        std::string type = entry.second->getType();
        std::cout << "  " << entry.first << " (" << type << ")";
        if (type != "DMXPatch") {
            std::cout << "\n";
            continue;
        }
        auto *patch = static_cast<DMXPatch *>(entry.second);
        // The two counts come from the patch's JSON form; a list that is absent from it counts as
        // 0.
        JSONNode json = patch->toJSON();
        const JSONNode *maps = json.find("deviceMaps");
        const JSONNode *patched = json.find("devicePatch");
        std::cout << ": " << patch->getNumUniverses() << " universes, " << (maps ? maps->size() : 0) << " device maps, "
                  << (patched ? patched->size() : 0) << " patched devices\n";
        // Turns the patch's list of interface and universe pairs round, so that each universe
        // finds its interfaces in one lookup. Several interfaces can share a universe.
        std::map<unsigned int, std::vector<std::string>> byUniverse;
        for (const auto &assignment : patch->getInterfaceInfo())
            byUniverse[assignment.second].push_back(assignment.first);
        // A run of universes without interface is one line: with port-addresses and sACN universes
        // in the thousands, most of a patch's universes can be empty.
        for (unsigned int u = 0; u < patch->getNumUniverses(); ++u) {
            auto found = byUniverse.find(u);
            if (found != byUniverse.end()) {
                std::cout << "    universe " << u << ": " << join(found->second, ", ") << "\n";
                continue;
            }
            // Moves u to the last universe of the run, and the loop's own step then goes past it.
            // With six universes and interfaces on 0 and 4, the lines are 0, "universes 1-3", 4
            // and "universe 5".
            const unsigned int first = u;
            while (u + 1 < patch->getNumUniverses() && !byUniverse.count(u + 1))
                ++u;
            std::cout << "    universe"
                      << (u == first ? " " + std::to_string(u) : "s " + std::to_string(first) + "-" + std::to_string(u))
                      << ": (no interface)\n";
        }
    }
    // Within an 80-column terminal.
    std::cout << interfaceListing(rigInterfaces(rig), 80);
    return 0;
}

int select(Rig &rig, const std::string &selector, ToolLog &log) {
    // The selector's parse errors are noticed through the log's error counter, not through the
    // returned set, so the count is taken before the call and compared after it. This needs log to
    // be the destination the logger writes to, as main arranges.
    int errorsBefore = log.errors.load();
    DeviceSet selection = rig.select(selector);
    for (Device *device : Tool::devicesByChannel(selection.getDevices()))
        std::cout << device->getId() << "\n";
    // Tested before the empty case, so a broken selector gives status 1 and is not also reported
    // as selecting nothing.
    if (log.errors.load() > errorsBefore)
        return 1;
    if (selection.size() == 0)
        std::cerr << "corvantis: the selector " << selector << " selects no device of the rig\n";
    return 0;
}

// Takes snapshots and not the rig, so the caller decides when the values are read and can add
// interface names first.
void printUniverses(const std::vector<UniverseSnapshot> &universes, bool usedOnly, std::ostream &out) {
    for (const UniverseSnapshot &universe : universes) {
        out << universe.patchId << " universe " << universe.universe;
        if (!universe.interfaces.empty())
            out << " -> " << join(universe.interfaces, ", ");
        out << "  (" << universe.usedChannels << " channels patched)\n";
        // Rounds the highest channel up to a full row of 32 and shows at least one row: 33 gives
        // (33 + 31) / 32 * 32 = 64, and 0 gives 32. Without usedOnly all 512 channels are passed
        // on.
        unsigned int limit = usedOnly ? std::max(32u, (universe.highestChannel + 31) / 32 * 32) : 512;
        out << formatUniverse(universe, limit);
    }
}

// Leaves the rig without its DMX interfaces, which is acceptable because main discards the rig
// right after.
int dump(Rig &rig) {
    // Remember the assignments, then detach the interfaces: the pass writes the buffers and
    // sends nothing.
    std::map<std::string, std::multimap<std::string, unsigned int>> assignments;
    for (auto &entry : dmxPatches(rig)) {
        // Has to be copied before the loop below, since deleting the interfaces takes their
        // assignments away.
        assignments[entry.first] = entry.second->getInterfaceInfo();
        for (const std::string &id : entry.second->getInterfaceIDs())
            entry.second->deleteInterface(id);
    }
    rig.updateOnce();
    std::vector<UniverseSnapshot> universes = snapshotUniverses(rig);
    // The snapshots are taken with the interfaces detached, so their names are filled in from the
    // saved assignments, matched by patch id and universe number.
    for (UniverseSnapshot &universe : universes) {
        for (const auto &assignment : assignments[universe.patchId])
            if (assignment.second == universe.universe)
                universe.interfaces.push_back(assignment.first);
    }
    if (universes.empty())
        std::cout << "no DMX universes\n";
    // Passing false prints whole universes, leaving it to the formatting to shorten empty rows.
    printUniverses(universes, false, std::cout);
    return 0;
}

bool isHelp(const std::string &arg) { return arg == "-h" || arg == "--help"; }

} // namespace

// Sorts out the command in stages: global options, then commands with parsers of their own, then
// the four that share the parsing below. Status 2 stands for a usage mistake and 1 for a failure
// while working.
int main(int argc, char **argv) {
    bool verbose = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Removed wherever it stands on the line, so the command parsers below do not have to know
        // it.
        if (arg == "-v" || arg == "--verbose")
            verbose = true;
        else
            args.push_back(arg);
    }
    if (args.empty()) {
        std::cerr << mainUsage;
        return 2;
    }
    // Looks at the first remaining argument alone, so `corvantis run --help` is left for the
    // command's own help.
    if (isHelp(args[0])) {
        std::cout << mainUsage;
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "corvantis " << version() << "\n";
        return 0;
    }

    const std::string command = args[0];
    // A true result means the command was handled there and status holds its exit code; otherwise
    // the arguments go on to the commands below.
    if (int status = 0; runFixturesCommands(args, verbose, status)) // fixtures, validate
        return status;
    if (command == "serve" || command == "monitor") {
        // These two commands parse their own arguments, so the log is set up before it is known
        // whether the arguments are valid.
        auto log = std::make_shared<ToolLog>();
        Logger::setDestination(log);
        Logger::setMinimumLevel(Tool::toolLogLevel(verbose));
        // The context hands over the log and the local loadRig, which other source files cannot
        // call because it sits in an unnamed namespace.
        Tool::CommandContext context{log, [](const std::string &path, Rig &rig) { return loadRig(path, rig); }};
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        const int status = command == "serve" ? Tool::serveCommand(rest, context) : Tool::monitorCommand(rest, context);
        // Detaches the log from the logger before this block's own hold on it ends.
        Logger::setDestination(nullptr);
        return status;
    }
    // Doubles as the list of known commands: a null usage means an unknown one. A new command
    // needs an entry here and a branch in the dispatch below, where the last else runs whatever is
    // left as "run".
    const char *usage = command == "info"     ? infoUsage
                        : command == "select" ? selectUsage
                        : command == "dump"   ? dumpUsage
                        : command == "run"    ? runUsage
                                              : nullptr;
    if (!usage) {
        error("unknown command " + command + " (try corvantis --help)");
        return 2;
    }
    // Help is looked for before the options are parsed, so it works even on an otherwise wrong
    // line such as `run --seconds --help`.
    if (std::any_of(args.begin() + 1, args.end(), isHelp)) {
        std::cout << usage;
        return 0;
    }

    double seconds = 0;
    double autoGo = 0;
    std::string showFile;
    bool autoGiven = false;
    std::vector<std::string> operands;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (command == "run" && args[i] == "--seconds") {
            const std::string value = i + 1 < args.size() ? args[++i] : std::string();
            // The whole text has to be a number, so "2.5" passes and "5s" does not. Writing the
            // test as !(seconds > 0) also refuses NaN, which seconds <= 0 would let through.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !(seconds > 0)) {
                error("--seconds needs a positive number of seconds");
                return 2;
            }
        } else if (command == "run" && args[i] == "--show") {
            showFile = i + 1 < args.size() ? args[++i] : std::string();
            if (showFile.empty()) {
                error("--show needs a playback file");
                return 2;
            }
        } else if (command == "run" && args[i] == "--auto") {
            // Read like --seconds: a missing value becomes an empty string and is refused.
            const std::string value = i + 1 < args.size() ? args[++i] : std::string();
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), autoGo);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !(autoGo > 0)) {
                error("--auto needs a positive number of seconds");
                return 2;
            }
            // Remembered apart from the number so that the check for --show can wait until the
            // whole line is read, and the two options may come in either order.
            autoGiven = true;
        } else if (args[i].size() > 1 && args[i][0] == '-' && args[i][1] == '-') {
            // The options above are matched for "run" alone, so `info --seconds 5` ends here. An
            // argument with a single dash is not caught and counts as an operand.
            error("unknown option " + args[i] + " for " + command);
            std::cerr << usage;
            return 2;
        } else {
            operands.push_back(args[i]);
        }
    }
    if (autoGiven && showFile.empty()) {
        error("--auto needs --show");
        return 2;
    }
    // select takes the rig and a selector; the other commands take the rig alone. The count is
    // checked here so that the dispatch can index operands freely.
    std::size_t wanted = command == "select" ? 2 : 1;
    if (operands.size() != wanted) {
        std::cerr << usage;
        return 2;
    }

    // Created after the argument checks, which report straight to standard error. It is shared
    // because select also reads its error count.
    auto log = std::make_shared<ToolLog>();
    Logger::setDestination(log);
    Logger::setMinimumLevel(Tool::toolLogLevel(verbose));

    // Begins as a failure, so a rig that does not load gives status 1 without a branch of its own.
    int status = 1;
    {
        // The block ends the rig's life before the destination is removed, so lines logged while
        // the rig is torn down still reach the log.
        Rig rig;
        if (loadRig(operands[0], rig)) {
            if (command == "info")
                status = info(rig, operands[0]);
            else if (command == "select")
                status = select(rig, operands[1], *log);
            else if (command == "dump")
                status = dump(rig);
            else
                status = Tool::runCommand(rig, operands[0], seconds, showFile, autoGo);
        }
    }
    Logger::setDestination(nullptr);
    return status;
}
