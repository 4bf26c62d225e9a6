#include "color/ChromaMatch.h"

#include <iostream>
#include <mutex>

#include <ClpSimplex.hpp>
#include <CoinError.hpp>
#include <CoinMessageHandler.hpp>

namespace Corvantis {

namespace {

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
