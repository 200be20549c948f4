// Pan/tilt, zoom, focus and motor speed over a recording transport: what each Set sends and
// returns, with the resolution rounding and its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_transport.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/device.hpp"
#include "hvx/uvc/ptz_controls.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using testing::Concat;
using testing::FakeTransport;
using testing::LE;

// Runs the camera controls over the recording transport and checks both ends of a Set: the bytes
// last written and the value returned. Camera supplies ranges and resolutions, the control works
// out what to send from them, and LastSet finds the write. For pan, tilt and zoom the returned
// value is the one sent, converted back, so rounding and limits show in it; motor speed returns
// the value asked for. The factory test checks which units those writes go to.
ByteString PanTiltBytes(std::int32_t pan, std::int32_t tilt) { return Concat(LE(pan), LE(tilt)); }

// A camera terminal with pan/tilt of the given resolution and zoom 100..500 of the given one.
FakeTransport Camera(std::int32_t pan_tilt_resolution, std::uint16_t zoom_min, std::uint16_t zoom_resolution) {
  FakeTransport t;
  // The id must be the unit number used in the definitions below, as the controls address the
  // terminal by it.
  t.SetTerminal(1);
  // The value is pan then tilt, four bytes each, in arc-seconds: 36000 / 3600 gives a range of 10
  // degrees either way.
  t.Define(1, 13, PanTiltBytes(-36000, -36000), PanTiltBytes(36000, 36000),
           PanTiltBytes(pan_tilt_resolution, pan_tilt_resolution), PanTiltBytes(0, 0));
  t.Define(1, 11, LE<std::uint16_t>(zoom_min), LE<std::uint16_t>(500), LE<std::uint16_t>(zoom_resolution),
           LE<std::uint16_t>(zoom_min));
  return t;
}

ByteString LastSet(const FakeTransport& t, std::uint8_t selector) {
  // Later matches overwrite earlier ones. If nothing was written to the selector the result is
  // empty and matches no expected value.
  ByteString last;
  for (const auto& r : t.Sent(requests::SET_CUR))
    if (r.selector == selector) last = r.sent;
  return last;
}

TEST(PanTiltControl, DegreesBecomeArcSecondsRoundedToTheResolution) {
  struct row {
    std::int32_t resolution;
    PanTilt asked;
    std::int32_t pan_sent, tilt_sent;
    PanTilt returned;
  };
  // With resolution 3600, 0.5 degrees is 1800 arc-seconds, exactly half a step, and rounds away
  // from zero to 3600; 0.49 is 1764 and goes to 0. For huge values 596523 * 3600 = 2147482800 is
  // the last multiple that fits in 32 bits. The limit is that of the integer, not the camera's
  // 36000, and NaN becomes 0.
  const row rows[] = {
      {0, {10.0f, -10.0f}, 36000, -36000, {10.0f, -10.0f}},  // resolution 0 counts as 1
      {3600, {0.5f, 0.0f}, 3600, 0, {1.0f, 0.0f}},
      {3600, {0.49f, 0.0f}, 0, 0, {0.0f, 0.0f}},
      {3600, {-0.5f, 1799.0f / 3600.0f}, -3600, 0, {-1.0f, 0.0f}},
      // Far outside the signed 32-bit arc-seconds: held at the last multiple of the resolution.
      {3600, {1e9f, -1e9f}, 2147482800, -2147482800, {596523.0f, -596523.0f}},
      {1, {1e9f, -1e9f}, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
       {static_cast<float>(std::numeric_limits<std::int32_t>::max()) / 3600.0f,
        static_cast<float>(std::numeric_limits<std::int32_t>::min()) / 3600.0f}},
      {3600, {NAN, 0.0f}, 0, 0, {0.0f, 0.0f}},
  };
  for (const row& r : rows) {
    // A fresh transport for each row, so the last write can only be the row's own.
    FakeTransport t = Camera(r.resolution, 100, 1);
    PanTiltControl control(t);
    PanTilt returned = control.Set(r.asked);
    EXPECT_EQ(LastSet(t, 13), PanTiltBytes(r.pan_sent, r.tilt_sent)) << r.asked.pan;
    // Compared with a tolerance because the largest 32-bit integers have no exact float.
    EXPECT_FLOAT_EQ(returned.pan, r.returned.pan);
    EXPECT_FLOAT_EQ(returned.tilt, r.returned.tilt);
  }
  FakeTransport t = Camera(3600, 100, 1);
  PanTiltControl control(t);
  EXPECT_EQ(control.Max(), (PanTilt{10.0f, 10.0f}));
  // Put straight into the table to act as the camera's report. Half a degree is not a multiple of
  // the resolution, so this shows that Get doesn't round.
  t.answers[{1, 13, requests::GET_CUR}] = PanTiltBytes(7200, -1800);
  EXPECT_EQ(control.Get(), (PanTilt{2.0f, -0.5f}));
}

TEST(ZoomControl, FactorsOfTheMinimumRoundedAndHeldWithinSixteenBits) {
  struct row {
    std::uint16_t minimum, resolution;
    float asked;
    std::uint16_t sent;
    float returned;
  };
  // The factor is multiplied by the minimum: 1.5 * 100 = 150. With resolution 1000, 655 * 100 =
  // 65500 would round up to 66000, beyond 16 bits, so the last multiple, 65000, is sent and 650
  // returned. Negative factors and NaN give 0, below the camera's own minimum, as the only limits
  // applied are those of 16 bits.
  const row rows[] = {
      {100, 1, 1.5f, 150, 1.5f},
      {0, 1, 250.0f, 250, 250.0f},       // minimum 0: the factor is the raw value
      {100, 1, 700.0f, 65535, 655.35f},  // 70000 would wrap to 4464, nearly wide
      {100, 1000, 655.0f, 65000, 650.0f},
      {100, 1, -2.0f, 0, 0.0f},
      {100, 1, NAN, 0, 0.0f},
  };
  for (const row& r : rows) {
    FakeTransport t = Camera(1, r.minimum, r.resolution);
    ZoomControl control(t);
    EXPECT_FLOAT_EQ(control.Set(r.asked), r.returned) << r.asked;
    EXPECT_EQ(LastSet(t, 11), LE<std::uint16_t>(r.sent)) << r.asked;
  }
  FakeTransport t = Camera(1, 100, 1);
  ZoomControl control(t);
  // The limits are factors of the minimum as well: 100 / 100 = 1 and 500 / 100 = 5.
  EXPECT_EQ(control.Min(), 1.0f);
  EXPECT_EQ(control.Max(), 5.0f);
}

TEST(RawZoomControl, RoundsToNearestMultipleAndNeverWraps) {
  struct row {
    std::uint16_t resolution, asked, sent;
  };
  // Values are raw units here, not factors. 7 is nearer to 5 and 8 nearer to 10. 65535 with
  // resolution 10 would round up to 65540, so 65530 is sent, while 65535 is itself a multiple of 3
  // and passes unchanged.
  const row rows[] = {{5, 0, 0}, {5, 7, 5}, {5, 8, 10}, {1000, 65500, 65000}, {10, 65535, 65530}, {3, 65535, 65535}};
  for (const row& r : rows) {
    FakeTransport t = Camera(1, 100, r.resolution);
    StandardUvcZoomControl raw(t);
    EXPECT_EQ(raw.Set(r.asked), r.sent) << r.asked;
    EXPECT_EQ(LastSet(t, 11), LE<std::uint16_t>(r.sent));
  }
}

TEST(FocusAndSpeed, FocusTurnsAutoOffFirstAndSpeedKeepsToItsRange) {
  const Uuid guid = XUPeripheralControl;
  FakeTransport t;
  t.SetTerminal(1);
  t.AddXU(guid, 12);
  t.Define(1, 6, LE<std::int16_t>(0), LE<std::int16_t>(255), LE<std::int16_t>(1), LE<std::int16_t>(30));
  t.Define(12, 20, {1}, {10}, {1}, {5});
  FocusControl focus(t);
  EXPECT_EQ(focus.Set(77), 77);
  auto sets = t.Sent(requests::SET_CUR);
  // Two writes for one Set: automatic focus is switched off on selector 8, then the value goes to
  // selector 6. The order matters because the camera could otherwise keep moving the focus itself.
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].selector, 8);
  EXPECT_EQ(sets[0].sent, ByteString{0});
  EXPECT_EQ(sets[1].sent, LE<std::int16_t>(77));
  // No length is defined for this selector, so the read works only because the terminal's
  // automatic focus is taken to be one byte.
  t.answers[{1, 8, requests::GET_CUR}] = {1};
  EXPECT_TRUE(focus.IsAuto());
  // On an extension unit the auto-focus selector's length is the unit's to say.
  t.Define(12, 6, LE<std::int16_t>(0), LE<std::int16_t>(255), LE<std::int16_t>(1), LE<std::int16_t>(30));
  // A length of 2 contradicts the single byte expected for an on/off value, so IsAuto throws
  // instead of reading part of it.
  t.answers[{12, 8, requests::GET_LEN}] = {2, 0};
  t.answers[{12, 8, requests::GET_CUR}] = {1, 0};
  FocusControl xu_focus(t, guid, 6);
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { xu_focus.IsAuto(); }), "Unexpected Auto focus control value size: 2");

  SpeedControl speed(t, guid, 20);
  t.requests.clear();
  EXPECT_EQ(speed.Set(10.0f), 10.0f);
  EXPECT_EQ(LastSet(t, 20), ByteString{10});
  // The fraction is cut off for the camera, not rounded: 2.9 is sent as 2, yet the caller gets 2.9
  // back.
  EXPECT_EQ(speed.Set(2.9f), 2.9f);
  EXPECT_EQ(LastSet(t, 20), ByteString{2});
  // Cleared so that the empty record below shows the refusal comes before any transfer, including
  // a read of the range.
  t.requests.clear();
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { speed.Set(10.5f); }),
            "Motor speed is out of range, value is 10.5, allowed range is [1;10]");
  EXPECT_TRUE(t.requests.empty());
}

// A device whose body is the given control, for the factory.
class ControlDevice : public Device::Impl {
 public:
  ControlDevice(std::unique_ptr<FakeTransport> control, UsbId id) : control_(std::move(control)) {
    info_.name = "Cam";
    info_.usb_id = id;
  }
  const DeviceInfo& GetInfo() const override { return info_; }
  // Throws so that a test fails if the factory touches the capture; it should need only the
  // control and the device info.
  Capture& GetCapture() override { throw UVCRuntimeError("no capture"); }
  Control& GetControl() override { return *control_; }
  FakeTransport& transport() { return *control_; }

 private:
  DeviceInfo info_;
  std::unique_ptr<FakeTransport> control_;
};

TEST(PTZControlFor, ExtensionUnitCamerasUseTheirUnitsAndOthersTheCameraTerminal) {
  auto t = std::make_unique<FakeTransport>();
  // No camera terminal is set, so the factory can only succeed through these units: 12 for pan and
  // tilt, 10 for zoom.
  t->AddXU(XUPeripheralControl, 12);
  t->AddXU(XUVideoPipeControl, 10);
  t->Define(12, 12, PanTiltBytes(-36000, -36000), PanTiltBytes(36000, 36000), PanTiltBytes(3600, 3600),
            PanTiltBytes(0, 0));
  t->Define(10, 6, LE<std::uint16_t>(100), LE<std::uint16_t>(500), LE<std::uint16_t>(1), LE<std::uint16_t>(100));
  // The USB id chooses the path: this one leads to the extension units, while 0x0150 further down
  // leads to the camera terminal.
  auto body = std::make_unique<ControlDevice>(std::move(t), UsbId{0x2B9A, 0x0170});
  // Taken before the body is moved into the device. The move only transfers ownership, so the
  // reference stays valid as long as the device lives.
  FakeTransport& xu = body->transport();
  Device device(std::move(body));
  StandardPTZControl ptz = MakePTZControlFor(device);
  ptz.Set({10.0f, -10.0f, 1.5f});
  for (const auto& r : xu.requests) EXPECT_NE(r.unit, 1) << "the camera terminal is never asked";
  // 10 degrees becomes 36000 arc-seconds, already a multiple of 3600, and a zoom of 1.5 over a
  // minimum of 100 becomes 150.
  EXPECT_EQ(LastSet(xu, 12), PanTiltBytes(36000, -36000));
  EXPECT_EQ(LastSet(xu, 6), LE<std::uint16_t>(150));

  auto plain = std::make_unique<FakeTransport>();
  Device other(std::make_unique<ControlDevice>(std::move(plain), UsbId{0x2B9A, 0x0150}));
  // The factory wraps the control's own error, adding the camera's name and USB id in front of the
  // reason.
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { MakePTZControlFor(other); }),
            "Standard PTZ Control isn't available for Camera 'Cam' VEN_2B9A&DEV_0150. Reason: Current UVC device does "
            "not report Camera Terminal Unit");
  // An empty device pointer gives an empty control, not an error.
  EXPECT_EQ(PTZControlForShared(nullptr), nullptr);
}

TEST(RawTexts, PanTiltAndPtz) {
  EXPECT_EQ(ToString(UVCPanTilt{3600, -7200}), "(3600, -7200)");
  // The z marks the zoom value; all three numbers are printed raw, without conversion to degrees
  // or factors.
  EXPECT_EQ(ToString(UVCPTZ{0, 0, 100}), "(0, 0, z100)");
}

}  // namespace
}  // namespace hvx::uvc
