// The PTZ output: what it writes to the emulated camera's extension units and in which order,
// the ranges it reports, and the range answers it refuses.
#include "hvx/keen_frame/web_cam/ptz_output.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "camera_fakes.hpp"
#include "emulator_process.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

namespace emu = hvx::devices::emulation;
using hvx::testing::Bytes;
using hvx::testing::ErrorOf;

// Runs against a real uvc::Device on an emulator process, so the expectations cover the control
// transfers themselves and not just calls on a fake. The bus path must be in the environment
// before the device is opened.
TEST(PtzOutput, WritesZoomThenPanAndTiltToTheExtensionUnits) {
  const auto row = emu::row_by_codename(devices::camera_catalog(), "Juniper");
  const nlohmann::json scenario{{"devices", emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"))}};
  hvx::testing::emulator_process emulator(scenario);
  ASSERT_TRUE(emulator.ready());
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
  auto camera = std::make_shared<uvc::Device>("0x012000002b9a0150");
  auto output = CreateXuPtzControl(camera);
  // Construction has already sent its own requests; clearing them leaves only those of SetPTZ in
  // the record.
  emulator.command({{"cmd", "requests"}, {"clear", true}});

  output->SetPTZ({0, 0, 1});
  // A negative pan checks the sign bytes, and a zoom above 65535 checks the cut to 16 bits.
  output->SetPTZ({-1, 0, 70000});
  std::vector<std::string> sets;
  // Request type 0x21 with request 1 is a UVC SET_CUR to an interface, so reads are filtered out.
  for (const auto& r : emulator.requests("usb_control"))
    if (r["request_type"] == 0x21 && r["request"] == 1)
      sets.push_back(std::to_string(r["value"].get<int>()) + " " + std::to_string(r["index"].get<int>()) + " " +
                     r["data"].get<std::string>());
  // Each entry is value, index and data. The value is the selector times 256 (6 gives 1536, 12
  // gives 3072), and the index is the unit times 256 (11 gives 2816, 12 gives 3072).
  EXPECT_EQ(sets, (std::vector<std::string>{"1536 2816 0100", "3072 3072 0000000000000000", "1536 2816 7011",
                                            "3072 3072 ffffffff00000000"}));
  EXPECT_EQ(output->GetCurrentPTZ(), (PTZ{-1, 0, 4464}));

  const auto c = output->GetPTZConfig();
  EXPECT_EQ(c.pan, (config::PTZRange{-36000, 36000, 1, 0}));
  EXPECT_EQ(c.tilt, (config::PTZRange{-36000, 36000, 1, 0}));
  // The zooms written above, 1 and 4464, lie outside these limits, which shows that SetPTZ does
  // not clamp.
  EXPECT_EQ(c.zoom, (config::PTZRange{100, 500, 1, 100}));
}

// Read as signed 16-bit numbers, 40000 would become -25536 and 65535 would become -1.
TEST(PtzOutput, ZoomLimitsPastThe15BitsStayPositive) {
  auto units = hvx::testing::MakeCameraUnits();
  // The answers stand in the order current, minimum, maximum, resolution, default, each two bytes
  // long.
  units->controls[{11, 6}] = {hvx::testing::Le(100, 2), hvx::testing::Le(40000, 2), hvx::testing::Le(65535, 2),
                              hvx::testing::Le(1, 2), hvx::testing::Le(32768, 2)};
  const auto c = CreateXuPtzControl(*units, *units)->GetPTZConfig();
  EXPECT_EQ(c.zoom, (config::PTZRange{40000, 65535, 1, 32768}));
  EXPECT_EQ(c.pan.min, -36000);
}

// One range answer to spoil: `control` is the unit and selector, `length` the new size in bytes,
// and `error` the full expected message.
struct RangeCase {
  const char* name;
  std::pair<int, int> control;
  int which;  // 0 min, 1 max, 2 res, 3 def
  int length;
  std::string error;
};

class PtzOutputRanges : public ::testing::TestWithParam<RangeCase> {};

// Resizing cuts the chosen answer or pads it with zeros while the other answers keep their length,
// so the size alone causes the refusal.
TEST_P(PtzOutputRanges, AnAnswerOfAnotherLengthStopsTheConstruction) {
  const auto& c = GetParam();
  auto units = hvx::testing::MakeCameraUnits();
  auto& control = units->controls[c.control];
  (c.which == 0 ? control.min : c.which == 1 ? control.max : c.which == 2 ? control.res : control.def)
      .resize(static_cast<std::size_t>(c.length), 0);
  EXPECT_EQ(ErrorOf([&] { CreateXuPtzControl(*units, *units); }), c.error);
}

// `which` counts min, max, res, def, but the message starts with res, so the 9-byte resolution
// appears first in "9, 8, 8, 8". Answers that are too long are refused like short ones.
INSTANTIATE_TEST_SUITE_P(
    Answers, PtzOutputRanges,
    ::testing::Values(
        RangeCase{"zoom_default_of_4", {11, 6}, 3, 4,
                  "Provided type 'unsigned short' doesn't match the size of XU {49e40215-f434-47fe-b158-0e885023e51b}, "
                  "selector 6: 2, 2, 2, 4"},
        RangeCase{"pan_tilt_minimum_of_7", {12, 12}, 0, 7,
                  "Provided type 'hvx::UVCPanTilt' doesn't match the size of XU {ffe52d21-8030-4e2c-82d9-f587d00540bd}, "
                  "selector 12: 8, 7, 8, 8"},
        RangeCase{"pan_tilt_resolution_of_9", {12, 12}, 2, 9,
                  "Provided type 'hvx::UVCPanTilt' doesn't match the size of XU {ffe52d21-8030-4e2c-82d9-f587d00540bd}, "
                  "selector 12: 9, 8, 8, 8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PtzOutput, ShortCurrentAnswersAreRefused) {
  auto units = hvx::testing::MakeCameraUnits();
  auto output = CreateXuPtzControl(*units, *units);
  // Spoiled only after construction, and only in the current value, so the range checks have
  // already passed.
  units->controls[{12, 12}].cur = {1, 2, 3};
  EXPECT_EQ(ErrorOf([&] { output->GetCurrentPTZ(); }), "Short PTZ answer: 3 bytes");
  // Pan and tilt are read first, so their answer must be whole again or its error would hide the
  // zoom's.
  units->controls[{12, 12}].cur = hvx::testing::PanTiltBytes(0, 0);
  units->controls[{11, 6}].cur = {1};
  EXPECT_EQ(ErrorOf([&] { output->GetCurrentPTZ(); }), "Short PTZ answer: 1 bytes");
}

TEST(PtzOutput, TheCropAssistPropertyReadsTheFlagOfItsFourByteRecord) {
  auto units = hvx::testing::MakeCameraUnits();
  CropAssistProp prop(*units, 12, 0x18);
  struct Case {
    Bytes answer;
    std::string result;
  };
  // The first byte alone decides: 0x02 counts as on, and 00 09 09 09 as off. A fifth byte is
  // accepted, but fewer than four bytes throw.
  for (const Case& c : {Case{{0x01, 0, 0, 0}, "on"}, Case{{0x00, 9, 9, 9}, "off"}, Case{{0x02, 0, 0, 0, 7}, "on"},
                        Case{{0x01, 0, 0}, "Invalid data size for CropAssistControl:3"},
                        Case{{}, "Invalid data size for CropAssistControl:0"}}) {
    units->controls[{12, 0x18}].cur = c.answer;
    std::string result;
    const std::string error = ErrorOf([&] { result = prop.IsEnabled() ? "on" : "off"; });
    // ErrorOf gives "no error" when nothing was thrown, and then the on or off result is compared;
    // otherwise the error text is.
    EXPECT_EQ(error == "no error" ? result : error, c.result) << c.answer.size() << " bytes";
  }
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
