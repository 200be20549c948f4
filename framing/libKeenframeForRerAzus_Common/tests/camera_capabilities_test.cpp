/*
 * Checks how CameraCapabilities reads a firmware version and chooses an operation mode, using a
 * fake that serves both as the control channel and as the directory of extension units. Each table
 * case fills the fake with units and a raw reply, then compares the parsed version, the mode and
 * the problems logged while choosing it. Separate tests cover firmware reads that fail and the
 * list of supported camera ids. The fake stays shared with the object under test, so a test can
 * change a reply between two calls.
 */
#include "hvx/keen_frame/web_cam/camera_capabilities.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using logger::LogLevel;
using Bytes = std::vector<std::uint8_t>;

// Extension units by GUID text and control replies by unit and selector.
class Units final : public uvc::UnitControl, public uvc::UnitInfo {
 public:
  // Keys are GUID texts without braces, exactly as ToString writes them, because the lookups
  // compare whole strings.
  std::map<std::string, std::uint8_t> units;
  std::map<std::pair<int, int>, Bytes> replies;
  uvc::ByteString GetUnit(std::uint8_t unit, std::uint8_t selector) const override {
    auto it = replies.find({unit, selector});
    // A missing reply stands for a failed transfer, so a case gets a read error simply by not
    // registering one.
    if (it == replies.end()) throw uvc::UVCRuntimeError("pipe stalled");
    return it->second;
  }
  void SetUnit(const uvc::ByteString&, std::uint8_t, std::uint8_t) override {}
  void GetUnitParams(uvc::ByteString&, uvc::ByteString&, uvc::ByteString&, uvc::ByteString&, std::uint8_t,
                     std::uint8_t) override {}
  std::uint8_t camera_terminal_id() const override { return 1; }
  bool IsCameraTerminalSelectorSupported(std::uint8_t) const override { return false; }
  std::uint8_t xu_id(const Uuid& guid) const override {
    auto it = units.find(ToString(guid, Uuid::StringFormat::NoBraces));
    if (it == units.end()) throw uvc::UVCRuntimeError("Extension unit not found");
    return it->second;
  }
  // Reads the same map as xu_id, so a unit reported as present can also be resolved to its number.
  bool HasXU(const Uuid& guid) const override { return units.count(ToString(guid, Uuid::StringFormat::NoBraces)) > 0; }
  bool IsXU(std::uint8_t) const override { return true; }
};

constexpr const char* device_info = "69678ee4-410f-40db-a850-7420d7d8240e";
constexpr const char* app_settings = "29144c1f-658d-4f47-a40f-0ed339428bf0";

struct ModeCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  UsbId id;
  bool has_device_info;
  bool has_app_settings;
  Bytes firmware_reply;  // empty: the read fails
  // Empty when the version cannot be read or parsed.
  std::optional<std::string> version;
  config::OperationMode mode;
  // The errors and warnings of the mode's choice, each with its level.
  std::vector<std::pair<LogLevel, std::string>> problems;
};

class SupportedMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SupportedMode, FollowsTheSupportTable) {
  const auto& c = GetParam();
  auto units = std::make_shared<Units>();
  // The unit number 10 is used again as the key of the firmware reply below, so the two have to
  // change together.
  if (c.has_device_info) units->units[device_info] = 10;
  if (c.has_app_settings) units->units[app_settings] = 13;
  if (!c.firmware_reply.empty()) units->replies[{10, 1}] = c.firmware_reply;
  testing::LogCapture log;
  auto caps = CameraCapabilities::Create(c.id, units, units);
  auto version = caps->GetFirmwareVersion();
  EXPECT_EQ(version ? std::optional<std::string>(ToString(*version)) : std::nullopt, c.version);
  // Drops what creation and the version read have logged, so the comparison below sees only the
  // problems of GetSupportedMode. The short_reply case still expects its size error after this
  // point, which shows that choosing the mode reads the firmware again.
  log.clear();
  EXPECT_EQ(caps->GetSupportedMode(), c.mode);
  std::vector<std::pair<LogLevel, std::string>> problems;
  // Records of other levels are ignored, so informational logging can change without touching the
  // table.
  for (const auto& r : log.records()) {
    if (r.level == LogLevel::Error || r.level == LogLevel::Warning) problems.emplace_back(r.level, r.text);
  }
  EXPECT_EQ(problems, c.problems);
}

// Minor, major, build little-endian: 00 01 39 01 is 1.0.313.
Bytes Fw(int major, int minor, int build) {
  // The build is split into low and high byte: 312 is 0x0138 and is sent as 38 01. It has to fit
  // in 16 bits.
  return {static_cast<std::uint8_t>(minor), static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(build & 0xFF),
          static_cast<std::uint8_t>(build >> 8)};
}

// Compared as whole strings with the logged text, so rewording the message means changing it here
// too.
const std::string outdated = "Keenframe is not supported for camera: no such camera in support list or firmware is outdated";
const std::string no_version = "Could not get camera FW version: unable to perform further check for Keenframe support";

// Cases sit on both sides of each limit: 0x0150 accepts build 313 and refuses 312, while 0x0155
// accepts 167 and 0x0154 refuses 166. Version 1.0.200 is enough for 0x0153 but not for 0x0152. The
// parts are compared from major to build, so 1.1.0 and 2.0.0 pass with build 0 and 0.9.999 fails
// despite its high build. The last cases take away a unit or a byte of the reply.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, SupportedMode,
    ::testing::Values(
        ModeCase{"wire_bytes", {0x2B9A, 0x0150}, true, true, {0x00, 0x01, 0x39, 0x01}, "1.0.313",
                 config::OperationMode::Sniff, {}},
        ModeCase{"one_build_older", {0x2B9A, 0x0150}, true, true, Fw(1, 0, 312), "1.0.312",
                 config::OperationMode::PassThrought, {{LogLevel::Warning, outdated}}},
        ModeCase{"newer_minor", {0x2B9A, 0x0151}, true, true, Fw(1, 1, 0), "1.1.0", config::OperationMode::Sniff,
                 {}},
        ModeCase{"newer_major", {0x2B9A, 0x0152}, true, true, Fw(2, 0, 0), "2.0.0", config::OperationMode::Sniff,
                 {}},
        ModeCase{"older_major", {0x2B9A, 0x0150}, true, true, Fw(0, 9, 999), "0.9.999",
                 config::OperationMode::PassThrought, {{LogLevel::Warning, outdated}}},
        ModeCase{"low_row_1_0_200", {0x2B9A, 0x0153}, true, true, Fw(1, 0, 200), "1.0.200",
                 config::OperationMode::Sniff, {}},
        ModeCase{"high_row_1_0_200", {0x2B9A, 0x0152}, true, true, Fw(1, 0, 200), "1.0.200",
                 config::OperationMode::PassThrought, {{LogLevel::Warning, outdated}}},
        ModeCase{"low_row_at_minimum", {0x2B9A, 0x0155}, true, true, Fw(1, 0, 167), "1.0.167",
                 config::OperationMode::Sniff, {}},
        ModeCase{"low_row_below_minimum", {0x2B9A, 0x0154}, true, true, Fw(1, 0, 166), "1.0.166",
                 config::OperationMode::PassThrought, {{LogLevel::Warning, outdated}}},
        ModeCase{"other_vendor", {0x2B9B, 0x0150}, true, true, Fw(1, 0, 313), "1.0.313",
                 config::OperationMode::PassThrought, {{LogLevel::Warning, outdated}}},
        ModeCase{"unlisted_product", {0x2B9A, 0x01F0}, true, true, Fw(1, 0, 313), "1.0.313",
                 config::OperationMode::PassThrought, {{LogLevel::Warning, outdated}}},
        ModeCase{"no_app_settings_unit", {0x2B9A, 0x0150}, true, false, Fw(1, 0, 313), "1.0.313",
                 config::OperationMode::PassThrought, {{LogLevel::Warning, "Keenframe is not supported for camera: XU AppSettings control not found"}}},
        ModeCase{"no_device_info_unit", {0x2B9A, 0x0150}, false, true, {}, std::nullopt,
                 config::OperationMode::PassThrought, {{LogLevel::Error, no_version}}},
        ModeCase{"short_reply", {0x2B9A, 0x0150}, true, true, {0x00, 0x01, 0x39}, std::nullopt,
                 config::OperationMode::PassThrought,
                 {{LogLevel::Error, "XU FirmwareVersion response size is invalid: got 3 expected 4"},
                  {LogLevel::Error, no_version}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CameraCapabilities, FirmwareReadFailuresAreLoggedAndGiveNoVersion) {
  auto units = std::make_shared<Units>();
  units->units[device_info] = 10;
  testing::LogCapture log;
  auto caps = CameraCapabilities::Create({0x2B9A, 0x0150}, units, units);
  // The unit exists but has no reply, so the fake throws; the error must end up in the log and not
  // reach the caller.
  EXPECT_EQ(caps->GetFirmwareVersion(), std::nullopt);
  EXPECT_EQ(log.texts(LogLevel::Error), std::vector<std::string>{"Error retrieving firmware version: pipe stalled"});
  log.clear();
  // One byte too many is refused just like one too few. The same object is asked again, so the
  // earlier failure must not have been remembered.
  units->replies[{10, 1}] = {0x00, 0x01, 0x39, 0x01, 0x00};
  EXPECT_EQ(caps->GetFirmwareVersion(), std::nullopt);
  EXPECT_EQ(log.texts(LogLevel::Error),
            std::vector<std::string>{"XU FirmwareVersion response size is invalid: got 5 expected 4"});
}

TEST(CameraCapabilities, SupportedIdsAreTheCatalogsAutoFramingCameras) {
  auto ids = CameraCapabilities::SupportedCameraIds();
  // Copied into a vector so that order as well as content is compared. A newly supported camera
  // has to be added here.
  std::vector<UsbId> got(ids.begin(), ids.end());
  EXPECT_EQ(got, (std::vector<UsbId>{{0x2B9A, 0x0150},
                                     {0x2B9A, 0x0151},
                                     {0x2B9A, 0x0152},
                                     {0x2B9A, 0x0153},
                                     {0x2B9A, 0x0154},
                                     {0x2B9A, 0x0155}}));
  // Ties the text used by the fake to the library's own constant; if they drifted apart, the
  // table's cases would register the wrong unit.
  EXPECT_EQ(ToString(XuAppSettingsUuid, Uuid::StringFormat::NoBraces), app_settings);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
