/*
 * Checks how camera settings read over UVC extension units are decoded and reconciled with stored
 * configuration. Units plays the camera by answering from a map of planted replies and recording
 * writes, and Storage plays the persistent configuration by recording setter calls. The
 * synchronizer cases compare all three effects of one run: bytes written to the camera, setters
 * called and lines logged. The remaining tests cover reply lengths, the crop record's view of its
 * caller's memory and the orientation byte.
 */
#include "hvx/keen_frame/web_cam/camera_settings_units.hpp"

#include <gtest/gtest.h>

#include <map>

#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using logger::LogLevel;
using Bytes = std::vector<std::uint8_t>;

// The app-settings unit at id 13 and the device-info unit at id 10; writes are recorded.
class Units final : public uvc::UnitControl, public uvc::UnitInfo {
 public:
  // Replies by unit and selector. A test plants what the camera should answer before the code
  // under test reads it.
  std::map<std::pair<int, int>, Bytes> values;
  std::vector<std::pair<int, Bytes>> sets;  // selector-unit key (unit * 256 + selector), bytes
  uvc::ByteString GetUnit(std::uint8_t unit, std::uint8_t selector) const override {
    auto it = values.find({unit, selector});
    // A selector with nothing planted behaves like a failed transfer, not like an empty reply; an
    // empty reply has to be planted as empty bytes.
    if (it == values.end()) throw uvc::UVCRuntimeError("pipe stalled");
    return it->second;
  }
  void SetUnit(const uvc::ByteString& data, std::uint8_t unit, std::uint8_t selector) override {
    sets.emplace_back(unit * 256 + selector, data);
    // A written value is also what later reads return, as with a device that accepts the write.
    values[{unit, selector}] = data;
  }
  void GetUnitParams(uvc::ByteString&, uvc::ByteString&, uvc::ByteString&, uvc::ByteString&, std::uint8_t,
                     std::uint8_t) override {}
  std::uint8_t camera_terminal_id() const override { return 1; }
  bool IsCameraTerminalSelectorSupported(std::uint8_t) const override { return false; }
  std::uint8_t xu_id(const Uuid& guid) const override {
    auto text = ToString(guid, Uuid::StringFormat::NoBraces);
    if (text == "29144c1f-658d-4f47-a40f-0ed339428bf0") return 13;
    if (text == "69678ee4-410f-40db-a850-7420d7d8240e") return 10;
    throw uvc::UVCRuntimeError("Extension unit not found");
  }
  // Says yes to any GUID, so an unknown unit shows up as the exception from xu_id.
  bool HasXU(const Uuid&) const override { return true; }
  bool IsXU(std::uint8_t) const override { return true; }
};

// Fills the given leading bytes up with zeros to the 30 bytes of a settings payload, so cases
// spell out just the fields they care about. Payload({}) is 30 zeros.
Bytes Payload(std::initializer_list<std::uint8_t> head) {
  Bytes bytes(head);
  bytes.resize(30, 0);
  return bytes;
}

// A storage in memory that records the setters' calls.
class Storage final : public ConfigurationStorage {
 public:
  bool enable = false;
  FramingSpeed speed = FramingSpeed::Normal;
  FramingLevel level = FramingLevel::Normal;
  bool persisted = false;
  // Kept in call order, so comparing the whole vector checks the order of the setters and that no
  // other setter ran.
  std::vector<std::string> calls;
  bool GetEnableFlag() const override { return enable; }
  FramingSpeed GetFramingSpeed() const override { return speed; }
  FramingLevel GetFramingLevel() const override { return level; }
  bool GetClientPersisted() const override { return persisted; }
  VerticalOrientation GetCameraOrientation() const override { return VerticalOrientation::Normal; }
  // The comma operator records the call and then stores the value in one statement.
  void SetEnableFlag(bool v) override { calls.push_back(std::string("enable ") + (v ? "true" : "false")), enable = v; }
  void SetFramingSpeed(FramingSpeed v) override { calls.push_back("speed " + config::ToString(v)), speed = v; }
  void SetFramingLevel(FramingLevel v) override { calls.push_back("level " + config::ToString(v)), level = v; }
  void SetCameraOrientation(VerticalOrientation) override { calls.push_back("orientation"); }
  void SetClientPersisted(bool v) override { calls.push_back(std::string("persisted ") + (v ? "true" : "false")), persisted = v; }
};

// One run of the synchronizer: the camera's reply and the persisted flag go in, the other fields
// are the expected effects.
struct SyncCase {
  const char* name;
  Bytes camera;
  bool persisted;                  // the daemon adopted camera settings before
  Bytes written;                   // empty: nothing written to the camera
  std::vector<std::string> calls;  // the storage's setters
  std::string line;                // the info line
};

class Synchronizer : public ::testing::TestWithParam<SyncCase> {};

TEST_P(Synchronizer, SettlesWhoWins) {
  const auto& c = GetParam();
  // Lets every level through; the expectations below need the Info and Debug lines.
  logger::MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFFF));
  auto units = std::make_shared<Units>();
  units->values[{13, 1}] = c.camera;
  Storage storage;
  storage.persisted = c.persisted;
  // Must exist before the control is created, since the expected Debug line is logged while
  // creating it.
  hvx::testing::LogCapture log;
  XuAppSettingsSynchronizer(Kf4RerAzusSettingsControl::Create(units, units)).SyncSettingsWithXuAppSettings(storage);
  // An empty expectation means no write took place at all, not a write of zero bytes.
  if (c.written.empty()) {
    EXPECT_TRUE(units->sets.empty());
  } else {
    ASSERT_EQ(units->sets.size(), 1u);
    // Unit 13, selector 1, in the key form used by SetUnit: 13 * 256 + 1 = 3329.
    EXPECT_EQ(units->sets[0].first, 13 * 256 + 1);
    EXPECT_EQ(units->sets[0].second, c.written);
  }
  EXPECT_EQ(storage.calls, c.calls);
  // Compares the full list, so a second Info line would fail the case too.
  EXPECT_EQ(log.texts(LogLevel::Info), std::vector<std::string>{c.line});
  EXPECT_EQ(log.texts(LogLevel::Debug),
            std::vector<std::string>{
                "Creating Kf4RerAzusSettingsControl 29144c1f-658d-4f47-a40f-0ed339428bf0 , XU_KF4RerAzu_SETTINGS_CONTROL (0x01)"});
}

// The text for bytes 01 00 01 01 0A 04. It names level before speed, whereas the payload holds
// speed in byte 2 and level in byte 3.
const std::string defaults =
    "Version:1, enable flag:Disabled, framing level:Normal, framing speed:Normal, priority:Default_Keenframe, "
    "application id:Keenframe";

// Invalid replies (all zeros, application ID 5, speed 3) make the defaults go to the camera and
// leave the storage alone. Valid ones are never written back; they reach the storage if their
// priority is higher than the daemon's own, which is 10, or 20 once persisted. So 0x5A (90) is
// adopted, while 0x0A against 10 and 0x14 (20) against 20 call no setter. The info line reads the
// same way for both outcomes, so the calls tell them apart. A 9 in byte 7 alone already counts as
// different.
INSTANTIATE_TEST_SUITE_P(
    AppSettings, Synchronizer,
    ::testing::Values(
        SyncCase{"zero_bytes", Payload({}), false, Payload({0x01, 0x00, 0x01, 0x01, 0x0A, 0x04}), {},
                 "XU_KF4RerAzu_SETTINGS_CONTROL not valid, setting to: " + defaults},
        SyncCase{"application_id_5", Payload({0x01, 0x01, 0x02, 0x00, 0x5A, 0x05}), false,
                 Payload({0x01, 0x00, 0x01, 0x01, 0x0A, 0x04}), {},
                 "XU_KF4RerAzu_SETTINGS_CONTROL not valid, setting to: " + defaults},
        SyncCase{"speed_3", Payload({0x01, 0x01, 0x03, 0x00, 0x5A, 0x01}), false,
                 Payload({0x01, 0x00, 0x01, 0x01, 0x0A, 0x04}), {},
                 "XU_KF4RerAzu_SETTINGS_CONTROL not valid, setting to: " + defaults},
        SyncCase{"same", Payload({0x01, 0x00, 0x01, 0x01, 0x0A, 0x04}), false, {}, {},
                 "Current configuration same as XU_KF4RerAzu_SETTINGS_CONTROL: " + defaults},
        SyncCase{"higher_priority_adopted", Payload({0x01, 0x01, 0x02, 0x00, 0x5A, 0x01}), false, {},
                 {"enable true", "speed Faster", "level Closer", "persisted true"},
                 "Current configuration: " + defaults +
                     " different than XU_KF4RerAzu_SETTINGS_CONTROL. Overwriting configuration to: Version:1, enable "
                     "flag:Enabled, framing level:Closer, framing speed:Faster, priority:User_Applied, application "
                     "id:Cadro"},
        SyncCase{"version_7_equal_priority", Payload({0x07, 0x01, 0x00, 0x02, 0x0A, 0x00}), false, {}, {},
                 "Current configuration: " + defaults +
                     " different than XU_KF4RerAzu_SETTINGS_CONTROL. Overwriting configuration to: Version:7, enable "
                     "flag:Enabled, framing level:Further, framing speed:Slower, priority:Default_Keenframe, "
                     "application id:Invalid"},
        SyncCase{"reserved_byte_differs", Payload({0x01, 0x00, 0x01, 0x01, 0x0A, 0x04, 0x00, 0x09}), false, {}, {},
                 "Current configuration: " + defaults + " different than XU_KF4RerAzu_SETTINGS_CONTROL. Overwriting "
                 "configuration to: " + defaults},
        SyncCase{"persisted_daemon_keeps_priority_20", Payload({0x01, 0x01, 0x01, 0x01, 0x14, 0x03}), true, {}, {},
                 "Current configuration: Version:1, enable flag:Disabled, framing level:Normal, framing "
                 "speed:Normal, priority:Persisted_Keenframe, application id:Keenframe different than "
                 "XU_KF4RerAzu_SETTINGS_CONTROL. Overwriting configuration to: Version:1, enable flag:Enabled, "
                 "framing level:Normal, framing speed:Normal, priority:Persisted_Keenframe, application id:Sylmar"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppSettingsControl, RepliesOfTheWrongLengthThrow) {
  auto units = std::make_shared<Units>();
  // One byte more than the 30 expected; the message must carry both numbers.
  units->values[{13, 1}] = Bytes(31, 0x01);
  auto control = Kf4RerAzusSettingsControl::Create(units, units);
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>([&] { control->Get(); }),
            "Got invalid resp data size for Kf4RerAzusSettingsControl XU 31, expected 30");
  // Application id 0 and priority 0 are valid.
  units->values[{13, 1}] = Payload({0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
  // The same control now succeeds, which shows that Get reads the unit at each call and keeps
  // nothing from the failed one.
  EXPECT_TRUE(control->Get().has_value());
}

// FromRawData wants four bytes and returns a reference into them, so the buffer must outlive the
// record.
TEST(CropAssist, ViewsTheCallersBytes) {
  Bytes three{1, 2, 3};
  EXPECT_EQ(hvx::testing::ErrorOf<RuntimeErrorWithStackTrace>(
                [&] { CropAssistControl::FromRawData(std::span<const std::uint8_t>(three)); }),
            "Invalid data size for CropAssistControl:3");
  // The nines show that bytes 1 to 3 have no part in enabled(); byte 0 alone is 0 and gives false.
  Bytes four{0, 9, 9, 9};
  auto& record = CropAssistControl::FromRawData(std::span<std::uint8_t>(four));
  EXPECT_FALSE(record.enabled());
  // Uses 2 to show that enabled does not require exactly 1, unlike the enable flag of the settings
  // control.
  four[0] = 2;
  EXPECT_TRUE(CropAssistControl::FromRawData(std::span<const std::uint8_t>(four)).enabled());
  // The same address proves that the record is a view and not a copy, with crop_assist at offset
  // 0.
  EXPECT_EQ(&record.crop_assist, four.data());
}

struct OrientationCase {
  const char* name;
  Bytes reply;
  std::string result;  // the orientation's text, or the error
};

class OrientationControl : public ::testing::TestWithParam<OrientationCase> {};

// Puts the orientation's text or the error's text into one string, so good and bad replies share
// one expectation. An exception of another type is not caught and fails the case.
TEST_P(OrientationControl, ReadsOneByte) {
  const auto& c = GetParam();
  auto units = std::make_shared<Units>();
  // The orientation is read from the device-info unit, 10, not from the app-settings unit, 13.
  units->values[{10, 0x0E}] = c.reply;
  auto control = VerticalOrientationControl::Create(units, units);
  std::string result;
  try {
    result = ToString(control->Get());
  } catch (const RuntimeErrorWithStackTrace& e) {
    result = e.what();
  }
  EXPECT_EQ(result, c.result);
}

// A reply must be exactly one byte long; the number that ends the error text is the length
// received. The value itself is not refused: 0x07 has no name and comes out as
// VerticalOrientation(7).
INSTANTIATE_TEST_SUITE_P(
    Orientation, OrientationControl,
    ::testing::Values(OrientationCase{"upside_down", {0x01}, "UpsideDown"}, OrientationCase{"normal", {0x00}, "Normal"},
                      OrientationCase{"unnamed", {0x07}, "VerticalOrientation(7)"},
                      OrientationCase{"two_bytes", {0x01, 0x00}, "Got invalid resp data size for XU_VIDEO_ORIENTATION 2"},
                      OrientationCase{"empty", {}, "Got invalid resp data size for XU_VIDEO_ORIENTATION 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::keen_frame::web_cam
