#pragma once

// The selector language of DeviceSet::select and the metadata patterns it shares with the
// metadata forms of DeviceSet::add and DeviceSet::remove. Internal to the library.

#include <cstddef>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

namespace Corvantis {

class Device;
class DeviceSet;
class Rig;

namespace selector {

/// The rig's internals that selections read.
struct RigAccess {
    /// Devices by the channel they were added with.
    static const std::multimap<unsigned int, Device *> &channelIndex(const Rig &rig);
};

/// Channel, metadata and parameter tokens longer than this are refused (logged): their forms are
/// matched with backtracking regular expressions, whose stack use grows with the text.
constexpr std::size_t maxTokenLength = 1024;

/// Where the standard library has a non-backtracking mode (libstdc++), every metadata pattern is
/// matched with it: its time grows with the value's length times the pattern's size, and its
/// stack use with the pattern's size only, so neither a long value nor a pattern such as "(a*)*b"
/// can exhaust the stack or take exponential time. Back-references have no such form and are
/// refused there. Elsewhere the backtracking engine matches values up to this length, and a
/// longer value counts as not having the key, with a warning.
constexpr std::size_t maxBacktrackLength = 256;

/// How a metadata value is compared with the text of a selector.
enum class MetadataOperator {
    Equals,      ///< "^" + value + "$"  (= and ~=)
    Contains,    ///< ".*" + value + ".*" (*=)
    StartsWith,  ///< "^" + value + ".*" (^=)
    EndsWith,    ///< ".*" + value + "$" ($=)
    Whole        ///< value itself (!=, whose sense the selector inverts)
};

/// A metadata value pattern, compiled once and matched as a whole against many values.
///
/// The value is ECMAScript regular-expression text. A value without metacharacters is compared
/// as plain text with the same result the regular expression gives (including "." not matching
/// line terminators), which is fast and needs no stack.
class MetadataPattern {
public:
    enum class Result { NoMatch, Match, Unknown };

    /// Throws std::regex_error when the value is not a valid regular expression, or uses
    /// back-references where the pattern is matched without backtracking (see above).
    MetadataPattern(MetadataOperator op, std::string value);

    /// Whether `text` as a whole matches; Unknown when it is too long to match safely.
    Result match(const std::string &text) const;
    bool isLiteral() const { return literal_; }
    /// The regular expression the operator builds around the value.
    const std::string &patternText() const { return pattern_; }

private:
    bool matchLiteral(const std::string &text) const;

    MetadataOperator op_;
    std::string value_;
    std::string pattern_;
    bool literal_;
    // Compiled without backtracking where the library can (then any value length is safe).
    bool polynomial_ = false;
    std::regex regex_;
};

// In-place building blocks of the selections; a null rig adds nothing.

/// Adds the rig's devices filed under channels `lower` to `upper` (walking the channel index).
void addChannels(std::set<Device *> &devices, const Rig *rig, unsigned int lower, unsigned int upper);
/// Removes the rig's devices filed under channels `lower` to `upper`.
void removeChannels(std::set<Device *> &devices, const Rig *rig, unsigned int lower, unsigned int upper);
/// Adds the rig's devices that have metadata `key` and whose match result equals `isEqual` (a
/// value too long to match counts as lacking the key).
void addMatching(std::set<Device *> &devices, Rig *rig, const std::string &key, const MetadataPattern &pattern,
                 bool isEqual);
/// Removes the devices that lack metadata `key` and those whose match result equals `isEqual`.
void removeMatching(std::set<Device *> &devices, const std::string &key, const MetadataPattern &pattern,
                    bool isEqual);

/// Applies a selector text to `set` (see DeviceSet).
void apply(DeviceSet &set, const std::string &text);

} // namespace selector
} // namespace Corvantis
