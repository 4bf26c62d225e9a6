// The playback engine's pass over large shows, while a cue fades on every layer:
// - BM_EnginePassWhileFading: 4 layers (OVERWRITE, ALPHA 1, MAX, ALPHA 0.5), each holding 2,000
//   devices with an intensity (float) and a colour (argument 1; argument 0 fades the intensities
//   only, which shows the engine's own share beside the colour arithmetic).
// - BM_EnginePassAtScale: one layer fading the intensity and the colour of every fixture of
//   1,024 universes of 170 RGB fixtures (174,080 devices); the show is built once (it takes a
//   while and about 1 GB resident), and each repetition times 20 passes.
// - BM_CopyIntoRigFloor: the floor of the 2,000-device show, copying every final value into the
//   rig's parameters with nothing evaluated or mixed.
// The counter "budget" is the share of the 25 ms a pass may take in a 40 Hz loop (a plain
// fraction: 0.35 is 35 %; the library prints an inverted rate with an "s" after it).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "showcontrol/Cue.h"
#include "showcontrol/CueList.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Playback.h"
#include "showcontrol/PlaybackEngine.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;

namespace {

constexpr int smallShowDevices = 2000;
constexpr int scaleDevices = 1024 * 170;
constexpr double budgetSeconds = 0.025;

CorvantisColor rgb(double r, double g, double b) {
    CorvantisColor colour(BASIC_RGB);
    colour.setRGBRaw(r, g, b);
    return colour;
}

// A rig of `devices` fixtures with an intensity and an RGB colour, and a show of one layer per
// blend mode given, each playing a cue that fades every device's intensity (and colour).
struct BigShow {
    BigShow(int devices, const std::vector<BlendMode> &modes, bool colours) {
        for (int d = 0; d < devices; ++d) {
            auto *device = new Device("d" + std::to_string(d), static_cast<unsigned>(d + 1), "Fixture");
            device->addFloatParam("intensity", 0, 0);
            device->setParam("color", new CorvantisColor(BASIC_RGB));
            rig.addDevice(device);
        }
        const int layers = static_cast<int>(modes.size());
        for (int l = 0; l < layers; ++l) {
            const std::string name = "layer" + std::to_string(l);
            auto cue = std::make_shared<Cue>();
            // An hour's fade: every measured pass interpolates (once a fade has ended, a layer
            // shows its final values without evaluating, and passes get much cheaper).
            cue->setUpfade(3600);
            cue->setDownfade(3600);
            CorvantisFloat target(0.25f * static_cast<float>(l + 1), 0, 1, 0);
            CorvantisColor colour = rgb(l % 2, 0.5, 1 - l % 2);
            for (int d = 0; d < devices; ++d) {
                const std::string id = "d" + std::to_string(d);
                cue->setKeyframe(id + ":intensity", 0, nullptr, true);
                cue->setKeyframe(id + ":intensity", 1000, &target, false);
                if (colours) {
                    cue->setKeyframe(id + ":color", 0, nullptr, true);
                    cue->setKeyframe(id + ":color", 1000, &colour, false);
                }
            }
            playback.getTimelines()[name] = cue;
            auto list = std::make_shared<CueList>(name, &playback);
            list->setCue(1, name);
            playback.getCueLists()[name] = list;
            auto layer = std::make_shared<Layer>(&playback, name);
            layer->setPriority(l);
            layer->setMode(modes[l]);
            layer->setOpacity(l == 3 ? 0.5f : 1.0f);
            playback.getLayers()[name] = layer;
            playback.addCueListToLayer(name, name, true);
        }
        playback.start();
        for (int l = 0; l < layers; ++l)
            engine.go("layer" + std::to_string(l));
        pass(); // the first pass after a cue start finds the show's series once
    }

    void pass() {
        now += 25; // one 40 Hz pass later
        engine.pass();
    }

    Rig rig;
    Playback playback{&rig};
    std::uint64_t now = 0;
    PlaybackEngine engine{playback, [this] { return now; }};
};

const std::vector<BlendMode> fourLayers = {OVERWRITE, ALPHA, MAX, ALPHA};

void setCounters(benchmark::State &state, std::int64_t parameters) {
    state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) * budgetSeconds,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["parameters"] = static_cast<double>(parameters);
}

void BM_EnginePassWhileFading(benchmark::State &state) {
    Logger::setMinimumLevel(LogLevel::WARN);
    const bool colours = state.range(0) != 0;
    BigShow show(smallShowDevices, fourLayers, colours);
    for (auto _ : state)
        show.pass();
    setCounters(state, smallShowDevices * (colours ? 2 : 1) * static_cast<std::int64_t>(fourLayers.size()));
}
BENCHMARK(BM_EnginePassWhileFading)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_EnginePassAtScale(benchmark::State &state) {
    Logger::setMinimumLevel(LogLevel::WARN);
    // Built on the first repetition and kept for the others.
    static BigShow *show = new BigShow(scaleDevices, {OVERWRITE}, true);
    for (auto _ : state)
        show->pass();
    setCounters(state, scaleDevices * 2);
}
BENCHMARK(BM_EnginePassAtScale)->Iterations(20)->Unit(benchmark::kMillisecond);

// The floor: copying every final value into the rig's parameters, with nothing evaluated or mixed.
void BM_CopyIntoRigFloor(benchmark::State &state) {
    Logger::setMinimumLevel(LogLevel::WARN);
    BigShow show(smallShowDevices, fourLayers, true);
    CorvantisFloat level(0.5f, 0, 1, 0);
    CorvantisColor colour = rgb(0.2, 0.4, 0.6);
    for (auto _ : state) {
        for (int d = 0; d < smallShowDevices; ++d) {
            Device *device = show.rig.getDevice("d" + std::to_string(d));
            device->copyParamByValue("intensity", &level);
            device->copyParamByValue("color", &colour);
        }
    }
    setCounters(state, smallShowDevices * 2);
}
BENCHMARK(BM_CopyIntoRigFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
