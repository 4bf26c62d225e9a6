#pragma once

// The selector language of DeviceSet::select and the metadata patterns it shares with the
// metadata forms of DeviceSet::add and DeviceSet::remove. Internal to the library.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/PatternAutomaton.h"

namespace Corvantis {

class Device;
class DeviceSet;
class Rig;

namespace selector {

/// The rig's internals that selections read.
struct RigAccess {
    /// Devices by the channel they were added with.
    static const std::multimap<unsigned int, Device *> &channelIndex(const Rig &rig);
    /// The rig's devices (in pointer order, as every device set).
    static const std::set<Device *> &devices(const Rig &rig);
    /// The channel a device of the rig was filed under in the channel index.
    static unsigned int filedChannel(const Device &device);
};

// ---- limits (documented in DeviceSet.h) ---------------------------------------------------------
// Chosen so that the worst selector within them costs a small multiple of selecting "*" on a rig
// of thousands of devices (bench/selection.cpp shows the cases side by side).

/// A longer selector text is refused as a whole.
constexpr std::size_t maxSelectorLength = 65536;
/// Groups ("[...]" and the text before them); more refuse the selector.
constexpr std::size_t maxGroups = 4;
/// Tokens in all groups together; more refuse the selector.
constexpr std::size_t maxTokens = 4096;
/// Alternatives ("|") in the filter groups together (each one is a test every filtered device
/// passes through); more refuse the selector.
constexpr std::size_t maxFilterAlternatives = 8;
/// Metadata and parameter tokens (each tests every device); a repeated token counts once. More
/// refuse the selector.
constexpr std::size_t maxTests = 8;
/// Channel, metadata and parameter tokens longer than this are refused (logged).
constexpr std::size_t maxTokenLength = 1024;

/// A regular expression compiled by a caller (DeviceSet::add with a std::regex) is matched by the
/// standard library; with its backtracking engine only against values up to this length (a longer
/// value counts as lacking the key, with a warning), unless it was compiled with libstdc++'s
/// non-backtracking flag.
constexpr std::size_t maxBacktrackLength = 256;

/// How a metadata value is compared with the text of a selector.
enum class MetadataOperator {
    Equals,     ///< "^" + value + "$"  (= and ~=)
    Contains,   ///< ".*" + value + ".*" (*=)
    StartsWith, ///< "^" + value + ".*" (^=)
    EndsWith,   ///< ".*" + value + "$" ($=)
    Whole       ///< value itself (!=, whose sense the selector inverts)
};

/// A metadata value pattern, compiled once and matched as a whole against many values.
///
/// The value is ECMAScript regular-expression text. A value without metacharacters is compared
/// as plain text with the same result the regular expression gives (including "." not matching
/// line terminators); any other is compiled into a PatternAutomaton, whose match time grows with
/// the value's length only.
class MetadataPattern {
public:
    enum class Result { NoMatch, Match };

    /// Throws std::regex_error when the value is not a valid regular expression (with the
    /// standard library's reason), or one that is not supported or too large or complex to
    /// compile (see PatternAutomaton). With `compile` false the pattern is only checked, for
    /// compiling with others (then only a plain-text pattern can match on its own).
    MetadataPattern(MetadataOperator op, std::string value, bool compile = true);

    /// Whether `text` as a whole matches.
    Result match(std::string_view text) const { return matches(text) ? Result::Match : Result::NoMatch; }
    bool matches(std::string_view text) const {
        return literal_ ? matchLiteral(text) : automaton_ && automaton_->matches(text);
    }
    bool isLiteral() const { return literal_; }
    /// Plain text compared for equality (= and !=), which needs no automaton.
    bool isPlainEquality() const {
        return literal_ && (op_ == MetadataOperator::Equals || op_ == MetadataOperator::Whole);
    }
    /// The regular expression the operator builds around the value.
    const std::string &patternText() const { return pattern_; }
    /// The value as the selector gave it.
    const std::string &value() const { return value_; }

private:
    bool matchLiteral(std::string_view text) const;

    MetadataOperator op_;
    std::string value_;
    std::string pattern_;
    bool literal_;
    std::shared_ptr<const PatternAutomaton> automaton_;
};

// In-place building blocks of the selections; a null rig adds nothing.

/// Adds the rig's devices filed under channels `lower` to `upper` (walking the channel index).
void addChannels(std::set<Device *> &devices, const Rig *rig, unsigned int lower, unsigned int upper);
/// Removes the rig's devices filed under channels `lower` to `upper`.
void removeChannels(std::set<Device *> &devices, const Rig *rig, unsigned int lower, unsigned int upper);
/// Adds the rig's devices that have metadata `key` and whose match result equals `isEqual`.
void addMatching(std::set<Device *> &devices, Rig *rig, const std::string &key, const MetadataPattern &pattern,
                 bool isEqual);
/// Removes the devices that lack metadata `key` and those whose match result equals `isEqual`.
void removeMatching(std::set<Device *> &devices, const std::string &key, const MetadataPattern &pattern, bool isEqual);

/// Applies a selector text to `set` (see DeviceSet); false when it was refused, or a token or a
/// bracket was reported (logged) as malformed.
bool apply(DeviceSet &set, const std::string &text);

} // namespace selector
} // namespace Corvantis
