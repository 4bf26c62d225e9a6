#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/PatternAutomaton.h"

using namespace Corvantis::selector;
using Status = PatternAutomaton::Status;

namespace {

std::regex reference(const std::string &pattern) {
    return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
}

// Every text of up to `length` bytes over a few bytes that patterns tell apart: letters, a word
// and a non-word character, a digit, both line terminators and a byte above 127.
std::vector<std::string> texts(std::size_t length) {
    const std::string bytes = "ab_ 0\n\r\xe4";
    std::vector<std::string> all = {""};
    for (std::size_t from = 0, n = 1; n <= length; ++n) {
        const std::size_t to = all.size();
        for (std::size_t i = from; i < to; ++i) {
            for (char c : bytes)
                all.push_back(all[i] + c);
        }
        from = to;
    }
    return all;
}

std::string shown(const std::string &text) {
    std::string out;
    for (unsigned char c : text)
        out += c == '\n'   ? "\\n"
               : c == '\r' ? "\\r"
               : c > 127   ? "\\x" + std::to_string(c)
                           : std::string(1, static_cast<char>(c));
    return out;
}

} // namespace

// Whole-text answers equal std::regex_match's, the standard library's quirks included.
TEST(PatternAutomaton, AnswersAsStdRegexDoes) {
    const char *patterns[] = {
        // characters, ".", class escapes, escapes the standard library reads its own way
        // clang-format off
        "a", "ab", ".", "..", "\\d", "\\D", "\\w\\W", "\\s", "\\S", "]", "a}", "\\cJ", "\\ca", "\\x61", "\\u0161",
        "\\0", "\\n", "\\.", "\\q", "\xe4",
        // clang-format on
        // groups, alternatives, quantifiers (stacked, lazy, counted)
        // clang-format off
        "(a)", "(?:ab)", "a|b", "a||b", "(|a)", "()", "a*", "a+", "a?", "a*?", "a**", "a+*", "a?+", "a{2}", "a{0}",
        "(a){0}b", "a{1,2}", "a{2,}", "a{1}{2}", "a{0,0}", "(a|b)*", "((a*)*)*b", "(a*b*)*", "(ab|a)(bb|b)?",
        // clang-format on
        // assertions
        // clang-format off
        "^a", "a$", "^^a", "a$$", "(^a)", "(a$)b", "a^", "$a", "\\ba", "a\\b", "\\b", "\\B", "a\\Bb", "\\b_\\b",
        "(\\b|a)*", "x?\\b\\w",
        // clang-format on
        // bracket expressions
        // clang-format off
        "[]", "[^]", "[ab]", "[^a]", "[a-b]", "[a-]", "[-a]", "[]a]", "[a-b-0]", "[--/]", "[\\d_]", "[^\\w]",
        "[\\b]", "[\\]]", "[\\^]", "[^^]", "[\\x61-\\x62]", "[[:alpha:]]", "[[:digit:][:space:]]", "[[.a.]]",
        "[[=a=]]", "[.]", "[\\D]", "[^\\D]",
        // clang-format on
        // the forms selections build around a value
        // clang-format off
        "^a.*", ".*a$", ".*a.*", ".*\\n.*", ".*a\\nb.*", "^.*$", ".*", ".*$", "^a.*b", ".*(a|\\n).*", ".*\\b.*",
        ".*a\\b.*", ".*a.*b.*",
        // clang-format on
    };
    const std::vector<std::string> all = texts(3);
    for (const char *pattern : patterns) {
        SCOPED_TRACE(pattern);
        PatternAutomaton::Budget budget;
        PatternAutomaton automaton(pattern, budget);
        ASSERT_EQ(automaton.status(), Status::Compiled) << automaton.reason();
        const std::regex expected = reference(pattern);
        for (const std::string &text : all)
            ASSERT_EQ(automaton.matches(text), std::regex_match(text, expected)) << "\"" << shown(text) << "\"";
    }
}

// Patterns compiled together give each the answer it gives alone, also when four texts are
// matched side by side and their automata give up at different bytes.
TEST(PatternAutomaton, PatternsCompiledTogetherAnswerAsAlone) {
    const std::vector<std::vector<std::string>> sets = {
        {".*ab.*", ".*ba.*", ".*a\\n.*", ".*b$", "^a.*", "a|b", "(ab)*", ".*\\b_.*"},
        {"^a$", "^.*$", ".*", "\\w*", "(a|\\n)+", "[^a]*b"},
    };
    std::vector<std::string> all = texts(4);
    all.push_back(std::string(300, 'a') + "\nb");
    all.push_back(std::string(100, 'b') + "ab" + std::string(77, '_'));
    for (const auto &patterns : sets) {
        PatternAutomaton::Budget budget;
        PatternAutomaton together(patterns, budget);
        ASSERT_EQ(together.status(), Status::Compiled) << together.reason();
        std::vector<std::regex> alone;
        for (const std::string &p : patterns)
            alone.push_back(reference(p));
        for (std::size_t first = 0; first + PatternAutomaton::lanes <= all.size(); first += 3) {
            std::string_view batch[PatternAutomaton::lanes];
            for (std::size_t l = 0; l < PatternAutomaton::lanes; ++l)
                batch[l] = all[(first + l * 97) % all.size()];
            std::uint32_t answers[PatternAutomaton::lanes];
            together.match(batch, PatternAutomaton::lanes, answers);
            for (std::size_t l = 0; l < PatternAutomaton::lanes; ++l) {
                const std::string text(batch[l]);
                ASSERT_EQ(answers[l], together.match(text)) << shown(text);
                for (std::size_t p = 0; p < patterns.size(); ++p)
                    ASSERT_EQ((answers[l] >> p) & 1u, std::regex_match(text, alone[p]) ? 1u : 0u)
                        << patterns[p] << " on \"" << shown(text) << "\"";
            }
        }
    }
}

TEST(PatternAutomaton, RefusesWhatItDoesNotSupportOrCannotBound) {
    struct Case {
        std::string pattern;
        Status status;
        const char *reason; // start of the reason
    } cases[] = {
        {"(?=a)a", Status::Unsupported, "lookahead assertions are not supported"},
        {"a(?!b)", Status::Unsupported, "lookahead assertions are not supported"},
        {"(a)\\1", Status::Unsupported, "back-references are not supported"},
        {"(a", Status::Invalid, ""},
        {"a{2,1}", Status::Invalid, ""},
        {"[b-a]", Status::Invalid, ""},
        {"a{129}", Status::TooLarge, "pattern too large: more than 128 characters and classes"},
        {"(ab){65}", Status::TooLarge, "pattern too large"},
        {"(((a){9}){9}){9}", Status::TooLarge, "pattern too large"},
        {"(){1025}", Status::TooLarge, "pattern too large"},
        {std::string(65, '(') + std::string(65, ')'), Status::TooLarge, "pattern too large"},
        {".*a.{9}b", Status::TooComplex, "patterns too complex: their automaton would need more than 256 states"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string reason;
        PatternAutomaton::Budget budget;
        PatternAutomaton automaton(c.pattern, budget);
        EXPECT_EQ(automaton.status(), c.status);
        EXPECT_EQ(automaton.reason().rfind(c.reason, 0), 0u) << automaton.reason();
        EXPECT_FALSE(automaton.matches("ab"));
        if (c.status != Status::TooComplex) {
            EXPECT_EQ(PatternAutomaton::check(c.pattern, &reason), c.status);
        }
    }
    // At the limits.
    for (const std::string &pattern :
         std::vector<std::string>{"a{128}", "(ab){64}", std::string(64, '(') + std::string(64, ')'), ".*a.{6}b"}) {
        PatternAutomaton::Budget budget;
        EXPECT_EQ(PatternAutomaton(pattern, budget).status(), Status::Compiled) << pattern;
    }
}

// Automata compiled against one budget share it: what one takes, the next cannot.
TEST(PatternAutomaton, AutomataShareTheirBudget) {
    PatternAutomaton::Budget budget;
    PatternAutomaton first(".*a.{5}b", budget); // remembers which of the last six bytes were "a"
    ASSERT_EQ(first.status(), Status::Compiled);
    EXPECT_GT(first.states(), 64u);
    EXPECT_EQ(budget.states, PatternAutomaton::Budget().states - first.states());
    PatternAutomaton second(".*a.{5}b", budget);
    EXPECT_EQ(second.status(), Status::Compiled);
    PatternAutomaton third(".*a.{5}b", budget);
    EXPECT_EQ(third.status(), Status::TooComplex);
    PatternAutomaton small("ab", budget);
    EXPECT_EQ(small.status(), Status::Compiled);

    PatternAutomaton::Budget positions;
    EXPECT_EQ(PatternAutomaton("a{100}", positions).status(), Status::Compiled);
    EXPECT_EQ(PatternAutomaton("a{29}", positions).status(), Status::TooLarge);
    EXPECT_EQ(PatternAutomaton("a{28}", positions).status(), Status::Compiled);
}
