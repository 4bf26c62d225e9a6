#include "core/Selector.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/DeviceSet.h"
#include "core/Logger.h"
#include "core/Rig.h"

namespace Corvantis {
namespace selector {

// ---- metadata patterns ----------------------------------------------------------------------------

namespace {

constexpr const char *regexMetacharacters = "\\^$.*+?()[]{}|";

// Whether `data` holds a line terminator (what "." does not match in the ECMAScript grammar).
bool hasLineTerminator(const char *data, std::size_t size) {
    return size > 0 && (std::memchr(data, '\n', size) != nullptr || std::memchr(data, '\r', size) != nullptr);
}

std::string buildPattern(MetadataOperator op, const std::string &value) {
    switch (op) {
    case MetadataOperator::Equals: return "^" + value + "$";
    case MetadataOperator::Contains: return ".*" + value + ".*";
    case MetadataOperator::StartsWith: return "^" + value + ".*";
    case MetadataOperator::EndsWith: return ".*" + value + "$";
    case MetadataOperator::Whole: break;
    }
    return value;
}

// A pattern refused by this library rather than by the standard library, with the reason.
class UnsupportedPattern : public std::regex_error {
public:
    UnsupportedPattern(std::regex_constants::error_type code, std::string reason)
        : std::regex_error(code), reason_(std::move(reason)) {}
    const char *what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

// Whether a repetition count ("{m,n}") or a back-reference number ("\n") has more digits than
// the standard library reads without overflowing (such counts are far beyond any limit anyway).
// Brackets of character classes are skipped, where neither form exists.
bool hasOverlongNumber(const std::string &pattern) {
    constexpr std::size_t longestNumber = 9;
    bool inBraces = false;
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        bool numberFollows = false;
        if (c == '\\') {
            numberFollows = !inClass;
            if (!numberFollows) {
                ++i; // an escaped character of the class
                continue;
            }
        } else if (inClass) {
            inClass = c != ']';
            continue;
        } else if (c == '[') {
            inClass = true;
            // A "]" right after "[" or "[^" belongs to the class.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                ++i;
            if (i + 1 < pattern.size() && pattern[i + 1] == ']')
                ++i;
            continue;
        } else if (c == '{' || (c == ',' && inBraces)) {
            inBraces = true;
            numberFollows = true;
        } else if (c == '}') {
            inBraces = false;
        }
        if (!numberFollows)
            continue;
        std::size_t digits = 0;
        while (i + 1 + digits < pattern.size() && pattern[i + 1 + digits] >= '0' && pattern[i + 1 + digits] <= '9')
            ++digits;
        if (digits > longestNumber)
            return true;
        if (c == '\\' && digits == 0)
            ++i; // the escaped character itself
    }
    return false;
}

// Compiles the pattern with the standard library, which throws its own error for invalid text.
// Where it has a non-backtracking mode (libstdc++) back-references are refused there, as here.
void validate(const std::string &pattern) {
#if defined(__GLIBCXX__)
    try {
        std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
    } catch (const std::regex_error &e) {
        if (e.code() == std::regex_constants::error_complexity)
            throw UnsupportedPattern(e.code(), "back-references are not supported");
        throw;
    }
#else
    std::regex(pattern, std::regex::ECMAScript);
#endif
}

// The pattern with each class escape outside brackets ("\d", "\W", ...) written as a plain
// character: the same syntax, which std::regex checks without building a table of the class's
// bytes for each (tens of microseconds apiece).
std::string skeleton(const std::string &pattern) {
    std::string out;
    out.reserve(pattern.size());
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[i + 1];
            if (!inClass && std::strchr("dDsSwW", next) && next != '\0')
                out += 'x';
            else
                out.append(pattern, i, 2);
            ++i;
            continue;
        }
        if (!inClass && c == '[') {
            inClass = true;
            out += c;
            // "[]" and "[^]" are complete classes in the ECMAScript grammar.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                out += pattern[++i];
            continue;
        }
        if (inClass && c == ']')
            inClass = false;
        out += c;
    }
    return out;
}

} // namespace

MetadataPattern::MetadataPattern(MetadataOperator op, std::string value, bool compile)
    : op_(op), value_(std::move(value)), pattern_(buildPattern(op_, value_)),
      literal_(value_.find_first_of(regexMetacharacters) == std::string::npos) {
    if (literal_)
        return;
    if (hasOverlongNumber(pattern_))
        throw UnsupportedPattern(std::regex_constants::error_badbrace,
                                 "repetition count or back-reference number too large");
    std::string reason;
    switch (PatternAutomaton::check(pattern_, &reason)) {
    case PatternAutomaton::Status::Compiled:
    case PatternAutomaton::Status::TooComplex:
        // The standard library must accept it too: a pattern keeps the meaning std::regex gives it
        // (and what it refuses, stays refused, with its reason).
        try {
            validate(skeleton(pattern_));
        } catch (const std::regex_error &) {
            validate(pattern_);
            throw;
        }
        break;
    case PatternAutomaton::Status::Invalid:
    case PatternAutomaton::Status::Unsupported:
        validate(pattern_); // throws the standard library's reason when it is not valid
        throw UnsupportedPattern(std::regex_constants::error_complexity, reason);
    case PatternAutomaton::Status::TooLarge: throw UnsupportedPattern(std::regex_constants::error_space, reason);
    }
    if (!compile)
        return;
    PatternAutomaton::Budget budget;
    auto automaton = std::make_shared<PatternAutomaton>(pattern_, budget);
    if (automaton->status() != PatternAutomaton::Status::Compiled)
        throw UnsupportedPattern(std::regex_constants::error_complexity, automaton->reason());
    automaton_ = std::move(automaton);
}

bool MetadataPattern::matchLiteral(std::string_view text) const {
    const std::size_t n = value_.size();
    const char *data = text.data();
    switch (op_) {
    case MetadataOperator::Equals:
    case MetadataOperator::Whole: return text == value_;
    case MetadataOperator::StartsWith:
        return text.size() >= n && text.compare(0, n, value_) == 0 && !hasLineTerminator(data + n, text.size() - n);
    case MetadataOperator::EndsWith:
        return text.size() >= n && text.compare(text.size() - n, n, value_) == 0 &&
               !hasLineTerminator(data, text.size() - n);
    case MetadataOperator::Contains: {
        // ".*" on both sides: an occurrence with no line terminator before or after it, so one
        // that starts at or before the first terminator and ends after the last.
        const char *first = nullptr, *last = nullptr;
        for (char terminator : {'\n', '\r'}) {
            const char *f = static_cast<const char *>(std::memchr(data, terminator, text.size()));
            if (!f)
                continue;
            const char *l = static_cast<const char *>(memrchr(data, terminator, text.size()));
            first = !first || f < first ? f : first;
            last = !last || l > last ? l : last;
        }
        const std::size_t end = last ? static_cast<std::size_t>(last - data) + 1 : 0;
        const std::size_t from = end > n ? end - n : 0;
        // memmem finds the first occurrence in linear time, whatever the value and the text.
        const void *at = n == 0 ? data + from : memmem(data + from, text.size() - from, value_.data(), n);
        return at != nullptr && (!first || static_cast<const char *>(at) <= first);
    }
    }
    return false;
}

// ---- rig access and building blocks -----------------------------------------------------------------

const std::multimap<unsigned int, Device *> &RigAccess::channelIndex(const Rig &rig) { return rig.devicesByChannel_; }

const std::set<Device *> &RigAccess::devices(const Rig &rig) { return rig.devices_; }

unsigned int RigAccess::filedChannel(const Device &device) { return device.filedChannel_; }

void addChannels(std::set<Device *> &devices, const Rig *rig, unsigned int lower, unsigned int upper) {
    if (!rig || lower > upper)
        return;
    const auto &index = RigAccess::channelIndex(*rig);
    for (auto it = index.lower_bound(lower), end = index.upper_bound(upper); it != end; ++it)
        devices.insert(it->second);
}

void removeChannels(std::set<Device *> &devices, const Rig *rig, unsigned int lower, unsigned int upper) {
    if (!rig || lower > upper)
        return;
    const auto &index = RigAccess::channelIndex(*rig);
    for (auto it = index.lower_bound(lower), end = index.upper_bound(upper); it != end; ++it)
        devices.erase(it->second);
}

namespace {

// Whether the device has metadata `key` whose match result is `isEqual`; nothing without the key.
std::optional<bool> matchOf(const Device *device, const std::string &key, const MetadataPattern &pattern) {
    const auto &metadata = device->getAllMetadata();
    auto entry = metadata.find(key);
    if (entry == metadata.end())
        return std::nullopt;
    return pattern.matches(entry->second);
}

} // namespace

void addMatching(std::set<Device *> &devices, Rig *rig, const std::string &key, const MetadataPattern &pattern,
                 bool isEqual) {
    if (!rig)
        return;
    for (Device *device : rig->getDeviceRaw()) {
        std::optional<bool> matched = matchOf(device, key, pattern);
        if (matched && *matched == isEqual)
            devices.insert(devices.end(), device);
    }
}

void removeMatching(std::set<Device *> &devices, const std::string &key, const MetadataPattern &pattern, bool isEqual) {
    for (auto it = devices.begin(); it != devices.end();) {
        std::optional<bool> matched = matchOf(*it, key, pattern);
        it = !matched || *matched == isEqual ? devices.erase(it) : std::next(it);
    }
}

// ---- the selector language ----------------------------------------------------------------------------
//
// A selection is compiled before it touches a device: the text is split into groups and tokens,
// every token is parsed once (its errors logged in order, each distinct message once), repeated
// tokens and tokens that can be merged are merged (channel ranges into disjoint intervals, ids
// into one list, equal metadata and parameter tests into one test), and the limits are checked.
// Then the adding group walks the channel index once per merged interval and the rig once for all
// its tests, and the filter groups together walk the set once, deciding every device by a short
// program of steps. Tests are answered for a few devices at a time (see Tests).

namespace {

enum class Mode { Adding, Filtering };

// Selections that break a limit are refused as a whole: nothing is applied.
struct Refused {};

std::string head(std::string_view text) {
    return text.size() > 64 ? std::string(text.substr(0, 64)) + "..." : std::string(text);
}

class Report {
public:
    bool clean() const { return seen_.empty(); }

    /// Logs "Selector parse error: " + what at ERROR, once per distinct text.
    void error(const std::string &what) {
        if (seen_.insert(what).second)
            Logger::log(LogLevel::ERROR, "Selector parse error: " + what);
    }
    /// Logs why the selector is refused and stops its compilation.
    [[noreturn]] void refuse(const std::string &why, std::string_view selector) {
        error("selector refused (" + why + "): " + head(selector));
        throw Refused{};
    }

private:
    std::set<std::string> seen_;
};

// ---- channel intervals ----

struct Range {
    unsigned int lower, upper;
};
typedef std::vector<Range> Ranges; // sorted, disjoint, not touching

Ranges merged(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.lower < b.lower; });
    Ranges out;
    for (const Range &r : ranges) {
        if (!out.empty() &&
            (out.back().upper == std::numeric_limits<unsigned int>::max() || r.lower <= out.back().upper + 1))
            out.back().upper = std::max(out.back().upper, r.upper);
        else
            out.push_back(r);
    }
    return out;
}

Ranges intersected(const Ranges &a, const Ranges &b) {
    Ranges out;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        const unsigned int lower = std::max(a[i].lower, b[j].lower);
        const unsigned int upper = std::min(a[i].upper, b[j].upper);
        if (lower <= upper)
            out.push_back({lower, upper});
        if (a[i].upper < b[j].upper)
            ++i;
        else
            ++j;
    }
    return out;
}

bool covers(const Ranges &ranges, unsigned int channel) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), channel,
                                  [](unsigned int c, const Range &r) { return c < r.lower; });
    return after != ranges.begin() && std::prev(after)->upper >= channel;
}

// ---- token forms ----
//
// Each form is read as the whole token matching its regular expression:
//   channel    (!?)#(\d+)-?(\d*)
//   metadata   (!?)\$([\w\d\-]+)([\!\*~\$\^]?[=])(.+)
//   parameter  (!?)@(\w+)([><!]?[><=])(\d*\.?\d*)([f])
// "\w" is the standard library's word class in the global locale, "." every byte but a line
// terminator. Each form has one way to match, so it is read by hand, in one pass.

const std::array<bool, 256> &wordBytes() {
    static const std::array<bool, 256> table = [] {
        std::regex_traits<char> traits;
        const char name[] = "w";
        auto mask = traits.lookup_classname(name, name + 1);
        std::array<bool, 256> words{};
        for (unsigned c = 0; c < 256; ++c)
            words[c] = traits.isctype(static_cast<char>(c), mask);
        return words;
    }();
    return table;
}

bool isWord(char c) { return wordBytes()[static_cast<unsigned char>(c)]; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t spanOf(std::string_view text, std::size_t from, bool (*accepts)(char)) {
    std::size_t at = from;
    while (at < text.size() && accepts(text[at]))
        ++at;
    return at - from;
}

struct Meaning {
    enum Kind { Nothing, Everything, Channels, Id, Test } kind = Nothing;
    std::array<Range, 2> ranges{}; // Channels: the channels whose devices it adds or removes
    std::size_t rangeCount = 0;
    Device *device = nullptr; // Id
    std::size_t test = 0;     // Test: which test
    bool expected = true;     // Test: the outcome that selects (adding) or keeps (filtering)
};

enum class Comparator { Less, Greater, LessEqual, GreaterEqual, NotEqual, Equal };

Comparator comparatorFor(std::string_view text) {
    if (text == "<")
        return Comparator::Less;
    if (text == ">")
        return Comparator::Greater;
    if (text == "<=")
        return Comparator::LessEqual;
    if (text == ">=")
        return Comparator::GreaterEqual;
    if (text == "!=")
        return Comparator::NotEqual;
    return Comparator::Equal;
}

// A metadata or parameter test that every token naming it shares. Test i has bit i of a TestSet.
typedef std::uint32_t TestSet;
static_assert(maxTests <= 32, "a TestSet holds one bit per test");

struct Test {
    bool metadata = true;
    std::size_t source = 0; // metadata: index in Tests::keys; parameter: in Tests::names
    std::string token;      // the first token naming it
    std::optional<MetadataPattern> pattern;
    int bit = -1;               // metadata: its answer's bit in the key's automaton; -1: compared alone
    bool plainEquality = false; // metadata: its value is compared as text
    Comparator comparator = Comparator::Equal;
    float number = 0;
};

// Which tests a part of a selection reads, and the outcome each must have: it holds for a device
// that has what the test reads (the key, the parameter) and gives that outcome.
struct Wanted {
    TestSet outcomeTrue = 0, outcomeFalse = 0;

    void add(const Meaning &m) { (m.expected ? outcomeTrue : outcomeFalse) |= TestSet(1) << m.test; }
    TestSet all() const { return outcomeTrue | outcomeFalse; }
    bool empty() const { return all() == 0; }
};

// What the devices of a selection are tested for. Devices are tested in batches of a few; the
// tests of one key (or parameter) are answered together the first time one of them is needed,
// reading the value once and running the key's automaton over the batch's values side by side.
class Tests {
public:
    static constexpr std::size_t lanes = PatternAutomaton::lanes;

    std::vector<Test> tests;
    std::vector<std::string> keys;                                 // metadata keys
    std::vector<std::string> names;                                // parameter names
    std::vector<std::shared_ptr<const PatternAutomaton>> automata; // by key: its tests' patterns
    std::vector<TestSet> ofKey, ofName;                            // the tests reading each key, each name

    void begin(Device *const *devices, std::size_t count) {
        count_ = count;
        for (std::size_t lane = 0; lane < count; ++lane) {
            devices_[lane] = devices[lane];
            known_[lane] = present_[lane] = outcome_[lane] = 0;
        }
    }

    // Whether some test of `w` holds for the device of `lane`.
    bool any(std::size_t lane, const Wanted &w) { return (holding(lane, w) & w.all()) != 0; }
    // Whether every test of `w` holds.
    bool every(std::size_t lane, const Wanted &w) {
        ensure(lane, w.all());
        const TestSet yes = present_[lane] & outcome_[lane], no = present_[lane] & ~outcome_[lane];
        return (w.outcomeTrue & ~yes) == 0 && (w.outcomeFalse & ~no) == 0;
    }

private:
    TestSet holding(std::size_t lane, const Wanted &w) {
        ensure(lane, w.all());
        const TestSet yes = present_[lane] & outcome_[lane], no = present_[lane] & ~outcome_[lane];
        return (w.outcomeTrue & yes) | (w.outcomeFalse & no);
    }

    void ensure(std::size_t lane, TestSet needed) {
        for (TestSet missing = needed & ~known_[lane]; missing != 0; missing = needed & ~known_[lane]) {
            const Test &test = tests[static_cast<std::size_t>(__builtin_ctz(missing))];
            if (test.metadata)
                readKey(test.source);
            else
                readName(test.source);
        }
    }

    // Answers the tests of metadata key `key` for the whole batch.
    void readKey(std::size_t key) {
        const TestSet mine = ofKey[key];
        std::string_view texts[lanes];
        std::size_t owners[lanes];
        std::size_t present = 0;
        for (std::size_t l = 0; l < count_; ++l) {
            known_[l] |= mine;
            const auto &metadata = devices_[l]->getAllMetadata();
            auto entry = metadata.find(keys[key]);
            if (entry == metadata.end())
                continue;
            present_[l] |= mine;
            texts[present] = entry->second;
            owners[present++] = l;
        }
        std::uint32_t answers[lanes] = {};
        if (automata[key])
            automata[key]->match(texts, present, answers);
        for (std::size_t i = 0; i < present; ++i) {
            TestSet outcome = 0;
            for (TestSet bits = mine; bits != 0; bits &= bits - 1) {
                const std::size_t t = static_cast<std::size_t>(__builtin_ctz(bits));
                const Test &test = tests[t];
                const bool matched = test.bit >= 0        ? ((answers[i] >> test.bit) & 1u) != 0
                                     : test.plainEquality ? texts[i] == test.pattern->value()
                                                          : test.pattern->matches(texts[i]);
                outcome |= matched ? TestSet(1) << t : 0;
            }
            outcome_[owners[i]] |= outcome;
        }
    }

    // Answers the tests of parameter `name` for the whole batch. The parameters are looked up under
    // one hold of the table lock; their values are read after it is released, as they may be
    // managed objects.
    void readName(std::size_t name) {
        const TestSet mine = ofName[name];
        CorvantisType *params[lanes] = {};
        {
            std::shared_lock<std::shared_mutex> guard(Device::parameterTableLock());
            for (std::size_t l = 0; l < count_; ++l) {
                auto &table = devices_[l]->getRawParameters();
                auto found = table.find(names[name]);
                params[l] = found == table.end() ? nullptr : found->second.get();
            }
        }
        for (std::size_t l = 0; l < count_; ++l) {
            known_[l] |= mine;
            if (!params[l])
                continue;
            present_[l] |= mine;
            // Compared only when the parameter is a float.
            CorvantisFloat *value =
                params[l]->getTypeName() == "float" ? dynamic_cast<CorvantisFloat *>(params[l]) : nullptr;
            const bool f = value != nullptr;
            const float x = f ? value->getVal() : 0.0f;
            for (TestSet bits = mine; bits != 0; bits &= bits - 1) {
                const std::size_t t = static_cast<std::size_t>(__builtin_ctz(bits));
                const float number = tests[t].number;
                bool satisfied = false;
                switch (tests[t].comparator) {
                case Comparator::Less: satisfied = f && x < number; break;
                case Comparator::Greater: satisfied = f && x > number; break;
                case Comparator::LessEqual: satisfied = !(f && x > number); break;
                case Comparator::GreaterEqual: satisfied = !(f && x < number); break;
                case Comparator::NotEqual: satisfied = !(f && x == number); break;
                case Comparator::Equal: satisfied = f && x == number; break;
                }
                outcome_[l] |= satisfied ? TestSet(1) << t : 0;
            }
        }
    }

    Device *devices_[lanes] = {};
    std::size_t count_ = 0;
    TestSet known_[lanes] = {}, present_[lanes] = {}, outcome_[lanes] = {};
};

// The index of `name` in `names`, added when missing.
std::size_t indexOf(std::vector<std::string> &names, const std::string &name) {
    auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end())
        return static_cast<std::size_t>(found - names.begin());
    names.push_back(name);
    return names.size() - 1;
}

// ---- group programs ----

// A part of a filter step: the union (for alternatives) or the intersection (for tokens that must
// all keep a device) of what its tokens keep.
struct Part {
    bool always = false;      // union: some token keeps every device
    bool never = false;       // intersection: some token ("*") keeps none
    bool hasChannels = false; // union: the devices outside `channels` are kept (every token
    Ranges channels;          // removes its channels); intersection: those inside are removed
    bool hasDevice = false;   // union: every device but `device` is kept
    Device *device = nullptr;
    std::vector<Device *> devices; // intersection: removed
    Wanted tests;
    bool empty = true;
};

void addAlternative(Part &part, const Meaning &m) {
    part.empty = false;
    switch (m.kind) {
    case Meaning::Nothing: part.always = true; break;
    case Meaning::Everything: break; // keeps nothing
    case Meaning::Channels: {
        Ranges ranges(m.ranges.begin(), m.ranges.begin() + m.rangeCount);
        part.channels = part.hasChannels ? intersected(part.channels, ranges) : ranges;
        part.hasChannels = true;
        break;
    }
    case Meaning::Id:
        if (part.hasDevice && part.device != m.device)
            part.always = true;
        part.hasDevice = true;
        part.device = m.device;
        break;
    case Meaning::Test: part.tests.add(m); break;
    }
}

void addRequirement(Part &part, const Meaning &m) {
    part.empty = false;
    switch (m.kind) {
    case Meaning::Nothing: break;
    case Meaning::Everything: part.never = true; break;
    case Meaning::Channels:
        part.channels.insert(part.channels.end(), m.ranges.begin(), m.ranges.begin() + m.rangeCount);
        part.hasChannels = true; // merged by `tidy`
        break;
    case Meaning::Id: part.devices.push_back(m.device); break;
    case Meaning::Test: part.tests.add(m); break;
    }
}

// Drops repeated devices; merges the ranges of an intersection part.
void tidy(Part &part, bool intersection) {
    if (intersection)
        part.channels = merged(std::move(part.channels));
    std::sort(part.devices.begin(), part.devices.end(), std::less<Device *>());
    part.devices.erase(std::unique(part.devices.begin(), part.devices.end()), part.devices.end());
}

// A device's channel in the rig's index; none for devices the rig does not hold.
typedef std::optional<unsigned int> Filed;

bool keptByAlternatives(const Part &part, Device *device, Filed channel, Tests &tests, std::size_t lane) {
    if (part.always)
        return true;
    if (part.hasChannels && !(channel && covers(part.channels, *channel)))
        return true;
    if (part.hasDevice && device != part.device)
        return true;
    return !part.tests.empty() && tests.any(lane, part.tests);
}

bool keptByRequirements(const Part &part, Device *device, Filed channel, Tests &tests, std::size_t lane) {
    if (part.never)
        return false;
    if (part.hasChannels && channel && covers(part.channels, *channel))
        return false;
    if (!part.devices.empty() &&
        std::binary_search(part.devices.begin(), part.devices.end(), device, std::less<Device *>()))
        return false;
    return part.tests.empty() || tests.every(lane, part.tests);
}

// A filter group decides each device in steps. A device that one of a step's alternatives ("|")
// keeps stays whatever follows (the pending alternatives of the group are united with every later
// result); one that its requirements remove is dropped; otherwise the next step decides, and a
// device no step decided stays.
struct Step {
    Part alternatives;
    Part requirements;
};

// The first group adds; every later one filters.
struct Group {
    // Adding.
    bool everything = false;
    std::vector<Device *> devices;
    Ranges channels;
    Wanted tests;
    // Filtering.
    std::vector<Step> steps;
    bool readsChannels = false;
};

struct Token {
    std::string_view text;
    bool alternative; // ended by "|"
};

// ---- compiling ----

class Compilation {
public:
    Compilation(Rig *rig, const std::string &text) : rig_(rig), text_(text) {}

    std::vector<Group> compile() {
        if (text_.size() > maxSelectorLength)
            report_.refuse("longer than " + std::to_string(maxSelectorLength) + " characters", text_);
        std::vector<std::string_view> groupTexts = splitGroups();
        if (groupTexts.size() > maxGroups)
            report_.refuse("more than " + std::to_string(maxGroups) + " groups", text_);
        std::vector<std::vector<Token>> tokens;
        std::size_t count = 0, alternatives = 0;
        for (std::size_t g = 0; g < groupTexts.size(); ++g) {
            tokens.push_back(split(groupTexts[g]));
            count += tokens.back().size();
            if (count > maxTokens)
                report_.refuse("more than " + std::to_string(maxTokens) + " tokens", text_);
            if (g > 0) {
                for (const Token &t : tokens.back())
                    alternatives += t.alternative;
            }
        }
        if (alternatives > maxFilterAlternatives)
            report_.refuse(
                "more than " + std::to_string(maxFilterAlternatives) + " alternatives (\"|\") in filter groups", text_);
        std::vector<Group> groups;
        for (std::size_t g = 0; g < tokens.size(); ++g)
            groups.push_back(g == 0 ? adding(tokens[g]) : filtering(tokens[g]));
        compileAutomata(groups);
        return groups;
    }

    Tests &tests() { return tests_; }
    bool clean() const { return report_.clean(); }

private:
    std::vector<std::string_view> splitGroups() {
        std::vector<std::string_view> groups;
        const std::string_view text(text_);
        std::size_t pos = 0;
        if (text.empty() || text[0] != '[') {
            pos = text.find('[');
            groups.push_back(text.substr(0, pos));
        }
        while (pos != std::string_view::npos) {
            std::size_t open = text.find('[', pos);
            if (open == std::string_view::npos)
                break;
            std::size_t close = text.find(']', open + 1);
            if (close == std::string_view::npos) {
                report_.error("no matching ] for [ in " + text_ + " (" + std::to_string(open) + ")");
                groups.push_back(text.substr(open + 1));
                break;
            }
            groups.push_back(text.substr(open + 1, close - open - 1));
            pos = close + 1;
        }
        return groups;
    }

    // Tokens: spaces, tabs and newlines before a token are skipped; it runs to the next "," or "|".
    static std::vector<Token> split(std::string_view group) {
        std::vector<Token> tokens;
        std::size_t pos = 0;
        for (;;) {
            pos = std::min(group.find_first_not_of(" \t\n", pos), group.size());
            const std::size_t separator = group.find_first_of(",|", pos);
            tokens.push_back(
                {group.substr(pos, separator == std::string_view::npos ? std::string_view::npos : separator - pos),
                 separator != std::string_view::npos && group[separator] == '|'});
            if (separator == std::string_view::npos)
                break;
            pos = separator + 1;
        }
        return tokens;
    }

    Group adding(const std::vector<Token> &tokens) {
        Group group;
        for (const Token &token : tokens) {
            Meaning m = meaning(token.text, Mode::Adding);
            switch (m.kind) {
            case Meaning::Nothing: break;
            case Meaning::Everything: group.everything = true; break;
            case Meaning::Channels:
                group.channels.insert(group.channels.end(), m.ranges.begin(), m.ranges.begin() + m.rangeCount);
                break;
            case Meaning::Id: group.devices.push_back(m.device); break;
            case Meaning::Test: group.tests.add(m); break;
            }
        }
        group.channels = merged(std::move(group.channels));
        std::sort(group.devices.begin(), group.devices.end(), std::less<Device *>());
        group.devices.erase(std::unique(group.devices.begin(), group.devices.end()), group.devices.end());
        return group;
    }

    Group filtering(const std::vector<Token> &tokens) {
        Group group;
        Part run; // requirements of consecutive tokens without alternatives
        auto flush = [&] {
            if (!run.empty) {
                group.steps.push_back(Step{Part{}, std::move(run)});
                run = Part{};
            }
        };
        for (std::size_t i = 0; i < tokens.size();) {
            std::size_t end = i; // the token that ends the segment (not ended by "|")
            while (tokens[end].alternative)
                ++end;
            if (end == i) {
                addRequirement(run, meaning(tokens[i].text, Mode::Filtering));
            } else {
                flush();
                Step step;
                for (std::size_t k = i; k < end; ++k)
                    addAlternative(step.alternatives, meaning(tokens[k].text, Mode::Filtering));
                addRequirement(step.requirements, meaning(tokens[end].text, Mode::Filtering));
                group.steps.push_back(std::move(step));
            }
            i = end + 1;
        }
        flush();
        for (Step &step : group.steps) {
            tidy(step.alternatives, false);
            tidy(step.requirements, true);
            group.readsChannels = group.readsChannels || step.alternatives.hasChannels || step.requirements.hasChannels;
        }
        return group;
    }

    // The metadata tests of each key are answered by one automaton, in one pass over the value;
    // plain-text equality is compared on its own, and so is plain text too large for the
    // automaton. A pattern too large or complex even alone is refused like an invalid one (its
    // tokens change nothing); patterns that do not fit the selection's budget together refuse the
    // selector.
    void compileAutomata(std::vector<Group> &groups) {
        tests_.automata.assign(tests_.keys.size(), nullptr);
        tests_.ofKey.assign(tests_.keys.size(), 0);
        tests_.ofName.assign(tests_.names.size(), 0);
        TestSet refused = 0;
        for (std::size_t key = 0; key < tests_.keys.size(); ++key) {
            std::vector<std::size_t> members;
            for (std::size_t i = 0; i < tests_.tests.size(); ++i) {
                const Test &t = tests_.tests[i];
                if (t.metadata && t.source == key && !t.pattern->isPlainEquality())
                    members.push_back(i);
            }
            if (members.empty())
                continue;
            auto automaton = compileTogether(members);
            if (automaton->status() != PatternAutomaton::Status::Compiled) {
                std::vector<std::size_t> fitting;
                for (std::size_t i : members) {
                    PatternAutomaton::Budget own;
                    PatternAutomaton alone(tests_.tests[i].pattern->patternText(), own);
                    if (alone.status() == PatternAutomaton::Status::Compiled)
                        fitting.push_back(i);
                    else if (!tests_.tests[i].pattern->isLiteral())
                        refuse(i, alone.reason(), refused);
                    // else plain text, compared on its own (one linear search of the value)
                }
                members = fitting;
                if (!members.empty())
                    automaton = compileTogether(members);
                if (!members.empty() && automaton->status() != PatternAutomaton::Status::Compiled) {
                    members.erase(std::remove_if(members.begin(), members.end(),
                                                 [&](std::size_t i) { return tests_.tests[i].pattern->isLiteral(); }),
                                  members.end());
                    if (!members.empty())
                        automaton = compileTogether(members);
                }
                if (!members.empty() && automaton->status() != PatternAutomaton::Status::Compiled)
                    report_.refuse("metadata patterns of " + tests_.keys[key] + " together: " + automaton->reason(),
                                   text_);
            }
            for (std::size_t b = 0; b < members.size(); ++b)
                tests_.tests[members[b]].bit = static_cast<int>(b);
            if (!members.empty())
                tests_.automata[key] = std::move(automaton);
        }
        for (std::size_t i = 0; i < tests_.tests.size(); ++i) {
            const Test &t = tests_.tests[i];
            if (!(refused & (TestSet(1) << i)))
                (t.metadata ? tests_.ofKey[t.source] : tests_.ofName[t.source]) |= TestSet(1) << i;
        }
        if (refused != 0)
            withdraw(groups, refused);
    }

    void refuse(std::size_t test, const std::string &reason, TestSet &refused) {
        report_.error("invalid regular expression in " + tests_.tests[test].token + " (" + reason + ")");
        refused |= TestSet(1) << test;
    }

    std::shared_ptr<PatternAutomaton> compileTogether(const std::vector<std::size_t> &members) {
        std::vector<std::string> patterns;
        for (std::size_t i : members)
            patterns.push_back(tests_.tests[i].pattern->patternText());
        return std::make_shared<PatternAutomaton>(patterns, budget_);
    }

    // The refused tests' tokens change nothing: they keep every device in a filter and add none.
    static void withdraw(std::vector<Group> &groups, TestSet refused) {
        auto clear = [refused](Wanted &w) {
            const bool had = (w.all() & refused) != 0;
            w.outcomeTrue &= ~refused;
            w.outcomeFalse &= ~refused;
            return had;
        };
        for (Group &group : groups) {
            clear(group.tests);
            for (Step &step : group.steps) {
                if (clear(step.alternatives.tests))
                    step.alternatives.always = true;
                clear(step.requirements.tests);
            }
        }
    }

    // ---- tokens ----

    // A repeated metadata or parameter token is read once: its meaning is kept for the rest of the
    // selection (its errors were logged the first time).
    Meaning meaning(std::string_view token, Mode mode) {
        // Channel tokens and ids cost less to read again than to remember.
        const std::size_t at = !token.empty() && token[0] == '!' ? 1 : 0;
        if (at >= token.size() || (token[at] != '$' && token[at] != '@'))
            return read(token, mode);
        auto &seen = seen_[mode == Mode::Adding ? 0 : 1];
        auto found = seen.find(token);
        if (found != seen.end())
            return found->second;
        Meaning m = read(token, mode);
        seen.emplace(token, m);
        return m;
    }

    Meaning read(std::string_view token, Mode mode) {
        const std::size_t at = !token.empty() && token[0] == '!' ? 1 : 0;
        const char form = at < token.size() ? token[at] : '\0';
        switch (form) {
        case '#': return bounded(token) ? channels(token) : Meaning{};
        case '$': return bounded(token) ? metadata(token) : Meaning{};
        case '@': return bounded(token) ? parameter(token, mode) : Meaning{};
        case '*': {
            Meaning m;
            m.kind = Meaning::Everything;
            return m;
        }
        default: break;
        }
        Meaning m;
        if (token.empty() || !rig_)
            return m; // the empty token is never an id, even if a device has the empty one
        if (Device *device = rig_->getDevice(std::string(token))) {
            m.kind = Meaning::Id;
            m.device = device;
        }
        return m;
    }

    bool bounded(std::string_view token) {
        if (token.size() <= maxTokenLength)
            return true;
        report_.error("token longer than " + std::to_string(maxTokenLength) +
                      " characters: " + std::string(token.substr(0, 64)) + "...");
        return false;
    }

    Meaning channels(std::string_view token) {
        const std::size_t start = token[0] == '!' ? 2 : 1;
        const std::size_t first = spanOf(token, start, isDigit);
        std::size_t at = start + first;
        if (at < token.size() && token[at] == '-')
            ++at;
        const std::size_t secondAt = at;
        const std::size_t second = spanOf(token, secondAt, isDigit);
        unsigned int a = 0, b = 0;
        auto number = [&](std::size_t from, std::size_t length, unsigned int &value) {
            auto [end, ec] = std::from_chars(token.data() + from, token.data() + from + length, value);
            return ec == std::errc() && end == token.data() + from + length;
        };
        if (first == 0 || secondAt + second != token.size() || !number(start, first, a) ||
            (second > 0 && !number(secondAt, second, b))) {
            report_.error("invalid channel selector format: " + std::string(token));
            return Meaning{};
        }
        if (second == 0)
            b = a;
        const unsigned int lower = std::min(a, b), upper = std::max(a, b);
        Meaning m;
        m.kind = Meaning::Channels;
        if (token[0] != '!') {
            m.ranges[m.rangeCount++] = {lower, upper};
        } else {
            // Every channel outside [lower, upper].
            if (lower > 0)
                m.ranges[m.rangeCount++] = {0, lower - 1};
            if (upper < std::numeric_limits<unsigned int>::max())
                m.ranges[m.rangeCount++] = {upper + 1, std::numeric_limits<unsigned int>::max()};
            if (m.rangeCount == 0)
                m.kind = Meaning::Nothing;
        }
        return m;
    }

    Meaning metadata(std::string_view token) {
        const bool negated = token[0] == '!';
        const std::size_t keyAt = negated ? 2 : 1;
        const std::size_t keyLength = spanOf(token, keyAt, [](char c) { return isWord(c) || c == '-'; });
        std::size_t at = keyAt + keyLength;
        std::string_view op;
        if (at + 1 < token.size() && std::strchr("!*~$^", token[at]) && token[at] != '\0' && token[at + 1] == '=')
            op = token.substr(at, 2);
        else if (at < token.size() && token[at] == '=')
            op = token.substr(at, 1);
        at += op.size();
        const std::string_view value = at < token.size() ? token.substr(at) : std::string_view();
        if (keyLength == 0 || op.empty() || value.empty() || hasLineTerminator(value.data(), value.size())) {
            report_.error("invalid metadata selector format: " + std::string(token));
            return Meaning{};
        }
        MetadataOperator kind = MetadataOperator::Equals;
        bool inverted = false;
        if (op == "*=")
            kind = MetadataOperator::Contains;
        else if (op == "^=")
            kind = MetadataOperator::StartsWith;
        else if (op == "$=")
            kind = MetadataOperator::EndsWith;
        else if (op == "!=") {
            kind = MetadataOperator::Whole;
            inverted = true;
        }
        const std::string key(token.substr(keyAt, keyLength));
        std::string identity = "$" + key;
        identity += '\0';
        identity += static_cast<char>('0' + static_cast<int>(kind));
        identity.append(value.data(), value.size());
        auto found = testIds_.find(identity);
        std::size_t index = 0;
        if (found != testIds_.end()) {
            index = found->second;
            if (index == invalidTest) {
                report_.error("invalid regular expression in " + std::string(token) + " (" + invalid_[identity] + ")");
                return Meaning{};
            }
        } else {
            if (tests_.tests.size() >= maxTests)
                report_.refuse("more than " + std::to_string(maxTests) + " metadata and parameter tokens", text_);
            Test test;
            test.source = indexOf(tests_.keys, key);
            test.token = std::string(token);
            try {
                test.pattern.emplace(kind, std::string(value), false);
            } catch (const std::regex_error &e) {
                // Kept, so that a repeated invalid pattern is compiled once.
                report_.error("invalid regular expression in " + std::string(token) + " (" + e.what() + ")");
                invalid_.emplace(identity, e.what());
                testIds_.emplace(std::move(identity), invalidTest);
                return Meaning{};
            }
            test.plainEquality = test.pattern->isPlainEquality();
            index = tests_.tests.size();
            tests_.tests.push_back(std::move(test));
            testIds_.emplace(std::move(identity), index);
        }
        Meaning m;
        m.kind = Meaning::Test;
        m.test = index;
        m.expected = negated == inverted; // "!=" inverts the sense, "!" inverts it again
        return m;
    }

    Meaning parameter(std::string_view token, Mode mode) {
        const bool negated = token[0] == '!';
        const std::size_t nameAt = negated ? 2 : 1;
        const std::size_t nameLength = spanOf(token, nameAt, isWord);
        std::size_t at = nameAt + nameLength;
        auto in = [&](std::size_t i, const char *set) {
            return i < token.size() && token[i] != '\0' && std::strchr(set, token[i]);
        };
        std::size_t opLength = in(at, "><!") && in(at + 1, "><=") ? 2 : in(at, "><=") ? 1 : 0;
        const std::string_view op = token.substr(std::min(at, token.size()), opLength);
        at += opLength;
        const std::size_t numberAt = at;
        at += spanOf(token, at, isDigit);
        if (at < token.size() && token[at] == '.')
            ++at;
        at += spanOf(token, at, isDigit);
        const std::string_view number = token.substr(std::min(numberAt, token.size()), at - numberAt);
        float value = 0;
        bool valid = nameLength > 0 && opLength > 0 && at + 1 == token.size() && token[at] == 'f' && !number.empty();
        if (valid) {
            auto [end, ec] =
                std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
            valid = ec == std::errc() && end == number.data() + number.size();
        }
        if (!valid) {
            report_.error("invalid parameter selector format: " + std::string(token));
            return Meaning{};
        }
        const std::string name(token.substr(nameAt, nameLength));
        const Comparator comparator = comparatorFor(op);
        std::string identity = "@" + name;
        identity += '\0';
        identity += static_cast<char>('0' + static_cast<int>(comparator));
        identity.append(reinterpret_cast<const char *>(&value), sizeof value);
        auto found = testIds_.find(identity);
        std::size_t index = 0;
        if (found != testIds_.end()) {
            index = found->second;
        } else {
            if (tests_.tests.size() >= maxTests)
                report_.refuse("more than " + std::to_string(maxTests) + " metadata and parameter tokens", text_);
            Test test;
            test.metadata = false;
            test.source = indexOf(tests_.names, name);
            test.token = std::string(token);
            test.comparator = comparator;
            test.number = value;
            index = tests_.tests.size();
            tests_.tests.push_back(std::move(test));
            testIds_.emplace(std::move(identity), index);
        }
        // Adding: the devices with the parameter whose result is `wanted`. Filtering: without the
        // devices that lack the parameter or whose result is `wanted`.
        const bool wanted = !negated;
        Meaning m;
        m.kind = Meaning::Test;
        m.test = index;
        m.expected = mode == Mode::Adding ? wanted : !wanted;
        return m;
    }

    static constexpr std::size_t invalidTest = static_cast<std::size_t>(-1);

    Rig *rig_;
    const std::string &text_;
    Report report_;
    Tests tests_;
    std::map<std::string, std::size_t> testIds_;            // by what a test compares; invalidTest for failed patterns
    std::map<std::string, std::string> invalid_;            // why those failed
    std::unordered_map<std::string_view, Meaning> seen_[2]; // by mode
    PatternAutomaton::Budget budget_;
};

// ---- applying ----

// Unites `x` with the sorted devices `added`: one by one when they are few, else by building the
// set again from the merged sequence (linear, where inserting many one by one is not).
void unite(std::set<Device *> &x, const std::vector<Device *> &added) {
    if (x.empty()) {
        x = std::set<Device *>(added.begin(), added.end());
        return;
    }
    if (added.size() < 64 || added.size() * 8 < x.size()) {
        x.insert(added.begin(), added.end());
        return;
    }
    std::vector<Device *> merged;
    merged.reserve(x.size() + added.size());
    std::set_union(x.begin(), x.end(), added.begin(), added.end(), std::back_inserter(merged), std::less<Device *>());
    x = std::set<Device *>(merged.begin(), merged.end());
}

void applyAdding(const Group &group, std::set<Device *> &x, Rig *rig, Tests &tests) {
    if (!rig)
        return;
    const std::set<Device *> &all = rig->getDeviceRaw();
    if (group.everything) {
        if (x.empty())
            x = all;
        else
            unite(x, std::vector<Device *>(all.begin(), all.end()));
        return;
    }
    // The ids and the devices of the merged channel ranges, then those the tests select.
    std::vector<Device *> added(group.devices.begin(), group.devices.end());
    if (!group.channels.empty()) {
        const auto &index = RigAccess::channelIndex(*rig);
        for (const Range &r : group.channels) {
            for (auto it = index.lower_bound(r.lower); it != index.end() && it->first <= r.upper; ++it)
                added.push_back(it->second);
        }
    }
    std::sort(added.begin(), added.end(), std::less<Device *>());
    added.erase(std::unique(added.begin(), added.end()), added.end());
    if (!group.tests.empty()) {
        // One walk over the rig for every test, skipping the devices selected already.
        std::vector<Device *> found;
        Device *batch[Tests::lanes];
        std::size_t count = 0;
        auto decide = [&] {
            tests.begin(batch, count);
            for (std::size_t lane = 0; lane < count; ++lane) {
                if (tests.any(lane, group.tests))
                    found.push_back(batch[lane]);
            }
            count = 0;
        };
        auto inX = x.begin();
        auto inAdded = added.begin();
        const std::less<Device *> before;
        const bool noneSelected = x.empty() && added.empty();
        for (Device *device : all) {
            if (!noneSelected) {
                while (inX != x.end() && before(*inX, device))
                    ++inX;
                while (inAdded != added.end() && before(*inAdded, device))
                    ++inAdded;
                if ((inX != x.end() && *inX == device) || (inAdded != added.end() && *inAdded == device))
                    continue;
            }
            batch[count++] = device;
            if (count == Tests::lanes)
                decide();
        }
        if (count > 0)
            decide();
        if (added.empty()) {
            added.swap(found);
        } else if (!found.empty()) {
            std::vector<Device *> both;
            both.reserve(added.size() + found.size());
            std::merge(added.begin(), added.end(), found.begin(), found.end(), std::back_inserter(both), before);
            added.swap(both);
        }
    }
    unite(x, added);
}

// Whether the device passes every filter group (each removes what it does not keep).
bool passes(const std::vector<const Group *> &filters, Device *device, Filed channel, Tests &tests, std::size_t lane) {
    for (const Group *group : filters) {
        for (const Step &step : group->steps) {
            if (!step.alternatives.empty && keptByAlternatives(step.alternatives, device, channel, tests, lane))
                break; // kept by this group, whatever its later steps say
            if (!keptByRequirements(step.requirements, device, channel, tests, lane))
                return false;
        }
    }
    return true;
}

// All filter groups in one walk over the set: each decides a device on its own, so a device
// dropped by one is simply not seen by the next.
void applyFilters(const std::vector<const Group *> &filters, std::set<Device *> &x, const Rig *rig, Tests &tests) {
    bool readsChannels = false;
    for (const Group *group : filters)
        readsChannels = readsChannels || group->readsChannels;
    // The channels devices are filed under, read alongside the set (both in device order).
    const std::set<Device *> *entries = readsChannels && rig ? &RigAccess::devices(*rig) : nullptr;
    auto entry = entries ? entries->begin() : decltype(entries->begin())();
    std::set<Device *>::iterator batch[Tests::lanes];
    Device *devices[Tests::lanes];
    Filed channels[Tests::lanes];
    std::size_t count = 0;
    std::vector<std::set<Device *>::iterator> dropped;
    auto decide = [&] {
        tests.begin(devices, count);
        for (std::size_t lane = 0; lane < count; ++lane) {
            if (!passes(filters, devices[lane], channels[lane], tests, lane))
                dropped.push_back(batch[lane]);
        }
        count = 0;
    };
    for (auto it = x.begin(); it != x.end();) {
        Device *device = *it;
        Filed channel;
        if (entries) {
            while (entry != entries->end() && std::less<Device *>()(*entry, device))
                ++entry;
            if (entry != entries->end() && *entry == device)
                channel = RigAccess::filedChannel(*device);
        }
        batch[count] = it++;
        devices[count] = device;
        channels[count++] = channel;
        if (count == Tests::lanes)
            decide();
    }
    if (count > 0)
        decide();
    // Dropping most of a set costs less by building it again from what stays.
    if (dropped.size() * 2 <= x.size()) {
        for (auto it : dropped)
            x.erase(it);
        return;
    }
    std::vector<Device *> kept;
    kept.reserve(x.size() - dropped.size());
    auto next = dropped.begin();
    for (auto it = x.begin(); it != x.end(); ++it) {
        if (next != dropped.end() && *next == it)
            ++next;
        else
            kept.push_back(*it);
    }
    x = std::set<Device *>(kept.begin(), kept.end());
}

} // namespace

bool apply(DeviceSet &set, const std::string &text) {
    Compilation compilation(set.getRig(), text);
    std::vector<Group> groups;
    try {
        groups = compilation.compile();
    } catch (const Refused &) {
        return false;
    }
    std::set<Device *> &x = set.getDevices();
    applyAdding(groups[0], x, set.getRig(), compilation.tests());
    std::vector<const Group *> filters;
    for (std::size_t g = 1; g < groups.size(); ++g) {
        if (!groups[g].steps.empty())
            filters.push_back(&groups[g]);
    }
    if (!filters.empty())
        applyFilters(filters, x, set.getRig(), compilation.tests());
    return compilation.clean();
}

} // namespace selector
} // namespace Corvantis
