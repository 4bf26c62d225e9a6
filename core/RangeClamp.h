#pragma once

namespace Corvantis {

/// The clamping rule floats and orientations share: below min becomes min, above max becomes
/// max. Max is applied first so that min wins an inverted range (min > max) whatever the value.
/// Ordered comparisons: NaN fails both and passes through.
inline float clampToRange(float value, float min, float max) {
    if (value > max)
        value = max;
    if (min > value)
        value = min;
    return value;
}

} // namespace Corvantis
