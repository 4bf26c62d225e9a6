#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvantis {

class Device;
class CorvantisType;

/// How one parameter value becomes DMX bytes. The values are fixed (files and callers use them).
enum conversionType {
    FLOAT_TO_SINGLE = 0,  ///< 1 channel: percent * 255 of a float
    FLOAT_TO_FINE = 1,    ///< 2 channels, coarse then fine: percent * 65535 of a float
    ENUM = 2,             ///< 1 channel: the enumeration's range value
    RGB_REPEAT2 = 3,      ///< 6 channels: percent * 255 of a float in channels 0 and 3
    RGB_REPEAT3 = 4,      ///< 9 channels: the same in channels 0, 3 and 6
    RGB_REPEAT4 = 5,      ///< 12 channels: the same in channels 0, 3, 6 and 9
    COLOR_RGB = 6,        ///< 3 channels: Red, Green, Blue of a colour
    COLOR_RGBW = 7,       ///< 4 channels: Red, Green, Blue, White
    COLOR_LUSTRPLUS = 8,  ///< 7 channels: Red, White, Amber, Green, Cyan, Blue, Indigo
    ORI_TO_FINE = 9       ///< 2 channels, coarse then fine: percent * 65535 of an orientation
};

/// Conversion names ("FLOAT_TO_SINGLE", ...) to values, and back.
extern std::unordered_map<std::string, conversionType> stringToConvType;
extern std::unordered_map<int, std::string> convTypeToString;

/// The number of DMX channels a conversion writes (0 for a value outside the table).
unsigned int conversionWidth(int type);

/// Where one parameter lives inside a device's channels, and how it is converted.
struct patchData {
    /// Start address 0, FLOAT_TO_SINGLE.
    patchData();
    patchData(unsigned int address, conversionType type);
    /// The type by name; an unknown name gives FLOAT_TO_SINGLE.
    patchData(unsigned int address, std::string name);

    /// Offset of the parameter's first channel from the device's base address (0-based).
    unsigned int startAddress;
    conversionType type;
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
    // Writes the range's values at `base` (the contract of `updateDMX`).
    static void write(unsigned char *data, std::uint64_t base, Device &device, const Conversions &conversions,
                      Range range);
    // Changes whenever any device patch's base address or universe is set, so a pass that
    // copied them can tell when to read them again.
    static std::uint64_t placementRevision();

    unsigned int baseAddress_;
    unsigned int universe_;
    std::string mapKey_;
};

} // namespace Corvantis
