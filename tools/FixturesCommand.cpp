// corvantis fixtures search|show|add: rigs from QLC+ fixture definitions (dmx/fixtures/).

#include "tools/FixturesCommand.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "core/Device.h"
#include "core/FileIO.h"
#include "core/JSONNode.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "core/TableName.h"
#include "dmx/DMXPatch.h"
#include "dmx/fixtures/FixtureImport.h"
#include "dmx/fixtures/FixtureLibrary.h"
#include "dmx/fixtures/FixturePatching.h"
#include "dmx/fixtures/PatchCheck.h"
#include "dmx/fixtures/QxfReader.h"
#include "tools/Commands.h"
#include "tools/RigDocument.h"

namespace Corvantis::Tool {

using namespace Fixtures;

namespace {

// Goes to standard error with status 2 after wrong usage, and to standard output with status 0
// when help was asked for.
const char *const fixturesUsage =
    "usage: corvantis fixtures search <text> [--library DIR]\n"
    "       corvantis fixtures show <fixture> [--mode MODE] [--strict] [--json] [--library DIR]\n"
    "       corvantis fixtures add <rig> <fixture> --mode MODE --universe U --address A\n"
    "                              [--count N] [--id PREFIX] [--patch NAME] [--strict] [--library DIR]\n"
    "\n"
    "Rigs from QLC+ fixture definitions (.qxf files). <fixture> is a path to a .qxf file or\n"
    "\"Maker/Model\" of the library folder (default /usr/share/qlcplus/fixtures, Debian's\n"
    "qlcplus-data; another with --library).\n"
    "\n"
    "search  prints \"Maker/Model: mode | mode ...\", one fixture a line.\n"
    "show    prints the fixture's modes with their channels; with --mode, the device maps, the\n"
    "        parameters and the conversions the mode imports as, and every channel the import\n"
    "        cannot express exactly (--json: the device maps and device templates as rig-file JSON).\n"
    "add     adds N (--count, default 1) instances at consecutive addresses from A (1-512) of\n"
    "        universe U to the rig file's devices and DMX patch (--patch, needed when it has several;\n"
    "        created when it has none), ids PREFIX-1 ... PREFIX-N (default from the model; heads\n"
    "        PREFIX-n.h), and writes the rig file again (a new one when it does not exist). It\n"
    "        refuses overlaps with what is patched, footprints past slot 512 and taken ids.\n"
    "--strict  any loss of the import is an error.\n"
    "Exit status: 0 success, 1 a refusal, 2 a usage error.\n";

void error(const std::string &message) { std::cerr << "corvantis: error: " << message << "\n"; }

std::string inQuotes(const std::string &text) { return "\"" + text + "\""; }

// Leaves at least one space after the text even if it fills or exceeds the column, so that
// neighbouring columns never run together.
std::string padded(const std::string &text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Words joined by `separator`, wrapped before `width` columns, continuation lines indented.
std::string wrapped(const std::vector<std::string> &items, const std::string &separator, std::size_t indent,
                    std::size_t width = 100) {
    std::string text, line(indent, ' ');
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator belongs to the item before it, so a wrapped line ends with the separator
        // and the next one starts with an item.
        std::string item = items[i] + (i + 1 < items.size() ? separator : "");
        // The first condition keeps an item that is wider than the whole line from producing an
        // empty line before it; such an item simply overruns the width.
        if (line.size() > indent && line.size() + item.size() > width) {
            // Drops the separator's trailing space, so "a | " ends the line as "a |".
            line.erase(line.find_last_not_of(' ') + 1);
            text += line + "\n";
            line = std::string(indent, ' ');
        }
        line += item;
    }
    return text + line + "\n";
}

// Accepts decimal digits only: from_chars takes neither leading spaces nor a plus sign, and for an
// unsigned number no minus. Comparing the end pointer rejects text such as "12x". The value is
// written only on success, so on failure the caller's default stays.
bool wholeNumber(const std::string &text, unsigned long min, unsigned long max, unsigned int &value) {
    unsigned long number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < min || number > max)
        return false;
    value = static_cast<unsigned int>(number);
    return true;
}

// Names are stored with their dashes, as in "--mode". A missing key means that the option was not
// given.
struct Options {
    std::vector<std::string> operands;
    std::map<std::string, std::string> values; // --name value
    std::set<std::string> flags;               // --name
};

// Splits arguments into operands, options with a value and flags; false after a usage error.
bool parseOptions(const std::vector<std::string> &args, std::size_t from, const std::set<std::string> &withValue,
                  const std::set<std::string> &flags, Options &options) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A single dash, a bare "--" or anything without two leading dashes is an operand.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (withValue.count(arg)) {
                if (i + 1 >= args.size()) {
                    error(arg + " needs a value");
                    return false;
                }
                // The next argument is the value whatever it looks like, and the index moves past
                // it. A repeated option keeps its last value.
                options.values[arg] = args[++i];
            } else if (flags.count(arg)) {
                options.flags.insert(arg);
            } else {
                error("unknown option " + arg + " (try corvantis fixtures --help)");
                return false;
            }
        } else {
            options.operands.push_back(arg);
        }
    }
    return true;
}

std::string libraryOf(const Options &options) {
    auto found = options.values.find("--library");
    return found == options.values.end() ? defaultLibraryFolder : found->second;
}

// Reads the fixture named on the command line; false after an error message.
bool loadFixture(const std::string &name, const Options &options, QxfFixture &fixture) {
    std::string path, message;
    // The name is first resolved to a path, then that path is read; the second step is skipped if
    // the first fails, so the message belongs to the step that went wrong.
    if (!findFixture(name, libraryOf(options), path, message) || !readQxfFile(path, fixture, message)) {
        error(message);
        return false;
    }
    return true;
}

// Imports the mode named by --mode; false after an error message.
bool importChosenMode(const QxfFixture &fixture, const Options &options, ImportedMode &imported) {
    // Needs --mode to be present, since at() throws otherwise; show tests for it before calling,
    // and add insists on it at the start.
    ImportOptions importOptions;
    importOptions.strict = options.flags.count("--strict") > 0;
    importOptions.licence = licenceOf(fixture.source);
    std::string message;
    if (!importMode(fixture, options.values.at("--mode"), importOptions, imported, message)) {
        error(message);
        return false;
    }
    return true;
}

// One line per warning, then one per loss: "loss: slot 5 "Hue": ... [structural]".
void printWarningsAndLosses(const ImportedMode &imported) {
    for (const std::string &warning : imported.warnings)
        std::cout << "warning: " << warning << "\n";
    // Offsets count from 0 inside the import, while users see slots from 1, so offset 4 prints as
    // slot 5.
    for (const ImportLoss &loss : imported.losses)
        std::cout << "loss: slot " << loss.offset + 1 << " " << inQuotes(loss.channel) << ": " << loss.what
                  << (loss.structural ? " [structural]" : "") << "\n";
}

// ---- search ---------------------------------------------------------------------------------

int search(const Options &options) {
    // Returns the exit status, like show and add: 2 for wrong usage, 1 for a refusal or no result,
    // 0 for success.
    if (options.operands.size() != 1) {
        std::cerr << fixturesUsage;
        return 2;
    }
    std::vector<LibraryEntry> entries;
    std::vector<std::string> problems;
    // When the scan as a whole fails, the first problem is the reason. When it succeeds, the
    // problems are single files that were skipped; they become warnings on standard error and
    // leave the listing on standard output unmixed.
    if (!scanLibrary(libraryOf(options), entries, problems)) {
        error(problems.front());
        return 1;
    }
    for (const std::string &problem : problems)
        std::cerr << "corvantis: warning: skipped " << problem << "\n";
    const std::vector<LibraryEntry> found = searchLibrary(entries, options.operands[0]);
    for (const LibraryEntry &entry : found) {
        std::string modes;
        for (const std::string &mode : entry.modes)
            modes += (modes.empty() ? "" : " | ") + mode;
        std::cout << entry.manufacturer << "/" << entry.model << ": " << modes << "\n";
    }
    // No match counts as a failure, so a script can tell it from the exit status.
    if (found.empty()) {
        error("no fixture's maker or model contains " + inQuotes(options.operands[0]));
        return 1;
    }
    return 0;
}

// ---- show -----------------------------------------------------------------------------------

// What a device map entry writes at each of its slots ("COLOR_CHANNELS Red fine", ...).
std::vector<std::string> slotLabels(const patchData &data) {
    // The labels must come in the same order as the slots from writtenSlots, because printPart
    // pairs the two lists by index. A conversion whose slot order changes has to be changed here
    // as well.
    const int type = conversionTypeNumber(data);
    const std::string name = nameIn(convTypeToString, type, "?");
    std::vector<std::string> labels;
    switch (type) {
    case FLOAT_TO_FINE:
    case ORI_TO_FINE:
    case FLOAT_FINE_AT:
    case ORI_FINE_AT: labels = {name, name + " fine"}; break;
    case COLOR_RGB: labels = {name + " Red", name + " Green", name + " Blue"}; break;
    case COLOR_RGBW: labels = {name + " Red", name + " Green", name + " Blue", name + " White"}; break;
    case COLOR_LUSTRPLUS:
        for (const char *channel : {"Red", "White", "Amber", "Green", "Cyan", "Blue", "Indigo"})
            labels.push_back(name + " " + channel);
        break;
    case COLOR_CHANNELS:
        // Follows the placements as the map lists them, each with its fine slot directly after it.
        // Red with a fine slot and then Green give three labels: Red, Red fine, Green.
        for (const ColorPlacement &placement : data.colorChannels) {
            const std::string channel = name + " " + placement.channel + (placement.inverted ? " inverted" : "");
            labels.push_back(channel);
            if (placement.hasFine)
                labels.push_back(channel + " fine");
        }
        break;
    // Any other conversion gets its plain name once for each slot it writes.
    default: labels.assign(writtenSlots(data).size(), name); break;
    }
    return labels;
}

// "float 0..1, default 0.5", "orientation 0..540 degrees", "enum: Open | Closed", ...
std::string describe(CorvantisType *value) {
    // Tries one type after another. A null value fails each dynamic_cast and ends as "?" in the
    // last line.
    if (auto *number = dynamic_cast<CorvantisFloat *>(value))
        return "float " + JSONNode::formatNumber(number->getMin()) + ".." + JSONNode::formatNumber(number->getMax()) +
               ", default " + JSONNode::formatNumber(number->getDefault());
    if (auto *angle = dynamic_cast<CorvantisOrientation *>(value))
        return "orientation " + JSONNode::formatNumber(angle->getMin()) + ".." +
               JSONNode::formatNumber(angle->getMax()) + " degrees, default " +
               JSONNode::formatNumber(angle->getDefault());
    if (auto *choice = dynamic_cast<CorvantisEnum *>(value))
        return "enum, " + std::to_string(choice->getVals().size()) + " options:\n" +
               wrapped(choice->getVals(), " | ", 8);
    if (auto *colour = dynamic_cast<CorvantisColor *>(value)) {
        std::string text = "color, channels (nominal basis):";
        // The channel names are taken from the JSON form, where each channel is a member of
        // "channels" under its own name.
        const JSONNode json = colour->toJSON("color");
        if (const JSONNode *channels = json.find("channels"))
            for (const JSONNode &channel : *channels)
                text += " " + channel.name();
        return text;
    }
    return value ? value->getTypeName() : "?";
}

void printPart(const ImportedPart &part, const QxfMode &mode) {
    std::cout << "\ndevice map " << inQuotes(part.mapId);
    if (part.role == ImportedPart::Head) {
        std::vector<std::string> starts;
        for (unsigned int placement : part.placements)
            starts.push_back(std::to_string(placement + 1));
        // One device map serves all heads, so only their starting slots are listed. The very large
        // width makes wrapped join them on a single line and add the line break.
        std::cout << ": one device per head, " << part.placements.size() << " heads starting at slots "
                  << wrapped(starts, ", ", 0, 1000);
    } else {
        std::cout << (part.role == ImportedPart::Master ? ": the master device (channels outside the heads)\n"
                                                        : ": one device\n");
    }
    // Ordered by slot, since the map itself is ordered by parameter. A later entry that writes the
    // same slot replaces an earlier one.
    std::map<std::int64_t, std::pair<std::string, std::string>> bySlot;
    for (const auto &entry : part.map) {
        const std::vector<std::int64_t> slots = writtenSlots(entry.second);
        const std::vector<std::string> labels = slotLabels(entry.second);
        // Only the first placement is worked out, so for heads the table shows the first head.
        // Slots in the map are relative to the part: slot 2 of a part placed at 10 becomes 12,
        // printed as 13. The part needs at least one placement.
        for (std::size_t i = 0; i < slots.size(); ++i)
            bySlot[slots[i] + part.placements.front()] = {entry.first, i < labels.size() ? labels[i] : ""};
    }
    // Channel numbers count from 0, as the keys of bySlot do, so the two can be matched directly.
    std::map<long, std::string> names;
    for (const QxfModeChannel &channel : mode.channels)
        names[channel.number] = channel.name;
    std::size_t width = 10;
    for (const auto &entry : bySlot)
        width = std::max(width, inQuotes(names[static_cast<long>(entry.first)]).size() + 2);
    std::cout << "   slot  " << padded("channel", width) << padded("parameter", 22) << "conversion\n";
    for (const auto &entry : bySlot) {
        std::string slot = std::to_string(entry.first + 1);
        // Right-aligns the number in seven columns, under the end of the heading "slot"; the min
        // keeps the subtraction from wrapping round for a longer number.
        std::cout << std::string(7 - std::min<std::size_t>(7, slot.size()), ' ') << slot << "  "
                  << padded(inQuotes(names[static_cast<long>(entry.first)]), width) << padded(entry.second.first, 22)
                  << entry.second.second << "\n";
    }
    std::cout << "  parameters:\n";
    for (const std::string &name : part.device->getParamNames()) {
        std::string description = describe(part.device->getParam(name));
        // Supplies the line break unless the description brought its own, as an enum's does.
        if (description.empty() || description.back() != '\n')
            description += "\n";
        std::cout << "    " << padded(name, 22) << description;
    }
}

int show(const Options &options) {
    if (options.operands.size() != 1) {
        std::cerr << fixturesUsage;
        return 2;
    }
    QxfFixture fixture;
    if (!loadFixture(options.operands[0], options, fixture))
        return 1;
    ImportedMode imported;
    // Without --mode nothing is imported, and the branch further down lists the modes instead.
    if (options.values.count("--mode") && !importChosenMode(fixture, options, imported))
        return 1;
    if (options.flags.count("--json")) {
        // Comes after the fixture has been read, so a fixture that cannot be found is reported
        // first, with status 1.
        if (!options.values.count("--mode")) {
            error("--json needs --mode");
            return 2;
        }
        // The device maps in their rig-file form (written by a DMX patch), the templates by map.
        JSONNode document = JSONNode::object();
        JSONNode maps = JSONNode::object("deviceMaps");
        JSONNode devices = JSONNode::object("devices");
        // A temporary patch that serves only to turn the maps into their rig-file form, so the
        // output matches what saving a rig writes.
        DMXPatch patch;
        for (const ImportedPart &part : imported.parts) {
            patch.addDeviceMap(part.mapId, part.map);
            JSONNode device = part.device->toJSON();
            // The template has no id of its own yet, so it goes under its map's id, which ties
            // each device to the map it belongs to.
            device.setName(part.mapId);
            devices.push_back(std::move(device));
        }
        const JSONNode written = patch.toJSON();
        for (const JSONNode &map : *written.find("deviceMaps"))
            maps.push_back(map);
        document.push_back(std::move(maps));
        document.push_back(std::move(devices));
        std::cout << document.write() << "\n";
        return 0;
    }
    std::cout << fixture.manufacturer << "/" << fixture.model << " (" << fixture.type << ")\n";
    std::cout << "file: " << fixture.source << "\nlicence: " << licenceOf(fixture.source) << "\n";
    if (!options.values.count("--mode")) {
        std::cout << fixture.modes.size() << (fixture.modes.size() == 1 ? " mode" : " modes") << ":\n";
        for (const QxfMode &mode : fixture.modes) {
            std::vector<std::pair<long, std::string>> channels;
            for (const QxfModeChannel &channel : mode.channels)
                channels.emplace_back(channel.number, channel.name);
            // Sorts by channel number, so the listing follows the slots even if the definition
            // gives them in another order.
            std::sort(channels.begin(), channels.end());
            std::vector<std::string> items;
            for (const auto &channel : channels)
                items.push_back(std::to_string(channel.first + 1) + " " + inQuotes(channel.second));
            std::cout << "  " << inQuotes(mode.name) << " (" << mode.channels.size() << " channels"
                      << (mode.heads.empty() ? "" : ", " + std::to_string(mode.heads.size()) + " heads") << "):\n"
                      << wrapped(items, ", ", 6);
        }
        return 0;
    }
    // Refers into the fixture, which has to outlive it. The mode exists, because the import above
    // succeeded with it.
    const QxfMode &mode = *fixture.findMode(imported.mode);
    std::cout << "mode " << inQuotes(imported.mode) << ": " << imported.footprint << " slots, type "
              << inQuotes(imported.type) << "\n";
    for (const ImportedPart &part : imported.parts)
        printPart(part, mode);
    std::cout << "\n";
    printWarningsAndLosses(imported);
    if (imported.losses.empty())
        std::cout << "losses: none (every channel is imported exactly)\n";
    return 0;
}

// ---- add ------------------------------------------------------------------------------------

// Reads the rig file for `add` (once: it may be a pipe): an existing file must be a rig file the
// library reads whole, since it is written back. `created` tells that there was none.
bool loadRigForAdd(const std::string &path, Rig &rig, bool &created) {
    created = !pathExists(path);
    // Nothing to read: the rig stays empty and the file first appears when add saves it.
    if (created)
        return true;
    JSONNode document;
    if (!readRigDocument(path, document))
        return false;
    // Of all the findings only an unknown conversion stops the command, as it would not survive
    // being written back; others are left to the loading below. The match is on the finding's
    // text, so its wording matters here.
    for (const Finding &finding : checkRig(document)) {
        if (finding.error && finding.text.find("unknown conversion") != std::string::npos) {
            error(path + ": " + finding.text + "; writing the file again would change it (fix it first)");
            return false;
        }
    }
    if (!rig.loadJSON(document)) {
        error("cannot load rig file " + path);
        return false;
    }
    const JSONNode *devices = document.find("devices");
    const JSONNode *patches = document.find("patches");
    // Compares what the document lists with what was loaded, counting a missing member as 0. With
    // five devices in the file and four in the rig, saving would drop one, so the command refuses.
    if ((devices ? devices->size() : 0) != rig.getNumDevices() ||
        (patches ? patches->size() : 0) != rig.getPatches().size()) {
        error(path + ": some of its devices or patches do not load (see the messages above); writing the file "
                     "again would lose them");
        return false;
    }
    return true;
}

int add(const Options &options) {
    // The arguments are checked first, then fixture, mode and rig are read, and the file is
    // written only near the end. Every return before that leaves the rig file untouched.
    if (options.operands.size() != 2) {
        std::cerr << fixturesUsage;
        return 2;
    }
    // Makes sure the keys exist, as the calls of at() below and in importChosenMode rely on it.
    for (const char *required : {"--mode", "--universe", "--address"}) {
        if (!options.values.count(required)) {
            error(std::string("fixtures add needs ") + required);
            return 2;
        }
    }
    FixturePlacement placement;
    if (!wholeNumber(options.values.at("--universe"), 0, 65535, placement.universe)) {
        error("--universe needs a universe number, 0-65535");
        return 2;
    }
    // The address is taken as users write it, from 1, and the placement keeps it in that form.
    if (!wholeNumber(options.values.at("--address"), 1, 512, placement.address)) {
        error("--address needs a DMX address, 1-512");
        return 2;
    }
    // Without --count the placement keeps its own default.
    if (options.values.count("--count") && !wholeNumber(options.values.at("--count"), 1, 512, placement.count)) {
        error("--count needs a number of instances, 1-512");
        return 2;
    }
    if (options.values.count("--id")) {
        placement.prefix = options.values.at("--id");
        if (placement.prefix.empty()) {
            error("--id needs a prefix");
            return 2;
        }
    }
    const std::string &rigPath = options.operands[0];

    QxfFixture fixture;
    ImportedMode imported;
    // The order matters: the mode can only be imported from a fixture that has been read, and the
    // rig is not opened until both have worked.
    if (!loadFixture(options.operands[1], options, fixture) || !importChosenMode(fixture, options, imported))
        return 1;

    Rig rig;
    bool created = false;
    if (!loadRigForAdd(rigPath, rig, created))
        return 1;

    // The DMX patch: the one named, else the only one; one is made when the rig has none.
    std::vector<std::string> dmxPatches;
    // Patches of other types are passed over, so they neither count as a choice nor make the
    // choice ambiguous.
    for (auto &entry : rig.getPatches())
        if (entry.second && entry.second->getType() == "DMXPatch")
            dmxPatches.push_back(entry.first);
    std::string patchName = options.values.count("--patch") ? options.values.at("--patch") : std::string();
    if (patchName.empty() && dmxPatches.size() > 1) {
        std::string names;
        for (const std::string &name : dmxPatches)
            names += (names.empty() ? "" : ", ") + inQuotes(name);
        error(rigPath + " has several DMX patches (" + names + "): choose one with --patch");
        return 1;
    }
    // No name was given, and at this point there is at most one DMX patch: take it, or use "dmx"
    // for a new one.
    if (patchName.empty())
        patchName = dmxPatches.empty() ? "dmx" : dmxPatches.front();
    if (std::find(dmxPatches.begin(), dmxPatches.end(), patchName) == dmxPatches.end()) {
        // A patch is made only in a rig without any DMX patch, and only if no patch of another
        // type has the name. In a rig that has one, a mistyped --patch is therefore an error and
        // does not create a second patch.
        if (!dmxPatches.empty() || rig.getPatch(patchName)) {
            error(rigPath + " has no DMX patch " + inQuotes(patchName));
            return 1;
        }
        rig.addPatch(patchName, new DMXPatch());
    }
    // The cast holds because the patch was either found by its type name above or has just been
    // made as a DMXPatch.
    auto *patch = static_cast<DMXPatch *>(rig.getPatch(patchName));

    std::vector<std::string> added;
    std::string message;
    // The changes are made to the rig in memory; a refusal returns before the save, so a partly
    // extended rig never reaches the file.
    if (!addFixtures(rig, *patch, imported, placement, added, message)) {
        error("cannot add " + inQuotes(imported.type) + " to " + rigPath + ": " + message);
        return 1;
    }
    if (!rig.save(rigPath, true)) {
        error("cannot write rig file " + rigPath + " (it is left as it was)");
        return 1;
    }
    // Printed only after the save has worked, so standard output never announces devices that were
    // not written.
    printWarningsAndLosses(imported);
    std::cout << (created ? "created " : "updated ") << rigPath << ": added " << added.size()
              << (added.size() == 1 ? " device" : " devices") << " of " << inQuotes(imported.type) << " to patch "
              << inQuotes(patchName) << ", universe " << placement.universe << "\n";
    // Having no interface for the universe is worth a note but no failure: the devices are saved
    // and the status stays 0.
    if (!summarisePatch(patchName, patch->toJSON()).carriedUniverses.count(placement.universe))
        std::cout << "note: no interface of patch " << inQuotes(patchName) << " carries universe " << placement.universe
                  << " yet (corvantis validate reports it)\n";
    // One line for each instance, not for each device, since an instance with heads adds several.
    // With address 101 and a footprint of 16, the second instance covers 101 + 16 = 117 to 132.
    for (unsigned int n = 0; n < placement.count; ++n) {
        const unsigned int address = placement.address + n * imported.footprint;
        std::cout << "  " << (placement.prefix.empty() ? defaultIdPrefix(imported.model) : placement.prefix) << "-"
                  << n + 1 << "  address " << address << "-" << address + imported.footprint - 1 << "\n";
    }
    return 0;
}

} // namespace

int fixturesCommand(const std::vector<std::string> &args) {
    // The first argument is the word "fixtures" itself, so at least two are needed and the search
    // for help starts at the second.
    if (args.size() < 2) {
        std::cerr << fixturesUsage;
        return 2;
    }
    // A request for help anywhere on the line wins over everything else, even over options that
    // would be refused.
    if (std::find_if(args.begin() + 1, args.end(),
                     [](const std::string &arg) { return arg == "-h" || arg == "--help"; }) != args.end()) {
        std::cout << fixturesUsage;
        return 0;
    }
    const std::string &subcommand = args[1];
    Options options;
    if (subcommand == "search") {
        // Each sub-command passes its own set of options, so one that belongs to another is
        // reported as unknown and ends with status 2.
        if (!parseOptions(args, 2, {"--library"}, {}, options))
            return 2;
        return search(options);
    }
    if (subcommand == "show") {
        if (!parseOptions(args, 2, {"--library", "--mode"}, {"--strict", "--json"}, options))
            return 2;
        return show(options);
    }
    if (subcommand == "add") {
        if (!parseOptions(args, 2, {"--library", "--mode", "--universe", "--address", "--count", "--id", "--patch"},
                          {"--strict"}, options))
            return 2;
        return add(options);
    }
    error("unknown fixtures command " + subcommand + " (search, show or add)");
    return 2;
}

// Tells the caller whether the command was one of these two. The status is set only when it
// returns true, so the caller must not read it otherwise.
bool runFixturesCommands(const std::vector<std::string> &args, bool verbose, int &status) {
    if (args.empty() || (args[0] != "fixtures" && args[0] != "validate"))
        return false;
    // Set before the command runs, so that messages from loading a rig already follow the chosen
    // level.
    Logger::setMinimumLevel(toolLogLevel(verbose));
    status = args[0] == "fixtures" ? fixturesCommand(args) : validateCommand(args);
    return true;
}

} // namespace Corvantis::Tool
