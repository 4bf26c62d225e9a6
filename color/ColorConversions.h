#pragma once

#include <Eigen/Core>

#include "color/ColorTypes.h"

namespace Corvantis {

// Conversions between CIE XYZ and the other colour coordinates. Pure functions; they read the
// tables of ColorTypes.h. Two XYZ scales meet here: convRGBtoXYZ gives Y = 1 for RGB white, while
// convXYZtoRGB and the reference whites use Y = 100. Divisions by zero are not guarded.

/// min(max, max(min, val)).
double clamp(double val, double min, double max);
/// sRGB encoded to linear.
double sRGBtoXYZCompand(double v);
/// Linear to sRGB encoded.
double XYZtosRGBCompand(double v);

/// Clamps r, g, b into [0, 1], removes the sRGB companding (sRGB only) and applies the colour
/// space's matrix. White gives Y = 1.
Eigen::Vector3d convRGBtoXYZ(const Eigen::Vector3d &rgb, RGBColorSpace cs = sRGB);
Eigen::Vector3d convRGBtoXYZ(double r, double g, double b, RGBColorSpace cs = sRGB);
/// RGB from XYZ with Y = 100 for white: inverse matrix, sRGB companding (sRGB only), negative
/// components set to 0, no upper clamp.
Eigen::Vector3d convXYZtoRGB(const Eigen::Vector3d &xyz, RGBColorSpace cs = sRGB);
/// (x, y, Y); (0, 0, 0) for black.
Eigen::Vector3d convXYZtoxyY(const Eigen::Vector3d &xyz);
/// CIE 1976 (u', v') from the first two components (x, y).
Eigen::Vector2d convxytouv(const Eigen::Vector3d &xyY);
/// (x, y) from CIE 1976 (u', v').
Eigen::Vector2d convuvtoxy(const Eigen::Vector2d &upvp);
/// The CIE L*a*b* companding function f.
double labf(double t);
Eigen::Vector3d convXYZtoLab(const Eigen::Vector3d &xyz, ReferenceWhite rw = D65);
Eigen::Vector3d convXYZtoLab(const Eigen::Vector3d &xyz, const Eigen::Vector3d &white);
Eigen::Vector3d convXYZtoLUV(const Eigen::Vector3d &xyz, ReferenceWhite rw = D50);
Eigen::Vector3d convXYZtoLUV(const Eigen::Vector3d &xyz, const Eigen::Vector3d &white);
Eigen::Vector3d convLUVtoXYZ(const Eigen::Vector3d &luv, ReferenceWhite rw = D50);
Eigen::Vector3d convLUVtoXYZ(const Eigen::Vector3d &luv, const Eigen::Vector3d &white);
/// rgb divided by its largest component when that exceeds 1.
Eigen::Vector3d normalizeRGB(const Eigen::Vector3d &rgb);
/// Planck's spectral exitance (W per m^3) at `wavelength` nm and `temperature` K.
double blackbodySPD(unsigned int wavelength, unsigned int temperature);

} // namespace Corvantis
