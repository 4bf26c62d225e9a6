#pragma once

#include <string>
#include <unordered_map>

#include <Eigen/Core>

#include "color/ColorEnums.h"

namespace Corvantis {

// Process-wide tables, built before any other static initialiser of the program runs, so they
// may be read from static initialisers elsewhere. They are published for callers, who may read
// or replace them. The conversion functions do not read them: they use the built-in values
// (the same numbers, immutable), through rgbToXYZMatrix and referenceWhiteXYZ below.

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

/// The built-in linear RGB to XYZ matrix of `cs` (valid for the whole run). A value that is not
/// a colour space logs an ERROR naming it and gives sRGB's matrix.
const Eigen::Matrix3d &rgbToXYZMatrix(RGBColorSpace cs);
/// The built-in XYZ (Y = 100) of `rw`. A value that is not a reference white logs an ERROR
/// naming it and gives D65.
Eigen::Vector3d referenceWhiteXYZ(ReferenceWhite rw);

} // namespace Corvantis
