// Points and screens of the highlight position: which screen holds a point,
// the nearest point on the border of the screens, and the small point
// functions around them.
#pragma once

#include <vector>

#include "macos/PFView.h"

namespace hvx::highlights {

using PFScreen = platform::screens::screen;

// The first screen whose frame holds the point; -1 when none does.
long screenContainingPoint(PFPoint p, const std::vector<PFScreen>& screens);
// The nearest point on the border of any screen; (0, 0) without screens.
PFPoint findPointOnTheEdgeOfScreen(PFPoint p, const std::vector<PFScreen>& screens);
// Raises std::invalid_argument "unexpected input" for a segment that is
// neither vertical nor horizontal.
PFPoint nearestPointToVHSegment(PFPoint p, PFPoint a, PFPoint b);
double distanceSquared(PFPoint a, PFPoint b);
double distance(PFPoint a, PFPoint b);
PFPoint middle(PFPoint a, PFPoint b);
PFPoint reflectPointRelativelyTo(PFPoint p, PFPoint c);
PFPoint transposePoint(double x, double y);
double sqr(double x);
bool isEqual(double a, double b);
bool AreEqualWithTolerance(double a, double b);
// The vertical case of nearestPointToVHSegment, unchecked.
PFPoint partialNearestPointToSegment(PFPoint p, PFPoint a, PFPoint b);
bool PFSimilarRects(const PFRect& a, const PFRect& b);
// The origin of the window's conversion from screen to window of the
// 100 x 100 rectangle at the point; (0, 0) without a window.
PFPoint convertPointFromDesktop(const PFOverlayWindow* window, PFPoint point);

}  // namespace hvx::highlights
