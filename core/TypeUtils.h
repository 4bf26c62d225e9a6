#pragma once

#include <memory>

#include <Eigen/Core>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/JSONNode.h"

namespace Corvantis {

// Generic operations on parameter values. Every function dispatches on the type word
// (`getTypeName`), never on the run-time class, and none throws for mismatched or unknown types.
// A value whose class does not implement the type its word names (a managed subclass of the base
// that claims "float", say) counts as a value of unknown type. Every function accepts null
// pointers.

/// False when either is null; otherwise whether the type words are equal.
bool areSameType(CorvantisType *a, CorvantisType *b);
/// A new object of the same type copied from `p` (the caller owns it); null for null or an
/// unknown type.
CorvantisType *copy(CorvantisType *p);
/// `target` takes `source`'s value with the type's assignment when both have the same type
/// (floats and orientations: every field; enumerations: as their assignment; colours: weight,
/// mode and channel values). Otherwise nothing happens.
void copyByVal(CorvantisType *source, CorvantisType *target);
/// Same type and equal values: float values, enum option and tweak, colour `isEqual`,
/// orientation values in a's unit. Exact comparisons.
bool equals(CorvantisType *a, CorvantisType *b);
/// A new value between a (t = 0) and b (t = 1); empty when the types differ or are unknown.
/// Floats and orientations keep a's range (each end is scaled and clamped into its own range;
/// orientations clamp the sum, in a's unit); enumerations and colours use their own `lerp`.
std::shared_ptr<CorvantisType> lerp(CorvantisType *a, CorvantisType *b, float t);
/// -2 for different or unknown types; otherwise 0 when equal, -1 when a < b, else 1. Floats and
/// orientations compare values (in a's unit), enumerations their range values, colours their hues.
int cmp(CorvantisType *a, CorvantisType *b);
/// True when `a` is null and `b` is not; otherwise cmp(a, b) == -1.
bool lessThan(CorvantisType *a, CorvantisType *b);
/// Scales the value by `factor`: floats and orientations clamp into their range, colour
/// channels into [0, 1] (the weight stays). An enumeration scales its position on its scale
/// (`setValAsPercent(asPercent() * factor)`); one whose active name is no option is left alone.
/// An unknown type logs an error and changes nothing.
void scaleParam(CorvantisType *p, float factor);
/// Rebuilds a parameter value from its JSON object (as written by `toJSON`); null when "type" is
/// missing, when the object lacks a member its type requires, or (with a warning) when it names
/// an unsupported type. Floats without both "max" and "min" get [0, 1], orientations [0, 360].
/// Colour basis vectors are read by position; one with fewer than three components is skipped
/// with a warning. Unknown colour modes load as ADDITIVE, unknown units as degrees (with a
/// warning). The caller owns the result.
CorvantisType *loadFromJSON(const JSONNode &node);
/// Rotation of a moving light with base direction `direction` and up vector `up`, panned and
/// tilted: the base rotation turns `direction` onto straight down (0, -1, 0), then the pan turns
/// about the rotated up vector and the tilt about the rotated tilt axis (up x direction).
/// Pointing straight down needs no base rotation; pointing straight up, the light is turned
/// over its tilt axis. An up vector along the direction leaves the tilt axis free: any axis at
/// right angles to the direction is used.
Eigen::Matrix3f getRotationMatrix(const Eigen::Vector3f &direction, const Eigen::Vector3f &up, CorvantisOrientation pan,
                                  CorvantisOrientation tilt);
/// The rotation that turns `from` onto `to`: the identity when they point the same way, a half
/// turn about an axis at right angles to `from` when they point opposite ways.
Eigen::Matrix3f getRotationMatrix(const Eigen::Vector3f &from, const Eigen::Vector3f &to);
/// The same object as a float, or null when it is of another class (a checked cast).
CorvantisFloat *typeToFloatRef(CorvantisType *p);
/// The same object as a colour, or null when it is of another class (a checked cast).
CorvantisColor *typeToColorRef(CorvantisType *p);
/// The same object as an orientation, or null when it is of another class (a checked cast).
CorvantisOrientation *typeToOrientationRef(CorvantisType *p);

} // namespace Corvantis
