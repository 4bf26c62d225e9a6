/*
 * Works out which slots a patch entry writes, and reads, saves and compares the layout data that
 * only some conversions carry: a fine offset or a list of colour channels. The functions that take
 * an entry get its type through conversionTypeNumber and branch on that number. The type must
 * therefore be set before readLayout runs. writeLayout produces the members that readLayout looks
 * for, so a layout survives saving and loading.
 */
#include "dmx/ConversionLayout.h"

#include <cstring>
#include <type_traits>

#include "core/JSONNode.h"
#include "core/Logger.h"
#include "dmx/DMXDevicePatch.h"

namespace Corvantis {

int conversionTypeNumber(const patchData &data) {
    std::underlying_type_t<conversionType> value;
    static_assert(sizeof(value) == sizeof(data.type), "conversionType is stored as its underlying type");
    // Copies the stored bytes instead of reading the enum, since loading a value outside an enum's
    // range can be undefined behaviour. Callers can then switch on a number that no enumerator has
    // and reach their default case.
    std::memcpy(&value, &data.type, sizeof(value));
    return static_cast<int>(value);
}

const char *valueTypeWord(int type) {
    switch (type) {
    case ENUM: return "enum";
    case COLOR_RGB:
    case COLOR_RGBW:
    case COLOR_LUSTRPLUS:
    case COLOR_CHANNELS: return "color";
    case ORI_TO_FINE:
    case ORI_TO_SINGLE:
    case ORI_FINE_AT: return "orientation";
    // Numbers without a case above, including those that name no conversion, count as float.
    default: return "float";
    }
}

std::vector<std::int64_t> writtenSlots(const patchData &data) {
    // Widened to 64 bits before offsets are added, so a large offset cannot overflow. The results
    // are not limited to a universe and may be negative or repeated.
    const std::int64_t start = data.startAddress;
    std::vector<std::int64_t> slots;
    const int type = conversionTypeNumber(data);
    switch (type) {
    case RGB_REPEAT2:
    case RGB_REPEAT3:
    case RGB_REPEAT4:
        for (int i = 0; i < type - RGB_REPEAT2 + 2; ++i)
            slots.push_back(start + 3 * i);
        break;
    case FLOAT_FINE_AT:
    case ORI_FINE_AT: slots = {start, start + data.fineOffset}; break;
    case COLOR_CHANNELS:
        // Slots follow the order of the channel list. From start 10, a channel at offset 0 with
        // fine 1 and another at offset 2 without fine give 10, 11, 12; an empty list gives none.
        for (const ColorPlacement &placement : data.colorChannels) {
            slots.push_back(start + placement.offset);
            if (placement.hasFine)
                slots.push_back(start + placement.fine);
        }
        break;
    default:
        // The remaining types fill one unbroken run from the start address: a width of 3 at 10
        // gives 10, 11, 12.
        for (unsigned int i = 0; i < conversionWidth(type); ++i)
            slots.push_back(start + i);
        break;
    }
    return slots;
}

namespace {

void warn(const std::string &mapName, const JSONNode &entry, const std::string &problem) {
    Logger::log(LogLevel::WARN, "Device map " + mapName + " entry " + entry.name() + ": " + problem);
}

// A whole number that fits an int, or false.
bool wholeNumber(const JSONNode &node, int &value) {
    if (node.kind() != JSONNode::Kind::Number)
        return false;
    const double number = node.asDouble();
    // The range is tested first so that asInt32 is reached only for numbers that fit. NaN fails
    // both comparisons and is rejected by the negation; 2.5 fits but equals no integer, so the
    // second test rejects it.
    if (!(number >= -2147483648.0 && number <= 2147483647.0) || number != static_cast<double>(node.asInt32()))
        return false;
    value = node.asInt32();
    return true;
}

} // namespace

void readLayout(const JSONNode &entry, patchData &data, const std::string &mapName) {
    const int type = conversionTypeNumber(data);
    if (type == FLOAT_FINE_AT || type == ORI_FINE_AT) {
        const JSONNode *fine = entry.find("fine");
        if (!fine)
            warn(mapName, entry, "\"fine\" is missing; the fine byte follows the coarse one.");
        else if (!wholeNumber(*fine, data.fineOffset))
            warn(mapName, entry, "\"fine\" is not a whole number; the fine byte follows the coarse one.");
        return;
    }
    if (type != COLOR_CHANNELS)
        return;
    const JSONNode *channels = entry.find("channels");
    if (!channels || channels->kind() != JSONNode::Kind::Array) {
        warn(mapName, entry, "\"channels\" is missing or not an array; nothing is written.");
        return;
    }
    for (const JSONNode &item : *channels) {
        ColorPlacement placement;
        const JSONNode *channel = item.find("channel");
        const JSONNode *offset = item.find("offset");
        const JSONNode *fine = item.find("fine");
        const JSONNode *inverted = item.find("inverted");
        // The null checks precede each dereference. A "fine" that is present but not whole rejects
        // the channel altogether rather than loading it without its fine byte; the channels after
        // it are still read.
        if (item.kind() != JSONNode::Kind::Object || !channel || channel->kind() != JSONNode::Kind::String || !offset ||
            !wholeNumber(*offset, placement.offset) || (fine && !wholeNumber(*fine, placement.fine))) {
            warn(mapName, entry,
                 "a channel needs a \"channel\" name and a whole \"offset\" (and \"fine\"); skipping it.");
            continue;
        }
        placement.channel = channel->asString();
        placement.hasFine = fine != nullptr;
        placement.inverted = inverted && inverted->asBool();
        // Appended to whatever the entry already holds, so reading into the same entry twice would
        // double its channels.
        data.colorChannels.push_back(std::move(placement));
    }
}

void writeLayout(const patchData &data, JSONNode &entry) {
    const int type = conversionTypeNumber(data);
    if (type == FLOAT_FINE_AT || type == ORI_FINE_AT) {
        entry.push_back(JSONNode::number("fine", data.fineOffset));
    } else if (type == COLOR_CHANNELS) {
        JSONNode channels = JSONNode::array("channels");
        for (const ColorPlacement &placement : data.colorChannels) {
            JSONNode item = JSONNode::object();
            item.push_back(JSONNode::string("channel", placement.channel));
            item.push_back(JSONNode::number("offset", placement.offset));
            // Written only when used, because readLayout takes the mere presence of "fine" as
            // having a fine byte. An omitted "inverted" reads back as false.
            if (placement.hasFine)
                item.push_back(JSONNode::number("fine", placement.fine));
            if (placement.inverted)
                item.push_back(JSONNode::boolean("inverted", true));
            channels.push_back(std::move(item));
        }
        entry.push_back(std::move(channels));
    }
}

// Compares only what the type uses, so a differing fineOffset on a type without one does not
// matter. Colour channels compare in list order: the same channels arranged differently make a
// different entry.
bool sameEntry(const patchData &a, const patchData &b) {
    const int type = conversionTypeNumber(a);
    if (type != conversionTypeNumber(b) || a.startAddress != b.startAddress)
        return false;
    if (type == FLOAT_FINE_AT || type == ORI_FINE_AT)
        return a.fineOffset == b.fineOffset;
    if (type == COLOR_CHANNELS)
        return a.colorChannels == b.colorChannels;
    return true;
}

} // namespace Corvantis
