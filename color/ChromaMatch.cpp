#include "color/ChromaMatch.h"

#include <cmath>
#include <iostream>
#include <mutex>

#include <ClpSimplex.hpp>
#include <CoinError.hpp>
#include <CoinMessageHandler.hpp>

namespace Corvantis {

namespace {

// Relative size below which a row coefficient is rounding noise (chromaticities equal to 12
// decimals).
constexpr double coefficientNoise = 1e-12;

// CLP does not promise that separate models may be solved on several threads at once, so solves
// are serialised. Nothing else is locked while this is held.
std::mutex &solverMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

ChromaMatchResult solveChromaMatch(const std::vector<Eigen::Vector3d> &basis, double x, double y) {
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
        for (int i = 0; i < n; ++i) {
            const Eigen::Vector3d &v = basis[i];
            double sum = v.x() + v.y() + v.z();
            rowX[i] = v.x() - sum * x;
            rowY[i] = v.y() - sum * y;
            // Where the emitter's chromaticity equals the target's, rounding leaves a coefficient
            // of about 1e-16 * sum instead of 0. The solver scales each row, which would turn
            // such noise into a real constraint (and an emitter at the target into 0), so
            // coefficients that small are taken as the 0 they stand for.
            if (std::abs(rowX[i]) <= coefficientNoise * std::abs(sum))
                rowX[i] = 0.0;
            if (std::abs(rowY[i]) <= coefficientNoise * std::abs(sum))
                rowY[i] = 0.0;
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
        result.status = model.status() == 0 ? ChromaMatchResult::Status::Optimal
                                            : ChromaMatchResult::Status::NonOptimal;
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
