#pragma once

// The resolved conversions of the DMX layer: what `DMXDevicePatch` resolves against a device and
// the DMX patch's pass writes, every pass, for every patched device. Private to dmx/ (the pass
// and DMXDevicePatch.cpp); the writing of the common conversion types is inline, so that the
// pass writes a device without a call.

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "dmx/DMXDevicePatch.h"

namespace Corvantis {

namespace ConversionBytes {

// The low 8 bits of `value` truncated toward zero (values outside 0..255 wrap modulo 256). A
// value with no integer meaning (NaN, infinite, beyond 64 bits) gives 0.
inline std::uint64_t truncated(double value) {
    if (!(value > -9.0e18 && value < 9.0e18))
        return 0;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

// truncated(value)'s low byte. On x86-64 one conversion instruction, which gives the same byte for
// every double: it truncates as the cast does within the 64-bit range and gives 2^63 (low byte 0)
// outside it and for NaN, and every double of magnitude 2^61 and above is a multiple of 512.
inline unsigned char byteOf(double value) {
#if defined(__x86_64__)
    return static_cast<unsigned char>(_mm_cvttsd_si64(_mm_set_sd(value)));
#else
    return static_cast<unsigned char>(truncated(value));
#endif
}

inline void put(unsigned char *data, std::uint64_t position, unsigned char value) {
    if (position >= 512)
        throw std::logic_error("Attempting to set data outside of DMX address range (0-511).");
    data[position] = value;
}

// Coarse then fine byte of percent * 65535, the fine byte at `fine`.
inline void putFineAt(unsigned char *data, std::uint64_t position, std::uint64_t fine, float percent) {
    std::uint64_t v = truncated(percent * 65535.0f);
    put(data, position, static_cast<unsigned char>((v & 0xFFFF) >> 8));
    put(data, fine, static_cast<unsigned char>(v & 0xFF));
}

inline void putFine(unsigned char *data, std::uint64_t position, float percent) {
    putFineAt(data, position, position + 1, percent);
}

// `position` moved by a signed offset; a position before slot 0 wraps to a huge one, which `put`
// refuses as beyond the universe.
inline std::uint64_t shifted(std::uint64_t position, int offset) {
    return position + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
}

// Asks the processor to fetch the line of `address` (a hint: nothing faults). An asm statement
// on x86, because the compiler may delete a loop whose only work is __builtin_prefetch (it
// counts a prefetch as no effect, and assumes loops without effects end).
inline void fetchLine(const void *address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
    __builtin_prefetch(address);
#endif
}

// One colour channel's byte: value * weight * 255 (a channel the colour lacks reads 0).
inline unsigned char colourByte(const std::atomic<double> *channel, double weight) {
    return byteOf((channel ? channel->load(std::memory_order_relaxed) : 0.0) * weight * 255.0);
}

} // namespace ConversionBytes

class DMXDevicePatch::Conversions {
public:
    enum Kind : std::uint8_t {
        FloatSingle, // a float's percent * 255 in one channel
        FloatFine,   // a float's percent * 65535, coarse and fine
        OrientationFine,
        OrientationSingle,
        FloatFineAt, // coarse and fine, the fine byte at the entry's fine offset
        OrientationFineAt,
        ColourPlaced, // the entry's colour placements, `slots` as for Colour
        EnumRange,    // an enumeration's range value
        FloatRepeat,  // a float's percent * 255 in channels 0, 3, 6, ... (`count` of them)
        Colour,       // `count` colour channels times the weight, * 255
        Mismatch,     // the parameter is not of the type the conversion reads: logged, skipped
        Missing,      // the device lacks the parameter: logged, ends the device
        Invalid       // not a conversion type: logged, raises
    };

    // Kept small: a pass walks the steps of every device.
    struct Step {
        Kind kind = Missing;
        std::uint8_t count = 0;
        std::uint32_t start = 0; // the map entry's start address
        std::uint32_t slot = 0;  // colours: the first of their channels in `slots`
        // Colours: the low half of the layout version when the slots were taken (a layout that
        // changed exactly a multiple of 2^32 times between two passes would pass unseen).
        std::uint32_t layout = 0;
        union {
            const CorvantisFloat *floatValue;
            const CorvantisOrientation *orientation;
            CorvantisEnum *enumeration;
            const CorvantisColor *colour;
        };
        // The device map entry: the parameter name (its key), its conversion type and, for the
        // layout types, the offsets the step writes.
        const std::pair<const std::string, patchData> *entry = nullptr;

        Step() : floatValue(nullptr) {}
    };

    // The slots a range of steps uses: from its first step's `slot` to the next range's.
    std::uint32_t slotEnd(std::uint32_t stepEnd) const {
        return stepEnd < steps.size() ? steps[stepEnd].slot : static_cast<std::uint32_t>(slots.size());
    }

    std::vector<Step> steps;
    // Channel storage of colours (null for a channel the colour lacks, which reads 0); a colour's
    // weight is read from the colour.
    std::vector<const std::atomic<double> *> slots;

    // Writes one step of any kind at `at` (DMXDevicePatch.cpp); false when the device ends there
    // (a missing parameter).
    bool writeOther(unsigned char *data, std::uint64_t at, Device &device, const Step &step) const;
};

inline void DMXDevicePatch::prefetch(const Conversions &conversions, Range range) {
    const Conversions::Step *step = conversions.steps.data() + range.first;
    for (const Conversions::Step *end = step + range.count; step != end; ++step) {
        // The value object (any member of the union: a colour's weight is at its start), and a
        // colour's first and last channel.
        ConversionBytes::fetchLine(step->floatValue);
        if (step->kind == Conversions::Colour && step->count > 0) {
            ConversionBytes::fetchLine(conversions.slots[step->slot]);
            ConversionBytes::fetchLine(conversions.slots[step->slot + step->count - 1]);
        } else if (step->kind == Conversions::ColourPlaced) {
            ConversionBytes::fetchLine(reinterpret_cast<const char *>(step->colour) + 64);
        }
    }
}

// Always inline: the pass's loop calls it once per device, and the call costs as much as a
// device's work.
__attribute__((always_inline)) inline void DMXDevicePatch::write(unsigned char *data, std::uint64_t base,
                                                                 Device &device, const Conversions &conversions,
                                                                 Range range) {
    using namespace ConversionBytes;
    const Conversions::Step *step = conversions.steps.data() + range.first;
    for (const Conversions::Step *end = step + range.count; step != end; ++step) {
        const std::uint64_t at = base + step->start;
        const Conversions::Kind kind = step->kind;
        const unsigned int count = step->count;
        // The two most common kinds, inside the universe, here; every other case in writeOther.
        // (The universe's bytes alias nothing the steps read: `out` says so, or every byte store
        // would make the compiler read the step again.)
        unsigned char *__restrict out = data + at;
        if (kind == Conversions::Colour && at + count <= 512) {
            const std::atomic<double> *const *slot = conversions.slots.data() + step->slot;
            const double weight = step->colour->weightSlot().load(std::memory_order_relaxed);
            for (unsigned int i = 0; i < count; ++i)
                out[i] = colourByte(slot[i], weight);
        } else if (kind == Conversions::FloatSingle && at < 512) {
            *out = byteOf(step->floatValue->asPercent() * 255.0f);
        } else if (!conversions.writeOther(data, at, device, *step)) {
            return;
        }
    }
}

} // namespace Corvantis
