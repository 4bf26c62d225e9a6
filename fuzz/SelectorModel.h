/*
 * Works out by plain set operations which devices a selector text picks, giving a reference answer
 * to hold against the library's. modelSelect cuts the text into groups and each group into tokens;
 * model::token turns one token into a device set and merges it into the working set or cuts that
 * set down by it. The first group adds devices, and later groups can only narrow what is there.
 * The library must have accepted the text first, because std::stoul and std::stof throw on numbers
 * they cannot convert.
 */
#pragma once

// The selector language written the plainest way its documentation (DeviceSet.h) reads: each
// token applied in turn as a set operation, every form and metadata pattern matched by
// std::regex. The library compiles, merges and batches selections instead; the selector fuzz
// target and the selector tests compare the two. Slow on purpose; for short selectors, short
// values and selectors the library applies without an error only (the model knows no limits).

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Rig.h"

namespace Corvantis::Fuzz {

namespace model {

inline std::regex pattern(const std::string &text) {
#if defined(__GLIBCXX__)
    // libstdc++ matches by backtracking unless __polynomial is set, which can take exponential
    // time on nested repeats. The flag makes it refuse back-references with std::regex_error.
    return std::regex(text, std::regex::ECMAScript | std::regex_constants::__polynomial);
#else
    return std::regex(text, std::regex::ECMAScript);
#endif
}

// A parameter that is not a float leaves value null: "<", ">" and "=" then fail, while "<=", ">="
// and "!=" hold, being written as negations. Pairs such as "><", which the form lets through, end
// in the equality test.
inline bool satisfies(CorvantisType *param, const std::string &comparator, float number) {
    CorvantisFloat *value = param->getTypeName() == "float" ? dynamic_cast<CorvantisFloat *>(param) : nullptr;
    const float v = value ? value->getVal() : 0.0f;
    if (comparator == "<")
        return value && v < number;
    if (comparator == ">")
        return value && v > number;
    if (comparator == "<=")
        return !(value && v > number);
    if (comparator == ">=")
        return !(value && v < number);
    if (comparator == "!=")
        return !(value && v == number);
    return value && v == number;
}

// The forms' regular expressions, as the language documents them.
inline const std::regex &channelForm() {
    static const std::regex form(R"((!?)#(\d+)-?(\d*))");
    return form;
}
inline const std::regex &metadataForm() {
    // The dot matches no line break, so a token whose value contains one fails this form and has
    // no effect.
    static const std::regex form(R"((!?)\$([\w\d\-]+)([\!\*~\$\^]?[=])(.+))");
    return form;
}
inline const std::regex &parameterForm() {
    static const std::regex form(R"((!?)@(\w+)([><!]?[><=])(\d*\.?\d*)([f]))");
    return form;
}

// X changed by one token; `adding` for the first group.
inline void token(std::set<Device *> &x, Rig &rig, const std::string &t, bool adding) {
    const std::regex &channelForm = model::channelForm();
    const std::regex &metadataForm = model::metadataForm();
    const std::regex &parameterForm = model::parameterForm();
    const std::size_t at = !t.empty() && t[0] == '!' ? 1 : 0;
    const char form = at < t.size() ? t[at] : '\0';
    std::smatch m;
    std::set<Device *> s;  // the token's devices: added, or removed (channels, ids, parameters)
    bool keepOnly = false; // metadata filters keep s instead
    if (form == '#' && std::regex_match(t, m, channelForm)) {
        // A missing upper bound repeats the lower one, so "#5" and "#5-" both mean 5 to 5; "#7-3"
        // is read as 3 to 7.
        unsigned long a = std::stoul(m[2].str()), b = m[3].length() ? std::stoul(m[3].str()) : a;
        unsigned int lo = static_cast<unsigned int>(std::min(a, b)), hi = static_cast<unsigned int>(std::max(a, b));
        auto add = [&](unsigned int l, unsigned int h) {
            const DeviceSet in = rig.getChannel(l, h);
            s.insert(in.getDevices().begin(), in.getDevices().end());
        };
        if (m[1].length() == 0) {
            add(lo, hi);
        } else {
            // The negated form collects the complement: "!#2-4" gives 0-1 and 5-4294967295.
            // Without the two guards, lo - 1 at 0 and hi + 1 at the maximum would wrap around.
            if (lo > 0)
                add(0, lo - 1);
            if (hi < 4294967295u)
                add(hi + 1, 4294967295u);
        }
    } else if (form == '$' && std::regex_match(t, m, metadataForm)) {
        const std::string key = m[2].str(), op = m[3].str(), value = m[4].str();
        const std::string text = op == "*="   ? ".*" + value + ".*"
                                 : op == "^=" ? "^" + value + ".*"
                                 : op == "$=" ? ".*" + value + "$"
                                 : op == "!=" ? value
                                              : "^" + value + "$";
        // Two negations cancel: "!$area!=front" wants a match, just as "$area=front" does. A
        // device without the key is never put in s, so it fails the negated forms too.
        const bool wanted = (m[1].length() > 0) == (op == "!=");
        const std::regex re = pattern(text);
        for (Device *d : adding ? rig.getDeviceRaw() : x) {
            auto entry = d->getAllMetadata().find(key);
            if (entry != d->getAllMetadata().end() && std::regex_match(entry->second, re) == wanted)
                s.insert(d);
        }
        keepOnly = !adding;
    } else if (form == '@' && std::regex_match(t, m, parameterForm)) {
        const bool wanted = m[1].length() == 0;
        const float number = std::stof(m[4].str());
        for (Device *d : adding ? rig.getDeviceRaw() : x) {
            CorvantisType *param = d->getParam(m[2].str());
            // A device lacking the parameter is not added by the first group, and is removed by a
            // later one whatever the comparison.
            if (adding ? param && satisfies(param, m[3].str(), number) == wanted
                       : !param || satisfies(param, m[3].str(), number) == wanted)
                s.insert(d);
        }
    } else if (form == '*') {
        if (!adding) {
            x.clear();
            return;
        }
        s = rig.getDeviceRaw();
    } else if (form != '#' && form != '$' && form != '@' && !t.empty()) {
        // The whole token is looked up, a leading '!' included, so "!d1" names a device with that
        // id and negates nothing.
        if (Device *d = rig.getDevice(t))
            s.insert(d);
    }
    // A token that failed its form arrives here with s empty and keepOnly false, so x stays as it
    // was.
    if (adding) {
        x.insert(s.begin(), s.end());
    } else if (keepOnly) {
        x = s;
    } else {
        for (Device *d : s)
            x.erase(d);
    }
}

} // namespace model

/// Applies `text` to `x` (devices of `rig`) as DeviceSet::select does.
inline void modelSelect(Rig &rig, std::set<Device *> &x, const std::string &text) {
    std::vector<std::string> groups;
    std::size_t pos = 0;
    // Text that starts with '[' has no leading group, so its first bracketed group becomes group 0
    // and adds: "[#1]" acts like "#1".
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
            groups.push_back(text.substr(open + 1));
            break;
        }
        // Text between a ']' and the next '[' is skipped: "a[b]c[d]" yields the groups a, b and d.
        groups.push_back(text.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::string &group = groups[g];
        // Kept for the whole group, not per comma. Filtering channels 1, 2 and 3 by "#1|#2,#3"
        // stores {2,3} for #1, and merging that again after #3 brings channel 3 back.
        std::vector<std::set<Device *>> pending;
        for (std::size_t p = 0;;) {
            // Clamped because substr throws when it starts past the end; an empty or blank rest
            // becomes an empty token, which changes nothing. Only leading blanks are dropped.
            p = std::min(group.find_first_not_of(" \t\n", p), group.size());
            const std::size_t separator = group.find_first_of(",|", p);
            const std::string t = group.substr(p, separator == std::string::npos ? std::string::npos : separator - p);
            if (separator != std::string::npos && group[separator] == '|') {
                // Each alternative starts from x as it stood before the token, so alternatives do
                // not affect one another until they are united.
                std::set<Device *> alternative = x;
                model::token(alternative, rig, t, g == 0);
                pending.push_back(std::move(alternative));
            } else {
                model::token(x, rig, t, g == 0);
                for (const auto &alternative : pending)
                    x.insert(alternative.begin(), alternative.end());
            }
            if (separator == std::string::npos)
                break;
            p = separator + 1;
        }
    }
}

} // namespace Corvantis::Fuzz
