// Loading and saving a rig file of 10,000 devices, and parsing its text into JSONNode beside
// RapidJSON's DOM parser on the same text.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "core/Device.h"
#include "core/JSONNode.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"

using namespace Corvantis;

namespace {

// The first call to rigFile() builds a rig in memory and saves it to a temporary file, which then
// serves as the input of every benchmark here. The load and save benchmarks go through Rig, while
// the two parsers work on the file's text, read into memory beforehand. That first call also
// silences the logger for the rest of the process, and a static guard deletes the file at exit.
constexpr int deviceCount = 10000;

class Discard : public LogDestination {
public:
    void write(const std::string &) override {}
};

// A rig file of 10,000 devices (intensity, colour, metadata) patched into 40 universes, written
// once into the temporary folder.
const std::string &rigFile() {
    static const std::string path = [] {
        Logger::setDestination(std::make_shared<Discard>());
        Rig rig;
        auto *patch = new DMXPatch();
        // Intensity takes slot 0 and the colour slots 1 to 3, which is why devices are patched 4
        // slots apart below.
        patch->addParameter("par", "intensity", 0, FLOAT_TO_SINGLE);
        patch->addParameter("par", "color", 1, COLOR_RGB);
        const char *areas[] = {"front", "back", "side", "top"};
        for (int i = 0; i < deviceCount; ++i) {
            std::string id = "par-" + std::to_string(i);
            auto *device = new Device(id, static_cast<unsigned int>(i + 1), "RGB PAR");
            device->addFloatParam("intensity", static_cast<float>(i % 100) / 100.0f, 0);
            device->addColorParam("color", BASIC_RGB);
            device->setColorRGBRaw("color", 1, 0.5, 0.25);
            device->setMetadata("area", areas[i % 4]);
            device->setMetadata("gel", "R" + std::to_string(i % 90));
            rig.addDevice(device);
            // 128 devices of 4 slots fill the 512 of a universe. Device 300 goes to universe 300 /
            // 128 = 2 at address 44 * 4 = 176.
            patch->patchDevice(id, new DMXDevicePatch("par", static_cast<unsigned int>((i % 128) * 4),
                                                      static_cast<unsigned int>(i / 128)));
        }
        rig.addPatch("dmx", patch);
        // The process id keeps runs at the same time from sharing a file.
        std::string file =
            (std::filesystem::temp_directory_path() / ("corvantis-bench-rig-" + std::to_string(getpid()) + ".json"))
                .string();
        rig.save(file, true);
        return file;
    }();
    // Constructed after path and so destroyed before it, which means the string is still alive
    // when the destructor uses it.
    static const struct Remove {
        ~Remove() { std::remove(path.c_str()); }
    } removeAtExit;
    return path;
}

// Reads the file again on each call, so callers keep it out of their timed loops.
std::string rigText() {
    std::ifstream in(rigFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each iteration loads into a fresh Rig, whose construction and destruction are timed too.
void load(benchmark::State &state) {
    const std::string &file = rigFile();
    for (auto _ : state) {
        Rig rig;
        benchmark::DoNotOptimize(rig.load(file));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rigText().size()));
}

void save(benchmark::State &state) {
    Rig rig;
    rig.load(rigFile());
    // A separate output name leaves the shared input file untouched; the exit guard doesn't cover
    // it, so it is removed below.
    std::string out = rigFile() + ".out";
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.save(out, true));
    std::remove(out.c_str());
}

void parseJSONNode(benchmark::State &state) {
    const std::string text = rigText();
    for (auto _ : state) {
        JSONNode document = JSONNode::parse(text);
        benchmark::DoNotOptimize(document.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void parseRapidJSON(benchmark::State &state) {
    const std::string text = rigText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        // MemberCount() is valid only on an object, so the text must have one at its root.
        benchmark::DoNotOptimize(document.MemberCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

} // namespace

BENCHMARK(load)->Unit(benchmark::kMillisecond);
BENCHMARK(save)->Unit(benchmark::kMillisecond);
BENCHMARK(parseJSONNode)->Unit(benchmark::kMillisecond);
BENCHMARK(parseRapidJSON)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
