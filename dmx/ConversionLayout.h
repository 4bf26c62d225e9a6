#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvantis {

class JSONNode;
struct patchData;

/// One colour channel that a COLOR_CHANNELS conversion writes: the colour's channel `channel`
/// at `offset` from the entry's start address, with an optional fine byte at `fine`, and
/// optionally inverted (a subtractive flag: full channel is byte 0).
struct ColorPlacement {
    std::string channel;
    int offset = 0;
    bool hasFine = false;
    int fine = 0;
    bool inverted = false;

    bool operator==(const ColorPlacement &other) const {
        return channel == other.channel && offset == other.offset && hasFine == other.hasFine &&
               (!hasFine || fine == other.fine) && inverted == other.inverted;
    }
    bool operator!=(const ColorPlacement &other) const { return !(*this == other); }
};

/// The numeric value of a device map entry's conversion type, read without assuming it is one of
/// the enumerators (callers may store any number there).
int conversionTypeNumber(const patchData &data);

/// The type word ("float", "enum", "color", "orientation") of the parameter values conversion
/// type `type` writes; "float" for a number that is no conversion type.
const char *valueTypeWord(int type);

/// The positions an entry writes, as offsets from the device's base address, in the order it
/// writes them (coarse before fine). Empty for a number that is no conversion type. The layout
/// types' offsets may lie before the start address, so positions are signed.
std::vector<std::int64_t> writtenSlots(const patchData &data);

/// Reads the layout members of a device map entry's rig-file object into `data` (whose type is
/// already set): "fine" (FLOAT_FINE_AT, ORI_FINE_AT: the fine byte's offset from the start
/// address, default 1) and "channels" (COLOR_CHANNELS: an array of objects with "channel",
/// "offset" and optionally "fine" and "inverted"). Other types read nothing. A member that is
/// missing or malformed is logged as a warning naming `mapName` and the entry; what is malformed
/// is skipped.
void readLayout(const JSONNode &entry, patchData &data, const std::string &mapName);

/// Appends the layout members of the entry's type to its rig-file object (nothing for the ten
/// original types, so their form stays "start" and "ctype").
void writeLayout(const patchData &data, JSONNode &entry);

/// Same type number, start address and layout (the layout members that the type reads).
bool sameEntry(const patchData &a, const patchData &b);

} // namespace Corvantis
