/*
 * Turns a device's parameter values into DMX bytes in two stages. `resolve` walks a device map and
 * appends one step per entry, holding the value object to read and, for colours, where its channel
 * pointers begin in a shared slot array; `write` and `writeOther` then replay those steps into a
 * universe buffer. Problems found while resolving are stored as steps too, so they are reported
 * when the step is written. Steps may be replayed while `isCurrent` holds, after which
 * `resolveInPlace` can refresh a range without moving its neighbours. `updateDMX` runs both stages
 * for one device under the parameter table lock.
 */
#include "dmx/DMXDevicePatch.h"
#include "dmx/DMXConversions.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/Device.h"
#include "core/Logger.h"
#include "core/TableName.h"

namespace Corvantis {

// A new conversion type needs an entry here and in `convTypeToString`, an element in the width
// table of `conversionWidth` and a case in `resolve`.
std::unordered_map<std::string, conversionType> stringToConvType = {
    {"FLOAT_TO_SINGLE", FLOAT_TO_SINGLE},
    {"FLOAT_TO_FINE", FLOAT_TO_FINE},
    {"ENUM", ENUM},
    {"RGB_REPEAT2", RGB_REPEAT2},
    {"RGB_REPEAT3", RGB_REPEAT3},
    {"RGB_REPEAT4", RGB_REPEAT4},
    {"COLOR_RGB", COLOR_RGB},
    {"COLOR_RGBW", COLOR_RGBW},
    {"COLOR_LUSTRPLUS", COLOR_LUSTRPLUS},
    {"ORI_TO_FINE", ORI_TO_FINE},
    {"ORI_TO_SINGLE", ORI_TO_SINGLE},
    {"FLOAT_FINE_AT", FLOAT_FINE_AT},
    {"ORI_FINE_AT", ORI_FINE_AT},
    {"COLOR_CHANNELS", COLOR_CHANNELS},
};

// Keyed by int and not by the enum, so a stored number that matches no enumerator can be looked up
// as it is.
std::unordered_map<int, std::string> convTypeToString = {
    {FLOAT_TO_SINGLE, "FLOAT_TO_SINGLE"},
    {FLOAT_TO_FINE, "FLOAT_TO_FINE"},
    {ENUM, "ENUM"},
    {RGB_REPEAT2, "RGB_REPEAT2"},
    {RGB_REPEAT3, "RGB_REPEAT3"},
    {RGB_REPEAT4, "RGB_REPEAT4"},
    {COLOR_RGB, "COLOR_RGB"},
    {COLOR_RGBW, "COLOR_RGBW"},
    {COLOR_LUSTRPLUS, "COLOR_LUSTRPLUS"},
    {ORI_TO_FINE, "ORI_TO_FINE"},
    {ORI_TO_SINGLE, "ORI_TO_SINGLE"},
    {FLOAT_FINE_AT, "FLOAT_FINE_AT"},
    {ORI_FINE_AT, "ORI_FINE_AT"},
    {COLOR_CHANNELS, "COLOR_CHANNELS"},
};

unsigned int conversionWidth(int type) {
    // Indexed by the enum's value, so the order must follow the enumerators: COLOR_LUSTRPLUS is 8
    // and finds 7. The repeat types count whole groups of three (RGB_REPEAT2 gives 6 although its
    // last byte lands at offset 3), while the two FINE_AT types count bytes written, not the
    // distance between them.
    static const unsigned int widths[] = {1, 2, 1, 6, 9, 12, 3, 4, 7, 2, 1, 2, 2, 0};
    if (type < 0 || type >= static_cast<int>(sizeof(widths) / sizeof(widths[0])))
        return 0;
    return widths[type];
}

patchData::patchData() : startAddress(0), type(FLOAT_TO_SINGLE) {}

patchData::patchData(unsigned int address, conversionType convType) : startAddress(address), type(convType) {}

patchData::patchData(unsigned int address, const std::string &name) : startAddress(address), type(FLOAT_TO_SINGLE) {
    // Uses find because operator[] would insert the unknown name into the shared table.
    auto it = stringToConvType.find(name);
    if (it != stringToConvType.end())
        type = it->second;
}

// ---- resolved conversions --------------------------------------------------------------------

namespace {

// The colour channels each colour conversion writes, in channel order.
const char *const rgbChannels[] = {"Red", "Green", "Blue"};
const char *const rgbwChannels[] = {"Red", "Green", "Blue", "White"};
// The array order is the byte order on the wire. `resolve` sets each step's count by hand, so that
// count has to equal the length of the array it picks.
const char *const lustrPlusChannels[] = {"Red", "White", "Amber", "Green", "Cyan", "Blue", "Indigo"};

std::string conversionName(int type) { return nameIn(convTypeToString, type, std::to_string(type)); }

} // namespace

// Defined here because the header only forward declares `Conversions`, and deleting it needs the
// complete type.
void DMXDevicePatch::ConversionsDeleter::operator()(Conversions *conversions) const { delete conversions; }

namespace {

const char *expectedClass(int type) {
    // Held as a std::string so that the comparisons below compare text and not pointers.
    const std::string word = valueTypeWord(type);
    return word == "enum"          ? "CorvantisEnum"
           : word == "color"       ? "CorvantisColor"
           : word == "orientation" ? "CorvantisOrientation"
                                   : "CorvantisFloat";
}

} // namespace

int DMXDevicePatch::typeValue(const patchData &data) { return conversionTypeNumber(data); }

DMXDevicePatch::ConversionsPtr DMXDevicePatch::makeConversions() { return ConversionsPtr(new Conversions); }

std::uint32_t DMXDevicePatch::size(const Conversions &conversions) {
    return static_cast<std::uint32_t>(conversions.steps.size());
}

void DMXDevicePatch::truncate(Conversions &conversions, std::uint32_t size) {
    if (size >= conversions.steps.size())
        return;
    // The slots go first, since their new length is read from the first step about to be dropped.
    // With steps whose `slot` is 0, 3 and 3, truncating to size 1 keeps three slots, those of the
    // first step.
    conversions.slots.resize(conversions.steps[size].slot);
    conversions.steps.resize(size);
}

DMXDevicePatch::Range DMXDevicePatch::resolve(Conversions &into, Device &device,
                                              const std::map<std::string, patchData> &dmxMap) {
    Range range;
    range.first = size(into);
    const Device::ParameterTable &parameters = device.getRawParameters();
    for (const auto &entry : dmxMap) {
        Conversions::Step step;
        const int type = typeValue(entry.second);
        step.start = entry.second.startAddress;
        step.entry = &entry;
        // Set for every kind, also those that use no slots, because `slotEnd`, `truncate` and
        // `resolveInPlace` read range boundaries from whichever step comes next.
        step.slot = static_cast<std::uint32_t>(into.slots.size());

        auto found = parameters.find(entry.first);
        CorvantisType *value = found == parameters.end() ? nullptr : found->second.get();
        // A name that is present but holds a null value counts as missing too. The walk stops
        // here, so a range can have fewer steps than the map has entries.
        if (!value) {
            step.kind = Conversions::Missing;
            into.steps.push_back(step);
            break;
        }

        const char *const *channelNames = nullptr;
        switch (type) {
        case FLOAT_TO_SINGLE:
        case FLOAT_TO_FINE:
        case FLOAT_FINE_AT:
        case RGB_REPEAT2:
        case RGB_REPEAT3:
        case RGB_REPEAT4:
            step.floatValue = dynamic_cast<const CorvantisFloat *>(value);
            step.kind = type == FLOAT_TO_SINGLE ? Conversions::FloatSingle
                        : type == FLOAT_TO_FINE ? Conversions::FloatFine
                        : type == FLOAT_FINE_AT ? Conversions::FloatFineAt
                                                : Conversions::FloatRepeat;
            // Has meaning only for the repeat types: RGB_REPEAT2 (3) gives 2 and RGB_REPEAT4 (5)
            // gives 4. The other float kinds get an arbitrary number that their writing does not
            // read.
            step.count = static_cast<std::uint8_t>(type - RGB_REPEAT2 + 2);
            // The failed cast left a null pointer in the step; the Mismatch kind keeps the writing
            // code from dereferencing it.
            if (!step.floatValue)
                step.kind = Conversions::Mismatch;
            break;
        case ORI_TO_FINE:
        case ORI_TO_SINGLE:
        case ORI_FINE_AT:
            step.orientation = dynamic_cast<const CorvantisOrientation *>(value);
            step.kind = !step.orientation       ? Conversions::Mismatch
                        : type == ORI_TO_FINE   ? Conversions::OrientationFine
                        : type == ORI_TO_SINGLE ? Conversions::OrientationSingle
                                                : Conversions::OrientationFineAt;
            break;
        case ENUM:
            step.enumeration = dynamic_cast<CorvantisEnum *>(value);
            step.kind = step.enumeration ? Conversions::EnumRange : Conversions::Mismatch;
            break;
        case COLOR_RGB:
        case COLOR_RGBW:
        case COLOR_LUSTRPLUS:
        case COLOR_CHANNELS:
            step.colour = dynamic_cast<const CorvantisColor *>(value);
            if (!step.colour) {
                step.kind = Conversions::Mismatch;
                break;
            }
            step.kind = type == COLOR_CHANNELS ? Conversions::ColourPlaced : Conversions::Colour;
            if (type == COLOR_RGB) {
                channelNames = rgbChannels;
                step.count = 3;
            } else if (type == COLOR_RGBW) {
                channelNames = rgbwChannels;
                step.count = 4;
            } else if (type == COLOR_LUSTRPLUS) {
                channelNames = lustrPlusChannels;
                step.count = 7;
            }
            // The colour is watched and its version read first: a channel created after this point
            // changes both the version and the watched revision, so the next pass resolves again.
            step.layout = static_cast<std::uint32_t>(step.colour->watchLayout());
            // Both branches push one slot per channel to write, null ones included, so slot i
            // always pairs with placement i or channel name i.
            if (step.kind == Conversions::ColourPlaced) {
                // The placements are read from the entry when the step is written.
                for (const ColorPlacement &placement : entry.second.colorChannels)
                    into.slots.push_back(step.colour->channelSlot(placement.channel));
            } else {
                for (int i = 0; i < step.count; ++i)
                    into.slots.push_back(step.colour->channelSlot(channelNames[i]));
            }
            break;
        default: step.kind = Conversions::Invalid; break;
        }
        into.steps.push_back(step);
        // Writing an Invalid step throws, so later entries could not be reached.
        if (step.kind == Conversions::Invalid)
            break;
    }
    range.count = size(into) - range.first;
    return range;
}

bool DMXDevicePatch::resolveInPlace(Conversions &into, Range range, Device &device,
                                    const std::map<std::string, patchData> &dmxMap) {
    // Resolving into a scratch store leaves `into` untouched when the sizes turn out not to fit.
    Conversions scratch;
    const Range fresh = resolve(scratch, device, dmxMap);
    // An empty range has no step of its own to ask, so its position is taken from the step that
    // follows it, or from the end of the slots.
    const std::uint32_t slotFirst = range.count ? into.steps[range.first].slot : into.slotEnd(range.first);
    const std::uint32_t slotCount = into.slotEnd(range.first + range.count) - slotFirst;
    // Both counts must match because the next range follows directly. Changing an entry from
    // COLOR_RGB to COLOR_RGBW keeps the step count but needs four slots instead of three, so it is
    // refused.
    if (fresh.count != range.count || scratch.slots.size() != slotCount)
        return false;
    for (std::uint32_t i = 0; i < fresh.count; ++i) {
        Conversions::Step step = scratch.steps[i];
        // Scratch slots count from 0: a step at scratch slot 3 becomes 43 when the range begins at
        // slot 40.
        step.slot += slotFirst;
        into.steps[range.first + i] = step;
    }
    std::copy(scratch.slots.begin(), scratch.slots.end(), into.slots.begin() + slotFirst);
    return true;
}

// Compares colour layouts and nothing else; a replaced parameter or an edited device map is not
// noticed here.
bool DMXDevicePatch::isCurrent(const Conversions &conversions, Range range) {
    const Conversions::Step *step = conversions.steps.data() + range.first;
    for (const Conversions::Step *end = step + range.count; step != end; ++step)
        if ((step->kind == Conversions::Colour || step->kind == Conversions::ColourPlaced) &&
            static_cast<std::uint32_t>(step->colour->layoutVersion()) != step->layout)
            return false;
    return true;
}

bool DMXDevicePatch::Conversions::writeOther(unsigned char *data, std::uint64_t at, Device &device,
                                             const Step &step) const {
    using namespace ConversionBytes;
    switch (step.kind) {
    // `write` handles this kind and Colour itself while they fit, so they arrive here when a byte
    // would pass the end of the universe. A COLOR_RGB at 510 stores bytes 510 and 511, then `put`
    // throws for 512.
    case FloatSingle: put(data, at, byteOf(step.floatValue->asPercent() * 255.0f)); break;
    case Colour: {
        const std::atomic<double> *const *slot = slots.data() + step.slot;
        const double weight = step.colour->weightSlot().load(std::memory_order_relaxed);
        for (int i = 0; i < step.count; ++i)
            put(data, at + i, colourByte(slot[i], weight));
        break;
    }
    // A percent of 0.5 gives 32767.5, truncated to 32767 (0x7FFF): coarse 127, fine 255.
    case FloatFine: putFine(data, at, step.floatValue->asPercent()); break;
    case OrientationFine: putFine(data, at, step.orientation->asPercent()); break;
    case OrientationSingle: put(data, at, byteOf(step.orientation->asPercent() * 255.0f)); break;
    case FloatFineAt:
        // With `at` 20 and a fine offset of -1, the coarse byte goes to 20 and the fine byte to
        // 19.
        putFineAt(data, at, shifted(at, step.entry->second.fineOffset), step.floatValue->asPercent());
        break;
    case OrientationFineAt:
        putFineAt(data, at, shifted(at, step.entry->second.fineOffset), step.orientation->asPercent());
        break;
    case ColourPlaced: {
        const std::atomic<double> *const *slot = slots.data() + step.slot;
        const double weight = step.colour->weightSlot().load(std::memory_order_relaxed);
        // Read from the map entry at write time but paired with slots taken by `resolve`, so the
        // list must keep its length and order in between.
        const std::vector<ColorPlacement> &placements = step.entry->second.colorChannels;
        for (std::size_t i = 0; i < placements.size(); ++i) {
            const ColorPlacement &placement = placements[i];
            const std::atomic<double> *channel = slot[i];
            double value = (channel ? channel->load(std::memory_order_relaxed) : 0.0) * weight;
            // Inversion comes after the weight: channel 0.5 at weight 0.5 is 0.25, inverted 0.75,
            // byte 191. A colour at weight 0 therefore writes 255 here.
            if (placement.inverted)
                value = 1.0 - value;
            const std::uint64_t coarse = shifted(at, placement.offset);
            // The fine offset counts from the entry's start, not from the coarse byte.
            if (placement.hasFine)
                putFineAt(data, coarse, shifted(at, placement.fine), static_cast<float>(value));
            else
                put(data, coarse, byteOf(value * 255.0));
        }
        break;
    }
    // The range value is used as the byte directly, without scaling by 255.
    case EnumRange: put(data, at, byteOf(step.enumeration->getRangeVal())); break;
    case FloatRepeat: {
        // Converted once so that all repeats carry the same byte even if the float changes
        // meanwhile. RGB_REPEAT3 at 10 writes 10, 13 and 16 and leaves the channels between them
        // alone.
        const unsigned char value = byteOf(step.floatValue->asPercent() * 255.0f);
        for (std::uint64_t i = 0; i < step.count; ++i)
            put(data, at + 3 * i, value);
        break;
    }
    case Mismatch:
        Logger::log(LogLevel::ERROR, "Parameter " + step.entry->first + " of device " + device.getId() + " is not a " +
                                         expectedClass(typeValue(step.entry->second)) + " as conversion " +
                                         conversionName(typeValue(step.entry->second)) + " needs; skipping it.");
        // Leaves the switch and returns true, so the device's remaining steps are still written.
        break;
    case Missing:
        Logger::log(LogLevel::ERROR, "Device does not have a parameter named " + step.entry->first + "\n");
        return false;
    case Invalid:
        Logger::log(LogLevel::FATAL, "Device \"" + device.getId() + "\" has invalid conversion type specified (" +
                                         std::to_string(typeValue(step.entry->second)) + ")");
        throw std::logic_error("Device has an invalid conversion type specified.");
    }
    return true;
}

// ---- DMXDevicePatch --------------------------------------------------------------------------

DMXDevicePatch::DMXDevicePatch(std::string mapKey, unsigned int baseAddress, unsigned int universe)
    : baseAddress_(baseAddress), universe_(universe), mapKey_(mapKey) {}

namespace {

// One counter for all device patches, so a change to any of them makes a pass read its copies
// again.
std::atomic<std::uint64_t> placements{0};

} // namespace

std::uint64_t DMXDevicePatch::placementRevision() { return placements.load(std::memory_order_acquire); }

void DMXDevicePatch::setBaseAddress(unsigned int address) {
    baseAddress_ = address;
    // Raised after the address is stored: a pass that sees the new revision also sees the new
    // address. The other way round, it could note the new revision, copy the old address and keep
    // it. Setting an equal address raises it as well.
    placements.fetch_add(1, std::memory_order_acq_rel);
}

void DMXDevicePatch::setUniverse(unsigned char universe) {
    universe_ = universe;
    placements.fetch_add(1, std::memory_order_acq_rel);
}

void DMXDevicePatch::updateDMX(unsigned char *data, Device *device, std::map<std::string, patchData> &dmxMap) {
    if (!data || !device) {
        Logger::log(LogLevel::ERROR, "updateDMX needs a universe buffer and a device.");
        return;
    }
    // Held until the bytes are written, not just while resolving, because the steps keep raw
    // pointers to values the parameter table owns. The guard also releases the lock when `write`
    // throws.
    std::shared_lock<std::shared_mutex> guard(Device::parameterTableLock());
    Conversions conversions;
    const Range range = resolve(conversions, *device, dmxMap);
    write(data, baseAddress_, *device, conversions, range);
}

} // namespace Corvantis
