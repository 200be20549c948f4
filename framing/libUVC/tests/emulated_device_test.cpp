// The emulated camera: its configuration rules, its stream of one colour and its refused controls.
#include <gtest/gtest.h>

#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/emulated_device.hpp"
#include "recording_surface.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using hvx::testing::LogCapture;
using image::ColorFormat;
using testing::RecordingSurface;

// Drives the emulated camera through the interfaces a caller uses: formats and sizes are set on
// the device, the capture's configuration reports them, and a started session delivers frames to
// an attached surface. Formats have to be set before the session starts, otherwise Start throws
// and the session stays stopped. Frames come from a stream thread, so the streaming tests wait on
// the recording surface and stop the session before they read its lists directly. Control requests
// have no emulation behind them and end in errors.
TEST(EmulatedDevice, FormatsAreKeptSortedAndTheCurrentOneIsTheLowest) {
  EmulatedDeviceImpl device("emu");
  Capture& capture = device.GetCapture();
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { capture.session().Start(); }), "Emulated UVC Capture device is not configured");
  EXPECT_FALSE(capture.session().started());

  // NV12 is given twice and both lists are out of order, so the results below show the sorting as
  // well as the dropped duplicate.
  device.SetSupportedFormats({ColorFormat::NV12, ColorFormat::YUYV, ColorFormat::NV12}, {{1920, 1080}, {1280, 720}});
  std::vector<ColorFormat> formats;
  capture.config().DoGetSupportedColorFormats(formats);
  EXPECT_EQ(formats, (std::vector<ColorFormat>{ColorFormat::YUYV, ColorFormat::NV12}));
  std::vector<Size> sizes;
  capture.config().DoGetSupportedResolutions(sizes, ColorFormat::NV12);
  EXPECT_EQ(sizes, (std::vector<Size>{{1280, 720}, {1920, 1080}}));
  // sizes still holds two entries from the call above, so an empty result also shows that the
  // output is cleared, not appended to.
  capture.config().DoGetSupportedResolutions(sizes, ColorFormat::Jpeg);
  EXPECT_TRUE(sizes.empty()) << "resolutions only of a supported format";
  // No format has been requested yet, so the current one is made of the first entry of each sorted
  // list.
  EXPECT_EQ(capture.config().DoGetCurrentFormat(), (video::CaptureFormat{ColorFormat::YUYV, {1280, 720}}));

  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { device.SetSupportedFormats({ColorFormat::Invalid}, {{1, 1}}); }),
            "Unsupported/invalid ColorFormat for emulated UVC Capture device");
  // One zero side is enough to refuse a size, even though the format beside it is valid.
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { device.SetSupportedFormats({ColorFormat::Grey}, {{0, 5}}); }),
            "Unsupported/invalid Resolution for emulated UVC Capture device");
  // Grey was valid in the second refused call, so this would fail if formats were stored before
  // the sizes had been checked.
  EXPECT_EQ(capture.config().DoGetCurrentFormat().color_format, ColorFormat::YUYV) << "a refused list changes nothing";
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { capture.config().DoSetRequestedFormat(ColorFormat::Invalid, {1, 1}); }),
            "Invaid requested ColorFormat");
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { capture.config().DoSetRequestedFormat(ColorFormat::Grey, {0, 1}); }),
            "Invaid requested Resolution: (0x1)");
}

TEST(EmulatedDevice, RatesAndTheirStreamPeriods) {
  struct row {
    float asked;
    float current;
    std::int64_t period_ns;
  };
  // A rate of 0 means the default of 30, and a negative value too small to matter counts as 0. The
  // period is 33333336 and not 33333333 because single-precision values of this size are 2 apart;
  // 25 frames a second gives exactly 40000000.
  const row rows[] = {{0.0f, 30.0f, 33333336}, {30.0f, 30.0f, 33333336}, {25.0f, 25.0f, 40000000},
                      {-0.000001f, 30.0f, 33333336}};
  EmulatedDeviceImpl device("emu");
  auto& config = device.GetCapture().stream_config();
  for (const row& r : rows) {
    // No formats have been set on this device, so the rate can be chosen before them.
    config.DoSetRequestedFPS(r.asked);
    EXPECT_EQ(config.DoGetCurrentFPS(), r.current) << r.asked;
    // The period function is given the asked rate, not the current one, so it has to apply the
    // same default for 0 by itself.
    EXPECT_EQ(details::EmulatedStreamPeriod(r.asked), r.period_ns) << r.asked;
  }
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { config.DoSetRequestedFPS(-1.0f); }), "Invalid FPS: -1");
  EXPECT_EQ(config.DoGetSupportedFPS(ColorFormat::YUYV, {1, 1}), (FPSRange{1, 30}));
}

TEST(EmulatedDevice, StreamsFramesOfItsColourAndStopsWithoutWaitingForTheNextOne) {
  EmulatedDeviceImpl device("emu");
  device.SetSupportedFormats({ColorFormat::YUYV}, {{64, 32}});
  // Three different values, so the byte checks at the end can tell luma and the two chroma
  // components apart.
  device.SetFillColor(Color(ColorYUV{100, 110, 120}));
  // One frame an hour: the stop below must wake the stream from its wait.
  device.GetCapture().stream_config().DoSetRequestedFPS(1.0f / 3600.0f);
  auto surface = std::make_shared<RecordingSurface>();
  // Attached before the start, so that the surface sees the start call and the first frame.
  device.GetCapture().AddSurface(surface);
  device.GetCapture().session().Start();
  ASSERT_TRUE(surface->Wait([](auto& s) { return s.frames.size() == 1; })) << "the first frame comes at once";
  device.GetCapture().session().Stop();
  // Stop has returned, so the surface's lists no longer change and can be read without waiting.
  EXPECT_EQ(surface->frames.size(), 1u);
  ASSERT_EQ(surface->starts.size(), 1u);
  // YUYV takes two bytes per pixel, so a row of 64 pixels has a stride of 128.
  EXPECT_EQ(surface->starts[0], (image::FrameFormat{ColorFormat::YUYV, {64, 32}, 128}));
  EXPECT_EQ(surface->about_to_stop, 1);
  EXPECT_EQ(surface->stops, 1);
  image::Frame::ReadOnlyDataView view(surface->frames[0]);
  // YUYV stores two pixels as Y, U, Y, V, which puts U in byte 1 and V in byte 3.
  EXPECT_EQ(view.buffer()[0], 100);
  EXPECT_EQ(view.buffer()[1], 110);
  EXPECT_EQ(view.buffer()[3], 120);
}

TEST(EmulatedDevice, AFormatItCannotFillEndsTheStreamWithOneError) {
  LogCapture log;
  EmulatedDeviceImpl device("emu");
  // Jpeg is accepted as a supported format; the failure only shows once the stream tries to fill a
  // frame.
  device.SetSupportedFormats({ColorFormat::Jpeg}, {{64, 32}});
  auto surface = std::make_shared<RecordingSurface>();
  device.GetCapture().AddSurface(surface);
  device.GetCapture().session().Start();
  // The stream announces its end by itself here, before Stop is called.
  ASSERT_TRUE(surface->Wait([](auto& s) { return s.about_to_stop == 1; }));
  // Stopping a stream that has already ended must not log a second error, which the count below
  // would reveal.
  device.GetCapture().session().Stop();
  EXPECT_TRUE(surface->frames.empty());
  auto errors = log.texts(logger::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  // Only the start of the message is compared, as the text after the colon is the reason for the
  // failure.
  EXPECT_EQ(errors[0].rfind("Emulated UVC Capture device cannot fill frames of Jpeg :", 0), 0u) << errors[0];
}

TEST(EmulatedDevice, EveryControlRequestIsRefused) {
  EmulatedDeviceImpl device("emu");
  Control& control = device.GetControl();
  // The prefix of each message shows which transfer was reached: GetUnit ends in GetData and
  // SetUnit in SetData. The terminal id fails earlier, because the device reports no camera
  // terminal.
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { control.GetUnit(4, 1); }),
            "GetData: Emulated UVC device doesn't support any Controls");
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { control.SetUnit({1}, 4, 1); }),
            "SetData: Emulated UVC device doesn't support any Controls");
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { control.camera_terminal_id(); }),
            "Current UVC device does not report Camera Terminal Unit");
}

TEST(EmulatedDevice, AnOptionallyPresentDeviceIsAnEmulatedOne) {
  LogCapture log;
  // The two adjacent literals form one string, which becomes the device's unique id unchanged.
  Device device = Device::OpenOptionallyPresentDevice("0x01200000" "2b9a0150");
  EXPECT_EQ(log.texts(logger::LogLevel::Warning),
            std::vector<std::string>{
                "uvc::Device: Darwin backend doesn't support Optionally Present Devices yet, using dummy implementation"});
  EXPECT_EQ(device.info().unique_id, "0x012000002b9a0150");
  std::vector<ColorFormat> formats;
  device.capture().config().DoGetSupportedColorFormats(formats);
  // This device comes with formats and sizes already set, so it can be started without further
  // configuration.
  EXPECT_EQ(formats, (std::vector<ColorFormat>{ColorFormat::YUYV, ColorFormat::NV12, ColorFormat::YUV420}));
  std::vector<Size> sizes;
  device.capture().config().DoGetSupportedResolutions(sizes, ColorFormat::NV12);
  EXPECT_EQ(sizes, (std::vector<Size>{{1280, 720}, {1920, 1080}}));
  // An empty device pointer gives an empty getter instead of an error.
  EXPECT_EQ(OnDemandFrameGetter::CreateSharedFromCamera(std::shared_ptr<Device>()), nullptr);

  // The device is moved into the getter here, so every query on it has to come before this line.
  auto getter = OnDemandFrameGetter::CreateSharedFromCamera(std::move(device));
  getter->Start(ColorFormat::YUYV, {1280, 720});
  image::MemoryFrame frame;
  ASSERT_TRUE(getter->GetCurrentFrame(frame));
  image::Frame::ReadOnlyDataView view(frame);
  EXPECT_EQ(view.buffer()[0], 100) << "filled with YUV (100, 128, 128)";
  EXPECT_EQ(view.buffer()[1], 128);
  getter->Stop();
}

}  // namespace
}  // namespace hvx::uvc
