/*
 * Pins down how a colour value behaves through its public calls: channels and weight as stored
 * state, mode and basis vectors as what decides how that state becomes XYZ, and the derived colour
 * spaces read from it. Tests build a colour, usually from the helpers below, change it, then
 * compare numbers, text, JSON or captured log lines. Several expectations rest on the order of
 * calls, since some reads create channels, XYZ is cached, and a LogCapture holds what was logged
 * after it was made or last cleared.
 */
#include <cmath>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color/ColorConversions.h"
#include "core/CorvantisColor.h"
#include "core/CorvantisFloat.h"
#include "core/TypeUtils.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// Turns chromaticity plus luminance into XYZ by scaling with Y / y, so y must not be zero. The red
// emitter (0.700, 0.299, 20) becomes about (46.82, 20, 0.067): Y passes through unchanged, and x +
// y + z = 1 supplies the Z term.
Eigen::Vector3d fromxyY(double x, double y, double Y) { return Eigen::Vector3d(x * Y / y, Y, (1 - x - y) * Y / y); }

// Returns a new map per call, so a test can index or change its copy without affecting another.
// The luminances 20, 60 and 8 differ on purpose of the sums below: swapping two emitters changes
// the expected Y.
std::map<std::string, Eigen::Vector3d> rgbBasis() {
    return {
        {"Red", fromxyY(0.700, 0.299, 20)}, {"Green", fromxyY(0.170, 0.700, 60)}, {"Blue", fromxyY(0.135, 0.040, 8)}};
}

// An additive colour with the RGB emitters above and channels Red 0.5, Green 0.25, Blue 1.
CorvantisColor rgbEmitterColor() {
    CorvantisColor color(rgbBasis());
    // Basis vectors alone create no channels, and setting a channel that does not exist is
    // refused, so the names have to be added before the values are set. The order here is also the
    // order in which asString lists them.
    for (const char *name : {"Red", "Green", "Blue"})
        color.addColorChannel(name);
    color.setColorChannel("Red", 0.5);
    color.setColorChannel("Green", 0.25);
    color.setColorChannel("Blue", 1.0);
    return color;
}

// A colour of one emitter at chromaticity (x, y), driven at full.
CorvantisColor colorAt(double x, double y) {
    // The luminance of 50 is arbitrary for chromaticity: scaling X, Y and Z by one factor leaves x
    // and y as they are, which is what the colour temperature test relies on.
    CorvantisColor color({{"E", fromxyY(x, y, 50)}});
    color.addColorChannel("E");
    color.setColorChannel("E", 1.0);
    return color;
}

// Compares component by component with an absolute tolerance. EXPECT_NEAR does not stop the test,
// so one failing call reports each component that is off.
void expectNear(const Eigen::Vector3d &actual, const Eigen::Vector3d &expected, double tolerance) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

} // namespace

TEST(CorvantisColor, Construction) {
    CorvantisColor additive;
    EXPECT_EQ(additive.getMode(), ADDITIVE);
    EXPECT_EQ(additive.asString(), "()");
    EXPECT_EQ(additive.getWeight(), 1.0);
    EXPECT_EQ(additive.getTypeName(), "color");

    EXPECT_EQ(CorvantisColor(BASIC_RGB).asString(), "(Red : 0, Green : 0, Blue : 0)");
    EXPECT_EQ(CorvantisColor(BASIC_CMY).asString(), "(Cyan : 0, Magenta : 0, Yellow : 0)");

    // The basis names Red, Green and Blue do not turn into channels, even though there are three
    // vectors; compare the BASIC_RGB constructor above, which does bring its own channels.
    CorvantisColor withBasis(rgbBasis(), SUBTRACTIVE);
    EXPECT_EQ(withBasis.numBasisVectors(), 3);
    EXPECT_EQ(withBasis.asString(), "()"); // no channels for the basis names
    EXPECT_EQ(withBasis.getMode(), SUBTRACTIVE);

    // The loader's constructor takes everything as given, channels in name order.
    CorvantisColor loaded({{"Zeta", 2.0}, {"Alpha", -1.0}, {"Mid", 0.5}}, rgbBasis(), BASIC_RGB, 3.0);
    EXPECT_EQ(loaded.asString(), "(Alpha : -1, Mid : 0.5, Zeta : 2)");
    EXPECT_EQ(loaded.getWeight(), 3.0);
    EXPECT_EQ(loaded.numBasisVectors(), 3);

    // A copy has to carry channels, channel order, weight and basis vectors. The XYZ comparison is
    // exact rather than approximate, because the same inputs go through the same arithmetic.
    CorvantisColor original = rgbEmitterColor();
    original.setWeight(0.5);
    CorvantisColor copied(original);
    EXPECT_EQ(copied.asString(), original.asString());
    EXPECT_EQ(copied.getWeight(), 0.5);
    EXPECT_EQ(copied.getBasisVectors(), original.getBasisVectors());
    EXPECT_EQ(copied.getXYZ(), original.getXYZ());

    // Construction through the base type pointer must find the real colour behind it and copy it,
    // basis vectors included. The next test covers pointers that do not lead to a colour.
    CorvantisColor fromType(static_cast<const CorvantisType *>(&original));
    EXPECT_EQ(fromType.asString(), original.asString());
    EXPECT_EQ(fromType.numBasisVectors(), 3);
}

TEST(CorvantisColor, ConstructionFromAValueThatIsNotAColourGivesTheDefaultRGBColour) {
    // A value claiming the type word "color" without being a colour must not be read as one.
    struct Impostor : CorvantisFloat {
        // Only the type word is faked; the object is still a CorvantisFloat. A constructor that
        // trusted the word and cast statically would read colour members out of a float.
        std::string getTypeName() override { return "color"; }
    };
    CorvantisFloat number(0.5);
    Impostor impostor;
    LogCapture log;
    for (const CorvantisType *other :
         {static_cast<const CorvantisType *>(&number), static_cast<const CorvantisType *>(&impostor),
          static_cast<const CorvantisType *>(nullptr)}) {
        CorvantisColor color(other);
        EXPECT_EQ(color.getMode(), BASIC_RGB);
        EXPECT_EQ(color.asString(), "(Red : 0, Green : 0, Blue : 0)");
        EXPECT_EQ(color.getWeight(), 1.0);
    }
    // Three inputs give two messages: the plain float falls back to the default colour silently,
    // while the impostor and the null pointer are reported, in loop order.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Color constructed from a value of type color that is not a CorvantisColor. "
                                        "Using the default BASIC_RGB color.",
                                        "Color constructed from a null value. Using the default BASIC_RGB color."}));
}

TEST(CorvantisColor, ChannelOperations) {
    CorvantisColor color(BASIC_RGB);
    LogCapture log;
    struct Case {
        std::function<bool()> operation;
        bool result;
        const char *warning; // null when none
    };
    // The cases run in sequence on one shared colour, so they cannot be reordered. Amber has to be
    // added before it is set, and the second deletion of Green fails because the first one
    // succeeded. The lower-case "red" shows that names are case-sensitive.
    const Case cases[] = {
        {[&] { return color.addColorChannel("Amber"); }, true, nullptr},
        {[&] { return color.addColorChannel("Red"); }, false, "Color already has a channel named Red"},
        {[&] { return color.setColorChannel("Red", 1.5); }, true, nullptr},
        {[&] { return color.setColorChannel("Amber", -0.5); }, true, nullptr},
        {[&] { return color.setColorChannel("red", 0.5); }, false, "Color has no mapped channel named red"},
        {[&] { return color.deleteColorChannel("Green"); }, true, nullptr},
        {[&] { return color.deleteColorChannel("Green"); }, false, "Color does not have a channel named Green"},
        {[&] { return color.setColorChannel("Green", 0.5); }, false, "Color has no mapped channel named Green"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        log.clear();
        EXPECT_EQ(cases[i].operation(), cases[i].result) << "case " << i;
        // Stays empty when the case has no warning, so the comparison below also proves that
        // successful operations log nothing.
        std::vector<std::string> expected;
        if (cases[i].warning != nullptr)
            expected.push_back(cases[i].warning);
        EXPECT_EQ(log.messages(), expected) << "case " << i;
        for (const auto &line : log.lines())
            EXPECT_EQ(line.level, LogLevel::WARN);
    }
    // Setting clamps to 0..1: Red was given 1.5 and holds 1, Amber was given -0.5 and holds 0.
    // Green is gone, and Amber follows the original channels because it was added last.
    EXPECT_EQ(color.asString(), "(Red : 1, Blue : 0, Amber : 0)");
    EXPECT_EQ(color.getColorParams(), (std::unordered_map<std::string, double>{{"Red", 1}, {"Blue", 0}, {"Amber", 0}}));

    // A deleted channel that comes back is a new channel: at 0, at the end of the order.
    color.addColorChannel("Green");
    EXPECT_EQ(color.asString(), "(Red : 1, Blue : 0, Amber : 0, Green : 0)");
}

TEST(CorvantisColor, ReadingAChannelAppliesTheWeightAndCreatesMissingOnes) {
    CorvantisColor color(BASIC_RGB);
    color.setColorChannel("Red", 0.8);
    color.setWeight(0.5);
    // getColorChannel multiplies by the weight, 0.8 * 0.5 = 0.4, while readChannel returns the
    // stored 0.8.
    EXPECT_EQ(color.getColorChannel("Red"), 0.4);
    EXPECT_EQ(color.readChannel("Red"), 0.8);

    // readChannel has to come before getColorChannel here. Both return 0 for the missing UV, but
    // the second leaves a UV channel behind, which then shows up in the text and JSON forms.
    EXPECT_EQ(color.readChannel("UV"), 0.0);
    EXPECT_EQ(color.asString(), "(Red : 0.8, Green : 0, Blue : 0)"); // readChannel never creates
    EXPECT_EQ(color.getColorChannel("UV"), 0.0);
    EXPECT_EQ(color.asString(), "(Red : 0.8, Green : 0, Blue : 0, UV : 0)");
    EXPECT_NE(color.toJSON("c").find("channels")->find("UV"), nullptr);
}

TEST(CorvantisColor, WeightAndRawRGB) {
    CorvantisColor color(BASIC_RGB);
    // setWeight clamps to 0..1, so 2 becomes 1 and -1 becomes 0. The raw setter below bypasses
    // that and stores a weight of 2.
    color.setWeight(2);
    EXPECT_EQ(color.getWeight(), 1.0);
    color.setWeight(-1);
    EXPECT_EQ(color.getWeight(), 0.0);

    // setRGBRaw stores everything unclamped, in any mode that has the three channels.
    EXPECT_TRUE(color.setRGBRaw(1.5, -0.5, 0.25, 2));
    // getRGB gives back the stored values in BASIC_RGB mode without the weight; with it applied
    // the first component would be 3.
    EXPECT_EQ(color.getRGB(), Eigen::Vector3d(1.5, -0.5, 0.25));
    EXPECT_EQ(color.getWeight(), 2.0);

    CorvantisColor additive = rgbEmitterColor();
    EXPECT_TRUE(additive.setRGBRaw(0.1, 0.2, 0.3));
    EXPECT_EQ(additive.readChannel("Green"), 0.2);

    LogCapture log;
    CorvantisColor cmy(BASIC_CMY);
    // The channel check comes before any write: the refused call leaves the weight at 1 instead of
    // taking the 0.5 that was passed along.
    EXPECT_FALSE(cmy.setRGBRaw(1, 1, 1, 0.5));
    EXPECT_EQ(cmy.getWeight(), 1.0);
    EXPECT_TRUE(log.contains(LogLevel::ERROR,
                             "Color does not have required color parameters. Needs Red, Green, Blue. (in setRGBRaw)"));
}

TEST(CorvantisColor, ChangingMode) {
    CorvantisColor color = rgbEmitterColor();
    // Cyan exists before the switch, at the end of the list. The switch to BASIC_CMY must still
    // end with the three standard channels in standard order, without a second Cyan or leftovers
    // of Red, Green and Blue.
    color.addColorChannel("Cyan");
    color.changeMode(BASIC_CMY);
    EXPECT_EQ(color.asString(), "(Cyan : 0, Magenta : 0, Yellow : 0)");
    EXPECT_EQ(color.numBasisVectors(), 0);
    color.setColorChannel("Cyan", 0.5);
    // Going to ADDITIVE keeps the channels and their values, so Cyan stays at 0.5. Going to a
    // BASIC mode replaces them with that mode's own set at 0.
    color.changeMode(ADDITIVE);
    EXPECT_EQ(color.asString(), "(Cyan : 0.5, Magenta : 0, Yellow : 0)");
    color.changeMode(BASIC_RGB);
    EXPECT_EQ(color.asString(), "(Red : 0, Green : 0, Blue : 0)");
}

TEST(CorvantisColor, ResetAndDefault) {
    CorvantisColor color = rgbEmitterColor();
    color.setWeight(0.3);
    EXPECT_FALSE(color.isDefault());
    // Reset puts the channels to 0 but keeps the channels themselves, the basis vectors and the
    // mode, so the colour can be driven again without being set up anew.
    color.reset();
    EXPECT_TRUE(color.isDefault());
    EXPECT_EQ(color.asString(), "(Red : 0, Green : 0, Blue : 0)");
    EXPECT_EQ(color.numBasisVectors(), 3);
    EXPECT_EQ(color.getMode(), ADDITIVE);
    // The default check is exact: even 1e-300 counts as a change, so no tolerance is applied. A
    // colour without channels counts as default.
    color.setColorChannel("Blue", 1e-300);
    EXPECT_FALSE(color.isDefault());
    EXPECT_TRUE(CorvantisColor().isDefault());
}

TEST(CorvantisColor, BasisVectors) {
    CorvantisColor color;
    color.setBasisVector("W", 95, 100, 108);
    // Setting the same name again overwrites the vector instead of adding a second one. An unknown
    // name reads as the zero vector, and removing one is a silent no-op.
    color.setBasisVector("W", 1, 2, 3);
    EXPECT_EQ(color.getBasisVector("W"), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(color.getBasisVector("X"), Eigen::Vector3d::Zero());
    LogCapture log;
    color.removeBasisVector("X");
    EXPECT_TRUE(log.empty());
    color.removeBasisVector("W");
    EXPECT_EQ(color.numBasisVectors(), 0);
}

TEST(CorvantisColor, EveryChangeRefreshesTheCachedXYZ) {
    struct Case {
        const char *what;
        std::function<void(CorvantisColor &)> change;
    };
    // Each entry is one way to alter what XYZ depends on. The last one is special: it writes
    // through the reference that getBasisVectors returns, so the change happens after that call
    // has returned, and the next getXYZ still has to see it.
    const Case cases[] = {
        {"setColorChannel", [](CorvantisColor &c) { c.setColorChannel("Red", 0.9); }},
        {"deleteColorChannel", [](CorvantisColor &c) { c.deleteColorChannel("Blue"); }},
        {"setWeight", [](CorvantisColor &c) { c.setWeight(0.5); }},
        {"reset", [](CorvantisColor &c) { c.reset(); }},
        {"setBasisVector", [](CorvantisColor &c) { c.setBasisVector("Green", 10, 20, 30); }},
        {"removeBasisVector", [](CorvantisColor &c) { c.removeBasisVector("Red"); }},
        {"changeMode", [](CorvantisColor &c) { c.changeMode(BASIC_RGB); }},
        {"scaling", [](CorvantisColor &c) { c *= 0.5; }},
        {"assignment",
         [](CorvantisColor &c) {
             // The source has no basis vectors, and assignment leaves the target's own in place.
             // Red therefore goes from 0.5 to 1 against the same red emitter, which is what moves
             // the XYZ.
             c = CorvantisColor({{"Red", 1.0}}, {}, ADDITIVE, 1.0);
         }},
        {"setRGBRaw", [](CorvantisColor &c) { c.setRGBRaw(0.1, 0.2, 0.3); }},
        {"setRGB", [](CorvantisColor &c) { c.setRGB(1, 0.2, 0); }},
        {"setxy", [](CorvantisColor &c) { c.setxy(0.3, 0.3); }},
        {"getBasisVectors", [](CorvantisColor &c) { c.getBasisVectors()["Blue"] = Eigen::Vector3d(1, 1, 1); }},
    };
    LogCapture log;
    for (const Case &c : cases) {
        CorvantisColor color = rgbEmitterColor();
        // This read fills the cache. Without it the read after the change would be the first
        // computation, and a mutator that forgot to invalidate would go unnoticed.
        Eigen::Vector3d before = color.getXYZ(); // now cached
        c.change(color);
        Eigen::Vector3d after = color.getXYZ();
        EXPECT_NE(after, before) << c.what;
        EXPECT_EQ(after, CorvantisColor(color).getXYZ()) << c.what << ": a fresh copy computes the same XYZ";
    }

    // Kept out of the table because setHSV is refused outside BASIC_RGB, and the table works on an
    // additive colour. The colour starts out black, and hue 30 at full saturation and value has to
    // move its XYZ.
    CorvantisColor hsv(BASIC_RGB);
    Eigen::Vector3d before = hsv.getXYZ();
    hsv.setHSV(30, 1, 1);
    EXPECT_NE(hsv.getXYZ(), before);
}

TEST(CorvantisColor, XYZOfBasisVectors) {
    CorvantisColor color = rgbEmitterColor();
    color.setWeight(0.5);
    std::map<std::string, Eigen::Vector3d> basis = rgbBasis();
    // XYZ is the weight times the sum of channel value times basis vector. For Y that is 0.5 *
    // (0.5 * 20 + 0.25 * 60 + 1 * 8) = 16.5.
    Eigen::Vector3d expected = 0.5 * (0.5 * basis["Red"] + 0.25 * basis["Green"] + 1.0 * basis["Blue"]);
    expectNear(color.getXYZ(), expected, 1e-12);
    EXPECT_EQ(color.getX(), color.getXYZ().x());
    EXPECT_NEAR(color.getx() + color.gety() + color.getz(), 1.0, 1e-15);
    expectNear(color.getxyY(), convXYZtoxyY(expected), 1e-15);

    // A channel without a basis vector is skipped with a warning per component; a basis vector
    // without a channel contributes nothing.
    LogCapture log;
    color.addColorChannel("Amber");
    color.setColorChannel("Amber", 1);
    color.setBasisVector("UV", 5, 5, 5);
    expectNear(color.getXYZ(), expected, 1e-12);
    EXPECT_EQ(log.count(LogLevel::WARN, "No basis component named Amber contained in color basis. Ignoring..."), 3u);
    log.clear();
    // The three warnings above came from computing X, Y and Z. A repeated read takes the cached
    // result and so logs nothing.
    color.getXYZ();
    EXPECT_TRUE(log.empty()) << "cached";
}

TEST(CorvantisColor, XYZWithoutBasisVectors) {
    const std::string xyzError = "Can't get XYZ color, no basis colors defined.";
    const std::string xyYError = "Cannot calculate xxY coordinates. No basis vectors defined.";
    LogCapture log;

    CorvantisColor additive;
    // Without basis vectors an additive colour reports -1 for the components as an error value.
    // This result is not served silently from the cache: getX and getXYZ log one error apiece,
    // hence the count of 2.
    EXPECT_EQ(additive.getX(), -1.0);
    EXPECT_EQ(additive.getXYZ(), Eigen::Vector3d(-1, -1, -1));
    EXPECT_EQ(log.count(LogLevel::ERROR, xyzError), 2u) << "logged on every read";
    // The error value still runs through the chromaticity formula: -1 / (-1 - 1 - 1) = 1/3. A
    // caller cannot tell from x alone that the basis is missing.
    EXPECT_NEAR(additive.getx(), 1.0 / 3.0, 1e-15);
    log.clear();
    EXPECT_EQ(additive.getxyY(), Eigen::Vector3d::Zero());
    EXPECT_EQ(log.messages(), std::vector<std::string>{xyYError});

    log.clear();
    // The two modes part ways here. An additive colour gives zero with its own message from
    // getxyY, while a subtractive one converts the (-1, -1, -1) error value, giving 1/3, 1/3 and a
    // luminance of -1.
    CorvantisColor subtractive(SUBTRACTIVE);
    expectNear(subtractive.getxyY(), Eigen::Vector3d(1.0 / 3.0, 1.0 / 3.0, -1), 1e-15);
    EXPECT_EQ(log.messages(), std::vector<std::string>{xyzError});

    // Black with basis vectors is valid: chromaticity 0.
    CorvantisColor black(rgbBasis());
    // The channel is at 0, so X + Y + Z is 0 and the chromaticity would be 0 / 0. The result has
    // to be 0, not NaN.
    black.addColorChannel("Red");
    EXPECT_EQ(black.getx(), 0.0);
    EXPECT_EQ(black.getz(), 0.0);
}

TEST(CorvantisColor, BasicRGBReadsItsChannelsAsSRGB) {
    CorvantisColor color(BASIC_RGB);
    color.setRGB(1, 1, 1);
    // White from a BASIC_RGB colour has Y near 1, whereas physical colours with basis vectors use
    // a scale where white is 100.
    EXPECT_NEAR(color.getY(), 1.0000001, 1e-12);
    expectNear(color.getXYZ(), Eigen::Vector3d(0.95047, 1.0000001, 1.08883), 1e-12);

    color.setRGB(1, 1, 1, 0.5);
    EXPECT_EQ(color.getRGB(), Eigen::Vector3d(1, 1, 1));
    // The weight scales the channels before the sRGB curve is undone, not the finished XYZ. Since
    // the curve is not linear the order matters: 0.5 decodes to a Y of about 0.214, not 0.5.
    expectNear(color.getXYZ(), convRGBtoXYZ(0.5, 0.5, 0.5), 1e-15);

    // Lab scales the Y = 100 white down to the colour's Y = 1.
    color.setRGB(1, 1, 1);
    expectNear(color.getLab(), Eigen::Vector3d(100, 0, 0), 1e-4);
    color.setRGB(1, 0, 0);
    expectNear(color.getLab(D65), Eigen::Vector3d(53.2408, 80.0925, 67.2032), 1e-2);
    // A white point can be passed as plain XYZ on the Y = 100 scale and must agree with the named
    // D65.
    expectNear(color.getLab(Eigen::Vector3d(95.047, 100, 108.883)), color.getLab(D65), 1e-12);
    expectNear(color.getHSV(), Eigen::Vector3d(0, 1, 1), 1e-15);
}

TEST(CorvantisColor, PhysicalColoursConvertThroughTheirXYZ) {
    // One emitter at the D65 white, Y = 100 at full.
    CorvantisColor white({{"W", Eigen::Vector3d(95.047, 100, 108.883)}});
    white.addColorChannel("W");
    white.setColorChannel("W", 1);
    // XYZ with Y = 100 comes out as RGB 1, so the conversion divides out the factor of 100 between
    // the two scales.
    expectNear(white.getRGB(), Eigen::Vector3d(1, 1, 1), 1e-6);
    EXPECT_NEAR(white.getHSV().y(), 0.0, 1e-6); // the hue of a grey is noise
    EXPECT_NEAR(white.getHSV().z(), 1.0, 1e-6);
    expectNear(white.getLab(), Eigen::Vector3d(100, 0, 0), 1e-12);
    expectNear(white.getLab(D50), convXYZtoLab(Eigen::Vector3d(95.047, 100, 108.883), D50), 1e-12);
    Eigen::Vector2d upvp = white.getupvp();
    Eigen::Vector2d expected = convxytouv(white.getxyY());
    EXPECT_EQ(upvp, expected);
    // The two chromaticity diagrams share u and differ in v by a constant factor: v = 2/3 v'.
    EXPECT_NEAR(white.getuv().y(), upvp.y() * 2 / 3, 1e-15);
    EXPECT_EQ(white.getuv().x(), upvp.x());

    white.setColorChannel("W", 0.5);
    // Half drive halves XYZ linearly, (95.047, 100, 108.883) to (47.5235, 50, 54.4415), before the
    // chosen RGB space is applied.
    expectNear(white.getRGB(sharpRGB), convXYZtoRGB(Eigen::Vector3d(47.5235, 50, 54.4415), sharpRGB), 1e-12);
}

TEST(CorvantisColor, LChHue) {
    struct Case {
        Eigen::Vector3d rgb;
        double hue;
    };
    // Hues of the sRGB primaries and secondaries in CIE LCh(ab), D65.
    const Case cases[] = {{{1, 0, 0}, 39.999}, {{0, 1, 0}, 136.016}, {{0, 0, 1}, 306.285}, {{1, 1, 0}, 102.851}};
    for (const Case &c : cases) {
        CorvantisColor color(BASIC_RGB);
        color.setRGB(c.rgb.x(), c.rgb.y(), c.rgb.z());
        Eigen::Vector3d lch = color.getLCHab();
        Eigen::Vector3d lab = color.getLab();
        // The hue is the angle of (a, b) in degrees, from 0 up to 360. For red, a = 80.09 and b =
        // 67.20 give about 40; blue has a negative b and lands at 306 rather than at a negative
        // angle.
        EXPECT_NEAR(lch.z(), c.hue, 2e-2);
        EXPECT_NEAR(lch.y(), std::hypot(lab.y(), lab.z()), 1e-12);
        EXPECT_EQ(lch.x(), lab.x());
    }

    CorvantisColor red(BASIC_RGB), blue(BASIC_RGB);
    red.setRGB(1, 0, 0);
    blue.setRGB(0, 0, 1);
    // The comparison orders by hue angle and returns -1, 0 or 1: red near 40 sorts before blue
    // near 306, also with D50 as the white point.
    EXPECT_EQ(red.cmpHue(blue), -1);
    EXPECT_EQ(blue.cmpHue(red), 1);
    EXPECT_EQ(red.cmpHue(red), 0);
    EXPECT_EQ(red.cmpHue(blue, D50), -1);
}

TEST(CorvantisColor, HSV) {
    struct Case {
        double h, s, v;
        Eigen::Vector3d rgb;
        bool clamped;
    };
    // Hue wraps by full turns and does not count as clamping: -30 becomes 330 and 780 becomes 60,
    // which is yellow. Saturation and value outside 0..1 are clamped and logged. At 359.999 the
    // blue part is (360 - 359.999) / 60, about 1.67e-5, so the last sector has to join up with
    // red.
    const Case cases[] = {
        {0, 1, 1, {1, 0, 0}, false},
        {-30, 1, 1, {1, 0, 0.5}, false},
        {0, 2, 1, {1, 0, 0}, true},
        {120, 1, 1, {0, 1, 0}, false},
        {240, 0.5, 1, {0.5, 0.5, 1}, false},
        {300, 1, 0.5, {0.5, 0, 0.5}, false},
        {780, 1, 1, {1, 1, 0}, false},
        {-720, 1, 1, {1, 0, 0}, false},
        {200, 0, 0.7, {0.7, 0.7, 0.7}, false},
        {90, 1, -1, {0, 0, 0}, true},
        {359.999, 1, 1, {1, 0, 1.6666666e-5}, false},
    };
    LogCapture log;
    for (const Case &c : cases) {
        CorvantisColor color(BASIC_RGB);
        log.clear();
        EXPECT_TRUE(color.setHSV(c.h, c.s, c.v, 0.6));
        expectNear(color.getRGB(), c.rgb, 1e-6);
        EXPECT_EQ(color.getWeight(), 0.6);
        EXPECT_EQ(log.count(LogLevel::DEBUG, "Invalid HSV tuple specified. Clamping..."), c.clamped ? 1u : 0u);
    }

    // A huge or non-finite hue must neither hang nor produce garbage.
    CorvantisColor color(BASIC_RGB);
    // At this size a double cannot register a step of 360, so wrapping by repeated subtraction
    // would never end.
    EXPECT_TRUE(color.setHSV(1e300, 1, 1));
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(color.getRGB()[i], 0.0);
        EXPECT_LE(color.getRGB()[i], 1.0);
    }
    color.setRGBRaw(0.1, 0.2, 0.3);
    log.clear();
    // A non-finite component makes the call fail before anything is written, so the raw values set
    // above survive both attempts, one warning per attempt.
    EXPECT_FALSE(color.setHSV(NAN, 1, 1));
    EXPECT_FALSE(color.setHSV(0, INFINITY, 1, 0.5));
    EXPECT_EQ(color.getRGB(), Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_EQ(log.count(LogLevel::WARN, "Invalid HSV tuple specified. Not a finite number. Nothing set."), 2u);

    CorvantisColor additive = rgbEmitterColor();
    log.clear();
    EXPECT_FALSE(additive.setHSV(0, 1, 1));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot set HSV for non-RGB color"});
    EXPECT_EQ(additive.readChannel("Red"), 0.5);
}

TEST(CorvantisColor, HSVFromRGB) {
    struct Case {
        Eigen::Vector3d rgb, hsv;
    };
    // For (0.2, 0.4, 0.8) the maximum is 0.8 and the spread 0.6, so the saturation is 0.75 and the
    // hue 240 + 60 * (0.2 - 0.4) / 0.6 = 220. Greys and black have no spread; they get hue 0 and
    // saturation 0 instead of a division by zero.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 1}},     {{0, 1, 0}, {120, 1, 1}},
        {{0, 0, 1}, {240, 1, 1}},   {{1, 0, 1}, {300, 1, 1}},
        {{1, 0, 0.5}, {330, 1, 1}}, {{0.5, 0.5, 0.5}, {0, 0, 0.5}},
        {{0, 0, 0}, {0, 0, 0}},     {{0.2, 0.4, 0.8}, {220, 0.75, 0.8}},
    };
    for (const Case &c : cases) {
        CorvantisColor color(BASIC_RGB);
        color.setRGBRaw(c.rgb.x(), c.rgb.y(), c.rgb.z(), 0.3); // HSV ignores the weight
        expectNear(color.getHSV(), c.hsv, 1e-12);
        // And back.
        CorvantisColor again(BASIC_RGB);
        again.setHSV(c.hsv.x(), c.hsv.y(), c.hsv.z());
        expectNear(again.getRGB(), c.rgb, 1e-12);
    }
}

TEST(CorvantisColor, CorrelatedColourTemperature) {
    struct Case {
        const char *what;
        double x, y;
        double kelvin, duv;
    };
    // Reference chromaticities (CIE 1931) with their published CCT and Duv.
    const Case cases[] = {
        {"D65", 0.31271, 0.32902, 6504, 0.0032}, {"illuminant A", 0.44757, 0.40745, 2856, 0.0000},
        {"D50", 0.34567, 0.35850, 5003, 0.0033}, {"F2", 0.37208, 0.37529, 4230, 0.0020},
        {"F11", 0.38052, 0.37713, 4000, 0.0000},
    };
    for (const Case &c : cases) {
        // The result holds the temperature in kelvin in x and Duv, the signed distance from the
        // Planckian locus, in y. Illuminant A lies on the locus, so its Duv is 0, while daylight
        // such as D65 sits slightly above it.
        Eigen::Vector2d cct = colorAt(c.x, c.y).getCCT();
        EXPECT_NEAR(cct.x(), c.kelvin, 10) << c.what;
        EXPECT_NEAR(cct.y(), c.duv, 3e-4) << c.what;
    }
}

TEST(CorvantisColor, IsEqualComparesWithTheOthersWeightApplied) {
    CorvantisColor a({{"Red", 0.5}}, {}, ADDITIVE, 1.0);
    CorvantisColor b({{"Red", 1.0}}, {}, ADDITIVE, 0.5);
    // The stored value on the left is compared with the weighted value on the right. Here 0.5
    // meets 1.0 * 0.5 and matches; the other way round 1.0 meets 0.5 * 1.0 and does not, so the
    // relation is not symmetric.
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(b.isEqual(a));

    CorvantisColor empty;
    // The loop runs over the left colour's channels, so a colour without channels equals another
    // one whatever that holds, and creates nothing in it.
    EXPECT_TRUE(empty.isEqual(a));
    EXPECT_EQ(a.asString(), "(Red : 0.5)");

    // A channel missing in the other reads 0 there, and is created.
    CorvantisColor withAmber({{"Red", 0.5}, {"Amber", 0.0}}, {}, ADDITIVE, 0.2);
    EXPECT_TRUE(withAmber.isEqual(a));
    EXPECT_EQ(a.asString(), "(Red : 0.5, Amber : 0)");
    CorvantisColor brightAmber({{"Amber", 0.1}, {"Blue", 0.0}}, {}, ADDITIVE, 1.0);
    EXPECT_FALSE(brightAmber.isEqual(empty));
    EXPECT_EQ(empty.asString(), "(Amber : 0, Blue : 0)") << "every channel is looked up, even after a difference";
    EXPECT_TRUE(a.isEqual(a));
}

TEST(CorvantisColor, Lerp) {
    CorvantisColor from({{"Red", 1.0}, {"Green", 0.2}}, rgbBasis(), SUBTRACTIVE, 0.8);
    CorvantisColor to({{"Red", 0.0}, {"Green", 1.0}}, {}, BASIC_RGB, 0.5);

    struct Case {
        float t;
        double red, green, weight;
    };
    // At t = 0.5 green is 0.5 * 0.2 + 0.5 * (1.0 * 0.5) = 0.35 and the weight 0.5 * 0.8 + 0.5 *
    // 0.5 = 0.65. At t = 2 the blend extrapolates: red comes to -1 and is clamped to 0, while
    // green reaches -0.2 + 2 * 0.5 = 0.8.
    const Case cases[] = {
        {0.0f, 1.0, 0.2, 0.8},
        {1.0f, 0.0, 0.5, 0.5}, // other's value times other's weight
        {0.5f, 0.5, 0.35, 0.65},
        {2.0f, 0.0, 0.8, 0.2},                                                // channels and weight clamped
        {0.1f, 0.9f * 1.0, 0.9f * 0.2 + 0.1f * 0.5, 0.9f * 0.8 + 0.1f * 0.5}, // 1 - t in single precision
    };
    for (const Case &c : cases) {
        std::shared_ptr<CorvantisType> result = from.lerp(to, c.t);
        auto *color = dynamic_cast<CorvantisColor *>(result.get());
        ASSERT_NE(color, nullptr);
        EXPECT_NEAR(color->readChannel("Red"), c.red, 1e-15) << c.t;
        EXPECT_NEAR(color->readChannel("Green"), c.green, 1e-15) << c.t;
        EXPECT_NEAR(color->getWeight(), c.weight, 1e-15) << c.t;
        // Mode and basis vectors come from the colour lerp is called on; `to` is BASIC_RGB without
        // a basis, and neither fact reaches the result.
        EXPECT_EQ(color->getMode(), SUBTRACTIVE);
        EXPECT_EQ(color->numBasisVectors(), 3);
    }
    // Channels only `to` has are not blended in; channels only `from` has are created in `to`.
    CorvantisColor amber({{"Amber", 1.0}}, {}, ADDITIVE, 1.0);
    auto blended = std::dynamic_pointer_cast<CorvantisColor>(amber.lerp(to, 0.5f));
    EXPECT_EQ(blended->asString(), "(Amber : 0.5)");
    // Blending changes its argument: looking up Amber in `to` appended it there at 0, after the
    // channels that were given in name order.
    EXPECT_EQ(to.asString(), "(Green : 1, Red : 0, Amber : 0)");
}

TEST(CorvantisColor, AssignmentAndScaling) {
    CorvantisColor target({{"Red", 0.1}, {"White", 0.7}}, {{"W", Eigen::Vector3d(1, 1, 1)}}, ADDITIVE, 1.0);
    CorvantisColor source({{"Green", 0.4}, {"Red", 0.9}}, rgbBasis(), SUBTRACTIVE, 0.25);
    // Assignment merges channels instead of replacing them: Red is overwritten in place, White
    // survives because the source lacks it, and Green is appended. Weight and mode are taken over.
    target = source;
    EXPECT_EQ(target.asString(), "(Red : 0.9, White : 0.7, Green : 0.4)");
    EXPECT_EQ(target.getWeight(), 0.25);
    EXPECT_EQ(target.getMode(), SUBTRACTIVE);
    EXPECT_EQ(target.numBasisVectors(), 1) << "the basis vectors stay";
    const CorvantisColor &same = target;
    target = same;
    EXPECT_EQ(target.asString(), "(Red : 0.9, White : 0.7, Green : 0.4)");

    // Scaling works on the stored channels and clamps them: 0.9 and 0.7 both stop at 1, Green
    // becomes 0.8. The weight is not touched, as the last check shows.
    target *= 2;
    EXPECT_EQ(target.asString(), "(Red : 1, White : 1, Green : 0.8)");
    target *= -1;
    EXPECT_EQ(target.asString(), "(Red : 0, White : 0, Green : 0)");
    EXPECT_EQ(target.getWeight(), 0.25);
}

TEST(CorvantisColor, TextFormIgnoresTheProcessLocale) {
    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
        char do_thousands_sep() const override { return '.'; }
    };
    CorvantisColor color({{"Red", 0.5}, {"Blue", 1234.5}}, {}, ADDITIVE, 1.0);
    // The locale object takes ownership of the facet, so it is not deleted here. Formatting that
    // followed this locale would write 1234.5 as "1.234,5".
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    std::string text = color.asString();
    // Put back before the checks, because the global locale belongs to the whole process and later
    // tests would otherwise run with the comma.
    std::locale::global(previous);
    EXPECT_EQ(text, "(Blue : 1234.5, Red : 0.5)");
    EXPECT_EQ(CorvantisColor({{"G", 1.0 / 3.0}}, {}, ADDITIVE, 1).asString(), "(G : 0.333333)");
}

TEST(CorvantisColor, JSONForm) {
    CorvantisColor color({{"Red", 0.5}, {"Green", 1.0}},
                         {{"Red", Eigen::Vector3d(41.25, 21.5, 2)}, {"Blue", Eigen::Vector3d(18, 7.25, 95)}}, BASIC_CMY,
                         0.75);
    JSONNode node = color.toJSON("fixtureColor");
    EXPECT_EQ(node.name(), "fixtureColor");
    EXPECT_EQ(node.writeCompact(),
              "{\"type\":\"color\",\"channels\":{\"Green\":1,\"Red\":0.5},"
              "\"basis\":{\"Blue\":{\"X\":18,\"Y\":7.25,\"Z\":95},\"Red\":{\"X\":41.25,\"Y\":21.5,\"Z\":2}},"
              "\"weight\":0.75,\"mode\":\"BASIC_CMY\"}");
    EXPECT_EQ(CorvantisColor().toJSON("c").writeCompact(),
              "{\"type\":\"color\",\"channels\":{},\"basis\":{},\"weight\":1,\"mode\":\"ADDITIVE\"}");
    const char *modes[] = {"ADDITIVE", "SUBTRACTIVE", "BASIC_RGB", "BASIC_CMY"};
    // Casting 0 to 3 ties the numeric values of the enumeration to the names in this order, so
    // reordering the enumerators fails here.
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_EQ(CorvantisColor({}, {}, static_cast<ColorMode>(mode), 1).toJSON("c").find("mode")->asString(),
                  modes[mode]);

    // The names come from the published table (a caller may rename a mode for its files).
    const std::string saved = ColorModeToString.at(BASIC_CMY);
    // The table is global and looked up when toJSON runs: the colour built earlier picks up the
    // new name at once. The saved entry has to be restored, or later tests in the same process
    // would write "CMY".
    ColorModeToString[BASIC_CMY] = "CMY";
    EXPECT_EQ(color.toJSON("c").find("mode")->asString(), "CMY");
    ColorModeToString[BASIC_CMY] = saved;
}

TEST(CorvantisColor, AModeOutsideTheEnumerationIsAdditive) {
    // As the managed caller may pass it: any integer.
    LogCapture log;
    CorvantisColor color(static_cast<ColorMode>(6));
    EXPECT_EQ(color.getMode(), ADDITIVE);
    // Switching to BASIC_RGB first makes the fallback visible: the bad value -2 really moves the
    // colour to ADDITIVE instead of being ignored, and the RGB channels stay.
    color.changeMode(BASIC_RGB);
    color.changeMode(static_cast<ColorMode>(-2));
    EXPECT_EQ(color.getMode(), ADDITIVE);
    EXPECT_EQ(color.asString(), "(Red : 0, Green : 0, Blue : 0)");
    EXPECT_EQ(color.toJSON("c").find("mode")->asString(), "ADDITIVE");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Color mode 6 is not a color mode. Using ADDITIVE.",
                                                        "Color mode -2 is not a color mode. Using ADDITIVE."}));
}

TEST(CorvantisColor, JSONRoundTripThroughTheLoader) {
    CorvantisColor color = rgbEmitterColor();
    color.setWeight(0.4);
    color.changeMode(SUBTRACTIVE);
    // The loader hands back a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<CorvantisType> loaded(loadFromJSON(color.toJSON("c")));
    auto *back = dynamic_cast<CorvantisColor *>(loaded.get());
    ASSERT_NE(back, nullptr);
    // Both sides are unordered maps, so names and values have to survive the round trip, but
    // channel order is not compared.
    EXPECT_EQ(back->getColorParams(), color.getColorParams());
    EXPECT_EQ(back->getBasisVectors(), color.getBasisVectors());
    EXPECT_EQ(back->getWeight(), 0.4);
    EXPECT_EQ(back->getMode(), SUBTRACTIVE);
}

TEST(CorvantisColor, ChannelSlotsOutliveTheirChannel) {
    CorvantisColor color(BASIC_RGB);
    std::uint64_t version = color.layoutVersion();
    // A slot is a pointer to the stored value itself. A reader can keep it and load from it again
    // later, using the layout version to learn when channels came or went and the pointer should
    // be looked up anew.
    const std::atomic<double> *red = color.channelSlot("Red");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(color.channelSlot("Amber"), nullptr);
    color.setColorChannel("Red", 0.75);
    EXPECT_EQ(red->load(), 0.75);
    EXPECT_EQ(color.layoutVersion(), version) << "values do not change the layout";

    color.setWeight(0.5);
    EXPECT_EQ(color.weightSlot().load(), 0.5);

    color.deleteColorChannel("Red");
    EXPECT_NE(color.layoutVersion(), version);
    // The storage stays alive after the deletion and reads 0, so a pointer taken earlier does not
    // dangle, although looking the name up now gives null.
    EXPECT_EQ(red->load(), 0.0);
    EXPECT_EQ(color.channelSlot("Red"), nullptr);
    version = color.layoutVersion();
    color.addColorChannel("Red");
    EXPECT_NE(color.layoutVersion(), version);
    // Because the re-added channel gets its old storage back, the pointer taken at the start
    // follows the new channel too: the 0.25 set next arrives through it.
    EXPECT_EQ(color.channelSlot("Red"), red) << "the same storage is reused";
    color.setColorChannel("Red", 0.25);
    EXPECT_EQ(red->load(), 0.25);

    version = color.layoutVersion();
    color.getColorChannel("Amber");
    EXPECT_NE(color.layoutVersion(), version) << "a channel created by a reader changes the layout";
}
