// Crops to PTZ and back for a camera with pan and tilt -10..10 and zoom 100..500.
#include <gtest/gtest.h>

#include "hvx/keen_frame/web_cam/mover.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

const config::PTZConfig kCamera{{-10, 10, 1, 0}, {-10, 10, 1, 0}, {100, 500, 1, 100}};

TEST(PTZCropConverterTest, CropsToPtz) {
  PTZCropConverter converter({1280, 720}, kCamera);
  struct Case {
    Rect crop;
    PTZ expected;
  };
  for (const Case& c : {
           Case{{0, 0, 1280, 720}, {0, 0, 100}},     // no pixels per unit: the defaults
           Case{{320, 180, 640, 360}, {0, 0, 200}},  // a quarter of the area
           Case{{640, 0, 640, 360}, {10, 10, 200}},  // top right
           Case{{0, 360, 640, 360}, {-10, -10, 200}},
           Case{{600, 300, 100, 50}, {0, 1, 500}},   // smaller than the zoom allows: the maximum
           Case{{0, 0, 0, 360}, {0, 0, -1}},         // empty
       }) {
    EXPECT_EQ(converter.CalcPTZ(c.crop), c.expected) << ToString(c.crop);
  }
}

TEST(PTZCropConverterTest, PtzToCrops) {
  PTZCropConverter converter({1280, 720}, kCamera);
  EXPECT_EQ(converter.CalcCropRect({10, 10, 200}), (Rect{640, 0, 640, 360}));
  EXPECT_EQ(converter.CalcCropRect({0, 0, 200}), (Rect{320, 180, 640, 360}));
  EXPECT_EQ(converter.CalcCropRect({-10, 10, 200}), (Rect{0, 0, 640, 360}));
  EXPECT_EQ(converter.CalcCropRect({0, 0, 100}), (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(converter.CalcCropRect({0, 0, 501}), (Rect{0, 0, 0, 0}));
  EXPECT_EQ(PTZCropConverter({0, 0}, kCamera).CalcCropRect({0, 0, 100}), (Rect{0, 0, 0, 0}));
}

TEST(PTZCropConverterTest, TheFieldOfViewIsTheSmallest16By9SizeAroundTheFrame) {
  EXPECT_EQ(PTZCropConverter({640, 480}, kCamera).fov_size(), (Size{853, 480}));
  EXPECT_EQ(PTZCropConverter({1280, 720}, kCamera).fov_size(), (Size{1280, 720}));
  EXPECT_EQ(PTZCropConverter({1920, 800}, kCamera).fov_size(), (Size{1920, 1080}));
  EXPECT_EQ(PTZCropConverter({640, 0}, kCamera).fov_size(), (Size{0, 0}));
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
