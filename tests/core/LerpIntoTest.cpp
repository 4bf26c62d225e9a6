/*
 * Holds the in-place lerpInto to the result of lerp followed by copyByVal, comparing the values as
 * JSON. Targets and far ends are built twice, one set for each way, so that neither run sees what
 * the other changed. Combinations that lerpInto refuses are checked for an untouched target and a
 * silent log. The RGB route is then compared with lerpInto itself: readRGBEnds reads a pair once,
 * fitsRGBEnds judges a target, and lerpRGBInto applies the ends for each t.
 */
#include <functional>
#include <initializer_list>
#include <memory>

#include <gtest/gtest.h>

#include "core/TypeUtils.h"
#include "core/TypeUtilsInPlace.h"
#include "support/ForeignValue.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// Each case holds factories rather than objects, because the same value is needed more than once
// in a fresh state; the caller owns what a factory returns.
typedef std::function<CorvantisType *()> Make;

CorvantisType *rgb(double r, double g, double b, double weight) {
    auto *colour = new CorvantisColor(BASIC_RGB);
    colour->setRGBRaw(r, g, b, weight);
    return colour;
}

CorvantisType *gobo(const std::string &option, float tweak) {
    auto *value = new CorvantisEnum({{"Open", 0}, {"Stars", 100}, {"Dots", 200}}, FIRST, 255, "Open", SMOOTH);
    value->setVal(option, tweak);
    return value;
}

} // namespace

// The target ends up as copying lerp's result into it would leave it, for every type, with the
// same effects on the far end.
TEST(LerpInto, GivesTheTargetWhatCopyingTheLerpResultWould) {
    struct Case {
        const char *what;
        Make a, b, target;
        float t;
    };
    // In the second float case 3 and -2 are first clamped to 1 and 0, which gives 0.75 at t =
    // 0.25; clamping only the sum, 1.75, would give 1. In the orientation cases pi radians become
    // 180 degrees, so halfway from 100 lies 140, which a maximum of 120 cuts to 120.
    const Case cases[] = {
        {"floats take the near end's range", [] { return new CorvantisFloat(1, 0.5f, 2, -1); },
         [] { return new CorvantisFloat(4, 0, 5, 0); }, [] { return new CorvantisFloat(0.3f); }, 0.5f},
        {"floats clamp each end into its own range, not the sum", [] { return new CorvantisFloat(3, 0, 1, 0); },
         [] { return new CorvantisFloat(-2, 0, 4, 0.5f); }, [] { return new CorvantisFloat(0.3f); }, 0.25f},
        {"floats of an inverted range end at its min", [] { return new CorvantisFloat(0.5f, 0, 0.2f, 0.8f); },
         [] { return new CorvantisFloat(0.9f); }, [] { return new CorvantisFloat(0.3f); }, 0.75f},
        {"orientations convert the far end into the near end's unit",
         [] { return new CorvantisOrientation(100, DEGREE, 0, 360, 0); },
         [] { return new CorvantisOrientation(3.1415927f, RADIAN, 0, 7, 0); },
         [] { return new CorvantisOrientation(1, RADIAN, 0, 7, 0); }, 0.5f},
        {"orientations clamp the sum", [] { return new CorvantisOrientation(100, DEGREE, 0, 120, 0); },
         [] { return new CorvantisOrientation(3.1415927f, RADIAN, 0, 7, 0); },
         [] { return new CorvantisOrientation(); }, 0.5f},
        {"enumerations", [] { return gobo("Open", 0); }, [] { return gobo("Dots", 1); },
         [] { return gobo("Stars", 0.5f); }, 0.75f},
        {"colours", [] { return rgb(1, 0.5, 0, 0.8); }, [] { return rgb(0, 1, 0.25, 0.5); },
         [] {
             // The target starts in another mode and with a White channel that neither end has, so
             // leftovers of its old state would show in the comparison.
             auto *colour = new CorvantisColor({{"White", Eigen::Vector3d(95, 100, 108)}}, ADDITIVE);
             colour->addColorChannel("White");
             colour->setColorChannel("White", 0.4);
             return colour;
         },
         0.3f},
        {"colours whose far end lacks a channel",
         [] {
             return new CorvantisColor({{"Amber", 0.6}, {"Red", 0.2}}, {}, ADDITIVE, 1.0);
         },
         [] { return rgb(0.5, 0.5, 0.5, 1); }, [] { return rgb(0, 0, 0, 1); }, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CorvantisType> a(c.a()), b(c.b()), target(c.target());
        // lerp may change its far end, so it gets a second one, and the two are compared
        // afterwards.
        std::unique_ptr<CorvantisType> expectedB(c.b()), expectedTarget(c.target());
        std::shared_ptr<CorvantisType> result = lerp(a.get(), expectedB.get(), c.t);
        ASSERT_TRUE(result);
        copyByVal(result.get(), expectedTarget.get());

        ASSERT_TRUE(lerpInto(a.get(), b.get(), c.t, target.get()));
        EXPECT_EQ(target->toJSON("v"), expectedTarget->toJSON("v"));
        EXPECT_EQ(b->toJSON("v"), expectedB->toJSON("v"));
    }

    // The target may be an end itself.
    CorvantisFloat from(0.2f), to(0.6f, 0, 2, 0);
    // Halfway between 0.2 and 0.6 is 0.4. The target is also the far end, so its value has to be
    // read before it is overwritten, and its maximum of 2 gives way to the near end's 1.
    ASSERT_TRUE(lerpInto(&from, &to, 0.5f, &to));
    EXPECT_FLOAT_EQ(to.getVal(), 0.4f);
    EXPECT_EQ(to.getMax(), 1.0f);
}

// Where lerp gives nothing, or copying its result would do nothing, lerpInto refuses and leaves
// the target as it was.
TEST(LerpInto, RefusesWhereLerpOrTheCopyWouldNotWork) {
    CorvantisFloat level(0.5f), other(0.25f);
    CorvantisOrientation angle(90);
    // This object goes by the type word float without being a CorvantisFloat, so a check of the
    // word alone, followed by a cast, would reach into the wrong class.
    Testing::ForeignValue fakeFloat("float");
    std::unique_ptr<CorvantisType> colour(rgb(1, 0, 0, 1));
    struct Case {
        const char *what;
        CorvantisType *a, *b, *target;
    };
    // The pointers are borrowed: the table frees nothing, and the same objects serve in several
    // rows, which works because a refusal leaves them as they were.
    const Case cases[] = {
        {"ends of different types", &level, colour.get(), &other},
        {"a target of another type", &level, &other, &angle},
        {"an end that merely claims a type word", &fakeFloat, &level, &other},
        {"a target that merely claims a type word", &level, &other, &fakeFloat},
        {"no near end", nullptr, &level, &other},
        {"no far end", &level, nullptr, &other},
        {"no target", &level, &other, nullptr},
    };
    LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const JSONNode before = c.target ? c.target->toJSON("v") : JSONNode::null("v");
        EXPECT_FALSE(lerpInto(c.a, c.b, 0.5f, c.target));
        if (c.target) {
            EXPECT_EQ(c.target->toJSON("v"), before);
        }
    }
    // A refusal is an ordinary answer for the caller and must not write to the log.
    EXPECT_TRUE(log.empty());
}

namespace {

CorvantisColor *additive(std::initializer_list<std::pair<const char *, double>> channels, double weight) {
    auto *colour = new CorvantisColor(ADDITIVE);
    for (const auto &channel : channels) {
        colour->addColorChannel(channel.first);
        colour->setColorChannel(channel.first, channel.second);
    }
    colour->setWeight(weight);
    return colour;
}

} // namespace

// Ends read once give every target what lerpInto gives it; pairs and targets they do not cover
// are refused, so that the caller uses lerpInto.
TEST(LerpInto, RGBEndsGiveWhatLerpIntoGives) {
    typedef std::function<CorvantisColor *()> MakeColour;
    struct Case {
        const char *what;
        MakeColour from, to, target;
        bool read, fits, takes; // readRGBEnds, fitsRGBEnds, lerpRGBInto
    };
    auto red = [] { return static_cast<CorvantisColor *>(rgb(1, 0.2, 0, 0.9)); };
    auto blue = [] { return static_cast<CorvantisColor *>(rgb(0, 0.4, 1, 0.6)); };
    // The near end may not have a fourth channel, while the far end and the target may, as Amber
    // and White show, and the order of channels does not matter. Fitting does not settle the mode:
    // an additive target passes fitsRGBEnds, yet lerpRGBInto refuses it for RGB ends, so its
    // result has to be checked too.
    const Case cases[] = {
        {"RGB colours", red, blue, [] { return static_cast<CorvantisColor *>(rgb(0.3, 0.3, 0.3, 1)); }, true, true,
         true},
        {"ends beyond [0, 1] are clamped as lerpInto clamps",
         [] { return static_cast<CorvantisColor *>(rgb(1.8, -0.5, 0.5, 1.4)); },
         [] { return static_cast<CorvantisColor *>(rgb(2, 0.1, -1, 0.3)); }, red, true, true, true},
        {"additive colours of the three channels, in another order",
         [] {
             return additive({{"Blue", 0.1}, {"Red", 0.7}, {"Green", 0.3}}, 0.5);
         },
         [] {
             return additive({{"Green", 1}, {"Amber", 0.5}, {"Blue", 0.2}, {"Red", 0}}, 0.8);
         },
         [] {
             return additive({{"Red", 0.4}, {"White", 0.9}, {"Green", 0}, {"Blue", 0.6}}, 1);
         },
         true, true, true},
        {"a target of another mode", red, blue,
         [] {
             return additive({{"Red", 0}, {"Green", 0}, {"Blue", 0}}, 1);
         },
         true, true, false},
        {"a target without Blue", red, blue,
         [] {
             return additive({{"Red", 0}, {"Green", 0}}, 1);
         },
         true, false, false},
        {"a near end with a fourth channel",
         [] {
             return additive({{"Red", 1}, {"Green", 0}, {"Blue", 0}, {"Amber", 1}}, 1);
         },
         [] {
             return additive({{"Red", 0}, {"Green", 0}, {"Blue", 0}}, 1);
         },
         red, false, true, false},
        {"a far end without Green", red,
         [] {
             return additive({{"Red", 0}, {"Blue", 0}}, 1);
         },
         red, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CorvantisColor> from(c.from()), to(c.to()), target(c.target()), expected(c.target());
        RGBEnds ends;
        ASSERT_EQ(readRGBEnds(from.get(), to.get(), ends), c.read);
        EXPECT_EQ(fitsRGBEnds(target.get()), c.fits);
        if (!c.read || !c.fits)
            continue;
        for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
            SCOPED_TRACE(t);
            const JSONNode before = target->toJSON("v");
            ASSERT_EQ(lerpRGBInto(ends, t, *target), c.takes);
            if (!c.takes) {
                EXPECT_EQ(target->toJSON("v"), before);
                continue;
            }
            // target and expected start alike and both carry their result into the next t, so each
            // round also shows that what the target held before makes no difference between the
            // two ways.
            from->lerpInto(*to, t, *expected);
            EXPECT_EQ(target->toJSON("v"), expected->toJSON("v"));
        }
    }
    // Not colours at all.
    CorvantisFloat level(0.5f);
    // A value that is no colour, and a null pointer, are answered with false.
    RGBEnds ends;
    std::unique_ptr<CorvantisColor> colour(red());
    EXPECT_FALSE(readRGBEnds(&level, colour.get(), ends));
    EXPECT_FALSE(readRGBEnds(colour.get(), nullptr, ends));
    EXPECT_FALSE(fitsRGBEnds(&level));
    EXPECT_FALSE(fitsRGBEnds(nullptr));
}
