/*
 * Moves colours between RGB, XYZ, chromaticity, L*a*b* and L*u*v* coordinates, with XYZ as the
 * hub, and evaluates a blackbody spectrum. Overloads taking a ReferenceWhite look up its XYZ and
 * hand over to those taking the white itself. No state is kept between calls. An XYZ from
 * convRGBtoXYZ must be multiplied by 100 before it goes to convXYZtoRGB or is set against a
 * tabulated white.
 */
#include "color/ColorConversions.h"

#include <algorithm>
#include <cmath>

#include "color/ColorTables.h"

namespace Corvantis {

namespace {

// CIE constants: epsilon = 216/24389, kappa = 24389/27.
constexpr double labEpsilon = 0.008856451679035631;
// The two branches of labf meet at labEpsilon: kappa * epsilon = 8, and (8 + 16) / 116 = 0.2069 is
// the cube root of epsilon. Changing one constant alone would open a step there.
constexpr double labKappa = 903.2962962962963;
constexpr double cubeRootExponent = 0.3333333333333333;

// (x, y) of an XYZ, or (0, 0) for black.
Eigen::Vector2d chromaticity(const Eigen::Vector3d &xyz) {
    if (xyz.x() == 0.0 && xyz.y() == 0.0 && xyz.z() == 0.0)
        return Eigen::Vector2d::Zero();
    double sum = xyz.x() + xyz.y() + xyz.z();
    return Eigen::Vector2d(xyz.x() / sum, xyz.y() / sum);
}

// CIE 1976 (u', v') of a chromaticity.
Eigen::Vector2d uvPrime(const Eigen::Vector2d &xy) {
    // Equals (X + 15 Y + 3 Z) / (X + Y + Z), with z written as 1 - x - y. The (0, 0) of black
    // gives d = 3 and maps to (0, 0).
    double d = -2.0 * xy.x() + 12.0 * xy.y() + 3.0;
    return Eigen::Vector2d(4.0 * xy.x() / d, 9.0 * xy.y() / d);
}

} // namespace

// The argument order decides what NaN does: std::max(min, NaN) returns min, so NaN comes out as
// the lower bound.
double clamp(double val, double min, double max) { return std::min(max, std::max(min, val)); }

double sRGBtoXYZCompand(double v) { return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; }

double XYZtosRGBCompand(double v) {
    return v > 0.0031308 ? 1.055 * std::pow(v, 0.4166666666666667) - 0.055 : 12.92 * v;
}

Eigen::Vector3d convRGBtoXYZ(double r, double g, double b, RGBColorSpace cs) {
    const Eigen::Matrix3d &m = rgbToXYZMatrix(cs);
    Eigen::Vector3d rgb(clamp(r, 0.0, 1.0), clamp(g, 0.0, 1.0), clamp(b, 0.0, 1.0));
    // Every space but the linear sharpRGB is sRGB-companded (an unknown one falls back to sRGB).
    if (cs != sharpRGB)
        for (int i = 0; i < 3; ++i)
            rgb[i] = sRGBtoXYZCompand(rgb[i]);
    return m * rgb;
}

Eigen::Vector3d convRGBtoXYZ(const Eigen::Vector3d &rgb, RGBColorSpace cs) {
    return convRGBtoXYZ(rgb.x(), rgb.y(), rgb.z(), cs);
}

Eigen::Vector3d convXYZtoRGB(const Eigen::Vector3d &xyz, RGBColorSpace cs) {
    Eigen::Vector3d rgb = detail::xyzToRGBMatrix(cs) * (xyz / 100.0);
    for (int i = 0; i < 3; ++i) {
        if (cs != sharpRGB)
            rgb[i] = XYZtosRGBCompand(rgb[i]);
        if (rgb[i] < 0.0)
            rgb[i] = 0.0;
    }
    return rgb;
}

Eigen::Vector3d convXYZtoxyY(const Eigen::Vector3d &xyz) {
    if (xyz.x() == 0.0 && xyz.y() == 0.0 && xyz.z() == 0.0)
        return Eigen::Vector3d::Zero();
    double sum = xyz.x() + xyz.y() + xyz.z();
    return Eigen::Vector3d(xyz.x() / sum, xyz.y() / sum, xyz.y());
}

Eigen::Vector2d convxytouv(const Eigen::Vector3d &xyY) { return uvPrime(Eigen::Vector2d(xyY.x(), xyY.y())); }

Eigen::Vector2d convuvtoxy(const Eigen::Vector2d &upvp) {
    double d = 6.0 * upvp.x() - 16.0 * upvp.y() + 12.0;
    return Eigen::Vector2d(9.0 * upvp.x() / d, 4.0 * upvp.y() / d);
}

double labf(double t) { return t > labEpsilon ? std::pow(t, cubeRootExponent) : (labKappa * t + 16.0) / 116.0; }

Eigen::Vector3d convXYZtoLab(const Eigen::Vector3d &xyz, ReferenceWhite rw) {
    return convXYZtoLab(xyz, referenceWhiteXYZ(rw));
}

Eigen::Vector3d convXYZtoLab(const Eigen::Vector3d &xyz, const Eigen::Vector3d &white) {
    // Only ratios to the white count, so both XYZs must share a scale. Y = 1 against a white of Y
    // = 100 gives fy = 0.2154 and L* of about 9, not 100.
    double fx = labf(xyz.x() / white.x());
    double fy = labf(xyz.y() / white.y());
    double fz = labf(xyz.z() / white.z());
    return Eigen::Vector3d(116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz));
}

Eigen::Vector3d convXYZtoLUV(const Eigen::Vector3d &xyz, ReferenceWhite rw) {
    return convXYZtoLUV(xyz, referenceWhiteXYZ(rw));
}

Eigen::Vector3d convXYZtoLUV(const Eigen::Vector3d &xyz, const Eigen::Vector3d &white) {
    constexpr double sixOver29Cubed = 0.20689655172413793 * 0.20689655172413793 * 0.20689655172413793;
    constexpr double twentyNineOver3Cubed = 9.666666666666666 * 9.666666666666666 * 9.666666666666666;
    double yr = xyz.y() / white.y();
    double L = sixOver29Cubed < yr ? 116.0 * std::pow(yr, cubeRootExponent) - 16.0 : twentyNineOver3Cubed * yr;
    // Black has chromaticity (0, 0) and L = 0, so the factor 13 L below brings its u* and v* to 0
    // even though its u'v' differs from the white's.
    Eigen::Vector2d uv = uvPrime(chromaticity(xyz));
    Eigen::Vector2d uvWhite = uvPrime(chromaticity(white));
    return Eigen::Vector3d(L, 13.0 * L * (uv.x() - uvWhite.x()), 13.0 * L * (uv.y() - uvWhite.y()));
}

Eigen::Vector3d convLUVtoXYZ(const Eigen::Vector3d &luv, ReferenceWhite rw) {
    return convLUVtoXYZ(luv, referenceWhiteXYZ(rw));
}

Eigen::Vector3d convLUVtoXYZ(const Eigen::Vector3d &luv, const Eigen::Vector3d &white) {
    // The reciprocal of twentyNineOver3Cubed, undoing the linear branch of convXYZtoLUV, which
    // ends at L = 8. L = 50 takes the cube instead: (66 / 116)^3 = 0.1842, so Y = 18.42 for a
    // white of Y = 100.
    constexpr double threeOver29Cubed = 0.10344827586206896 * 0.10344827586206896 * 0.10344827586206896;
    double L = luv.x();
    Eigen::Vector2d uvWhite = uvPrime(chromaticity(white));
    double f = (L + 16.0) / 116.0;
    double Y = L > 8.0 ? white.y() * f * f * f : white.y() * L * threeOver29Cubed;
    double u = luv.y() / (13.0 * L) + uvWhite.x();
    double v = luv.z() / (13.0 * L) + uvWhite.y();
    // With D = X + 15 Y + 3 Z, u = 4 X / D and v = 9 Y / D; putting D = 9 Y / v into these gives X
    // and Z.
    double X = 9.0 * u * Y / (4.0 * v);
    double Z = (12.0 - 3.0 * u - 20.0 * v) * Y / (4.0 * v);
    return Eigen::Vector3d(X, Y, Z);
}

Eigen::Vector3d normalizeRGB(const Eigen::Vector3d &rgb) {
    double m = std::max(rgb.x(), std::max(rgb.y(), rgb.z()));
    // The explicit Vector3d gives both arms one type, since rgb / m is an Eigen expression.
    return m > 1.0 ? Eigen::Vector3d(rgb / m) : rgb;
}

double blackbodySPD(unsigned int wavelength, unsigned int temperature) {
    // Planck's second and first radiation constants, folded with the unit factors (nm to um, and
    // the powers of ten of the result in W per m^3).
    constexpr double c2 = 14.387863142323088;
    constexpr double c1 = 374.18316261676154;
    double micrometres = static_cast<double>(wavelength) * 0.001;
    // For 560 nm and 3000 K the exponent is 14.388 / (3000 * 0.56 * 0.001) = 8.56.
    double e = std::exp(c2 / (static_cast<double>(temperature) * micrometres * 0.001));
    return c1 / ((e - 1.0) * (std::pow(micrometres, 5) * 1e-12));
}

} // namespace Corvantis
