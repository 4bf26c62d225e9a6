/*
 * Tests a float that carries its own default, maximum and minimum. Construction, addition and the
 * plain setters store what they are given, while setVal, reset, setVals, percent and scaling clamp
 * the value to the range, so a value can stay out of range until the next clamping call. The
 * remaining tests cover the fixed two-decimal text, the JSON form and building from another value,
 * where only a real float with the right type word is copied.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/CorvantisFloat.h"
#include "support/ForeignValue.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::ForeignValue;
using Corvantis::Testing::LogCapture;

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

// Takes the fields in constructor order, maximum before minimum, and compares them exactly.
void expectFields(const CorvantisFloat &f, float val, float def, float max, float min) {
    EXPECT_EQ(f.getVal(), val);
    EXPECT_EQ(f.getDefault(), def);
    EXPECT_EQ(f.getMax(), max);
    EXPECT_EQ(f.getMin(), min);
}

TEST(CorvantisFloat, ConstructorsStoreWithoutClamping) {
    expectFields(CorvantisFloat(), 0, 0, 1, 0);
    expectFields(CorvantisFloat(2), 2, 0, 1, 0);
    expectFields(CorvantisFloat(0.5f, 0.25f), 0.5f, 0.25f, 1, 0);
    expectFields(CorvantisFloat(5, 6, 3), 5, 6, 3, 0);
    expectFields(CorvantisFloat(-1, 2, 3, 4), -1, 2, 3, 4); // max before min
    CorvantisFloat original(0.3f, 0.2f, 0.9f, 0.1f);
    expectFields(CorvantisFloat(original), 0.3f, 0.2f, 0.9f, 0.1f);

    // 2 stays 2 after construction in the range 0 to 1; the later setVal with the same number
    // gives 1.
    CorvantisFloat f(2);
    f.reset();
    EXPECT_EQ(f.getVal(), 0);
    f.setVal(2);
    EXPECT_EQ(f.getVal(), 1);
}

// Every clamping operation, applied to a float with range [min, max], must give the same result.
TEST(CorvantisFloat, ClampingRule) {
    struct Case {
        float min, max, value, expected;
    };
    // The maximum is applied first and the minimum last. With min 1 and max 0, the value 0.5 drops
    // to 0 and is then raised to 1; the other order would end at 0.
    const Case cases[] = {
        {0, 1, 0.5f, 0.5f},
        {0, 1, 0, 0},
        {0, 1, 1, 1},
        {0, 1, -0.5f, 0},
        {0, 1, 1.5f, 1},
        {0.2f, 0.8f, 0.1f, 0.2f},
        {0.2f, 0.8f, 0.9f, 0.8f},
        {1, 0, 0.5f, 1}, // min above max: ends at min, from anywhere
        {1, 0, 2, 1},
        {1, 0, -1, 1},
        {1, 0, 1, 1},
        {-1, -1, 3, -1},
    };
    using Apply = std::function<void(CorvantisFloat &, float)>;
    const std::pair<const char *, Apply> operations[] = {
        {"setVal", [](CorvantisFloat &f, float v) { f.setVal(v); }},
        {"reset",
         [](CorvantisFloat &f, float v) {
             f.setDefault(v);
             f.reset();
         }},
        {"setVals", [](CorvantisFloat &f, float v) { f.setVals(v, f.getDefault(), f.getMin(), f.getMax()); }},
        {"*=",
         [](CorvantisFloat &f, float v) {
             // Starting from 1 makes the product equal to v, so scaling can share the table. The 1
             // may lie outside the range, because construction does not clamp it.
             f = CorvantisFloat(1, 0, f.getMax(), f.getMin());
             f *= v;
         }},
        {"*", [](CorvantisFloat &f, float v) { f = CorvantisFloat(1, 0, f.getMax(), f.getMin()) * v; }},
    };
    for (const auto &[name, apply] : operations)
        for (const Case &c : cases) {
            // The table lists min before max, but the constructor takes max before min.
            CorvantisFloat f(0, 0, c.max, c.min);
            apply(f, c.value);
            EXPECT_EQ(f.getVal(), c.expected) << name << " of " << c.value << " in [" << c.min << ", " << c.max << "]";
            EXPECT_EQ(f.getMin(), c.min);
            EXPECT_EQ(f.getMax(), c.max);
        }

    CorvantisFloat f;
    f.setVal(nan);
    EXPECT_TRUE(std::isnan(f.getVal())); // NaN fails both comparisons and passes
}

TEST(CorvantisFloat, PlainSettersNeverReclamp) {
    CorvantisFloat f(0.5f);
    // The value 0.5 is now above the maximum and stays there, and the minimum may even pass the
    // maximum.
    f.setMax(0.2f);
    f.setMin(0.3f);
    f.setDefault(7);
    expectFields(f, 0.5f, 7, 0.2f, 0.3f);
}

TEST(CorvantisFloat, SetValsTakesMinBeforeMax) {
    CorvantisFloat f;
    // Here 0.6 is the minimum and 1 the maximum, the reverse of the constructor's order. Read the
    // other way round, the result would be 1 and not 0.6.
    f.setVals(0.5f, 0, 0.6f, 1);
    expectFields(f, 0.6f, 0, 1, 0.6f);
}

TEST(CorvantisFloat, Percent) {
    struct Case {
        float percent, value;
    };
    // The value is min + percent * (max - min), so 0.5 gives 0.2 + 0.5 * 0.6 = 0.5. Percentages
    // outside 0 to 1 end at the nearer limit.
    const Case cases[] = {{0, 0.2f}, {1, 0.8f}, {1.5f, 0.8f}, {-1, 0.2f}, {0.5f, 0.5f}};
    for (const Case &c : cases) {
        CorvantisFloat f(0, 0, 0.8f, 0.2f);
        f.setValAsPercent(c.percent);
        EXPECT_FLOAT_EQ(f.getVal(), c.value) << "percent " << c.percent;
    }
    CorvantisFloat f(0.35f, 0, 0.8f, 0.2f);
    // (0.35 - 0.2) / (0.8 - 0.2) = 0.25.
    EXPECT_FLOAT_EQ(f.asPercent(), 0.25f);
    EXPECT_EQ(CorvantisFloat(0.7f, 0, 0.5f, 0.5f).asPercent(), 0); // empty range
    EXPECT_EQ(CorvantisFloat(3, 0, 2, 2).asPercent(), 0);
    EXPECT_FLOAT_EQ(CorvantisFloat(2, 0, 1, 0).asPercent(), 2); // an unclamped value reads past 1
}

TEST(CorvantisFloat, DefaultOutsideTheRange) {
    CorvantisFloat f(0, 0.5f, 0.4f, 0);
    f.reset();
    EXPECT_EQ(f.getVal(), 0.4f);
    // The value is compared with the default as stored, 0.5, and not with its clamped form, so it
    // is not the default even straight after a reset.
    EXPECT_FALSE(f.isDefault());

    CorvantisFloat g(0.25f, 0.25f);
    EXPECT_TRUE(g.isDefault());
    CorvantisFloat n(nan, nan);
    // NaN never equals itself, so such a value is never at its default.
    EXPECT_FALSE(n.isDefault());
}

TEST(CorvantisFloat, AsString) {
    struct Case {
        float value;
        const char *text;
    };
    // Two decimals, with at most 31 characters kept. The sign counts towards that limit, so -1e30
    // shows one digit fewer than 1e30, and a small negative number keeps its minus sign even when
    // it rounds to zero.
    const Case cases[] = {
        {0.5f, "0.50"},
        {-1, "-1.00"},
        {0, "0.00"},
        {1.005f, "1.00"}, // 1.00499999523 as a float
        {2.675f, "2.67"},
        {-0.001f, "-0.00"},
        {123456.5f, "123456.50"},
        {1e30f, "1000000015047466219876688855040"}, // 34 characters, cut to 31
        {-1e30f, "-100000001504746621987668885504"},
        {std::numeric_limits<float>::max(), "3402823466385288598117041834845"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {nan, "nan"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorvantisFloat(c.value).asString(), c.text) << c.value;
}

TEST(CorvantisFloat, ToJSON) {
    CorvantisFloat f;
    JSONNode node = f.toJSON("intensity");
    EXPECT_EQ(node.name(), "intensity");
    EXPECT_EQ(node.kind(), JSONNode::Kind::Object);
    EXPECT_EQ(node.writeCompact(), "{\"type\":\"float\",\"val\":0,\"default\":0,\"max\":1,\"min\":0}");

    // 0.1f is written as 0.1, not with the extra digits the float has when widened to double.
    CorvantisFloat g(0.1f, 0.5f, 255, -2);
    EXPECT_EQ(
        g.toJSON("x").write(),
        "{\n\t\"type\" : \"float\",\n\t\"val\" : 0.1,\n\t\"default\" : 0.5,\n\t\"max\" : 255,\n\t\"min\" : -2\n}");
}

// A subclass that renames its type: toJSON asks the virtual type word.
class RenamedFloat : public CorvantisFloat {
public:
    using CorvantisFloat::CorvantisFloat;
    std::string getTypeName() override { return "dimmer"; }
};

TEST(CorvantisFloat, ToJSONUsesTheVirtualTypeWord) {
    RenamedFloat f(0.5f);
    // The type word is the first member of the object, so index 0 finds it.
    EXPECT_EQ(f.toJSON("p").at(0).asString(), "dimmer");
}

TEST(CorvantisFloat, ConstructionFromAnyValue) {
    CorvantisFloat source(0.3f, 0.2f, 0.9f, 0.1f);
    expectFields(CorvantisFloat(static_cast<const CorvantisType *>(&source)), 0.3f, 0.2f, 0.9f, 0.1f);

    // Only the exact type word "float" copies.
    RenamedFloat renamed(0.3f, 0.2f, 0.9f, 0.1f);
    // The object is a float by inheritance, but its type word is "dimmer", so the result has the
    // plain defaults.
    expectFields(CorvantisFloat(static_cast<const CorvantisType *>(&renamed)), 0, 0, 1, 0);
    ForeignValue enumeration("enum");
    expectFields(CorvantisFloat(&enumeration), 0, 0, 1, 0);
    // The type word is compared with case.
    ForeignValue upper("Float");
    expectFields(CorvantisFloat(&upper), 0, 0, 1, 0);

    // A foreign class that claims to be "float" holds no numbers to copy.
    ForeignValue impostor("float");
    expectFields(CorvantisFloat(&impostor), 0, 0, 1, 0);

    // Capture starts here, so the list below holds just the message for the null pointer.
    LogCapture log;
    expectFields(CorvantisFloat(static_cast<const CorvantisType *>(nullptr)), 0, 0, 1, 0);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Cannot build a float from a null value; using 0 in the range 0 to 1"});
}

TEST(CorvantisFloat, Arithmetic) {
    CorvantisFloat a(0.6f, 0.1f, 1, 0.2f);
    CorvantisFloat b(0.7f, 0.9f, 5, -5);

    CorvantisFloat sum = a + b; // left operand's fields, not clamped
    expectFields(sum, 0.6f + 0.7f, 0.1f, 1, 0.2f);
    expectFields(a, 0.6f, 0.1f, 1, 0.2f);

    CorvantisFloat product = a * 3; // clamped
    expectFields(product, 1, 0.1f, 1, 0.2f);
    expectFields(a * 0.5f, 0.3f, 0.1f, 1, 0.2f);
    // 0 lies below the minimum of 0.2, so the product is raised to it.
    expectFields(a * 0, 0.2f, 0.1f, 1, 0.2f);

    // Adding in place does not clamp either: 1.3 stays above the maximum of 1 until the
    // multiplication by 1 below brings it back.
    a += b;
    EXPECT_FLOAT_EQ(a.getVal(), 1.3f);
    a *= 1;
    EXPECT_EQ(a.getVal(), 1);

    // Assignment replaces the limits and the default along with the value.
    a = b;
    expectFields(a, 0.7f, 0.9f, 5, -5);
    const CorvantisFloat &same = a;
    a = same;
    expectFields(a, 0.7f, 0.9f, 5, -5);
}

} // namespace
