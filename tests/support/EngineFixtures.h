#pragma once

// A small show for the playback engine tests: a rig of fixtures with an intensity, a colour and
// a gobo wheel, a playback on it and an engine timed by a clock the test sets.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Rig.h"
#include "showcontrol/Cue.h"
#include "showcontrol/CueList.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Playback.h"
#include "showcontrol/PlaybackEngine.h"

namespace Corvantis::Testing {

/// A float level in [0, 1], default 0.
inline CorvantisFloat *level(float v) { return new CorvantisFloat(v, 0, 1, 0); }

/// A gobo wheel whose positions blend smoothly: Open at 0, Stars at 100, Dots at 200.
inline CorvantisEnum *goboValue(const std::string &option = "Open") {
    auto *gobo = new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Stars", 100}, {"Dots", 200}}, FIRST, 255,
                                   "Open", SMOOTH);
    gobo->setVal(option);
    return gobo;
}

/// An RGB colour.
inline CorvantisColor *rgbValue(double r, double g, double b) {
    auto *colour = new CorvantisColor(BASIC_RGB);
    colour->setRGBRaw(r, g, b);
    return colour;
}

/// A fixture with "intensity" (float in [0, 1], default 0), "color" (RGB) and "gobo".
inline Device *fixture(const std::string &id, float intensity = 0.0f) {
    auto *device = new Device(id, 1, "Fixture");
    device->addFloatParam("intensity", intensity, 0.0f);
    device->setParam("color", rgbValue(0, 0, 0));
    device->setParam("gobo", goboValue());
    return device;
}

/// Rig, playback and engine; the engine's clock reads `now`.
struct EngineShow {
    explicit EngineShow(std::initializer_list<const char *> devices = {"a", "b"}) {
        for (const char *id : devices)
            rig.addDevice(fixture(id));
        playback.start();
    }

    /// Sets the clock and runs one pass.
    void passAt(std::uint64_t ms) {
        now = ms;
        engine.pass();
    }

    /// A cue fading every key ("device:param") to its target; the fade starts from the state
    /// showing (a current-state keyframe at 0).
    std::shared_ptr<ShowControl::Cue> addCue(const std::string &id, float upfade, float downfade, float delay,
                                             const std::vector<std::pair<std::string, CorvantisType *>> &targets) {
        auto cue = std::make_shared<ShowControl::Cue>();
        cue->setUpfade(upfade);
        cue->setDownfade(downfade);
        cue->setDelay(delay);
        for (const auto &target : targets) {
            cue->setKeyframe(target.first, 0, nullptr, true);
            cue->setKeyframe(target.first, 1000, target.second, false);
            delete target.second;
        }
        playback.getTimelines()[id] = cue;
        return cue;
    }

    /// A cue list of (number, timeline id) entries.
    std::shared_ptr<ShowControl::CueList> addCueList(const std::string &name,
                                                     const std::vector<std::pair<float, std::string>> &cues) {
        auto list = std::make_shared<ShowControl::CueList>(name, &playback);
        for (const auto &cue : cues)
            list->setCue(cue.first, cue.second);
        playback.getCueLists()[name] = list;
        return list;
    }

    /// A layer filed under its name.
    std::shared_ptr<ShowControl::Layer> addLayer(const std::string &name, int priority = 0,
                                                 ShowControl::BlendMode mode = ShowControl::OVERWRITE,
                                                 float opacity = 1.0f, const std::string &cueList = "") {
        auto layer = std::make_shared<ShowControl::Layer>(&playback, name);
        layer->setPriority(priority);
        layer->setMode(mode);
        layer->setOpacity(opacity);
        playback.getLayers()[name] = layer;
        if (!cueList.empty())
            playback.addCueListToLayer(cueList, name, true);
        return layer;
    }

    CorvantisType *param(const std::string &device, const std::string &name) {
        return rig.getDevice(device)->getParam(name);
    }
    float intensity(const std::string &device) { return rig.getDevice(device)->getIntensity()->getVal(); }

    Rig rig;
    ShowControl::Playback playback{&rig};
    std::uint64_t now = 0;
    ShowControl::PlaybackEngine engine{playback, [this] { return now; }};
};

} // namespace Corvantis::Testing
