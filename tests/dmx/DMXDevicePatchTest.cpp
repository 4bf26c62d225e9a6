/*
 * Checks how device parameters become bytes in a 512-slot DMX universe, and how the map entries
 * behind this are built, named, read and written as JSON. The conversion tests share one path: a
 * Device gets its values through setParam, a map ties parameter names to patchData, and updateDMX
 * writes into a Universe filled beforehand with a marker byte. A first slot is the patch's base
 * address plus the entry's start address, and markers that remain show which slots were left
 * alone. The later tests cover the layout types, whose bytes may lie apart, and their form in rig
 * files.
 */
#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/Device.h"
#include "core/JSONNode.h"
#include "core/Rig.h"
#include "dmx/DMXDevicePatch.h"
#include "dmx/DMXPatch.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// Marks a slot that nothing has written. In the expected lists it is 170, so a case whose real
// output is 170 could not be told from an unwritten slot; pick values that avoid it.
constexpr unsigned char untouched = 0xAA;

struct Universe {
    // The marker is not 0 because 0 is a byte that conversions do write, for example for an empty
    // range.
    Universe() { bytes.fill(untouched); }
    std::array<unsigned char, 512> bytes;
    unsigned char *data() { return bytes.data(); }
    // The bytes from `from` on, as many as `expected` has.
    std::vector<int> at(std::size_t from, std::size_t count) const {
        // The bytes are widened to int so that they compare directly with the expected lists and
        // print as numbers on failure. Nothing checks the range here, so from plus count must not
        // exceed 512.
        return std::vector<int>(bytes.begin() + from, bytes.begin() + from + count);
    }
};

CorvantisColor *rgbColour(double red, double green, double blue, double weight = 1) {
    auto *colour = new CorvantisColor(BASIC_RGB);
    colour->setRGBRaw(red, green, blue, weight);
    return colour;
}

// The colour holds just the channels named, which lets a test leave some out on purpose.
CorvantisColor *channelColour(const std::vector<std::pair<std::string, double>> &channels) {
    auto *colour = new CorvantisColor(ADDITIVE);
    for (const auto &channel : channels) {
        colour->addColorChannel(channel.first);
        colour->setColorChannel(channel.first, channel.second);
    }
    return colour;
}

CorvantisEnum *shutter(const std::string &active) {
    // The golden cases expect 63 for Open and 191 for Closed. These are the truncated midpoints of
    // 0 to 127 and 128 to 255, not the numbers 0 and 128 given here.
    auto *value = new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Closed", 128}});
    value->setVal(active);
    return value;
}

// One parameter "p" converted at start address 2 of a device based at 10.
struct GoldenCase {
    const char *what;
    conversionType type;
    // A factory instead of a value, so that a parameter is created only when its case runs.
    std::function<CorvantisType *()> make;
    std::vector<int> expected; // bytes 12, 13, ... (untouched = 0xAA)
};

} // namespace

TEST(DMXDevicePatchConversions, WriteTheirGoldenBytes) {
    const int u = untouched;
    // Fractions are cut off: 0.5 gives 127.5 and so 127. The shifted range runs from 0.25 to 1,
    // which puts 0.5 a third of the way up, at 85. A value of 2.0 gives 510, of which the low
    // eight bits are 254. The fine type scales to 65535, so 0.5 is 32767, or 0x7FFF, split into
    // 127 and 255. A range without width gives 0. The repeat types write the same byte to every
    // third slot.
    const std::vector<GoldenCase> cases = {
        {"single at 50%", FLOAT_TO_SINGLE, [] { return new CorvantisFloat(0.5f); }, {127, u}},
        {"single at 100%", FLOAT_TO_SINGLE, [] { return new CorvantisFloat(1.0f); }, {255}},
        {"single at 0%", FLOAT_TO_SINGLE, [] { return new CorvantisFloat(0.0f); }, {0}},
        {"single of a shifted range", FLOAT_TO_SINGLE, [] { return new CorvantisFloat(0.5f, 0, 1, 0.25f); }, {85}},
        {"single beyond its range wraps", FLOAT_TO_SINGLE, [] { return new CorvantisFloat(2.0f); }, {254}},
        {"single of an empty range", FLOAT_TO_SINGLE, [] { return new CorvantisFloat(0.7f, 0, 0.3f, 0.3f); }, {0}},
        {"fine at 50%", FLOAT_TO_FINE, [] { return new CorvantisFloat(0.5f); }, {127, 255, u}},
        {"fine at 100%", FLOAT_TO_FINE, [] { return new CorvantisFloat(1.0f); }, {255, 255}},
        {"fine at 0%", FLOAT_TO_FINE, [] { return new CorvantisFloat(0.0f); }, {0, 0}},
        {"fine of an empty range", FLOAT_TO_FINE, [] { return new CorvantisFloat(1.0f, 0, 0, 0); }, {0, 0}},
        {"enum first option", ENUM, [] { return shutter("Open"); }, {63, u}},
        {"enum second option", ENUM, [] { return shutter("Closed"); }, {191}},
        {"repeat 2", RGB_REPEAT2, [] { return new CorvantisFloat(1.0f); }, {255, u, u, 255, u, u, u}},
        {"repeat 3", RGB_REPEAT3, [] { return new CorvantisFloat(1.0f); }, {255, u, u, 255, u, u, 255, u, u, u}},
        {"repeat 4",
         RGB_REPEAT4,
         [] { return new CorvantisFloat(0.5f); },
         {127, u, u, 127, u, u, 127, u, u, 127, u, u, u}},
        {"repeat of an empty range",
         RGB_REPEAT2,
         [] { return new CorvantisFloat(0.5f, 0, 0.5f, 0.5f); },
         {0, u, u, 0, u, u}},
        {"rgb", COLOR_RGB, [] { return rgbColour(1.0, 0.5, 0.0); }, {255, 127, 0, u}},
        {"rgb with weight", COLOR_RGB, [] { return rgbColour(1.0, 0.5, 0.2, 0.5); }, {127, 63, 25, u}},
        {"rgbw",
         COLOR_RGBW,
         [] {
             // White is added first but written last: the conversion type fixes the slot order,
             // not the order in which the colour got its channels.
             return channelColour({{"White", 1}, {"Red", 0.2}, {"Green", 0.4}, {"Blue", 0.6}});
         },
         {51, 102, 153, 255, u}},
        {"rgbw without White", COLOR_RGBW, [] { return rgbColour(0.0, 0.0, 1.0); }, {0, 0, 255, 0, u}},
        {"lustr+",
         COLOR_LUSTRPLUS,
         [] {
             // The bytes come out as Red, White, Amber, Green, Cyan, Blue, Indigo. In that order
             // the values rise by an eighth each, from 0.125 (31) to 0.875 (223), so any swapped
             // pair would show.
             return channelColour({{"Indigo", 0.875},
                                   {"Blue", 0.75},
                                   {"Cyan", 0.625},
                                   {"Green", 0.5},
                                   {"Amber", 0.375},
                                   {"White", 0.25},
                                   {"Red", 0.125}});
         },
         {31, 63, 95, 127, 159, 191, 223, u}},
        {"lustr+ of an rgb colour",
         COLOR_LUSTRPLUS,
         [] { return rgbColour(1.0, 1.0, 1.0); },
         {255, 0, 0, 255, 0, 255, 0, u}},
        {"orientation at half range", ORI_TO_FINE, [] { return new CorvantisOrientation(180.0f); }, {127, 255, u}},
        {"orientation in radians",
         ORI_TO_FINE,
         [] { return new CorvantisOrientation(3.0f, RADIAN, 0, 3.0f, 0); },
         {255, 255, u}},
    };
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.what);
        Device device("d", 1, "fixture");
        device.setParam("p", c.make());
        std::map<std::string, patchData> map{{"p", patchData(2, c.type)}};
        Universe universe;
        DMXDevicePatch("m", 10, 0).updateDMX(universe.data(), &device, map);
        EXPECT_EQ(universe.at(12, c.expected.size()), c.expected);
        // Base 10 plus start 2 makes slot 12 the first one written. The twelve before it must keep
        // their marker, which catches an address computed too low.
        EXPECT_EQ(universe.at(0, 12), std::vector<int>(12, untouched));
    }
}

TEST(DMXDevicePatchConversions, ReadMissingColourChannelsAsZeroWithoutCreatingThem) {
    Device device("d", 1, "fixture");
    device.setParam("color", channelColour({{"Red", 1.0}}));
    std::map<std::string, patchData> map{{"color", patchData(0, COLOR_LUSTRPLUS)}};
    Universe universe;
    DMXDevicePatch("m", 0, 0).updateDMX(universe.data(), &device, map);
    EXPECT_EQ(universe.at(0, 7), (std::vector<int>{255, 0, 0, 0, 0, 0, 0}));
    // Reading must leave the colour as it was. A lookup that inserts what it does not find, as
    // operator[] on a map does, would leave more than one channel here.
    EXPECT_EQ(device.getColor()->getColorParams().size(), 1u);
}

TEST(DMXDevicePatchConversions, WriteEntriesInParameterNameOrder) {
    // Two entries on the same channel: the later name wins.
    Device device("d", 1, "fixture");
    device.setParam("a", new CorvantisFloat(1.0f));
    device.setParam("b", new CorvantisFloat(0.0f));
    // The map sorts by name whatever the order of this list, so a writes 255 first and b then
    // replaces it with 0.
    std::map<std::string, patchData> map{{"b", patchData(0, FLOAT_TO_SINGLE)}, {"a", patchData(0, FLOAT_TO_SINGLE)}};
    Universe universe;
    DMXDevicePatch("m", 0, 0).updateDMX(universe.data(), &device, map);
    EXPECT_EQ(universe.bytes[0], 0);
}

struct RangeCase {
    const char *what;
    unsigned int base;
    unsigned int start;
    conversionType type;
    std::vector<std::pair<std::size_t, int>> written; // position, byte
};

TEST(DMXDevicePatchConversions, RaiseTheRangeErrorAfterTheBytesThatFit) {
    // The limit applies to each byte and not to the entry as a whole. RGB at 510 fits red and
    // green before blue fails at 512, and the fine type at 511 fits its coarse byte only. UINT_MAX
    // plus 1 would wrap to 0 in 32-bit arithmetic and hit slot 0, so that case guards the way the
    // sum is formed.
    const std::vector<RangeCase> cases = {
        {"rgb at 510", 510, 0, COLOR_RGB, {{510, 255}, {511, 127}}},
        {"fine at 511", 500, 11, FLOAT_TO_FINE, {{511, 255}}},
        {"single at 512", 512, 0, FLOAT_TO_SINGLE, {}},
        {"no wrap-around of base plus start", UINT_MAX, 1, FLOAT_TO_SINGLE, {}},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.what);
        Device device("d", 1, "fixture");
        device.setParam("color", rgbColour(1.0, 0.5, 0.0));
        device.setParam("intensity", new CorvantisFloat(1.0f));
        // The key follows the type so that it names a parameter the device has. zzz sorts behind
        // both names, so the error ends the update before that entry is reached.
        std::map<std::string, patchData> map{{c.type == COLOR_RGB ? "color" : "intensity", patchData(c.start, c.type)},
                                             {"zzz", patchData(0, FLOAT_TO_SINGLE)}};
        Universe universe;
        try {
            DMXDevicePatch("m", c.base, 0).updateDMX(universe.data(), &device, map);
            ADD_FAILURE() << "no range error";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "Attempting to set data outside of DMX address range (0-511).");
        }
        // Changing just the listed bytes of a second marked universe gives an expectation for all
        // 512 slots, so a stray write anywhere fails the case.
        Universe expected;
        for (const auto &byte : c.written)
            expected.bytes[byte.first] = static_cast<unsigned char>(byte.second);
        EXPECT_EQ(universe.bytes, expected.bytes);
    }
}

TEST(DMXDevicePatchConversions, StopAtAMissingParameter) {
    LogCapture log;
    Device device("d", 1, "fixture");
    device.setParam("intensity", new CorvantisFloat(1.0f));
    // color sorts before intensity and the device lacks it, so the update ends there. Slot 3 keeps
    // its marker although intensity could have been converted, and the caller learns of it from
    // the log, not from an exception.
    std::map<std::string, patchData> map{{"color", patchData(0, COLOR_RGB)},
                                         {"intensity", patchData(3, FLOAT_TO_SINGLE)}};
    Universe universe;
    DMXDevicePatch("m", 0, 0).updateDMX(universe.data(), &device, map);
    EXPECT_EQ(universe.bytes, Universe().bytes);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Device does not have a parameter named color\n"});
    EXPECT_EQ(log.lines().at(0).level, LogLevel::ERROR);
}

TEST(DMXDevicePatchConversions, RejectAnInvalidTypeAfterTheEarlierEntries) {
    LogCapture log;
    Device device("spot 1", 1, "fixture");
    device.setParam("a", new CorvantisFloat(1.0f));
    device.setParam("b", new CorvantisFloat(1.0f));
    device.setParam("c", new CorvantisFloat(1.0f));
    // The number 14 is one past the last valid type, COLOR_CHANNELS with 13. Entry a is written, b
    // raises the error and c is not reached, which leaves 255 followed by two markers.
    std::map<std::string, patchData> map{{"a", patchData(0, FLOAT_TO_SINGLE)},
                                         {"b", patchData(1, static_cast<conversionType>(14))},
                                         {"c", patchData(2, FLOAT_TO_SINGLE)}};
    Universe universe;
    try {
        DMXDevicePatch("m", 0, 0).updateDMX(universe.data(), &device, map);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Device has an invalid conversion type specified.");
    }
    EXPECT_EQ(universe.at(0, 3), (std::vector<int>{255, untouched, untouched}));
    EXPECT_TRUE(log.contains(LogLevel::FATAL, "Device \"spot 1\" has invalid conversion type specified (14)"));
}

TEST(DMXDevicePatchConversions, SkipAParameterOfAnotherTypeWithAnError) {
    struct MismatchCase {
        conversionType type;
        std::function<CorvantisType *()> make;
        std::string message;
    };
    const std::vector<MismatchCase> cases = {
        {ENUM, [] { return new CorvantisFloat(1.0f); },
         "Parameter p of device d is not a CorvantisEnum as conversion ENUM needs; skipping it."},
        {FLOAT_TO_SINGLE, [] { return shutter("Open"); },
         "Parameter p of device d is not a CorvantisFloat as conversion FLOAT_TO_SINGLE needs; skipping it."},
        {RGB_REPEAT2, [] { return new CorvantisOrientation(10.0f); },
         "Parameter p of device d is not a CorvantisFloat as conversion RGB_REPEAT2 needs; skipping it."},
        {COLOR_RGB, [] { return new CorvantisFloat(1.0f); },
         "Parameter p of device d is not a CorvantisColor as conversion COLOR_RGB needs; skipping it."},
        {ORI_TO_FINE, [] { return new CorvantisFloat(1.0f); },
         "Parameter p of device d is not a CorvantisOrientation as conversion ORI_TO_FINE needs; skipping it."},
    };
    for (const MismatchCase &c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        Device device("d", 1, "fixture");
        device.setParam("p", c.make());
        device.setParam("q", new CorvantisFloat(1.0f));
        // A value of the wrong type costs only its own entry, unlike a missing parameter, which
        // ends the update. q lies at slot 20, clear of p: the widest type tried here, RGB_REPEAT2,
        // spans six slots.
        std::map<std::string, patchData> map{{"p", patchData(0, c.type)}, {"q", patchData(20, FLOAT_TO_SINGLE)}};
        Universe universe;
        DMXDevicePatch("m", 0, 0).updateDMX(universe.data(), &device, map);
        EXPECT_EQ(universe.at(0, 20), std::vector<int>(20, untouched));
        EXPECT_EQ(universe.bytes[20], 255); // the entries after it are still written
        EXPECT_EQ(log.count(LogLevel::ERROR, c.message), 1u);
    }
}

TEST(DMXDevicePatchConversions, RefuseANullDeviceOrBuffer) {
    LogCapture log;
    std::map<std::string, patchData> map{{"p", patchData(0, FLOAT_TO_SINGLE)}};
    Universe universe;
    // Each of the two calls breaks one precondition. Both are answered with the same message and
    // no exception, so a count of two covers them together.
    DMXDevicePatch patch("m", 0, 0);
    patch.updateDMX(universe.data(), nullptr, map);
    Device device("d", 1, "fixture");
    patch.updateDMX(nullptr, &device, map);
    EXPECT_EQ(log.count(LogLevel::ERROR, "updateDMX needs a universe buffer and a device."), 2u);
}

TEST(DMXDevicePatchFields, KeepWhatTheyAreGiven) {
    DMXDevicePatch patch("wash", 17, 300);
    EXPECT_EQ(patch.getDMXMapKey(), "wash");
    EXPECT_EQ(patch.getBaseAddress(), 17u);
    EXPECT_EQ(patch.getUniverse(), 300u); // beyond 8 bits only through the constructor
    // 258 does not fit in eight bits, and the cast keeps 258 minus 256, which is the 2 expected
    // below.
    patch.setUniverse(static_cast<unsigned char>(258));
    patch.setBaseAddress(40);
    EXPECT_EQ(patch.getUniverse(), 2u);
    EXPECT_EQ(patch.getBaseAddress(), 40u);
}

TEST(PatchData, BuildsFromATypeOrAName) {
    EXPECT_EQ(patchData().startAddress, 0u);
    EXPECT_EQ(patchData().type, FLOAT_TO_SINGLE);
    EXPECT_EQ(patchData(5, COLOR_RGBW).type, COLOR_RGBW);
    patchData byName(5, std::string("COLOR_RGBW"));
    EXPECT_EQ(byName.startAddress, 5u);
    EXPECT_EQ(static_cast<int>(byName.type), 7);
    // Names are matched with their case. A name that is unknown or empty falls back to
    // FLOAT_TO_SINGLE without an exception, so a misspelt type still yields a one-byte conversion.
    EXPECT_EQ(patchData(5, std::string("color_rgbw")).type, FLOAT_TO_SINGLE);
    EXPECT_EQ(patchData(5, std::string("")).type, FLOAT_TO_SINGLE);
}

TEST(ConversionNames, AreTheInverseOfEachOtherWithFixedValuesAndWidths) {
    // Each row holds a name, its number and its width. The width is a span and not a count of
    // bytes written: RGB_REPEAT2 covers 6 slots but writes 2. COLOR_CHANNELS has 0 because its
    // slots depend on the placements of each entry.
    const std::vector<std::tuple<std::string, int, unsigned int>> table = {
        {"FLOAT_TO_SINGLE", 0, 1}, {"FLOAT_TO_FINE", 1, 2},   {"ENUM", 2, 1},           {"RGB_REPEAT2", 3, 6},
        {"RGB_REPEAT3", 4, 9},     {"RGB_REPEAT4", 5, 12},    {"COLOR_RGB", 6, 3},      {"COLOR_RGBW", 7, 4},
        {"COLOR_LUSTRPLUS", 8, 7}, {"ORI_TO_FINE", 9, 2},     {"ORI_TO_SINGLE", 10, 1}, {"FLOAT_FINE_AT", 11, 2},
        {"ORI_FINE_AT", 12, 2},    {"COLOR_CHANNELS", 13, 0},
    };
    // Equal sizes, together with the lookups in the loop, show that neither map has an entry
    // beyond this table. at() throws if a name or number is missing.
    EXPECT_EQ(stringToConvType.size(), table.size());
    EXPECT_EQ(convTypeToString.size(), table.size());
    for (const auto &[name, value, width] : table) {
        SCOPED_TRACE(name);
        EXPECT_EQ(static_cast<int>(stringToConvType.at(name)), value);
        EXPECT_EQ(convTypeToString.at(value), name);
        EXPECT_EQ(conversionWidth(value), width);
    }
    // Numbers on either side of the valid range 0 to 13 have width 0 instead of raising an error.
    EXPECT_EQ(conversionWidth(-1), 0u);
    EXPECT_EQ(conversionWidth(14), 0u);
}

// ---- the layout types ----------------------------------------------------------------------------

namespace {

// The fine offset counts from the coarse byte, which sits at start, and may be negative: start 2
// with fine -2 puts the fine byte in the device's slot 0.
patchData fineAt(conversionType type, unsigned int start, int fine) {
    patchData data(start, type);
    data.fineOffset = fine;
    return data;
}

// Both offsets count from the entry's start, so fine is not relative to the coarse byte as it is
// in fineAt: Green with offset 1 and fine 4 uses slots 1 and 4. The default of -1000 stands for no
// fine byte.
ColorPlacement placed(const char *channel, int offset, int fine = -1000, bool inverted = false) {
    ColorPlacement placement;
    placement.channel = channel;
    placement.offset = offset;
    placement.hasFine = fine != -1000;
    placement.fine = placement.hasFine ? fine : 0;
    placement.inverted = inverted;
    return placement;
}

patchData colourChannels(unsigned int start, std::vector<ColorPlacement> placements) {
    patchData data(start, COLOR_CHANNELS);
    data.colorChannels = std::move(placements);
    return data;
}

struct LayoutCase {
    const char *what;
    patchData entry;
    std::function<CorvantisType *()> make;
    std::vector<int> expected; // bytes 10, 11, ... of a device based at 10 (untouched = 0xAA)
};

} // namespace

TEST(DMXDevicePatchConversions, LayoutTypesWriteTheirGoldenBytes) {
    const int u = untouched;
    // 270 of 540 degrees is half the range and gives 127, as does 0 between -90 and 90. A float of
    // 0.25 gives 16383, or 0x3FFF, split into 63 and 255. Inversion acts on the value before it is
    // scaled: 0.5 stays at 127, where 255 minus 127 would give 128, and 0.25 becomes 0.75, giving
    // 191 and 255. A channel the colour lacks counts as 0, hence 255 when inverted.
    const std::vector<LayoutCase> cases = {
        {"8-bit orientation at half range",
         patchData(1, ORI_TO_SINGLE),
         [] { return new CorvantisOrientation(270.0f, DEGREE, 0, 540.0f); },
         {u, 127, u}},
        {"8-bit orientation at its ends",
         patchData(0, ORI_TO_SINGLE),
         [] { return new CorvantisOrientation(540.0f, DEGREE, 0, 540.0f); },
         {255, u}},
        {"8-bit orientation of a shifted range",
         patchData(0, ORI_TO_SINGLE),
         [] { return new CorvantisOrientation(0.0f, DEGREE, 0, 90.0f, -90.0f); },
         {127, u}},
        {"float, fine byte three further",
         fineAt(FLOAT_FINE_AT, 0, 3),
         [] { return new CorvantisFloat(0.5f); },
         {127, u, u, 255, u}},
        {"float, fine byte before the coarse one",
         fineAt(FLOAT_FINE_AT, 2, -2),
         [] { return new CorvantisFloat(0.25f); },
         {255, u, 63, u}},
        {"float, fine byte next to it as FLOAT_TO_FINE",
         fineAt(FLOAT_FINE_AT, 0, 1),
         [] { return new CorvantisFloat(1.0f); },
         {255, 255, u}},
        {"orientation, fine byte apart",
         fineAt(ORI_FINE_AT, 0, 5),
         [] { return new CorvantisOrientation(180.0f); },
         {127, u, u, u, u, 255, u}},
        {"colour channels in any order",
         colourChannels(1, {placed("White", 0), placed("Red", 1), placed("Green", 2), placed("Blue", 3)}),
         [] {
             return channelColour({{"Red", 1.0}, {"Green", 0.5}, {"Blue", 0.25}, {"White", 0.0}});
         },
         {u, 0, 255, 127, 63, u}},
        {"colour channels with the weight",
         colourChannels(0, {placed("Amber", 0), placed("UV", 2)}),
         [] {
             // The weight multiplies each channel: Amber comes to 0.5 and gives 127, UV comes to
             // 0.25 and gives 63. Slot 1 lies between the two placements and is left alone.
             auto *colour = channelColour({{"Amber", 1.0}, {"UV", 0.5}});
             colour->setWeight(0.5);
             return colour;
         },
         {127, u, 63, u}},
        {"16-bit colour channels, fine bytes after all coarse ones",
         colourChannels(0, {placed("Red", 0, 3), placed("Green", 1, 4), placed("Blue", 2, 5)}),
         [] { return rgbColour(1.0, 0.5, 0.0); },
         {255, 127, 0, 255, 255, 0, u}},
        {"inverted channels (CMY flags)",
         colourChannels(
             0, {placed("Red", 0, -1000, true), placed("Green", 1, -1000, true), placed("Blue", 2, -1000, true)}),
         [] { return rgbColour(1.0, 0.5, 0.0); },
         {0, 127, 255, u}},
        {"inverted with a fine byte",
         colourChannels(0, {placed("Red", 0, 1, true)}),
         [] { return rgbColour(0.25, 0, 0); },
         {191, 255, u}},
        {"a channel the colour lacks reads 0",
         colourChannels(0, {placed("Lime", 0), placed("Lime", 1, -1000, true)}),
         [] { return rgbColour(1, 1, 1); },
         {0, 255, u}},
        {"no channels writes nothing", colourChannels(0, {}), [] { return rgbColour(1, 1, 1); }, {u, u}},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.what);
        Device device("d", 1, "fixture");
        device.setParam("p", c.make());
        std::map<std::string, patchData> map{{"p", c.entry}};
        Universe universe;
        DMXDevicePatch("m", 10, 0).updateDMX(universe.data(), &device, map);
        EXPECT_EQ(universe.at(10, c.expected.size()), c.expected);
        EXPECT_EQ(universe.at(0, 10), std::vector<int>(10, untouched));
        // writtenSlots has to agree with what updateDMX really wrote. Its slots count from the
        // device's base with the start address included, so index i means the same slot in both.
        // An expected real byte of 170 would be taken for a marker and fail here.
        std::vector<std::int64_t> slots = writtenSlots(c.entry);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const bool written = std::find(slots.begin(), slots.end(), static_cast<std::int64_t>(i)) != slots.end();
            EXPECT_EQ(written, c.expected[i] != u) << "slot " << i;
        }
    }
}

TEST(DMXDevicePatchConversions, LayoutTypesCheckTheirValueTypeAndTheUniverseEdge) {
    LogCapture log;
    Device device("d", 1, "fixture");
    device.setParam("f", new CorvantisFloat(1.0f));
    device.setParam("o", new CorvantisOrientation(360.0f));
    // f offers a float to an orientation type and o an orientation to a colour type. Both entries
    // are skipped and the first does not stop the second, so both errors are logged.
    std::map<std::string, patchData> mismatched{{"f", patchData(0, ORI_TO_SINGLE)},
                                                {"o", colourChannels(1, {placed("Red", 0)})}};
    Universe universe;
    DMXDevicePatch("m", 0, 0).updateDMX(universe.data(), &device, mismatched);
    EXPECT_EQ(universe.bytes, Universe().bytes);
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Parameter f of device d is not a CorvantisOrientation as conversion "
                                              "ORI_TO_SINGLE needs; skipping it."));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Parameter o of device d is not a CorvantisColor as conversion "
                                              "COLOR_CHANNELS needs; skipping it."));

    // A fine byte before slot 0 or past slot 511 is refused like any byte beyond the universe;
    // the coarse byte, written first, stays.
    for (int fine : {-1, 2}) {
        SCOPED_TRACE(fine);
        std::map<std::string, patchData> edge{{"f", fineAt(FLOAT_FINE_AT, 0, fine)}};
        Universe bytes;
        // With fine -1 the base is 0 and the fine byte would fall on slot -1; with fine 2 the base
        // is 510 and it would fall on 512.
        EXPECT_THROW(DMXDevicePatch("m", fine < 0 ? 0 : 510, 0).updateDMX(bytes.data(), &device, edge),
                     std::logic_error);
        EXPECT_EQ(bytes.bytes[fine < 0 ? 0 : 510], 255);
    }
}

TEST(DMXDevicePatchLayouts, ReadAndWriteTheirRigFileForm) {
    // The ten original types keep "start" and "ctype" only; the layout types add their members,
    // and the written text reads back to the same text.
    const std::string text =
        R"({"deviceMaps":{"m":{)"
        R"("a":{"start":0,"ctype":"FLOAT_TO_FINE"},)"
        R"("c":{"start":4,"ctype":"COLOR_CHANNELS","channels":[)"
        R"({"channel":"Red","offset":0,"inverted":true},{"channel":"Green","offset":1,"fine":3}]},)"
        R"("f":{"start":2,"ctype":"FLOAT_FINE_AT","fine":-2},)"
        R"("o":{"start":9,"ctype":"ORI_TO_SINGLE"}}}})";
    LogCapture log;
    DMXPatch patch(JSONNode::parse(text));
    const std::string written = patch.toJSON().find("deviceMaps")->writeCompact();
    // The source text is parsed and written again so that both sides have the same spacing and
    // number format, leaving the members and their order to be compared.
    EXPECT_EQ(written, JSONNode::parse(text).find("deviceMaps")->writeCompact());
    // The size counts bytes written and ignores gaps: a has 2, c has 3 because Red takes one byte
    // and Green two, f has 2 and o has 1.
    EXPECT_EQ(patch.sizeOfDeviceMap("m"), 2 + 3 + 2 + 1);
    EXPECT_EQ(DMXPatch(JSONNode::parse(patch.toJSON().write())).toJSON().write(), patch.toJSON().write());
}

TEST(DMXDevicePatchLayouts, LeaveRigFilesOfTheOriginalTypesAsTheyWere) {
    // The demo rig uses only the original ten types: it is read and written byte for byte.
    const std::string path = std::string(CORVANTIS_SOURCE_DIR) + "/examples/demo-rig.json";
    // Binary mode keeps the line endings as they are on disk. Translated ones would spoil the byte
    // for byte comparison on some platforms.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LogCapture log;
    Rig rig(path);
    EXPECT_EQ(rig.toJSON().write(), text);
}

TEST(DMXDevicePatchLayouts, WarnAboutMalformedLayoutMembers) {
    struct Case {
        const char *entry;
        const char *warning;
        const char *written; // the entry as written back
    };
    // A malformed member costs a warning and gets a default, but the entry stays. A missing or
    // fractional fine becomes 1, the slot after the coarse byte, and missing channels become an
    // empty array. In the last case Red has no offset and 7 is not an object, so only Blue is
    // kept. The third column shows that the repaired form is written back, not the text that was
    // read.
    const std::vector<Case> cases = {
        {R"({"start":0,"ctype":"FLOAT_FINE_AT"})",
         "Device map m entry p: \"fine\" is missing; the fine byte follows the coarse one.",
         R"({"start":0,"ctype":"FLOAT_FINE_AT","fine":1})"},
        {R"({"start":0,"ctype":"ORI_FINE_AT","fine":1.5})",
         "Device map m entry p: \"fine\" is not a whole number; the fine byte follows the coarse one.",
         R"({"start":0,"ctype":"ORI_FINE_AT","fine":1})"},
        {R"({"start":0,"ctype":"COLOR_CHANNELS"})",
         "Device map m entry p: \"channels\" is missing or not an array; nothing is written.",
         R"({"start":0,"ctype":"COLOR_CHANNELS","channels":[]})"},
        {R"({"start":0,"ctype":"COLOR_CHANNELS","channels":[{"channel":"Red"},{"channel":"Blue","offset":2},7]})",
         "Device map m entry p: a channel needs a \"channel\" name and a whole \"offset\" (and \"fine\"); skipping it.",
         R"({"start":0,"ctype":"COLOR_CHANNELS","channels":[{"channel":"Blue","offset":2}]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        LogCapture log;
        // The entry is wrapped as p inside map m, which are the names the warnings quote.
        DMXPatch patch(JSONNode::parse(std::string(R"({"deviceMaps":{"m":{"p":)") + c.entry + "}}}"));
        EXPECT_TRUE(log.contains(LogLevel::WARN, c.warning));
        EXPECT_EQ(patch.toJSON().find("deviceMaps")->find("m")->find("p")->writeCompact(), c.written);
    }
}
