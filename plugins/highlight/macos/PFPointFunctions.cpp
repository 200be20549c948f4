// Point and screen functions of the highlight position; see PFPointFunctions.h.
#include "macos/PFPointFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "macos/presentation_helper.h"

namespace hvx::highlights {

long screenContainingPoint(PFPoint p, const std::vector<PFScreen>& screens) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (screens[i].frame.contains(p)) return static_cast<long>(i);
    }
    return -1;
}

// Measures the point against the four border lines of each screen and keeps the nearest result.
// For a 1920 x 1080 screen at the origin, (2000, 500) gives (1919, 500) on the right edge, at
// squared distance 81 * 81 = 6561. A point inside a screen is moved to the border too, so callers
// first check that no screen holds it.
PFPoint findPointOnTheEdgeOfScreen(PFPoint p, const std::vector<PFScreen>& screens) {
    double best_distance = std::numeric_limits<float>::max();
    PFPoint best{0, 0};
    for (auto const& s : screens) {
        double const x = s.frame.x, y = s.frame.y, w = s.frame.width, h = s.frame.height;
        // The far edges lie at w - 1 and h - 1, the last whole position inside the frame, so the
        // result does not land just outside the screen.
        PFPoint const edges[4][2] = {
            {{x, y}, {x + w - 1, y}},                  // bottom
            {{x + w - 1, y}, {x + w - 1, y + h - 1}},  // right
            {{x, y + h - 1}, {x + w - 1, y + h - 1}},  // top
            {{x, y + h - 1}, {x, y}},                  // left
        };
        for (auto const& edge : edges) {
            PFPoint const c = nearestPointToVHSegment(p, edge[0], edge[1]);
            double const d = distanceSquared(c, p);
            // The strict comparison keeps the earlier screen and edge on a tie.
            if (d < best_distance) {
                best = c;
                best_distance = d;
            }
        }
    }
    return best;
}

// The vertical test comes first, so a segment whose ends coincide is treated as vertical instead
// of being refused.
PFPoint nearestPointToVHSegment(PFPoint p, PFPoint a, PFPoint b) {
    if (std::fabs(a.x - b.x) < 0.0001) return partialNearestPointToSegment(p, a, b);
    if (std::fabs(a.y - b.y) < 0.0001) {
        return PFPoint{std::clamp(p.x, std::min(a.x, b.x), std::max(a.x, b.x)), a.y};
    }
    throw std::invalid_argument("unexpected input");
}

double distanceSquared(PFPoint a, PFPoint b) { return sqr(a.x - b.x) + sqr(a.y - b.y); }

double distance(PFPoint a, PFPoint b) { return std::sqrt(distanceSquared(a, b)); }

PFPoint middle(PFPoint a, PFPoint b) { return PFPoint{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// c becomes the midpoint of p and the result: (1, 1) about (3, 3) gives (5, 5).
PFPoint reflectPointRelativelyTo(PFPoint p, PFPoint c) { return PFPoint{2 * c.x - p.x, 2 * c.y - p.y}; }

PFPoint transposePoint(double x, double y) { return PFPoint{y, x}; }

double sqr(double x) { return x * x; }

bool isEqual(double a, double b) { return std::fabs(a - b) < 0.0001; }

// Much coarser than isEqual: 10 and 10.9 count as equal here, 10 and 11 do not.
bool AreEqualWithTolerance(double a, double b) { return std::fabs(a - b) < 1; }

// The ends may come in either order, as the left edge of a screen runs from top to bottom;
// std::clamp needs the smaller bound first.
PFPoint partialNearestPointToSegment(PFPoint p, PFPoint a, PFPoint b) {
    return PFPoint{a.x, std::clamp(p.y, std::min(a.y, b.y), std::max(a.y, b.y))};
}

bool PFSimilarRects(const PFRect& a, const PFRect& b) { return util::presentation_helper_osx::is_rects_similar(a, b); }

PFPoint convertPointFromDesktop(const PFOverlayWindow* window, PFPoint point) {
    if (window == nullptr) return PFPoint{0, 0};
    PFRect const r = window->convertRectFromScreen(PFRect{point.x, point.y, 100, 100});
    return PFPoint{r.x, r.y};
}

}  // namespace hvx::highlights
