/*
 * Checks solveChromaMatch against mixtures worked out by another route, then checks that setxy and
 * setRGB carry the same solution into the channels of a CorvantisColor. The tests of the free
 * functions pass a basis and a target chromaticity and compare the weights, mostly with those
 * brightestOfThree gets by inverting a 3x3 matrix. The fixture tests start from a colour with
 * three basis vectors and read back its channels, weight and log. Messages pile up in the log, so
 * a test clears it before the step whose messages it wants to see alone.
 */
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "color/ChromaMatch.h"
#include "color/ColorConversions.h"
#include "core/CorvantisColor.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// X = x Y / y and Z = (1 - x - y) Y / y, so y must not be 0. For red, (0.700, 0.299, 20) gives X =
// 46.82, Y = 20 and Z = 0.067.
Eigen::Vector3d fromxyY(double x, double y, double Y) { return Eigen::Vector3d(x * Y / y, Y, (1 - x - y) * Y / y); }

// LED emitters of a typical fixture, XYZ at full drive.
const Eigen::Vector3d red = fromxyY(0.700, 0.299, 20);
const Eigen::Vector3d green = fromxyY(0.170, 0.700, 60);
const Eigen::Vector3d blue = fromxyY(0.135, 0.040, 8);
const Eigen::Vector3d amber = fromxyY(0.570, 0.420, 40);
// Has exactly the x and y that several tests use as their target, which makes it the emitter that
// lies on the target.
const Eigen::Vector3d white = fromxyY(0.3127, 0.3290, 100);

// The scale of xyz cancels, so any brightness of a mixture gives the same result. Black would give
// 0 / 0, hence callers pass only mixtures that emit light.
Eigen::Vector2d xyOf(const Eigen::Vector3d &xyz) { return Eigen::Vector2d(xyz.x(), xyz.y()) / xyz.sum(); }

// Runs over the basis, so w needs at least as many entries; the caller asserts the size of the
// weights first.
Eigen::Vector3d mix(const std::vector<Eigen::Vector3d> &basis, const std::vector<double> &w) {
    Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < basis.size(); ++i)
        xyz += w[i] * basis[i];
    return xyz;
}

// For three independent emitters the chromaticity fixes the mixture up to its scale, and the
// brightest one drives its largest emitter to 1.
std::vector<double> brightestOfThree(const std::vector<Eigen::Vector3d> &basis, double x, double y) {
    Eigen::Matrix3d m;
    // With the emitters as columns, m * w is the XYZ of the mixture, and w comes out in the order
    // of the basis.
    for (int i = 0; i < 3; ++i)
        m.col(i) = basis[i];
    // The luminance of 1 is arbitrary, since the next step rescales the weights.
    Eigen::Vector3d w = m.inverse() * fromxyY(x, y, 1);
    // Gives drives within [0, 1] only for a target inside the triangle of the three emitters,
    // where no weight is negative. Weights of 0.002, 0.008 and 0.004 would become 0.25, 1 and 0.5.
    w /= w.maxCoeff();
    return {w[0], w[1], w[2]};
}

// The total drive, which is what the solver makes as large as the bounds and the chromaticity
// allow.
double sum(const std::vector<double> &w) {
    double s = 0;
    for (double v : w)
        s += v;
    return s;
}

struct Target {
    double x, y;
};

// Each target must lie inside the triangle of red, green and blue, or brightestOfThree would
// return a negative weight as the expected one.
const Target insideRGB[] = {{0.3127, 0.3290}, {0.45, 0.40}, {0.25, 0.45}, {0.20, 0.15}, {0.55, 0.33}, {0.40, 0.25}};

} // namespace

TEST(ChromaMatch, ThreeEmittersGiveTheBrightestMixtureOfTheTarget) {
    const std::vector<Eigen::Vector3d> rgb = {red, green, blue};
    for (const Target &t : insideRGB) {
        ChromaMatchResult result = solveChromaMatch(rgb, t.x, t.y);
        ASSERT_EQ(result.status, ChromaMatchResult::Status::Optimal);
        ASSERT_EQ(result.weights.size(), 3u);
        std::vector<double> expected = brightestOfThree(rgb, t.x, t.y);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(result.weights[i], expected[i], 1e-9) << t.x << ", " << t.y;
        // Uses only the returned weights and the basis, so it confirms the chromaticity without
        // relying on brightestOfThree.
        Eigen::Vector2d xy = xyOf(mix(rgb, result.weights));
        EXPECT_NEAR(xy.x(), t.x, 1e-9);
        EXPECT_NEAR(xy.y(), t.y, 1e-9);
    }
}

TEST(ChromaMatch, AnEmitterAtTheTargetIsAddedAtFullDrive) {
    // White at the target's chromaticity contributes nothing to the rows, so it is free: the
    // optimum is white at 1 plus the brightest RGB mixture.
    const std::vector<Eigen::Vector3d> rgbw = {red, green, blue, white};
    ChromaMatchResult result = solveChromaMatch(rgbw, 0.3127, 0.3290);
    ASSERT_EQ(result.status, ChromaMatchResult::Status::Optimal);
    EXPECT_NEAR(result.weights[3], 1.0, 1e-9);
    EXPECT_NEAR(sum(result.weights), 1.0 + sum(brightestOfThree({red, green, blue}, 0.3127, 0.3290)), 1e-9);
}

TEST(ChromaMatch, EdgeCases) {
    struct Case {
        const char *what;
        std::vector<Eigen::Vector3d> basis;
        Target target;
        std::vector<double> weights;
    };
    // Outside the gamut black is the one mixture that satisfies the rows, so zeros count as
    // optimal, not as a failure. At the red primary any green or blue would pull the mixture away,
    // so they stay at 0. Between red and green the target is that of their plain sum, so equal
    // drives keep it and both rise to 1.
    const Case cases[] = {
        {"outside the gamut", {red, green, blue}, {0.05, 0.90}, {0, 0, 0}},
        {"single emitter at its own chromaticity", {amber}, {0.570, 0.420}, {1}},
        {"single emitter elsewhere", {amber}, {0.3, 0.3}, {0}},
        {"identical emitters at the target", {white, 0.5 * white}, {0.3127, 0.3290}, {1, 1}},
        {"at a primary of the triangle", {red, green, blue}, {0.700, 0.299}, {1, 0, 0}},
        {"between two primaries", {red, green}, {xyOf(red + green).x(), xyOf(red + green).y()}, {1, 1}},
    };
    for (const Case &c : cases) {
        ChromaMatchResult result = solveChromaMatch(c.basis, c.target.x, c.target.y);
        EXPECT_EQ(result.status, ChromaMatchResult::Status::Optimal) << c.what;
        // Fatal on a mismatch because the loop below indexes both vectors by the expected size.
        ASSERT_EQ(result.weights.size(), c.weights.size()) << c.what;
        for (std::size_t i = 0; i < c.weights.size(); ++i)
            EXPECT_NEAR(result.weights[i], c.weights[i], 1e-9) << c.what << ", emitter " << i;
    }
}

TEST(ChromaMatch, DuplicateEmittersShareTheirDrive) {
    // The two blue emitters act as one of twice the power: the brightest mixture is that of
    // {red, green, 2 blue}, its blue drive split between them in any way.
    const std::vector<Eigen::Vector3d> basis = {red, green, blue, blue};
    for (const Target &t : insideRGB) {
        ChromaMatchResult result = solveChromaMatch(basis, t.x, t.y);
        ASSERT_EQ(result.status, ChromaMatchResult::Status::Optimal);
        std::vector<double> expected = brightestOfThree({red, green, 2.0 * blue}, t.x, t.y);
        EXPECT_NEAR(result.weights[0], expected[0], 1e-9) << t.x << ", " << t.y;
        EXPECT_NEAR(result.weights[1], expected[1], 1e-9) << t.x << ", " << t.y;
        // Only the sum is determined: a drive of 0.3 for the doubled blue equals 0.6 here, whether
        // split as 0.3 + 0.3 or 0.6 + 0.
        EXPECT_NEAR(result.weights[2] + result.weights[3], 2.0 * expected[2], 1e-9) << t.x << ", " << t.y;
    }
}

// The rows are homogeneous, so scaling every basis vector by one factor changes nothing. CLP
// used to see coefficients below 1e-20 as absent (reporting black as optimal) and failed above
// about 1e20.
TEST(ChromaMatch, TheMixtureDoesNotDependOnTheScaleOfTheBasis) {
    const std::vector<Eigen::Vector3d> rgb = {red, green, blue};
    // Computed from the unscaled basis: a 3x3 determinant grows with the cube of the scale, so at
    // 1e-300 it would underflow to 0 and the inverse would be useless.
    const std::vector<double> expected = brightestOfThree(rgb, 0.3127, 0.3290);
    for (double scale : {1e-300, 1e-30, 1e-25, 1e20, 1e30, 1e300}) {
        std::vector<Eigen::Vector3d> scaled;
        for (const Eigen::Vector3d &v : rgb)
            scaled.push_back(scale * v);
        // CLP is also called directly, since solveChromaMatch asks it only when the direct solver
        // gives up and could otherwise hide a scaling error there.
        for (auto solve : {&solveChromaMatch, &solveChromaMatchCLP}) {
            ChromaMatchResult result = solve(scaled, 0.3127, 0.3290);
            ASSERT_EQ(result.status, ChromaMatchResult::Status::Optimal) << scale;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(result.weights[i], expected[i], 1e-9) << scale << ", emitter " << i;
        }
    }
}

// What the direct solver does not take goes to CLP, whose answer solveChromaMatch returns as it
// is (for a coefficient that is not a number, whatever CLP makes of it).
TEST(ChromaMatch, CasesTheDirectSolverLeavesAreSolvedByCLP) {
    const Eigen::Vector3d notANumber(NAN, 1, 1), infinite(INFINITY, 1, 1);
    // One emitter above the limit. The target used below is red's own chromaticity, so no drive is
    // constrained by the rows.
    const std::vector<Eigen::Vector3d> many(directLimit + 1, red); // every one at full: (1, ..., 1)
    struct Case {
        const char *what;
        std::vector<Eigen::Vector3d> basis;
    };
    const Case cases[] = {
        {"a component that is not a number", {red, green, notANumber}},
        {"an infinite component", {red, green, infinite}},
        {"more emitters than the direct solver takes", many},
    };
    for (const Case &c : cases) {
        std::vector<double> weights(c.basis.size());
        EXPECT_FALSE(solveChromaMatchDirect(c.basis.data(), c.basis.size(), 0.700, 0.299, weights.data())) << c.what;
        ChromaMatchResult combined = solveChromaMatch(c.basis, 0.700, 0.299);
        ChromaMatchResult clp = solveChromaMatchCLP(c.basis, 0.700, 0.299);
        EXPECT_EQ(combined.status, clp.status) << c.what;
        ASSERT_EQ(combined.weights.size(), clp.weights.size()) << c.what;
        // Compared without a tolerance, because the weights should be CLP's own. A NaN is unequal
        // even to itself, so a pair of NaNs is accepted separately.
        for (std::size_t i = 0; i < clp.weights.size(); ++i)
            EXPECT_TRUE(combined.weights[i] == clp.weights[i] ||
                        (std::isnan(combined.weights[i]) && std::isnan(clp.weights[i])))
                << c.what << ", emitter " << i;
    }
    // Exact equality is possible because a sum of ones has no rounding.
    EXPECT_EQ(sum(solveChromaMatch(many, 0.700, 0.299).weights), static_cast<double>(many.size()));
}

// Gives each test a fresh colour with three emitters and a fresh log. The members exist before the
// constructor body runs, so tests that expect an exact list of messages also rely on
// setBasisVector logging none.
class MatchChromaOnColor : public ::testing::Test {
protected:
    MatchChromaOnColor() {
        color.setBasisVector("Red", red.x(), red.y(), red.z());
        color.setBasisVector("Green", green.x(), green.y(), green.z());
        color.setBasisVector("Blue", blue.x(), blue.y(), blue.z());
    }
    CorvantisColor color;
    LogCapture log;
};

TEST_F(MatchChromaOnColor, WritesTheSolutionIntoTheChannelsOfTheBasisNames) {
    // Added before the match, so that the order of old and new channels can be checked at the end.
    color.addColorChannel("Dimmer");
    color.setColorChannel("Dimmer", 0.4);
    color.setxy(0.45, 0.40, 0.8);
    // The order of the basis does not change the mixture, only which index belongs to which
    // emitter: expected[0] is Blue.
    std::vector<double> expected = brightestOfThree({blue, green, red}, 0.45, 0.40); // name order
    EXPECT_NEAR(color.readChannel("Blue"), expected[0], 1e-9);
    EXPECT_NEAR(color.readChannel("Green"), expected[1], 1e-9);
    EXPECT_NEAR(color.readChannel("Red"), expected[2], 1e-9);
    EXPECT_EQ(color.readChannel("Dimmer"), 0.4); // a channel without a basis vector is left alone
    EXPECT_EQ(color.getWeight(), 0.8);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Optimal color match found"});
    EXPECT_EQ(log.lines()[0].level, LogLevel::DEBUG);
    // The basis names were created as channels, after the existing one.
    EXPECT_EQ(color.asString().find("(Dimmer : 0.4, Blue : "), 0u);
}

TEST_F(MatchChromaOnColor, BasisVectorsOfAnyScaleGiveTheSameChannels) {
    color.setxy(0.45, 0.40);
    const std::string expected = color.asString();
    for (double scale : {1e-30, 1e30}) {
        CorvantisColor scaled;
        // The map hands over Blue first while the fixture set Red first, so equal strings also
        // show that the order of the setBasisVector calls does not matter.
        const std::map<std::string, Eigen::Vector3d> basis = {{"Red", red}, {"Green", green}, {"Blue", blue}};
        for (const auto &[name, v] : basis)
            scaled.setBasisVector(name, scale * v.x(), scale * v.y(), scale * v.z());
        // Drops the message of the unscaled match, or that of the previous scale.
        log.clear();
        scaled.setxy(0.45, 0.40);
        EXPECT_EQ(scaled.asString(), expected) << scale;
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Optimal color match found"}) << scale;
    }
}

TEST_F(MatchChromaOnColor, OutOfGamutTurnsEveryEmitterOff) {
    // Lights the emitters first, so the zeros below must come from the second call.
    color.setxy(0.3, 0.3);
    color.setxy(0.05, 0.9, 0.5);
    for (const char *name : {"Red", "Green", "Blue"})
        EXPECT_EQ(color.readChannel(name), 0.0) << name;
    EXPECT_EQ(color.getWeight(), 0.5);
    // Black is an optimal answer too, so the call outside the gamut logs the same message as the
    // one inside.
    EXPECT_EQ(log.count(LogLevel::DEBUG, "Optimal color match found"), 2u);
}

TEST_F(MatchChromaOnColor, SetRGBMatchesTheChromaticityOfTheRGBColour) {
    // Each sample must be a chromaticity the three emitters can reach; otherwise the match would
    // be black and have no chromaticity to compare.
    const Eigen::Vector3d samples[] = {{1, 1, 1}, {1, 0.5, 0}, {0.2, 0.4, 1}, {1, 0, 0.3}};
    for (const Eigen::Vector3d &rgb : samples) {
        color.setRGB(rgb.x(), rgb.y(), rgb.z(), 0.7);
        Eigen::Vector2d wanted = xyOf(convRGBtoXYZ(rgb));
        EXPECT_NEAR(color.getx(), wanted.x(), 1e-9);
        EXPECT_NEAR(color.gety(), wanted.y(), 1e-9);
        // If all three drives were below 1, the whole mixture could be scaled up without moving
        // its chromaticity, so at the optimum one of them is at its bound.
        double brightest = std::max({color.readChannel("Red"), color.readChannel("Green"), color.readChannel("Blue")});
        EXPECT_NEAR(brightest, 1.0, 1e-9) << "the sum is as large as the bounds allow";
        EXPECT_EQ(color.getWeight(), 0.7);
    }
}

TEST_F(MatchChromaOnColor, BlackTurnsEveryEmitterOffWithoutSolving) {
    color.setxy(0.3127, 0.3290);
    log.clear();
    color.setRGB(0, 0, 0, 0.25);
    for (const char *name : {"Red", "Green", "Blue"})
        EXPECT_EQ(color.readChannel(name), 0.0) << name;
    EXPECT_EQ(color.getWeight(), 0.25);
    // A match logs a message even when its answer is black, so an empty log shows that none was
    // run.
    EXPECT_TRUE(log.empty());
}

TEST_F(MatchChromaOnColor, RefusedTargets) {
    color.setxy(0.3127, 0.3290, 0.9);
    // Taken after an accepted call, so that the two refused ones have channels and a weight they
    // could damage.
    std::string before = color.asString();
    log.clear();
    color.setxy(NAN, 0.3);
    color.setxy(0.3, INFINITY);
    EXPECT_EQ(color.asString(), before);
    EXPECT_EQ(color.getWeight(), 0.9);
    EXPECT_EQ(
        log.count(LogLevel::WARN, "matchChroma did not run since the target chromaticity is not a finite number."), 2u);

    CorvantisColor bare;
    // The unary plus turns each lambda into a plain function pointer; without it the three would
    // have different types and could not share one braced list.
    for (auto set : {+[](CorvantisColor &c) { c.setxy(0.3, 0.3); }, +[](CorvantisColor &c) { c.setRGB(1, 0, 0); },
                     +[](CorvantisColor &c) { c.setRGB(0, 0, 0); }}) {
        log.clear();
        set(bare);
        // Black is refused like the others here, although with basis vectors it passes silently:
        // the check for an empty basis comes before the shortcut for black.
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{
                      "matchChroma did not run since this Color does not have any basis vectors defined."});
        // The three calls share one colour, so this also shows that no refused call created a
        // channel for the next to find.
        EXPECT_EQ(bare.asString(), "()");
        EXPECT_EQ(bare.getWeight(), 1.0);
    }
}
