#pragma once

#include "color/ColorTypes.h"
#include "core/CorvantisType.h"

namespace Corvantis {

class CorvantisColor;

// In-place forms of the type utilities, for loops that run over every parameter of a show each
// pass and keep the values they update. C++ only: not part of the managed boundary.

/// `target` takes by value what `lerp(a, b, t)` gives, as `copyByVal(lerp(a, b, t).get(), target)`
/// would, without making the new value (floats and orientations take every field, colours as
/// their assignment does). False, with nothing changed, when lerp would give nothing or `target`
/// is of another type than `a`.
bool lerpInto(CorvantisType *a, CorvantisType *b, float t, CorvantisType *target);

/// `areSameType(source, target)`, and when true `copyByVal(source, target)`: one type check for
/// loops that copy values pass after pass.
bool copyIfSameType(CorvantisType *source, CorvantisType *target);

/// Whether `lerp(a, b, t)` gives a value (for every t): both are of one type the utilities know.
bool canLerp(CorvantisType *a, CorvantisType *b);

/// The two ends of a colour interpolation read once, for a caller that interpolates the same
/// pair pass after pass into colours of its own (a fade between two keyframes, whose values never
/// change): `lerpInto` of the ends, touching only the colour it writes. It covers the common
/// pair, RGB ends: `from` holds exactly the channels "Red", "Green" and "Blue", `to` holds all
/// three (others it has are not read). Any other pair is left to `lerpInto`.
struct RGBEnds {
    double from[3] = {};   // from's Red, Green, Blue
    double toward[3] = {}; // to's, times to's weight (what lerpInto moves towards)
    double fromWeight = 1.0;
    double toWeight = 1.0;
    ColorMode mode = BASIC_RGB; // from's, which the target takes
};
/// Reads `from` and `to` (colours) into `ends`; false when they are not RGB ends (or not both
/// colours). The ends must not change while `ends` is used.
bool readRGBEnds(CorvantisType *from, CorvantisType *to, RGBEnds &ends);
/// Whether `target` can take `lerpRGBInto`: a colour of exactly that class holding "Red", "Green"
/// and "Blue". It stays so while its `layoutVersion` stands. Channels beyond those keep their
/// values, as with lerpInto.
bool fitsRGBEnds(CorvantisType *target);
/// `target`, which `fitsRGBEnds`, takes what `lerpInto(from, to, t, target)` would give for the
/// ends read into `ends`. False, changing nothing, when the target's mode is not the ends' (for
/// lerpInto to set it).
bool lerpRGBInto(const RGBEnds &ends, float t, CorvantisColor &target);

} // namespace Corvantis
