/*
 * Checks the gel tables and the colours computed from them against literal values and against sums
 * recomputed here. The helpers rebuild a blackbody colour from the observer tables, so a gel's
 * effect can be predicted without calling the function under test. Gel strings are codes joined by
 * "+", and tests of bad codes compare both the result and the exact warnings logged. The gel
 * tables are globals shared by all these tests, so a row added by one has to be gone before
 * another counts them.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color/ColorConversions.h"
#include "color/Gels.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// Dropping Y leaves only chromaticity, so colours on different brightness scales can be compared.
Eigen::Vector2d xyOf(const Eigen::Vector3d &xyz) {
    Eigen::Vector3d xyY = convXYZtoxyY(xyz);
    return Eigen::Vector2d(xyY.x(), xyY.y());
}

// Blackbody at `kelvin` seen by the CIE 1964 observer over the wavelength indices [from, to).
Eigen::Vector3d blackbodyXYZ(unsigned int kelvin, int from = 0, int to = spectrumSamples) {
    // The sum is not normalised, so it matches getApproxColor in absolute size, not just in ratio.
    Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
    for (int i = from; i < to; ++i) {
        // Index i stands for 360 + i nm, so from = 381 starts the sum at 741 nm.
        double s = blackbodySPD(360 + i, kelvin);
        xyz += s * Eigen::Vector3d(CIE1964X[i], CIE1964Y[i], CIE1964Z[i]);
    }
    return xyz;
}

// The tolerance scales with each expected component; an expected zero therefore demands an exact
// match.
void expectRelativelyNear(const Eigen::Vector3d &actual, const Eigen::Vector3d &expected, double tolerance) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance * std::abs(expected[i])) << "component " << i;
}

// Adds a gel row for the test's duration.
class ScopedGel {
public:
    ScopedGel(std::string code, std::vector<double> samples) : code_(std::move(code)) {
        // The key is code_ because the parameter has already been moved from. An existing row
        // would be overwritten here and then erased by the destructor, so use codes the library
        // does not have.
        gelsCoarse[code_] = std::move(samples);
    }
    // Also runs when an ASSERT leaves the test early; a leftover row would break the count of 56
    // in GelTables.
    ~ScopedGel() { gelsCoarse.erase(code_); }

private:
    std::string code_;
};

} // namespace

TEST(SpectralTables, ColourMatchingFunctions) {
    EXPECT_EQ(CIE1964X[0], 1.222e-07);
    EXPECT_EQ(CIE1964Y[0], 1.3398e-08);
    EXPECT_EQ(CIE1964Z[0], 5.35027e-07);
    EXPECT_EQ(CIE1964Y[555 - 360], 0.99911);
    // The 2-degree CIE 2012 functions start at 390 nm.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(CIE2012X[i] + CIE2012Y[i] + CIE2012Z[i], 0.0) << 360 + i << " nm";
    EXPECT_EQ(CIE2012X[30], 0.00377);
    EXPECT_EQ(CIE2012Y[30], 0.000415);
    EXPECT_EQ(CIE2012Z[30], 0.0185);
    EXPECT_EQ(CIE2012Y[555 - 360], 0.999);
    // Index 470: the 1964 table is still filled at 830 nm.
    EXPECT_GT(CIE1964X[830 - 360], 0.0);
}

TEST(SpectralTables, GelTables) {
    EXPECT_EQ(gelsTrans.size(), 59u);
    EXPECT_EQ(gelsCoarse.size(), 56u);
    // These three account for the difference between 59 and 56: they have a transmission but no
    // spectrum.
    for (const char *code : {"G820", "G841", "G860"}) {
        EXPECT_EQ(gelsCoarse.count(code), 0u) << code;
        EXPECT_EQ(gelsTrans.count(code), 1u) << code;
    }
    for (const auto &[code, samples] : gelsCoarse) {
        EXPECT_EQ(gelsTrans.count(code), 1u) << code;
        ASSERT_EQ(samples.size(), 20u) << code;
        for (double t : samples) {
            EXPECT_GE(t, 0.0) << code;
            EXPECT_LE(t, 1.0) << code;
            // The margin is for binary rounding, as 0.57 * 100 need not be exactly 57.
            EXPECT_NEAR(t * 100, std::round(t * 100), 1e-9) << code << ": two decimals";
        }
    }
    EXPECT_EQ(gelsCoarse.at("N/C"), std::vector<double>(20, 1.0));
    EXPECT_EQ(gelsCoarse.at("R02"), (std::vector<double>{0.69, 0.73, 0.71, 0.65, 0.56, 0.49, 0.47, 0.48, 0.54, 0.68,
                                                         0.74, 0.8,  0.84, 0.85, 0.85, 0.86, 0.86, 0.86, 0.86, 0.86}));
    EXPECT_EQ(gelsCoarse.at("R385"), (std::vector<double>{0.01, 0.01, 0.01, 0.05, 0.26, 0.38, 0.19, 0.04, 0,    0,
                                                          0,    0,    0,    0,    0,    0,    0.14, 0.57, 0.79, 0.86}));
    EXPECT_EQ(gelsTrans.at("N/C"), 1.0);
    EXPECT_EQ(gelsTrans.at("R3204"), 0.85);
    EXPECT_EQ(gelsTrans.at("L017"), 0.219);
    EXPECT_EQ(gelsTrans.at("G945"), 0.02);
}

TEST(GelTransmission, MultipliesKnownCodesAndSkipsOthers) {
    struct Case {
        const char *gels;
        double total;
        std::vector<std::string> warnings;
    };
    // Totals are products, 0.78 * 0.78 = 0.6084 for R02 twice. An unknown code counts as a factor
    // of 1, lookup is case-sensitive, and an empty string or trailing "+" yields one empty code
    // with its own warning.
    const Case cases[] = {
        {"R02+R02", 0.6084, {}},
        {"N/C", 1.0, {}},
        {"X1+R02", 0.78, {"Gel X1 does not exist in the Corvantis Color Library. Skipping..."}},
        {"r02", 1.0, {"Gel r02 does not exist in the Corvantis Color Library. Skipping..."}},
        {"", 1.0, {"Gel  does not exist in the Corvantis Color Library. Skipping..."}},
        {"R02+", 0.78, {"Gel  does not exist in the Corvantis Color Library. Skipping..."}},
        {"G820+L201", 0.5 * 0.35, {}}, // a code without a spectrum still has its transmission
    };
    for (const Case &c : cases) {
        // A fresh capture per case, since the whole message list is compared.
        LogCapture log;
        EXPECT_NEAR(getTotalTrans(c.gels), c.total, 1e-15) << c.gels;
        EXPECT_EQ(log.messages(), c.warnings) << c.gels;
    }
}

TEST(GelColor, NoColourIsTheBareBlackbody) {
    LogCapture log;
    // Every N/C sample is 1.0, and the default level gives 3250 K.
    expectRelativelyNear(getApproxColor("N/C"), blackbodyXYZ(3250), 1e-14);
    EXPECT_EQ(getScaledColor("N/C"), getXYZTemp(3250));
    EXPECT_EQ(getScaledColor("N/C+N/C", 1.0f), getXYZTemp(3250));
    EXPECT_TRUE(log.empty());
}

TEST(GelColor, DimmingLowersTheLampTemperature) {
    // Single-precision trunc(level * 1450 + 1800); levels outside [0, 1] count as the nearest end.
    struct Case {
        float level;
        unsigned int kelvin;
    };
    // For 0.999 the sum is 1448.55 + 1800 = 3248.55, truncated to 3248 and not rounded to 3249.
    // NaN has no nearest end and counts as 0.
    const Case cases[] = {{0.0f, 1800},  {1.0f, 3250},  {0.5f, 2525}, {0.3f, 2235}, {0.999f, 3248},
                          {-1.0f, 1800}, {-5.0f, 1800}, {2.0f, 3250}, {NAN, 1800},  {INFINITY, 3250}};
    for (const Case &c : cases) {
        Eigen::Vector3d scaled = getScaledColor("N/C", c.level);
        EXPECT_EQ(scaled, getXYZTemp(c.kelvin)) << c.level;
        // One kelvin less must give another colour, otherwise the equality above would prove
        // little.
        EXPECT_NE(scaled, getXYZTemp(c.kelvin - 1)) << c.level;
    }
}

TEST(GelColor, BlackbodyChromaticityMatchesIlluminantA) {
    // CIE illuminant A is a 2856 K blackbody: x10 = 0.45117, y10 = 0.40594.
    Eigen::Vector2d xy = xyOf(getXYZTemp(2856));
    EXPECT_NEAR(xy.x(), 0.45117, 3e-4);
    EXPECT_NEAR(xy.y(), 0.40594, 3e-4);
    Eigen::Vector3d scaled = getXYZTemp(6500);
    // Y is compared exactly because getXYZTemp scales its result to Y = 100.
    EXPECT_EQ(scaled.y(), 100.0);
}

TEST(GelColor, MeasuredGelsGiveTheirIndependentlyComputedChromaticity) {
    // Chromaticities of the measured rows computed outside the library (the data build script).
    struct Case {
        const char *code;
        float level;
        double x, y;
    };
    // Each gel is tried at both ends of the dimmer, 3250 K and 1800 K; the cooler lamp moves R02
    // from x = 0.4659 to 0.5737.
    const Case cases[] = {
        {"R02", 1.0f, 0.4659, 0.4008},  {"R19", 1.0f, 0.6584, 0.3407}, {"R385", 1.0f, 0.1562, 0.1032},
        {"R98", 1.0f, 0.4296, 0.4001},  {"R02", 0.0f, 0.5737, 0.3999}, {"R19", 0.0f, 0.6697, 0.3303},
        {"R385", 0.0f, 0.3486, 0.1865}, {"R98", 0.0f, 0.5546, 0.4056},
    };
    for (const Case &c : cases) {
        Eigen::Vector2d xy = xyOf(getApproxColor(c.code, c.level));
        EXPECT_NEAR(xy.x(), c.x, 2e-4) << c.code << " at " << c.level;
        EXPECT_NEAR(xy.y(), c.y, 2e-4) << c.code << " at " << c.level;
    }
}

TEST(GelColor, GelsFilterOnly360To740Nanometres) {
    ScopedGel opaque("TEST-OPAQUE", std::vector<double>(20, 0.0));
    ScopedGel half("TEST-HALF", std::vector<double>(20, 0.5));
    // Index 381 is 741 nm. The upper bound is exclusive, so 740 nm itself falls in the filtered
    // part.
    Eigen::Vector3d tail = blackbodyXYZ(3250, 741 - 360, spectrumSamples);
    Eigen::Vector3d filtered = blackbodyXYZ(3250, 0, 741 - 360);
    // With an empty tail the opaque case would only compare zeros.
    EXPECT_GT(tail.x(), 0.0);
    expectRelativelyNear(getApproxColor("TEST-OPAQUE"), tail, 1e-12);
    expectRelativelyNear(getApproxColor("TEST-HALF"), 0.5 * filtered + tail, 1e-12);
    // Gels multiply: two half gels pass a quarter.
    expectRelativelyNear(getApproxColor("TEST-HALF+TEST-HALF"), 0.25 * filtered + tail, 1e-12);
}

TEST(GelColor, UnusableCodesAreLoggedAndSkipped) {
    struct Case {
        const char *gels;
        const char *same;
        std::vector<std::string> warnings;
    };
    // Unlike getTotalTrans, the colour needs a spectrum, so G820 is skipped here although it has a
    // transmission. A row of the wrong length is skipped whole, not used in part.
    const Case cases[] = {
        {"", "N/C", {"Gel  not found in Corvantis Color Library. Skipping..."}},
        {"R02+", "R02", {"Gel  not found in Corvantis Color Library. Skipping..."}},
        {"X1+R19", "R19", {"Gel X1 not found in Corvantis Color Library. Skipping..."}},
        {"G820", "N/C", {"Gel G820 not found in Corvantis Color Library. Skipping..."}},
        {"TEST-SHORT+R02",
         "R02",
         {"Gel TEST-SHORT has 3 samples in Corvantis Color Library instead of 20. Skipping..."}},
    };
    // The row must be in the table before the loop reaches the TEST-SHORT case.
    ScopedGel shortRow("TEST-SHORT", {0.5, 0.5, 0.5});
    for (const Case &c : cases) {
        LogCapture log;
        // Equality is exact because a skipped code must leave the arithmetic untouched. Both calls
        // run under the same capture, so the reference gel must log nothing.
        EXPECT_EQ(getApproxColor(c.gels, 0.7f), getApproxColor(c.same, 0.7f)) << c.gels;
        EXPECT_EQ(log.messages(), c.warnings) << c.gels;
    }
}
