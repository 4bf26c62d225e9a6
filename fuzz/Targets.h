#pragma once

// The entry points of the fuzz targets, shared with the test suite, which replays the stored
// regression inputs and the seed corpora through exactly the same code.
//
// Each entry takes arbitrary bytes, feeds them to one loader or parser of the library and then
// exercises what was built (evaluation, writing, a DMX update pass), so that a fault in the
// loaded objects shows up too. Ordinary bad input must never throw out of the library: anything
// escaping an entry is a finding (the fuzzer reports it as a crash). Nothing here opens an
// interface: patches are updated but never initialised, so no datagram is sent anywhere.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/Device.h"
#include "core/DeviceSet.h"
#include "core/DynamicDeviceSet.h"
#include "core/JSONNode.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "core/Selector.h"
#include "dmx/DMXPatch.h"
#include "fuzz/SelectorModel.h"
#include "showcontrol/Cue.h"
#include "showcontrol/Playback.h"
#include "showcontrol/PlaybackEngine.h"
#include "showcontrol/Timeline.h"

namespace Corvantis::Fuzz {

/// Stops the process when a property every input must keep is broken (a fuzzer finding).
inline void require(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

/// Formats every log line and drops it: messages are still built (and so exercised), but a
/// fuzzer running millions of inputs does not spend its time writing them.
class DiscardLog : public LogDestination {
public:
    void write(const std::string &) override {}
    static void install() {
        static bool installed = [] {
            Logger::setDestination(std::make_shared<DiscardLog>());
            return true;
        }();
        (void)installed;
    }
};

inline std::string_view text(const std::uint8_t *data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char *>(data), size);
}

/// The parsed document, or nothing when the text is not one (the parser's documented failure).
inline bool parse(std::string_view input, JSONNode &document) {
    try {
        document = JSONNode::parse(input);
        return true;
    } catch (const std::invalid_argument &) {
        return false;
    }
}

/// Reads every value of a tree in every way the loaders read values.
inline void readAll(const JSONNode &node, std::size_t &sink) {
    sink += node.asString().size();
    sink += static_cast<std::size_t>(node.asInt() & 1) + node.asInt32() + node.asUInt32() + node.asBool();
    double d = node.asDouble();
    sink += d == d ? 1 : 0;
    for (const JSONNode &child : node)
        readAll(child, sink);
}

// ---- JSON reader ---------------------------------------------------------------------------------

/// JSONNode::parse on arbitrary text; a document that parses must write texts that parse again,
/// and writing those gives the same text (the written form is a fixed point after one round).
inline void jsonDocument(const std::uint8_t *data, std::size_t size) {
    JSONNode document;
    if (!parse(text(data, size), document))
        return;
    std::size_t sink = 0;
    readAll(document, sink);
    const std::string formatted = document.write();
    const std::string compact = document.writeCompact();
    JSONNode again;
    require(parse(formatted, again), "formatted text of a parsed document parses");
    JSONNode compactAgain;
    require(parse(compact, compactAgain), "compact text of a parsed document parses");
    require(again == compactAgain, "formatted and compact texts read back alike");
    require(again.write() == JSONNode::parse(again.write()).write(), "written text is stable");
}

// ---- rig file -----------------------------------------------------------------------------------

/// A file of this process for loader input, removed at exit. /dev/shm when there is one, so the
/// file lives in memory.
class ScratchFile {
public:
    ScratchFile() {
        const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path_ = std::string(folder) + "/corvantis-fuzz-" + std::to_string(getpid()) + ".json";
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    const std::string &write(std::string_view contents) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        return path_;
    }

private:
    std::string path_;
};

/// Rig::load on arbitrary bytes (through a file, as callers load rigs), then what a caller does
/// with a loaded rig: list it, select from it, run update passes, save it and load the saved text,
/// which must give back every device and patch. The rig saved also holds patches named after its
/// first device ids, so that a name the loader treats as its own shows up as a lost patch.
///
/// A rig loaded from the rig's own text must then save and reload to exactly the same document
/// (the text is a fixed point after one round: the first load may normalise odd input, such as
/// an enumeration whose active option shares its start with another and is not written).
inline void rigFile(const std::uint8_t *data, std::size_t size) {
    static ScratchFile file;
    Rig rig;
    rig.load(file.write(text(data, size)));
    std::size_t sink = rig.getNumDevices() + rig.getAllUsedParams().size() + rig.getMetadataValues("area").size();
    sink += rig.select("*").size() + rig.getChannel(0, std::numeric_limits<unsigned int>::max()).size();
    for (Device *device : rig.getDeviceRaw())
        sink += device->toString().size();
    rig.updateOnce();
    rig.updateOnce();
    std::vector<std::string> ids;
    for (Device *device : rig.getDeviceRaw())
        ids.push_back(device->getId());
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size() && i < 4; ++i) {
        auto *patch = new DMXPatch();
        if (!rig.addPatch(ids[i], patch))
            delete patch;
    }
    Rig reloaded;
    reloaded.load(file.write(rig.toJSON().write()));
    require(reloaded.getNumDevices() == rig.getNumDevices(), "a saved rig reloads with all its devices");
    require(reloaded.getPatches().size() == rig.getPatches().size(), "a saved rig reloads with all its patches");

    const std::string saved = reloaded.toJSON().write();
    Rig again;
    again.load(file.write(saved));
    require(again.toJSON().write() == saved, "a rig loaded from its own text reloads to the same document");
    (void)sink;
}

// ---- devices of the fixture rig -------------------------------------------------------------------

/// A small rig for selections and patches: devices on channels 0, 1, 2, 3, 5, 5 and the largest
/// channel, with floats, an enumeration, a colour and an orientation, metadata (one value longer
/// than the backtracking bound of the selector) and ids that look like selector forms.
inline void addFixtureDevices(Rig &rig) {
    struct Fixture {
        const char *id;
        unsigned int channel;
        const char *area;
    };
    const Fixture fixtures[] = {
        {"d1", 1, "front"},         {"d2", 2, "front"}, {"d3", 3, "back"},           {"d5", 5, "cyc"},
        {"d5b", 5, "front\nstage"}, {"zero", 0, ""},    {"top", 4294967295u, "far"}, {"#9", 9, "(x)"},
        {"!d1", 11, "a*"}};
    int n = 0;
    for (const Fixture &fixture : fixtures) {
        auto *device = new Device(fixture.id, fixture.channel, "Fixture");
        device->addFloatParam("intensity", 0.25f * static_cast<float>(n % 5), 0.0f);
        if (n % 2 == 0)
            device->setParam("color", new CorvantisColor(ADDITIVE));
        if (n % 3 == 0)
            device->setParam("gobo", new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Stars", 100}}, FIRST,
                                                       255, "Open", SMOOTH));
        if (n % 3 == 1)
            device->setParam("pan", new CorvantisOrientation());
        device->setMetadata("area", fixture.area);
        device->setMetadata("gel", n % 2 ? "R02" : "L201");
        ++n;
        rig.addDevice(device);
    }
    rig.getDevice("d3")->setMetadata("notes", std::string(3000, 'a') + "b");
}

/// The fixture rig of this process, made on first use and kept for the process's life.
inline Rig &fixtureRig() {
    static Rig *rig = [] {
        auto *r = new Rig();
        addFixtureDevices(*r);
        return r;
    }();
    return *rig;
}

// ---- DMX patch ----------------------------------------------------------------------------------

/// DMXPatch(node) on arbitrary JSON, then update passes over the fixture rig's devices (whose ids
/// the fuzzer finds in the corpus), the universe read-outs and toJSON, whose text must load again.
inline void dmxPatch(const std::uint8_t *data, std::size_t size) {
    Rig *rig = &fixtureRig();
    JSONNode node;
    if (!parse(text(data, size), node))
        return;
    node.setName("fuzz");
    DMXPatch patch(node);
    patch.update(rig->getDeviceRaw());
    patch.update(rig->getDeviceRaw());
    std::size_t sink = patch.getInterfaceIDs().size() + patch.getInterfaceInfo().size();
    for (const auto &entry : patch.getInterfaceInfo())
        sink += patch.sizeOfDeviceMap(entry.first) > 0;
    const JSONNode written = patch.toJSON();
    DMXPatch reloaded(JSONNode::parse(written.write()));
    reloaded.update(rig->getDeviceRaw());
    (void)sink;
}

// ---- selector language ----------------------------------------------------------------------------

/// A rig like the fixture rig but with short metadata values only, where the selector model's
/// std::regex matching stays quick.
inline Rig &modelRig() {
    static Rig *rig = [] {
        auto *r = new Rig();
        const char *areas[] = {"front", "front", "back", "a*", "", "front\nstage", "(x)"};
        const unsigned int channels[] = {1, 2, 3, 5, 5, 0, 4294967295u};
        for (int n = 0; n < 7; ++n) {
            auto *device = new Device(n == 6 ? "#9" : "d" + std::to_string(n), channels[n], "Fixture");
            device->addFloatParam("intensity", 0.25f * static_cast<float>(n % 5), 0.0f);
            if (n % 3 == 0)
                device->setParam("gobo", new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Stars", 100}},
                                                           FIRST, 255, "Open", SMOOTH));
            device->setMetadata("area", areas[n]);
            device->setMetadata("gel", n % 2 ? "R02" : "L201");
            r->addDevice(device);
        }
        return r;
    }();
    return *rig;
}

/// Whether `pattern` (as MetadataPattern builds it with `op` around `value`) answers as std::regex
/// does on a few texts taken from the input; a pattern the library compiles, std::regex accepts.
inline void comparePattern(selector::MetadataOperator op, const std::string &value,
                           const std::vector<std::string> &texts) {
    std::optional<selector::MetadataPattern> pattern;
    try {
        pattern.emplace(op, value);
    } catch (const std::regex_error &) {
        return; // refused; what is refused is the tests' business
    }
    std::regex reference;
    try {
        reference = model::pattern(pattern->patternText());
    } catch (const std::regex_error &) {
        require(false, "a pattern the library compiles is a valid regular expression");
    }
    for (const std::string &t : texts)
        require(pattern->matches(t) == std::regex_match(t, reference), "a metadata pattern matches as std::regex does");
}

/// Rig::select and DeviceSet::select (adding into a full set, filtering a set) on arbitrary text,
/// and the metadata forms of add and remove with the text as their value. A selection the library
/// applies without an error selects what the selector model does, and the text as a metadata
/// pattern answers as std::regex does.
inline void selector(const std::uint8_t *data, std::size_t size) {
    Rig *rig = &fixtureRig();
    const std::string query(text(data, size));
    DeviceSet selected = rig->select(query);
    require(selected.size() <= rig->getNumDevices(), "a selection holds only the rig's devices");
    for (Device *device : selected.getDevices())
        require(rig->getDeviceRaw().count(device) == 1, "a selection holds only the rig's devices");
    DeviceSet all = rig->getAllDevices();
    all.select(query);
    DeviceSet some = rig->getChannel(1, 3);
    some.select("[" + query);
    std::size_t sink = selected.add("area", query, true).size() + all.remove("notes", query, false).size();
    sink += DynamicDeviceSet(rig, query).size() + some.info().size();
    (void)sink;

    if (size <= 512) {
        Rig &small = modelRig();
        const std::set<Device *> starts[] = {{}, small.getDeviceRaw(), small.getChannel(1, 3).getDevices()};
        for (const std::set<Device *> &start : starts) {
            DeviceSet set(&small, start);
            if (!selector::apply(set, query))
                continue;
            std::set<Device *> expected = start;
            modelSelect(small, expected, query);
            require(set.getDevices() == expected, "a selection selects what the selector language says");
        }
    }
    // A lone channel or parameter token is read without an error exactly when it matches its
    // form's regular expression; a metadata token, when it does and its value is a pattern the
    // library compiles.
    if (size <= selector::maxTokenLength && query.find_first_of(",|[]") == std::string::npos) {
        const std::size_t at =
            query.find_first_not_of(" \t\n") == std::string::npos ? 0 : query.find_first_not_of(" \t\n");
        const std::string token = query.substr(at);
        const std::size_t formAt = !token.empty() && token[0] == '!' ? 1 : 0;
        const char form = formAt < token.size() ? token[formAt] : '\0';
        DeviceSet probe(&modelRig());
        const bool clean = selector::apply(probe, query);
        std::smatch m;
        // Numbers must fit: channels an unsigned 32-bit number, comparisons a float.
        auto fits = [](const std::string &digits, auto value, auto... format) {
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, format...);
            return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
        };
        if (form == '#')
            require(clean == (std::regex_match(token, m, model::channelForm()) && fits(m[2].str(), 0u) &&
                              (m[3].length() == 0 || fits(m[3].str(), 0u))),
                    "channel tokens are read as their form says");
        if (form == '@')
            require(clean == (std::regex_match(token, m, model::parameterForm()) &&
                              fits(m[4].str(), 0.0f, std::chars_format::fixed)),
                    "parameter tokens are read as their form says");
        if (form == '$' && !std::regex_match(token, m, model::metadataForm()))
            require(!clean, "metadata tokens are read as their form says");
        if (form == '$' && std::regex_match(token, m, model::metadataForm())) {
            const std::string op = m[3].str();
            const auto kind = op == "*="   ? selector::MetadataOperator::Contains
                              : op == "^=" ? selector::MetadataOperator::StartsWith
                              : op == "$=" ? selector::MetadataOperator::EndsWith
                              : op == "!=" ? selector::MetadataOperator::Whole
                                           : selector::MetadataOperator::Equals;
            bool compiles = true;
            try {
                selector::MetadataPattern pattern(kind, m[4].str());
            } catch (const std::regex_error &) {
                compiles = false;
            }
            require(clean == compiles, "metadata tokens are read as their form says");
        }
    }
    if (size <= 48) {
        std::vector<std::string> texts = {"", "a", "ab", "aa", "a\nb", "\r", "_x-9", query};
        for (std::size_t cut = 1; cut < query.size() && texts.size() < 16; cut += 3) {
            texts.push_back(query.substr(0, cut));
            texts.push_back(query.substr(cut));
        }
        for (auto op : {selector::MetadataOperator::Whole, selector::MetadataOperator::Contains,
                        selector::MetadataOperator::StartsWith})
            comparePattern(op, query, texts);
    }
}

// ---- device ---------------------------------------------------------------------------------------

/// Device(id, node) on arbitrary JSON, then toJSON, whose text must build an identical device.
inline void device(const std::uint8_t *data, std::size_t size) {
    JSONNode node;
    if (!parse(text(data, size), node))
        return;
    Device loaded("fuzz", node);
    std::size_t sink = loaded.toString().size() + loaded.getParamNames().size();
    for (const std::string &name : loaded.getParamNames())
        sink += loaded.getParam(name)->asString().size();
    Device copy("copy", &loaded);
    require(copy.numParams() == loaded.numParams(), "a copied device has all the parameters of its original");
    Device reloaded("fuzz", JSONNode::parse(loaded.toJSON().write()));
    require(reloaded.numParams() == loaded.numParams(), "a written device reloads with all its parameters");
    require(reloaded.getAllMetadata() == loaded.getAllMetadata(), "a written device reloads its metadata");
    (void)sink;
}

// ---- playback document ----------------------------------------------------------------------------

/// Playback::loadJSON on arbitrary JSON over the fixture rig, then every timeline evaluated at a
/// few times (values, events, the end test), every cue started from the rig's state, a few engine
/// passes with cue commands on every layer, and toJSON, whose text must load again.
inline void playbackDocument(const std::uint8_t *data, std::size_t size) {
    using namespace ShowControl;
    Rig *rig = &fixtureRig();
    JSONNode document;
    if (!parse(text(data, size), document))
        return;
    rig->resetDevices();
    Playback playback(rig);
    playback.loadJSON(document);

    // The rig's present values, as a layer's state would hold them.
    ParameterState state;
    for (Device *device : rig->getDeviceRaw())
        for (const std::string &name : device->getParamNames())
            state[device->getId()][name] = device->getParam(name);

    const std::uint64_t times[] = {0,
                                   1,
                                   499,
                                   1000,
                                   86400000,
                                   std::numeric_limits<std::uint32_t>::max(),
                                   std::numeric_limits<std::uint64_t>::max()};
    CorvantisFloat fallback(0.5f, 0.0f, 1.0f, 0.0f);
    TimelineRegistry &registry = playback.getTimelines();
    std::size_t sink = 0;
    for (auto &entry : registry) {
        Timeline &timeline = *entry.second;
        if (auto *cue = dynamic_cast<Cue *>(&timeline))
            cue->setCurrentState(state, nullptr, 0);
        std::vector<std::string> keys;
        for (const auto &series : timeline.getKeyframes())
            keys.push_back(series.first);
        for (const std::string &key : keys) {
            std::size_t colon = key.find(':');
            std::string id = key.substr(0, colon);
            std::string param = colon == std::string::npos ? std::string() : key.substr(colon + 1);
            Device *device = rig->getDevice(id);
            CorvantisType *current = device ? device->getParam(param) : nullptr;
            for (std::uint64_t t : times)
                if (auto value = timeline.getValue(id, param, current ? current : &fallback, t, registry))
                    sink += value->asString().size();
        }
        for (std::uint64_t t : times) {
            sink += timeline.isDone(t, registry) + timeline.getTimelineTime(t);
            sink += timeline.eventsBetween(t / 2, t, true).size();
        }
        sink += timeline.getLength();
    }

    std::uint64_t now = 0;
    PlaybackEngine engine(playback, [&now] { return now; });
    std::vector<std::string> layers;
    for (const auto &entry : playback.getLayers())
        layers.push_back(entry.first);
    playback.start();
    engine.pass();
    for (const std::string &layer : layers) {
        engine.go(layer);
        now += 250;
        engine.pass();
        engine.goTo(layer, 1.5f);
        engine.back(layer);
        now += 100000;
        engine.pass();
    }
    sink += engine.status().size();
    playback.stop();

    const std::string written = playback.toJSON().write();
    Playback reloaded(rig);
    require(reloaded.loadJSON(JSONNode::parse(written)), "a written playback loads");
    require(reloaded.getTimelines().size() == registry.size(), "a written playback keeps its timelines");
    require(reloaded.getLayers().size() <= playback.getLayers().size(), "a written playback keeps its layers");
    (void)sink;
}

} // namespace Corvantis::Fuzz
