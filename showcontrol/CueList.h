#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/JSONNode.h"

namespace Corvantis::ShowControl {

class Playback;

/// A numbered list of cues: cue numbers (fractional, such as 1, 1.5, 2) in ascending order,
/// each naming a timeline (normally a `Cue`) of the owning playback's timeline registry.
class CueList {
public:
    /// An empty list named `name`.
    explicit CueList(std::string name, Playback *playback = nullptr);
    /// Reads "cues": each member's name is a cue number and its value a timeline id (a later
    /// equal number replaces an earlier one; a name that is not a number is skipped with a
    /// warning). The list takes `node`'s name.
    CueList(const JSONNode &node, Playback *playback);

    /// An object named by the list's name with "cues": one string member per cue, named by its
    /// number (1 as "1", 2.5 as "2.5"), in ascending order.
    JSONNode toJSON() const;

    /// The list's name (a copy).
    std::string getName() const { return name_; }
    /// The playback whose timeline registry the ids refer to (may be null).
    Playback *getPlayback() const { return playback_; }
    /// Timeline ids by ascending cue number.
    const std::map<float, std::string> &getCues() const { return cues_; }
    /// Files `timelineId` under `number`, replacing an entry of that number. A number that is
    /// not finite is refused (false).
    bool setCue(float number, std::string timelineId);
    /// Removes cue `number`, if any.
    void removeCue(float number) { cues_.erase(number); }
    /// The timeline id of cue `number`, or nothing.
    std::optional<std::string> getCue(float number) const;
    /// The first cue number after `number` (the first cue for any number below it, such as -1).
    std::optional<float> nextCue(float number) const;
    /// The last cue number before `number`.
    std::optional<float> previousCue(float number) const;

    /// The text under which a cue number is written: at most six significant digits as a
    /// standard stream writes them, or more where six would not read back the same number.
    static std::string formatCueNumber(float number);
    /// Reads a cue number as a standard stream does (leading number); nothing when the text
    /// does not start with a finite number.
    static std::optional<float> parseCueNumber(const std::string &text);

private:
    std::map<float, std::string> cues_;
    std::string name_;
    Playback *playback_ = nullptr;
};

} // namespace Corvantis::ShowControl
