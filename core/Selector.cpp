#include "core/Selector.h"

#include <charconv>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/DeviceSet.h"
#include "core/Logger.h"
#include "core/Rig.h"

namespace Corvantis {
namespace selector {

namespace {

constexpr const char *regexMetacharacters = "\\^$.*+?()[]{}|";
// What "." does not match in the ECMAScript grammar (for narrow characters).
constexpr const char *lineTerminators = "\n\r";

bool hasLineTerminator(const std::string &text, std::size_t from, std::size_t to) {
    std::size_t at = text.find_first_of(lineTerminators, from);
    return at != std::string::npos && at < to;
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

// A pattern refused before it reaches the standard library, with the reason.
class UnsupportedPattern : public std::regex_error {
public:
    UnsupportedPattern(std::regex_constants::error_type code, const char *reason)
        : std::regex_error(code), reason_(reason) {}
    const char *what() const noexcept override { return reason_; }

private:
    const char *reason_;
};

// Whether a repetition count ("{m,n}") or a back-reference number ("\n") has more digits than
// the standard library reads without overflowing (such counts are far beyond its state limit
// anyway). Brackets of character classes are skipped, where neither form exists.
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
                ++i;  // an escaped character of the class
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
            ++i;  // the escaped character itself
    }
    return false;
}

} // namespace

MetadataPattern::MetadataPattern(MetadataOperator op, std::string value)
    : op_(op), value_(std::move(value)), pattern_(buildPattern(op_, value_)),
      literal_(value_.find_first_of(regexMetacharacters) == std::string::npos) {
    if (literal_)
        return;
    if (hasOverlongNumber(pattern_))
        throw UnsupportedPattern(std::regex_constants::error_badbrace,
                                 "repetition count or back-reference number too large");
#if defined(__GLIBCXX__)
    // The non-backtracking mode: no stack exhaustion on long values, no exponential time on
    // nested repetitions (the whole-value match result is the same as with backtracking).
    try {
        regex_ = std::regex(pattern_, std::regex::ECMAScript | std::regex_constants::__polynomial);
    } catch (const std::regex_error &e) {
        if (e.code() == std::regex_constants::error_complexity)
            throw UnsupportedPattern(e.code(), "back-references are not supported");
        throw;
    }
    polynomial_ = true;
#else
    regex_ = std::regex(pattern_, std::regex::ECMAScript);
#endif
}

bool MetadataPattern::matchLiteral(const std::string &text) const {
    const std::size_t n = value_.size();
    switch (op_) {
    case MetadataOperator::Equals:
    case MetadataOperator::Whole:
        return text == value_;
    case MetadataOperator::StartsWith:
        return text.compare(0, n, value_) == 0 && text.size() >= n &&
               !hasLineTerminator(text, n, text.size());
    case MetadataOperator::EndsWith:
        return text.size() >= n && text.compare(text.size() - n, n, value_) == 0 &&
               !hasLineTerminator(text, 0, text.size() - n);
    case MetadataOperator::Contains: {
        // ".*" on both sides: some occurrence must have no line terminator before or after it.
        std::size_t first = text.find_first_of(lineTerminators);
        if (first == std::string::npos)
            return text.find(value_) != std::string::npos;
        std::size_t last = text.find_last_of(lineTerminators);
        std::size_t from = last + 1 > n ? last + 1 - n : 0;
        for (std::size_t at = text.find(value_, from); at != std::string::npos && at <= first;
             at = text.find(value_, at + 1)) {
            if (at + n > last)
                return true;
        }
        return false;
    }
    }
    return false;
}

MetadataPattern::Result MetadataPattern::match(const std::string &text) const {
    if (literal_)
        return matchLiteral(text) ? Result::Match : Result::NoMatch;
    if (!polynomial_ && text.size() > maxBacktrackLength)
        return Result::Unknown;
    return std::regex_match(text, regex_) ? Result::Match : Result::NoMatch;
}

const std::multimap<unsigned int, Device *> &RigAccess::channelIndex(const Rig &rig) {
    return rig.devicesByChannel_;
}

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

// Logs once per selection how many values were too long to match.
void reportUnknown(std::size_t count, const std::string &key, const MetadataPattern &pattern) {
    if (count == 0)
        return;
    Logger::log(LogLevel::WARN, std::to_string(count) + " metadata values of " + key +
                                    " too long to match against " + pattern.patternText() +
                                    "; those devices are skipped");
}

} // namespace

void addMatching(std::set<Device *> &devices, Rig *rig, const std::string &key, const MetadataPattern &pattern,
                 bool isEqual) {
    if (!rig)
        return;
    std::size_t unknown = 0;
    for (Device *device : rig->getDeviceRaw()) {
        const auto &metadata = device->getAllMetadata();
        auto entry = metadata.find(key);
        if (entry == metadata.end())
            continue;
        MetadataPattern::Result r = pattern.match(entry->second);
        if (r == MetadataPattern::Result::Unknown)
            ++unknown;
        else if ((r == MetadataPattern::Result::Match) == isEqual)
            devices.insert(devices.end(), device);
    }
    reportUnknown(unknown, key, pattern);
}

void removeMatching(std::set<Device *> &devices, const std::string &key, const MetadataPattern &pattern,
                    bool isEqual) {
    std::size_t unknown = 0;
    for (auto it = devices.begin(); it != devices.end();) {
        const auto &metadata = (*it)->getAllMetadata();
        auto entry = metadata.find(key);
        bool drop = entry == metadata.end();
        if (!drop) {
            MetadataPattern::Result r = pattern.match(entry->second);
            if (r == MetadataPattern::Result::Unknown) {
                ++unknown;
                drop = true;
            } else {
                drop = (r == MetadataPattern::Result::Match) == isEqual;
            }
        }
        it = drop ? devices.erase(it) : std::next(it);
    }
    reportUnknown(unknown, key, pattern);
}

namespace {

enum class Mode { Adding, Filtering };

const std::regex &channelForm() {
    static const std::regex form(R"((!?)#(\d+)-?(\d*))", std::regex::ECMAScript);
    return form;
}

const std::regex &metadataForm() {
    static const std::regex form(R"((!?)\$([\w\d\-]+)([\!\*~\$\^]?[=])(.+))", std::regex::ECMAScript);
    return form;
}

const std::regex &parameterForm() {
    static const std::regex form(R"((!?)@(\w+)([><!]?[><=])(\d*\.?\d*)([f]))", std::regex::ECMAScript);
    return form;
}

void parseError(const std::string &what) {
    Logger::log(LogLevel::ERROR, "Selector parse error: " + what);
}

// Matches the whole token against the regular expression of its form; logs the form's format
// error otherwise. Tokens are bounded first (see maxTokenLength).
bool matchForm(const std::string &token, const std::regex &form, const char *what, std::smatch &m) {
    if (token.size() > maxTokenLength) {
        parseError("token longer than " + std::to_string(maxTokenLength) + " characters: " + token.substr(0, 64) +
                   "...");
        return false;
    }
    if (std::regex_match(token, m, form))
        return true;
    parseError(std::string("invalid ") + what + " selector format: " + token);
    return false;
}

// The text of submatch `index` of a match made on `token`.
std::pair<const char *, const char *> submatchRange(const std::string &token, const std::smatch &m,
                                                   std::size_t index) {
    const char *first = token.data() + m.position(index);
    return {first, first + m.length(index)};
}

bool parseChannel(const std::string &token, const std::smatch &m, std::size_t index,
                  unsigned int &channel) {
    auto [first, last] = submatchRange(token, m, index);
    auto [end, ec] = std::from_chars(first, last, channel);
    return ec == std::errc() && end == last;
}

// The channels outside [lower, upper]: [0, lower - 1] and [upper + 1, max].
template <typename Apply>
void forComplement(unsigned int lower, unsigned int upper, Apply apply) {
    if (lower > 0)
        apply(0u, lower - 1);
    if (upper < std::numeric_limits<unsigned int>::max())
        apply(upper + 1, std::numeric_limits<unsigned int>::max());
}

// The token functions change `x`, the current set of devices of `rig`, into the token's result.

void channelToken(std::set<Device *> &x, Rig *rig, const std::string &token, Mode mode) {
    std::smatch m;
    unsigned int a = 0, b = 0;
    if (!matchForm(token, channelForm(), "channel", m))
        return;
    if (!parseChannel(token, m, 2, a) || (m[3].length() > 0 && !parseChannel(token, m, 3, b))) {
        parseError("invalid channel selector format: " + token);
        return;
    }
    if (m[3].length() == 0)
        b = a;
    auto apply = [&](unsigned int lower, unsigned int upper) {
        if (mode == Mode::Adding)
            addChannels(x, rig, lower, upper);
        else
            removeChannels(x, rig, lower, upper);
    };
    unsigned int lower = std::min(a, b), upper = std::max(a, b);
    if (m[1].length() > 0)
        forComplement(lower, upper, apply);
    else
        apply(lower, upper);
}

void metadataToken(std::set<Device *> &x, Rig *rig, const std::string &token, Mode mode) {
    std::smatch m;
    if (!matchForm(token, metadataForm(), "metadata", m))
        return;
    bool negated = m[1].length() > 0;
    const std::string key = m[2].str();
    const std::string op = m[3].str();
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
    std::optional<MetadataPattern> pattern;
    try {
        pattern.emplace(kind, m[4].str());
    } catch (const std::regex_error &e) {
        parseError("invalid regular expression in " + token + " (" + e.what() + ")");
        return;
    }
    // The match result a selected device has ("!=" inverts the sense, "!" inverts it again).
    bool wanted = negated == inverted;
    if (mode == Mode::Adding)
        addMatching(x, rig, key, *pattern, wanted);
    else
        removeMatching(x, key, *pattern, !wanted);
}

enum class Comparator { Less, Greater, LessEqual, GreaterEqual, NotEqual, Equal };

Comparator comparatorFor(const std::string &text) {
    if (text == "<") return Comparator::Less;
    if (text == ">") return Comparator::Greater;
    if (text == "<=") return Comparator::LessEqual;
    if (text == ">=") return Comparator::GreaterEqual;
    if (text == "!=") return Comparator::NotEqual;
    return Comparator::Equal;
}

void parameterToken(std::set<Device *> &x, Rig *rig, const std::string &token, Mode mode) {
    std::smatch m;
    if (!matchForm(token, parameterForm(), "parameter", m))
        return;
    const std::string type = m[5].str();
    if (type != "f") {
        parseError("invalid parameter selector type: " + type + " in " + token);
        return;
    }
    // The number may be empty or a lone "." by the form; neither is a number.
    float number = 0;
    auto [first, last] = submatchRange(token, m, 4);
    auto [end, ec] = std::from_chars(first, last, number, std::chars_format::fixed);
    if (m[4].length() == 0 || ec != std::errc() || end != last) {
        parseError("invalid parameter selector format: " + token);
        return;
    }
    const Comparator comparator = comparatorFor(m[3].str());
    auto satisfies = [comparator, number](CorvantisType *param) {
        CorvantisFloat *value =
            param->getTypeName() == "float" ? dynamic_cast<CorvantisFloat *>(param) : nullptr;
        float v = value ? value->getVal() : 0.0f;
        switch (comparator) {
        case Comparator::Less: return value && v < number;
        case Comparator::Greater: return value && v > number;
        case Comparator::LessEqual: return !(value && v > number);
        case Comparator::GreaterEqual: return !(value && v < number);
        case Comparator::NotEqual: return !(value && v == number);
        case Comparator::Equal: break;
        }
        return value && v == number;
    };
    // Adding: the rig's devices with the parameter whose result is `wanted`. Filtering: without
    // the devices that lack the parameter or whose result is `wanted`.
    const bool wanted = m[1].length() == 0;
    const std::string param = m[2].str();
    if (mode == Mode::Adding) {
        if (!rig)
            return;
        for (Device *device : rig->getDeviceRaw()) {
            CorvantisType *value = device->getParam(param);
            if (value && satisfies(value) == wanted)
                x.insert(x.end(), device);
        }
        return;
    }
    for (auto it = x.begin(); it != x.end();) {
        CorvantisType *value = (*it)->getParam(param);
        it = !value || satisfies(value) == wanted ? x.erase(it) : std::next(it);
    }
}

void applyToken(std::set<Device *> &x, Rig *rig, const std::string &token, Mode mode) {
    std::size_t at = !token.empty() && token[0] == '!' ? 1 : 0;
    char form = at < token.size() ? token[at] : '\0';
    switch (form) {
    case '#': return channelToken(x, rig, token, mode);
    case '$': return metadataToken(x, rig, token, mode);
    case '@': return parameterToken(x, rig, token, mode);
    case '*':
        if (mode == Mode::Filtering)
            x.clear();
        else if (rig && x.empty())
            x = rig->getDeviceRaw();
        else if (rig)
            x.insert(rig->getDeviceRaw().begin(), rig->getDeviceRaw().end());
        return;
    default: break;
    }
    if (token.empty())
        return; // never an id, even if a device has the empty one
    Device *device = rig ? rig->getDevice(token) : nullptr;
    if (!device)
        return;
    if (mode == Mode::Adding)
        x.insert(device);
    else
        x.erase(device);
}

void applyGroup(DeviceSet &set, const std::string &group, Mode mode) {
    std::set<Device *> &current = set.getDevices();
    std::vector<std::set<Device *>> pending;
    std::size_t pos = 0;
    for (;;) {
        pos = std::min(group.find_first_not_of(" \t\n", pos), group.size());
        std::size_t separator = group.find_first_of(",|", pos);
        std::string token = group.substr(pos, separator == std::string::npos ? std::string::npos
                                                                              : separator - pos);
        if (separator != std::string::npos && group[separator] == '|') {
            // An alternative: computed from the current set, which stays as it is for now.
            std::set<Device *> result = current;
            applyToken(result, set.getRig(), token, mode);
            pending.push_back(std::move(result));
        } else {
            applyToken(current, set.getRig(), token, mode);
            for (const std::set<Device *> &alternative : pending)
                current.insert(alternative.begin(), alternative.end());
        }
        if (separator == std::string::npos)
            break;
        pos = separator + 1;
    }
}

std::vector<std::string> splitGroups(const std::string &text) {
    std::vector<std::string> groups;
    std::size_t pos = 0;
    if (text.empty() || text[0] != '[') {
        pos = text.find('[');
        groups.push_back(text.substr(0, pos));
    }
    while (pos != std::string::npos) {
        std::size_t open = text.find('[', pos);
        if (open == std::string::npos)
            break;
        std::size_t close = text.find(']', open + 1);
        if (close == std::string::npos) {
            parseError("no matching ] for [ in " + text + " (" + std::to_string(open) + ")");
            groups.push_back(text.substr(open + 1));
            break;
        }
        groups.push_back(text.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    return groups;
}

} // namespace

void apply(DeviceSet &set, const std::string &text) {
    std::vector<std::string> groups = splitGroups(text);
    for (std::size_t i = 0; i < groups.size(); ++i)
        applyGroup(set, groups[i], i == 0 ? Mode::Adding : Mode::Filtering);
}

} // namespace selector
} // namespace Corvantis
