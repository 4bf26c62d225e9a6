#pragma once

// Whole-value matching of ECMAScript regular expressions with a deterministic automaton.
// Internal to the library: the metadata patterns of selections (see DeviceSet) use it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {
namespace selector {

/// Compiled regular expressions (ECMAScript grammar, as std::regex reads it with the global
/// locale) that answer whether a text matches them as a whole, as std::regex_match does.
///
/// The patterns are compiled together into one deterministic automaton, built in full before any
/// text is matched: a match reads the text once, one table step per byte, and answers for every
/// pattern at once, without recursion, allocation or captures. Its time grows with the text's
/// length only, whatever the patterns. What compiling may cost is bounded (Limits, Budget): a
/// pattern beyond the bounds is refused, never matched slowly.
///
/// Not supported (refused): back-references and lookahead assertions ("(?=", "(?!").
class PatternAutomaton {
public:
    /// Bounds of one pattern's size.
    struct Limits {
        /// Characters, classes and "." of the pattern, with every counted repetition written out
        /// ("a{3}" counts 3, "(ab){0,4}" counts 8).
        static constexpr std::size_t maxPositions = 128;
        /// All elements (positions, assertions, groups, repetitions) counted the same way.
        static constexpr std::size_t maxElements = 1024;
        /// Groups inside groups.
        static constexpr std::size_t maxDepth = 64;
        /// Patterns compiled together.
        static constexpr std::size_t maxPatterns = 8;
    };

    /// What the automata compiled against it may still take. A selection gives all its patterns
    /// one budget, so that the work of compiling them is bounded together.
    struct Budget {
        std::size_t positions = 128;
        std::size_t states = 256;
        std::size_t transitions = 4096; // states times the classes of bytes they tell apart
    };

    enum class Status {
        Compiled,
        Invalid,     ///< not a regular expression in the grammar (std::regex has the reason)
        Unsupported, ///< valid but not supported here (back-references, lookahead)
        TooLarge,    ///< beyond Limits or the budget's positions
        TooComplex   ///< its automaton would exceed the budget's states or transitions
    };

    /// Whether `pattern` parses and stays within Limits, without building anything; the reason
    /// when it does not.
    static Status check(std::string_view pattern, std::string *reason = nullptr);

    /// Compiles one pattern, taking its share of `budget`.
    PatternAutomaton(std::string_view pattern, Budget &budget);
    /// Compiles up to Limits::maxPatterns patterns together; bit i of `match` is pattern i's answer.
    PatternAutomaton(const std::vector<std::string> &patterns, Budget &budget);

    Status status() const { return status_; }
    /// Why the patterns were not compiled (empty when they were).
    const std::string &reason() const { return reason_; }

    /// One bit per pattern: whether `text` as a whole matches it (nothing when not compiled).
    std::uint32_t match(std::string_view text) const;
    bool matches(std::string_view text) const { return (match(text) & 1u) != 0; }
    /// `match` of up to `lanes` texts at once, stepping them side by side (several times faster
    /// than one after another, as the steps of different texts do not wait for each other).
    static constexpr std::size_t lanes = 4;
    void match(const std::string_view *texts, std::size_t count, std::uint32_t *answers) const;

    std::size_t states() const { return accepting_.size(); }
    /// Classes of bytes that the automaton does not tell apart.
    std::size_t classes() const { return classes_; }

private:
    void compile(const std::vector<std::string_view> &patterns, Budget &budget);
    // Continues a match at byte `at` in the state of `row` with the open matches `open`.
    std::uint32_t finish(std::string_view text, std::size_t at, std::uint32_t row, std::uint32_t open) const;

    Status status_ = Status::Invalid;
    std::string reason_;
    // By row (state times classes) plus class: the next row << rowShift, whether the byte ends a
    // line (clearBit), and the patterns whose open match starts before the byte (low bits).
    // Row 0 is the state from which no pattern can match any more.
    std::vector<std::uint32_t> table_;
    std::array<std::uint16_t, 256> classOf_{};
    // By state: the patterns that match when the text ends there.
    std::vector<std::uint8_t> accepting_;
    std::uint32_t classes_ = 1;
    std::uint32_t start_ = 0;
};

} // namespace selector
} // namespace Corvantis
