#pragma once

// Library-internal: the built-in colour tables that the conversions read, and the attribute that
// builds the published tables before other translation units' static initialisers run.
//
// The published globals of ColorTypes.h and Gels.h may be replaced by callers; the conversions of
// ColorConversions.h always use the immutable values below, so a replaced table can neither change
// nor race with a conversion running on another thread.

#include <Eigen/Core>

#include "color/ColorTypes.h"

// Hash-map globals cannot be constant-initialised. Giving them an early init priority constructs
// them before every ordinary static initialiser of the library and of the program that links it,
// so code running at static initialisation elsewhere may read them.
#if defined(__GNUC__) || defined(__clang__)
#define CORVANTIS_EARLY_INIT __attribute__((init_priority(101)))
#else
#define CORVANTIS_EARLY_INIT
#endif

namespace Corvantis::detail {

/// The inverse of rgbToXYZMatrix(cs) (adjugate over determinant), with the same fallback.
const Eigen::Matrix3d &xyzToRGBMatrix(RGBColorSpace cs);

} // namespace Corvantis::detail
