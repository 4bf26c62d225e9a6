#pragma once

#include "core/CorvantisType.h"

namespace Corvantis {

// In-place forms of the type utilities, for loops that run over every parameter of a show each
// pass and keep the values they update. C++ only: not part of the managed boundary.

/// `target` takes by value what `lerp(a, b, t)` gives, as `copyByVal(lerp(a, b, t).get(), target)`
/// would, without making the new value (floats and orientations take every field, colours as
/// their assignment does). False, with nothing changed, when lerp would give nothing or `target`
/// is of another type than `a`.
bool lerpInto(CorvantisType *a, CorvantisType *b, float t, CorvantisType *target);

} // namespace Corvantis
