/*
 * Projects XYZ colours to xy points, builds the convex hull around such points and tests whether a
 * point lies in it. The functions share no state, but hullContains depends on the
 * counter-clockwise order that convexHull produces.
 */
#include "tools/console/Chromaticity.h"

#include <algorithm>
#include <cmath>

namespace Corvantis::Console {

namespace {

// Positive when o, a, b turn left, negative for a right turn, 0 on a line: (0,0), (1,0), (0,1)
// gives 1.
double cross(const Point &o, const Point &a, const Point &b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
}

double distanceToSegment(const Point &p, const Point &a, const Point &b) {
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double length2 = dx * dx + dy * dy;
    // A segment of zero length takes t = 0, which measures the distance to a and avoids dividing
    // by zero.
    double t = length2 > 0 ? ((p.first - a.first) * dx + (p.second - a.second) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.first - (a.first + t * dx), p.second - (a.second + t * dy));
}

} // namespace

bool chromaticityOf(const Eigen::Vector3d &xyz, Point &xy) {
    const double sum = xyz.x() + xyz.y() + xyz.z();
    if (!std::isfinite(sum) || !(sum > 0))
        return false;
    xy = {xyz.x() / sum, xyz.y() / sum};
    return std::isfinite(xy.first) && std::isfinite(xy.second);
}

std::map<std::string, Point> emitterChromaticities(const std::map<std::string, Eigen::Vector3d> &basis) {
    std::map<std::string, Point> result;
    for (const auto &emitter : basis) {
        Point xy;
        if (chromaticityOf(emitter.second, xy))
            result.emplace(emitter.first, xy);
    }
    return result;
}

std::vector<Point> convexHull(std::vector<Point> points) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3)
        return points;
    // Andrew's monotone chain.
    std::vector<Point> hull(2 * points.size());
    std::size_t k = 0;
    for (const Point &p : points) {
        // Drops the last point while it makes no left turn; "<=" also removes collinear points.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    // The way back builds the upper chain; lower keeps it from popping points of the finished
    // lower chain.
    for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The last point added is the first one again, so it is left off.
    hull.resize(k - 1);
    return hull;
}

bool hullContains(const std::vector<Point> &hull, Point point, double tolerance) {
    if (hull.empty())
        return false;
    if (hull.size() == 1)
        return std::hypot(point.first - hull[0].first, point.second - hull[0].second) <= tolerance;
    if (hull.size() == 2)
        return distanceToSegment(point, hull[0], hull[1]) <= tolerance;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const Point &a = hull[i];
        const Point &b = hull[(i + 1) % hull.size()];
        // Right of an edge is outside, unless the point is within tolerance of that edge.
        if (cross(a, b, point) < 0 && distanceToSegment(point, a, b) > tolerance)
            return false;
    }
    return true;
}

} // namespace Corvantis::Console
