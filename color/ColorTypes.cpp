/*
 * Turns constant matrix rows and white points into two separate sets of tables. The hash maps are
 * mutable copies for callers, while the accessor functions read a const set of matrices or the
 * constants themselves, so editing a map leaves the accessors' results unchanged. Enumeration
 * values serve directly as array indexes, which is why the accessors check the range before they
 * index.
 */
#include "color/ColorTypes.h"

#include <array>
#include <string>

#include "color/ColorTables.h"
#include "core/Logger.h"

namespace Corvantis {

namespace {

// Sizes the row table and bounds the loops and range checks. A new space needs this raised and a
// row at its enumeration value; raising the count alone leaves a zero-filled row with determinant
// 0, which inverseOf cannot invert.
constexpr int colorSpaceCount = 2;     // sRGB, sharpRGB
constexpr int referenceWhiteCount = 3; // D65, D50, A

// Rows of the linear RGB to XYZ matrix of each colour space, in enumeration order. sRGB: the
// sRGB primaries with a D65 white. sharpRGB: the inverse of the spectrally sharpened sensor
// matrix used for chromatic adaptation, rounded to four decimals (equal-energy white).
constexpr double rgbToXYZRows[colorSpaceCount][3][3] = {
    {{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}},
    {{0.8156, 0.0472, 0.1372}, {0.3791, 0.5769, 0.0440}, {-0.0123, 0.0167, 0.9955}},
};

// XYZ of each reference white (Y = 100), in enumeration order.
constexpr double whiteXYZ[referenceWhiteCount][3] = {
    {95.047, 100.0, 108.883},
    {96.4212, 100.0, 82.5188},
    {109.844, 100.0, 35.55976},
};

// Indexed by ColorMode value. The two builders below loop to a literal 4, so a fifth name needs
// both loops changed as well.
constexpr const char *modeNames[] = {"ADDITIVE", "SUBTRACTIVE", "BASIC_RGB", "BASIC_CMY"};

// cs is not checked here; both callers loop below colorSpaceCount. Writing by (r, c) keeps the
// result independent of Eigen's storage order.
Eigen::Matrix3d matrixOf(int cs) {
    Eigen::Matrix3d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = rgbToXYZRows[cs][r][c];
    return m;
}

// The 3 x 3 inverse as the adjugate divided by the determinant.
Eigen::Matrix3d inverseOf(const Eigen::Matrix3d &m) {
    Eigen::Matrix3d adj;
    adj(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    // Entry (i, j) is the cofactor of m(j, i), hence the transposed indexes; its minus sign is
    // absorbed by swapping the two products.
    adj(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    adj(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    adj(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    adj(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    adj(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    adj(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    adj(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    adj(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    // Expanding along the first row of m reuses the first column of adj. The result must not be 0;
    // it is about 0.207 for sRGB and 0.452 for sharpRGB.
    double det = m(0, 0) * adj(0, 0) + m(0, 1) * adj(1, 0) + m(0, 2) * adj(2, 0);
    return adj / det;
}

struct BuiltinMatrices {
    std::array<Eigen::Matrix3d, colorSpaceCount> forward;
    std::array<Eigen::Matrix3d, colorSpaceCount> inverse;
};

// Built on first use (thread-safe), so it is ready whichever static initialiser asks first.
const BuiltinMatrices &builtinMatrices() {
    static const BuiltinMatrices tables = [] {
        BuiltinMatrices t;
        for (int cs = 0; cs < colorSpaceCount; ++cs) {
            t.forward[cs] = matrixOf(cs);
            // Derived from the matrix just stored, so the same index gives a matching pair in both
            // arrays.
            t.inverse[cs] = inverseOf(t.forward[cs]);
        }
        return t;
    }();
    return tables;
}

// Both matrix accessors index through this function, so an invalid value picks the same space in
// either direction. A value of 5 gives index 0 and logs again on each call.
int colorSpaceIndex(RGBColorSpace cs) {
    int value = static_cast<int>(cs);
    if (value >= 0 && value < colorSpaceCount)
        return value;
    Logger::log(LogLevel::ERROR,
                "RGB color space " + std::to_string(value) + " is not in the color space table. Using sRGB.");
    return static_cast<int>(sRGB);
}

std::unordered_map<int, std::string> makeColorModeToString() {
    std::unordered_map<int, std::string> table;
    for (int mode = 0; mode < 4; ++mode)
        table.emplace(mode, modeNames[mode]);
    return table;
}

// emplace keeps the first entry for a key, so a repeated name would leave the later mode
// unreachable.
std::unordered_map<std::string, ColorMode> makeStringToColorMode() {
    std::unordered_map<std::string, ColorMode> table;
    for (int mode = 0; mode < 4; ++mode)
        table.emplace(modeNames[mode], static_cast<ColorMode>(mode));
    return table;
}

std::unordered_map<int, Eigen::Matrix3d> makeRGBToXYZ() {
    std::unordered_map<int, Eigen::Matrix3d> table;
    for (int cs = 0; cs < colorSpaceCount; ++cs)
        table.emplace(cs, matrixOf(cs));
    return table;
}

std::unordered_map<int, Eigen::Vector3d> makeRefWhites() {
    std::unordered_map<int, Eigen::Vector3d> table;
    for (int rw = 0; rw < referenceWhiteCount; ++rw)
        table.emplace(rw, Eigen::Vector3d(whiteXYZ[rw][0], whiteXYZ[rw][1], whiteXYZ[rw][2]));
    return table;
}

} // namespace

// The initialisers from here on read only constexpr data and enumerators, so running early does
// not depend on another global being constructed first.
std::unordered_map<int, std::string> ColorModeToString CORVANTIS_EARLY_INIT = makeColorModeToString();
std::unordered_map<std::string, ColorMode> StringToColorMode CORVANTIS_EARLY_INIT = makeStringToColorMode();
std::unordered_map<int, Eigen::Matrix3d> RGBToXYZ CORVANTIS_EARLY_INIT = makeRGBToXYZ();
std::unordered_map<int, Eigen::Vector3d> refWhites CORVANTIS_EARLY_INIT = makeRefWhites();
// Holds sRGB only: find() misses for sharpRGB, and operator[] would insert a value-initialised
// entry, which reads as D65.
std::unordered_map<int, ReferenceWhite> ColorSpaceRefWhite CORVANTIS_EARLY_INIT = {{sRGB, D65}};

const Eigen::Matrix3d &rgbToXYZMatrix(RGBColorSpace cs) { return builtinMatrices().forward[colorSpaceIndex(cs)]; }

Eigen::Vector3d referenceWhiteXYZ(ReferenceWhite rw) {
    int value = static_cast<int>(rw);
    if (value < 0 || value >= referenceWhiteCount) {
        Logger::log(LogLevel::ERROR,
                    "Reference white " + std::to_string(value) + " is not in the reference white table. Using D65.");
        value = static_cast<int>(D65);
    }
    return Eigen::Vector3d(whiteXYZ[value][0], whiteXYZ[value][1], whiteXYZ[value][2]);
}

namespace detail {

const Eigen::Matrix3d &xyzToRGBMatrix(RGBColorSpace cs) { return builtinMatrices().inverse[colorSpaceIndex(cs)]; }

} // namespace detail

} // namespace Corvantis
