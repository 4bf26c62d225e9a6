#include "color/ChromaMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>

#include <ClpSimplex.hpp>
#include <CoinError.hpp>
#include <CoinMessageHandler.hpp>

// The direct solver, and why it is exact.
//
// Write column i of the two rows as c_i = (a_i, b_i). The program is
//     maximise sum w_i  subject to  sum w_i c_i = 0,  0 <= w_i <= 1.
// For a vector l in R^2 let g(l) = sum_i max(0, 1 - l.c_i).
//
// Weak duality: for every feasible w and every l,
//     sum w_i = sum w_i (1 - l.c_i) + l.(sum w_i c_i) = sum w_i (1 - l.c_i) <= g(l),
// since each w_i is in [0, 1]. So a feasible w with sum w_i = g(l) is optimal, whatever l is.
//
// Recovery: for a given l put w_i = 1 where 1 - l.c_i > 0 (set U), w_i = 0 where it is < 0, and
// look for values of the remaining ("tight") w_i in [0, 1] with sum_T w_i c_i = -sum_U c_i. Any
// such w has sum w_i = |U| + sum_T w_i = g(l) (on T, l.c_i = 1, so sum_T w_i = l.(-sum_U c_i),
// and g(l) = |U| - l.(sum_U c_i)), so it is optimal.
//
// Existence: the program is feasible (w = 0) and bounded, so by LP duality some l* has
// g(l*) = opt; at such an l* every optimal w satisfies the recovery's conditions term by term
// (sum w_i (1 - l*.c_i) = g(l*) forces w_i = 1 where the factor is positive and 0 where it is
// negative), so the tight subproblem is feasible there. g is convex and piecewise linear with
// its kinks on the lines l.c_i = 1. When the columns span R^2, g has a minimiser at a point
// where two non-parallel of those lines cross (a minimiser on a single line, or inside a cell,
// could move along it without changing g, so a vertex of the minimising set lies on two).
// When they all lie on one line through 0 (direction d), g depends only on l.d and a minimiser
// is l = c_i / |c_i|^2 for some i (a kink of that one-dimensional function), or l = 0 when every
// column is 0. So the solver evaluates g at every crossing of two non-parallel lines (at
// l = c_i / |c_i|^2 instead when there is none) and at l = 0, and recovers w at the smallest.
//
// The tight subproblem: all c_i of T lie on the line l.v = 1. In the coordinates s = l.v,
// t = l'.v (l' = l turned by 90 degrees) it asks for sum w_i s_i = S and sum w_i t_i = tau with
// s_i = 1: for a given S, the reachable tau form an interval whose ends are reached by filling
// the total S greedily from the smallest t_i upward (and from the largest downward), so a blend
// of those two fillings reaches any tau in between. Two tight columns give a 2 x 2 system.
//
// Rounding: kinks are compared with a tolerance, nearly parallel lines are not crossed, and the
// result is checked at the end against the certificate above: bounds, both rows, the sum
// against g(l), and how far g(l) could move if the coefficients were free of their rounding
// errors (where that is large the program itself is ill-conditioned: an optimum of the rounded
// program may then be far from one a solver with tolerances finds, e.g. for a target on the
// line through two emitters). A check that fails leaves the case to CLP, so that such programs
// are answered as they always were. Nothing here allocates: n is at most directLimit and the
// work is O(n^3) (every crossing evaluated in O(n)).

namespace Corvantis {

namespace {

// Relative size below which a row coefficient is rounding noise (chromaticities equal to 12
// decimals).
constexpr double coefficientNoise = 1e-12;

// Two lines l.c_p = 1 and l.c_q = 1 are crossed only when the sine of the angle between c_p and
// c_q exceeds this (in the 1-norm): nearer to parallel, the crossing is too far out to compute
// well, and the crossings of the other lines suffice or the check fails.
constexpr double parallelLimit = 1e-7;
// A kink 1 - l.c_i within this of 0 (relative to the size of the terms of l.c_i) counts as tight.
constexpr double tightTolerance = 1e-9;
// The final check: bounds, rows (relative to the size of the terms they sum) and the sum of
// the drive values against g(l) (relative to n + 1).
constexpr double checkTolerance = 1e-11;
// A bound on the relative rounding error of a row coefficient (3 epsilon, rounded up), and how
// much larger the optimum of the program without those errors may be than the one found.
constexpr double roundingBound = 1e-15;
constexpr double doubtLimit = 1e-10;

// Row coefficients of an emitter for target (x, y), with rounding noise taken as 0. Where the
// emitter's chromaticity equals the target's, rounding leaves a coefficient of about
// 1e-16 * sum instead of 0. CLP scales each row, which would turn such noise into a real
// constraint (and an emitter at the target into 0), so both solvers take it as the 0 it
// stands for.
void rowCoefficients(const Eigen::Vector3d &v, double x, double y, double &a, double &b) {
    const double sum = v.x() + v.y() + v.z();
    a = v.x() - sum * x;
    b = v.y() - sum * y;
    if (std::abs(a) <= coefficientNoise * std::abs(sum))
        a = 0.0;
    if (std::abs(b) <= coefficientNoise * std::abs(sum))
        b = 0.0;
}

// The power of two that brings `largest` into [0.5, 1): multiplying a row by it changes none of
// its solutions, rounds nothing (short of the subnormal range), and keeps products of
// coefficients and crossings far from overflow and underflow. 1 for 0, and 0 when that factor
// is not representable (`largest` subnormal or not finite).
double normalisingFactor(double largest) {
    if (largest == 0.0)
        return 1.0;
    // largest = m 2^e with m in [0.5, 1) has the biased exponent e + 1022; 2^-e has 1023 - e.
    // (The bits are read directly: frexp and ldexp are calls that cost as much as a crossing.)
    std::uint64_t bits = 0;
    std::memcpy(&bits, &largest, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const int exponent = biased - 1022;
    const int factorBiased = 1023 - exponent;
    if (biased == 0 || biased == 0x7ff || factorBiased <= 0 || factorBiased >= 0x7ff)
        return 0.0;
    const std::uint64_t factorBits = static_cast<std::uint64_t>(factorBiased) << 52;
    double factor = 0.0;
    std::memcpy(&factor, &factorBits, sizeof factor);
    return factor;
}

// g(l) = sum max(0, 1 - l.c_i), abandoned (returning a value >= bound) once it reaches `bound`.
double kinkSum(const double *a, const double *b, std::size_t n, double l0, double l1, double bound) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double slack = 1.0 - (l0 * a[i] + l1 * b[i]);
        if (slack > 0.0) {
            sum += slack;
            if (sum >= bound)
                return sum;
        }
    }
    return sum;
}

// Drive values in [0, 1] for the tight columns `tight` (m of them, m >= 2) with
// sum w_i c_i = (rx, ry), all c_i on the line l.v = 1. False when there are none.
bool fillTight(const double *a, const double *b, const std::size_t *tight, std::size_t m, double l0, double l1,
               double rx, double ry, double *w) {
    if (m == 2) {
        const std::size_t p = tight[0], q = tight[1];
        const double det = a[p] * b[q] - a[q] * b[p];
        const double np = std::abs(a[p]) + std::abs(b[p]), nq = std::abs(a[q]) + std::abs(b[q]);
        if (std::abs(det) > parallelLimit * np * nq) {
            w[p] = (rx * b[q] - ry * a[q]) / det;
            w[q] = (a[p] * ry - b[p] * rx) / det;
            return true; // the bounds are checked with the rest
        }
    }
    // s = l.v and t = l'.v; fill S greedily in the order of t.
    std::size_t order[directLimit];
    double s[directLimit], t[directLimit], low[directLimit], high[directLimit];
    for (std::size_t k = 0; k < m; ++k) {
        const std::size_t i = tight[k];
        s[k] = l0 * a[i] + l1 * b[i];
        t[k] = -l1 * a[i] + l0 * b[i];
        order[k] = k;
    }
    std::sort(order, order + m, [&](std::size_t u, std::size_t v) { return t[u] < t[v]; });
    const double total = l0 * rx + l1 * ry;
    const double tau = -l1 * rx + l0 * ry;
    auto fill = [&](double *into, bool upward) {
        double left = total;
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t j = order[upward ? k : m - 1 - k];
            const double v = std::clamp(left / s[j], 0.0, 1.0);
            into[j] = v;
            left -= v * s[j];
        }
        return left;
    };
    const double leftLow = fill(low, true);
    fill(high, false);
    if (total < -tightTolerance * static_cast<double>(m) || leftLow > tightTolerance * static_cast<double>(m))
        return false;
    double tauLow = 0.0, tauHigh = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        tauLow += low[k] * t[k];
        tauHigh += high[k] * t[k];
    }
    const double spread = tauHigh - tauLow;
    const double theta = spread > 0.0 ? std::clamp((tau - tauLow) / spread, 0.0, 1.0) : 0.0;
    for (std::size_t k = 0; k < m; ++k)
        w[tight[k]] = (1.0 - theta) * low[k] + theta * high[k];
    return true;
}

// CLP does not promise that separate models may be solved on several threads at once, so solves
// are serialised. Nothing else is locked while this is held.
std::mutex &solverMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

bool solveChromaMatchDirect(const Eigen::Vector3d *basis, std::size_t n, double x, double y, double *w) {
    if (n > directLimit || !std::isfinite(x) || !std::isfinite(y))
        return false;
    // Coefficients, and the sizes of the terms each is computed from (its rounding error is
    // below 3 epsilon times that).
    double a[directLimit], b[directLimit], sizeA[directLimit], sizeB[directLimit];
    double largestA = 0.0, largestB = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector3d &v = basis[i];
        rowCoefficients(v, x, y, a[i], b[i]);
        // A coefficient taken as 0 is 0 by the program's definition, not a rounded value.
        const double size = std::abs(v.x()) + std::abs(v.y()) + std::abs(v.z());
        sizeA[i] = a[i] != 0.0 ? std::abs(v.x()) + std::abs(x) * size : 0.0;
        sizeB[i] = b[i] != 0.0 ? std::abs(v.y()) + std::abs(y) * size : 0.0;
        if (!std::isfinite(a[i]) || !std::isfinite(b[i]) || !std::isfinite(sizeA[i]) || !std::isfinite(sizeB[i]))
            return false;
        largestA = std::max(largestA, std::abs(a[i]));
        largestB = std::max(largestB, std::abs(b[i]));
    }
    if (largestA == 0.0 && largestB == 0.0) {
        // Every emitter has the target's chromaticity: every mixture matches.
        std::fill(w, w + n, 1.0);
        return true;
    }
    const double factorA = normalisingFactor(largestA), factorB = normalisingFactor(largestB);
    if (factorA == 0.0 || factorB == 0.0)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        a[i] *= factorA;
        sizeA[i] *= factorA;
        b[i] *= factorB;
        sizeB[i] *= factorB;
    }

    // The smallest g over the candidate points; l = 0 (every emitter at full) gives n.
    double best = static_cast<double>(n);
    double l0 = 0.0, l1 = 0.0;
    bool crossed = false;
    for (std::size_t p = 0; p < n; ++p) {
        const double np = std::abs(a[p]) + std::abs(b[p]);
        for (std::size_t q = p + 1; q < n; ++q) {
            const double det = a[p] * b[q] - a[q] * b[p];
            const double nq = std::abs(a[q]) + std::abs(b[q]);
            if (!(std::abs(det) > parallelLimit * np * nq))
                continue;
            crossed = true;
            const double c0 = (b[q] - b[p]) / det, c1 = (a[p] - a[q]) / det;
            if (!std::isfinite(c0) || !std::isfinite(c1))
                continue; // two tiny columns; their crossing is beyond the range of doubles
            const double value = kinkSum(a, b, n, c0, c1, best);
            if (value < best) {
                best = value;
                l0 = c0;
                l1 = c1;
            }
        }
    }
    if (!crossed) {
        for (std::size_t i = 0; i < n; ++i) {
            const double norm2 = a[i] * a[i] + b[i] * b[i];
            if (norm2 == 0.0)
                continue;
            const double c0 = a[i] / norm2, c1 = b[i] / norm2;
            const double value = kinkSum(a, b, n, c0, c1, best);
            if (value < best) {
                best = value;
                l0 = c0;
                l1 = c1;
            }
        }
    }

    // Recovery at l.
    std::size_t tight[directLimit];
    std::size_t m = 0;
    double rx = 0.0, ry = 0.0; // -(sum of the columns at full)
    for (std::size_t i = 0; i < n; ++i) {
        const double ta = l0 * a[i], tb = l1 * b[i];
        const double slack = 1.0 - (ta + tb);
        const double tolerance = tightTolerance * (1.0 + std::abs(ta) + std::abs(tb));
        if (slack > tolerance) {
            w[i] = 1.0;
            rx -= a[i];
            ry -= b[i];
        } else if (slack < -tolerance) {
            w[i] = 0.0;
        } else {
            tight[m++] = i;
        }
    }
    if (m == 1) {
        const std::size_t i = tight[0];
        w[i] = (rx * a[i] + ry * b[i]) / (a[i] * a[i] + b[i] * b[i]);
    } else if (m >= 2 && !fillTight(a, b, tight, m, l0, l1, rx, ry, w)) {
        return false;
    }

    // The certificate: w feasible, and its sum as large as g(l). g(l) bounds the program as
    // computed; `doubt` bounds how much larger it could be for the program as stated (the
    // coefficients without their rounding errors): a kink moved by e changes its term by at
    // most |e|, and not at all while it stays below 0.
    double sum = 0.0, rowA = 0.0, rowB = 0.0, usedA = 0.0, usedB = 0.0, bound = 0.0, doubt = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(w[i] >= -checkTolerance && w[i] <= 1.0 + checkTolerance))
            return false;
        w[i] = std::clamp(w[i], 0.0, 1.0);
        sum += w[i];
        rowA += w[i] * a[i];
        rowB += w[i] * b[i];
        usedA += w[i] * sizeA[i];
        usedB += w[i] * sizeB[i];
        const double slack = 1.0 - (l0 * a[i] + l1 * b[i]);
        const double moved = roundingBound * (std::abs(l0) * sizeA[i] + std::abs(l1) * sizeB[i]);
        if (slack > 0.0)
            bound += slack;
        if (slack > -moved)
            doubt += moved;
    }
    const double objectiveTolerance = checkTolerance * static_cast<double>(n + 1);
    return std::abs(rowA) <= checkTolerance * usedA && std::abs(rowB) <= checkTolerance * usedB &&
           std::abs(sum - bound) <= objectiveTolerance && doubt <= doubtLimit;
}

ChromaMatchResult solveChromaMatch(const std::vector<Eigen::Vector3d> &basis, double x, double y) {
    ChromaMatchResult result;
    result.weights.resize(basis.size());
    if (solveChromaMatchDirect(basis.data(), basis.size(), x, y, result.weights.data())) {
        result.status = ChromaMatchResult::Status::Optimal;
        return result;
    }
    return solveChromaMatchCLP(basis, x, y);
}

ChromaMatchResult solveChromaMatchCLP(const std::vector<Eigen::Vector3d> &basis, double x, double y) {
    ChromaMatchResult result;
    const int n = static_cast<int>(basis.size());
    std::lock_guard<std::mutex> guard(solverMutex());
    try {
        ClpSimplex model;
        model.resize(0, n);
        std::vector<int> columns(n);
        std::vector<double> rowX(n), rowY(n);
        for (int i = 0; i < n; ++i) {
            // Minimising -sum(w) maximises the sum of the drive values.
            model.setObjectiveCoefficient(i, -1.0);
            model.setColumnBounds(i, 0.0, 1.0);
            columns[i] = i;
        }
        double largestX = 0.0, largestY = 0.0;
        for (int i = 0; i < n; ++i) {
            rowCoefficients(basis[i], x, y, rowX[i], rowY[i]);
            largestX = std::max(largestX, std::abs(rowX[i]));
            largestY = std::max(largestY, std::abs(rowY[i]));
        }
        // CLP's tolerances are absolute (and it drops elements below 1e-20), so the rows are
        // brought to a largest coefficient in [0.5, 1) first: the program is the same at any
        // scale of the basis. (A row that cannot be scaled so is passed as it is.)
        const double factorX = normalisingFactor(largestX), factorY = normalisingFactor(largestY);
        for (int i = 0; i < n; ++i) {
            if (factorX != 0.0)
                rowX[i] *= factorX;
            if (factorY != 0.0)
                rowY[i] *= factorY;
        }
        // When every emitter has the target's chromaticity the rows are empty and every mixture
        // matches: the brightest is every emitter at full. (CLP's dual simplex reports the zero
        // mixture as optimal for a model without a single non-zero element.)
        bool anyCoefficient = false;
        for (int i = 0; i < n; ++i)
            anyCoefficient = anyCoefficient || rowX[i] != 0.0 || rowY[i] != 0.0;
        if (!anyCoefficient) {
            result.weights.assign(n, 1.0);
            result.status = ChromaMatchResult::Status::Optimal;
            return result;
        }
        // Two dense equality rows: the mixture's x and y equal the target's.
        model.addRow(n, columns.data(), rowX.data(), 0.0, 0.0);
        model.addRow(n, columns.data(), rowY.data(), 0.0, 0.0);
        model.messageHandler()->setLogLevel(0);
        model.dual(0, 0);
        const double *solution = model.primalColumnSolution();
        result.weights.assign(solution, solution + n);
        result.status =
            model.status() == 0 ? ChromaMatchResult::Status::Optimal : ChromaMatchResult::Status::NonOptimal;
    } catch (CoinError &error) {
        error.print();
        if (error.lineNumber() >= 0)
            std::cout << "This was from a CoinAssert" << std::endl;
        result.status = ChromaMatchResult::Status::SolverError;
        result.weights.clear();
    }
    return result;
}

} // namespace Corvantis
