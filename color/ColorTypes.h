#pragma once

#include <string>
#include <unordered_map>

#include <Eigen/Core>

namespace Corvantis {

/// Colour model of a `CorvantisColor`. ADDITIVE and SUBTRACTIVE both use basis vectors; BASIC_RGB
/// and BASIC_CMY hold exactly three named channels and no basis vectors.
enum ColorMode { ADDITIVE = 0, SUBTRACTIVE = 1, BASIC_RGB = 2, BASIC_CMY = 3 };

enum RGBColorSpace { sRGB = 0, sharpRGB = 1 };

enum ReferenceWhite { D65 = 0, D50 = 1, A = 2 };

// Process-wide tables, built at library start-up. The conversion functions read them as they
// are; the exports hand out copies or the live tables.

/// ColorMode value to name: "ADDITIVE", "SUBTRACTIVE", "BASIC_RGB", "BASIC_CMY".
extern std::unordered_map<int, std::string> ColorModeToString;
/// Name to ColorMode; the inverse of ColorModeToString.
extern std::unordered_map<std::string, ColorMode> StringToColorMode;
/// Linear RGB to XYZ matrix of each colour space (XYZ = M * rgb, Y = 1 for white).
extern std::unordered_map<int, Eigen::Matrix3d> RGBToXYZ;
/// XYZ of each reference white, Y = 100.
extern std::unordered_map<int, Eigen::Vector3d> refWhites;
/// The reference white of each colour space (sRGB: D65). Published for callers; no conversion
/// reads it.
extern std::unordered_map<int, ReferenceWhite> ColorSpaceRefWhite;

/// The matrix of `cs`. A colour space outside the table logs an error and gives sRGB's matrix.
const Eigen::Matrix3d &rgbToXYZMatrix(RGBColorSpace cs);
/// The XYZ of `rw`. A reference white outside the table logs an error and gives D65.
Eigen::Vector3d referenceWhiteXYZ(ReferenceWhite rw);

} // namespace Corvantis
