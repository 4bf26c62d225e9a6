/*
 * Pins the colour tables and conversion functions to known values, and checks each inverse by a
 * round trip. Lookups with values outside the tables must fall back to a default and log an error,
 * both in the free functions and through CorvantisColor. The scales differ along the path:
 * convRGBtoXYZ returns a white of Y = 1, while convXYZtoRGB and the Lab and Luv conversions work
 * with whites of Y = 100, hence the factors of 100 between them. The tables are global and
 * writable, so the test that alters one puts it back.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "color/ColorConversions.h"
#include "color/ColorTypes.h"
#include "core/CorvantisColor.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// A tolerance of 0 demands equal components, which is how the tests below show that two calls take
// the same path. A NaN in either vector fails.
void expectNear(const Eigen::Vector3d &actual, const Eigen::Vector3d &expected, double tolerance) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

} // namespace

TEST(ColorTables, HoldTheNamesMatricesAndWhites) {
    // The position of a name is the number of its mode, so the loop pins the enum values as well
    // as both directions of the mapping.
    const char *names[] = {"ADDITIVE", "SUBTRACTIVE", "BASIC_RGB", "BASIC_CMY"};
    ASSERT_EQ(ColorModeToString.size(), 4u);
    ASSERT_EQ(StringToColorMode.size(), 4u);
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(ColorModeToString.at(mode), names[mode]);
        EXPECT_EQ(StringToColorMode.at(names[mode]), static_cast<ColorMode>(mode));
    }

    ASSERT_EQ(RGBToXYZ.size(), 2u);
    // Rows are X, Y, Z and columns are R, G, B, so (1, 1) is green's share of Y and (2, 0) red's
    // share of Z.
    EXPECT_EQ(RGBToXYZ.at(sRGB)(1, 1), 0.7151522);
    EXPECT_EQ(RGBToXYZ.at(sRGB)(2, 0), 0.0193339);
    EXPECT_EQ(RGBToXYZ.at(sharpRGB)(2, 0), -0.0123);
    EXPECT_EQ(RGBToXYZ.at(sharpRGB)(0, 2), 0.1372);
    // The sharp space has the equal-energy white: each row sums to 1 within the rounding.
    for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(RGBToXYZ.at(sharpRGB).row(row).sum(), 1.0, 1.5e-4);

    ASSERT_EQ(refWhites.size(), 3u);
    EXPECT_EQ(refWhites.at(D65), Eigen::Vector3d(95.047, 100, 108.883));
    EXPECT_EQ(refWhites.at(D50), Eigen::Vector3d(96.4212, 100, 82.5188));
    EXPECT_EQ(refWhites.at(A), Eigen::Vector3d(109.844, 100, 35.55976));

    ASSERT_EQ(ColorSpaceRefWhite.size(), 1u);
    EXPECT_EQ(ColorSpaceRefWhite.at(sRGB), D65);
}

TEST(ColorTables, ValuesOutsideTheTablesFallBackWithAnError) {
    LogCapture log;
    EXPECT_EQ(rgbToXYZMatrix(static_cast<RGBColorSpace>(7)), RGBToXYZ.at(sRGB));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "RGB color space 7 is not in the color space table. Using sRGB."));
    EXPECT_EQ(referenceWhiteXYZ(static_cast<ReferenceWhite>(-1)), refWhites.at(D65));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Reference white -1 is not in the reference white table. Using D65."));

    // The conversions go through the same lookups, so they never read outside a table.
    log.clear();
    expectNear(convRGBtoXYZ(1, 1, 1, static_cast<RGBColorSpace>(9)), convRGBtoXYZ(1, 1, 1, sRGB), 0);
    expectNear(convXYZtoLab(Eigen::Vector3d(20, 30, 40), static_cast<ReferenceWhite>(5)),
               convXYZtoLab(Eigen::Vector3d(20, 30, 40), D65), 0);
    expectNear(convXYZtoRGB(Eigen::Vector3d(20, 30, 40), static_cast<RGBColorSpace>(-3)),
               convXYZtoRGB(Eigen::Vector3d(20, 30, 40), sRGB), 0);
    expectNear(convXYZtoLUV(Eigen::Vector3d(20, 30, 40), static_cast<ReferenceWhite>(3)),
               convXYZtoLUV(Eigen::Vector3d(20, 30, 40), D65), 0);
    expectNear(convLUVtoXYZ(Eigen::Vector3d(50, 10, 20), static_cast<ReferenceWhite>(3)),
               convLUVtoXYZ(Eigen::Vector3d(50, 10, 20), D65), 0);
    // One line for each of the five calls with an unknown value; the valid calls beside them log
    // nothing.
    EXPECT_EQ(log.lines().size(), 5u);

    // So do the colour's readers and setters that take a colour space or a white.
    CorvantisColor color({{"Red", 0.5}, {"Green", 0.5}, {"Blue", 0.5}},
                         {{"Red", Eigen::Vector3d(41.24, 21.26, 1.93)},
                          {"Green", Eigen::Vector3d(35.76, 71.52, 11.92)},
                          {"Blue", Eigen::Vector3d(18.05, 7.22, 95.05)}},
                         ADDITIVE, 1);
    color.setRGB(0.2, 0.4, 0.6, 1, static_cast<RGBColorSpace>(4));
    expectNear(color.getRGB(static_cast<RGBColorSpace>(4)), color.getRGB(sRGB), 0);
    expectNear(color.getLab(static_cast<ReferenceWhite>(9)), color.getLab(D65), 0);
    // One error from setRGB and one from getRGB. The fallback in getLab has another text and is
    // not counted.
    EXPECT_EQ(log.count(LogLevel::ERROR, "RGB color space 4 is not in the color space table. Using sRGB."), 2u);
}

TEST(ColorTables, ReplacingAPublishedTableDoesNotChangeTheConversions) {
    Eigen::Matrix3d saved = RGBToXYZ.at(sRGB);
    // With the identity in use, white would come out with Y = 1 exactly. The built-in row sums to
    // 0.2126729 + 0.7151522 + 0.0721750 = 1.0000001, and the tolerance of 1e-12 tells the two
    // apart.
    RGBToXYZ[sRGB] = Eigen::Matrix3d::Identity();
    Eigen::Vector3d white = convRGBtoXYZ(1, 1, 1);
    // The table is shared by the whole process, so later tests need the saved matrix back.
    RGBToXYZ[sRGB] = saved;
    EXPECT_NEAR(white.y(), 1.0000001, 1e-12);
}

TEST(ColorConversions, ClampAndCompanding) {
    EXPECT_EQ(clamp(2, 0, 1), 1);
    EXPECT_EQ(clamp(-2, 0, 1), 0);
    EXPECT_EQ(clamp(0.25, 0, 1), 0.25);
    EXPECT_EQ(clamp(0.5, 1, 0), 0); // min(max, max(min, val)): max wins when the range is empty
    // A comparison with NaN is false, so max(min, val) keeps its first argument, the lower bound.
    EXPECT_EQ(clamp(NAN, 0, 1), 0);

    // Both thresholds take the linear branch.
    EXPECT_EQ(sRGBtoXYZCompand(0.04045), 0.04045 / 12.92);
    EXPECT_EQ(XYZtosRGBCompand(0.0031308), 12.92 * 0.0031308);
    // Above the threshold the power branch applies: ((0.5 + 0.055) / 1.055)^2.4 = 0.526066^2.4 =
    // 0.214041. The next check takes it back.
    EXPECT_NEAR(sRGBtoXYZCompand(0.5), 0.21404114048223255, 1e-15);
    EXPECT_NEAR(XYZtosRGBCompand(0.21404114048223255), 0.5, 1e-12);
    EXPECT_EQ(sRGBtoXYZCompand(1.0), 1.0);
}

TEST(ColorConversions, RGBToXYZ) {
    struct Case {
        Eigen::Vector3d rgb;
        RGBColorSpace cs;
        Eigen::Vector3d xyz;
    };
    // Companding leaves 0 and 1 as they are, so full red reads the first matrix column and white
    // the row sums. The sharpRGB red has Z = 0.5 * -0.0123 = -0.00615, which shows that negative
    // results are kept.
    const Case cases[] = {
        {{1, 1, 1}, sRGB, {0.9504700, 1.0000001, 1.0888300}},
        {{1, 0, 0}, sRGB, {0.4124564, 0.2126729, 0.0193339}},
        {{0, 0, 0}, sRGB, {0, 0, 0}},
        // sharpRGB is linear: no companding.
        {{0.5, 0, 0}, sharpRGB, {0.4078, 0.18955, -0.00615}},
        {{1, 1, 1}, sharpRGB, {1.0, 1.0, 0.9999}},
    };
    for (const Case &c : cases) {
        expectNear(convRGBtoXYZ(c.rgb, c.cs), c.xyz, 1e-12);
        // The overload with three numbers must agree with the one that takes a vector.
        expectNear(convRGBtoXYZ(c.rgb.x(), c.rgb.y(), c.rgb.z(), c.cs), c.xyz, 1e-12);
    }
    // Inputs are clamped into [0, 1] first.
    expectNear(convRGBtoXYZ(2, -1, 0.5), convRGBtoXYZ(1, 0, 0.5), 0);
}

TEST(ColorConversions, XYZToRGB) {
    expectNear(convXYZtoRGB(Eigen::Vector3d(95.047, 100, 108.883)), Eigen::Vector3d(1, 1, 1), 1e-6);
    // Round trip through both spaces (Y = 1 out of convRGBtoXYZ, Y = 100 into convXYZtoRGB).
    for (RGBColorSpace cs : {sRGB, sharpRGB}) {
        // The components lie within [0, 1] because convRGBtoXYZ clamps its input, and a clamped
        // value could not come back.
        Eigen::Vector3d rgb(0.2, 0.6, 0.9);
        expectNear(convXYZtoRGB(100 * convRGBtoXYZ(rgb, cs), cs), rgb, 1e-12);
    }
    // Outside the gamut: negative channels become 0, values above 1 stay.
    Eigen::Vector3d monochromaticGreen(0.0, 100.0, 0.0);
    // The linear channels are about -1.54, 1.88 and -0.20. The negative ones are cut to 0, and
    // green stays above 1 after companding, at about 1.32.
    Eigen::Vector3d rgb = convXYZtoRGB(monochromaticGreen);
    EXPECT_EQ(rgb.x(), 0.0);
    EXPECT_GT(rgb.y(), 1.0);
    EXPECT_EQ(rgb.z(), 0.0);
}

TEST(ColorConversions, ChromaticityCoordinates) {
    // The sum is 303.93, so x = 95.047 / 303.93 = 0.31273 and y = 100 / 303.93 = 0.32902, while Y
    // passes through.
    expectNear(convXYZtoxyY(Eigen::Vector3d(95.047, 100, 108.883)), Eigen::Vector3d(0.31273, 0.32902, 100), 1e-5);
    // The sum of black is 0, so a plain division would give NaN; zeros are returned instead.
    EXPECT_EQ(convXYZtoxyY(Eigen::Vector3d::Zero()), Eigen::Vector3d::Zero());

    // D65: u' = 0.19783, v' = 0.46833.
    Eigen::Vector2d uv = convxytouv(Eigen::Vector3d(0.31271, 0.32902, 1));
    // The denominator -2x + 12y + 3 is 6.32282, so u' = 4x / 6.32282 = 0.197829 and v' = 9y /
    // 6.32282 = 0.468333.
    EXPECT_NEAR(uv.x(), 0.197829, 1e-6);
    EXPECT_NEAR(uv.y(), 0.468333, 1e-6);
    Eigen::Vector2d xy = convuvtoxy(uv);
    EXPECT_NEAR(xy.x(), 0.31271, 1e-12);
    EXPECT_NEAR(xy.y(), 0.32902, 1e-12);
}

TEST(ColorConversions, Lab) {
    // The threshold belongs to the linear branch, where 903.2963 * 0.00885645 is 8 and the result
    // (8 + 16) / 116 = 0.2069. The cube root has the same value there, so the function has no
    // jump.
    EXPECT_EQ(labf(0.008856451679035631), (903.2962962962963 * 0.008856451679035631 + 16) / 116);
    EXPECT_NEAR(labf(0.125), 0.5, 1e-15);

    // Every ratio to the white is 1, so L* = 116 - 16 = 100 and the differences behind a* and b*
    // vanish.
    expectNear(convXYZtoLab(refWhites.at(D65)), Eigen::Vector3d(100, 0, 0), 1e-12);
    expectNear(convXYZtoLab(refWhites.at(D50), D50), Eigen::Vector3d(100, 0, 0), 1e-12);
    // Black takes the linear branch of f: L* = 116 * 16/116 - 16 = 0.
    expectNear(convXYZtoLab(Eigen::Vector3d::Zero()), Eigen::Vector3d(0, 0, 0), 1e-12);
    // sRGB red, relative to D65 (Y = 100): L* 53.24, a* 80.09, b* 67.20.
    expectNear(convXYZtoLab(100 * convRGBtoXYZ(1, 0, 0)), Eigen::Vector3d(53.2408, 80.0925, 67.2032), 1e-2);
    // The vector overload takes any white.
    expectNear(convXYZtoLab(Eigen::Vector3d(50, 50, 50), Eigen::Vector3d(50, 50, 50)), Eigen::Vector3d(100, 0, 0),
               1e-12);
}

TEST(ColorConversions, LuvAndBack) {
    // The default white of both directions is D50.
    expectNear(convXYZtoLUV(refWhites.at(D50)), Eigen::Vector3d(100, 0, 0), 1e-12);
    expectNear(convXYZtoLUV(refWhites.at(D65), D65), Eigen::Vector3d(100, 0, 0), 1e-12);
    // sRGB red relative to D65: L* 53.24, u* 175.01, v* 37.76.
    Eigen::Vector3d red = 100 * convRGBtoXYZ(1, 0, 0);
    expectNear(convXYZtoLUV(red, D65), Eigen::Vector3d(53.2408, 175.0151, 37.7564), 1e-2);

    // The third sample is dark enough for the linear branch of L*: 0.6 / 100 = 0.006 is below
    // 0.008856. None is black, for which u' and v' would be undefined.
    const Eigen::Vector3d samples[] = {{20, 30, 40}, {80, 60, 10}, {0.5, 0.6, 0.9}, {40, 20, 90}};
    for (const Eigen::Vector3d &xyz : samples)
        for (ReferenceWhite rw : {D65, D50, A})
            expectNear(convLUVtoXYZ(convXYZtoLUV(xyz, rw), rw), xyz, 1e-9);
}

TEST(ColorConversions, NormalizeRGB) {
    expectNear(normalizeRGB(Eigen::Vector3d(2, 1, 0.5)), Eigen::Vector3d(1, 0.5, 0.25), 0);
    expectNear(normalizeRGB(Eigen::Vector3d(0.2, 0.9, 1)), Eigen::Vector3d(0.2, 0.9, 1), 0);
    // Dividing by the largest component, 4, also scales the negative one, to -2 / 4 = -0.5,
    // without cutting it to 0. Powers of two keep these quotients exact, so a tolerance of 0
    // works.
    expectNear(normalizeRGB(Eigen::Vector3d(0.5, 4, -2)), Eigen::Vector3d(0.125, 1, -0.5), 0);
}

TEST(ColorConversions, BlackbodyFollowsPlancksLaw) {
    // Planck's law in SI units: 2 pi h c^2 / lambda^5 / (exp(h c / (lambda k T)) - 1). The library's
    // radiation constants are slightly older values (within 2e-5 of these).
    auto planck = [](double nm, double kelvin) {
        const double h = 6.62607015e-34, c = 299792458.0, k = 1.380649e-23, pi = 3.141592653589793;
        // Wavelengths arrive in nanometres and the constants are in SI units, so 560 becomes
        // 5.6e-7 m.
        double lambda = nm * 1e-9;
        return 2 * pi * h * c * c / std::pow(lambda, 5) / (std::exp(h * c / (lambda * k * kelvin)) - 1);
    };
    const unsigned int wavelengths[] = {360, 560, 830};
    const unsigned int temperatures[] = {1800, 3250, 6500};
    // The ratio is compared because the values span many orders of magnitude. At 360 nm and 1800 K
    // the exponent is about 22.2, so a relative difference of 2e-5 in it changes the result by
    // about 4.4e-4, which is why the tolerance is 5e-4 and not nearer to 2e-5.
    for (unsigned int nm : wavelengths)
        for (unsigned int kelvin : temperatures)
            EXPECT_NEAR(blackbodySPD(nm, kelvin) / planck(nm, kelvin), 1.0, 5e-4) << nm << " nm, " << kelvin << " K";
}
