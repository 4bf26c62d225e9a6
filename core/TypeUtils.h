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

/// False when either is null; otherwise whether the type words are equal.
bool areSameType(CorvantisType *a, CorvantisType *b);
/// A new object of the same type copied from `p` (the caller owns it); null for null or an
/// unknown type.
CorvantisType *copy(CorvantisType *p);
/// `target` takes `source`'s value with the type's assignment when both have the same type.
void copyByVal(CorvantisType *source, CorvantisType *target);
/// Same type and equal values: float values, enum option and tweak, colour `isEqual`,
/// orientation values in a's unit. Exact comparisons.
bool equals(CorvantisType *a, CorvantisType *b);
/// A new value between a (t = 0) and b (t = 1); empty when the types differ or are unknown.
std::shared_ptr<CorvantisType> lerp(CorvantisType *a, CorvantisType *b, float t);
/// -2 for different or unknown types; otherwise 0 when equal, -1 when a < b, else 1 (colours
/// compare their hues).
int cmp(CorvantisType *a, CorvantisType *b);
/// True when `a` is null and `b` is not; otherwise cmp(a, b) == -1.
bool lessThan(CorvantisType *a, CorvantisType *b);
/// Scales the value by `factor`: floats and orientations clamp into their range, colour
/// channels into [0, 1]; an enumeration scales its position on its scale.
void scaleParam(CorvantisType *p, float factor);
/// Rebuilds a parameter value from its JSON object (as written by `toJSON`); null when the
/// object lacks a member its type requires or names an unsupported type. The caller owns the
/// result.
CorvantisType *loadFromJSON(const JSONNode &node);
/// Rotation of a moving light with base direction `direction` and up vector `up`, panned and
/// tilted: the base rotation turns `direction` onto straight down (0, -1, 0), then the pan turns
/// about the rotated up vector and the tilt about the rotated tilt axis.
Eigen::Matrix3f getRotationMatrix(const Eigen::Vector3f &direction, const Eigen::Vector3f &up,
                                  CorvantisOrientation pan, CorvantisOrientation tilt);
/// The rotation that turns `from` onto `to` (identity when they are parallel).
Eigen::Matrix3f getRotationMatrix(const Eigen::Vector3f &from, const Eigen::Vector3f &to);
/// The same object as a float, colour or orientation, or null when it is of another class.
CorvantisFloat *typeToFloatRef(CorvantisType *p);
CorvantisColor *typeToColorRef(CorvantisType *p);
CorvantisOrientation *typeToOrientationRef(CorvantisType *p);

} // namespace Corvantis
