/*
 * Converts a whole show between its tables and one JSON document, and moves that document to and
 * from disk. loadFile parses the text before calling loadJSON, so a malformed file leaves the show
 * as it was, whereas a document that loadJSON refuses has already cost the show its layers and
 * timelines. loadJSON and toJSON take the non-recursive show lock themselves, so a caller of
 * either, or of loadFile or saveFile, must not already hold it.
 */
#include "showcontrol/Playback.h"

#include <locale>
#include <new>
#include <sstream>
#include <type_traits>

#include "core/FileIO.h"
#include "core/Logger.h"
#include "showcontrol/Cue.h"
#include "showcontrol/SineWave.h"

namespace Corvantis::ShowControl {

namespace {

// The timeline of a registry entry, built by its type word; null for an unknown word.
std::shared_ptr<Timeline> buildTimeline(const JSONNode &node) {
    const JSONNode *type = node.find("type");
    if (!type)
        return nullptr;
    // A new timeline class needs its type word here; entries with an unknown word yield null and
    // are not filed in the registry.
    const std::string word = type->asString();
    if (word == "timeline")
        return std::make_shared<Timeline>(node);
    if (word == "sinewave")
        return std::make_shared<SineWave>(node);
    if (word == "cue")
        return std::make_shared<Cue>(node);
    return nullptr;
}

// The version member read as a standard stream reads a float (0 when it is not a number).
float readVersion(const JSONNode &node) {
    // The classic locale keeps the dot as decimal separator whatever the global locale is, so
    // "2.3" does not stop at 2.
    std::istringstream in(node.asString());
    in.imbue(std::locale::classic());
    float version = 0;
    in >> version;
    return version;
}

template <typename Map>
std::shared_ptr<typename Map::mapped_type::element_type> lookup(const Map &map, const std::string &key) {
    // Uses find rather than operator[], so asking for a missing name does not add an empty entry.
    // The returned shared pointer keeps the object alive even if a later load clears the table.
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

} // namespace

Playback::Playback(Rig *rig) : rig_(rig), programmer_(std::make_unique<Programmer>(rig)) {}

Playback::~Playback() = default;

bool Playback::loadJSON(const JSONNode &data) {
    // Held until return, so an engine pass, which takes the same lock, sees the show before or
    // after the load but not halfway through it.
    std::lock_guard<std::mutex> show(showLock_);
    layers_.clear();
    timelines_.clear();

    const JSONNode *playback = data.find("playback");
    if (!playback) {
        Logger::log(LogLevel::ERROR, "No Playback data found");
        return false;
    }

    if (const JSONNode *version = playback->find("version")) {
        // The comparison is made in double, which decides the border case: "2.1" read as a float
        // is about 2.0999999, below the double 2.1, so a 2.1 document is refused and 2.2 passes.
        // Comparing in float would let 2.1 through.
        if (static_cast<double>(readVersion(*version)) < 2.1) {
            Logger::log(LogLevel::ERROR, "Playbacks older than version 2.2 cannot be loaded.");
            return false;
        }
    } else {
        Logger::log(LogLevel::WARN, "Loading data from unknown version of Corvantis. Load may not complete correctly.");
    }

    if (const JSONNode *grandmaster = playback->find("grandmaster")) {
        grandmaster_.store(grandmaster->asFloat());
    } else {
        Logger::log(LogLevel::INFO, "No Grandmaster value found, defaulting to 1.");
        grandmaster_.store(1.0f);
    }

    if (const JSONNode *timelines = playback->find("timelines")) {
        for (const JSONNode &entry : *timelines) {
            if (std::shared_ptr<Timeline> timeline = buildTimeline(entry))
                timelines_[entry.name()] = std::move(timeline);
            Logger::log(LogLevel::INFO, "Loaded timeline " + entry.name());
        }
    } else {
        Logger::log(LogLevel::INFO, "No timelines found for Playback.");
    }

    // Cue lists come before the layers, which attach them by name.
    if (const JSONNode *cueLists = playback->find("cueLists")) {
        for (const JSONNode &entry : *cueLists)
            cueLists_[entry.name()] = std::make_shared<CueList>(entry, this);
    }

    if (const JSONNode *layers = playback->find("layers")) {
        for (const JSONNode &entry : *layers) {
            // The layer must be in the table before the next step, because addCueListToLayer finds
            // it by name. Passing false there keeps the current cue just read from the document;
            // true would reset it to -1.
            layers_[entry.name()] = std::make_shared<Layer>(this, entry);
            if (const JSONNode *cueList = entry.find("cueList"))
                addCueListToLayer(cueList->asString(), entry.name(), false);
        }
    } else {
        Logger::log(LogLevel::INFO, "No layers found for Playback.");
    }

    if (const JSONNode *groups = playback->find("groups")) {
        for (const JSONNode &entry : *groups)
            groups_.insert_or_assign(entry.name(), DeviceSet(rig_, entry));
    } else {
        Logger::log(LogLevel::INFO, "No groups found for Playback.");
    }

    if (const JSONNode *groups = playback->find("dynamic_groups")) {
        for (const JSONNode &entry : *groups)
            dynamicGroups_.insert_or_assign(entry.name(), DynamicDeviceSet(rig_, entry));
    } else {
        Logger::log(LogLevel::INFO, "No dynamic groups found for Playback.");
    }

    // The programmer is refilled in place rather than replaced, so references handed out by
    // getProgrammer stay valid. Without this member it keeps its contents.
    if (const JSONNode *programmer = playback->find("programmer"))
        programmer_->loadJSON(*programmer);
    else
        Logger::log(LogLevel::WARN, "No programmer data found");
    return true;
}

JSONNode Playback::toJSON() {
    std::lock_guard<std::mutex> show(showLock_);
    JSONNode playback = JSONNode::object("playback");
    // loadJSON has to accept the version written here, or saved shows could not be opened again;
    // 2.3 lies above its limit.
    playback.push_back(JSONNode::string("version", std::to_string(2) + "." + std::to_string(3)));
    playback.push_back(JSONNode::number("grandmaster", grandmaster_.load()));

    // One object per table, in the table's (ascending) order; `write` gives an entry's node.
    // Empty pointers in a table are passed over.
    auto section = [](const char *name, const auto &table, auto write) {
        JSONNode node = JSONNode::object(name);
        for (const auto &entry : table) {
            // Shared pointers convert explicitly to bool, so their tables get the null check. For
            // an entry type without such a conversion the check is dropped at compile time, as
            // `!entry.second` would not compile.
            if constexpr (std::is_constructible_v<bool, decltype(entry.second)>) {
                if (!entry.second)
                    continue;
            }
            node.push_back(write(entry.first, entry.second));
        }
        return node;
    };
    playback.push_back(
        section("cueLists", cueLists_, [](const std::string &, const auto &list) { return list->toJSON(); }));
    playback.push_back(section("timelines", timelines_, [](const std::string &id, const auto &timeline) {
        JSONNode node = timeline->toJSON();
        // loadJSON files each timeline under its node's name, so the registry id has to be set
        // here; a cue, for one, returns an unnamed node.
        node.setName(id);
        return node;
    }));
    // Layers name their own nodes, so a layer renamed since it was filed is saved, and later
    // reloaded, under its new name rather than its table key.
    playback.push_back(
        section("layers", layers_, [](const std::string &, const auto &layer) { return layer->toJSON(); }));
    playback.push_back(
        section("groups", groups_, [](const std::string &name, const auto &group) { return group.toJSON(name); }));
    playback.push_back(section("dynamic_groups", dynamicGroups_,
                               [](const std::string &name, const auto &group) { return group.toJSON(name); }));
    playback.push_back(programmer_->toJSON());

    JSONNode root = JSONNode::object();
    root.push_back(std::move(playback));
    return root;
}

bool Playback::loadFile(const std::string &path) {
    std::string text;
    if (FileStatus read = readWholeFile(path, text); !read) {
        // These two errors arise once the file is open; every other failure is reported as a
        // failure to open.
        const bool opened = read.error == FileStatus::Error::ReadFailed || read.error == FileStatus::Error::OutOfMemory;
        Logger::log(LogLevel::ERROR, (opened ? "Error reading " : "Error opening ") + path);
        Logger::log(LogLevel::ERROR, "Cannot read " + path + ": " + read.reason);
        return false;
    }
    JSONNode document;
    try {
        document = JSONNode::parse(text);
    } catch (const std::exception &e) {
        Logger::log(LogLevel::ERROR, "Playback file " + path + " is not a JSON document: " + e.what());
        return false;
    }
    text = std::string();
    // Tables are filled as the document is walked, so running out of memory can leave the show
    // partly loaded; unwinding releases the show lock. Other exceptions pass to the caller.
    try {
        return loadJSON(document);
    } catch (const std::bad_alloc &) {
        Logger::log(LogLevel::ERROR, "Not enough memory to load the playback file " + path);
        return false;
    }
}

bool Playback::saveFile(const std::string &path, bool overwrite) {
    const std::string exists = "File " + path + " already exists. Playback not saved.";
    // This early check spares building the document for nothing. The file may still appear before
    // the write, so writeWholeFile is given `overwrite` too, and its Exists error produces the
    // same message.
    if (!overwrite && pathExists(path)) {
        Logger::log(LogLevel::ERROR, exists);
        return false;
    }
    // The show lock is held only inside toJSON, so formatting the text and writing to disk do not
    // hold up engine passes.
    FileStatus written = writeWholeFile(path, toJSON().write(), overwrite);
    if (written)
        return true;
    if (written.error == FileStatus::Error::Exists) {
        Logger::log(LogLevel::ERROR, exists);
    } else {
        Logger::log(LogLevel::ERROR, "Error writing " + path);
        Logger::log(LogLevel::ERROR, "Cannot write " + path + ": " + written.reason);
    }
    return false;
}

void Playback::start() {
    running_.store(true);
    Logger::log(LogLevel::INFO, "Started playback update loop");
}

void Playback::stop() {
    // exchange reads and clears the flag in one step, so of two simultaneous calls only one logs
    // the stop.
    if (running_.exchange(false))
        Logger::log(LogLevel::INFO, "Stopped playback update loop");
}

// Takes no lock, because loadJSON calls it while holding the show lock and locking again would
// deadlock. Other callers must hold that lock themselves while the show plays.
bool Playback::addCueListToLayer(const std::string &cueListName, const std::string &layerName, bool resetCurrentCue) {
    auto layer = layers_.find(layerName);
    auto cueList = cueLists_.find(cueListName);
    if (layer == layers_.end() || cueList == cueLists_.end())
        return false;
    layer->second->setCueList(cueList->second, resetCurrentCue);
    return true;
}

std::shared_ptr<Layer> Playback::getLayer(const std::string &name) const { return lookup(layers_, name); }

std::shared_ptr<Timeline> Playback::getTimeline(const std::string &id) const { return lookup(timelines_, id); }

std::shared_ptr<CueList> Playback::getCueList(const std::string &name) const { return lookup(cueLists_, name); }

} // namespace Corvantis::ShowControl
