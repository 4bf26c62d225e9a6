#pragma once

// The show mode of `corvantis run --show` and `corvantis serve --show`: a playback played on the
// rig by the playback engine, cue keys, and a status line per layer.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/JSONNode.h"
#include "core/Rig.h"
#include "showcontrol/Playback.h"
#include "showcontrol/PlaybackEngine.h"

namespace Corvantis::Tool {

/// A show loaded from a playback file and played on a rig by the playback engine.
class ShowSession {
public:
    /// Keys understood by `handleKey`, for the help line.
    static const char *const keyHelp;

    /// Loads `file` into a playback on `rig`; `ok()` tells whether it loaded. With `autoGo`
    /// above 0, `tick` issues go on the selected layer every `autoGo` seconds (wrapping to the
    /// first cue after the last), for unattended demonstrations.
    ShowSession(Rig &rig, const std::string &file, double autoGo);
    /// The same from a playback document read already.
    ShowSession(Rig &rig, const JSONNode &document, double autoGo);
    ~ShowSession();
    ShowSession(const ShowSession &) = delete;
    ShowSession &operator=(const ShowSession &) = delete;

    bool ok() const { return loaded_; }
    /// Registers the engine with the rig's loop, starts the playback and starts the first cue
    /// of every layer that has a cue list. Call before the rig runs.
    bool start();
    /// Stops the playback and leaves the rig's loop (call with the rig stopped or running).
    void stop();

    /// Acts on one key; false when it asks to quit.
    bool handleKey(int key);
    /// Issues the automatic go when it is due.
    void tick();
    /// One line per layer: selection mark, name, mode, current cue, timeline and fade progress.
    std::vector<std::string> statusLines();

    /// The playback and its engine (the web console drives them directly).
    ShowControl::Playback &playback() { return playback_; }
    ShowControl::PlaybackEngine &engine() { return engine_; }
    /// The layer names in combination order.
    const std::vector<std::string> &layers() const { return layers_; }

private:
    void goSelected();

    ShowControl::Playback playback_;
    ShowControl::PlaybackEngine engine_;
    bool loaded_ = false;
    std::vector<std::string> layers_; // in combination order
    std::size_t selected_ = 0;
    double autoGo_ = 0;
    std::chrono::steady_clock::time_point nextGo_;
};

/// "> main         OVERWRITE cue 2 (warm)         next 3    fade  45% [#########...........]" for
/// one layer ("last cue" on the last one; "released" once released).
std::string formatLayerStatus(const ShowControl::PlaybackEngine::LayerStatus &status, bool selected);

} // namespace Corvantis::Tool
