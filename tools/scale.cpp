// corvantis-scale: the update loop of a large rig sending over real loopback sockets, for the
// scale figures (README, "Scale"; not part of CI beyond a short smoke run).
//
// It first moves into a network namespace of its own (as root) with only a loopback interface,
// so that what it sends stays inside it. It then writes a rig file of N universes of 170 RGB
// fixtures (three slots each: 510 slots per universe) in one DMX patch, loads it as a user's rig
// file is loaded (`Rig::load`), and runs the rig's own update loop at the rig's refresh rate
// (40 Hz) for a bounded time, sending every universe through ONE interface:
//   artnet  an Art-Net interface on 127.0.0.1 (ArtDmx of port-addresses 0..N-1 by broadcast to
//           127.255.255.255);
//   sacn    an sACN interface on 127.0.0.1, multicast to 239.255.hi.lo of each universe.
// Every slot changes every pass with --show (a playback engine attached to the loop plays a
// looping fade of the intensity and the colour of every fixture) or --change (an additional
// function of the loop sets every fixture's intensity and colour through the value objects it
// holds); without either the values
// stand still and the loop still sends every universe every pass.
//
// Reported: passes of every second (min / median / max, the first second left out), the update
// thread's CPU time as a fraction of one core (CLOCK_THREAD_CPUTIME_ID, read inside the thread at
// the start of every pass) and the whole process's, each pass's work (the loop's additional
// functions, engine or changer, and the DMX pass) as a share of the loop time, datagrams sent and
// refused, and resident memory (VmRSS) before loading, after loading and after running, per
// device. --step runs N, 2N, 4N, ... universes until the loop no longer holds the rate it
// reaches with one universe (measured first, in the same mode), then narrows the interval.
//
// Exit status 1 when a rig file did not load, the loop completed no pass or nothing was sent;
// 2 on wrong arguments or when the namespace cannot be made.

#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CorvantisColor.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "core/Version.h"
#include "dmx/DMXInterface.h"
#include "dmx/DMXPatch.h"
#include "showcontrol/CueList.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Playback.h"
#include "showcontrol/PlaybackEngine.h"
#include "showcontrol/Timeline.h"
#include "PrivateNetwork.h"
#include "RunReport.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Clock = std::chrono::steady_clock;
using Tools::percentile;

namespace {

constexpr const char *usage =
    "usage: corvantis-scale artnet|sacn [--universes N] [--show | --change] [--seconds S] [--step]\n"
    "\n"
    "Loads a rig file of N universes of 170 RGB fixtures in one DMX patch and runs its update\n"
    "loop at 40 Hz, sending every universe over loopback through one Art-Net or sACN interface.\n"
    "Reports passes per second, the update thread's CPU use, each pass's share of the loop time\n"
    "and resident memory per device. Runs in a network namespace of its own, which it creates\n"
    "(needs root).\n"
    "\n"
    "  --universes N            universes (1024; Art-Net up to 32768, sACN up to 63999)\n"
    "  --show                   a playback engine fades intensity and colour of every fixture\n"
    "  --change                 a function of the loop sets every fixture's values every pass\n"
    "  --seconds S              length of each run (10; 5 for each count of --step)\n"
    "  --step                   N, 2N, 4N, ... until the rate one universe reaches breaks, then\n"
    "                           narrows down the largest count that holds it\n";

constexpr unsigned fixturesPerUniverse = 170;
constexpr unsigned slotsPerFixture = 3;
constexpr unsigned refreshRate = 40;

enum class Protocol { ArtNet, Sacn };
enum class Work { Still, Show, Change };

struct Options {
    Protocol protocol = Protocol::ArtNet;
    unsigned universes = 1024;
    Work work = Work::Still;
    long seconds = 0; // 0: the default of the mode
    bool step = false;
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

/// Heap bytes in use (allocated and not freed), in KiB.
long heapKiB() { return static_cast<long>(mallinfo2().uordblks / 1024); }

std::int64_t cpuNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

/// The machine's load averages (/proc/loadavg: 1, 5 and 15 minutes), for the record.
std::string loadAverages() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string fixtureId(unsigned n) { return "rgb-" + std::to_string(n); }

/// Writes the rig file: `universes` x 170 fixtures with an intensity and an RGB colour
/// (BASIC_RGB), each patched to three slots (COLOR_RGB), one DMX patch "dmx" with one interface
/// for every universe. False when the file cannot be written.
bool writeRigFile(const std::string &path, const Options &options, unsigned universes) {
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    std::fprintf(file, "{\"version\": \"2.3\", \"refreshRate\": %u, \"devices\": {", refreshRate);
    const unsigned devices = universes * fixturesPerUniverse;
    for (unsigned n = 0; n < devices; ++n)
        std::fprintf(file,
                     "%s\n\"%s\": {\"channel\": %u, \"type\": \"RGB Par (3-Ch)\", \"parameters\": {"
                     "\"color\": {\"type\": \"color\", \"channels\": {\"Blue\": %g, \"Green\": %g, \"Red\": %g}, "
                     "\"basis\": {}, \"weight\": 1, \"mode\": \"BASIC_RGB\"}, "
                     "\"intensity\": {\"type\": \"float\", \"val\": 1, \"default\": 0, \"max\": 1, \"min\": 0}}, "
                     "\"metadata\": {}}",
                     n ? "," : "", fixtureId(n).c_str(), n + 1, (n % 3) / 3.0, (n % 5) / 5.0, (n % 7) / 7.0);
    std::fprintf(file, "},\n\"patches\": {\"dmx\": {\"type\": \"DMXPatch\", \"interfaces\": {");
    const char *id = options.protocol == Protocol::ArtNet ? "art" : "sacn";
    if (options.protocol == Protocol::ArtNet)
        std::fprintf(file, "\"art\": {\"type\": \"ArtNetInterface\", \"ip\": \"127.0.0.1\", "
                           "\"broadcast\": \"127.255.255.255\", \"verbose\": false}");
    else
        std::fprintf(file, "\"sacn\": {\"type\": \"E131Interface\", \"ip\": \"127.0.0.1\"}");
    std::fprintf(file, "}, \"universes\": {");
    for (unsigned u = 0; u < universes; ++u)
        std::fprintf(file, "%s\"%s\": %u", u ? ", " : "", id, u);
    std::fprintf(file, "}, \"deviceMaps\": {\"rgb\": {\"color\": {\"start\": 0, \"ctype\": \"COLOR_RGB\"}}}, "
                       "\"devicePatch\": {");
    for (unsigned n = 0; n < devices; ++n)
        std::fprintf(file, "%s\n\"%s\": {\"mapType\": \"rgb\", \"addr\": %u, \"universe\": %u}", n ? "," : "",
                     fixtureId(n).c_str(), (n % fixturesPerUniverse) * slotsPerFixture, n / fixturesPerUniverse);
    std::fprintf(file, "}}}}\n");
    return std::fclose(file) == 0;
}

/// What the loop's passes measure: the start of the pass (the first additional function), the
/// end of the additional functions (the last one) and the end of the DMX pass (the end-of-pass
/// call of an interface of the patch whose id sorts after the others). Each pass's two spans go
/// into arrays sized for the run, so that measuring allocates nothing while it runs.
class PassMeter {
public:
    explicit PassMeter(long seconds) : capacity_(static_cast<std::size_t>(seconds + 2) * refreshRate * 2) {
        functions_.resize(capacity_);
        dmx_.resize(capacity_);
        cpu_.resize(capacity_);
    }

    void begin() {
        if (tid_.load(std::memory_order_relaxed) == 0)
            tid_.store(static_cast<long>(syscall(SYS_gettid)));
        beginCpu_ = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        threadCpu_.store(beginCpu_, std::memory_order_relaxed);
        begin_ = steadyNs();
    }
    void functionsDone() { mark_ = steadyNs(); }
    void dmxDone() {
        const std::int64_t end = steadyNs();
        const std::size_t at = recorded_.load(std::memory_order_relaxed);
        if (begin_ == 0 || at >= capacity_)
            return;
        functions_[at] = static_cast<float>(mark_ - begin_) / 1e6f;
        dmx_[at] = static_cast<float>(end - mark_) / 1e6f;
        cpu_[at] = static_cast<float>(cpuNs(CLOCK_THREAD_CPUTIME_ID) - beginCpu_) / 1e6f;
        recorded_.store(at + 1, std::memory_order_release);
    }

    /// The update thread's CPU time at the start of its latest pass (0 before the first).
    std::int64_t threadCpu() const { return threadCpu_.load(std::memory_order_relaxed); }
    long tid() const { return tid_.load(); }
    /// Read after the loop stopped.
    std::size_t passes() const { return recorded_.load(std::memory_order_acquire); }
    const std::vector<float> &functionsMs() const { return functions_; }
    const std::vector<float> &dmxMs() const { return dmx_; }
    /// The update thread's CPU time of each pass, from its start to the end of the DMX pass.
    const std::vector<float> &cpuMs() const { return cpu_; }

private:
    std::size_t capacity_;
    std::vector<float> functions_, dmx_, cpu_;
    std::atomic<std::size_t> recorded_{0};
    std::int64_t begin_ = 0, mark_ = 0, beginCpu_ = 0; // update thread only
    std::atomic<std::int64_t> threadCpu_{0};
    std::atomic<long> tid_{0};
};

/// The interface whose end-of-pass call ends the measured DMX pass; it sends nothing.
class MeterInterface : public DMXInterface {
public:
    explicit MeterInterface(PassMeter &meter) : meter_(meter) { setInterfaceId("~meter"); }
    void init() override {}
    void sendDMX(unsigned char *, unsigned int) override {}
    void endPass() override { meter_.dmxDone(); }
    void closeInt() override {}
    void reset() override {}
    JSONNode toJSON() override { return JSONNode::object(getInterfaceId()); }
    std::string getInterfaceType() override { return "MeterInterface"; }

private:
    PassMeter &meter_;
};

/// A looping two-second fade of every fixture: intensity 0 -> 1 -> 0, colour (0, 1, 0) ->
/// (1, 0, 1) -> (0, 1, 0). Every channel moves by 1 per second, six to seven DMX steps per pass
/// at 40 Hz, so every slot changes every pass.
void buildShow(Playback &playback, unsigned devices) {
    auto fade = std::make_shared<Timeline>();
    fade->setLoops(-1);
    CorvantisFloat low(0, 0, 1, 0), high(1, 0, 1, 0);
    CorvantisColor green(BASIC_RGB), magenta(BASIC_RGB);
    green.setRGBRaw(0, 1, 0);
    magenta.setRGBRaw(1, 0, 1);
    for (unsigned n = 0; n < devices; ++n) {
        const std::string id = fixtureId(n);
        fade->setKeyframe(id + ":intensity", 0, &low, false);
        fade->setKeyframe(id + ":intensity", 1000, &high, false);
        fade->setKeyframe(id + ":intensity", 2000, &low, false);
        fade->setKeyframe(id + ":color", 0, &green, false);
        fade->setKeyframe(id + ":color", 1000, &magenta, false);
        fade->setKeyframe(id + ":color", 2000, &green, false);
    }
    playback.getTimelines()["fade"] = fade;
    auto list = std::make_shared<CueList>("fade", &playback);
    list->setCue(1, "fade");
    playback.getCueLists()["fade"] = list;
    auto layer = std::make_shared<Layer>(&playback, "show");
    layer->setPriority(0);
    layer->setMode(OVERWRITE);
    playback.getLayers()["show"] = layer;
    playback.addCueListToLayer("fade", "show", true);
}

struct Result {
    bool ok = false;
    unsigned minRate = 0, medianRate = 0, maxRate = 0;
};

const char *protocolName(Protocol protocol) { return protocol == Protocol::ArtNet ? "Art-Net" : "sACN"; }
const char *workName(Work work) {
    return work == Work::Show     ? "a show fading every fixture"
           : work == Work::Change ? "every value set every pass"
                                  : "values standing still";
}

/// One run of `universes` universes for `seconds`; prints its figures.
Result runOnce(const Options &options, unsigned universes, long seconds, Tools::CountingLog &log) {
    Result result;
    const unsigned devices = universes * fixturesPerUniverse;
    char path[] = "/tmp/corvantis-scale-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::fprintf(stderr, "corvantis-scale: cannot create the rig file in /tmp: %s\n", std::strerror(errno));
        return result;
    }
    ::close(fd);
    const bool written = writeRigFile(path, options, universes);
    std::printf("\n%s, %u universes, %u devices, %s, %ld s\n", protocolName(options.protocol), universes, devices,
                workName(options.work), seconds);
    std::fflush(stdout);

    const long rssBefore = residentKiB();
    const long heapBefore = heapKiB();
    const auto loadStart = Clock::now();
    auto rig = std::make_unique<Rig>();
    const bool loaded = written && rig->load(path);
    std::remove(path);
    if (!loaded || rig->getNumDevices() != devices) {
        std::fprintf(stderr, "corvantis-scale: the generated rig file did not load (%u devices)\n",
                     rig->getNumDevices());
        return result;
    }
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    const long rssLoaded = residentKiB();
    // What the rig holds, apart from the heap that reading the file freed and the allocator keeps.
    const long heapLoaded = heapKiB();
    malloc_trim(0);
    const long rssTrimmed = residentKiB();

    PassMeter meter(seconds);
    DMXPatch *patch = rig->getPatchAsDMXPatch("dmx");
    const std::vector<std::string> interfaceIds = patch->getInterfaceIDs();
    patch->addInterface(new MeterInterface(meter));
    rig->addFunction(INT_MIN, [&meter] { meter.begin(); });
    rig->addFunction(INT_MAX, [&meter] { meter.functionsDone(); });

    // The changer holds every fixture's value objects, as a caller that sets them at a high rate
    // would, and sets them through their own setters.
    struct Values {
        std::shared_ptr<CorvantisType> intensity, colour;
    };
    std::vector<Values> values;
    if (options.work == Work::Change) {
        values.reserve(devices);
        for (unsigned n = 0; n < devices; ++n) {
            Device *device = rig->getDevice(fixtureId(n));
            values.push_back({device->shareParam("intensity"), device->shareParam("color")});
        }
    }
    std::uint64_t changePass = 0;
    if (options.work == Work::Change)
        rig->addFunction(500, [&values, &changePass] {
            // Every channel moves by 7/255 a pass (and wraps).
            ++changePass;
            for (std::size_t n = 0; n < values.size(); ++n) {
                const double v = static_cast<double>((changePass * 7 + n) % 256) / 255.0;
                static_cast<CorvantisFloat *>(values[n].intensity.get())->setVal(static_cast<float>(v));
                static_cast<CorvantisColor *>(values[n].colour.get())->setRGBRaw(v, 1 - v, v);
            }
        });

    std::unique_ptr<Playback> playback;
    std::unique_ptr<PlaybackEngine> engine;
    const auto showStart = Clock::now();
    if (options.work == Work::Show) {
        playback = std::make_unique<Playback>(rig.get());
        buildShow(*playback, devices);
        engine = std::make_unique<PlaybackEngine>(*playback);
        engine->attach();
        playback->start();
        engine->go("show");
    }
    const double showSeconds = std::chrono::duration<double>(Clock::now() - showStart).count();
    const long rssReady = residentKiB();

    rig->init();
    const std::string loadAtStart = loadAverages();
    const std::int64_t processCpuStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = Clock::now();
    rig->run();
    std::vector<unsigned> perSecond;
    std::vector<double> cpuPerSecond;
    std::uint64_t lastPasses = rig->passCount();
    std::int64_t lastCpu = meter.threadCpu();
    auto lastTime = Clock::now();
    for (long s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        const std::uint64_t passes = rig->passCount();
        const std::int64_t cpu = meter.threadCpu();
        const auto now = Clock::now();
        perSecond.push_back(static_cast<unsigned>(passes - lastPasses));
        if (lastCpu != 0 && cpu != 0)
            cpuPerSecond.push_back(
                static_cast<double>(cpu - lastCpu) /
                static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastTime).count()));
        lastPasses = passes;
        lastCpu = cpu;
        lastTime = now;
    }
    const long rssRun = residentKiB();
    // How many of the written slots two consecutive passes changed, in the first, a middle and
    // the last universe: copies taken between passes, tried again when more than one pass went by,
    // for at most two seconds in all (a loop slower than that is not checked).
    unsigned changedSlots = 0, comparedSlots = 0;
    const auto checkEnd = Clock::now() + std::chrono::seconds(2);
    auto nextPass = [&](std::uint64_t after) {
        while (rig->passCount() == after && Clock::now() < checkEnd)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return rig->passCount() != after;
    };
    for (unsigned u : {0u, universes / 2, universes - 1}) {
        std::vector<unsigned char> before, after;
        bool consecutive = false;
        while (!consecutive && Clock::now() < checkEnd) {
            if (!nextPass(rig->passCount()))
                break;
            const std::uint64_t first = rig->passCount();
            patch->copyUniverse(u, before);
            if (!nextPass(first))
                break;
            patch->copyUniverse(u, after);
            consecutive = rig->passCount() == first + 1 && before.size() == after.size();
        }
        if (!consecutive)
            continue;
        for (unsigned slot = 0; slot < fixturesPerUniverse * slotsPerFixture && slot < after.size(); ++slot)
            changedSlots += before[slot] != after[slot];
        comparedSlots += fixturesPerUniverse * slotsPerFixture;
    }
    const std::int64_t threadCpuEnd = meter.threadCpu();
    const std::int64_t processCpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - processCpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const long tid = meter.tid();
    double statCpu = -1; // the thread's utime + stime from /proc, in seconds, as a cross-check
    if (tid != 0) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close != std::string::npos) {
            std::vector<std::string> fields;
            std::size_t at = close + 2;
            while (at < text.size() && fields.size() < 13) {
                const std::size_t space = text.find(' ', at);
                fields.push_back(text.substr(at, space - at));
                at = space == std::string::npos ? text.size() : space + 1;
            }
            if (fields.size() == 13)
                statCpu = static_cast<double>(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) /
                          static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    rig->stop();
    const std::uint64_t slow = rig->slowPassCount(), loopPasses = rig->passCount();
    if (engine)
        engine->detach();
    if (playback)
        playback->stop();

    std::uint64_t sent = 0, failed = 0;
    std::string lastError;
    for (const std::string &id : interfaceIds) {
        const DMXInterface::SendStatus status = patch->getInterface(id)->sendStatus();
        sent += status.sent;
        failed += status.failed;
        if (!status.lastError.empty())
            lastError = status.lastError;
    }

    if (perSecond.size() > 1)
        perSecond.erase(perSecond.begin()); // the first second includes the start of the loop
    if (cpuPerSecond.size() > 1)
        cpuPerSecond.erase(cpuPerSecond.begin());
    result.ok = loopPasses > 0 && sent > 0;
    if (!result.ok)
        std::fprintf(stderr, "corvantis-scale: %s\n",
                     loopPasses ? "the interfaces sent nothing" : "the loop completed no pass in the run");
    result.minRate = perSecond.empty() ? 0 : *std::min_element(perSecond.begin(), perSecond.end());
    result.medianRate = percentile(perSecond, 0.5);
    result.maxRate = perSecond.empty() ? 0 : *std::max_element(perSecond.begin(), perSecond.end());

    const std::size_t recorded = meter.passes();
    std::vector<float> functions(meter.functionsMs().begin(),
                                 meter.functionsMs().begin() + static_cast<long>(recorded));
    std::vector<float> dmx(meter.dmxMs().begin(), meter.dmxMs().begin() + static_cast<long>(recorded));
    std::vector<float> cpu(meter.cpuMs().begin(), meter.cpuMs().begin() + static_cast<long>(recorded));
    std::vector<float> total(recorded);
    for (std::size_t i = 0; i < recorded; ++i)
        total[i] = functions[i] + dmx[i];
    const double budget = 1000.0 / refreshRate;

    char showBuilt[64] = "";
    if (options.work == Work::Show)
        std::snprintf(showBuilt, sizeof showBuilt, ", show built in %.1f s", showSeconds);
    std::printf("  loaded in %.1f s%s; passes per second: min %u, median %u, max %u (over %zu s; %llu passes, "
                "%llu slow)\n",
                loadSeconds, showBuilt, result.minRate, result.medianRate, result.maxRate, perSecond.size(),
                static_cast<unsigned long long>(loopPasses), static_cast<unsigned long long>(slow));
    std::printf("  update thread CPU (of one core): %.2f over the run (/proc: %.2f); per second min %.2f, median "
                "%.2f, max %.2f; whole process %.2f\n",
                static_cast<double>(threadCpuEnd) / 1e9 / wall, statCpu / wall,
                cpuPerSecond.empty() ? 0 : *std::min_element(cpuPerSecond.begin(), cpuPerSecond.end()),
                percentile(cpuPerSecond, 0.5),
                cpuPerSecond.empty() ? 0 : *std::max_element(cpuPerSecond.begin(), cpuPerSecond.end()),
                static_cast<double>(processCpu) / 1e9 / wall);
    std::printf("  pass (ms, median / p99 / max): %s %.2f / %.2f / %.2f, DMX %.2f / %.2f / %.2f, together %.2f / "
                "%.2f / %.2f = %.0f %% / %.0f %% of the %.0f ms loop time\n",
                options.work == Work::Show     ? "engine"
                : options.work == Work::Change ? "changer"
                                               : "functions",
                percentile(functions, 0.5), percentile(functions, 0.99), percentile(functions, 1.0),
                percentile(dmx, 0.5), percentile(dmx, 0.99), percentile(dmx, 1.0), percentile(total, 0.5),
                percentile(total, 0.99), percentile(total, 1.0), 100 * percentile(total, 0.5) / budget,
                100 * percentile(total, 0.99) / budget, budget);
    std::printf("  pass CPU time of the update thread (ms, median / p99 / max): %.2f / %.2f / %.2f = %.0f %% / %.0f %% "
                "of the loop time\n",
                percentile(cpu, 0.5), percentile(cpu, 0.99), percentile(cpu, 1.0), 100 * percentile(cpu, 0.5) / budget,
                100 * percentile(cpu, 0.99) / budget);
    std::printf("  slots that one pass changed (universes 0, %u and %u): %u of %u\n", universes / 2, universes - 1,
                changedSlots, comparedSlots);
    std::printf("  datagrams sent %llu (%.0f per pass), refused %llu%s%s\n", static_cast<unsigned long long>(sent),
                loopPasses ? static_cast<double>(sent) / static_cast<double>(loopPasses) : 0.0,
                static_cast<unsigned long long>(failed), lastError.empty() ? "" : "; last error: ", lastError.c_str());
    const double perDevice = 1024.0 / devices;
    // Resident and heap figures are in KiB; their differences, per device, in bytes.
    auto bytesPerDevice = [perDevice](long kib, long kibBefore) {
        return static_cast<double>(kib - kibBefore) * perDevice;
    };
    std::printf("  loaded: resident %ld KiB (%.0f B/device; before loading %ld KiB), heap in use %ld KiB (%.0f "
                "B/device), resident after malloc_trim %ld KiB (%.0f B/device)\n",
                rssLoaded, bytesPerDevice(rssLoaded, rssBefore), rssBefore, heapLoaded,
                bytesPerDevice(heapLoaded, heapBefore), rssTrimmed, bytesPerDevice(rssTrimmed, rssBefore));
    if (options.work == Work::Show)
        std::printf("  resident with the show built %ld KiB (%.0f B/device), after running %ld KiB (%.0f B/device)\n",
                    rssReady, bytesPerDevice(rssReady, rssBefore), rssRun, bytesPerDevice(rssRun, rssBefore));
    else
        std::printf("  resident after running %ld KiB (%.0f B/device)\n", rssRun, bytesPerDevice(rssRun, rssBefore));
    std::printf("  machine load (1, 5, 15 min): %s at the start, %s at the end\n", loadAtStart.c_str(),
                loadAverages().c_str());
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        if (log.count) {
            std::printf("  log lines at WARN or above: %llu\n", static_cast<unsigned long long>(log.count));
            for (const std::string &line : log.lines)
                std::printf("    %s", line.c_str());
            log.lines.clear();
            log.count = 0;
        }
    }
    std::fflush(stdout);
    engine.reset();
    playback.reset();
    rig.reset();
    return result;
}

/// False, with the argument that is wrong in `error`, when the arguments are not understood.
bool parse(int argc, char **argv, Options &options, std::string &error) {
    if (argc < 2) {
        error = "name the protocol: artnet or sacn";
        return false;
    }
    const std::string protocol = argv[1];
    if (protocol == "artnet")
        options.protocol = Protocol::ArtNet;
    else if (protocol == "sacn")
        options.protocol = Protocol::Sacn;
    else {
        error = "unknown protocol \"" + protocol + "\" (artnet or sacn)";
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&](long low, long high, long &out) {
            if (i + 1 >= argc)
                return false;
            char *end = nullptr;
            out = std::strtol(argv[++i], &end, 10);
            return *end == '\0' && out >= low && out <= high;
        };
        long value = 0;
        if (arg == "--universes" && number(1, options.protocol == Protocol::ArtNet ? 32768 : 63999, value))
            options.universes = static_cast<unsigned>(value);
        else if (arg == "--seconds" && number(2, 3600, value))
            options.seconds = value;
        else if (arg == "--show" && options.work == Work::Still)
            options.work = Work::Show;
        else if (arg == "--change" && options.work == Work::Still)
            options.work = Work::Change;
        else if (arg == "--step")
            options.step = true;
        else {
            error = "\"" + arg + "\" is not an option here, or its value is missing or out of range";
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("corvantis-scale %s\n", Corvantis::version());
        return 0;
    }
    Options options;
    std::string error;
    if (!parse(argc, argv, options, error)) {
        std::fprintf(stderr, "corvantis-scale: %s\n\n%s", error.c_str(), usage);
        return 2;
    }
    const long seconds = options.seconds ? options.seconds : options.step ? 5 : 10;
    if (!Tools::enterPrivateNetwork(error)) {
        std::fprintf(stderr, "corvantis-scale: %s\n", error.c_str());
        return 2;
    }
    auto log = std::make_shared<Tools::CountingLog>(5);
    Logger::setMinimumLevel(LogLevel::WARN);
    Logger::setDestination(log);

    if (!options.step)
        return runOnce(options, options.universes, seconds, *log).ok ? 0 : 1;

    // The rate the loop reaches with one universe, and the largest count that keeps it.
    const Result normal = runOnce(options, 1, seconds, *log);
    if (!normal.ok)
        return 1;
    auto holds = [&](const Result &r) {
        return r.ok && r.medianRate + 1 >= normal.medianRate && r.minRate + 2 >= normal.minRate;
    };
    unsigned held = 0, broken = 0;
    for (unsigned n = options.universes; !broken; n *= 2) {
        const unsigned limit = options.protocol == Protocol::ArtNet ? 32768 : 63999;
        const Result r = runOnce(options, std::min(n, limit), seconds, *log);
        if (!r.ok)
            return 1;
        (holds(r) ? held : broken) = std::min(n, limit);
        if (!broken && n >= limit)
            break;
    }
    // A first count that broke the rate: halve it until one holds.
    for (unsigned n = broken / 2; !held && n >= 1; n /= 2) {
        const Result r = runOnce(options, n, seconds, *log);
        if (!r.ok)
            return 1;
        (holds(r) ? held : broken) = n;
    }
    // Narrow the interval to an eighth of the largest count that held.
    while (broken && held && broken - held > std::max(1u, held / 8)) {
        const unsigned n = held + (broken - held) / 2;
        const Result r = runOnce(options, n, seconds, *log);
        if (!r.ok)
            return 1;
        (holds(r) ? held : broken) = n;
    }
    std::printf("\n%s, %s: one universe runs at %u passes per second (median; min %u); the largest count that "
                "held it: %u universes%s%s\n",
                protocolName(options.protocol), workName(options.work), normal.medianRate, normal.minRate, held,
                broken ? ", broken at " : " (no count broke it)", broken ? std::to_string(broken).c_str() : "");
    return 0;
}
