#pragma once

// The console's live updates: one sampling thread reads the rig at a fixed rate (10 to 25 times
// a second) from outside the update loop, and every subscriber (one server-sent event stream)
// gets, per sample, only what changed since the frame it last received.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/JSONNode.h"

namespace Corvantis {
class Device;
}

namespace Corvantis::Console {

class ConsoleApi;

/// What one subscriber follows besides the status, the layers and the log.
struct Watch {
    /// Index of the universe in ConsoleApi::layouts(), or -1 for none.
    int universe = -1;
    /// Devices whose parameter values it follows (at most `LiveFeed::maxWatchedDevices`).
    std::vector<Device *> devices;
};

/// Samples the rig through a ConsoleApi and hands out frames.
///
/// A frame is one JSON object: "seq" (the sample number), "full" (true in a subscriber's first
/// frame, which holds everything), and only the parts that changed for that subscriber:
///   "universe": {"patch", "universe", "slots": [512]} in a full frame, else
///               {"patch", "universe", "changes": [[first slot (0-based), value, value, ...], ...]}
///   "status":   ConsoleApi::statusJson (at most every `statusInterval`, when it changed)
///   "layers":   {name: layer} for the layers that changed
///   "devices":  {id: parameter values} for the watched devices whose values changed
///   "log":      the WARN+ lines logged since the last frame
/// Each subscriber is compared with what it received itself, so a slow reader that misses
/// samples still ends up with the current state. Sampling reads the universes with
/// DMXPatch::copyUniverse and the layers with PlaybackEngine::status: the update thread does no
/// work for the feed, it only waits the moment a copy takes.
class LiveFeed {
public:
    static constexpr std::size_t maxSubscribers = 16;
    static constexpr std::size_t maxWatchedDevices = 64;
    static constexpr std::chrono::milliseconds statusInterval{500};

    class Subscription;

    /// `rate` samples per second, clamped into [10, 25].
    LiveFeed(ConsoleApi &api, double rate = 20);
    /// Stops the sampling thread.
    ~LiveFeed();
    LiveFeed(const LiveFeed &) = delete;
    LiveFeed &operator=(const LiveFeed &) = delete;

    /// Starts the sampling thread (the pass rate is sampled even while nobody subscribes).
    void start();
    /// Stops sampling and wakes every waiting subscriber; `nextFrame` then returns at once.
    void stop();
    bool stopped() const { return stopped_.load(); }
    /// Takes the next sample at once rather than at its time (a cue started: the streams hear of
    /// it without waiting for the next period). Any thread.
    void sampleNow();

    /// A new subscriber, or null when `maxSubscribers` are subscribed. It unsubscribes when the
    /// last reference goes.
    std::shared_ptr<Subscription> subscribe(Watch watch);
    std::size_t subscribers() const;
    double rate() const { return rate_; }

    /// Waits up to `timeout` for a sample the subscriber has not seen and returns its frame:
    /// the whole state the first time, then what changed ("" when nothing did, on time-out and
    /// once stopped).
    std::string nextFrame(Subscription &subscription, std::chrono::milliseconds timeout);

private:
    struct Sample;
    void loop();
    std::shared_ptr<const Sample> takeSample();
    void unsubscribe(Subscription *subscription);

    ConsoleApi &api_;
    double rate_;
    std::atomic<bool> stopped_{false};
    bool sampleNow_ = false; // guarded by mutex_
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Subscription *> subscribers_;
    std::shared_ptr<const Sample> latest_;
    std::uint64_t sequence_ = 0;
};

} // namespace Corvantis::Console
