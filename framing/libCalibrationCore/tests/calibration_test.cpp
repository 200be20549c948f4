// The linear pan/tilt model, the linear calibrations, the zoom split and the lens-distortion
// calibrations; the undistortion is checked against OpenCV's own undistortPoints.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "common/testing/cadro_root_test.h"
#include "hvx/calibration/camera_calibration.hpp"
#include "hvx/calibration/opencv_camera_calibration.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/keen_frame/linear_camera_calibration.hpp"
#include "hvx/linear_calibration/linear_calibration.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx {
namespace {

using hvx::testing::ErrorOf;
namespace lc = linear_calibration;
namespace rt = rad_tan_transform;

// 1920x1080 over pan -30..30 and tilt -17..17.
lc::LinearCalibration Model() { return lc::LinearCalibration({1920, 1080}, {-30, -17}, {30, 17}); }

// Checks the conversions against values worked out by hand, largely through tables of cases run in
// a loop. Errors are compared as text: for the slot-based model an empty string means no error,
// and for the throwing classes the expected exception type is named with its message. The lens
// undistortion is instead compared with cv2 run in a Python process, so that test needs
// /usr/bin/python3 with cv2 and numpy. Each test builds its own calibrations, so the tests do not
// depend on their order.
std::string ErrorText(const lc::Error& error) { return error.error() ? error.error() : ""; }

// The accepted points fix both slopes and the vertical flip: (480, 810) is a quarter across and a
// quarter up, so pan is -30 + 60 / 4 = -15 and tilt is -17 + 34 / 4 = -8.5. The edges are
// accepted, while half a pixel beyond them is refused.
TEST(LinearCalibrationTest, pixels_and_pan_tilt_map_linearly_with_points_outside_refused) {
  struct Case {
    lc::Point2f point;
    float pan, tilt;
    std::string error;
  };
  const Case cases[] = {
      {{0, 1080}, -30, -17, ""},
      {{1920, 0}, 30, 17, ""},
      {{960, 540}, 0, 0, ""},
      {{0, 0}, -30, 17, ""},
      {{480, 810}, -15, -8.5f, ""},
      {{-0.5f, 0}, 0, 0, "Invalid argument: point is out of calibration rect"},
      {{1921, 10}, 0, 0, "Invalid argument: point is out of calibration rect"},
      {{10, 1080.5f}, 0, 0, "Invalid argument: point is out of calibration rect"},
  };
  lc::LinearCalibration model = Model();
  for (const Case& c : cases) {
    lc::Error error;
    // Filled beforehand, so that an accepted point passes only if the model empties the slot
    // itself.
    error.SetError("left over");
    lc::PanTilt t = model.PixelToPanTilt(c.point, error);
    EXPECT_EQ(ErrorText(error), c.error) << c.point.x << "," << c.point.y;
    // Refused points are compared too: they must give 0 and 0 along with the error.
    EXPECT_FLOAT_EQ(t.pan, c.pan) << c.point.x << "," << c.point.y;
    EXPECT_FLOAT_EQ(t.tilt, c.tilt) << c.point.x << "," << c.point.y;
  }

  // Beyond the range: clamped into the frame without an error, unclamped by CalculatePoint.
  lc::Error error;
  error.SetError("left over");
  lc::Point2f clamped = model.PanTiltToPixel({40, -20}, error);
  EXPECT_EQ(error.error(), nullptr);
  EXPECT_FLOAT_EQ(clamped.x, 1920);
  EXPECT_FLOAT_EQ(clamped.y, 1080);
  lc::Point2f raw = model.CalculatePoint({40, -20});
  // Pan 40 lies 70 degrees from the left edge, and 1920 * 70 / 60 = 2240. Tilt -20 lies 3 degrees
  // below the range, which puts the row near 1175.
  EXPECT_FLOAT_EQ(raw.x, 2240);
  EXPECT_GT(raw.y, 1080);
  lc::Point2f inside = model.PanTiltToPixel({-15, 8.5f}, error);
  // Pan -15 is a quarter across, and tilt 8.5 is three quarters up, so the row is 1080 - 810 =
  // 270.
  EXPECT_FLOAT_EQ(inside.x, 480);
  EXPECT_FLOAT_EQ(inside.y, 270);
}

// At zoom 2 around the centre, the height is 1080 / 2 = 540 and the width 540 * 16 / 9 = 960,
// which leaves 480 columns and 270 rows on either side.
TEST(LinearCalibrationTest, ptz_and_pixel_rectangles_convert_both_ways) {
  lc::LinearCalibration model = Model();
  const float aspect = 1920.0f / 1080.0f;
  struct Case {
    lc::PTZ ptz;
    // Width over height of the wanted rectangle; 3 at zoom 1 asks for 3 * 1080 = 3240 columns
    // before the cut.
    float aspect;
    lc::Rect2f rect;
    std::string error;
  };
  const Case cases[] = {
      {{0, 0, 1}, aspect, {0, 0, 1920, 1080}, ""},
      {{0, 0, 2}, aspect, {480, 270, 960, 540}, ""},
      // The top-right corner of the range at zoom 2: pushed back inside at the right, up to 0 at the top.
      {{30, 17, 2}, aspect, {960, 0, 960, 540}, ""},
      // Wider than the frame: the width is cut to the frame's.
      {{0, 0, 1}, 3.0f, {0, 0, 1920, 1080}, ""},
      {{0, 0, 0.5f}, aspect, {0, 0, 0, 0}, "Invalid zoom argument: must be >= 1"},
      {{30.5f, 0, 1}, aspect, {0, 0, 0, 0}, "Invalid argument: pan/tilt is out of range"},
      {{0, -17.5f, 1}, aspect, {0, 0, 0, 0}, "Invalid argument: pan/tilt is out of range"},
  };
  for (const Case& c : cases) {
    lc::Error error;
    lc::Rect2f r = model.PTZ2PixelsRect2f(c.ptz, c.aspect, error);
    const std::string label = std::to_string(c.ptz.pan) + "," + std::to_string(c.ptz.tilt) + "," + std::to_string(c.ptz.zoom);
    EXPECT_EQ(ErrorText(error), c.error) << label;
    // The aspect and the divisions round in float, hence a tolerance instead of exact equality.
    EXPECT_NEAR(r.x, c.rect.x, 1e-3) << label;
    EXPECT_NEAR(r.y, c.rect.y, 1e-3) << label;
    EXPECT_NEAR(r.width, c.rect.width, 1e-3) << label;
    EXPECT_NEAR(r.height, c.rect.height, 1e-3) << label;
  }

  // The reverse direction: 540 of 1080 rows cover 17 of 34 degrees, so the zoom is 2 whatever the
  // width. A height of 1e-6 is below the limit of 1e-5, and a rectangle from 1000 that is 1000
  // wide ends at 2000, beyond the frame's 1920.
  struct Back {
    lc::Rect2f rect;
    lc::PTZ ptz;
    std::string error;
  };
  const Back backs[] = {
      {{0, 0, 1920, 1080}, {0, 0, 1}, ""},
      {{480, 270, 960, 540}, {0, 0, 2}, ""},
      // The zoom comes from the height alone.
      {{0, 270, 1920, 540}, {0, 0, 2}, ""},
      {{0, 0, 1920, 1e-6f}, {0, 0, 1}, "Invalid input rect: non-positive size"},
      {{0, 0, 0, 10}, {0, 0, 1}, "Invalid input rect: non-positive size"},
      {{1000, 0, 1000, 10}, {0, 0, 1}, "Invalid argument: point is out of calibration rect"},
  };
  for (const Back& b : backs) {
    lc::Error error;
    lc::PTZ p = model.PixelsRect2f2PTZ(b.rect, error);
    EXPECT_EQ(ErrorText(error), b.error) << b.rect.x << "," << b.rect.width;
    // Refused rectangles expect the neutral pan 0, tilt 0 and zoom 1.
    EXPECT_NEAR(p.pan, b.ptz.pan, 1e-4) << b.rect.x;
    EXPECT_NEAR(p.tilt, b.ptz.tilt, 1e-4) << b.rect.x;
    EXPECT_NEAR(p.zoom, b.ptz.zoom, 1e-4) << b.rect.x;
  }
}

TEST(LinearCalibrationTest, angular_rectangles_are_sized_by_the_pan_span_and_zoomed_by_the_tilt_span) {
  lc::LinearCalibration model = Model();
  // The pan extent is 60 / 2 = 30 and the tilt extent 30 / (60 / 34) = 17, both centred on (4, 2):
  // pan from -11 to 19 and tilt from -6.5 to 10.5.
  lc::AngularRect r = model.PTZ2AngularRect2f({4, 2, 2}, 60.0f / 34.0f);
  EXPECT_FLOAT_EQ(r.bottom_left.pan, -11);
  EXPECT_FLOAT_EQ(r.top_right.pan, 19);
  EXPECT_FLOAT_EQ(r.bottom_left.tilt, -6.5f);
  EXPECT_FLOAT_EQ(r.top_right.tilt, 10.5f);
  // The position returns unchanged because the aspect equals the ratio of the spans: 34 / 17 = 2
  // is the zoom that went in.
  lc::PTZ back = model.AngularRect2f2PTZ(r);
  EXPECT_FLOAT_EQ(back.pan, 4);
  EXPECT_FLOAT_EQ(back.tilt, 2);
  EXPECT_FLOAT_EQ(back.zoom, 2);
  // No height: the neutral position.
  lc::PTZ flat = model.AngularRect2f2PTZ({{-5, 3}, {5, 3}});
  EXPECT_EQ(flat.pan, 0);
  EXPECT_EQ(flat.tilt, 0);
  EXPECT_EQ(flat.zoom, 1);
}

TEST(LinearCameraCalibrationTest, the_models_errors_become_runtime_errors) {
  keen_frame::LinearCameraCalibration calibration({1920, 1080}, {-30, -17}, {30, 17});
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(calibration.resolution(), (Size{1920, 1080}));
  PanTilt centre = calibration.PixelToPanTilt({960, 540});
  EXPECT_FLOAT_EQ(centre.pan, 0);
  EXPECT_FLOAT_EQ(centre.tilt, 0);
  PanTilt corner = calibration.PixelToPanTilt({0, 0});
  EXPECT_FLOAT_EQ(corner.pan, -30);
  EXPECT_FLOAT_EQ(corner.tilt, 17);
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { calibration.PixelToPanTilt({1921, 10}); }),
            "Invalid argument: point is out of calibration rect");
  // This call and the next each break one condition only, so each message can come from just one
  // check.
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { calibration.PTZ2PixelsRect2f({0, 0, 0.9f}, 1.5f); }),
            "Invalid zoom argument: must be >= 1");
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { calibration.PTZ2PixelsRect2f({-31, 0, 1}, 1.5f); }),
            "Invalid argument: pan/tilt is out of range");
  Rect2f rect = calibration.PTZ2PixelsRect2f({0, 0, 2}, 1920.0f / 1080.0f);
  EXPECT_NEAR(rect.x, 480, 1e-3);
  EXPECT_NEAR(rect.width, 960, 1e-3);
  // Pan 60 is twice the limit, yet it clamps to the right edge without an exception, unlike a
  // pixel outside the frame.
  Point2f beyond = calibration.PanTiltToPixel({60, 0});
  EXPECT_FLOAT_EQ(beyond.x, 1920);
  // At zoom 4 the pan extent is 15 and the tilt extent 8.5, and 34 / 8.5 gives the 4 back.
  PTZ ptz = calibration.AngularRect2f2PTZ(calibration.PTZ2AngularRect2f({1, 2, 4}, 60.0f / 34.0f));
  EXPECT_FLOAT_EQ(ptz.pan, 1);
  EXPECT_FLOAT_EQ(ptz.tilt, 2);
  EXPECT_FLOAT_EQ(ptz.zoom, 4);

  // Used through the interface alone; the bottom edge must still give the minimum tilt.
  std::unique_ptr<calibration::CameraCalibration> copy = calibration.Clone();
  EXPECT_EQ(copy->resolution(), (Size{1920, 1080}));
  EXPECT_FLOAT_EQ(copy->PixelToPanTilt({0, 1080}).tilt, -17);
}

TEST(LinearCameraCalibrationTest, the_multizoom_form_knows_zoom_one_alone) {
  keen_frame::LinearMultizoomCameraCalibration multi({1920, 1080}, {-30, -17}, {30, 17});
  keen_frame::LinearCameraCalibration single({1920, 1080}, {-30, -17}, {30, 17});
  EXPECT_EQ(multi.AvailableCalibrationZoomValues(), std::vector<float>{1.0f});
  EXPECT_FLOAT_EQ(multi.PixelToPanTilt({100, 200}, 1).pan, single.PixelToPanTilt({100, 200}).pan);
  // A zoom this close to 1 counts as 1, whereas 1.01 in the table below is refused.
  EXPECT_FLOAT_EQ(multi.PixelToPanTilt({100, 200}, 1.000001f).tilt, single.PixelToPanTilt({100, 200}).tilt);
  EXPECT_FLOAT_EQ(multi.PanTiltToPixel({10, 5}, 1).x, single.PanTiltToPixel({10, 5}).x);
  // Equal addresses show that a held calibration is returned, not one built for the call.
  EXPECT_EQ(&multi.CalibrationFor(1), &multi.CalibrationFor(1));
  EXPECT_EQ(multi.CalibrationFor(1).resolution(), (Size{1920, 1080}));

  struct Case {
    float zoom;
    // The zoom is expected without trailing zeros: 2, 1.01 and 0.
    std::string text;
  };
  const Case cases[] = {
      {2, "Linear Calibration supports only zoom equal to 1.0, got: 2"},
      {1.01f, "Linear Calibration supports only zoom equal to 1.0, got: 1.01"},
      {0, "Linear Calibration supports only zoom equal to 1.0, got: 0"},
  };
  // The zoom check comes first in all three operations, so they share one message; the pixel and
  // pan/tilt passed here are valid.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { multi.PixelToPanTilt({1, 1}, c.zoom); }), c.text);
    EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { multi.PanTiltToPixel({1, 1}, c.zoom); }), c.text);
    EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { multi.CalibrationFor(c.zoom); }), c.text);
  }
  std::unique_ptr<calibration::MultizoomCameraCalibration> copy = multi.Clone();
  EXPECT_EQ(copy->resolution(), (Size{1920, 1080}));
  EXPECT_FLOAT_EQ(copy->PixelToPanTilt({1920, 0}, 1).pan, 30);
}

TEST(ZoomUtilsTest, a_total_zoom_splits_into_digital_and_optical_parts) {
  struct Case {
    float digital_first, max_optical, total, digital, optical;
  };
  // In the second row the optics stop at 4, leaving 6 / 4 = 1.5 to the digital part. In the
  // fourth, 2 is taken digitally first and 3 / 2 = 1.5 remains for the optics. In the third, the
  // total stays below the digital-first zoom, so the optical part is 1.
  const Case cases[] = {
      {1, 4, 2, 1, 2}, {1, 4, 6, 1.5f, 4}, {2, 4, 1.5f, 1.5f, 1}, {2, 4, 3, 2, 1.5f}, {2, 4, 10, 2.5f, 4},
  };
  for (const Case& c : cases) {
    auto [digital, optical] = calibration::utils::CalculateZoomComponents(c.digital_first, c.max_optical, c.total);
    EXPECT_FLOAT_EQ(digital, c.digital) << c.digital_first << " " << c.max_optical << " " << c.total;
    EXPECT_FLOAT_EQ(optical, c.optical) << c.digital_first << " " << c.max_optical << " " << c.total;
  }
  // The centre is the fixed point of the scaling, so it must not move at any zoom.
  for (float zoom : {1.0f, 2.0f, 3.7f}) {
    Point2f centre = calibration::utils::ZoomedPixelToFullSizeFrame({960, 540}, {1920, 1080}, zoom);
    EXPECT_FLOAT_EQ(centre.x, 960) << zoom;
    EXPECT_FLOAT_EQ(centre.y, 540) << zoom;
  }
  Point2f corner = calibration::utils::ZoomedPixelToFullSizeFrame({0, 0}, {1920, 1080}, 2);
  EXPECT_FLOAT_EQ(corner.x, 480);
  EXPECT_FLOAT_EQ(corner.y, 270);
}

// A lens of mild barrel distortion for 1920x1080.
rt::OpticalParams Lens(float fx = 1000) {
  rt::OpticalParams p;
  p.fx = fx;
  // Slightly different from fx, so that mixing up the two axes would show in the results.
  p.fy = fx * 1.01f;
  p.k1 = -0.12f;
  p.k2 = 0.03f;
  p.k3 = -0.004f;
  p.p1 = 0.0012f;
  p.p2 = -0.0008f;
  // The principal point is off the frame centre (960, 540), which keeps the two from being
  // interchangeable in the tests.
  p.cx = 955;
  p.cy = 548;
  return p;
}

TEST(UndistortTest, matches_opencvs_undistort_points) {
  const rt::OpticalParams p = Lens();
  std::vector<Point2f> points;
  // The grid runs from edge to edge and includes the principal point (955, 548), where the
  // distortion vanishes, so weak and strong distortion are both covered.
  for (float x : {0.0f, 137.5f, 480.0f, 955.0f, 1400.0f, 1919.0f}) {
    for (float y : {0.0f, 270.0f, 548.0f, 901.25f, 1079.0f}) points.push_back({x, y});
  }
  // Streams write six significant digits by default, enough for coordinates such as 901.25.
  std::ostringstream list;
  for (const Point2f& q : points) list << "[" << q.x << "," << q.y << "],";
  std::ostringstream script;
  // OpenCV expects the coefficients in the order k1, k2, p1, p2, k3, so k3 goes last. P=K brings
  // the result back to pixels; without it cv2 returns normalised coordinates.
  script << "import cv2, numpy as np; "
         << "K = np.array([[" << p.fx << ",0," << p.cx << "],[0," << p.fy << "," << p.cy << "],[0,0,1]]); "
         << "D = np.array([" << p.k1 << "," << p.k2 << "," << p.p1 << "," << p.p2 << "," << p.k3 << "]); "
         << "pts = np.array([" << list.str() << "], np.float64).reshape(-1, 1, 2); "
         << "u = cv2.undistortPoints(pts, K, D, P=K).reshape(-1, 2); "
         << "print(' '.join('%.6f %.6f' % (a, b) for a, b in u))";
  // The script stands in double quotes on the command line, so it uses only single quotes itself.
  auto result = hvx::testing::run_command("/usr/bin/python3 -c \"" + script.str() + "\"");
  // Stops the test here, since the output of a failed run holds no numbers to read; the output is
  // shown as the reason.
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  // The script prints one pair per point in the order of the list, so reading in step matches them
  // up.
  for (const Point2f& q : points) {
    double ex = 0, ey = 0;
    ASSERT_TRUE(in >> ex >> ey) << result.output;
    Point2f u = rt::UndistortNormalized(p, q);
    // Leaves room for float arithmetic here against the np.float64 points given to cv2.
    EXPECT_NEAR(u.x, ex, 1e-3) << q.x << "," << q.y;
    EXPECT_NEAR(u.y, ey, 1e-3) << q.x << "," << q.y;
  }
}

TEST(OpenCVCameraCalibrationTest, angles_are_measured_from_the_frame_centre) {
  // All distortion coefficients stay 0, so undistorting and distorting must both return the point
  // unchanged.
  rt::OpticalParams straight;
  straight.fx = 1000;
  straight.fy = 1000;
  straight.cx = 940;
  straight.cy = 530;
  for (Point2f q : {Point2f{0, 0}, Point2f{1234.5f, 77}}) {
    Point2f u = rt::UndistortNormalized(straight, q);
    Point2f d = rt::DistortNormalized(straight, q);
    EXPECT_FLOAT_EQ(u.x, q.x);
    EXPECT_FLOAT_EQ(u.y, q.y);
    EXPECT_FLOAT_EQ(d.x, q.x);
    EXPECT_FLOAT_EQ(d.y, q.y);
  }
  // The digital zoom scales about the centre, so (960, 540) stays at angle 0, even though the
  // principal point is (940, 530).
  for (float digital : {1.0f, 2.0f, 3.5f}) {
    calibration::OpenCVCameraCalibration c({straight, {1920, 1080}}, digital);
    PanTilt t = c.PixelToPanTilt({960, 540});
    EXPECT_NEAR(t.pan, 0, 1e-5) << digital;
    EXPECT_NEAR(t.tilt, 0, 1e-5) << digital;
  }
  calibration::OpenCVCameraCalibration c({straight, {1920, 1080}}, 1);
  PanTilt edge = c.PixelToPanTilt({1920, 540});
  EXPECT_NEAR(edge.pan, 43.83, 0.005);  // atan(0.96) in degrees
  EXPECT_NEAR(edge.tilt, 0, 1e-5);
  // Row 100 is above the centre and must give a positive tilt; column 100 in the next check is
  // left of it and must give a negative pan.
  EXPECT_GT(c.PixelToPanTilt({960, 100}).tilt, 0);
  EXPECT_LT(c.PixelToPanTilt({100, 540}).pan, 0);

  // At digital zoom 2 the zoomed frame's corner shows the full frame's (480, 270).
  calibration::OpenCVCameraCalibration zoomed({straight, {1920, 1080}}, 2);
  PanTilt a = zoomed.PixelToPanTilt({0, 0}), b = c.PixelToPanTilt({480, 270});
  EXPECT_NEAR(a.pan, b.pan, 1e-4);
  EXPECT_NEAR(a.tilt, b.tilt, 1e-4);
  Point2f back = zoomed.PanTiltToPixel(a);
  // The tangent, the arctangent and the division by the scale 0.5 each add rounding, hence a
  // hundredth of a pixel.
  EXPECT_NEAR(back.x, 0, 1e-2);
  EXPECT_NEAR(back.y, 0, 1e-2);
  EXPECT_EQ(zoomed.resolution(), (Size{1920, 1080}));
  auto copy = zoomed.Clone();
  // The clone is built from the reciprocal of the stored scale, so this also checks that the
  // digital zoom survives.
  EXPECT_NEAR(copy->PixelToPanTilt({0, 0}).pan, a.pan, 1e-6);
}

TEST(OpenCVCameraCalibrationTest, distorting_then_undistorting_comes_back_close_for_a_mild_lens) {
  const rt::OpticalParams p = Lens();
  for (Point2f q : {Point2f{955, 548}, Point2f{700, 400}, Point2f{1300, 800}, Point2f{600, 700}}) {
    // The distortion is found by two correction steps only, so the way back is approximate and
    // half a pixel is allowed.
    Point2f d = rt::DistortNormalized(p, q);
    Point2f u = rt::UndistortNormalized(p, d);
    EXPECT_NEAR(u.x, q.x, 0.5) << q.x << "," << q.y;
    EXPECT_NEAR(u.y, q.y, 0.5) << q.x << "," << q.y;
  }
  // The same round trip in angles, now with a digital zoom. At a focal length of 1000, one
  // full-frame pixel near the centre is about 0.057 degrees, so the tolerance of 0.05 is a little
  // under one pixel.
  calibration::OpenCVCameraCalibration c({p, {1920, 1080}}, 1.5f);
  for (PanTilt t : {PanTilt{0, 0}, PanTilt{-10, 5}, PanTilt{12, -7}}) {
    PanTilt back = c.PixelToPanTilt(c.PanTiltToPixel(t));
    EXPECT_NEAR(back.pan, t.pan, 0.05) << t.pan;
    EXPECT_NEAR(back.tilt, t.tilt, 0.05) << t.tilt;
  }
}

using Multizoom = calibration::MultizoomOpenCVCameraCalibration;

// The focal length marks a calibration, so a later check on fx shows which ones were used and with
// what weights.
Multizoom::ZoomCalibration At(float zoom, float fx) { return {Lens(fx), zoom}; }

// The calibrations added one by one: GCC 12 takes the empty allocator of a static_vector made from
// an initializer list for an uninitialised value (-Wmaybe-uninitialized).
Multizoom::Calibrations Listed(std::initializer_list<Multizoom::ZoomCalibration> calibrations) {
  Multizoom::Calibrations list;
  for (const Multizoom::ZoomCalibration& c : calibrations) list.push_back(c);
  return list;
}

TEST(MultizoomOpenCVCameraCalibrationTest, calibrations_are_sorted_and_one_zoom_is_held_once) {
  // Given out of order, so the ascending list below can only come from sorting.
  Multizoom::Calibrations list = Listed({At(3, 3000), At(1, 1000), At(2, 2000)});
  Multizoom m({1920, 1080}, std::move(list), 1);
  // Looks at the moved-from list on purpose: leaving it empty is part of the constructor's
  // contract.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(m.AvailableCalibrationZoomValues(), (std::vector<float>{1, 2, 3}));
  // No maximum was passed, so the largest calibration zoom is taken.
  EXPECT_EQ(m.max_optical_zoom(), 3);
  EXPECT_EQ(m.resolution(), (Size{1920, 1080}));

  struct Case {
    Multizoom::Calibrations list;
    std::string text;
  };
  // 2 and 2.00001 count as one zoom because the comparison is relative, and the message names the
  // lower of the pair. In the last case sorting moves 4 behind the two calibrations for 1.5.
  const Case cases[] = {
      {{}, "MultizoomOpenCVCameraCalibration: required at least one calibration, got none"},
      {{At(2, 1), At(2.00001f, 2)}, "OpenCvCameraCalibration: failed to load calibration: multiple calibrations for zoom 2"},
      {{At(4, 1), At(1.5f, 2), At(1.5f, 3)},
       "OpenCvCameraCalibration: failed to load calibration: multiple calibrations for zoom 1.5"},
  };
  for (const Case& c : cases) {
    // The cases are const and the constructor takes its list over, so each run works on a copy.
    Multizoom::Calibrations copy = c.list;
    EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { Multizoom({640, 480}, std::move(copy), 1); }), c.text);
  }
}

TEST(MultizoomOpenCVCameraCalibrationTest, parameters_between_and_beyond_calibrations_are_linear) {
  Multizoom one({1920, 1080}, Listed({At(1, 1000)}), 1);
  // Exact equality holds because the stored parameters are returned without interpolation.
  EXPECT_EQ(one.CreateCalibrationInfoFor(1).params, Lens(1000));
  EXPECT_EQ(one.CreateCalibrationInfoFor(1).resolution, (Size{1920, 1080}));
  struct Refusal {
    float zoom;
    std::string text;
  };
  const Refusal refusals[] = {
      {1.5f, "MultizoomOpenCVCameraCalibration: requested calibration for zoom 1.5 but available only for 1"},
      {0, "MultizoomOpenCVCameraCalibration: cannot estimate calibration non-positive zoom 0"},
      {-2, "MultizoomOpenCVCameraCalibration: cannot estimate calibration non-positive zoom -2"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { one.CreateCalibrationInfoFor(r.zoom); }), r.text);
  }
  // Passed on by the operations that take a total zoom: with optical zoom up to 3 a total of 2
  // asks for optical zoom 2.
  Multizoom up_to_3({1920, 1080}, Listed({At(1, 1000)}), 1, 3.0f);
  const std::string text = "MultizoomOpenCVCameraCalibration: requested calibration for zoom 2 but available only for 1";
  // A valid pixel and a positive zoom leave the single calibration as the only cause of the
  // exception.
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { up_to_3.PixelToPanTilt({1, 1}, 2); }), text);
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { up_to_3.PanTiltToPixel({1, 1}, 2); }), text);
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { up_to_3.CalibrationFor(2); }), text);

  rt::OpticalParams low = Lens(1000), high = Lens(3000);
  // k1 and cx now differ as well, so the checks cover more than the focal length, while the equal
  // k2 must come out unchanged.
  high.k1 = 0.2f;
  high.cx = 1001;
  Multizoom two({1920, 1080}, Listed({{high, 3}, {low, 1}}), 1);
  rt::OpticalParams mid = two.CreateCalibrationInfoFor(2).params;
  EXPECT_FLOAT_EQ(mid.fx, 2000);
  EXPECT_FLOAT_EQ(mid.k1, (low.k1 + high.k1) / 2);
  EXPECT_FLOAT_EQ(mid.cx, (low.cx + high.cx) / 2);
  EXPECT_FLOAT_EQ(mid.k2, low.k2);
  rt::OpticalParams beyond = two.CreateCalibrationInfoFor(4).params;  // t = 1.5
  // 1000 + (3000 - 1000) * 1.5 = 4000, so the last pair's slope continues beyond zoom 3.
  EXPECT_FLOAT_EQ(beyond.fx, 4000);
  EXPECT_FLOAT_EQ(beyond.k1, low.k1 + (high.k1 - low.k1) * 1.5f);
  // At a calibration's own zoom the parameters are returned as stored, so exact equality is
  // expected.
  EXPECT_EQ(two.CreateCalibrationInfoFor(3).params, high);
  // Below the first zoom, t = (0.5 - 1) / 2 = -0.25, and 1000 - 2000 * 0.25 = 500.
  EXPECT_FLOAT_EQ(two.CreateCalibrationInfoFor(0.5f).params.fx, 500);

  // Three calibrations: between the first two, between the last two, and beyond both ends.
  Multizoom three({1920, 1080}, Listed({At(1, 1000), At(2, 3000), At(4, 4000)}), 1);
  // Halfway between 1000 and 3000. The next check is halfway between 3000 and 4000, and zoom 6 has
  // t = (6 - 2) / 2 = 2, giving 3000 + 1000 * 2 = 5000.
  EXPECT_FLOAT_EQ(three.CreateCalibrationInfoFor(1.5f).params.fx, 2000);
  EXPECT_FLOAT_EQ(three.CreateCalibrationInfoFor(3).params.fx, 3500);
  EXPECT_FLOAT_EQ(three.CreateCalibrationInfoFor(6).params.fx, 5000);
  EXPECT_FLOAT_EQ(three.CreateCalibrationInfoFor(0.5f).params.fx, 0);

  // Both ends have zoom 2, so no slope exists; the first parameters are returned instead of a
  // division by zero.
  EXPECT_EQ(rt::InterpolateLinear(2, low, 2, high, 5), low);
}

TEST(MultizoomOpenCVCameraCalibrationTest, a_total_zoom_beyond_the_optical_range_is_made_up_digitally) {
  Multizoom m({1920, 1080}, Listed({At(1, 1000), At(3, 3000)}), 1);
  // With digital-first 1 and a maximum optical zoom of 3, a total of 6 becomes 3 optical and 6 / 3
  // = 2 digital.
  calibration::OpenCVCameraCalibration c = m.CreateCalibrationFor(6);
  EXPECT_EQ(c.info().params, Lens(3000));
  EXPECT_FLOAT_EQ(c.digital_zoom(), 2);
  calibration::OpenCVCameraCalibration at2 = m.CreateCalibrationFor(2);
  // A total of 2 is within the optical range, so the parameters lie midway between the two
  // calibrations and nothing is left for the digital part.
  EXPECT_FLOAT_EQ(at2.info().params.fx, 2000);
  EXPECT_FLOAT_EQ(at2.digital_zoom(), 1);

  // Digital first up to 2: a total of 3 is 2 digital and 1.5 optical.
  m.SetDigitalFirstZoom(2);
  calibration::OpenCVCameraCalibration split = m.CreateCalibrationFor(3);
  // Optical zoom 1.5 is a quarter of the way from 1 to 3: 1000 + 2000 / 4 = 1500.
  EXPECT_FLOAT_EQ(split.info().params.fx, 1500);
  EXPECT_FLOAT_EQ(split.digital_zoom(), 2);
  PanTilt direct = split.PixelToPanTilt({100, 900});
  // The object must take the same split internally, so both ways give the same angles.
  PanTilt through = m.PixelToPanTilt({100, 900}, 3);
  EXPECT_FLOAT_EQ(direct.pan, through.pan);
  EXPECT_FLOAT_EQ(direct.tilt, through.tilt);

  // The cached calibration: one place, refilled by every call.
  const calibration::CameraCalibration& first = m.CalibrationFor(1);
  // Must be read before the next CalibrationFor, which overwrites the object that first refers to.
  PanTilt wide = first.PixelToPanTilt({0, 0});
  const calibration::CameraCalibration& second = m.CalibrationFor(6);
  EXPECT_EQ(&first, &second);
  // Compared with the saved value, because first and second are now the same object; at zoom 6 the
  // corner lies at a smaller angle from the centre.
  EXPECT_NE(second.PixelToPanTilt({0, 0}).pan, wide.pan);
}

TEST(MultizoomOpenCVCameraCalibrationTest, a_clone_takes_its_maximum_optical_zoom_from_the_calibrations) {
  Multizoom m({1280, 720}, Listed({At(1, 800), At(3, 2400)}), 1.5f, 5.0f);
  EXPECT_EQ(m.max_optical_zoom(), 5);
  std::unique_ptr<calibration::MultizoomCameraCalibration> copy = m.Clone();
  // Clone returns the interface, which lacks the getters checked below. The cast to a reference
  // throws if the dynamic type is another one.
  auto& clone = dynamic_cast<Multizoom&>(*copy);
  EXPECT_EQ(clone.max_optical_zoom(), 3);
  EXPECT_EQ(clone.digital_first_zoom(), 1.5f);
  EXPECT_EQ(clone.resolution(), (Size{1280, 720}));
  EXPECT_EQ(clone.AvailableCalibrationZoomValues(), (std::vector<float>{1, 3}));
  // The original must still hold its calibrations, although the constructor used for the clone
  // empties the list it receives.
  EXPECT_EQ(m.AvailableCalibrationZoomValues(), (std::vector<float>{1, 3}));
}

}  // namespace
}  // namespace hvx
