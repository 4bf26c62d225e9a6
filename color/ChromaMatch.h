#pragma once

#include <cstddef>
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
/// their sum. A row coefficient below 1e-12 S_i in size is taken as 0 (the emitter has the
/// target's chromaticity up to rounding). w = 0 is always feasible, so a chromaticity outside
/// the emitters' gamut gives all zeros; when several mixtures are equally bright, any of them
/// may be returned.
///
/// Solved by `solveChromaMatchDirect`; the cases it leaves undecided go to
/// `solveChromaMatchCLP`. Logs nothing. Safe to call from several threads.
ChromaMatchResult solveChromaMatch(const std::vector<Eigen::Vector3d> &basis, double x, double y);

/// The exact solver for this two-row program (see ChromaMatch.cpp for the argument). Writes
/// `count` drive values to `weights` and returns true when it has found an optimum and checked
/// it: each value in [0, 1]; each row zero within 1e-11 of the size of its terms,
/// sum w_i (|X_i| + |x| (|X_i| + |Y_i| + |Z_i|)) for the first; the sum of the values within
/// 1e-11 (n + 1) of a dual bound that no mixture exceeds; and that bound moved by at most 1e-10
/// by the rounding errors of the coefficients. Returns false, leaving `weights` unspecified,
/// when it cannot decide: a coefficient that is not a finite number, more than `directLimit`
/// emitters, or a numerically doubtful case whose check fails (two emitters and a target on the
/// line through them, emitters whose magnitudes lie orders apart). Allocates nothing; locks
/// nothing.
bool solveChromaMatchDirect(const Eigen::Vector3d *basis, std::size_t count, double x, double y, double *weights);

/// Emitter counts above this are left to CLP by the direct solver (its work grows as n^3).
constexpr std::size_t directLimit = 64;

/// The same program solved by the dual simplex of COIN-OR CLP, the model built afresh on every
/// call, each row first scaled by the power of two that brings its largest coefficient into
/// [0.5, 1) (CLP's tolerances are absolute, and it drops coefficients below 1e-20). A solver
/// error is caught and printed to standard output; the result then has no weights. Solves are
/// serialised (CLP does not promise that separate models may be solved on several threads at
/// once).
ChromaMatchResult solveChromaMatchCLP(const std::vector<Eigen::Vector3d> &basis, double x, double y);

} // namespace Corvantis
