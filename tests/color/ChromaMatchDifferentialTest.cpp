// The direct chroma-match solver against CLP on random programs: every emitter count from 1 to
// 12, physical and arbitrary emitters, degenerate bases (collinear and coincident chromaticities,
// zero vectors, tiny and huge magnitudes, magnitudes far apart) and targets inside, on and
// outside the gamut.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "color/ChromaMatch.h"

using namespace Corvantis;

namespace {

using Basis = std::vector<Eigen::Vector3d>;

Eigen::Vector3d fromxyY(double x, double y, double Y) { return Eigen::Vector3d(x * Y / y, Y, (1 - x - y) * Y / y); }

// How a random basis is made.
enum class Kind {
    Physical,   ///< emitters of random chromaticity and luminance
    Arbitrary,  ///< vectors of random components of both signs
    Collinear,  ///< chromaticities on one line
    Coincident, ///< some emitters repeat another's chromaticity, at the same or another luminance
    Zeros,      ///< some vectors are 0
    Scaled,     ///< a physical basis times 10^-150 ... 10^150
    Spread,     ///< each emitter times its own 10^-3 ... 10^3
};
const char *const kindNames[] = {"physical", "arbitrary", "collinear", "coincident", "zeros", "scaled", "spread"};
constexpr int kindCount = 7;

// Where a target lies.
enum class Place { Inside, AtEmitter, OnEdge, Outside, FullMix };
const char *const placeNames[] = {"inside", "at an emitter", "on an edge", "outside", "every emitter at full"};
constexpr int placeCount = 5;

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
    int index(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    Eigen::Vector2d chromaticity() {
        for (;;) {
            double x = uniform(0.05, 0.75), y = uniform(0.02, 0.85);
            if (x + y < 0.98)
                return {x, y};
        }
    }

    Basis basis(Kind kind, int n) {
        Basis basis;
        const Eigen::Vector2d start = chromaticity(), end = chromaticity();
        for (int i = 0; i < n; ++i) {
            Eigen::Vector2d xy = chromaticity();
            if (kind == Kind::Collinear)
                xy = start + uniform(-0.2, 1.2) * (end - start);
            if (kind == Kind::Arbitrary)
                basis.push_back(Eigen::Vector3d(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)));
            else
                basis.push_back(fromxyY(xy.x(), xy.y(), uniform(1, 100)));
        }
        if (kind == Kind::Coincident && n >= 2) {
            for (int k = 0; k < std::max(1, n / 3); ++k) {
                int from = index(n), to = index(n);
                basis[to] = index(2) == 0 ? basis[from] : uniform(0.1, 10) * basis[from];
            }
        }
        if (kind == Kind::Zeros)
            for (int k = 0; k < std::max(1, n / 3); ++k)
                basis[index(n)] = Eigen::Vector3d::Zero();
        if (kind == Kind::Scaled) {
            const double scale = std::pow(10.0, uniform(-150, 150));
            for (Eigen::Vector3d &v : basis)
                v *= scale;
        }
        if (kind == Kind::Spread)
            for (Eigen::Vector3d &v : basis)
                v *= std::pow(10.0, uniform(-3, 3));
        return basis;
    }

    Eigen::Vector2d target(Place place, const Basis &basis) {
        const int n = static_cast<int>(basis.size());
        Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
        switch (place) {
        case Place::Inside:
            for (const Eigen::Vector3d &v : basis)
                xyz += uniform(0, 1) * v;
            break;
        case Place::AtEmitter: xyz = basis[index(n)]; break;
        case Place::OnEdge: xyz = uniform(0, 1) * basis[index(n)] + uniform(0, 1) * basis[index(n)]; break;
        case Place::Outside: return {uniform(-0.5, 1.5), uniform(-0.5, 1.5)};
        case Place::FullMix:
            for (const Eigen::Vector3d &v : basis)
                xyz += v;
            break;
        }
        const double sum = xyz.sum();
        if (sum == 0.0 || !std::isfinite(sum))
            return {uniform(-0.5, 1.5), uniform(-0.5, 1.5)};
        return {xyz.x() / sum, xyz.y() / sum};
    }

private:
    std::mt19937_64 random_;
};

// The rows as both solvers build them, and the sizes of the terms they are computed from:
// a_i = X_i - x S_i is known only to rounding of |X_i| + |x| (|X_i| + |Y_i| + |Z_i|), so a row
// is judged against the sum of that size times w_i (for a mixture of physical emitters that is
// not black, its value over that is about the distance of the mixture's chromaticity from the
// target).
struct Rows {
    std::vector<double> a, b, sizeA, sizeB;
};

Rows rowsOf(const Basis &basis, double x, double y) {
    Rows rows;
    for (const Eigen::Vector3d &v : basis) {
        const double sum = v.sum();
        double a = v.x() - sum * x, b = v.y() - sum * y;
        if (std::abs(a) <= 1e-12 * std::abs(sum))
            a = 0.0;
        if (std::abs(b) <= 1e-12 * std::abs(sum))
            b = 0.0;
        rows.a.push_back(a);
        rows.b.push_back(b);
        const double size = v.cwiseAbs().sum();
        rows.sizeA.push_back(std::abs(v.x()) + std::abs(x) * size);
        rows.sizeB.push_back(std::abs(v.y()) + std::abs(y) * size);
    }
    return rows;
}

double sumOf(const std::vector<double> &w) { return std::accumulate(w.begin(), w.end(), 0.0); }

// How far w is from satisfying the program: the largest bound violation, and each row's value
// over the size of its terms.
double violation(const Rows &rows, const std::vector<double> &w) {
    double worst = 0.0, rowA = 0.0, rowB = 0.0, sizeA = 0.0, sizeB = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        worst = std::max({worst, -w[i], w[i] - 1.0});
        rowA += w[i] * rows.a[i];
        rowB += w[i] * rows.b[i];
        sizeA += std::abs(w[i]) * rows.sizeA[i];
        sizeB += std::abs(w[i]) * rows.sizeB[i];
    }
    if (rowA != 0.0)
        worst = std::max(worst, std::abs(rowA) / sizeA);
    if (rowB != 0.0)
        worst = std::max(worst, std::abs(rowB) / sizeB);
    return worst;
}

} // namespace

// Every program is solved by the direct solver and by CLP alone.
// - A direct answer holds the bounds exactly and both rows within 1e-9 (each relative to the
//   size of its terms, see Rows), and its sum of drive values is within 1e-9 of CLP's.
// - CLP is the reference only where its own answer holds the rows within the same 1e-9: its
//   tolerances are relative to the largest coefficient of a row, so with emitters 10^3 and more
//   apart it can drive a dim emitter that changes the chromaticity far more than that (and then
//   reach a larger sum). Such programs are counted; the direct answer must still hold.
// - Where the direct solver leaves a program undecided, solveChromaMatch returns CLP's answer.
TEST(ChromaMatchDifferential, AgreesWithCLPOnRandomPrograms) {
    constexpr double tolerance = 1e-9;
    constexpr int programsPerCell = 100; // per emitter count, basis kind and target place
    Generator generator(20240521u);
    int programs = 0, failures = 0, clpOff = 0;
    std::map<std::string, int> undecided;
    double worstObjective = 0.0, worstViolation = 0.0;
    auto fail = [&](const std::string &what) {
        if (++failures <= 10)
            ADD_FAILURE() << what;
    };
    for (int n = 1; n <= 12; ++n) {
        for (int kind = 0; kind < kindCount; ++kind) {
            for (int place = 0; place < placeCount; ++place) {
                for (int k = 0; k < programsPerCell; ++k) {
                    const Basis basis = generator.basis(static_cast<Kind>(kind), n);
                    const Eigen::Vector2d target = generator.target(static_cast<Place>(place), basis);
                    const Rows rows = rowsOf(basis, target.x(), target.y());
                    ++programs;
                    char program[160];
                    std::snprintf(program, sizeof program, "%d emitters, %s, target %s (%.17g, %.17g)", n,
                                  kindNames[kind], placeNames[place], target.x(), target.y());

                    const ChromaMatchResult clp = solveChromaMatchCLP(basis, target.x(), target.y());
                    std::vector<double> direct(n);
                    if (!solveChromaMatchDirect(basis.data(), basis.size(), target.x(), target.y(), direct.data())) {
                        ++undecided[std::string(kindNames[kind]) + ", target " + placeNames[place]];
                        const ChromaMatchResult combined = solveChromaMatch(basis, target.x(), target.y());
                        if (combined.status != clp.status || combined.weights != clp.weights)
                            fail(std::string(program) + ": undecided, and solveChromaMatch differs from CLP");
                        continue;
                    }
                    const double off = violation(rows, direct);
                    worstViolation = std::max(worstViolation, off);
                    if (off > tolerance)
                        fail(std::string(program) + ": the direct answer is off by " + std::to_string(off));
                    if (clp.status != ChromaMatchResult::Status::Optimal || violation(rows, clp.weights) > tolerance) {
                        ++clpOff;
                        continue;
                    }
                    const double objective = std::abs(sumOf(direct) - sumOf(clp.weights));
                    worstObjective = std::max(worstObjective, objective);
                    if (objective > tolerance) {
                        char text[120];
                        std::snprintf(text, sizeof text, ": sum %.17g against CLP's %.17g", sumOf(direct),
                                      sumOf(clp.weights));
                        fail(program + std::string(text));
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
    int undecidedCount = 0, undecidedComparable = 0;
    for (const auto &[what, count] : undecided) {
        undecidedCount += count;
        if (what.rfind(kindNames[static_cast<int>(Kind::Spread)], 0) != 0)
            undecidedComparable += count;
    }
    // CLP is the exception: with emitters of comparable magnitudes the direct solver leaves
    // fewer than one program in a thousand to it (a few in ten thousand).
    const int comparable = programs / kindCount * (kindCount - 1);
    EXPECT_LT(undecidedComparable, comparable / 1000) << "of " << comparable << " programs";
    std::printf("%d programs: %d left to CLP, %d where CLP's answer breaks the tolerance; largest objective "
                "difference %.3g, largest violation %.3g\n",
                programs, undecidedCount, clpOff, worstObjective, worstViolation);
    for (const auto &[what, count] : undecided)
        std::printf("  left to CLP: %d %s\n", count, what.c_str());
}
