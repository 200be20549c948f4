#include "hvx/keen_frame/web_cam/hid_config_reports.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using logger::LogLevel;
using Bytes = std::vector<std::uint8_t>;

// A manager that records its setters' calls, each with the value it changes to.
class RecordingManager final : public ConfigurationManager {
 public:
  bool enable = false;
  FramingSpeed speed = FramingSpeed::Normal;
  FramingLevel level = FramingLevel::Normal;
  bool persisted = false;
  VerticalOrientation orientation = VerticalOrientation::Normal;
  std::vector<std::string> calls;
  bool GetEnableFlag() const override { return enable; }
  FramingSpeed GetFramingSpeed() const override { return speed; }
  FramingLevel GetFramingLevel() const override { return level; }
  bool GetClientPersisted() const override { return persisted; }
  VerticalOrientation GetCameraOrientation() const override { return orientation; }
  void SetEnableFlag(bool v) override { calls.push_back(std::string("enable ") + (v ? "true" : "false")), enable = v; }
  void SetFramingSpeed(FramingSpeed v) override { calls.push_back("speed " + config::ToString(v)), speed = v; }
  void SetFramingLevel(FramingLevel v) override { calls.push_back("level " + config::ToString(v)), level = v; }
  void SetCameraOrientation(VerticalOrientation v) override { calls.push_back("orientation " + ToString(v)), orientation = v; }
  void SetClientPersisted(bool v) override { calls.push_back(std::string("persisted ") + (v ? "true" : "false")), persisted = v; }
};

// A configuration report: the bytes given, then zeros up to `size`.
Bytes Report(std::initializer_list<std::uint8_t> head, std::size_t size = 32) {
  Bytes bytes(head);
  bytes.resize(size, 0);
  return bytes;
}

struct ReportCase {
  const char* name;
  Bytes report;
  bool accepted;
  std::vector<std::string> calls;
  std::vector<std::string> warnings;
};

class ConfigReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ConfigReport, IsCheckedAndApplied) {
  const auto& c = GetParam();
  RecordingManager manager;
  HidConfigReportParser parser(HidConfigReportSerializer::Create());
  hvx::testing::LogCapture log;
  auto bytes = std::as_bytes(std::span<const std::uint8_t>(c.report));
  EXPECT_EQ(parser.ParseConfigReport(manager, bytes), c.accepted);
  EXPECT_EQ(manager.calls, c.calls);
  EXPECT_EQ(log.texts(LogLevel::Warning), c.warnings);
}

const std::vector<std::string> none;
const std::vector<std::string> adopted{"speed Faster", "level Closer", "enable true", "persisted true"};

INSTANTIATE_TEST_SUITE_P(
    HidConfig, ConfigReport,
    ::testing::Values(
        ReportCase{"sixty_four_bytes", Report({0x0A, 0x01, 0x01, 0x01, 0x02, 0x00, 0x5A, 0x01}, 64), false, none, none},
        ReportCase{"report_id_0b", Report({0x0B, 0x01}), false, none, {"Received unexpected report ID: 0xb"}},
        ReportCase{"source_0", Report({0x0A, 0x00}), false, none, {"Received unexpected report ID: 0"}},
        ReportCase{"source_4", Report({0x0A, 0x04}), false, none, {"Received unexpected report ID: 4"}},
        ReportCase{"priority_90_adopted", Report({0x0A, 0x01, 0x01, 0x01, 0x02, 0x00, 0x5A, 0x01}), true, adopted,
                   none},
        ReportCase{"priority_10_ignored", Report({0x0A, 0x01, 0x01, 0x01, 0x02, 0x00, 0x0A, 0x01}), true, none, none},
        ReportCase{"version_0", Report({0x0A, 0x01, 0x00, 0x01, 0x02, 0x00, 0x5A, 0x01}), false, none,
                   {"Unable to create XuKf4RerAzusSettingsControl from data received", "Unable to parse settings control"}},
        ReportCase{"application_id_5", Report({0x0A, 0x01, 0x01, 0x01, 0x02, 0x00, 0x5A, 0x05}), false, none,
                   {"Unable to create XuKf4RerAzusSettingsControl from data received", "Unable to parse settings control"}},
        ReportCase{"zoom_settings", Report({0x0A, 0x02, 0x01}), false, none, {"Unable to parse zoom settings control"}},
        ReportCase{"orientation_upside_down", Report({0x0A, 0x03, 0x03, 0x01, 0x01}), true, {"orientation UpsideDown"},
                   none},
        ReportCase{"segment_stepped_over", Report({0x0A, 0x03, 0x05, 0x02, 0xAA, 0xBB, 0x03, 0x01, 0x00}), true,
                   {"orientation Normal"}, none},
        ReportCase{"no_orientation", Report({0x0A, 0x03, 0x07, 0x01, 0x00}), true, none, none},
        ReportCase{"orientation_length_2", Report({0x0A, 0x03, 0x03, 0x02, 0x01, 0x00}), false, none,
                   {"Received SettingsChange with unexpected camera orientation length 2", "Unable to parse settings change"}},
        ReportCase{"orientation_length_0", Report({0x0A, 0x03, 0x03, 0x00}), false, none,
                   {"Received SettingsChange with unexpected camera orientation length 0", "Unable to parse settings change"}},
        ReportCase{"zero_length_segment", Report({0x0A, 0x03, 0x05, 0x00, 0x03, 0x01, 0x01}), false, none,
                   {"Unable to parse settings change"}},
        ReportCase{"no_data_id", Report({0x0A, 0x03, 0x00, 0x01, 0x01}), false, none,
                   {"Received XU_SETTINGS_CHANGED without DataID set", "Unable to parse settings change"}},
        // Ten three-byte segments fill the 30 bytes: the list ends there, without orientation.
        ReportCase{"walk_reaches_the_end",
                   Report({0x0A, 0x03, 0x05, 0x01, 0xEE, 0x05, 0x01, 0xEE, 0x05, 0x01, 0xEE, 0x05, 0x01, 0xEE, 0x05,
                           0x01, 0xEE, 0x05, 0x01, 0xEE, 0x05, 0x01, 0xEE, 0x05, 0x01, 0xEE, 0x05, 0x01, 0xEE, 0x05,
                           0x01, 0xEE}),
                   true, none, none},
        ReportCase{"segment_runs_past_the_end", Report({0x0A, 0x03, 0x05, 0x40, 0x03, 0x01, 0x01}), true, none, none},
        ReportCase{"orientation_past_the_end",
                   Report({0x0A, 0x03, 0x05, 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0x03, 0x01}),
                   true, none, none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigReport, TheDaemonsPriorityRisesOnceItAdopted) {
  RecordingManager manager;
  HidConfigReportParser parser(HidConfigReportSerializer::Create());
  auto report = Report({0x0A, 0x01, 0x01, 0x01, 0x02, 0x00, 0x14, 0x01});
  auto bytes = std::as_bytes(std::span<const std::uint8_t>(report));
  EXPECT_TRUE(parser.ParseConfigReport(manager, bytes));
  EXPECT_EQ(manager.calls, adopted);
  // 20 is not greater than the daemon's own 20 now.
  manager.calls.clear();
  manager.speed = FramingSpeed::Slower;
  EXPECT_TRUE(parser.ParseConfigReport(manager, bytes));
  EXPECT_EQ(manager.calls, none);
}

// The callbacks a fake device was given; they outlive the device, which its handler owns.
struct FakeHidCallbacks {
  std::function<void(std::span<const std::uint8_t>)> on_report;
  std::function<void(std::string_view)> on_error;
};

class FakeHidDevice final : public HidDevice {
 public:
  explicit FakeHidDevice(std::shared_ptr<FakeHidCallbacks> callbacks) : callbacks_(std::move(callbacks)) {}
  void SetInterruptReportCallback(std::function<void(std::span<const std::uint8_t>)> report,
                                  std::function<void(std::string_view)> error) override {
    callbacks_->on_report = std::move(report);
    callbacks_->on_error = std::move(error);
  }
  std::string_view DeviceSerialNumber() const override { return "SN0001"; }

 private:
  std::shared_ptr<FakeHidCallbacks> callbacks_;
};

TEST(ConfigReportHandler, ParsesOnTheEventLoopInOrder) {
  EventLoop loop;
  loop.Start();
  auto fake = std::make_shared<FakeHidCallbacks>();
  auto device = std::make_unique<FakeHidDevice>(fake);
  auto manager = std::make_shared<RecordingManager>();
  {
    HidConfigReportHandler handler(loop, std::move(device), nullptr);
    EXPECT_EQ(handler.DeviceSerialNumber(), "SN0001");
    // Before a manager is set reports are dropped.
    auto orientation = Report({0x0A, 0x03, 0x03, 0x01, 0x01});
    fake->on_report(orientation);
    std::vector<std::string> errors;
    handler.SetConfigurationManager(manager);
    handler.SetHidErrorCallback([&errors](std::string_view text) { errors.emplace_back(text); });
    auto settings = Report({0x0A, 0x01, 0x01, 0x01, 0x02, 0x00, 0x5A, 0x01});
    fake->on_report(settings);
    fake->on_report(orientation);
    fake->on_error("read failed");
    // The loop runs its tasks in order: this one comes after everything queued before.
    std::vector<std::string> calls, seen_errors;
    loop.QueueEventAndWaitForResult([&] {
      calls = manager->calls;
      seen_errors = errors;
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"speed Faster", "level Closer", "enable true", "persisted true",
                                               "orientation UpsideDown"}));
    EXPECT_EQ(seen_errors, std::vector<std::string>{"read failed"});
  }
  EXPECT_FALSE(fake->on_report);
  loop.Stop();
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
