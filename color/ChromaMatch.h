#pragma once

#include <vector>

#include <Eigen/Core>

namespace Corvantis {

/// Outcome of one chroma match.
struct ChromaMatchResult {
    enum class Status {
        Optimal,    ///< the solver proved the mixture optimal
        NonOptimal, ///< the solver stopped without proving optimality; the weights are its last point
        SolverError ///< the solver raised an error (printed to standard output); no weights
    };
    Status status = Status::SolverError;
    /// One drive value per basis vector, in the order given.
    std::vector<double> weights;
};

/// The brightest mixture of emitters with chromaticity (x, y): the drive values w (each in
/// [0, 1]) that maximise their sum subject to sum w_i (X_i - x S_i) = 0 and
/// sum w_i (Y_i - y S_i) = 0, with (X_i, Y_i, Z_i) the XYZ of emitter i at full drive and S_i
/// their sum. w = 0 is always feasible, so a chromaticity outside the emitters' gamut gives all
/// zeros. Solved by the dual simplex of COIN-OR CLP, building the model afresh on every call.
/// A solver error is caught and printed to standard output; the result then has no weights.
/// Logs nothing. Safe to call from several threads (solves are serialised).
ChromaMatchResult solveChromaMatch(const std::vector<Eigen::Vector3d> &basis, double x, double y);

} // namespace Corvantis
