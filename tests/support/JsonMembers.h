#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/JSONNode.h"

namespace Corvantis::Testing {

/// One member of a JSON object as a test compares it: name, kind and text form.
struct JsonMember {
    std::string name;
    JSONNode::Kind kind;
    std::string text;

    bool operator==(const JsonMember &other) const {
        return name == other.name && kind == other.kind && text == other.text;
    }
};

inline std::ostream &operator<<(std::ostream &out, const JsonMember &member) {
    return out << '"' << member.name << "\" kind " << static_cast<int>(member.kind) << " = " << member.text;
}

/// The direct members of `node`, in document order.
inline std::vector<JsonMember> membersOf(const JSONNode &node) {
    std::vector<JsonMember> result;
    for (const JSONNode &child : node)
        result.push_back({child.name(), child.kind(), child.asString()});
    return result;
}

} // namespace Corvantis::Testing
