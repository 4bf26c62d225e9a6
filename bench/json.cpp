// JSON documents: parsing a large rig-shaped document, compared with RapidJSON's DOM on the same
// text, and writing it back in both text forms.

#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "core/JSONNode.h"

using Corvantis::JSONNode;

namespace {

// One JSONNode tree is built in memory and turned into text once, and both are kept in
// function-local statics shared by the benchmarks below. The two parse benchmarks read that same
// text, and the two write benchmarks walk the same tree, so their figures can be set side by side.
// Whichever benchmark runs first builds what it needs before its timed loop starts.
constexpr int deviceCount = 10000;

JSONNode vector3(const std::string &name, double x, double y, double z) {
    JSONNode v = JSONNode::object(name);
    v.push_back(JSONNode::number("X", x));
    v.push_back(JSONNode::number("Y", y));
    v.push_back(JSONNode::number("Z", z));
    return v;
}

// Objects are filled from the inside out and then moved into their parent, which avoids copying
// whole subtrees; a local must not be used again once it has been moved. The values depend on the
// index alone, so every run produces the same document.
JSONNode device(int index) {
    JSONNode d = JSONNode::object("device" + std::to_string(index));
    d.push_back(JSONNode::number("channel", index + 1));
    d.push_back(JSONNode::string("type", "Fixture"));

    JSONNode parameters = JSONNode::object("parameters");
    JSONNode intensity = JSONNode::object("intensity");
    intensity.push_back(JSONNode::string("type", "float"));
    // Levels cycle through 0 to 0.99: index 250 gives 50 / 100 = 0.5.
    intensity.push_back(JSONNode::number("val", static_cast<float>((index % 100) / 100.0)));
    intensity.push_back(JSONNode::number("default", 0));
    intensity.push_back(JSONNode::number("max", 1));
    intensity.push_back(JSONNode::number("min", 0));
    parameters.push_back(std::move(intensity));

    JSONNode color = JSONNode::object("color");
    color.push_back(JSONNode::string("type", "color"));
    JSONNode channels = JSONNode::object("channels");
    // The divisors 7, 5 and 3 share no factor, so a colour comes back only after 105 devices.
    // Index 8 gives Blue 1/7, Green 3/5 and Red 2/3.
    channels.push_back(JSONNode::number("Blue", static_cast<float>((index % 7) / 7.0)));
    channels.push_back(JSONNode::number("Green", static_cast<float>((index % 5) / 5.0)));
    channels.push_back(JSONNode::number("Red", static_cast<float>((index % 3) / 3.0)));
    color.push_back(std::move(channels));
    JSONNode basis = JSONNode::object("basis");
    basis.push_back(vector3("Blue", 18.0482, 7.2186, 95.0461));
    basis.push_back(vector3("Green", 35.7580, 71.5160, 11.9193));
    basis.push_back(vector3("Red", 41.2456, 21.2673, 1.9334));
    color.push_back(std::move(basis));
    color.push_back(JSONNode::number("weight", 1));
    color.push_back(JSONNode::string("mode", "ADDITIVE"));
    parameters.push_back(std::move(color));
    d.push_back(std::move(parameters));

    JSONNode metadata = JSONNode::object("metadata");
    metadata.push_back(JSONNode::string("area", index % 2 ? "stage left" : "stage right"));
    d.push_back(std::move(metadata));
    return d;
}

// The lambda runs on the first call only, and the reference stays valid until the program exits.
const JSONNode &rig() {
    static const JSONNode document = [] {
        JSONNode root;
        root.push_back(JSONNode::string("version", "2.3"));
        root.push_back(JSONNode::number("refreshRate", 40));
        JSONNode devices = JSONNode::object("devices");
        devices.reserve(deviceCount);
        for (int i = 0; i < deviceCount; ++i)
            devices.push_back(device(i));
        // Moved in only after the loop has filled it, since devices is empty of use from here on.
        root.push_back(std::move(devices));
        root.push_back(JSONNode::object("patches"));
        return root;
    }();
    return document;
}

// Both parsers are fed the form made by write(), not the compact one, so a change to that form
// shifts both parse figures.
const std::string &rigText() {
    static const std::string text = rig().write();
    return text;
}

// The document is destroyed at the end of each iteration, so the time includes freeing the tree as
// well as building it.
void JSONNode_parse(benchmark::State &state) {
    const std::string &text = rigText();
    for (auto _ : state) {
        JSONNode document = JSONNode::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(JSONNode_parse)->Unit(benchmark::kMillisecond);

void RapidJSON_parse(benchmark::State &state) {
    const std::string &text = rigText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        // A failed parse may stop early, so it is reported as an error instead of as a fast time.
        if (document.HasParseError())
            state.SkipWithError("RapidJSON could not parse the document");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RapidJSON_parse)->Unit(benchmark::kMillisecond);

// Writes the whole rig in one of the two text forms.
void writeRig(benchmark::State &state, std::string (JSONNode::*form)() const) {
    const JSONNode &document = rig();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = (document.*form)();
        // The two forms can differ in length, so the throughput counts the bytes really produced.
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void JSONNode_write(benchmark::State &state) { writeRig(state, &JSONNode::write); }
BENCHMARK(JSONNode_write)->Unit(benchmark::kMillisecond);

void JSONNode_writeCompact(benchmark::State &state) { writeRig(state, &JSONNode::writeCompact); }
BENCHMARK(JSONNode_writeCompact)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
