#pragma once

// The operations of the web console's HTTP API on a running rig and its show, independent of
// HTTP: every request is checked completely before anything changes, and a refused request
// changes nothing. ConsoleServer maps URLs to these calls; the README documents them.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/JSONNode.h"
#include "showcontrol/PlaybackEngine.h"
#include "tools/PassRate.h"
#include "tools/UniverseView.h"

namespace Corvantis {
class Device;
class DMXPatch;
class Rig;
namespace Tool {
class ShowSession;
}
} // namespace Corvantis

namespace Corvantis::Console {

class LogTail;

/// An answer: an HTTP status and a JSON object ({"error": "..."} for failures).
struct ApiResponse {
    int status = 200;
    JSONNode body = JSONNode::object();

    static ApiResponse error(int status, const std::string &message);
    bool ok() const { return status >= 200 && status < 300; }
};

/// The files the console was started with, the only ones it may write (on request).
struct ConsoleFiles {
    std::string rig;
    std::string show; ///< empty without a show
};

class ConsoleApi {
public:
    /// Longest selector text a request may carry.
    static constexpr std::size_t maxSelectorLength = 4096;
    /// Most devices one answer lists in full.
    static constexpr std::size_t maxListedDevices = 1000;

    /// On `rig` (running or not), with an optional show (null: show requests are refused with
    /// 409), the log tail for the status (may be null) and the files for saving.
    ConsoleApi(Rig &rig, Tool::ShowSession *show, LogTail *log, ConsoleFiles files);

    // ---- reading ----

    /// GET /api/status: version, files, refresh and measured pass rate, passes and slow passes,
    /// grandmaster, layers (with their cues), interfaces (send state) and the last WARN+ lines.
    ApiResponse status();
    /// GET /api/universes: every universe with its interfaces and patched devices (slot ranges).
    ApiResponse universes();
    /// GET /api/universe/U[?patch=P]: {"universe": U, "patch": P, "slots": [512 numbers]}, the
    /// bytes being sent. Without a patch, the first DMX patch (by id) that has universe U.
    ApiResponse universe(const std::string &number, const std::string &patch);
    /// GET /api/devices?select=S: the devices a selector selects, by channel, in full.
    ApiResponse devices(const std::string &selector);
    /// GET /api/device/ID.
    ApiResponse device(const std::string &id);

    // ---- changing ----

    /// POST /api/set: {"select": S | "device": ID, "parameter": ..., value form} (see
    /// ParameterChange). Devices the show's programmer has captured are changed in the programmer.
    ApiResponse set(const JSONNode &request);
    /// POST /api/show/<command>: go, back, stop, release, goto ({"cue": n}), opacity ({"value":
    /// v}), each with {"layer": name}. Answers the layer as it is afterwards.
    ApiResponse showCommand(const std::string &command, const JSONNode &request);
    /// POST /api/grandmaster: {"value": v in [0, 1]}.
    ApiResponse grandmaster(const JSONNode &request);
    /// POST /api/programmer/capture {"select": S}: the selected devices' present values go into
    /// the programmer, which holds them over the show until cleared. POST /api/programmer/clear
    /// {"select": S} or {} (everything): they return to the show.
    ApiResponse programmer(const std::string &command, const JSONNode &request);
    /// POST /api/save: {"file": "rig" | "show"}: writes the file the console was started with,
    /// replacing it whole (Rig::save and Playback::saveFile, through core/FileIO).
    ApiResponse save(const JSONNode &request);

    // ---- for the live feed ----

    /// The status object without the layers and log lines (those are sent on their own).
    JSONNode statusJson();
    /// Every layer, by name, in combination order (empty without a show).
    std::vector<JSONNode> layersJson();
    /// The universe layouts (fixed while the rig runs).
    const std::vector<Tool::UniverseLayout> &layouts() const { return layouts_; }
    /// The index in `layouts()` of universe `number` (decimal text) of `patch` (empty: the first
    /// patch that has it); false with `failure` set (400 for a malformed number, 404 for a
    /// universe the rig lacks).
    bool findUniverse(const std::string &number, const std::string &patch, int &index, ApiResponse &failure) const;
    /// Copies the bytes of a layout's universe.
    bool copyUniverse(int index, std::vector<unsigned char> &out);
    /// Resolves a selector as the API does: false with `failure` set for a selector that is too
    /// long or malformed. The devices come by channel, then id.
    bool select(const std::string &selector, std::vector<Device *> &devices, ApiResponse &failure);
    /// The parameters of a device as values (the live form of deviceJson).
    JSONNode deviceValues(Device &device);
    /// The programmer's device for a captured device, or the rig's own device.
    Device *target(Device *device);
    LogTail *log() const { return log_; }
    Rig &rig() { return rig_; }

private:
    bool devicesOf(const JSONNode &request, std::vector<Device *> &devices, ApiResponse &failure);
    JSONNode layerJson(const ShowControl::PlaybackEngine::LayerStatus &status);
    ApiResponse layerAnswer(const std::string &layer);

    Rig &rig_;
    Tool::ShowSession *show_;
    LogTail *log_;
    ConsoleFiles files_;
    std::vector<Tool::UniverseLayout> layouts_;
    std::vector<DMXPatch *> layoutPatches_;
    // Cue lists by layer, read once (a show's cue lists do not change while the console runs).
    std::vector<std::pair<std::string, std::vector<std::pair<float, std::string>>>> cues_;
    std::mutex rateMutex_;
    Tool::PassRate rate_;
    std::mutex saveMutex_;
};

} // namespace Corvantis::Console
