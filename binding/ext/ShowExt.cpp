// Shows for the managed side: a playback on a rig together with the engine that plays it, as
// one handle (see binding/ext/cs/Show.cs). The handle keeps the order the core needs: the engine
// is detached and destroyed before its playback.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "binding/ext/ExtExport.h"
#include "core/Rig.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Playback.h"
#include "showcontrol/PlaybackEngine.h"

using Corvantis::Rig;
using Corvantis::ShowControl::Layer;
using Corvantis::ShowControl::Playback;
using Corvantis::ShowControl::PlaybackEngine;

namespace {

// Managed delegates marshalled by the runtime, alive for the whole process; `context` tells the
// managed side which show calls. They catch every managed exception themselves.
typedef std::uint64_t (*ClockThunk)(void *context);
typedef void (*CueThunk)(void *context, const char *layer, float cue);

} // namespace

// One layer's status as the managed side reads it (names valid during the sink's call).
struct CorvantisExtLayerStatus {
    const char *name;
    const char *timeline;
    std::uint64_t elapsed;
    std::uint64_t length;
    std::int32_t priority;
    std::int32_t active;
    std::int32_t mode;
    float opacity;
    float currentCue;
    float nextCue;
    float progress;
    std::int32_t playing;
    std::int32_t ended;
    std::int32_t released;
};
typedef void (*StatusSink)(void *context, const CorvantisExtLayerStatus *status);

struct CorvantisExtShow {
    CorvantisExtShow(Rig *rig, ClockThunk clock, CueThunk cue, void *context)
        : playback(rig), engine(std::make_unique<PlaybackEngine>(playback, makeClock(clock, context))) {
        if (cue)
            engine->addCueListener(
                [cue, context](const std::string &layer, float number) { cue(context, layer.c_str(), number); });
    }

    // A managed clock, held to never go back (the engine's time must not decrease).
    PlaybackEngine::Clock makeClock(ClockThunk clock, void *context) {
        if (!clock)
            return PlaybackEngine::steadyClock();
        return [this, clock, context] {
            std::uint64_t now = clock(context);
            std::uint64_t last = lastTime.load();
            while (now > last && !lastTime.compare_exchange_weak(last, now)) {
            }
            return now > last ? now : last;
        };
    }

    std::atomic<std::uint64_t> lastTime{0};
    Playback playback;
    std::unique_ptr<PlaybackEngine> engine;
};

namespace {

template <typename Body> int guarded(CorvantisExtShow *show, Body body) {
    if (!show)
        return 0;
    return corvantisExtGuard([&] { return body(*show) ? 1 : 0; });
}

} // namespace

// `clock` (null: the steady clock) and `cue` (null: no cue listener) are called with `context`.
CORVANTIS_EXT_EXPORT CorvantisExtShow *CorvantisExt_Show_create(Rig *rig, ClockThunk clock, CueThunk cue,
                                                                void *context) {
    if (!rig)
        return nullptr;
    return corvantisExtGuard([&] { return new CorvantisExtShow(rig, clock, cue, context); },
                             static_cast<CorvantisExtShow *>(nullptr));
}

// With `rigAlive` 0 the rig was deleted first: the engine, whose destruction would detach it
// from that rig, is left alone (its memory is given up); the playback is destroyed.
CORVANTIS_EXT_EXPORT void CorvantisExt_Show_destroy(CorvantisExtShow *show, int rigAlive) {
    if (!show)
        return;
    corvantisExtGuard([&] {
        if (!rigAlive)
            static_cast<void>(show->engine.release());
        show->engine.reset();
        delete show;
        return 0;
    });
}

CORVANTIS_EXT_EXPORT Playback *CorvantisExt_Show_playback(CorvantisExtShow *show) {
    return show ? &show->playback : nullptr;
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_load(CorvantisExtShow *show, const char *path) {
    return guarded(show, [&](CorvantisExtShow &s) { return path && s.playback.loadFile(path); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_save(CorvantisExtShow *show, const char *path, int overwrite) {
    return guarded(show, [&](CorvantisExtShow &s) { return path && s.playback.saveFile(path, overwrite != 0); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_start(CorvantisExtShow *show) {
    return guarded(show, [](CorvantisExtShow &s) {
        s.playback.start();
        return true;
    });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_stop(CorvantisExtShow *show) {
    return guarded(show, [](CorvantisExtShow &s) {
        s.playback.stop();
        return true;
    });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_isRunning(CorvantisExtShow *show) {
    return guarded(show, [](CorvantisExtShow &s) { return s.playback.isRunning(); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_attach(CorvantisExtShow *show, int pid) {
    return guarded(show, [pid](CorvantisExtShow &s) { return s.engine->attach(pid); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_detach(CorvantisExtShow *show) {
    return guarded(show, [](CorvantisExtShow &s) { return s.engine->detach(); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_isAttached(CorvantisExtShow *show) {
    return guarded(show, [](CorvantisExtShow &s) { return s.engine->isAttached(); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_pass(CorvantisExtShow *show) {
    return guarded(show, [](CorvantisExtShow &s) {
        s.engine->pass();
        return true;
    });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_go(CorvantisExtShow *show, const char *layer) {
    return guarded(show, [&](CorvantisExtShow &s) { return layer && s.engine->go(layer); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_back(CorvantisExtShow *show, const char *layer) {
    return guarded(show, [&](CorvantisExtShow &s) { return layer && s.engine->back(layer); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_goTo(CorvantisExtShow *show, const char *layer, float cue) {
    return guarded(show, [&](CorvantisExtShow &s) { return layer && s.engine->goTo(layer, cue); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_stopLayer(CorvantisExtShow *show, const char *layer) {
    return guarded(show, [&](CorvantisExtShow &s) { return layer && s.engine->stop(layer); });
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_release(CorvantisExtShow *show, const char *layer) {
    return guarded(show, [&](CorvantisExtShow &s) { return layer && s.engine->release(layer); });
}

CORVANTIS_EXT_EXPORT float CorvantisExt_Show_grandmaster(CorvantisExtShow *show) {
    return show ? show->playback.getGrandmaster() : 0.0f;
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Show_setGrandmaster(CorvantisExtShow *show, float level) {
    return guarded(show, [level](CorvantisExtShow &s) {
        s.playback.setGrandmaster(level);
        return true;
    });
}

// Under the show lock (a load replaces the layers) and the layer's lock, as the engine reads it.
CORVANTIS_EXT_EXPORT int CorvantisExt_Show_setOpacity(CorvantisExtShow *show, const char *layer, float opacity) {
    return guarded(show, [&](CorvantisExtShow &s) {
        if (!layer)
            return false;
        std::lock_guard<std::mutex> showLock(s.playback.getShowLock());
        std::shared_ptr<Layer> found = s.playback.getLayer(layer);
        if (!found)
            return false;
        std::lock_guard<std::mutex> layerLock(found->getLock());
        found->setOpacity(opacity);
        return true;
    });
}

// Hands every layer's status to `sink`, in combination order; the number of layers, or -1.
CORVANTIS_EXT_EXPORT int CorvantisExt_Show_status(CorvantisExtShow *show, StatusSink sink, void *context) {
    if (!show || !sink)
        return -1;
    return corvantisExtGuard(
        [&] {
            int count = 0;
            for (const PlaybackEngine::LayerStatus &layer : show->engine->status()) {
                CorvantisExtLayerStatus out{};
                out.name = layer.name.c_str();
                out.timeline = layer.timeline.c_str();
                out.elapsed = layer.elapsed;
                out.length = layer.length;
                out.priority = layer.priority;
                out.active = layer.active;
                out.mode = layer.mode;
                out.opacity = layer.opacity;
                out.currentCue = layer.currentCue;
                out.nextCue = layer.nextCue;
                out.progress = layer.progress;
                out.playing = layer.playing;
                out.ended = layer.ended;
                out.released = layer.released;
                sink(context, &out);
                ++count;
            }
            return count;
        },
        -1);
}
