/*
 * Samples the rig on one thread and turns the samples into a separate stream of differences for
 * each subscriber. The loop collects what the subscribers watch, reads it through the ConsoleApi
 * into a Sample, publishes that as the latest and wakes the waiting streams. Each stream's
 * nextFrame then compares the sample with what that subscriber was last sent. The mutex guards the
 * subscriber list, the latest sample and the sequence number, and is released while the rig is
 * read and while frames are built. Stopping is final: a stopped feed neither starts again nor
 * accepts subscribers.
 */
#include "tools/console/LiveFeed.h"

#include <algorithm>
#include <set>

#include "core/Device.h"
#include "tools/console/ConsoleApi.h"
#include "tools/console/LogTail.h"

namespace Corvantis::Console {

// One reading of the rig. It is filled by takeSample and shared as const afterwards, so several
// streams can read it without the lock and it lives until the last of them lets go.
struct LiveFeed::Sample {
    std::uint64_t sequence = 0;
    std::map<int, std::vector<unsigned char>> universes;
    JSONNode status;
    // Compact text of the status without its pass count, used only to detect changes; the frame
    // carries the full status.
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> layers; // name, compact text
    std::map<Device *, std::string> devices;                 // compact text of the values
    std::vector<LogLine> log;
};

// What one stream watches and what it was last sent. The sampling thread reads only the watch,
// under the feed's mutex; nextFrame changes the rest without the lock, so a subscription must be
// used by one thread at a time.
class LiveFeed::Subscription {
public:
    Subscription(LiveFeed &feed, Watch watch) : feed_(feed), watch_(std::move(watch)) {}
    const Watch &watch() const { return watch_; }

private:
    friend class LiveFeed;
    LiveFeed &feed_;
    Watch watch_;
    // What this subscriber has received.
    std::uint64_t seen_ = 0;
    // False until the first frame, which makes that frame a full one.
    bool started_ = false;
    std::vector<unsigned char> universe_;
    std::string status_;
    std::chrono::steady_clock::time_point statusSent_{};
    std::map<std::string, std::string> layers_;
    std::map<Device *, std::string> devices_;
    // Number of the last log line sent; line numbers start at 1, so 0 means none yet.
    std::uint64_t logNumber_ = 0;
};

namespace {

// Runs of changed slots: [[first, value, value, ...], ...]; runs closer than three slots merge,
// which is shorter to write than a new run.
JSONNode changedRuns(const std::vector<unsigned char> &before, const std::vector<unsigned char> &now) {
    JSONNode runs = JSONNode::array("changes");
    const std::size_t size = now.size();
    std::size_t i = 0;
    while (i < size) {
        // Slots beyond the end of `before` count as changed, so an empty `before` yields one run
        // holding the whole universe.
        if (i < before.size() && before[i] == now[i]) {
            ++i;
            continue;
        }
        // `last` is the latest changed slot and `end` scans ahead of it. Up to three unchanged
        // slots are bridged: changes at 5 and 9 give one run from 5 to 9, while changes at 5 and
        // 10 give two.
        std::size_t end = i + 1, last = i;
        while (end < size) {
            if (end >= before.size() || before[end] != now[end])
                last = end;
            else if (end - last > 3)
                break;
            ++end;
        }
        JSONNode run = JSONNode::array();
        run.push_back(JSONNode::number("", static_cast<double>(i)));
        for (std::size_t slot = i; slot <= last; ++slot)
            run.push_back(JSONNode::number("", now[slot]));
        runs.push_back(std::move(run));
        i = last + 1;
    }
    return runs;
}

JSONNode slotArray(const std::vector<unsigned char> &bytes) {
    JSONNode slots = JSONNode::array("slots");
    slots.reserve(bytes.size());
    for (unsigned char byte : bytes)
        slots.push_back(JSONNode::number("", byte));
    return slots;
}

} // namespace

// The clamp keeps the sampling period between 40 and 100 ms.
LiveFeed::LiveFeed(ConsoleApi &api, double rate) : api_(api), rate_(std::clamp(rate, 10.0, 25.0)) {}

LiveFeed::~LiveFeed() { stop(); }

void LiveFeed::start() {
    // A second call while the thread exists does nothing; assigning to a joinable std::thread
    // would terminate the program.
    if (thread_.joinable() || stopped_.load())
        return;
    thread_ = std::thread([this] { loop(); });
}

void LiveFeed::stop() {
    {
        // The flag is atomic, yet it is set under the mutex so that a waiter cannot test it, miss
        // the notification and then go to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void LiveFeed::sampleNow() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sampleNow_ = true;
    }
    wake_.notify_all();
}

std::shared_ptr<LiveFeed::Subscription> LiveFeed::subscribe(Watch watch) {
    // Devices past the limit are dropped silently; the first ones are kept.
    if (watch.devices.size() > maxWatchedDevices)
        watch.devices.resize(maxWatchedDevices);
    std::lock_guard<std::mutex> lock(mutex_);
    if (subscribers_.size() >= maxSubscribers || stopped_.load())
        return nullptr;
    auto *subscription = new Subscription(*this, std::move(watch));
    subscribers_.push_back(subscription);
    // The deleter removes the subscription from the list before freeing it, so the sampling thread
    // cannot meet a dangling pointer. It calls into the feed, which must therefore outlive its
    // subscriptions.
    return std::shared_ptr<Subscription>(subscription, [](Subscription *s) {
        s->feed_.unsubscribe(s);
        delete s;
    });
}

void LiveFeed::unsubscribe(Subscription *subscription) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscription), subscribers_.end());
}

std::size_t LiveFeed::subscribers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribers_.size();
}

void LiveFeed::loop() {
    const auto period =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate_));
    auto next = std::chrono::steady_clock::now();
    while (!stopped_.load()) {
        bool wanted;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wanted = !subscribers_.empty();
        }
        if (wanted) {
            std::shared_ptr<const Sample> sample = takeSample();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                latest_ = std::move(sample);
            }
            wake_.notify_all();
        } else {
            // The result is discarded; the call itself is what matters.
            api_.statusJson(); // keeps the pass rate's window filled
        }
        next += period;
        const auto now = std::chrono::steady_clock::now();
        // After a sample that overran its period, the schedule restarts from now instead of
        // catching up with a burst of samples.
        if (next < now)
            next = now;
        std::unique_lock<std::mutex> lock(mutex_);
        // An early wake-up moves the schedule, so the following sample comes a full period after
        // the early one.
        if (wake_.wait_until(lock, next, [this] { return stopped_.load() || sampleNow_; }))
            next = std::chrono::steady_clock::now();
        // Several requests made before this point are answered by one sample. A request that
        // arrives during sampling is still set when the wait begins, and so ends it at once.
        sampleNow_ = false;
    }
}

std::shared_ptr<const LiveFeed::Sample> LiveFeed::takeSample() {
    std::set<int> universes;
    // Sets merge what several subscribers watch, so a shared universe or device is read once per
    // sample.
    std::set<Device *> devices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Subscription *subscription : subscribers_) {
            if (subscription->watch_.universe >= 0)
                universes.insert(subscription->watch_.universe);
            devices.insert(subscription->watch_.devices.begin(), subscription->watch_.devices.end());
        }
    }
    auto sample = std::make_shared<Sample>();
    for (int index : universes) {
        std::vector<unsigned char> bytes;
        api_.copyUniverse(index, bytes);
        // Every sampled universe has 512 slots, padded with zeros, so frames can be compared slot
        // by slot.
        bytes.resize(512, 0);
        sample->universes.emplace(index, std::move(bytes));
    }
    sample->status = api_.statusJson();
    // The pass count changes on every pass; the status is compared without it.
    JSONNode compared = JSONNode::object();
    for (const JSONNode &member : sample->status)
        if (member.name() != "passes")
            compared.push_back(member);
    sample->statusText = compared.writeCompact();
    for (const JSONNode &layer : api_.layersJson())
        sample->layers.emplace_back(layer.name(), layer.writeCompact());
    for (Device *device : devices)
        sample->devices.emplace(device, api_.deviceValues(*device).writeCompact());
    if (api_.log())
        sample->log = api_.log()->lines();
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers start at 1, so a new subscriber, whose seen_ is 0, accepts whichever sample is the
    // latest.
    sample->sequence = ++sequence_;
    return sample;
}

std::string LiveFeed::nextFrame(Subscription &subscription, std::chrono::milliseconds timeout) {
    std::shared_ptr<const Sample> sample;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, timeout,
                       [&] { return stopped_.load() || (latest_ && latest_->sequence > subscription.seen_); });
        // The conditions are tested again because the wait also ends on time-out and on stop.
        if (stopped_.load() || !latest_ || latest_->sequence <= subscription.seen_)
            return std::string();
        // Holding a reference lets the frame be built without the lock, even if a newer sample
        // replaces this one meanwhile.
        sample = latest_;
    }
    Subscription &s = subscription;
    const bool full = !s.started_;
    s.started_ = true;
    s.seen_ = sample->sequence;
    JSONNode frame = JSONNode::object();
    frame.push_back(JSONNode::number("seq", static_cast<double>(sample->sequence)));
    frame.push_back(JSONNode::boolean("full", full));
    bool changed = full;

    // Only indexes from 0 up are sampled, so a watch of -1 finds nothing here and does not index
    // the layouts.
    auto universe = sample->universes.find(s.watch_.universe);
    if (universe != sample->universes.end()) {
        const auto &layout = api_.layouts()[static_cast<std::size_t>(s.watch_.universe)];
        JSONNode node = JSONNode::object("universe");
        node.push_back(JSONNode::string("patch", layout.patchId));
        node.push_back(JSONNode::number("universe", layout.universe));
        if (full) {
            node.push_back(slotArray(universe->second));
            frame.push_back(std::move(node));
        } else if (universe->second != s.universe_) {
            node.push_back(changedRuns(s.universe_, universe->second));
            frame.push_back(std::move(node));
            changed = true;
        }
        s.universe_ = universe->second;
    }

    const auto now = std::chrono::steady_clock::now();
    // A change that comes too early is not recorded as sent, so it still differs later and goes
    // out once the interval has passed. At 20 samples a second, that is at most about every tenth
    // sample.
    if (full || (sample->statusText != s.status_ && now - s.statusSent_ >= statusInterval)) {
        JSONNode status = sample->status;
        status.setName("status");
        frame.push_back(std::move(status));
        s.status_ = sample->statusText;
        s.statusSent_ = now;
        changed = true;
    }

    JSONNode layers = JSONNode::object("layers");
    for (const auto &layer : sample->layers) {
        // A layer not sent before starts with an empty text here, which differs from any JSON
        // text, so it is sent.
        std::string &sent = s.layers_[layer.first];
        if (full || sent != layer.second) {
            JSONNode parsed = JSONNode::parse(layer.second);
            parsed.setName(layer.first);
            layers.push_back(std::move(parsed));
            sent = layer.second;
        }
    }
    if (!layers.empty() || full) {
        changed = changed || !layers.empty();
        frame.push_back(std::move(layers));
    }

    JSONNode devices = JSONNode::object("devices");
    for (Device *device : s.watch_.devices) {
        auto found = sample->devices.find(device);
        // A sample taken before this subscriber joined may lack its devices; they are sent once a
        // later sample has them.
        if (found == sample->devices.end())
            continue;
        std::string &sent = s.devices_[device];
        if (full || sent != found->second) {
            JSONNode parsed = JSONNode::parse(found->second);
            parsed.setName(device->getId());
            devices.push_back(std::move(parsed));
            sent = found->second;
        }
    }
    if (!devices.empty() || full) {
        changed = changed || !devices.empty();
        frame.push_back(std::move(devices));
    }

    JSONNode log = JSONNode::array("log");
    for (const LogLine &line : sample->log) {
        // The sample carries all the lines still kept, so a reader that skipped samples gets those
        // it has not had, in order and without repeats.
        if (line.number > s.logNumber_) {
            log.push_back(JSONNode::string("", line.text));
            s.logNumber_ = line.number;
        }
    }
    if (!log.empty() || full) {
        changed = changed || !log.empty();
        frame.push_back(std::move(log));
    }
    // The sample counts as seen even when nothing changed, so the next call waits for a newer one.
    return changed ? frame.writeCompact() : std::string();
}

} // namespace Corvantis::Console
