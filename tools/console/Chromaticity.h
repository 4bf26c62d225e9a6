#pragma once

// CIE 1931 xy chromaticities of a colour's emitters and the gamut they span, for the console's
// chromaticity diagram and for checking a requested point before `setxy` is asked to reach it.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace Corvantis::Console {

using Point = std::pair<double, double>;

/// (x, y) of an XYZ triple; nothing (false) for black or a triple that is not finite.
bool chromaticityOf(const Eigen::Vector3d &xyz, Point &xy);

/// The chromaticity of every emitter that has one, by name.
std::map<std::string, Point> emitterChromaticities(const std::map<std::string, Eigen::Vector3d> &basis);

/// The convex hull of the points, counter-clockwise, without repeated or collinear points (one
/// or two points for degenerate sets).
std::vector<Point> convexHull(std::vector<Point> points);

/// Whether `point` lies inside the convex polygon `hull` (counter-clockwise) or on its edge,
/// within `tolerance`. A single point or a segment contains only points on it.
bool hullContains(const std::vector<Point> &hull, Point point, double tolerance = 1e-9);

} // namespace Corvantis::Console
