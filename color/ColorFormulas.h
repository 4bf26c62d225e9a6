#pragma once

#include <Eigen/Core>

namespace Corvantis {

// Pure colour formulas used by the colour parameter. This header is not part of the managed
// boundary (the binding's interface files do not include it), so nothing here becomes an export.

/// (correlated colour temperature in kelvin, Duv) of the chromaticity (x, y): Duv is the signed
/// distance from the Planckian locus in the CIE 1960 diagram, and both come from polynomial
/// fits in the angle around (u, v) = (0.292, 0.24).
Eigen::Vector2d cctOf(double x, double y);

/// (hue in degrees [0, 360), saturation, value) of an RGB triple.
Eigen::Vector3d hsvOf(const Eigen::Vector3d &rgb);

/// The RGB triple of hue `h` in degrees [0, 360), saturation and value in [0, 1].
Eigen::Vector3d rgbOfHSV(double h, double s, double v);

/// `h` in degrees, wrapped into [0, 360) in one step (any finite value).
double wrapHue(double h);

/// (L*, C*, h) of an L*a*b* triple, the hue in degrees in [0, 360).
Eigen::Vector3d lchOf(const Eigen::Vector3d &lab);

} // namespace Corvantis
