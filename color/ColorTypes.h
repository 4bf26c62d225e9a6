#pragma once

#include <string>
#include <unordered_map>

#include <Eigen/Core>

namespace Corvantis {

/// Colour model of a `CorvantisColor`. ADDITIVE and SUBTRACTIVE both use basis vectors; BASIC_RGB
/// and BASIC_CMY hold exactly three named channels and no basis vectors.
enum ColorMode { ADDITIVE = 0, SUBTRACTIVE = 1, BASIC_RGB = 2, BASIC_CMY = 3 };

/// RGB colour spaces: sRGB (IEC 61966-2-1, D65 white, with its companding) and sharpRGB (the
/// linear, spectrally sharpened space of chromatic adaptation, equal-energy white).
enum RGBColorSpace { sRGB = 0, sharpRGB = 1 };

/// CIE reference whites: daylight D65 and D50, incandescent A.
enum ReferenceWhite { D65 = 0, D50 = 1, A = 2 };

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
