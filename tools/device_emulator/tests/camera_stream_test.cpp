// Scenario entries of a camera's video node that the emulator refuses, with the entry at fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator_process.hpp"

namespace hvx::emulator {
namespace {

using hvx::testing::emulator_process;

TEST(CameraStreamScenario, BadVideoEntriesEndTheEmulatorWithTheirReason) {
  const std::string big = std::filesystem::temp_directory_path() / "camera-stream-big.jpg";
  std::ofstream(big, std::ios::binary) << std::string(512 * 1024 + 1, 'x');
  const std::string head = R"({"devices":[{"id":"v","kind":"video","personality":"camera_stream",)";
  struct row {
    std::string members;
    const char* expected;
  };
  const row rows[] = {
      {R"("formats":[{"fourcc":"MJPEG","width":64,"height":32,"intervals":[[1,30]]}])", "\"fourcc\" must be four characters"},
      {R"("formats":[{"fourcc":"YUYV","width":64,"height":32,"intervals":[]}])", "\"intervals\" must be a list"},
      {R"("formats":[{"fourcc":"YUYV","width":64,"height":32,"intervals":[[0,30]]}])", "\"intervals\" must be a list"},
      {R"("formats":[{"fourcc":"YUYV","width":0,"height":32,"intervals":[[1,30]]}])", "\"width\" out of range"},
      {R"("formats":[{"fourcc":"YUYV","width":1280,"height":720,"intervals":[[1,30]]}])", "larger than 512 KiB"},
      {R"("formats":[{"fourcc":"MJPG","width":64,"height":32,"intervals":[[1,30]]}],"frames":{"MJPG":[")" + big + R"("]})",
       "larger than 512 KiB"},
      {R"("formats":[{"fourcc":"MJPG","width":64,"height":32,"intervals":[[1,30]]}],"frames":{"MJPG":["/no/such.jpg"]})",
       "cannot read frame file /no/such.jpg"},
      {R"("formats":[{"fourcc":"YUYV","width":64,"height":32,"intervals":[[1,30]]}],"frames":{"YUYV":[")" + big + R"("]})",
       "larger than 512 KiB"},
      {R"("card":7,"formats":[{"fourcc":"YUYV","width":64,"height":32,"intervals":[[1,30]]}])", "\"card\" must be a text"},
      {R"("faults":["video_melt"])", "unknown fault"},
      {R"("frames":[])", "\"frames\" must be an object"},
  };
  for (const row& r : rows) {
    auto outcome = emulator_process::run_to_end(head + r.members + "}]}", std::chrono::seconds(10));
    EXPECT_EQ(outcome.status, 2) << r.members;
    EXPECT_NE(outcome.errors.find(r.expected), std::string::npos) << r.members << "\n" << outcome.errors;
  }
  std::filesystem::remove(big);
}

TEST(CameraStreamScenario, ARawFrameFileMustHoldOnePicture) {
  const std::string file = std::filesystem::temp_directory_path() / "camera-stream-short.yuv";
  std::ofstream(file, std::ios::binary) << std::string(100, '\x10');
  auto outcome = emulator_process::run_to_end(
      R"({"devices":[{"id":"v","kind":"video","personality":"camera_stream",)"
      R"("formats":[{"fourcc":"YUYV","width":64,"height":32,"intervals":[[1,30]]}],"frames":{"YUYV":[")" +
          file + R"("]}}]})",
      std::chrono::seconds(10));
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.errors.find("does not hold one YUYV frame of 64x32"), std::string::npos) << outcome.errors;
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace hvx::emulator
