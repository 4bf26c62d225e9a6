#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SharedText.h"
#include "dmx/ConversionLayout.h"

namespace Corvantis {

class Device;
class CorvantisType;
class DMXPatch;

/// How one parameter value becomes DMX bytes. The values are fixed (files and callers use them).
///
/// Byte arithmetic: "percent" is the value's position in its range (`asPercent`), a colour
/// channel's value is the channel times the colour's weight. A byte is the product truncated
/// toward zero, its low 8 bits (values outside 0..255 wrap modulo 256); a coarse and fine pair is
/// the truncated product with 65535, high byte first. Positions are the device's base address +
/// the entry's start address + the offset named below.
enum conversionType {
    FLOAT_TO_SINGLE = 0, ///< 1 channel: percent * 255 of a float
    FLOAT_TO_FINE = 1,   ///< 2 channels, coarse then fine: percent * 65535 of a float
    ENUM = 2,            ///< 1 channel: the enumeration's range value
    RGB_REPEAT2 = 3,     ///< 6 channels: percent * 255 of a float in channels 0 and 3
    RGB_REPEAT3 = 4,     ///< 9 channels: the same in channels 0, 3 and 6
    RGB_REPEAT4 = 5,     ///< 12 channels: the same in channels 0, 3, 6 and 9
    COLOR_RGB = 6,       ///< 3 channels: Red, Green, Blue of a colour
    COLOR_RGBW = 7,      ///< 4 channels: Red, Green, Blue, White
    COLOR_LUSTRPLUS = 8, ///< 7 channels: Red, White, Amber, Green, Cyan, Blue, Indigo
    ORI_TO_FINE = 9,     ///< 2 channels, coarse then fine: percent * 65535 of an orientation
    // The layout types, for fixtures whose channels the ten above cannot describe. Their extra
    // members (`fineOffset`, `colorChannels`) are written to rig files beside "start" and "ctype".
    ORI_TO_SINGLE = 10, ///< 1 channel: percent * 255 of an orientation (8-bit pan and tilt)
    FLOAT_FINE_AT = 11, ///< 2 channels: percent * 65535 of a float, the coarse byte at offset 0,
                        ///< the fine byte at `fineOffset` (any offset, also before the coarse one)
    ORI_FINE_AT = 12,   ///< the same for an orientation
    COLOR_CHANNELS = 13 ///< the colour channels `colorChannels` names, each at its own offset:
                        ///< value * 255 in one byte, or value * 65535 coarse and fine where the
                        ///< placement has a fine byte; an inverted placement writes 1 - value
                        ///< (CMY flags: a full channel closes its flag). A channel the colour lacks
                        ///< reads 0 (so an inverted one writes 255 or 65535).
};

/// Conversion names ("FLOAT_TO_SINGLE", ...) to values, and back.
extern std::unordered_map<std::string, conversionType> stringToConvType;
extern std::unordered_map<int, std::string> convTypeToString;

/// The number of DMX channels a conversion writes (0 for a value outside the table, and for
/// COLOR_CHANNELS, whose width is that of its channel list: see `writtenSlots`).
unsigned int conversionWidth(int type);

/// Where one parameter lives inside a device's channels, and how it is converted.
struct patchData {
    /// Start address 0, FLOAT_TO_SINGLE.
    patchData();
    patchData(unsigned int address, conversionType type);
    /// The type by name; an unknown name gives FLOAT_TO_SINGLE.
    patchData(unsigned int address, const std::string &name);

    /// Offset of the parameter's first channel from the device's base address (0-based).
    unsigned int startAddress;
    conversionType type;
    /// FLOAT_FINE_AT, ORI_FINE_AT: the fine byte's offset from the start address.
    int fineOffset = 1;
    /// COLOR_CHANNELS: the channels written, in writing order.
    std::vector<ColorPlacement> colorChannels;
};

/// A device map: per parameter name, its `patchData`.
typedef std::map<std::string, patchData> DeviceMap;

/// Where one device lives in a DMX patch: universe, base address, and the id of the device map
/// that describes its channels.
class DMXDevicePatch {
public:
    DMXDevicePatch(std::string mapKey, unsigned int baseAddress, unsigned int universe);

    unsigned int getBaseAddress() const { return baseAddress_; }
    void setBaseAddress(unsigned int address);
    unsigned int getUniverse() const { return universe_; }
    /// Universe numbers above 255 can only come from the constructor.
    void setUniverse(unsigned char universe);
    std::string getDMXMapKey() const { return mapKey_; }

    /// Writes the device's values into `data` (one universe, 512 bytes) as the device map says,
    /// in ascending parameter name order. A missing parameter is logged and ends the device for
    /// this pass; a parameter of another type than its conversion reads is logged and skipped.
    /// Throws std::logic_error for a byte beyond address 511 (bytes already written stay) or an
    /// invalid conversion type (logged first). Channel positions are base address + start
    /// address + offset, without wrap-around. A colour channel the colour lacks reads as 0 and
    /// is not created.
    void updateDMX(unsigned char *data, Device *device, std::map<std::string, patchData> &dmxMap);

private:
    friend class DMXPatch;

    // Device maps resolved against devices' parameter tables: per map entry, the value object
    // (and for colours the channel storage) its conversion reads, one contiguous range of steps
    // per device. `DMXPatch` keeps the steps of all its devices between passes; `updateDMX`
    // resolves into a scratch store for each call.
    class Conversions;
    struct ConversionsDeleter {
        void operator()(Conversions *conversions) const;
    };
    typedef std::unique_ptr<Conversions, ConversionsDeleter> ConversionsPtr;
    struct Range {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    // The numeric value of `data.type`, read without assuming it is one of the ten (callers may
    // store any number there).
    static int typeValue(const patchData &data);

    static ConversionsPtr makeConversions();
    // Appends the steps of `dmxMap` resolved against `device`; the caller holds
    // Device::parameterTableLock(). Steps name parameters by pointers into `dmxMap`'s keys, so
    // the map must outlive them unchanged.
    static Range resolve(Conversions &into, Device &device, const std::map<std::string, patchData> &dmxMap);
    // Resolves again into `range` when the new steps take exactly as many; false (nothing
    // changed) otherwise.
    static bool resolveInPlace(Conversions &into, Range range, Device &device,
                               const std::map<std::string, patchData> &dmxMap);
    // Drops every step from `size` on.
    static void truncate(Conversions &conversions, std::uint32_t size);
    static std::uint32_t size(const Conversions &conversions);
    // False once a colour the range reads has gained or lost a channel.
    static bool isCurrent(const Conversions &conversions, Range range);
    // Asks the processor to fetch the value objects and colour channels the range reads, so that
    // a pass can fetch the next devices' values while it writes the current one's.
    static inline void prefetch(const Conversions &conversions, Range range);
    // Writes the range's values at `base` (the contract of `updateDMX`). Both are defined in
    // dmx/DMXConversions.h.
    static inline void write(unsigned char *data, std::uint64_t base, Device &device, const Conversions &conversions,
                             Range range);
    // Changes whenever any device patch's base address or universe is set, so a pass that
    // copied them can tell when to read them again.
    static std::uint64_t placementRevision();

    unsigned int baseAddress_;
    unsigned int universe_;
    SharedText mapKey_; // the same for many device patches
    // The patch that holds this device patch, and the device id it is held under.
    const DMXPatch *owner_ = nullptr;
    std::string deviceId_;
};

} // namespace Corvantis
