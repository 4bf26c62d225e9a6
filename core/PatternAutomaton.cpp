#include "core/PatternAutomaton.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <unordered_set>
#include <utility>

namespace Corvantis {
namespace selector {

namespace {

// ---- boundary contexts ----------------------------------------------------------------------------
//
// Assertions hold or fail at a boundary between two bytes of the text. What they test of it is
// its context: whether it is the start or the end of the text, and whether the bytes before and
// after it are word characters (none before the start or after the end). A condition is the set
// of contexts where it holds, one bit per context.

typedef std::uint16_t Contexts;

constexpr unsigned atStart = 1, atEnd = 2, wordBefore = 4, wordAfter = 8;
constexpr Contexts everyContext = 0xFFFF;

template <typename Holds> constexpr Contexts contextsWhere(Holds holds) {
    Contexts set = 0;
    for (unsigned context = 0; context < 16; ++context) {
        if (holds(context))
            set = static_cast<Contexts>(set | (1u << context));
    }
    return set;
}

constexpr Contexts lineBegin = contextsWhere([](unsigned c) { return (c & atStart) != 0; });
constexpr Contexts lineEnd = contextsWhere([](unsigned c) { return (c & atEnd) != 0; });
constexpr Contexts wordBoundary =
    contextsWhere([](unsigned c) { return ((c & wordBefore) != 0) != ((c & wordAfter) != 0); });
constexpr Contexts notWordBoundary = static_cast<Contexts>(~wordBoundary);

typedef std::bitset<256> ByteSet;

// ---- parsing ----------------------------------------------------------------------------------
//
// The grammar and its quirks follow the standard library's ECMAScript reading (libstdc++), so that
// a pattern means here what it means to std::regex: "]" and "}" alone are ordinary characters,
// "\cX" is the character X, "\uNNNN" keeps the low byte, quantifiers may follow quantifiers
// ("a**"), "[]" matches nothing, ranges compare characters as `char`. Whatever this parser does not
// accept is left to std::regex to explain (see MetadataPattern), so only accepted patterns need to
// agree exactly; the tests and the selector fuzz target compare the two.

struct Node {
    enum Kind { Bytes, Assertion, Sequence, Choice, Repeat };
    explicit Node(Kind k) : kind(k) {}
    Kind kind;
    Contexts condition = everyContext;       // Assertion
    ByteSet bytes;                           // Bytes
    std::vector<int> children;               // Sequence, Choice: in order; Repeat: one
    std::size_t min = 0, max = 0;            // Repeat; max == unbounded for no upper bound
    std::size_t positions = 0, elements = 0; // written out (saturating)
};

constexpr std::size_t unbounded = static_cast<std::size_t>(-1);

struct Failure {
    PatternAutomaton::Status status;
    std::string reason;
};

std::size_t saturatingAdd(std::size_t a, std::size_t b) { return a > unbounded - b ? unbounded : a + b; }

std::size_t saturatingMultiply(std::size_t a, std::size_t b) {
    if (a == 0 || b == 0)
        return 0;
    return a > unbounded / b ? unbounded : a * b;
}

// The byte sets of character classes as std::regex_traits<char> (the global locale) sees them.
// Those of the class escapes ("\d", "\s", "\w", and "\w" for word boundaries) are computed once
// per named locale: the standard library looks the locale's facet up for every byte it tests.
class ClassTables {
public:
    ByteSet named(const std::string &name) const {
        auto mask = traits_.lookup_classname(name.begin(), name.end(), false);
        if (mask == 0)
            throw Failure{PatternAutomaton::Status::Invalid, "invalid character class"};
        ByteSet set;
        for (unsigned c = 0; c < 256; ++c)
            set[c] = traits_.isctype(static_cast<char>(c), mask);
        return set;
    }

    // 'd', 's' or 'w'.
    const ByteSet &escape(char name) const {
        const std::size_t which = name == 'd' ? 0 : name == 's' ? 1 : 2;
        if (!escapes_) {
            const std::string locale = traits_.getloc().name();
            if (locale != "*") {
                static std::mutex mutex;
                static std::map<std::string, std::array<ByteSet, 3>> known;
                std::lock_guard<std::mutex> guard(mutex);
                auto found = known.find(locale);
                if (found == known.end())
                    found = known.emplace(locale, compute()).first;
                escapes_ = &found->second;
            } else {
                own_ = compute();
                escapes_ = &own_;
            }
        }
        return (*escapes_)[which];
    }
    const ByteSet &word() const { return escape('w'); }
    const std::regex_traits<char> &traits() const { return traits_; }

private:
    std::array<ByteSet, 3> compute() const { return {named("d"), named("s"), named("w")}; }

    std::regex_traits<char> traits_;
    mutable const std::array<ByteSet, 3> *escapes_ = nullptr;
    mutable std::array<ByteSet, 3> own_;
};

class Parser {
public:
    Parser(std::string_view text, std::vector<Node> &nodes, const ClassTables &classes)
        : text_(text), nodes_(nodes), classes_(classes) {}

    int parse() {
        int root = disjunction();
        if (at_ != text_.size())
            invalid(); // an unmatched ")" or a token no term starts with
        return root;
    }

    bool usesWordBoundaries() const { return usesWord_; }

private:
    // Reasons for invalid patterns come from std::regex; this one shows only where the two differ.
    [[noreturn]] void invalid() { throw Failure{PatternAutomaton::Status::Invalid, "not supported"}; }
    [[noreturn]] void unsupported(const char *what) { throw Failure{PatternAutomaton::Status::Unsupported, what}; }

    bool atEndOfText() const { return at_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

    int add(Node node) {
        nodes_.push_back(std::move(node));
        return static_cast<int>(nodes_.size() - 1);
    }

    // Sizes are checked as soon as a node is complete, so that a huge repetition is refused before
    // anything is written out.
    int finish(Node node) {
        if (node.positions > PatternAutomaton::Limits::maxPositions ||
            node.elements > PatternAutomaton::Limits::maxElements)
            tooLarge();
        return add(std::move(node));
    }

    [[noreturn]] void tooLarge() {
        using Limits = PatternAutomaton::Limits;
        throw Failure{PatternAutomaton::Status::TooLarge,
                      "pattern too large: more than " + std::to_string(Limits::maxPositions) +
                          " characters and classes, " + std::to_string(Limits::maxElements) + " elements or " +
                          std::to_string(Limits::maxDepth) + " nested groups, with counted repetitions written out"};
    }

    int bytesNode(const ByteSet &bytes) {
        Node node(Node::Bytes);
        node.bytes = bytes;
        node.positions = node.elements = 1;
        return finish(std::move(node));
    }

    int assertionNode(Contexts condition) {
        Node node(Node::Assertion);
        node.condition = condition;
        node.elements = 1;
        return finish(std::move(node));
    }

    int disjunction() {
        std::vector<int> alternatives{alternative()};
        while (!atEndOfText() && peek() == '|') {
            ++at_;
            alternatives.push_back(alternative());
        }
        if (alternatives.size() == 1)
            return alternatives[0];
        Node node(Node::Choice);
        node.elements = 1;
        for (int child : alternatives) {
            node.positions = saturatingAdd(node.positions, nodes_[child].positions);
            node.elements = saturatingAdd(node.elements, nodes_[child].elements);
        }
        node.children = std::move(alternatives);
        return finish(std::move(node));
    }

    int alternative() {
        Node node(Node::Sequence);
        node.elements = 1;
        for (int term; (term = this->term()) >= 0;) {
            node.positions = saturatingAdd(node.positions, nodes_[term].positions);
            node.elements = saturatingAdd(node.elements, nodes_[term].elements);
            node.children.push_back(term);
        }
        return finish(std::move(node));
    }

    // A term, or -1 when the next token starts none (the end, "|", ")" and quantifiers).
    int term() {
        if (atEndOfText())
            return -1;
        const char c = peek();
        if (c == '^') {
            ++at_;
            return assertionNode(lineBegin);
        }
        if (c == '$') {
            ++at_;
            return assertionNode(lineEnd);
        }
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            const bool boundary = peek(1) == 'b';
            at_ += 2;
            usesWord_ = true;
            return assertionNode(boundary ? wordBoundary : notWordBoundary);
        }
        if (c == '(' && peek(1) == '?' && (peek(2) == '=' || peek(2) == '!'))
            unsupported("lookahead assertions are not supported");
        int atom = this->atom();
        if (atom < 0)
            return -1;
        while (quantifier(atom))
            ;
        return atom;
    }

    int atom() {
        const char c = peek();
        switch (c) {
        case '|':
        case ')':
        case '*':
        case '+':
        case '?':
        case '{': return -1;
        case '.': {
            ++at_;
            ByteSet any;
            any.set();
            any['\n'] = any['\r'] = false;
            return bytesNode(any);
        }
        case '(': {
            ++at_;
            // Nesting is bounded before it is followed, so that parsing never runs deep.
            if (++depth_ > PatternAutomaton::Limits::maxDepth)
                tooLarge();
            if (peek() == '?') {
                if (peek(1) != ':')
                    invalid();
                at_ += 2;
            }
            int inner = disjunction();
            if (atEndOfText() || peek() != ')')
                invalid();
            ++at_;
            --depth_;
            return inner;
        }
        case '[': ++at_; return bytesNode(bracket());
        case '\\': {
            ++at_;
            ByteSet bytes;
            if (!escape(false, bytes))
                invalid();
            return bytesNode(bytes);
        }
        default: ++at_; return bytesNode(ByteSet().set(static_cast<unsigned char>(c)));
        }
    }

    // Reads the escape after a "\" into `bytes`; false for forms that are no character or class
    // there (back-references, and "\B" in a bracket).
    bool escape(bool inBracket, ByteSet &bytes, bool *isClass = nullptr, char *single = nullptr) {
        if (atEndOfText())
            invalid();
        const char c = text_[at_++];
        auto one = [&](char value) {
            bytes.set(static_cast<unsigned char>(value));
            if (single)
                *single = value;
            return true;
        };
        switch (c) {
        case '0': return one('\0');
        case 'f': return one('\f');
        case 'n': return one('\n');
        case 'r': return one('\r');
        case 't': return one('\t');
        case 'v': return one('\v');
        case 'b': return inBracket ? one('\b') : false; // outside brackets taken as an assertion
        case 'B': return false;
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W': {
            ByteSet set = classes_.escape(static_cast<char>(c | 0x20));
            if (c == 'D' || c == 'S' || c == 'W')
                set.flip();
            bytes |= set;
            if (isClass)
                *isClass = true;
            return true;
        }
        case 'c':
            if (atEndOfText())
                invalid();
            return one(text_[at_++]);
        case 'x':
        case 'u': {
            const int digits = c == 'x' ? 2 : 4;
            long value = 0;
            for (int i = 0; i < digits; ++i) {
                if (atEndOfText() || !std::isxdigit(static_cast<unsigned char>(peek())))
                    invalid();
                value = value * 16 + classes_.traits().value(text_[at_++], 16);
            }
            return one(static_cast<char>(value)); // the standard library keeps the low byte
        }
        default:
            if (c >= '1' && c <= '9')
                unsupported("back-references are not supported");
            return one(c);
        }
    }

    // The bytes of a bracket expression; the "[" is read.
    ByteSet bracket() {
        ByteSet bytes;
        bool negated = false;
        if (peek() == '^' && !atEndOfText()) {
            negated = true;
            ++at_;
        }
        // What the previous item was: nothing, a character (which a "-" may extend to a range) or a
        // class.
        enum class Last { None, Char, Class } last = Last::None;
        char lastChar = 0;
        auto pushChar = [&](char value) {
            if (last == Last::Char)
                bytes.set(static_cast<unsigned char>(lastChar));
            last = Last::Char;
            lastChar = value;
        };
        auto pushClass = [&] {
            if (last == Last::Char)
                bytes.set(static_cast<unsigned char>(lastChar));
            last = Last::Class;
        };
        auto range = [&](char from, char to) {
            if (from > to)
                invalid();
            for (unsigned c = 0; c < 256; ++c) {
                const char value = static_cast<char>(c);
                if (from <= value && value <= to)
                    bytes.set(c);
            }
        };
        // An ordinary character or an escape giving one; false (nothing read) otherwise.
        auto tryChar = [&](char &value) {
            if (atEndOfText())
                invalid();
            const char c = peek();
            if (c == '-' || c == ']')
                return false;
            if (c == '[' && (peek(1) == '.' || peek(1) == ':' || peek(1) == '='))
                return false;
            if (c != '\\') {
                ++at_;
                value = c;
                return true;
            }
            const std::size_t before = at_;
            ++at_;
            ByteSet scratch;
            bool isClass = false;
            char single = 0;
            if (!escape(true, scratch, &isClass, &single))
                invalid();
            if (isClass) {
                at_ = before;
                return false;
            }
            value = single;
            return true;
        };

        char value = 0;
        if (tryChar(value))
            pushChar(value);
        else if (peek() == '-') {
            ++at_;
            pushChar('-');
        }
        for (;;) {
            if (atEndOfText())
                invalid();
            const char c = peek();
            if (c == ']') {
                ++at_;
                break;
            }
            if (c == '[' && (peek(1) == '.' || peek(1) == ':' || peek(1) == '=')) {
                const char kind = peek(1);
                at_ += 2;
                std::size_t close = text_.find(kind, at_);
                if (close == std::string_view::npos || close + 1 >= text_.size() || text_[close + 1] != ']')
                    invalid();
                std::string name(text_.substr(at_, close - at_));
                at_ = close + 2;
                if (kind == ':') {
                    pushClass();
                    bytes |= classes_.named(name);
                } else {
                    std::string symbol = classes_.traits().lookup_collatename(name.begin(), name.end());
                    if (symbol.empty())
                        invalid();
                    if (kind == '.') {
                        bytes.set(static_cast<unsigned char>(symbol[0]));
                        if (symbol.size() == 1)
                            pushChar(symbol[0]);
                        else
                            pushClass();
                    } else {
                        pushClass();
                        equivalence(symbol, bytes);
                    }
                }
                continue;
            }
            if (tryChar(value)) {
                pushChar(value);
                continue;
            }
            if (c == '-') {
                ++at_;
                if (peek() == ']' && !atEndOfText()) {
                    ++at_;
                    pushChar('-');
                    break;
                }
                if (last == Last::Class)
                    invalid();
                if (last == Last::Char) {
                    if (tryChar(value))
                        range(lastChar, value);
                    else if (peek() == '-' && !atEndOfText()) {
                        ++at_;
                        range(lastChar, '-');
                    } else
                        invalid();
                    last = Last::None;
                } else {
                    pushChar('-');
                }
                continue;
            }
            // A class escape ("\d", "\W", ...).
            ++at_;
            ByteSet set;
            bool isClass = false;
            if (!escape(true, set, &isClass) || !isClass)
                invalid();
            pushClass();
            bytes |= set;
        }
        if (last == Last::Char)
            bytes.set(static_cast<unsigned char>(lastChar));
        if (negated)
            bytes.flip();
        return bytes;
    }

    // The bytes whose primary collation key equals the symbol's, as the standard library tests an
    // equivalence class ("[[=a=]]").
    void equivalence(const std::string &symbol, ByteSet &bytes) {
        const auto &traits = classes_.traits();
        const std::string key = traits.transform_primary(symbol.data(), symbol.data() + symbol.size());
        for (unsigned c = 0; c < 256; ++c) {
            const char value = static_cast<char>(c);
            if (traits.transform_primary(&value, &value + 1) == key)
                bytes.set(c);
        }
    }

    // Applies a quantifier after `atom` (replacing it with the repetition); false when none follows.
    bool quantifier(int &atom) {
        if (atEndOfText())
            return false;
        const char c = peek();
        std::size_t min = 0, max = 0;
        if (c == '*') {
            min = 0, max = unbounded;
            ++at_;
        } else if (c == '+') {
            min = 1, max = unbounded;
            ++at_;
        } else if (c == '?') {
            min = 0, max = 1;
            ++at_;
        } else if (c == '{') {
            ++at_;
            if (!readCount(min))
                invalid();
            max = min;
            if (peek() == ',' && !atEndOfText()) {
                ++at_;
                if (!readCount(max))
                    max = unbounded;
                else if (max < min)
                    invalid();
            }
            if (atEndOfText() || peek() != '}')
                invalid();
            ++at_;
        } else {
            return false;
        }
        if (peek() == '?' && !atEndOfText())
            ++at_; // lazy: the same whole-text result
        Node node(Node::Repeat);
        node.min = min;
        node.max = max;
        node.children = {atom};
        // Written out: min copies, then up to max copies (one more for an open bound, as a loop).
        const std::size_t copies = max == unbounded ? std::max<std::size_t>(min, 1) : max;
        node.positions = saturatingMultiply(nodes_[atom].positions, copies);
        node.elements = saturatingAdd(saturatingMultiply(nodes_[atom].elements, copies), 1);
        atom = finish(std::move(node));
        return true;
    }

    bool readCount(std::size_t &count) {
        std::size_t digits = 0;
        count = 0;
        while (!atEndOfText() && peek() >= '0' && peek() <= '9') {
            count = saturatingAdd(saturatingMultiply(count, 10), static_cast<std::size_t>(peek() - '0'));
            ++at_;
            ++digits;
        }
        return digits > 0;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<Node> &nodes_;
    const ClassTables &classes_;
    bool usesWord_ = false;
    std::size_t depth_ = 0;
};

// ---- position automaton -------------------------------------------------------------------------
//
// Every character or class the written-out patterns hold is a position. A fragment of a pattern
// is described by the contexts where it matches the empty text, the positions that can come first
// and last (each with the condition its assertions put on the boundary beside it), and the
// follow conditions between positions, which it adds to the automaton.

typedef std::vector<std::pair<std::uint32_t, Contexts>> Edges;

struct Fragment {
    Contexts empty = 0;
    Edges first, last;
};

// The union of the edges of two fragments, `b`'s under the condition `limit`. Fragments that are
// united never share a position (each position belongs to one written-out character).
Edges unite(Edges a, const Edges &b, Contexts limit = everyContext) {
    for (const auto &edge : b) {
        const Contexts condition = edge.second & limit;
        if (condition != 0)
            a.emplace_back(edge.first, condition);
    }
    return a;
}

class PositionBuilder {
public:
    // `positions` positions, then one start for each of `patterns` patterns.
    PositionBuilder(const std::vector<Node> &nodes, std::size_t positions, std::size_t patterns)
        : nodes_(nodes), positions_(positions), follow_((positions + patterns) * positions, 0) {
        bytes_.reserve(positions);
    }

    Fragment build(int index) {
        const Node &node = nodes_[index];
        switch (node.kind) {
        case Node::Bytes: {
            const auto position = static_cast<std::uint32_t>(bytes_.size());
            bytes_.push_back(node.bytes);
            return Fragment{0, {{position, everyContext}}, {{position, everyContext}}};
        }
        case Node::Assertion: return Fragment{node.condition, {}, {}};
        case Node::Sequence: {
            Fragment result{everyContext, {}, {}};
            for (int child : node.children)
                result = sequence(std::move(result), build(child));
            return result;
        }
        case Node::Choice: {
            Fragment result;
            for (int child : node.children) {
                Fragment f = build(child);
                result.empty |= f.empty;
                result.first = unite(std::move(result.first), f.first);
                result.last = unite(std::move(result.last), f.last);
            }
            return result;
        }
        case Node::Repeat: return repeat(node);
        }
        return Fragment{};
    }

    void connect(const Edges &from, const Edges &to) {
        // Nested loops over many alternatives reconnect the same positions again and again; that
        // work is bounded like the automaton's.
        work_ += from.size() * to.size();
        if (work_ > maxWork)
            throw Failure{PatternAutomaton::Status::TooComplex, "pattern too complex"};
        for (const auto &a : from) {
            for (const auto &b : to)
                follow(a.first, b.first) |= a.second & b.second;
        }
    }

    // Row `from` (a position, or positions + i for the start of pattern i), column `to`.
    Contexts &follow(std::size_t from, std::size_t to) { return follow_[from * positions_ + to]; }
    const std::vector<ByteSet> &bytes() const { return bytes_; }
    std::size_t built() const { return bytes_.size(); }

private:
    Fragment sequence(Fragment a, Fragment b) {
        connect(a.last, b.first);
        Fragment result;
        result.empty = a.empty & b.empty;
        result.first = unite(std::move(a.first), b.first, a.empty);
        result.last = unite(std::move(b.last), a.last, b.empty);
        return result;
    }

    static Fragment optional(Fragment f) {
        f.empty = everyContext;
        return f;
    }

    Fragment loop(Fragment f) {
        connect(f.last, f.first);
        return f;
    }

    Fragment repeat(const Node &node) {
        const int child = node.children[0];
        if (node.max == unbounded) {
            if (node.min == 0)
                return optional(loop(build(child)));
            Fragment result{everyContext, {}, {}};
            for (std::size_t i = 1; i < node.min; ++i)
                result = sequence(std::move(result), build(child));
            return sequence(std::move(result), loop(build(child)));
        }
        Fragment result{everyContext, {}, {}};
        for (std::size_t i = 0; i < node.min; ++i)
            result = sequence(std::move(result), build(child));
        // The optional copies nest ("(x(x(x)?)?)?"), which keeps their follow conditions linear.
        std::vector<Fragment> copies;
        for (std::size_t i = node.min; i < node.max; ++i)
            copies.push_back(build(child));
        if (copies.empty())
            return result;
        Fragment tail = optional(std::move(copies.back()));
        for (std::size_t i = copies.size() - 1; i-- > 0;)
            tail = optional(sequence(std::move(copies[i]), std::move(tail)));
        return sequence(std::move(result), std::move(tail));
    }

    static constexpr std::size_t maxWork = 1 << 18;

    const std::vector<Node> &nodes_;
    std::size_t positions_;
    std::vector<ByteSet> bytes_;
    std::vector<Contexts> follow_;
    std::size_t work_ = 0;
};

// ---- deterministic automaton ------------------------------------------------------------------------

constexpr unsigned rowShift = 9;
constexpr std::uint32_t clearBit = 1u << 8;

std::uint64_t hashWords(const std::uint64_t *words, std::size_t count) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < count; ++i) {
        h ^= words[i];
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

bool test(const std::uint64_t *bits, std::size_t i) { return (bits[i / 64] >> (i % 64)) & 1u; }
void set(std::uint64_t *bits, std::size_t i) { bits[i / 64] |= std::uint64_t(1) << (i % 64); }

bool isAnyButLineTerminators(const Node &node) {
    ByteSet any;
    any.set();
    any['\n'] = any['\r'] = false;
    return node.kind == Node::Bytes && node.bytes == any;
}

// The patterns' roots, read by one parser so that their nodes share one table.
struct Parsed {
    std::vector<Node> nodes;
    std::vector<int> roots;
    // Patterns ending in ".*" are matched without it: a match is open from the moment the rest
    // matched until a line terminator (what ".*" cannot read) follows; so patterns compiled
    // together do not multiply their states by whether each has matched yet.
    std::vector<bool> open;
    bool usesWord = false;
};

void parseAll(const std::vector<std::string_view> &patterns, const ClassTables &classes, Parsed &parsed) {
    for (std::string_view text : patterns) {
        Parser parser(text, parsed.nodes, classes);
        int root = parser.parse();
        parsed.usesWord = parsed.usesWord || parser.usesWordBoundaries();
        bool open = false;
        Node &node = parsed.nodes[root];
        if (node.kind == Node::Sequence && !node.children.empty()) {
            const Node &tail = parsed.nodes[node.children.back()];
            if (tail.kind == Node::Repeat && tail.min == 0 && tail.max == unbounded &&
                isAnyButLineTerminators(parsed.nodes[tail.children[0]])) {
                node.children.pop_back();
                node.positions -= 1;
                open = true;
            }
        }
        parsed.roots.push_back(root);
        parsed.open.push_back(open);
    }
}

} // namespace

PatternAutomaton::Status PatternAutomaton::check(std::string_view pattern, std::string *reason) {
    try {
        ClassTables classes;
        Parsed parsed;
        parseAll({pattern}, classes, parsed);
    } catch (const Failure &failure) {
        if (reason)
            *reason = failure.reason;
        return failure.status;
    }
    return Status::Compiled;
}

PatternAutomaton::PatternAutomaton(std::string_view pattern, Budget &budget) { compile({pattern}, budget); }

PatternAutomaton::PatternAutomaton(const std::vector<std::string> &patterns, Budget &budget) {
    compile(std::vector<std::string_view>(patterns.begin(), patterns.end()), budget);
}

std::uint32_t PatternAutomaton::match(std::string_view text) const {
    if (status_ != Status::Compiled)
        return 0;
    return finish(text, 0, start_, 0);
}

std::uint32_t PatternAutomaton::finish(std::string_view text, std::size_t at, std::uint32_t row,
                                       std::uint32_t open) const {
    const char *data = text.data();
    for (std::size_t i = at; i < text.size(); ++i) {
        if (row == 0) {
            // No pattern can match further; open matches stay so unless a line end follows.
            const std::size_t left = text.size() - i;
            if (open != 0 && (std::memchr(data + i, '\n', left) || std::memchr(data + i, '\r', left)))
                return 0;
            return open;
        }
        const std::uint32_t entry = table_[row + classOf_[static_cast<unsigned char>(data[i])]];
        open = entry & clearBit ? 0 : open | (entry & 0xFFu);
        row = entry >> rowShift;
    }
    return open | accepting_[row / classes_];
}

void PatternAutomaton::match(const std::string_view *texts, std::size_t count, std::uint32_t *answers) const {
    if (status_ != Status::Compiled || count != lanes) {
        for (std::size_t i = 0; i < count; ++i)
            answers[i] = match(texts[i]);
        return;
    }
    // Side by side over the length all texts have, then each to its end. The dead state's row
    // still clears open matches at line ends, so a text that is decided keeps stepping correctly.
    std::size_t common = texts[0].size();
    for (std::size_t i = 1; i < lanes; ++i)
        common = std::min(common, texts[i].size());
    const unsigned char *d0 = reinterpret_cast<const unsigned char *>(texts[0].data());
    const unsigned char *d1 = reinterpret_cast<const unsigned char *>(texts[1].data());
    const unsigned char *d2 = reinterpret_cast<const unsigned char *>(texts[2].data());
    const unsigned char *d3 = reinterpret_cast<const unsigned char *>(texts[3].data());
    std::uint32_t r0 = start_, r1 = start_, r2 = start_, r3 = start_;
    std::uint32_t o0 = 0, o1 = 0, o2 = 0, o3 = 0;
    const std::uint32_t *table = table_.data();
    const std::uint16_t *classOf = classOf_.data();
    for (std::size_t j = 0; j < common; ++j) {
        const std::uint32_t e0 = table[r0 + classOf[d0[j]]], e1 = table[r1 + classOf[d1[j]]];
        const std::uint32_t e2 = table[r2 + classOf[d2[j]]], e3 = table[r3 + classOf[d3[j]]];
        o0 = e0 & clearBit ? 0 : o0 | (e0 & 0xFFu);
        o1 = e1 & clearBit ? 0 : o1 | (e1 & 0xFFu);
        o2 = e2 & clearBit ? 0 : o2 | (e2 & 0xFFu);
        o3 = e3 & clearBit ? 0 : o3 | (e3 & 0xFFu);
        r0 = e0 >> rowShift, r1 = e1 >> rowShift, r2 = e2 >> rowShift, r3 = e3 >> rowShift;
        if ((r0 | r1 | r2 | r3) == 0) {
            common = j + 1;
            break;
        }
    }
    answers[0] = finish(texts[0], common, r0, o0);
    answers[1] = finish(texts[1], common, r1, o1);
    answers[2] = finish(texts[2], common, r2, o2);
    answers[3] = finish(texts[3], common, r3, o3);
}

void PatternAutomaton::compile(const std::vector<std::string_view> &patterns, Budget &budget) {
    if (patterns.empty() || patterns.size() > Limits::maxPatterns) {
        status_ = Status::TooLarge;
        reason_ = "too many patterns";
        return;
    }
    ClassTables classTables;
    Parsed parsed;
    try {
        parseAll(patterns, classTables, parsed);
    } catch (const Failure &failure) {
        status_ = failure.status;
        reason_ = failure.reason;
        return;
    }
    const std::size_t k = patterns.size();
    std::size_t n = 0;
    for (int root : parsed.roots)
        n += parsed.nodes[root].positions;
    if (n > budget.positions) {
        status_ = Status::TooLarge;
        reason_ =
            "patterns too large: more than " + std::to_string(budget.positions) + " characters and classes together";
        return;
    }

    // Positions 0..n-1, then the start of each pattern.
    PositionBuilder builder(parsed.nodes, n, k);
    std::vector<std::uint8_t> owner(n + k, 0);
    std::vector<Contexts> lastCondition(n + k, 0);
    try {
        for (std::size_t i = 0; i < k; ++i) {
            const std::size_t from = builder.built();
            Fragment whole = builder.build(parsed.roots[i]);
            for (std::size_t p = from; p < builder.built(); ++p)
                owner[p] = static_cast<std::uint8_t>(i);
            owner[n + i] = static_cast<std::uint8_t>(i);
            for (const auto &edge : whole.first)
                builder.follow(n + i, edge.first) |= edge.second;
            for (const auto &edge : whole.last)
                lastCondition[edge.first] |= edge.second;
            lastCondition[n + i] = whole.empty;
        }
    } catch (const Failure &failure) {
        status_ = failure.status;
        reason_ = failure.reason;
        return;
    }
    const std::vector<ByteSet> &positionBytes = builder.bytes();
    std::uint32_t openPatterns = 0;
    for (std::size_t i = 0; i < k; ++i)
        openPatterns |= parsed.open[i] ? 1u << i : 0u;

    // Classes: bytes that no position, no word boundary and no line end tells apart.
    std::array<std::uint16_t, 256> cls{};
    std::uint16_t classCount = 1;
    auto refine = [&](const ByteSet &split) {
        std::array<std::int32_t, 512> renumber;
        renumber.fill(-1);
        std::uint16_t next = 0;
        for (unsigned c = 0; c < 256; ++c) {
            std::int32_t &id = renumber[cls[c] * 2u + split[c]];
            if (id < 0)
                id = next++;
            cls[c] = static_cast<std::uint16_t>(id);
        }
        classCount = next;
    };
    std::unordered_set<ByteSet> distinct(positionBytes.begin(), positionBytes.end());
    for (const ByteSet &b : distinct)
        refine(b);
    if (parsed.usesWord)
        refine(classTables.word());
    ByteSet lineEnds;
    lineEnds['\n'] = lineEnds['\r'] = true;
    if (openPatterns != 0)
        refine(lineEnds);
    classes_ = classCount;
    classOf_ = cls;
    std::vector<unsigned> representative(classes_, 0);
    for (unsigned c = 256; c-- > 0;)
        representative[cls[c]] = c;

    // State rows of bits: positions just matched (or the starts), then a word holding whether
    // the byte before was a word character (only when some pattern tests word boundaries).
    const std::size_t words = (n + k + 63) / 64 + 1;
    const std::size_t flagWord = words - 1;
    std::vector<std::uint64_t> classBits(classes_ * words, 0);
    std::vector<bool> classWord(classes_, false), classEndsLine(classes_, false);
    for (std::uint32_t c = 0; c < classes_; ++c) {
        const unsigned byte = representative[c];
        for (std::size_t p = 0; p < n; ++p) {
            if (positionBytes[p][byte])
                set(&classBits[c * words], p);
        }
        classWord[c] = parsed.usesWord && classTables.word()[byte];
        classEndsLine[c] = byte == '\n' || byte == '\r';
    }

    // Follow rows by context inside the text (start, word before, word after), filled when first
    // needed: the positions that position p (or a start) may be followed by there.
    std::vector<std::vector<std::uint64_t>> followRows(8);
    std::vector<std::vector<bool>> rowReady(8);
    auto followRow = [&](unsigned context, std::size_t p) -> const std::uint64_t * {
        const unsigned slot =
            (context & atStart ? 1 : 0) | (context & wordBefore ? 2 : 0) | (context & wordAfter ? 4 : 0);
        std::vector<std::uint64_t> &rows = followRows[slot];
        if (rows.empty()) {
            rows.assign((n + k) * words, 0);
            rowReady[slot].assign(n + k, false);
        }
        std::uint64_t *row = &rows[p * words];
        if (!rowReady[slot][p]) {
            rowReady[slot][p] = true;
            for (std::size_t q = 0; q < n; ++q) {
                if (builder.follow(p, q) & (1u << context))
                    set(row, q);
            }
        }
        return row;
    };

    // The states, found by hashing their rows (open addressing; the table holds ids + 1).
    std::vector<std::uint64_t> stateBits(words, 0); // state 0: dead
    std::size_t slotCount = 64;
    while (slotCount < 2 * (budget.states + 1))
        slotCount *= 2;
    std::vector<std::uint32_t> slots(slotCount, 0);
    const std::size_t mask = slots.size() - 1;
    std::size_t stateCount = 1;
    bool exceeded = false;
    auto stateFor = [&](const std::uint64_t *bits) -> std::uint32_t {
        bool none = true;
        for (std::size_t w = 0; w < flagWord && none; ++w)
            none = bits[w] == 0;
        if (none)
            return 0;
        for (std::size_t h = hashWords(bits, words) & mask;; h = (h + 1) & mask) {
            const std::uint32_t id = slots[h];
            if (id == 0) {
                if (stateCount + 1 > budget.states || (stateCount + 1) * classes_ > budget.transitions ||
                    stateCount + 1 > slots.size() / 2) {
                    exceeded = true;
                    return 0;
                }
                slots[h] = static_cast<std::uint32_t>(stateCount + 1);
                stateBits.insert(stateBits.end(), bits, bits + words);
                return static_cast<std::uint32_t>(stateCount++);
            }
            if (std::equal(bits, bits + words, &stateBits[(id - 1) * words]))
                return id - 1;
        }
    };
    std::vector<std::uint64_t> start(words, 0);
    for (std::size_t i = 0; i < k; ++i)
        set(start.data(), n + i);
    stateFor(start.data());

    std::vector<std::uint32_t> table; // the dead state's row first: it only clears at line ends
    for (std::uint32_t c = 0; c < classes_; ++c)
        table.push_back(classEndsLine[c] && openPatterns != 0 ? clearBit : 0);
    std::vector<std::uint8_t> accepting(1, 0);
    std::vector<std::uint64_t> current(words), reachable[2], target(words);
    std::vector<std::size_t> active;
    for (std::size_t s = 1; s < stateCount && !exceeded; ++s) {
        std::copy(&stateBits[s * words], &stateBits[s * words] + words, current.begin());
        const bool started = test(current.data(), n); // only the start state holds the starts
        const bool before = current[flagWord] != 0;
        const unsigned base = (started ? atStart : 0) | (before ? wordBefore : 0);
        // The patterns some position just matched (or a start) may end at the next boundary, for
        // the end of the text and for a word byte or another byte coming next.
        std::uint32_t endsAt[3] = {0, 0, 0};
        const unsigned contexts[3] = {base | atEnd, base, base | wordAfter};
        active.clear();
        for (std::size_t w = 0; w < flagWord; ++w) {
            for (std::uint64_t bits = current[w]; bits != 0; bits &= bits - 1)
                active.push_back(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
        }
        for (std::size_t p : active) {
            for (int c = 0; c < 3; ++c) {
                if (lastCondition[p] & (1u << contexts[c]))
                    endsAt[c] |= 1u << owner[p];
            }
        }
        accepting.push_back(static_cast<std::uint8_t>(endsAt[0]));
        reachable[0].clear();
        reachable[1].clear();
        for (std::uint32_t c = 0; c < classes_ && !exceeded; ++c) {
            const bool after = classWord[c];
            std::vector<std::uint64_t> &next = reachable[after];
            if (next.empty()) {
                next.assign(words, 0);
                const unsigned context = base | (after ? wordAfter : 0);
                for (std::size_t p : active) {
                    const std::uint64_t *row = followRow(context, p);
                    for (std::size_t w = 0; w < flagWord; ++w)
                        next[w] |= row[w];
                }
            }
            const std::uint64_t *bits = &classBits[c * words];
            for (std::size_t w = 0; w < flagWord; ++w)
                target[w] = next[w] & bits[w];
            target[flagWord] = after ? 1 : 0;
            const std::uint32_t id = stateFor(target.data());
            const std::uint32_t opened = endsAt[after ? 2 : 1] & openPatterns;
            table.push_back((id * classes_) << rowShift | (classEndsLine[c] ? clearBit : 0) | opened);
        }
    }
    if (exceeded) {
        status_ = Status::TooComplex;
        reason_ = "patterns too complex: their automaton would need more than " + std::to_string(budget.states) +
                  " states or " + std::to_string(budget.transitions) + " transitions";
        return;
    }
    budget.positions -= n;
    budget.states -= stateCount;
    budget.transitions -= stateCount * classes_;
    table_ = std::move(table);
    accepting_ = std::move(accepting);
    start_ = classes_; // state 1
    status_ = Status::Compiled;
}

} // namespace selector
} // namespace Corvantis
