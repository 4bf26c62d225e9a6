/*
 * Plays cues on a rig and turns key presses and a timer into commands for one selected layer. Both
 * constructors load the playback and copy the layer names from the engine's status; start() then
 * attaches the engine, starts the playback and sends a first go to the layers that have cues. From
 * there handleKey() and tick() share layers_ and selected_ to decide which layer a command
 * reaches. statusLines() asks the engine for its state on each call and formats it as text
 * columns.
 */
#include "tools/ShowMode.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "core/Logger.h"
#include "showcontrol/CueList.h"

namespace Corvantis::Tool {

namespace {

// Pads but does not cut: text longer than the width keeps its full length and pushes the later
// columns to the right.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string seconds(std::uint64_t ms) {
    std::ostringstream text;
    // The classic locale keeps the decimal point a point whatever the global locale is; 12340 ms
    // gives "12.3 s".
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed);
    text.precision(1);
    text << static_cast<double>(ms) / 1000.0 << " s";
    return text.str();
}

const char *modeName(ShowControl::BlendMode mode) {
    auto name = ShowControl::BlendModeToString.find(mode);
    // The pointer refers to the string held in the map, so it is valid only while that entry
    // exists; formatLayerStatus copies it at once.
    return name == ShowControl::BlendModeToString.end() ? "?" : name->second.c_str();
}

} // namespace

// ---- ShowSession ----

const char *const ShowSession::keyHelp =
    "keys: space go, b back, s stop layer (again: release), tab next layer, 1-9 pick layer, q quit";

// playback_ is declared before engine_, so it exists when the engine is built on it and outlives
// it on destruction. The names are copied once, so layers_ does not follow layers added to the
// playback later.
ShowSession::ShowSession(Rig &rig, const std::string &file, double autoGo)
    : playback_(&rig), engine_(playback_), autoGo_(autoGo) {
    // A failed load does not throw; it only leaves loaded_ false for ok() to report.
    loaded_ = playback_.loadFile(file);
    for (const ShowControl::PlaybackEngine::LayerStatus &status : engine_.status())
        layers_.push_back(status.name);
}

ShowSession::ShowSession(Rig &rig, const JSONNode &document, double autoGo)
    : playback_(&rig), engine_(playback_), autoGo_(autoGo) {
    loaded_ = playback_.loadJSON(document);
    for (const ShowControl::PlaybackEngine::LayerStatus &status : engine_.status())
        layers_.push_back(status.name);
}

ShowSession::~ShowSession() { stop(); }

bool ShowSession::start() {
    // When the engine cannot attach, the playback is left unstarted and no cue is fired.
    if (!engine_.attach())
        return false;
    playback_.start();
    for (const std::string &layer : layers_) {
        std::shared_ptr<ShowControl::Layer> found = playback_.getLayer(layer);
        if (found && found->getCueList() && !found->getCueList()->getCues().empty())
            engine_.go(layer);
    }
    // The first layer that has a cue list is the one the keys drive.
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        std::shared_ptr<ShowControl::Layer> found = playback_.getLayer(layers_[i]);
        // An empty cue list is enough to be selected, although it got no go above. When no layer
        // has a list, selected_ keeps its value, 0 in a new session.
        if (found && found->getCueList()) {
            selected_ = i;
            break;
        }
    }
    // The first cues have just been started, so the first automatic go is due one whole interval
    // later. The cast turns fractional seconds such as 2.5 into whole clock ticks.
    nextGo_ = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(autoGo_));
    return true;
}

void ShowSession::stop() {
    playback_.stop();
    engine_.detach();
}

void ShowSession::goSelected() {
    if (selected_ < layers_.size())
        engine_.go(layers_[selected_]);
}

bool ShowSession::handleKey(int key) {
    // Besides leaving only the quit keys working, this protects the index below. With layers
    // present, selected_ stays in range because each change to it is either wrapped or checked.
    if (layers_.empty())
        return key != 'q' && key != 'Q';
    const std::string &layer = layers_[selected_];
    switch (key) {
    case ' ':
    case 'g':
    case '\n':
    // Enter can arrive as a line feed or as a carriage return, depending on the terminal's
    // settings, so both mean go.
    case '\r': engine_.go(layer); break;
    case 'b': engine_.back(layer); break;
    case 's': {
        // s stops the layer; s on a stopped layer releases it.
        bool stopped = false;
        for (const ShowControl::PlaybackEngine::LayerStatus &status : engine_.status())
            if (status.name == layer)
                stopped = !status.playing && !status.released && status.currentCue != -1.0f;
        if (stopped)
            engine_.release(layer);
        else
            engine_.stop(layer);
        break;
    }
    // Wraps around: with three layers, index 2 is followed by 0.
    case '\t': selected_ = (selected_ + 1) % layers_.size(); break;
    case 'q':
    case 'Q': return false;
    default:
        // Key 1 is index 0. A digit beyond the last layer leaves the selection alone, as 4 does
        // with three layers.
        if (key >= '1' && key <= '9' && static_cast<std::size_t>(key - '1') < layers_.size())
            selected_ = static_cast<std::size_t>(key - '1');
        break;
    }
    return true;
}

void ShowSession::tick() {
    // Written as a negated comparison so that NaN switches the automatic go off too, along with
    // zero and negative values.
    if (!(autoGo_ > 0) || selected_ >= layers_.size())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextGo_)
        return;
    // Counted from now, not from the missed deadline, so a late tick causes one go and no burst:
    // with a 5 s interval, a tick at 12 s sets the next for 17 s. It is set before the cue check,
    // so a layer without cues is also looked at just once per interval.
    nextGo_ =
        now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(autoGo_));
    const std::string &layer = layers_[selected_];
    std::shared_ptr<ShowControl::Layer> found = playback_.getLayer(layer);
    std::shared_ptr<ShowControl::CueList> list = found ? found->getCueList() : nullptr;
    if (!list || list->getCues().empty())
        return;
    // After the last cue the demonstration starts over.
    if (found->getCurrentCue() == list->getCues().rbegin()->first)
        engine_.goTo(layer, list->getCues().begin()->first);
    else
        engine_.go(layer);
}

std::vector<std::string> ShowSession::statusLines() {
    std::vector<std::string> lines;
    const std::vector<ShowControl::PlaybackEngine::LayerStatus> statuses = engine_.status();
    for (const ShowControl::PlaybackEngine::LayerStatus &status : statuses) {
        const bool selected = selected_ < layers_.size() && layers_[selected_] == status.name;
        lines.push_back(formatLayerStatus(status, selected));
    }
    return lines;
}

std::string formatLayerStatus(const ShowControl::PlaybackEngine::LayerStatus &status, bool selected) {
    std::string line = selected ? "> " : "  ";
    line += padded(status.name, 12) + " " + padded(std::string(modeName(status.mode)), 9) + " ";
    const std::string cue = status.currentCue == -1.0f
                                ? std::string("no cue")
                                : "cue " + ShowControl::CueList::formatCueNumber(status.currentCue) +
                                      (status.timeline.empty() ? std::string() : " (" + status.timeline + ")");
    line += padded(cue, 22) + " ";
    // No next cue means "last cue" only while a cue is current; with neither, the column stays
    // blank.
    line += padded(status.nextCue == -1.0f ? std::string(status.currentCue == -1.0f ? "" : "last cue")
                                           : "next " + ShowControl::CueList::formatCueNumber(status.nextCue),
                   9) +
            " ";
    // The order of these tests matters. Released hides every other state, and ended must come
    // before the current-cue test, because a finished layer can still have a current cue and would
    // read "stopped".
    if (status.released) {
        line += "released (go starts it again)";
    } else if (!status.active) {
        line += "inactive";
    } else if (status.playing && status.progress >= 0.0f) {
        // Rounded down, so 100% appears only once the progress reaches 1. Each mark stands for 5%:
        // 47% gives 9 marks and 11 dots. The progress must not go past 1, or the count of dots
        // would drop below zero.
        const int percent = static_cast<int>(std::floor(status.progress * 100.0f));
        const int filled = percent / 5;
        line += "fade " + padded(std::to_string(percent) + "%", 4) + " [" +
                std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(20 - filled), '.') + "]";
    } else if (status.playing) {
        // A negative progress means there is no fade to draw, so the elapsed time is shown
        // instead.
        line += "running " + seconds(status.elapsed);
    } else if (status.ended) {
        line += "done";
    } else if (status.currentCue != -1.0f) {
        line += "stopped";
    } else {
        line += "idle";
    }
    return line;
}

} // namespace Corvantis::Tool
