// Selections on a rig of 10,000 devices (channels 1 to 10,000, a float "intensity" and metadata
// "area" with four short values).
//
// The first cases each sit beside a reference loop that does the least work giving the same
// result set: the channel index walk, one precompiled regular expression match per device, one
// float comparison per device.
//
// The worst cases are the most expensive selectors of each kind within the documented limits
// (DeviceSet.h), and selectors the limits refuse. Each case reports `x_star`: its time per
// selection over that of "*" (which copies the rig's device set) on the same rig, timed in blocks
// just before and after the case. The limits are chosen so that no accepted selector reaches 10.
//
// The long_ cases run on a second rig, of 1,000 devices each with a distinct 100-character
// "notes" text, where matching is bound by reading the values: a selection reads each tested
// value once, whatever its patterns, so its cost grows with the bytes tested rather than with
// the patterns' size.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

#include "core/Device.h"
#include "core/Logger.h"
#include "core/Rig.h"

using namespace Corvantis;

namespace {

Rig &benchRig() {
    static Rig *rig = [] {
        auto *r = new Rig();
        const char *areas[] = {"front", "back", "side", "top"};
        for (int i = 0; i < 10000; ++i) {
            auto *device = new Device("d" + std::to_string(i), static_cast<unsigned int>(i + 1), "Dimmer");
            device->addFloatParam("intensity", static_cast<float>(i % 100) / 100.0f, 0);
            device->setMetadata("area", areas[i % 4]);
            r->addDevice(device);
        }
        return r;
    }();
    return *rig;
}

// 100 letters a to z, different for every device.
std::string notesOf(int i) {
    std::string text;
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(i + 1);
    for (int j = 0; j < 100; ++j) {
        x = x * 1664525u + 1013904223u;
        text.push_back(static_cast<char>('a' + (x >> 24) % 26));
    }
    return text;
}

Rig &longValuesRig() {
    static Rig *rig = [] {
        auto *r = new Rig();
        for (int i = 0; i < 1000; ++i) {
            auto *device = new Device("d" + std::to_string(i), static_cast<unsigned int>(i + 1), "Dimmer");
            device->setMetadata("notes", notesOf(i));
            r->addDevice(device);
        }
        return r;
    }();
    return *rig;
}

// Refused selectors log their reason once per selection; the benchmark keeps the log quiet and
// counts the lines, so that a worst case refused by mistake shows.
class QuietLog : public LogDestination {
public:
    void write(const std::string &) override { ++lines; }
    static inline std::size_t lines = 0;
};

// Seconds per selection of "*", over a block of selections after a few to warm up.
double starSeconds(Rig &rig) {
    auto run = [&rig](int times) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < times; ++i) {
            DeviceSet all = rig.select("*");
            benchmark::DoNotOptimize(all.size());
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / times;
    };
    run(5);
    return run(50);
}

void measure(benchmark::State &state, Rig &rig, const std::string &selector) {
    const std::size_t linesBefore = QuietLog::lines;
    const double starBefore = starSeconds(rig);
    std::size_t selected = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DeviceSet result = rig.select(selector);
        selected = result.size();
        benchmark::DoNotOptimize(selected);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(state.iterations());
    state.counters["x_star"] = seconds / ((starBefore + starSeconds(rig)) / 2);
    state.counters["selected"] = static_cast<double>(selected);
    state.counters["logged"] =
        static_cast<double>(QuietLog::lines - linesBefore) / static_cast<double>(state.iterations());
}

void select(benchmark::State &state, const std::string &selector) { measure(state, benchRig(), selector); }
void selectLong(benchmark::State &state, const std::string &selector) { measure(state, longValuesRig(), selector); }

// ---- references ----

void referenceChannelRange(benchmark::State &state) {
    Rig &rig = benchRig();
    std::multimap<unsigned int, Device *> index;
    for (Device *device : rig.getDeviceRaw())
        index.emplace(device->getChannel(), device);
    for (auto _ : state) {
        std::set<Device *> result;
        for (auto it = index.lower_bound(100), end = index.upper_bound(2000); it != end; ++it)
            result.insert(it->second);
        benchmark::DoNotOptimize(result.size());
    }
}

void referenceMetadata(benchmark::State &state, const char *pattern) {
    Rig &rig = benchRig();
    const std::regex compiled(pattern);
    for (auto _ : state) {
        std::set<Device *> result;
        for (Device *device : rig.getDeviceRaw()) {
            const auto &metadata = device->getAllMetadata();
            auto entry = metadata.find("area");
            if (entry != metadata.end() && std::regex_match(entry->second, compiled))
                result.insert(result.end(), device);
        }
        benchmark::DoNotOptimize(result.size());
    }
}

void referenceIntensity(benchmark::State &state) {
    Rig &rig = benchRig();
    for (auto _ : state) {
        std::set<Device *> result;
        for (Device *device : rig.getDeviceRaw()) {
            float value = 0;
            if (device->getParam("intensity", value) && value > 0.5f)
                result.insert(result.end(), device);
        }
        benchmark::DoNotOptimize(result.size());
    }
}

void referenceAllButBack(benchmark::State &state) {
    Rig &rig = benchRig();
    const std::regex back("^back$");
    for (auto _ : state) {
        std::set<Device *> result(rig.getDeviceRaw());
        for (auto it = result.begin(); it != result.end();) {
            const auto &metadata = (*it)->getAllMetadata();
            auto entry = metadata.find("area");
            bool keep = entry != metadata.end() && !std::regex_match(entry->second, back);
            it = keep ? std::next(it) : result.erase(it);
        }
        benchmark::DoNotOptimize(result.size());
    }
}

// ---- worst cases within the limits ----

std::string joined(int count, const std::function<std::string(int)> &token, const char *separator = ",") {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? separator : "") + token(i);
    return text;
}

// A pattern of 16 positions (eight of them are the 128 a selector may hold) that no value
// matches (none has a digit) and that never gives up early.
std::string pattern(const std::string &key, int i) {
    std::string text = "$" + key + "*=";
    for (int j = 0; j < 14; ++j)
        text.push_back(static_cast<char>('a' + (i * 7 + j * 3) % 26));
    return text + "\\d";
}

// 4,096 (the limit) different channel ranges, each holding nearly every device (before: one
// walk of the index each).
const std::string wideRanges = joined(4096, [](int i) { return "#" + std::to_string(i) + "-99999"; });
// 4,096 "all channels but n" tokens: two ranges each.
const std::string negatedChannels = joined(4096, [](int i) { return "!#" + std::to_string(i * 2); });
// The same as a filter.
const std::string filterRanges =
    "*[" + joined(4095, [](int i) { return "#" + std::to_string(20000 + i) + "-99999"; }) + "]";
// 1,000 copies of one range (before: 8.9 s on 100,000 devices).
const std::string repeatedRange = joined(1000, [](int) { return std::string("#1-4294967295"); });
// 4,096 device ids.
const std::string ids = joined(4096, [](int i) { return "d" + std::to_string(i * 2); });
// Eight metadata tokens (the limit) on one key, 128 positions together.
const std::string patterns = joined(8, [](int i) { return pattern("area", i); });
// Eight metadata tokens, each on a key of its own (seven keys no device has).
const std::string patternKeys = joined(8, [](int i) { return pattern(i ? "k" + std::to_string(i) : "area", i); });
// One pattern of 127 positions (128 is the limit) that reads every value to its end.
const std::string largestPattern = "$area=(\\w?){126}\\d";
// 1,500 copies of one pattern token (close to the length limit).
const std::string repeatedPattern = joined(1500, [](int) { return pattern("area", 0); });
// Eight parameter comparisons (the limit), six of them on names no device has.
const std::string parameters = joined(
    8, [](int i) { return i < 2 ? "@intensity" + std::string(i ? "<0f" : ">1f") : "@p" + std::to_string(i) + ">0f"; });
// Three filter groups (four groups, the limit) with eight alternatives (the limit) that keep no
// device, then requirements that keep all: the eight tests (the limit) again and a channel range.
// Every step of every group runs for every device.
std::string filterTest(int k) { return pattern(k % 3 ? "k" + std::to_string(k % 3) : "area", k); }
const std::string alternatives = "*" + joined(
                                           3,
                                           [](int i) {
                                               std::string group = "[";
                                               for (int a = 0; a < (i < 2 ? 3 : 2); ++a)
                                                   group += filterTest((i * 3 + a) % 7) + "|";
                                               group += "!$area=x";
                                               for (int k = 0; k < 7; k += 3)
                                                   group += ",!" + filterTest(k);
                                               return group + ",#" + std::to_string(20000 + i) + "]";
                                           },
                                           "");
// All of it at once, cut down to fit the limits together.
const std::string mixed = joined(2000, [](int i) { return "#" + std::to_string(i) + "-99999"; }) + "," +
                          joined(1000, [](int i) { return "d" + std::to_string(i); }) + "," +
                          joined(3, [](int i) { return pattern("area", i); }) + ",@intensity>1f[" + pattern("area", 5) +
                          "|@p2>0f|!" + pattern("k1", 6) + "][!$area=x]";

// ---- refused selectors ----

// 60,000 channel tokens (before: 292 s on 100,000 devices).
const std::string manyTokens = joined(60000, [](int i) { return "#" + std::to_string(i); });
// Nine metadata tokens, one more than the limit.
const std::string manyPatterns = joined(9, [](int i) { return pattern("area", i); });
// A pattern whose automaton needs more than 256 states (it remembers which of the last ten
// characters were an "a").
const std::string tooComplex = "$area*=a.{9}A";
// Patterns that fit alone but not together.
const std::string tooComplexTogether =
    joined(4, [](int i) { return "$area*=" + std::string(1, static_cast<char>('a' + i)) + "...A"; });

// ---- long values ----

const std::string longPattern = pattern("notes", 0);
const std::string longPatterns = joined(8, [](int i) { return pattern("notes", i); });
// Groups nested 60 deep (64 is the limit) around a pattern that reads every value to its end.
const std::string longNested = "$notes=" + std::string(60, '(') + ".*" + std::string(60, ')') + "A";
std::string groups(int count) {
    std::string text = "$notes=";
    for (int i = 0; i < count; ++i)
        text += "(.*)";
    return text + "A";
}
// 127 groups (128 positions is the limit).
const std::string longGroups = groups(127);
// A 1 KB pattern of 250 groups (before: 26.5 s measured by the review, 42 s here, on this rig).
const std::string longGroups1K = groups(250);

} // namespace

BENCHMARK_CAPTURE(select, everything, std::string("*"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, channel_range, std::string("#100-2000"))->Unit(benchmark::kMicrosecond);
BENCHMARK(referenceChannelRange)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, metadata_equals, std::string("$area=front"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(referenceMetadata, metadata_equals, "^front$")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, metadata_contains, std::string("$area*=ro"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(referenceMetadata, metadata_contains, ".*ro.*")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, metadata_regex, std::string("$area=f.*t"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(referenceMetadata, metadata_regex, "^f.*t$")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, intensity_above, std::string("@intensity>0.5f"))->Unit(benchmark::kMicrosecond);
BENCHMARK(referenceIntensity)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, all_but_back, std::string("*[!$area=back]"))->Unit(benchmark::kMicrosecond);
BENCHMARK(referenceAllButBack)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(select, worst_channel_ranges, wideRanges)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, worst_negated_channels, negatedChannels)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, worst_filter_channels, filterRanges)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, repeated_channel_token, repeatedRange)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, worst_ids, ids)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, worst_metadata_patterns, patterns)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, worst_metadata_keys, patternKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, largest_metadata_pattern, largestPattern)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, repeated_metadata_token, repeatedPattern)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, worst_parameter_tokens, parameters)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, worst_alternatives, alternatives)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, worst_mixed, mixed)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(select, refused_many_tokens, manyTokens)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, refused_many_patterns, manyPatterns)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, refused_complex_pattern, tooComplex)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, refused_complex_together, tooComplexTogether)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(selectLong, long_everything, std::string("*"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(selectLong, long_one_pattern, longPattern)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(selectLong, long_eight_patterns, longPatterns)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(selectLong, long_nested_groups, longNested)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(selectLong, long_groups, longGroups)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(selectLong, long_refused_1k_groups, longGroups1K)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    Logger::setDestination(std::make_shared<QuietLog>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
