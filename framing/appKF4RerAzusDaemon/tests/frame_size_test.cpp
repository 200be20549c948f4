// The frame in which the daemon converts crops for a main stream of a given resolution.
#include <gtest/gtest.h>

#include <string>

#include "hvx/keen_frame/web_cam/kf_rerazu_daemon.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

// Runs ConverterFrameSize over a table of stream resolutions and compares each result, field by
// field, with the frame expected inside 1280x720.
struct FrameSizeCase {
  Size resolution;
  Size frame;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case prints as "640x480 to
// 960x720" instead of raw bytes.
void PrintTo(const FrameSizeCase& c, std::ostream* os) {
  *os << c.resolution.width << "x" << c.resolution.height << " to " << c.frame.width << "x" << c.frame.height;
}

class ConverterFrame : public ::testing::TestWithParam<FrameSizeCase> {};

TEST_P(ConverterFrame, FitsTheStreamsAspectRatioInto1280x720) {
  EXPECT_EQ(ConverterFrameSize(GetParam().resolution), GetParam().frame);
}

// Up to 16:9 the height stays 720 and the width follows the ratio: 640/480 * 720 = 960. Beyond it
// the width stays 1280 and the height shrinks: 1280 * 1080/2560 = 540. A zero height must give
// width 0, not a division's garbage.
INSTANTIATE_TEST_SUITE_P(Resolutions, ConverterFrame,
                         ::testing::Values(FrameSizeCase{{640, 480}, {960, 720}},      // 4:3
                                           FrameSizeCase{{1920, 1080}, {1280, 720}},   // 16:9 exactly
                                           FrameSizeCase{{2560, 1080}, {1280, 540}},   // wider
                                           FrameSizeCase{{1280, 0}, {0, 720}},         // no height
                                           FrameSizeCase{{0, 0}, {0, 720}},
                                           FrameSizeCase{{1000, 720}, {1000, 720}},    // 1000/720 * 720
                                           FrameSizeCase{{721, 720}, {721, 720}},
                                           FrameSizeCase{{3000, 1000}, {1280, 427}},   // 426.67 rounds up
                                           FrameSizeCase{{1024, 1000}, {737, 720}}),  // 737.28 rounds down
                         [](const auto& info) {
                           // Names come from the resolution alone, so each resolution may appear
                           // only once in the table.
                           const Size& r = info.param.resolution;
                           return std::to_string(r.width) + "x" + std::to_string(r.height);
                         });

}  // namespace
}  // namespace hvx::keen_frame::web_cam
