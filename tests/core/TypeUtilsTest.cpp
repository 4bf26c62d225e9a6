/*
 * Exercises the free functions that work on a CorvantisType pointer without knowing its concrete
 * class: comparing, copying, interpolating, scaling, loading from JSON and checked casting, plus
 * the two forms of getRotationMatrix. Small tables of cases are run through one function and the
 * result is checked, while a LogCapture in scope records what the call reported, or that it stayed
 * silent. JSON tests usually write a value out, parse the text and load it back, so writer and
 * loader are checked against each other. Loaded values arrive as raw owning pointers and pass
 * through owned(), and matrices pass through expectRotation().
 */
#include <cmath>
#include <memory>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "core/TypeUtils.h"
#include "support/ForeignValue.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// Pi rounded to single precision. Degrees converted from it may miss 180 by a rounding step, so
// tests either allow a tolerance or work out the rounding first.
const float kPi = 3.1415927f;

// A fresh wheel has "Open" active with tweak 0, because the mode is FIRST. The options start at 0,
// 100 and 200 on a scale that ends at 255, and the scaling tests below depend on these numbers.
CorvantisEnum wheel() { return CorvantisEnum({{"Open", 0}, {"Mid", 100}, {"High", 200}}, FIRST, 255); }

// Takes ownership of a raw result and narrows it to T. Null gives null. An object of another class
// also gives null and is deleted by the holder, so a failed expectation does not leak.
template <class T> std::unique_ptr<T> owned(CorvantisType *p) {
    std::unique_ptr<CorvantisType> holder(p);
    T *typed = dynamic_cast<T *>(p);
    // Release only after the cast has succeeded; otherwise both pointers would own the object and
    // delete it twice.
    if (typed != nullptr)
        static_cast<void>(holder.release()); // the result holds it
    return std::unique_ptr<T>(typed);
}

JSONNode parse(const std::string &text) { return JSONNode::parse(text); }

// Checks that m is a proper rotation: finite, orthogonal and with determinant +1. The ASSERT
// returns from this helper alone, so the calling test carries on after a failure.
void expectRotation(const Eigen::Matrix3f &m) {
    ASSERT_TRUE(m.allFinite()) << m;
    EXPECT_TRUE((m * m.transpose()).isIdentity(1e-5f)) << m;
    // Orthogonality also holds for a mirror image, whose determinant is -1, so the sign has to be
    // checked separately.
    EXPECT_NEAR(m.determinant(), 1.0f, 1e-5f);
}

} // namespace

// Null is an ordinary input: comparisons answer false or -2, functions that return a pointer give
// null, and the others do nothing. Two nulls do not count as equal. None of this is logged.
TEST(TypeUtils, EveryFunctionAcceptsNull) {
    CorvantisFloat f(0.5f);
    LogCapture log;
    EXPECT_FALSE(areSameType(nullptr, &f));
    EXPECT_FALSE(areSameType(&f, nullptr));
    EXPECT_EQ(copy(nullptr), nullptr);
    copyByVal(nullptr, &f);
    copyByVal(&f, nullptr);
    EXPECT_FALSE(equals(nullptr, nullptr));
    EXPECT_FALSE(equals(&f, nullptr));
    EXPECT_EQ(cmp(nullptr, &f), -2);
    EXPECT_EQ(cmp(&f, nullptr), -2);
    EXPECT_EQ(lerp(nullptr, &f, 0.5f), nullptr);
    EXPECT_EQ(lerp(&f, nullptr, 0.5f), nullptr);
    scaleParam(nullptr, 2.0f);
    EXPECT_EQ(typeToFloatRef(nullptr), nullptr);
    EXPECT_EQ(typeToColorRef(nullptr), nullptr);
    EXPECT_EQ(typeToOrientationRef(nullptr), nullptr);
    // f was passed to copyByVal once as source and once as target, each time opposite a null, and
    // must still hold its first value.
    EXPECT_EQ(f.getVal(), 0.5f);
    EXPECT_TRUE(log.empty());
}

// lessThan can order a list that contains nulls: null comes before a value, and two nulls are not
// less than each other. Values of different types are not less in either direction, so they have
// no order between them.
TEST(TypeUtils, LessThanOrdersNullFirst) {
    CorvantisFloat low(0.2f), high(0.8f);
    CorvantisOrientation angle(10);
    struct Case {
        CorvantisType *a, *b;
        bool less;
    };
    const Case cases[] = {
        {nullptr, &low, true}, {nullptr, nullptr, false}, {&low, nullptr, false}, {&low, &high, true},
        {&high, &low, false},  {&low, &low, false},       {&low, &angle, false},  {&angle, &low, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lessThan(c.a, c.b), c.less);
}

// cmp answers -1, 0 or 1 for values of one type and -2 when they cannot be compared, so a caller
// that tests for "below zero" would mistake a type mismatch for "less".
TEST(TypeUtils, CmpAndEqualsByType) {
    // f3 shares its value with f1 but has another default and maximum. The expected result of 0
    // shows that the range takes no part in the comparison.
    CorvantisFloat f1(0.2f), f2(0.5f), f3(0.2f, 0.9f, 5.0f);
    CorvantisEnum e1 = wheel(), e2 = wheel(), e3 = wheel();
    e2.setVal("Mid");
    e3.setVal("Open", 0.0f);
    e3.setDefault("Mid"); // the default does not take part
    CorvantisOrientation o1(180), o2(kPi, RADIAN), o3(90);
    struct Case {
        CorvantisType *a, *b;
        int cmp;
        bool equal;
    };
    const Case cases[] = {
        {&f1, &f2, -1, false}, {&f2, &f1, 1, false},  {&f1, &f3, 0, true},   {&e1, &e2, -1, false},
        {&e2, &e1, 1, false},  {&e1, &e3, 0, true},   {&o3, &o1, -1, false}, {&o1, &o3, 1, false},
        {&f1, &e1, -2, false}, {&o1, &f1, -2, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cmp(c.a, c.b), c.cmp) << c.a->asString() << " vs " << c.b->asString();
        EXPECT_EQ(equals(c.a, c.b), c.equal) << c.a->asString() << " vs " << c.b->asString();
    }

    // Orientations compare in the first operand's unit, exactly in single precision.
    bool exact = CorvantisOrientation::convert(kPi, RADIAN, DEGREE) == 180.0f;
    EXPECT_EQ(equals(&o1, &o2), exact);
    // The expected sign is computed rather than written down, because the converted kPi may land
    // exactly on 180 or a step to either side.
    EXPECT_EQ(cmp(&o1, &o2), exact ? 0 : (180.0f < CorvantisOrientation::convert(kPi, RADIAN, DEGREE) ? -1 : 1));
    CorvantisOrientation o4(1.0f, RADIAN);
    EXPECT_EQ(cmp(&o4, &o3), -1); // 1 rad < 1.5707964 rad
    EXPECT_EQ(cmp(&o3, &o4), 1);  // 90 degrees > 57.3 degrees

    // Enumerations with equal names but different tweaks: ordered by range value.
    CorvantisEnum tweaked = wheel();
    tweaked.setTweak(0.5f);
    EXPECT_EQ(cmp(&e1, &tweaked), -1);
    EXPECT_FALSE(equals(&e1, &tweaked));
}

// areSameType compares the type words, while the other functions need the real class. A foreign
// object that calls itself "float" is therefore the same type as a CorvantisFloat, yet it cannot
// be copied, compared or interpolated. Code that has checked areSameType must still expect null or
// -2.
TEST(TypeUtils, ValuesThatMerelyClaimATypeWordAreUnknown) {
    Testing::ForeignValue fakeFloat("float"), widget("widget"), otherWidget("widget");
    CorvantisFloat real(0.5f);
    LogCapture log;
    EXPECT_TRUE(areSameType(&fakeFloat, &real)); // the words match
    EXPECT_TRUE(areSameType(&widget, &otherWidget));
    EXPECT_EQ(copy(&fakeFloat), nullptr);
    EXPECT_EQ(copy(&widget), nullptr);
    EXPECT_FALSE(equals(&fakeFloat, &real));
    EXPECT_FALSE(equals(&widget, &otherWidget));
    EXPECT_EQ(cmp(&real, &fakeFloat), -2);
    EXPECT_EQ(cmp(&widget, &otherWidget), -2);
    EXPECT_EQ(lerp(&real, &fakeFloat, 0.5f), nullptr);
    copyByVal(&fakeFloat, &real);
    EXPECT_EQ(real.getVal(), 0.5f);
    EXPECT_TRUE(log.empty());

    // scaleParam has no return value to signal an unknown type, so it logs an error with the type
    // word. The log was checked as empty just before, so both messages come from these two calls.
    scaleParam(&widget, 2.0f);
    scaleParam(&fakeFloat, 2.0f);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Invalid Corvantis type widget found.",
                                                        "Invalid Corvantis type float found."}));
    EXPECT_EQ(log.lines().front().level, LogLevel::ERROR);
    EXPECT_EQ(typeToFloatRef(&fakeFloat), nullptr);
}

// Compares whole JSON output, so default, range and unit have to be copied along with the value.
TEST(TypeUtils, CopyMakesAnIndependentValueOfTheSameType) {
    CorvantisFloat f(0.25f, 0.5f, 2.0f, -1.0f);
    CorvantisEnum e = wheel();
    e.setVal("High", 0.5f);
    CorvantisOrientation o(1, RADIAN, 0.5f, 3, -3);
    for (CorvantisType *source : std::initializer_list<CorvantisType *>{&f, &e, &o}) {
        std::unique_ptr<CorvantisType> copied(copy(source));
        ASSERT_NE(copied, nullptr);
        EXPECT_NE(copied.get(), source);
        EXPECT_EQ(copied->getTypeName(), source->getTypeName());
        EXPECT_EQ(copied->toJSON("v"), source->toJSON("v"));
        // Scaling by 0 has to change each copy, which is why the sources hold non-zero values. If
        // a copy shared its state with the source, both would change together and the next check
        // would fail.
        scaleParam(copied.get(), 0.0f);
        EXPECT_NE(copied->toJSON("v"), source->toJSON("v")) << source->getTypeName();
    }
}

TEST(TypeUtils, CopyByValUsesEachTypesAssignment) {
    CorvantisFloat fs(0.25f, 0.5f, 2.0f, -1.0f), ft;
    copyByVal(&fs, &ft);
    EXPECT_EQ(ft.toJSON("v"), fs.toJSON("v"));

    // The target starts with a different option, mode and interpolation mode, to show what the
    // assignment replaces. Option table, active name and tweak are taken over, while the
    // interpolation mode is still SNAP afterwards.
    CorvantisEnum es = wheel(), et({{"A", 0}}, CENTER, 255, "", SNAP);
    es.setVal("Mid", 0.75f);
    copyByVal(&es, &et);
    EXPECT_EQ(et.getVal(), "Mid");
    EXPECT_FLOAT_EQ(et.getTweak(), 0.75f);
    EXPECT_EQ(et.getValsToStart(), es.getValsToStart());
    EXPECT_EQ(et.getInterpMode(), SNAP);

    CorvantisOrientation os(500, DEGREE, 0, 720, 0), ot;
    // Lowering the maximum does not touch the stored 500. The clamp to 360 happens when the value
    // is assigned to ot.
    os.setMax(360); // the source now holds a value above its own max
    copyByVal(&os, &ot);
    EXPECT_EQ(ot.getVal(), 360.0f); // orientation assignment clamps

    // Different types, and a value copied onto itself, change nothing.
    copyByVal(&fs, &ot);
    // fs is a float and ot an orientation, so the copy before this line is ignored instead of
    // converted.
    EXPECT_EQ(ot.getVal(), 360.0f);
    copyByVal(&es, &es);
    EXPECT_EQ(es.getVal(), "Mid");
}

// lerp weights the first operand by 1 - t and the second by t, and returns a new shared value.
// Operands of different types give null.
TEST(TypeUtils, LerpByType) {
    CorvantisFloat one(1.0f), zero(0.0f, 0.0f, 5.0f, -5.0f);
    auto f = std::dynamic_pointer_cast<CorvantisFloat>(lerp(&one, &zero, 0.25f));
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(f->getVal(), 0.75f);
    // The bounds come from the first operand; the second one has 5 and -5.
    EXPECT_EQ(f->getMax(), 1.0f);
    EXPECT_EQ(f->getMin(), 0.0f);

    // Each end is clamped into its own range, the sum is not clamped again.
    CorvantisFloat big(4.0f, 0.0f, 5.0f, 0.0f), small(1.0f);
    auto sum = std::dynamic_pointer_cast<CorvantisFloat>(lerp(&small, &big, 0.5f));
    ASSERT_TRUE(sum);
    // Half of 1 plus half of 4 is 2.5, above the maximum of 1 that small has. A caller must be
    // ready for a float result outside the first operand's range.
    EXPECT_FLOAT_EQ(sum->getVal(), 0.5f + 2.0f);

    CorvantisOrientation degrees(100, DEGREE, 0, 360, 0), radians(kPi, RADIAN, 0, 7, 0);
    auto o = std::dynamic_pointer_cast<CorvantisOrientation>(lerp(&degrees, &radians, 0.5f));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->getUnit(), DEGREE);
    // The second operand is converted to the first one's unit before mixing: half of 100 degrees
    // plus half of 180 degrees is 140.
    EXPECT_FLOAT_EQ(o->getVal(), 50.0f + 90.0f);
    CorvantisOrientation narrow(100, DEGREE, 0, 120, 0);
    auto clamped = std::dynamic_pointer_cast<CorvantisOrientation>(lerp(&narrow, &radians, 0.5f));
    ASSERT_TRUE(clamped);
    // The same mix of 140 exceeds narrow's maximum of 120 and is cut to it, unlike the float sum
    // above.
    EXPECT_EQ(clamped->getVal(), 120.0f);

    CorvantisEnum a({{"Open", 0}, {"Closed", 128}}, CENTER, 255, "", SMOOTH), b = a;
    // The two ends lie at the very start and end of the scale, 0 and 255, so t = 0.75 gives 0.75 *
    // 255 = 191.25. The enumeration is interpolated along its scale and not just switched from one
    // name to the other.
    a.setVal("Open", 0.0f);
    b.setVal("Closed", 1.0f);
    auto e = std::dynamic_pointer_cast<CorvantisEnum>(lerp(&a, &b, 0.75f));
    ASSERT_TRUE(e);
    EXPECT_FLOAT_EQ(e->getRangeVal(), 191.25f);

    EXPECT_EQ(lerp(&one, &degrees, 0.5f), nullptr);
}

// The product is clamped to the value's own range: 0.4 * 10 = 4 becomes 1, and 180 * -1 = -180
// becomes the minimum of 0.
TEST(TypeUtils, ScaleParamScalesWithinEachRange) {
    CorvantisFloat f(0.8f, 0.0f, 1.0f, 0.0f);
    scaleParam(&f, 0.5f);
    EXPECT_FLOAT_EQ(f.getVal(), 0.4f);
    scaleParam(&f, 10.0f);
    EXPECT_EQ(f.getVal(), 1.0f);

    CorvantisOrientation o(90, DEGREE, 0, 360, 0);
    scaleParam(&o, 2.0f);
    EXPECT_EQ(o.getVal(), 180.0f);
    scaleParam(&o, -1.0f);
    EXPECT_EQ(o.getVal(), 0.0f);
}

// An enumeration scales its position on the scale: half of "High" at the start of its range is
// the start of "Mid", not the last option.
TEST(TypeUtils, ScaleParamMovesAnEnumerationAlongItsScale) {
    struct Case {
        const char *option;
        float tweak;
        float factor;
        const char *scaledOption;
        float rangeVal;
    };
    const Case cases[] = {
        {"High", 0.0f, 0.25f, "Open", 50.0f}, {"High", 1.0f, 0.5f, "Mid", 127.5f},  {"Mid", 0.5f, 1.0f, "Mid", 149.5f},
        {"Mid", 0.5f, 0.0f, "Open", 0.0f},    {"Mid", 0.0f, 10.0f, "High", 255.0f},
    };
    // "High" with tweak 1 sits at 255, and half of that, 127.5, falls inside "Mid". "Mid" with
    // tweak 0.5 sits at 149.5 and not 150, because its span runs from 100 to 199, one below the
    // start of "High". A factor of 10 takes 100 to 1000, which is clamped to 255.
    for (const Case &c : cases) {
        CorvantisEnum e = wheel();
        e.setVal(c.option, c.tweak);
        scaleParam(&e, c.factor);
        EXPECT_EQ(e.getVal(), c.scaledOption) << c.option << " x" << c.factor;
        EXPECT_NEAR(e.getRangeVal(), c.rangeVal, 1e-3f) << c.option << " x" << c.factor;
    }

    // An active name that is no option has no position to scale.
    CorvantisEnum e = wheel();
    e.setVal("Mid");
    // Removing the active option leaves its name active, so the enumeration now names something
    // its table does not hold. scaleParam must leave it alone.
    e.removeVal("Mid");
    scaleParam(&e, 0.5f);
    EXPECT_EQ(e.getVal(), "Mid");
}

// "val" and "default" are required, while "max" and "min" count only as a pair: the row with "min"
// alone loads with the usual 1 and 0. Numbers may also be given as a string or a boolean, so
// "0.75" loads as 0.75 and true as 1.
TEST(TypeUtils, LoadFloatFromJSON) {
    struct Case {
        const char *text;
        bool loads;
        float val, def, max, min;
    };
    const Case cases[] = {
        {R"({"type":"float","val":0.5,"default":0.25,"max":2,"min":-1})", true, 0.5f, 0.25f, 2.0f, -1.0f},
        {R"({"type":"float","val":0.5,"default":0})", true, 0.5f, 0.0f, 1.0f, 0.0f},
        {R"({"type":"float","val":0.5,"default":0,"min":0.3})", true, 0.5f, 0.0f, 1.0f, 0.0f},
        {R"({"type":"float","val":"0.75","default":true})", true, 0.75f, 1.0f, 1.0f, 0.0f},
        {R"({"type":"float","default":0})", false, 0, 0, 0, 0},
        {R"({"type":"float","val":0})", false, 0, 0, 0, 0},
    };
    LogCapture log;
    for (const Case &c : cases) {
        auto f = owned<CorvantisFloat>(loadFromJSON(parse(c.text)));
        ASSERT_EQ(f != nullptr, c.loads) << c.text;
        if (!f)
            continue;
        EXPECT_EQ(f->getVal(), c.val) << c.text;
        EXPECT_EQ(f->getDefault(), c.def) << c.text;
        EXPECT_EQ(f->getMax(), c.max) << c.text;
        EXPECT_EQ(f->getMin(), c.min) << c.text;
    }
    EXPECT_TRUE(log.empty());
}

TEST(TypeUtils, FloatRoundTripsThroughJSON) {
    CorvantisFloat source(0.3f, 0.125f, 2.0f, -1.5f);
    auto loaded = owned<CorvantisFloat>(loadFromJSON(JSONNode::parse(source.toJSON("dimmer").write())));
    ASSERT_NE(loaded, nullptr);
    // 0.3 has no exact binary form, so exact equality here needs the writer to put out enough
    // digits to restore the same float.
    EXPECT_EQ(loaded->getVal(), 0.3f);
    EXPECT_EQ(loaded->getDefault(), 0.125f);
    EXPECT_EQ(loaded->getMax(), 2.0f);
    EXPECT_EQ(loaded->getMin(), -1.5f);
}

// A node without a type is rejected silently, while an unknown type word is rejected with a
// warning. The word is case-sensitive, so "Float" is not "float".
TEST(TypeUtils, LoadRejectsMissingOrUnsupportedTypes) {
    LogCapture log;
    EXPECT_EQ(loadFromJSON(parse(R"({"val":0.5,"default":0})")), nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(loadFromJSON(parse(R"({"type":"Float","val":0.5,"default":0})")), nullptr);
    EXPECT_EQ(loadFromJSON(parse(R"({"type":"gobo"})")), nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Unsupported type Float found when trying to load data.",
                                                        "Unsupported type gobo found when trying to load data."}));
    EXPECT_EQ(log.lines().front().level, LogLevel::WARN);
}

TEST(TypeUtils, EnumRoundTripsThroughJSON) {
    // The order of starts differs from the alphabetical order, and active option, default and
    // first option are three different names, so mixing any of them up would show.
    CorvantisEnum source({{"Zeta", 0}, {"Alpha", 90}, {"Mu", 180}}, LAST, 300, "Mu", SMOOTH);
    source.setVal("Alpha", 0.375f);
    auto loaded = owned<CorvantisEnum>(loadFromJSON(JSONNode::parse(source.toJSON("gobo").write())));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getVal(), "Alpha");
    EXPECT_FLOAT_EQ(loaded->getTweak(), 0.375f);
    EXPECT_EQ(loaded->getDefault(), "Mu");
    EXPECT_EQ(loaded->getMode(), LAST);
    EXPECT_EQ(loaded->getInterpMode(), SMOOTH);
    EXPECT_EQ(loaded->getRangeMax(), 300);
    EXPECT_EQ(loaded->getValsToStart(), source.getValsToStart());
    EXPECT_EQ(loaded->toJSON("gobo"), source.toJSON("gobo"));
}

TEST(TypeUtils, LoadEnumRequiresItsMembers) {
    // The start of 10.9 is not a whole number on purpose: it loads as 10, cut off and not rounded.
    const std::string full =
        R"("mode":"CENTER","default":"A","rangeMax":255,"keys":{"A":0,"B":10.9},"interpMode":"SNAP")";
    auto e = owned<CorvantisEnum>(loadFromJSON(parse("{\"type\":\"enum\"," + full + "}")));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getValsToStart(), (std::map<std::string, int>{{"A", 0}, {"B", 10}}));
    EXPECT_EQ(e->getVal(), "A"); // without "active" the lowest start
    // CENTER places the tweak in the middle of the option when the JSON gives none.
    EXPECT_FLOAT_EQ(e->getTweak(), 0.5f);

    // Leaves out one member at a time by building a new object from the remaining children. Each
    // of these members is required, and there is no fallback value for a missing one.
    for (const char *member : {"mode", "default", "rangeMax", "keys", "interpMode"}) {
        JSONNode node = parse("{\"type\":\"enum\"," + full + "}");
        JSONNode reduced = JSONNode::object();
        for (const JSONNode &child : node)
            if (child.name() != member)
                reduced.push_back(child);
        EXPECT_EQ(loadFromJSON(reduced), nullptr) << member;
    }

    // An unknown active name is reported by setVal and leaves the lowest option active.
    LogCapture log;
    auto odd =
        owned<CorvantisEnum>(loadFromJSON(parse("{\"type\":\"enum\"," + full + ",\"active\":\"Q\",\"tweak\":4}")));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->getVal(), "A");
    // The tweak of 4 is limited to 1 and still applied, although the active name beside it was
    // refused.
    EXPECT_EQ(odd->getTweak(), 1.0f);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"CorvantisEnum has no enumeration Q"});
}

TEST(TypeUtils, OrientationRoundTripsThroughJSON) {
    CorvantisOrientation source(1.25f, RADIAN, 0.5f, 3.0f, -3.0f);
    auto loaded = owned<CorvantisOrientation>(loadFromJSON(JSONNode::parse(source.toJSON("tilt").write())));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->toJSON("tilt"), source.toJSON("tilt"));
    EXPECT_EQ(loaded->getUnit(), RADIAN);

    // "max" without "min" is ignored, as for floats, so the range stays 0 to 360 and not 0 to 90.
    auto partial = owned<CorvantisOrientation>(
        loadFromJSON(parse(R"({"type":"orientation","val":10,"unit":"degree","default":5,"max":90})")));
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->getMax(), 360.0f);
    EXPECT_EQ(partial->getMin(), 0.0f);

    // The three texts lack "val", "unit" and "default" in turn; each of them is required.
    for (const char *text :
         {R"({"type":"orientation","unit":"degree","default":0})", R"({"type":"orientation","val":0,"default":0})",
          R"({"type":"orientation","val":0,"unit":"degree"})"})
        EXPECT_EQ(loadFromJSON(parse(text)), nullptr) << text;

    // An unknown unit name loads as degrees, with a warning, and the unit table is left alone.
    LogCapture log;
    auto gradians = owned<CorvantisOrientation>(
        loadFromJSON(parse(R"({"type":"orientation","val":10,"unit":"gradian","default":0})")));
    ASSERT_NE(gradians, nullptr);
    EXPECT_EQ(gradians->getUnit(), DEGREE);
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Unknown orientation unit gradian found. Using degree."));
    // stringToOri is shared by the whole program. Looking up an unknown name with operator[] would
    // insert it, and later lookups would then find a unit that does not exist.
    EXPECT_EQ(stringToOri.count("gradian"), 0u);
}

// The two-vector form gives the rotation that turns the first direction onto the second. Lengths
// do not matter: (1, 2, 3) and (2, 4, 6) point the same way and give the identity.
TEST(TypeUtils, RotationBetweenTwoDirections) {
    EXPECT_TRUE(getRotationMatrix(Eigen::Vector3f(1, 2, 3), Eigen::Vector3f(2, 4, 6)).isIdentity(1e-6f));

    Eigen::Matrix3f quarter = getRotationMatrix(Eigen::Vector3f(2, 0, 0), Eigen::Vector3f(0, 0.5f, 0));
    Eigen::Matrix3f expected = Eigen::AngleAxisf(kPi / 2, Eigen::Vector3f::UnitZ()).toRotationMatrix();
    EXPECT_TRUE(quarter.isApprox(expected, 1e-5f)) << quarter;

    // Nearly parallel inputs whose dot product rounds above 1 still give a rotation.
    Eigen::Vector3f a(0.6f, 0.8f, 0.0f), b(0.6f, 0.8f, 1e-7f);
    // An arc cosine of a value above 1 is NaN, which the finite check in expectRotation would
    // catch.
    expectRotation(getRotationMatrix(a, b));

    // Opposite directions: a half turn that brings one onto the other, not the identity.
    for (const Eigen::Vector3f &from :
         {Eigen::Vector3f(1, 0, 0), Eigen::Vector3f(0, -1, 0), Eigen::Vector3f(1, 2, 3)}) {
        Eigen::Matrix3f flip = getRotationMatrix(from, -from);
        expectRotation(flip);
        // Opposite vectors have a zero cross product and so define no axis. Any axis perpendicular
        // to them is valid, which is why the test checks where the direction lands and not the
        // whole matrix.
        EXPECT_TRUE((flip * from.normalized()).isApprox(-from.normalized(), 1e-5f)) << flip;
    }
}

TEST(TypeUtils, PanTiltRotationTurnsTheBaseDirectionDown) {
    const Eigen::Vector3f down(0, -1, 0);
    const Eigen::Vector3f dir(1, 0, 0), up(0, 1, 0);
    struct Case {
        float pan, tilt;
        Eigen::Vector3f image; // where the rotation takes the base direction
    };
    // Base rotation: dir onto down, which takes up onto (1, 0, 0) and the tilt axis up x dir =
    // (0, 0, -1) onto itself. Pan turns about (1, 0, 0), then tilt about (0, 0, -1).
    const Case cases[] = {
        {0, 0, down},
        {90, 0, Eigen::Vector3f(0, 0, -1)},
        {0, 90, Eigen::Vector3f(-1, 0, 0)},
        {90, 90, Eigen::Vector3f(0, 0, -1)},
    };
    // The last case fixes the order. Pan first moves the direction onto the tilt axis, where tilt
    // cannot move it, giving (0, 0, -1). With tilt first it would reach (-1, 0, 0), which lies on
    // the pan axis, and stay there.
    for (const Case &c : cases) {
        Eigen::Matrix3f m = getRotationMatrix(dir, up, CorvantisOrientation(c.pan), CorvantisOrientation(c.tilt));
        expectRotation(m);
        EXPECT_TRUE((m * dir).isApprox(c.image, 1e-5f)) << c.pan << " " << c.tilt << "\n" << m;
    }
    // Radians are converted.
    Eigen::Matrix3f radians =
        getRotationMatrix(dir, up, CorvantisOrientation(kPi / 2, RADIAN, 0, 7), CorvantisOrientation(0.0f));
    // A pan of kPi / 2 radians must match the 90 degree case above. Read as degrees it would be
    // about 1.57 and hardly turn the direction at all.
    EXPECT_TRUE((radians * dir).isApprox(Eigen::Vector3f(0, 0, -1), 1e-5f)) << radians;
}

TEST(TypeUtils, PanTiltRotationAlongTheVertical) {
    const Eigen::Vector3f down(0, -1, 0);
    // Already pointing down: no base rotation.
    Eigen::Matrix3f hanging =
        getRotationMatrix(down, Eigen::Vector3f(0, 0, 1), CorvantisOrientation(0.0f), CorvantisOrientation(0.0f));
    EXPECT_TRUE(hanging.isIdentity(1e-6f)) << hanging;

    // Pointing straight up: turned over its tilt axis, a proper rotation whatever pan and tilt.
    const Eigen::Vector3f upward(0, 3, 0);
    // The last up vector is parallel to the direction, so their cross product is zero and gives no
    // tilt axis. The result must still be a finite rotation that ends pointing down.
    for (const Eigen::Vector3f &up : {Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(1, 0, 0), Eigen::Vector3f(0, 1, 0)}) {
        Eigen::Matrix3f base = getRotationMatrix(upward, up, CorvantisOrientation(0.0f), CorvantisOrientation(0.0f));
        expectRotation(base);
        EXPECT_TRUE((base * upward.normalized()).isApprox(down, 1e-5f)) << base;
        expectRotation(getRotationMatrix(upward, up, CorvantisOrientation(30), CorvantisOrientation(45)));
    }
}

// The casts hand back the same object, not a copy, so the caller gains no ownership. A value of
// another class gives null.
TEST(TypeUtils, CheckedCastsFollowTheClass) {
    CorvantisFloat f;
    CorvantisColor c;
    CorvantisOrientation o;
    CorvantisEnum e;
    EXPECT_EQ(typeToFloatRef(&f), &f);
    EXPECT_EQ(typeToColorRef(&c), &c);
    EXPECT_EQ(typeToOrientationRef(&o), &o);
    for (CorvantisType *other : std::initializer_list<CorvantisType *>{&e, &c, &o})
        EXPECT_EQ(typeToFloatRef(other), nullptr);
    EXPECT_EQ(typeToColorRef(&f), nullptr);
    EXPECT_EQ(typeToOrientationRef(&e), nullptr);
}

TEST(TypeUtils, ColorRoundTripsThroughJSON) {
    CorvantisColor source(std::unordered_map<std::string, double>{{"Red", 0.5}, {"Amber", 0.25}},
                          std::map<std::string, Eigen::Vector3d>{{"Red", {41.2, 21.3, 1.9}}, {"Amber", {60, 50, 3}}},
                          SUBTRACTIVE, 0.75);
    auto loaded = owned<CorvantisColor>(loadFromJSON(JSONNode::parse(source.toJSON("color").write())));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getMode(), SUBTRACTIVE);
    EXPECT_DOUBLE_EQ(loaded->getWeight(), 0.75);
    // Both maps are compared exactly, so doubles such as 41.2 must survive being written as text
    // and parsed again.
    EXPECT_EQ(loaded->getColorParams(), source.getColorParams());
    EXPECT_EQ(loaded->getBasisVectors(), source.getBasisVectors());
}

TEST(TypeUtils, LoadColorKeepsTheFilesChannelOrder) {
    // Written again, a loaded colour reads exactly as the file did (channels not in name order,
    // and a repeated channel keeps its first place and its last value).
    const std::string text = "{\"type\":\"color\",\"channels\":{\"Red\":0.5,\"Green\":1,\"Blue\":0.25,\"Green\":0.75},"
                             "\"basis\":{},\"weight\":1,\"mode\":\"BASIC_RGB\"}";
    auto loaded = owned<CorvantisColor>(loadFromJSON(JSONNode::parse(text)));
    ASSERT_NE(loaded, nullptr);
    // The text is compared because channel order is the point here, and comparing unordered maps
    // would not notice a change in it.
    EXPECT_EQ(loaded->toJSON("color").writeCompact(),
              "{\"type\":\"color\",\"channels\":{\"Red\":0.5,\"Green\":0.75,\"Blue\":0.25},\"basis\":{},"
              "\"weight\":1,\"mode\":\"BASIC_RGB\"}");
}

// Basis components are taken in the order they are written, whatever their keys, so Z, Y, X with
// 3, 2, 1 loads as (3, 2, 1). A plain array works as well. An entry without three components is
// skipped with a message, and the rest of the colour still loads.
TEST(TypeUtils, LoadColorReadsBasisByPosition) {
    LogCapture log;
    auto c = owned<CorvantisColor>(loadFromJSON(parse(R"({"type":"color",
        "channels":{"Red":1,"Green":0.5},
        "basis":{"Red":{"Z":3,"Y":2,"X":1},"Green":[4,5,6],"Short":{"X":1,"Y":2},"Flat":7},
        "weight":0.5,"mode":"PASTEL"})")));
    ASSERT_NE(c, nullptr);
    // An unknown mode falls back to ADDITIVE without a message, unlike an unknown orientation
    // unit. The exact list of messages below would show one.
    EXPECT_EQ(c->getMode(), ADDITIVE);
    EXPECT_DOUBLE_EQ(c->getWeight(), 0.5);
    EXPECT_EQ(c->getBasisVector("Red"), Eigen::Vector3d(3, 2, 1));
    EXPECT_EQ(c->getBasisVector("Green"), Eigen::Vector3d(4, 5, 6));
    EXPECT_EQ(c->numBasisVectors(), 2);
    EXPECT_EQ(c->getColorParams(), (std::unordered_map<std::string, double>{{"Red", 1.0}, {"Green", 0.5}}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Basis vector Short needs three components. Ignoring...",
                                                        "Basis vector Flat needs three components. Ignoring..."}));
    // The lookup must not add the unknown name to the shared table, as with the orientation units.
    EXPECT_EQ(StringToColorMode.count("PASTEL"), 0u);

    for (const char *member : {"channels", "basis", "weight", "mode"}) {
        JSONNode node = parse(R"({"type":"color","channels":{},"basis":{},"weight":1,"mode":"ADDITIVE"})");
        JSONNode reduced = JSONNode::object();
        for (const JSONNode &child : node)
            if (child.name() != member)
                reduced.push_back(child);
        EXPECT_EQ(loadFromJSON(reduced), nullptr) << member;
    }
}

// Checks that the generic functions reach the colour's own operations. The order matters: lerp
// needs a at full strength against the untouched b to give a red of 0.5, and only then is a scaled
// and copied over b.
TEST(TypeUtils, ColorOperationsDispatchToTheColour) {
    CorvantisColor a(BASIC_RGB), b(BASIC_RGB);
    a.setRGBRaw(1.0, 0.5, 0.0);
    std::unique_ptr<CorvantisType> copied(copy(&a));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getTypeName(), "color");
    EXPECT_TRUE(equals(copied.get(), &a));

    auto mid = std::dynamic_pointer_cast<CorvantisColor>(lerp(&a, &b, 0.5f));
    ASSERT_TRUE(mid);
    EXPECT_DOUBLE_EQ(mid->getColorChannel("Red"), 0.5);

    scaleParam(&a, 0.5f);
    EXPECT_DOUBLE_EQ(a.getColorChannel("Red"), 0.5);
    EXPECT_DOUBLE_EQ(a.getColorChannel("Green"), 0.25);
    // Scaling changes the channels and leaves the weight at 1; scaling both would dim the colour
    // twice.
    EXPECT_DOUBLE_EQ(a.getWeight(), 1.0);

    copyByVal(&a, &b);
    EXPECT_TRUE(equals(&b, &a));
    EXPECT_EQ(cmp(&a, &b), 0);
}
