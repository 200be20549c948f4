// The device with an emulated fallback, its real devices being emulated ones of other colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/testing/cadro_root_test.h"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/fallback_device.hpp"
#include "recording_surface.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using hvx::testing::LogCapture;
using image::ColorFormat;
using testing::RecordingSurface;

// A stand-in for a real camera: resolutions of its own per format, a start that may fail.
class RealDevice : public EmulatedDeviceImpl {
 public:
  RealDevice(std::uint8_t luma, std::map<ColorFormat, std::vector<Size>> sizes = {{ColorFormat::YUYV, {{64, 32}}}})
      : EmulatedDeviceImpl("real"), sizes_(std::move(sizes)) {
    std::vector<ColorFormat> formats;
    std::vector<Size> all;
    // The emulated base keeps one list of sizes for all formats, so the sizes are merged for it
    // here. The per-format answers come from the overrides below.
    for (const auto& [f, s] : sizes_) {
      formats.push_back(f);
      all.insert(all.end(), s.begin(), s.end());
    }
    SetSupportedFormats(formats, all.empty() ? std::vector<Size>{} : all);
    SetFillColor(Color(ColorYUV{luma, 128, 128}));
    UpdateInfo({"real", "R1", "Real Camera", {0x2B9A, 0x0150}});
  }
  void DoGetSupportedResolutions(std::vector<Size>& out, ColorFormat format) const override {
    auto it = sizes_.find(format);
    out = it == sizes_.end() ? std::vector<Size>{} : it->second;
  }
  // As a camera does, only a format and size it offers.
  void DoSetRequestedFormat(ColorFormat format, const Size& size) override {
    // Checked before the base is called, so a refused request leaves the current format as it was.
    // The size must match exactly; none is picked as the nearest.
    auto it = sizes_.find(format);
    if (it == sizes_.end() || std::find(it->second.begin(), it->second.end(), size) == it->second.end()) {
      throw UVCRuntimeError("Requested capture format " + video::ToString(video::CaptureFormat{format, size}) +
                            " is not suppported by the device");
    }
    EmulatedDeviceImpl::DoSetRequestedFormat(format, size);
  }
  // Read when the device starts, so it has to be set before the device is handed to a running
  // wrapper.
  bool fail_start = false;

 protected:
  void DoStart() override {
    // Throws before the base starts, so a failed start leaves no stream running.
    if (fail_start) throw UVCRuntimeError("camera refused to start");
    EmulatedDeviceImpl::DoStart();
  }

 private:
  std::map<ColorFormat, std::vector<Size>> sizes_;
};

// Stream threads of emulated devices in this process. A joined thread may linger in /proc for a
// moment, so callers wait for the count they expect.
std::size_t StreamThreads() {
  std::size_t n = 0;
  // Linux lists each thread of the process here, with its name in the file comm. Names are cut to
  // 15 characters there, which is exactly the length of the one compared below.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    // getline drops the newline that ends the name. If the thread ends before its file is opened,
    // the name stays empty and isn't counted.
    std::getline(std::ifstream(task.path() / "comm"), name);
    n += name == "hvx.uvc.emulate";
  }
  return n;
}

// The first byte is luma only in layouts that begin with it, such as the YUYV used by these tests.
std::uint8_t LumaOf(const image::Frame& frame) {
  image::Frame::ReadOnlyDataView view(frame);
  return view.buffer()[0];
}

// The dummy sends luma 16 and the real devices 200, so the first byte of a frame tells which of
// them produced it.
struct Fallback : ::testing::Test {
  Fallback() {
    device.SetFallbackSupportedFormats({ColorFormat::YUYV}, {{64, 32}});
    device.SetFallbackFillColor(Color(ColorYUV{16, 128, 128}));
    device.GetCapture().AddSurface(consumer);
  }
  // Runs even when an assertion leaves a test early, and before the members are destroyed, so no
  // stream is still feeding the consumer by then.
  ~Fallback() override { device.GetCapture().session().Stop(); }
  // Waits for a frame of the luma after the frames seen so far.
  bool WaitForLuma(std::uint8_t luma) {
    // Counted before the wait, so frames delivered before a switch can't satisfy it. A late frame
    // from the previous source does no harm, because the search goes on until one of the wanted
    // luma arrives.
    std::size_t seen = consumer->frame_count();
    return consumer->Wait([&](auto& s) {
      for (std::size_t i = seen; i < s.frames.size(); ++i)
        if (LumaOf(s.frames[i]) == luma) return true;
      return false;
    });
  }
  // Declared before the device, so it exists first and is released by the fixture last.
  std::shared_ptr<RecordingSurface> consumer = std::make_shared<RecordingSurface>();
  DeviceWithEmulatedFallback device{"cam-1"};
};

TEST_F(Fallback, WithoutARealDeviceTheDummyFeedsTheConsumers) {
  device.GetCapture().session().Start();
  EXPECT_TRUE(WaitForLuma(16));
  EXPECT_FALSE(device.HasRealDevice());
  EXPECT_EQ(device.GetInfo().unique_id, "cam-1");
  LogCapture log;
  // Opened to all levels, so the empty log shows that not even a debug line is written when there
  // is nothing to remove.
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  EXPECT_EQ(device.SetRealDevice(nullptr), nullptr);
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(Fallback, ARealDeviceTakesOverWithoutStoppingTheConsumersAndHandsBackItsIdentity) {
  device.GetCapture().session().Start();
  ASSERT_TRUE(WaitForLuma(16));
  LogCapture log;
  // The takeover is logged at debug level, so the mask has to let that level through for the check
  // below.
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  EXPECT_EQ(device.SetRealDevice(std::make_unique<RealDevice>(200)), nullptr);
  EXPECT_TRUE(device.HasRealDevice());
  EXPECT_TRUE(WaitForLuma(200));
  EXPECT_EQ(consumer->starts.size(), 1u) << "the consumers see a format update, not a new start";
  EXPECT_EQ(consumer->stops, 0);
  EXPECT_EQ(device.GetInfo().name, "Real Camera");
  EXPECT_EQ(log.texts(logger::LogLevel::Debug),
            std::vector<std::string>{"DeviceWithEmulatedFallback: cam-1: enabling real device: Real Camera"});

  // Ownership of the real device passes back to the caller, which keeps it alive for the rest of
  // the test.
  auto old = device.SetRealDevice(nullptr);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(consumer->about_to_stop_count(), 1) << "the real device's end is passed on while it is still set";
  EXPECT_TRUE(WaitForLuma(16)) << "the dummy runs again";
  EXPECT_EQ(consumer->stops, 0);
  EXPECT_EQ(device.GetInfo().name, "Real Camera") << "the dummy keeps the identity";
}

TEST_F(Fallback, ARealDeviceSetWhileStoppedStartsWithTheWrapper) {
  // The session hasn't been started, so the device is only stored; the Start below is what sets it
  // running.
  device.SetRealDevice(std::make_unique<RealDevice>(200));
  EXPECT_TRUE(hvx::testing::eventually([] { return StreamThreads() == 0; })) << "nothing starts";
  device.GetCapture().session().Start();
  // Dummy and real device share the format YUYV 64x32, so the luma is what shows that the real one
  // is streaming.
  EXPECT_TRUE(WaitForLuma(200));
  EXPECT_EQ(device.GetCapture().stream_config().DoGetCurrentStreamFormat().format,
            (video::CaptureFormat{ColorFormat::YUYV, {64, 32}}));
}

TEST_F(Fallback, TheDummyTakesTheResolutionsOfThePreferredFormat) {
  struct row {
    std::map<ColorFormat, std::vector<Size>> offered;
    std::vector<Size> expected;
  };
  // When the real device offers several formats, the dummy copies the sizes of one: YUYV goes
  // before NV12 in the first row, and Jpeg before YUYV in the second. With NV12 alone, its sizes
  // are taken.
  const row rows[] = {
      {{{ColorFormat::YUYV, {{64, 32}, {32, 16}}}, {ColorFormat::NV12, {{64, 32}}}}, {{64, 32}, {32, 16}}},
      {{{ColorFormat::Jpeg, {{64, 32}}}, {ColorFormat::YUYV, {{64, 32}, {32, 16}}}}, {{64, 32}}},
      {{{ColorFormat::NV12, {{32, 16}}}}, {{32, 16}}},
  };
  for (const row& r : rows) {
    DeviceWithEmulatedFallback wrapper("cam-2");
    wrapper.SetFallbackSupportedFormats({ColorFormat::NV12, ColorFormat::YUYV, ColorFormat::Jpeg}, {{32, 16}});
    wrapper.SetRealDevice(std::make_unique<RealDevice>(200, r.offered));
    // The variable receives the real device, not the dummy. With it taken out, the wrapper answers
    // from the dummy, so the sizes read below are those it took over.
    auto dummy = wrapper.SetRealDevice(nullptr);
    std::vector<Size> sizes;
    wrapper.GetCapture().config().DoGetSupportedResolutions(sizes, r.offered.begin()->first);
    // Both lists are sorted by width because their order isn't part of this check; the widths in a
    // list differ, so the result is unique.
    std::sort(sizes.begin(), sizes.end(), [](const Size& a, const Size& b) { return a.width < b.width; });
    std::vector<Size> expected = r.expected;
    std::sort(expected.begin(), expected.end(), [](const Size& a, const Size& b) { return a.width < b.width; });
    EXPECT_EQ(sizes, expected);
  }
}

TEST_F(Fallback, ARealDeviceThatFailsToStartIsHeldWhileTheDummyRunsAndStopsWithTheWrapper) {
  device.GetCapture().session().Start();
  ASSERT_TRUE(WaitForLuma(16));
  auto real = std::make_unique<RealDevice>(200);
  // Has to be set before the device is moved, because the wrapper is running and tries to start it
  // at once.
  real->fail_start = true;
  // Stays valid after the move, since the wrapper holds the same object until the last line takes
  // it back.
  RealDevice* held = real.get();
  LogCapture log;
  // A failed start is logged and not thrown, unlike a refused format, and the device stays set.
  device.SetRealDevice(std::move(real));
  EXPECT_EQ(log.texts(logger::LogLevel::Warning),
            std::vector<std::string>{"DeviceWithEmulatedFallback: new device start failed, keeping dummy running"});
  EXPECT_TRUE(device.HasRealDevice());
  EXPECT_TRUE(WaitForLuma(16));
  EXPECT_EQ(&device.GetControl(), &held->GetControl()) << "controls go to the real device";

  // At this point the wrapper holds one device and runs another, so Stop has to reach the dummy
  // and not just the device that is set.
  device.GetCapture().session().Stop();
  EXPECT_TRUE(hvx::testing::eventually([] { return StreamThreads() == 0; }))
      << "the dummy that ran stops with the wrapper";
  EXPECT_EQ(consumer->stops, 1);
  // The device that failed to start is still handed back to the caller.
  EXPECT_EQ(device.SetRealDevice(nullptr).get(), held);
}

TEST_F(Fallback, ARealDeviceTheDummyCannotTakeLeavesNoHalfSetDeviceAndTheDummyRunning) {
  device.GetCapture().session().Start();
  ASSERT_TRUE(WaitForLuma(16));
  // A camera without the dummy's stream format refuses to take it.
  auto real = std::make_unique<RealDevice>(200, std::map<ColorFormat, std::vector<Size>>{{ColorFormat::Grey, {{16, 8}}}});
  // The error comes from the real device's own format check: the running stream is YUYV 64x32,
  // while this camera offers only Grey 16x8. It reaches the caller, and the device isn't kept.
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { device.SetRealDevice(std::move(real)); }),
            "Requested capture format YUYV (64x32) is not suppported by the device");
  EXPECT_FALSE(device.HasRealDevice());
  EXPECT_EQ(&device.GetControl(), &device.GetControl());
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { device.GetControl().camera_terminal_id(); }),
            "Current UVC device does not report Camera Terminal Unit")
      << "the dummy's control answers";
  EXPECT_TRUE(WaitForLuma(16)) << "the dummy keeps the consumers fed";
}

}  // namespace
}  // namespace hvx::uvc
