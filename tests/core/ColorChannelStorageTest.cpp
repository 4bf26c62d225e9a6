#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "support/LogCapture.h"

using namespace Corvantis;

namespace {

std::string channelName(int i) { return "Emitter" + std::to_string(i); }

// A colour with `count` channels Emitter0, Emitter1, ... at i / 100.
CorvantisColor manyChannels(int count) {
    CorvantisColor colour;
    for (int i = 0; i < count; ++i) {
        colour.addColorChannel(channelName(i));
        colour.setColorChannel(channelName(i), i / 100.0);
    }
    return colour;
}

// The channel names in channel order.
std::vector<std::string> channelOrder(CorvantisColor &colour) {
    std::vector<std::string> names;
    const JSONNode json = colour.toJSON("c");
    for (const JSONNode &channel : *json.find("channels"))
        names.push_back(channel.name());
    return names;
}

// Everything observable about a colour's value, in one text.
std::string describe(CorvantisColor &colour) {
    return colour.asString() + " weight " + std::to_string(colour.getWeight()) + " mode " +
           std::to_string(colour.getMode()) + " basis " + std::to_string(colour.numBasisVectors());
}

} // namespace

// Colours with more channels than are kept inside the object, and with enough to be indexed by
// name: every channel stays findable, in order, and its storage never moves.
TEST(ColorChannelStorage, ManyChannelsKeepTheirStorageOrderAndValues) {
    constexpr int count = 40;
    CorvantisColor colour = manyChannels(count);
    std::vector<const std::atomic<double> *> slots;
    for (int i = 0; i < count; ++i)
        slots.push_back(colour.channelSlot(channelName(i)));

    for (int i = count; i < 2 * count; ++i) // the storage grows further
        colour.addColorChannel(channelName(i));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(colour.channelSlot(channelName(i)), slots[i]) << channelName(i);
        EXPECT_DOUBLE_EQ(slots[i]->load(), i / 100.0) << channelName(i);
        EXPECT_DOUBLE_EQ(colour.readChannel(channelName(i)), i / 100.0) << channelName(i);
    }

    // Deleted channels read 0 through their old storage; one that comes back reuses it, at the
    // end of the order.
    for (int i : {2, 30})
        ASSERT_TRUE(colour.deleteColorChannel(channelName(i)));
    EXPECT_EQ(slots[30]->load(), 0.0);
    EXPECT_EQ(colour.channelSlot(channelName(30)), nullptr);
    EXPECT_FALSE(colour.setColorChannel(channelName(30), 0.5));
    ASSERT_TRUE(colour.addColorChannel(channelName(30)));
    EXPECT_EQ(colour.channelSlot(channelName(30)), slots[30]);
    EXPECT_FALSE(colour.addColorChannel(channelName(30)));

    std::vector<std::string> order;
    for (int i = 0; i < 2 * count; ++i)
        if (i != 2 && i != 30)
            order.push_back(channelName(i));
    order.push_back(channelName(30));
    EXPECT_EQ(channelOrder(colour), order);
    EXPECT_EQ(colour.getColorParams().size(), order.size());

    // Copies, assignment and interpolation carry every channel in order.
    CorvantisColor copied(colour);
    EXPECT_EQ(copied.asString(), colour.asString());
    CorvantisColor assigned;
    assigned = colour;
    EXPECT_EQ(assigned.asString(), colour.asString());
    auto halfway = std::static_pointer_cast<CorvantisColor>(colour.lerp(copied, 0.5f));
    EXPECT_EQ(halfway->asString(), colour.asString());
}

// lerpInto gives the target exactly what assigning lerp's result would, side effects included,
// whatever the layouts of the three colours, and when the target is one of the two ends.
TEST(ColorChannelStorage, LerpIntoMatchesAssigningTheLerpResult) {
    typedef std::function<CorvantisColor()> Make;
    const Make rgb = [] {
        CorvantisColor c(BASIC_RGB);
        c.setRGBRaw(0.2, 0.4, 0.6, 0.8);
        return c;
    };
    const Make bgr = [] { // the same channels in another order, and an extra one
        CorvantisColor c(std::unordered_map<std::string, double>{}, {}, ADDITIVE, 0.5);
        c.restoreChannels({{"Blue", 1.0}, {"Green", 0.0}, {"White", 0.3}, {"Red", 0.9}});
        return c;
    };
    const Make amber = [] { // channels the others lack, a basis vector and another mode
        CorvantisColor c(std::unordered_map<std::string, double>{{"Amber", 0.7}, {"Red", 0.1}},
                         {{"Amber", Eigen::Vector3d(50, 40, 1)}}, SUBTRACTIVE, 1.0);
        return c;
    };
    const Make none = [] { return CorvantisColor(ADDITIVE); };
    struct Case {
        const char *what;
        Make from, to, target;
        float t;
    };
    const Case cases[] = {
        {"one layout", rgb, rgb, rgb, 0.25f},
        {"target in another order with an extra channel", rgb, rgb, bgr, 0.5f},
        {"ends in different orders", bgr, rgb, rgb, 0.75f},
        {"channels the far end lacks are created there", amber, rgb, bgr, 0.5f},
        {"a target without channels", amber, bgr, none, 0.1f},
        {"beyond the ends", rgb, bgr, amber, 1.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CorvantisColor from = c.from(), to = c.to(), target = c.target();
        CorvantisColor expectedTo = c.to(), expectedTarget = c.target();
        expectedTarget = static_cast<CorvantisColor &>(*from.lerp(expectedTo, c.t));

        from.lerpInto(to, c.t, target);
        EXPECT_EQ(describe(target), describe(expectedTarget));
        EXPECT_EQ(describe(to), describe(expectedTo));
    }

    // The target may be either end.
    for (bool intoFrom : {true, false}) {
        SCOPED_TRACE(intoFrom ? "into the near end" : "into the far end");
        CorvantisColor from = amber(), to = bgr();
        CorvantisColor expectedFrom = amber(), expectedTo = bgr();
        std::shared_ptr<CorvantisType> result = expectedFrom.lerp(expectedTo, 0.5f);
        (intoFrom ? expectedFrom : expectedTo) = static_cast<CorvantisColor &>(*result);

        from.lerpInto(to, 0.5f, intoFrom ? from : to);
        EXPECT_EQ(describe(from), describe(expectedFrom));
        EXPECT_EQ(describe(to), describe(expectedTo));
    }
    CorvantisColor self = bgr(), expectedSelf = bgr();
    expectedSelf = static_cast<CorvantisColor &>(*expectedSelf.lerp(expectedSelf, 0.3f));
    self.lerpInto(self, 0.3f, self);
    EXPECT_EQ(describe(self), describe(expectedSelf));
}

// The XYZ sums every component in one walk; channels without a basis vector are still reported
// once per component, a component's reports in channel order.
TEST(ColorChannelStorage, XYZReportsUnmatchedChannelsPerComponentInChannelOrder) {
    CorvantisColor colour({{"Red", Eigen::Vector3d(40, 20, 1)}, {"Blue", Eigen::Vector3d(20, 10, 100)}}, ADDITIVE);
    colour.restoreChannels({{"Red", 0.5}, {"Amber", 1.0}, {"Blue", 0.25}, {"Lime", 1.0}});
    colour.setWeight(0.8);
    Testing::LogCapture log;
    const Eigen::Vector3d xyz = colour.getXYZ();
    EXPECT_DOUBLE_EQ(xyz.x(), 40 * 0.5 * 0.8 + 20 * 0.25 * 0.8);
    EXPECT_DOUBLE_EQ(xyz.y(), 20 * 0.5 * 0.8 + 10 * 0.25 * 0.8);
    EXPECT_DOUBLE_EQ(xyz.z(), 1 * 0.5 * 0.8 + 100 * 0.25 * 0.8);
    const std::string amber = "No basis component named Amber contained in color basis. Ignoring...";
    const std::string lime = "No basis component named Lime contained in color basis. Ignoring...";
    EXPECT_EQ(log.messages(), (std::vector<std::string>{amber, lime, amber, lime, amber, lime}));
}

// Colours share their basis vectors until one of them changes its own (copies, and colours made
// with equal vectors, hold one map between them).
TEST(ColorChannelStorage, SharedBasisVectorsChangeOnlyTheColourThatChangesThem) {
    const std::map<std::string, Eigen::Vector3d> basis = {{"Red", {41.24, 21.26, 1.93}},
                                                          {"Green", {35.76, 71.52, 11.92}}};
    struct Change {
        const char *what;
        std::function<void(CorvantisColor &)> apply;
    };
    const std::vector<Change> changes = {
        {"setBasisVector", [](CorvantisColor &c) { c.setBasisVector("Blue", 18.05, 7.22, 95.05); }},
        {"removeBasisVector", [](CorvantisColor &c) { c.removeBasisVector("Red"); }},
        {"getBasisVectors", [](CorvantisColor &c) { c.getBasisVectors()["Red"] = Eigen::Vector3d(1, 2, 3); }},
        {"changeMode", [](CorvantisColor &c) { c.changeMode(BASIC_RGB); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        CorvantisColor original(basis, ADDITIVE);
        CorvantisColor alike(basis, ADDITIVE);
        CorvantisColor copy(original);
        change.apply(original);
        for (CorvantisColor *other : {&alike, &copy}) {
            EXPECT_EQ(other->getBasisVectors(), basis);
            EXPECT_NEAR(other->getX(), 0.0, 1e-12); // no channels yet: black, from the unchanged basis
        }
        EXPECT_NE(original.getBasisVectors(), basis);
    }
    // A map lent out by getBasisVectors may change at any time: a copy made after holds its own.
    CorvantisColor lender(basis, ADDITIVE);
    std::map<std::string, Eigen::Vector3d> &lent = lender.getBasisVectors();
    CorvantisColor copy(lender);
    lent["Red"] = Eigen::Vector3d(1, 2, 3);
    EXPECT_EQ(copy.getBasisVectors(), basis);
    EXPECT_EQ(lender.getBasisVector("Red"), Eigen::Vector3d(1, 2, 3));
}

// setRGBRaw finds its channels through slots noted when they are taken: whatever the slots are
// (inline, in the overflow, past the 255 slots it notes, removed and revived), it writes those
// three channels and no other, and refuses while one is missing.
TEST(ColorChannelStorage, SetRGBRawWritesRedGreenBlueWhereverTheyLie) {
    struct Case {
        const char *name;
        int before;  // emitters made before the RGB channels
        bool remove; // Green removed before the write (refused), then added again
    };
    const Case cases[] = {{"inline", 0, false},
                          {"overflow", 20, false},
                          {"beyond 255 slots", 300, false},
                          {"revived inline", 0, true},
                          {"revived beyond 255 slots", 300, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CorvantisColor colour = manyChannels(c.before);
        for (const char *name : {"Blue", "Red", "Green"})
            colour.addColorChannel(name);
        if (c.remove) {
            colour.deleteColorChannel("Green");
            Testing::LogCapture log;
            EXPECT_FALSE(colour.setRGBRaw(0.1, 0.2, 0.3, 0.5));
            EXPECT_EQ(colour.readChannel("Red"), 0.0);
            EXPECT_EQ(log.messages().size(), 1u);
            colour.addColorChannel("Green");
        }
        ASSERT_TRUE(colour.setRGBRaw(0.1, 0.2, 0.3, 0.5));
        EXPECT_EQ(colour.readChannel("Red"), 0.1);
        EXPECT_EQ(colour.readChannel("Green"), 0.2);
        EXPECT_EQ(colour.readChannel("Blue"), 0.3);
        EXPECT_EQ(colour.getWeight(), 0.5);
        for (int i = 0; i < c.before; ++i)
            ASSERT_EQ(colour.readChannel(channelName(i)), std::min(i / 100.0, 1.0)) << channelName(i);
    }
}
