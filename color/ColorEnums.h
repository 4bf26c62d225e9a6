#pragma once

// The colour enumerations, apart from the colour tables (color/ColorTypes.h) so that headers
// that only name them (the selections' colour calls) do not bring Eigen to their includers.

namespace Corvantis {

/// Colour model of a `CorvantisColor`. ADDITIVE and SUBTRACTIVE both use basis vectors; BASIC_RGB
/// and BASIC_CMY hold exactly three named channels and no basis vectors.
enum ColorMode { ADDITIVE = 0, SUBTRACTIVE = 1, BASIC_RGB = 2, BASIC_CMY = 3 };

/// RGB colour spaces: sRGB (IEC 61966-2-1, D65 white, with its companding) and sharpRGB (the
/// linear, spectrally sharpened space of chromatic adaptation, equal-energy white).
enum RGBColorSpace { sRGB = 0, sharpRGB = 1 };

/// CIE reference whites: daylight D65 and D50, incandescent A.
enum ReferenceWhite { D65 = 0, D50 = 1, A = 2 };

} // namespace Corvantis
