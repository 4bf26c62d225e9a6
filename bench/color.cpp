// Colour benchmarks: chroma matching on fixtures of 3, 4 and 7 emitters (setxy and setRGB on a
// colour, the direct solver alone, and CLP alone) beside a reference that solves the same
// two-row linear program by enumerating its vertices; and the Lab and CCT readers with the XYZ
// cached and out of date.
//
// Before the benchmarks run, the reference and the solver are checked against CLP on a few
// thousand random targets: all must reach the same objective (the sum of the drive values). The
// program exits with status 1 when they disagree.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "color/ChromaMatch.h"
#include "color/ColorConversions.h"
#include "core/CorvantisColor.h"
#include "core/Logger.h"

using namespace Corvantis;

namespace {

struct Emitter {
    const char *name;
    double x, y, Y;
};

// Typical LED emitters: chromaticity and luminance at full drive.
const Emitter emitters[] = {
    {"Red", 0.700, 0.299, 20},   {"Green", 0.170, 0.700, 60}, {"Blue", 0.135, 0.040, 8},  {"White", 0.3127, 0.329, 100},
    {"Amber", 0.570, 0.420, 40}, {"Lime", 0.410, 0.550, 80},  {"Cyan", 0.070, 0.500, 35},
};

Eigen::Vector3d xyzOf(const Emitter &e) { return Eigen::Vector3d(e.x * e.Y / e.y, e.Y, (1 - e.x - e.y) * e.Y / e.y); }

std::vector<Eigen::Vector3d> basisOf(int count) {
    std::vector<Eigen::Vector3d> basis;
    for (int i = 0; i < count; ++i)
        basis.push_back(xyzOf(emitters[i]));
    return basis;
}

// The basis in the colour's order (names ascending), as matchChroma hands it to the solver.
std::vector<Eigen::Vector3d> basisInNameOrder(int count) {
    std::vector<const Emitter *> sorted;
    for (int i = 0; i < count; ++i)
        sorted.push_back(&emitters[i]);
    std::sort(sorted.begin(), sorted.end(),
              [](const Emitter *a, const Emitter *b) { return std::string(a->name) < b->name; });
    std::vector<Eigen::Vector3d> basis;
    for (const Emitter *e : sorted)
        basis.push_back(xyzOf(*e));
    return basis;
}

CorvantisColor colorWithEmitters(int count) {
    CorvantisColor color;
    for (int i = 0; i < count; ++i) {
        Eigen::Vector3d v = xyzOf(emitters[i]);
        color.setBasisVector(emitters[i].name, v.x(), v.y(), v.z());
    }
    return color;
}

struct Target {
    double x, y;
};

// Random chromaticities: mostly mixtures of the emitters (inside the gamut), some anywhere.
std::vector<Target> randomTargets(int count, int emitterCount, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Eigen::Vector3d> basis = basisOf(emitterCount);
    std::vector<Target> targets;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 3) {
            targets.push_back({0.8 * unit(random), 0.85 * unit(random)});
            continue;
        }
        Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
        for (const Eigen::Vector3d &v : basis)
            xyz += unit(random) * v;
        targets.push_back({xyz.x() / xyz.sum(), xyz.y() / xyz.sum()});
    }
    return targets;
}

// The reference solver. The feasible set {w in [0, 1]^n : A w = 0} (A: the two rows) is a
// polytope whose vertices have at most two coordinates strictly inside (0, 1): choose those
// (none, one or two), put every other coordinate at 0 or 1, solve the rows for the chosen ones,
// and keep the feasible vertex with the largest sum. Returns that sum.
double vertexEnumerationOptimum(const std::vector<Eigen::Vector3d> &basis, double x, double y) {
    const int n = static_cast<int>(basis.size());
    std::vector<double> a(n), b(n);
    double scale = 0.0;
    for (int i = 0; i < n; ++i) {
        double s = basis[i].sum();
        a[i] = basis[i].x() - s * x;
        b[i] = basis[i].y() - s * y;
        scale = std::max({scale, std::abs(a[i]), std::abs(b[i])});
    }
    const double tolerance = 1e-9 * std::max(scale, 1.0);
    double best = 0.0; // w = 0 is always feasible
    auto consider = [&](double sum) { best = std::max(best, sum); };

    for (unsigned fixedMask = 0; fixedMask < (1u << n); ++fixedMask) {
        // Coordinates in `fixedMask` sit at 1, the others at 0 unless chosen as free below.
        double ra = 0.0, rb = 0.0, sum = 0.0;
        for (int i = 0; i < n; ++i)
            if (fixedMask & (1u << i)) {
                ra += a[i];
                rb += b[i];
                sum += 1.0;
            }
        if (std::abs(ra) <= tolerance && std::abs(rb) <= tolerance)
            consider(sum);
        for (int p = 0; p < n; ++p) {
            if (fixedMask & (1u << p))
                continue;
            // One free coordinate p: both rows must agree on its value.
            double wa = std::abs(a[p]) > tolerance ? -ra / a[p] : NAN;
            double wb = std::abs(b[p]) > tolerance ? -rb / b[p] : NAN;
            double w = std::isnan(wa) ? wb : wa;
            if (!std::isnan(w) && w >= -1e-9 && w <= 1 + 1e-9 && std::abs(ra + a[p] * w) <= tolerance &&
                std::abs(rb + b[p] * w) <= tolerance)
                consider(sum + w);
            for (int q = p + 1; q < n; ++q) {
                if (fixedMask & (1u << q))
                    continue;
                // Two free coordinates: solve the 2 x 2 system.
                double det = a[p] * b[q] - a[q] * b[p];
                if (std::abs(det) <= 1e-12 * std::max(scale * scale, 1.0))
                    continue;
                double wp = (-ra * b[q] + rb * a[q]) / det;
                double wq = (-a[p] * rb + b[p] * ra) / det;
                if (wp >= -1e-9 && wp <= 1 + 1e-9 && wq >= -1e-9 && wq <= 1 + 1e-9)
                    consider(sum + wp + wq);
            }
        }
    }
    return best;
}

double sumOf(const std::vector<double> &w) {
    double s = 0.0;
    for (double v : w)
        s += v;
    return s;
}

bool referenceAgreesWithCLP() {
    int checked = 0, disagreements = 0;
    double worst = 0.0;
    for (int count : {3, 4, 7}) {
        std::vector<Eigen::Vector3d> basis = basisInNameOrder(count);
        for (const Target &t : randomTargets(1500, count, 1234u + count)) {
            ChromaMatchResult clp = solveChromaMatchCLP(basis, t.x, t.y);
            double reference = vertexEnumerationOptimum(basis, t.x, t.y);
            double solved = sumOf(solveChromaMatch(basis, t.x, t.y).weights);
            double difference = std::max(std::abs(sumOf(clp.weights) - reference), std::abs(solved - reference));
            worst = std::max(worst, difference);
            ++checked;
            if (clp.status != ChromaMatchResult::Status::Optimal || difference > 1e-6 * std::max(1.0, reference)) {
                if (++disagreements <= 5)
                    std::fprintf(
                        stderr,
                        "disagreement: %d emitters, target (%.6f, %.6f): CLP %.9f, solver %.9f, vertices %.9f\n", count,
                        t.x, t.y, sumOf(clp.weights), solved, reference);
            }
        }
    }
    std::printf("Reference check: vertex enumeration, the solver and CLP reach the same objective on %d of %d targets "
                "(largest difference %.3g)\n",
                checked - disagreements, checked, worst);
    return disagreements == 0;
}

// Log lines are formatted as usual and then dropped, so the figures include the solver's debug
// line but not the terminal.
class DiscardLines : public LogDestination {
public:
    void write(const std::string &) override {}
};

const std::vector<Target> &benchTargets(int count) {
    static std::vector<Target> targets[8];
    if (targets[count].empty()) {
        targets[count] = randomTargets(64, count, 99u);
        // In-gamut targets only: the cost of a real match, not of the trivial zero solution.
        targets[count].erase(
            std::remove_if(targets[count].begin(), targets[count].end(),
                           [&](const Target &t) { return vertexEnumerationOptimum(basisOf(count), t.x, t.y) == 0.0; }),
            targets[count].end());
    }
    return targets[count];
}

void BM_setxy(benchmark::State &state) {
    int count = static_cast<int>(state.range(0));
    CorvantisColor color = colorWithEmitters(count);
    const std::vector<Target> &targets = benchTargets(count);
    std::size_t i = 0;
    for (auto _ : state) {
        const Target &t = targets[i++ % targets.size()];
        color.setxy(t.x, t.y);
    }
    benchmark::DoNotOptimize(color.readChannel("Red"));
}
BENCHMARK(BM_setxy)->Arg(3)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

// setRGB outside BASIC_RGB: the chromaticity of an sRGB triple, then as setxy.
void BM_setRGB(benchmark::State &state) {
    int count = static_cast<int>(state.range(0));
    CorvantisColor color = colorWithEmitters(count);
    static std::vector<Eigen::Vector3d> rgb[8];
    if (rgb[count].empty()) {
        std::mt19937 random(7u);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        while (rgb[count].size() < 48) {
            Eigen::Vector3d c(unit(random), unit(random), unit(random));
            Eigen::Vector3d xyz = convRGBtoXYZ(c.x(), c.y(), c.z(), sRGB);
            if (vertexEnumerationOptimum(basisOf(count), xyz.x() / xyz.sum(), xyz.y() / xyz.sum()) > 0.0)
                rgb[count].push_back(c);
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const Eigen::Vector3d &c = rgb[count][i++ % rgb[count].size()];
        color.setRGB(c.x(), c.y(), c.z());
    }
    benchmark::DoNotOptimize(color.readChannel("Red"));
}
BENCHMARK(BM_setRGB)->Arg(3)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

// A solver alone, on the basis in the colour's order.
template <class Solve> void runSolver(benchmark::State &state, Solve solve) {
    int count = static_cast<int>(state.range(0));
    std::vector<Eigen::Vector3d> basis = basisInNameOrder(count);
    const std::vector<Target> &targets = benchTargets(count);
    std::size_t i = 0;
    for (auto _ : state) {
        const Target &t = targets[i++ % targets.size()];
        solve(basis, t);
    }
}

void BM_directSolver(benchmark::State &state) {
    double weights[8];
    runSolver(state, [&](const std::vector<Eigen::Vector3d> &basis, const Target &t) {
        benchmark::DoNotOptimize(solveChromaMatchDirect(basis.data(), basis.size(), t.x, t.y, weights));
        benchmark::ClobberMemory(); // the weights are written
    });
}
BENCHMARK(BM_directSolver)->Arg(3)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

void BM_clpSolver(benchmark::State &state) {
    runSolver(state, [](const std::vector<Eigen::Vector3d> &basis, const Target &t) {
        benchmark::DoNotOptimize(solveChromaMatchCLP(basis, t.x, t.y));
    });
}
BENCHMARK(BM_clpSolver)->Arg(3)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

void BM_vertexEnumeration(benchmark::State &state) {
    runSolver(state, [](const std::vector<Eigen::Vector3d> &basis, const Target &t) {
        benchmark::DoNotOptimize(vertexEnumerationOptimum(basis, t.x, t.y));
    });
}
BENCHMARK(BM_vertexEnumeration)->Arg(3)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

std::unique_ptr<CorvantisColor> fourEmitterColor() {
    auto color = std::make_unique<CorvantisColor>(colorWithEmitters(4));
    color->setxy(0.45, 0.41);
    return color;
}

// A reader on a colour whose XYZ is cached, or out of date (the weight is changed before every
// read; BM_setWeight is that change alone).
template <class Read> void BM_reader(benchmark::State &state, Read read, bool outOfDate) {
    auto color = fourEmitterColor();
    for (auto _ : state) {
        if (outOfDate)
            color->setWeight(0.8);
        benchmark::DoNotOptimize(read(*color));
    }
}
const auto lab = [](CorvantisColor &c) { return c.getLab(); };
const auto cct = [](CorvantisColor &c) { return c.getCCT(); };
BENCHMARK_CAPTURE(BM_reader, getLab_cached, lab, false);
BENCHMARK_CAPTURE(BM_reader, getLab_outOfDate, lab, true);
BENCHMARK_CAPTURE(BM_reader, getCCT_cached, cct, false);
BENCHMARK_CAPTURE(BM_reader, getCCT_outOfDate, cct, true);

void BM_setWeight(benchmark::State &state) {
    auto color = fourEmitterColor();
    for (auto _ : state)
        color->setWeight(0.8);
    benchmark::DoNotOptimize(color->getWeight());
}
BENCHMARK(BM_setWeight);

// The write paths of a show pass and a caller's effect on an RGB fixture's colour: setRGBRaw
// and assignment from a colour of the same channels, beside the floor of four atomic stores.
void BM_setRGBRaw(benchmark::State &state) {
    CorvantisColor colour(BASIC_RGB);
    double level = 0.0;
    for (auto _ : state) {
        level = level < 1.0 ? level + 1.0 / 256 : 0.0;
        benchmark::DoNotOptimize(colour.setRGBRaw(level, 1.0 - level, level, 1.0));
    }
}
BENCHMARK(BM_setRGBRaw);

void BM_assignRGB(benchmark::State &state) {
    CorvantisColor from(BASIC_RGB), colour(BASIC_RGB);
    double level = 0.0;
    for (auto _ : state) {
        level = level < 1.0 ? level + 1.0 / 256 : 0.0;
        from.setRGBRaw(level, 1.0 - level, level, 1.0);
        colour = from;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_assignRGB);

void BM_setRGBRawFloor(benchmark::State &state) {
    std::atomic<double> slots[4];
    double level = 0.0;
    for (auto _ : state) {
        level = level < 1.0 ? level + 1.0 / 256 : 0.0;
        slots[0].store(level, std::memory_order_relaxed);
        slots[1].store(1.0 - level, std::memory_order_relaxed);
        slots[2].store(level, std::memory_order_relaxed);
        slots[3].store(1.0, std::memory_order_release);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_setRGBRawFloor);

} // namespace

int main(int argc, char **argv) {
    Logger::setDestination(std::make_shared<DiscardLines>());
    if (!referenceAgreesWithCLP())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
