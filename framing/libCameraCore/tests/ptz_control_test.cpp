// The standard pan/tilt/zoom control over a pan/tilt and a zoom part.
#include <gtest/gtest.h>

#include <cmath>

#include "hvx/camera/ptz_control.hpp"

namespace hvx {
namespace {

// Parts that round like a device (pan and tilt to whole degrees, zoom to 0.1) and record calls.
struct Calls {
  // One list serves both parts, so the entries show how pan/tilt and zoom calls interleave, not
  // just how many each part got.
  std::vector<std::string> order;
};

class RoundingPanTilt : public PanTiltControl {
 public:
  explicit RoundingPanTilt(Calls& calls) : calls_(calls) {}
  PanTilt Get() const override { return log("pt.get", current_); }
  PanTilt Set(PanTilt v) override {
    // std::round takes halves away from zero; a request of 10.4, -5.2 is kept and returned as 10,
    // -5.
    current_ = {std::round(v.pan), std::round(v.tilt)};
    return log("pt.set", current_);
  }
  PanTilt Min() const override { return log("pt.min", {-170, -30}); }
  PanTilt Max() const override { return log("pt.max", {170, 90}); }
  PanTilt Default() const override { return log("pt.default", {0, 0}); }

 private:
  // Const getters can record too, because constness does not extend to the object behind the
  // calls_ reference.
  PanTilt log(const char* what, PanTilt v) const {
    calls_.order.push_back(what);
    return v;
  }
  // Not owned: each test declares its Calls before the control, so it outlives the parts that
  // write to it.
  Calls& calls_;
  PanTilt current_;
};

class RoundingZoom : public ZoomControl {
 public:
  // step_result is the starting zoom and is stored unrounded until the first Set.
  RoundingZoom(Calls& calls, float step_result = 1) : calls_(calls), current_(step_result) {}
  float Get() const override { return log("z.get", current_); }
  float Set(float v) override {
    // Throws before current_ changes and before the call is recorded, so a failed Set leaves no
    // "z.set".
    if (fail) throw std::runtime_error("zoom request failed");
    // Rounds to tenths: 2.04 becomes 20.4, then 20, then 2.0.
    current_ = std::round(v * 10) / 10;
    return log("z.set", current_);
  }
  float Min() const override { return log("z.min", 1); }
  float Max() const override { return log("z.max", 4); }
  float Default() const override { return log("z.default", 1); }
  bool fail = false;

 private:
  float log(const char* what, float v) const {
    calls_.order.push_back(what);
    return v;
  }
  Calls& calls_;
  float current_;
};

TEST(StandardPTZControlTest, set_returns_what_the_parts_applied_pan_tilt_first) {
  Calls calls;
  StandardPTZControl control(std::make_shared<RoundingPanTilt>(calls), std::make_shared<RoundingZoom>(calls));
  PTZ applied = control.Set({10.4f, -5.2f, 2.04f});
  EXPECT_EQ(applied, (PTZ{10, -5, 2.0f}));
  EXPECT_EQ(control.Get(), (PTZ{10, -5, 2.0f}));
  EXPECT_EQ(control.Min(), (PTZ{-170, -30, 1}));
  EXPECT_EQ(control.Max(), (PTZ{170, 90, 4}));
  EXPECT_EQ(control.Default(), (PTZ{0, 0, 1}));
  // The whole list is compared, so an extra read-back during Set would fail here as much as a
  // swapped order.
  EXPECT_EQ(calls.order, (std::vector<std::string>{"pt.set", "z.set", "pt.get", "z.get", "pt.min", "z.min", "pt.max",
                                                   "z.max", "pt.default", "z.default"}));
}

TEST(StandardPTZControlTest, a_failing_zoom_leaves_the_pan_tilt_move_requested_and_passes_the_error) {
  Calls calls;
  auto zoom = std::make_shared<RoundingZoom>(calls);
  zoom->fail = true;
  StandardPTZControl control(std::make_shared<RoundingPanTilt>(calls), zoom);
  EXPECT_THROW(control.Set({1, 1, 2}), std::runtime_error);
  // A lone "pt.set" means the pan/tilt move came first and no second pan/tilt call undid it.
  EXPECT_EQ(calls.order, std::vector<std::string>{"pt.set"});
}

TEST(StandardPTZControlTest, replacing_a_part_releases_the_old_one) {
  Calls calls;
  auto old_zoom = std::make_shared<RoundingZoom>(calls, 1.5f);
  std::weak_ptr<ZoomControl> watch = old_zoom;
  // The move gives up the test's own reference; with a copy left here, watch could not expire
  // below.
  StandardPTZControl control(std::make_shared<RoundingPanTilt>(calls), std::move(old_zoom));
  EXPECT_EQ(control.Get().zoom, 1.5f);
  control.SetZoomControl(std::make_shared<RoundingZoom>(calls, 3));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(control.Get().zoom, 3);
  control.SetPanTiltControl(std::make_shared<RoundingPanTilt>(calls));
  EXPECT_EQ(control.Get().pan, 0);
  PTZControl& base = control;
  // Through the base reference the call must still reach the replaced pan/tilt part, which rounds
  // 0.6 to 1.
  EXPECT_EQ(base.Set({0.6f, 0, 1}).pan, 1);
}

}  // namespace
}  // namespace hvx
