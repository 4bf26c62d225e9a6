// Native results the managed side owns, beyond the fixed exports: the release of JSON nodes and
// of the standard containers the fixed exports return by value (each a heap copy made with new),
// the JSON text of a node, and a node's approximate size, so that results nobody disposes are
// collected before they pile up.

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include <Eigen/Core>

#include "binding/ext/ExtExport.h"
#include "color/ColorTypes.h"
#include "core/JSONNode.h"
#include "dmx/DMXDevicePatch.h"

using namespace Corvantis;

namespace {
std::size_t footprint(const JSONNode &node) {
    std::size_t bytes = sizeof(JSONNode) + node.name().size() + node.asString().size();
    for (const JSONNode &child : node)
        bytes += footprint(child);
    return bytes;
}

template <typename T> void release(void *copy) { delete static_cast<T *>(copy); }
} // namespace

CORVANTIS_EXT_EXPORT void CorvantisExt_JSON_delete(void *node) { delete static_cast<JSONNode *>(node); }

// The node's text (formatted as files are written, or compact) in storage the caller releases
// with CorvantisExt_free; null for a null node or when the text cannot be made.
CORVANTIS_EXT_EXPORT char *CorvantisExt_JSON_write(void *node, int compact) {
    if (!node)
        return nullptr;
    return corvantisExtGuard([&]() -> char * {
        const JSONNode &n = *static_cast<JSONNode *>(node);
        std::string text = compact ? n.writeCompact() : n.write();
        char *copy = static_cast<char *>(std::malloc(text.size() + 1));
        if (copy)
            std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    });
}

// Roughly the bytes the node's tree holds (text shared between nodes counted once per node).
CORVANTIS_EXT_EXPORT long long CorvantisExt_JSON_footprint(void *node) {
    if (!node)
        return 0;
    return corvantisExtGuard([&]() { return static_cast<long long>(footprint(*static_cast<JSONNode *>(node))); });
}

CORVANTIS_EXT_EXPORT void CorvantisExt_free(void *text) { std::free(text); }

// ---- container copies, named after the C# class of their handles ----------------------------
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_setT_std__string_t(void *c) { release<std::set<std::string>>(c); }
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_setT_Corvantis__Device_p_t(void *c) { release<std::set<Device *>>(c); }
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_multimapT_std__string_unsigned_int_t(void *c) {
    release<std::multimap<std::string, unsigned int>>(c);
}
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_unordered_mapT_std__string_double_t(void *c) {
    release<std::unordered_map<std::string, double>>(c);
}
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_unordered_mapT_std__string_int_t(void *c) {
    release<std::unordered_map<std::string, int>>(c);
}
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_unordered_mapT_std__string_Corvantis__conversionType_t(void *c) {
    release<std::unordered_map<std::string, conversionType>>(c);
}
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_unordered_mapT_std__string_Corvantis__ColorMode_t(void *c) {
    release<std::unordered_map<std::string, ColorMode>>(c);
}
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_unordered_mapT_int_Eigen__Vector3d_t(void *c) {
    release<std::unordered_map<int, Eigen::Vector3d>>(c);
}
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_unordered_mapT_int_Eigen__Matrix3d_t(void *c) {
    release<std::unordered_map<int, Eigen::Matrix3d>>(c);
}
CORVANTIS_EXT_EXPORT void CorvantisExt_delete_unordered_mapT_int_Corvantis__ReferenceWhite_t(void *c) {
    release<std::unordered_map<int, ReferenceWhite>>(c);
}
