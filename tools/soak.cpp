// corvantis-soak: a long run of a large rig under load, for leaks and stalls (scripts/soak).
//
// A rig of 64 universes (1,536 fixtures in one DMX patch whose interfaces discard the data) runs
// its update loop at 40 Hz with a playback engine attached, while caller threads change values
// through selections and single devices and fire cue commands. The program reports the passes of
// every second (min / median / max), the measured pass times, how often the slow flag was seen,
// and the resident memory at the start, after the first minute and at the end.
//
//   corvantis-soak [seconds]     (600 by default)
//
// Exit status 1 when resident memory grew after the first minute by more than 4 MiB or 5 %.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/Device.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "dmx/DMXDevicePatch.h"
#include "dmx/DMXPatch.h"
#include "dmx/Patch.h"
#include "fakes/DiscardingInterface.h"
#include "showcontrol/Cue.h"
#include "showcontrol/CueList.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Playback.h"
#include "showcontrol/PlaybackEngine.h"

#include "RunReport.h"
using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Clock = std::chrono::steady_clock;
using Tools::percentile;

namespace {

constexpr unsigned universes = 64;
constexpr unsigned washesPerUniverse = 16; // intensity (fine) + RGB: 5 channels each
constexpr unsigned spotsPerUniverse = 8;   // intensity (fine), pan, tilt (fine), gobo, RGB: 10 channels
constexpr unsigned refreshRate = 40;

/// The frames the discarding interfaces were sent.
std::uint64_t framesSent(const std::vector<Fakes::DiscardingInterface *> &outputs) {
    std::uint64_t frames = 0;
    for (const Fakes::DiscardingInterface *output : outputs)
        frames += output->sends();
    return frames;
}

/// Pass timing: `begin` runs as the first additional function of a pass, `end` as the last patch
/// (its id sorts after every other), so end - begin is the pass without the loop's sleep. Pass
/// times go into a histogram of fixed size, so that measuring does not itself grow the memory.
class PassMeter {
public:
    static constexpr std::size_t bucketsPerMs = 10;
    static constexpr std::size_t buckets = 100 * bucketsPerMs; // up to 100 ms; the last holds longer

    explicit PassMeter(long seconds) { perSecond_.reserve(static_cast<std::size_t>(seconds) + 1); }

    void begin() { start_ = Clock::now(); }
    /// `slowFlag`: the rig's slow flag, which at this point tells of the previous pass.
    void end(bool slowFlag) {
        if (slowFlag)
            slowPasses_.fetch_add(1, std::memory_order_relaxed);
        const auto now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - start_).count();
        std::lock_guard<std::mutex> lock(mutex_);
        ++histogram_[std::min(static_cast<std::size_t>(ms * bucketsPerMs), buckets - 1)];
        longest_ = std::max(longest_, ms);
        ++passes_;
        ++passesThisSecond_;
    }
    /// Called once a second: the passes of the second that ended.
    void tick() {
        std::lock_guard<std::mutex> lock(mutex_);
        perSecond_.push_back(passesThisSecond_);
        passesThisSecond_ = 0;
    }
    std::vector<unsigned> perSecond() {
        std::lock_guard<std::mutex> lock(mutex_);
        return perSecond_;
    }
    /// The pass time (ms, to the bucket's upper end) below which `p` of the passes lie.
    double passTimePercentile(double p) {
        std::lock_guard<std::mutex> lock(mutex_);
        const double wanted = p * static_cast<double>(passes_);
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < buckets; ++i) {
            seen += histogram_[i];
            if (passes_ > 0 && static_cast<double>(seen) >= wanted)
                return static_cast<double>(i + 1) / bucketsPerMs;
        }
        return longest_;
    }
    double longestPass() {
        std::lock_guard<std::mutex> lock(mutex_);
        return longest_;
    }
    std::uint64_t passes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_;
    }
    std::uint64_t slowPasses() const { return slowPasses_.load(); }

private:
    Clock::time_point start_;
    std::atomic<std::uint64_t> slowPasses_{0};
    std::mutex mutex_;
    unsigned passesThisSecond_ = 0;
    std::vector<unsigned> perSecond_;
    std::uint64_t histogram_[buckets] = {};
    std::uint64_t passes_ = 0;
    double longest_ = 0;
};

/// The last patch of every pass: ends the pass measurement.
class MeterPatch : public Patch {
public:
    MeterPatch(PassMeter &meter, Rig &rig) : meter_(meter), rig_(rig) {}
    void update(std::set<Device *>) override { meter_.end(rig_.isSlow()); }
    void init() override {}
    void close() override {}
    JSONNode toJSON() override {
        JSONNode node = JSONNode::object();
        node.push_back(JSONNode::string("type", "MeterPatch"));
        return node;
    }
    std::string getType() override { return "MeterPatch"; }
    void deleteDevice(std::string) override {}

private:
    PassMeter &meter_;
    Rig &rig_;
};

/// Resident memory in KiB (VmRSS of /proc/self/status), 0 when it cannot be read.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::string deviceId(const char *kind, unsigned universe, unsigned n) {
    return std::string(kind) + "-" + std::to_string(universe) + "-" + std::to_string(n);
}

/// The rig: fixtures patched into 64 universes of one DMX patch, every universe sent to a
/// discarding interface (kept in `outputs`), and the meter patch after it.
void buildRig(Rig &rig, PassMeter &meter, std::vector<Fakes::DiscardingInterface *> &outputs) {
    rig.setRefreshRate(refreshRate);
    auto *patch = new DMXPatch();
    patch->addParameter("wash", "intensity", 0, FLOAT_TO_FINE);
    patch->addParameter("wash", "color", 2, COLOR_RGB);
    patch->addParameter("spot", "intensity", 0, FLOAT_TO_FINE);
    patch->addParameter("spot", "pan", 2, ORI_TO_FINE);
    patch->addParameter("spot", "tilt", 4, ORI_TO_FINE);
    patch->addParameter("spot", "gobo", 6, ENUM);
    patch->addParameter("spot", "color", 7, COLOR_RGB);
    unsigned channel = 1;
    for (unsigned u = 0; u < universes; ++u) {
        outputs.push_back(new Fakes::DiscardingInterface("out-" + std::to_string(u)));
        patch->assignInterface(outputs.back(), u);
        unsigned address = 0;
        for (unsigned n = 0; n < washesPerUniverse; ++n, address += 5) {
            auto *wash = new Device(deviceId("wash", u, n), channel++, "Wash");
            wash->addFloatParam("intensity", 0, 0);
            wash->addColorParam("color", BASIC_RGB);
            wash->setMetadata("area", n % 2 ? "front" : "back");
            wash->setMetadata("universe", std::to_string(u));
            rig.addDevice(wash);
            patch->patchDevice(wash, new DMXDevicePatch("wash", address, u));
        }
        for (unsigned n = 0; n < spotsPerUniverse; ++n, address += 10) {
            auto *spot = new Device(deviceId("spot", u, n), channel++, "Spot");
            spot->addFloatParam("intensity", 0, 0);
            spot->setParam("pan", new CorvantisOrientation(0, DEGREE, 0, 540, 0));
            spot->setParam("tilt", new CorvantisOrientation(0, DEGREE, 0, 270, 0));
            spot->setParam("gobo",
                           new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Stars", 64}, {"Dots", 128}},
                                             FIRST, 255, "Open", SMOOTH));
            spot->addColorParam("color", BASIC_RGB);
            spot->setMetadata("area", "mid");
            spot->setMetadata("universe", std::to_string(u));
            rig.addDevice(spot);
            patch->patchDevice(spot, new DMXDevicePatch("spot", address, u));
        }
    }
    rig.addPatch("dmx", patch);
    rig.addPatch("~meter", new MeterPatch(meter, rig));
}

CorvantisColor rgb(double r, double g, double b) {
    CorvantisColor colour(BASIC_RGB);
    colour.setRGBRaw(r, g, b);
    return colour;
}

/// A show of two layers over every fixture: a cue list of four cues fading intensities and
/// colours (and moving the spots) on the lower layer, a sine chase on the washes' intensities
/// above it (ALPHA, half opacity).
void buildShow(Rig &rig, Playback &playback) {
    auto list = std::make_shared<CueList>("main", &playback);
    for (int c = 0; c < 4; ++c) {
        auto cue = std::make_shared<Cue>();
        cue->setUpfade(1.5f);
        cue->setDownfade(2.0f);
        cue->setDelay(c == 2 ? 0.5f : 0.0f);
        CorvantisFloat level(0.25f * static_cast<float>(c + 1), 0, 1, 0);
        CorvantisColor colour = rgb(c % 2, 0.5, 1 - c % 2);
        CorvantisOrientation pan(90.0f * static_cast<float>(c), DEGREE, 0, 540, 0);
        for (Device *device : rig.getDeviceRaw()) {
            const std::string &id = device->getId();
            for (const char *param : {"intensity", "color"}) {
                cue->setKeyframe(id + ":" + param, 0, nullptr, true);
                cue->setKeyframe(id + ":" + param, 1000,
                                 std::string(param) == "color" ? static_cast<CorvantisType *>(&colour)
                                                               : static_cast<CorvantisType *>(&level),
                                 false);
            }
            if (device->paramExists("pan")) {
                cue->setKeyframe(id + ":pan", 0, nullptr, true);
                cue->setKeyframe(id + ":pan", 1000, &pan, false);
            }
        }
        const std::string cueId = "cue" + std::to_string(c + 1);
        playback.getTimelines()[cueId] = cue;
        list->setCue(static_cast<float>(c + 1), cueId);
    }
    playback.getCueLists()["main"] = list;

    auto chase = std::make_shared<Timeline>();
    chase->setLoops(-1);
    CorvantisFloat low(0, 0, 1, 0), high(1, 0, 1, 0);
    unsigned n = 0;
    for (Device *device : rig.getDeviceRaw()) {
        if (device->getType() != "Wash")
            continue;
        const std::string key = device->getId() + ":intensity";
        const std::uint64_t phase = (n++ % 8) * 250;
        chase->setKeyframe(key, phase, &low, false);
        chase->setKeyframe(key, phase + 1000, &high, false);
        chase->setKeyframe(key, phase + 2000, &low, false);
    }
    playback.getTimelines()["chase"] = chase;
    auto chaseList = std::make_shared<CueList>("chase", &playback);
    chaseList->setCue(1, "chase");
    playback.getCueLists()["chase"] = chaseList;

    auto base = std::make_shared<Layer>(&playback, "base");
    base->setPriority(0);
    base->setMode(OVERWRITE);
    playback.getLayers()["base"] = base;
    playback.addCueListToLayer("main", "base", true);
    auto effect = std::make_shared<Layer>(&playback, "effect");
    effect->setPriority(1);
    effect->setMode(ALPHA);
    effect->setOpacity(0.5f);
    playback.getLayers()["effect"] = effect;
    playback.addCueListToLayer("chase", "effect", true);
}

} // namespace

int main(int argc, char **argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
    if (seconds < 1) {
        std::fprintf(stderr, "usage: corvantis-soak [seconds]   (at least 1; 600 by default)\n");
        return 2;
    }
    auto log = std::make_shared<Tools::CountingLog>(20);
    Logger::setMinimumLevel(LogLevel::WARN);
    Logger::setDestination(log);

    PassMeter meter(seconds);
    Rig rig;
    std::vector<Fakes::DiscardingInterface *> outputs; // owned by the rig's patch
    buildRig(rig, meter, outputs);
    Playback playback(&rig);
    buildShow(rig, playback);
    PlaybackEngine engine(playback);
    engine.attach();
    rig.addFunction(-1000, [&meter] { meter.begin(); });
    playback.start();
    engine.go("base");
    engine.go("effect");

    rig.init();
    rig.run();
    const long rssStart = residentKiB();
    long rssMinute = 0;
    std::printf("soak: %u universes, %u devices, %u Hz, %ld s; resident at start %ld KiB\n", universes,
                rig.getNumDevices(), rig.getRefreshRate(), seconds, rssStart);
    std::fflush(stdout);

    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> changes{0};
    std::vector<std::thread> callers;
    // Selections and group setters, as a console does them.
    callers.emplace_back([&] {
        const char *queries[] = {"$area=front", "$area=back", "$area=mid[@intensity>0.2f]", "#1-200", "!#100-1500"};
        unsigned i = 0;
        while (running.load()) {
            DeviceSet set = rig.select(queries[i % 5]);
            set.setIntensity(static_cast<float>(i % 11) / 10.0f);
            set.setColorRGB("color", (i % 3) / 2.0, 0.5, 1.0);
            ++i;
            changes.fetch_add(set.size(), std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Single devices, as an encoder wheel does them.
    callers.emplace_back([&] {
        unsigned i = 0;
        while (running.load()) {
            const unsigned u = i % universes;
            if (Device *spot = rig.getDevice(deviceId("spot", u, i % spotsPerUniverse))) {
                spot->setParam("pan", static_cast<float>(i % 540));
                spot->setParam("gobo", std::string(i % 2 ? "Stars" : "Dots"));
            }
            if (Device *wash = rig.getDevice(deviceId("wash", u, i % washesPerUniverse)))
                wash->setColorRGBRaw("color", 1, (i % 10) / 10.0, 0);
            ++i;
            changes.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Cue commands: the next cue every four seconds, the cue list from the top when it ends.
    callers.emplace_back([&] {
        unsigned i = 0;
        while (running.load()) {
            for (int s = 0; s < 40 && running.load(); ++s)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!engine.go("base"))
                engine.goTo("base", 1);
            if (++i % 8 == 0)
                engine.status();
        }
    });

    const auto start = Clock::now();
    for (long s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        meter.tick();
        if (s == 60 || (seconds < 60 && s == seconds))
            rssMinute = residentKiB();
        if (s % 60 == 0)
            std::printf("  %ld s: resident %ld KiB, %llu frames sent\n", s, residentKiB(),
                        static_cast<unsigned long long>(framesSent(outputs)));
        std::fflush(stdout);
    }
    running.store(false);
    for (std::thread &caller : callers)
        caller.join();
    const long rssEnd = residentKiB();
    rig.stop();
    engine.detach();
    playback.stop();

    std::vector<unsigned> perSecond = meter.perSecond();
    // The first second includes the start of the loop: report from the second one on.
    if (perSecond.size() > 1)
        perSecond.erase(perSecond.begin());

    std::printf("passes per second: min %u, median %u, max %u (over %zu seconds)\n",
                perSecond.empty() ? 0 : *std::min_element(perSecond.begin(), perSecond.end()),
                percentile(perSecond, 0.5),
                perSecond.empty() ? 0 : *std::max_element(perSecond.begin(), perSecond.end()), perSecond.size());
    std::printf("pass time (ms): median %.1f, p99 %.1f, max %.2f (%llu passes)\n", meter.passTimePercentile(0.5),
                meter.passTimePercentile(0.99), meter.longestPass(), static_cast<unsigned long long>(meter.passes()));
    std::printf("slow flag set after %llu of %llu passes\n", static_cast<unsigned long long>(meter.slowPasses()),
                static_cast<unsigned long long>(meter.passes()));
    std::printf("caller changes: %llu; frames sent: %llu\n", static_cast<unsigned long long>(changes.load()),
                static_cast<unsigned long long>(framesSent(outputs)));
    std::printf("resident memory (KiB): start %ld, after the first minute %ld, end %ld\n", rssStart, rssMinute, rssEnd);
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        std::printf("log lines at WARN or above: %llu\n", static_cast<unsigned long long>(log->count));
        for (const std::string &line : log->lines)
            std::printf("  %s", line.c_str());
    }
    const long growth = rssEnd - rssMinute;
    if (rssMinute > 0 && growth > 4096 && growth * 20 > rssMinute) {
        std::printf("FAIL: resident memory grew by %ld KiB after the first minute\n", growth);
        return 1;
    }
    return 0;
}
