/*
 * Computes colour temperature with Duv, converts RGB to and from hue, saturation and value, and
 * turns L*a*b* into lightness, chroma and hue. The functions keep no state and work in degrees of
 * hue. rgbOfHSV picks its case from h / 60 without wrapping, so a hue from outside [0, 360) has to
 * pass through wrapHue first.
 */
#include "color/ColorFormulas.h"

#include <algorithm>
#include <cmath>

namespace Corvantis {

namespace {

constexpr double degreesPerRadian = 57.29577951308232;

// Horner evaluation of c[0] a^6 + c[1] a^5 + ... + c[6].
double poly6(const double (&c)[7], double a) {
    double result = c[0];
    for (int i = 1; i < 7; ++i)
        result = result * a + c[i];
    return result;
}

} // namespace

Eigen::Vector2d cctOf(double x, double y) {
    // Distance from the Planckian locus in the CIE 1960 diagram, then polynomial fits in the
    // angle `a` around (0.292, 0.24) for the temperature and its correction.
    static constexpr double lbbFit[7] = {-0.0037146, 0.0560614, -0.3307009, 0.9750013, -1.5008606, 1.115559, -0.177348};
    static constexpr double t1LowFit[7] = {-3.23255e-5,   0.0003570016, -0.001589747, 0.0036196568,
                                           -0.0043534788, 0.0021595434, 0.0005308409};
    static constexpr double pLowFit[7] = {-23.52495,  271.83365,  -1178.5121, 2511.70136,
                                          -2796.6888, 1492.84136, -232.75027};
    static constexpr double t1HighFit[7] = {-0.0026653835, 0.0417781315, -0.273172022, 0.953570888,
                                            -1.873907584,  1.964980251,  -0.858308927};
    static constexpr double pHighFit[7] = {-1731364.909,   27482732.935,  -181749963.507, 640976356.945,
                                           -1271412909.56, 1344881606.14, -592685060.6};
    static constexpr double aboveFit[7] = {-943.53083,  21046.8274, -195000.61, 960532.935,
                                           -2652991.38, 3895617.42, -2375815.8};
    static constexpr double belowFit[7] = {508.57956,  -13210.07,   141015.38, -793406.005,
                                           2485269.54, -4114369.58, 2815177.1};

    double d = -2.0 * x + 12.0 * y + 3.0;
    double du = 4.0 * x / d - 0.292;
    double dv = (9.0 * y / d) * 0.6666666666666666 - 0.24;
    double lfp = std::sqrt(du * du + dv * dv);
    // atan returns -pi/2 to pi/2; adding pi to negative results makes the angle run on past pi/2,
    // where the fits continue. Chromaticity (0.3127, 0.3290) has du = -0.0942 and dv = 0.0722, so
    // a = 2.49.
    double a = std::atan(dv / du);
    if (a < 0.0)
        a += 3.141592653589793;
    double lbb = poly6(lbbFit, a);
    // Both lengths lie along the same angle, so a positive difference puts the point beyond the
    // locus: 0.1187 - 0.1155 = 0.0032 in the example above.
    double duv = lfp - lbb;
    double t1, p;
    if (a < 2.54) {
        t1 = 1.0 / poly6(t1LowFit, a);
        p = poly6(pLowFit, a);
    } else {
        t1 = 1.0 / poly6(t1HighFit, a);
        p = poly6(pHighFit, a);
    }
    // p is the shift at Duv = 0.01, where lfp = lbb + 0.01 and both factors are 1; on the locus
    // the shift is 0.
    double deltaT = p * ((lbb + 0.01) / lfp) * (duv / 0.01);
    double t2 = t1 - deltaT;
    // log10 of zero or a negative number would feed an infinity or NaN into the fits.
    double c = t2 > 0.0 ? std::log10(t2) : -100000.0;
    double correction;
    if (duv >= 0.0) {
        correction = poly6(aboveFit, c);
    } else {
        // belowFit applies in full at Duv = -0.03 and fades with the square, so -0.015 takes a
        // quarter of it.
        double scale = std::fabs(duv / 0.03);
        correction = poly6(belowFit, c) * scale * scale;
    }
    return Eigen::Vector2d(t2 - correction, duv);
}

Eigen::Vector3d hsvOf(const Eigen::Vector3d &rgb) {
    double r = rgb.x(), g = rgb.y(), b = rgb.z();
    double v = std::max(r, std::max(g, b));
    double delta = v - std::min(r, std::min(g, b));
    double sextant = 0.0;
    if (delta != 0.0) {
        // v is a copy of one channel, so exact comparison works, and red wins ties. (1, 0, 0.5)
        // gives sextant -0.5, then -30, then 330 degrees.
        if (v == r)
            sextant = std::fmod((g - b) / delta, 6.0);
        else if (v == g)
            sextant = (b - r) / delta + 2.0;
        else
            sextant = (r - g) / delta + 4.0;
    }
    double h = 60.0 * sextant;
    if (h < 0.0)
        h += 360.0;
    return Eigen::Vector3d(h, v != 0.0 ? delta / v : 0.0, v);
}

Eigen::Vector3d rgbOfHSV(double h, double s, double v) {
    double c = v * s;
    double sextant = h / 60.0;
    // The middle component: 330 degrees at full s and v has sextant 5.5 and x = 0.5, giving back
    // (1, 0, 0.5).
    double x = c * (1.0 - std::fabs(std::fmod(sextant, 2.0) - 1.0));
    double m = v - c;
    Eigen::Vector3d rgb;
    if (sextant < 1.0)
        rgb = {c, x, 0.0};
    else if (sextant < 2.0)
        rgb = {x, c, 0.0};
    else if (sextant < 3.0)
        rgb = {0.0, c, x};
    else if (sextant < 4.0)
        rgb = {0.0, x, c};
    else if (sextant < 5.0)
        rgb = {x, 0.0, c};
    else
        rgb = {c, 0.0, x};
    return Eigen::Vector3d(rgb.x() + m, rgb.y() + m, rgb.z() + m);
}

double wrapHue(double h) {
    // fmod, not repeated subtraction, which would never end for a huge h.
    h = std::fmod(h, 360.0);
    if (h < 0.0)
        h += 360.0;
    // Adding 360 to a tiny negative such as -1e-20 rounds to exactly 360, which this second test
    // folds to 0.
    if (h >= 360.0)
        h -= 360.0;
    return h;
}

Eigen::Vector3d lchOf(const Eigen::Vector3d &lab) {
    // atan2 keeps the quadrant and copes with a* = 0: (50, 0, -20) gives -90, then 270 degrees,
    // with chroma 20.
    double h = std::atan2(lab.z(), lab.y()) * degreesPerRadian;
    if (h < 0.0)
        h += 360.0;
    if (h >= 360.0)
        h -= 360.0;
    return Eigen::Vector3d(lab.x(), std::sqrt(lab.y() * lab.y() + lab.z() * lab.z()), h);
}

} // namespace Corvantis
