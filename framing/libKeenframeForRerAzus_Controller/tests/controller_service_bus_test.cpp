// The controller service built by its builder against the emulated auto-framing camera over the
// device bus: the camera's app-settings unit settled at start, the stream start discarded while
// auto-framing is off, and the settings kept under the camera's serial number.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdlib>
#include <memory>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "camera_bus.hpp"
#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "hvx/keen_frame/web_cam/controller_service_builder.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

namespace emu = hvx::devices::emulation;
using hvx::testing::eventually;
using logger::LogLevel;

// The camera of bus 1, port 2: location id, vendor and product id.
const std::string unique_id = "0x012000002b9a0150";

// Sets the current value of the app-settings unit (13, selector 1) wherever the entries hold it.
void SetAppSettings(nlohmann::json& j, const std::string& cur) {
  if (j.is_object()) {
    if (j.value("unit", -1) == 13 && j.value("selector", -1) == 1 && j.contains("cur")) j["cur"] = cur;
    for (auto& [key, value] : j.items()) SetAppSettings(value, cur);
  } else if (j.is_array()) {
    for (auto& value : j) SetAppSettings(value, cur);
  }
}

nlohmann::json Scenario(const std::string& app_settings = std::string(60, '0')) {
  emu::keenframe_options options;
  options.stream = false;
  const auto row = emu::row_by_codename(devices::camera_catalog(), "Juniper");
  nlohmann::json scenario{
      {"devices", emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"), options)}};
  SetAppSettings(scenario, app_settings);
  return scenario;
}

class ServiceOnTheBus : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    emulator_ = testing::ServeCameraBus(Scenario(app_settings_));
    ASSERT_TRUE(emulator_->ready());
  }
  void TearDown() override {
    service_.reset();
    builder_.reset();
    emulator_.reset();
    cadro_root_test::TearDown();
  }
  void Build() {
    builder_ = std::make_unique<ControllerServiceBuilder>();
    builder_->SetUvcDevice(std::make_shared<uvc::Device>(unique_id))
        .SetControllerSettings(config::CreateDefaultSettings(config::DefaultSettingsResolution,
                                                             config::DefaultSettingsResolution, 1.7777778f,
                                                             config::OperationMode::Sniff))
        .SetControllerResultNotifier(notifier_);
    service_ = builder_->Build();
  }
  // The SET_CUR requests of the app-settings unit (selector 1, unit 13) with their data.
  std::vector<std::string> AppSettingsWrites() {
    std::vector<std::string> writes;
    for (const auto& r : emulator_->requests()) {
      if (r.value("op", "") == "usb_control" && r["request_type"] == 33 && r["request"] == 1 && r["value"] == 256 &&
          r["index"] == 3328) {
        writes.push_back(r.value("data", ""));
      }
    }
    return writes;
  }
  bool Logged(LogLevel level, const std::string& line) {
    auto texts = log_.texts(level);
    return std::find(texts.begin(), texts.end(), line) != texts.end();
  }
  nlohmann::json Camera(nlohmann::json command) {
    command["cmd"] = "personality";
    command["device"] = "cam";
    return emulator_->command(command);
  }

  // The frame requests (41 01 00) the camera received.
  std::vector<std::string> SnapshotRequests() {
    std::vector<std::string> lines;
    for (const auto& r : emulator_->requests()) {
      if (r.value("op", "") == "hid_output" && r["report_id"] == 0x41 && r.value("data", "") == "410100") {
        lines.push_back(r.value("data", ""));
      }
    }
    return lines;
  }
  std::string SuiteJson() {
    auto result = hvx::testing::run_command(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))[\"SN0001\"]; "
        "print(d.get(\"enable_flag\"), d.get(\"client_persisted\"))' " +
        (user() / "Preferences" / "com.Harvenix.KeenframeForRerAzus.json").string());
    return result.output;
  }

  std::string app_settings_ = std::string(60, '0');
  hvx::testing::LogCapture log_;
  std::unique_ptr<hvx::testing::emulator_process> emulator_;
  ControllerResultNotifier notifier_;
  std::unique_ptr<ControllerServiceBuilder> builder_;
  std::unique_ptr<ControllerService> service_;
};

TEST_F(ServiceOnTheBus, ZeroedAppSettingsGetTheDaemonsAndAStreamStartIsDiscardedWhileDisabled) {
  Build();
  ASSERT_NE(service_, nullptr);
  ASSERT_TRUE(eventually([&] { return !AppSettingsWrites().empty(); }));
  EXPECT_EQ(AppSettingsWrites(), std::vector<std::string>{"010001010a04" + std::string(48, '0')});
  EXPECT_TRUE(Logged(LogLevel::Info,
                     "XU_KF4RerAzu_SETTINGS_CONTROL not valid, setting to: Version:1, enable flag:Disabled, framing "
                     "level:Normal, framing speed:Normal, priority:Default_Keenframe, application id:Keenframe"));
  EXPECT_TRUE(Logged(LogLevel::Debug, "Created new FennrickDevice for device with serial number:  SN0001"));
  ASSERT_EQ(Camera({{"stream_start", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return Logged(LogLevel::Debug, "Controller is disabled , discarding OnStreamStart"); }));
  EXPECT_FALSE(Logged(LogLevel::Info, "ControllerService started"));
}

class AdoptingServiceOnTheBus : public ServiceOnTheBus {
 protected:
  void SetUp() override {
    app_settings_ = "01010101" "5a01" + std::string(48, '0');
    ServiceOnTheBus::SetUp();
  }
};

TEST_F(AdoptingServiceOnTheBus, TheAgentsSettingsAreAdoptedAndSnapshotsArePolled) {
  Build();
  ASSERT_NE(service_, nullptr);
  ASSERT_TRUE(eventually([&] { return Logged(LogLevel::Info, "ControllerService started"); }));
  EXPECT_EQ(SuiteJson(), "True True\n");
  EXPECT_EQ(AppSettingsWrites(), std::vector<std::string>{});
  EXPECT_TRUE(Logged(LogLevel::Info, "Enable flag changed: true"));
  ASSERT_EQ(Camera({{"stream_start", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return SnapshotRequests().size() >= 2; }, std::chrono::seconds(30)))
      << ::testing::PrintToString(SnapshotRequests());
  ASSERT_TRUE(eventually([&] { return Logged(LogLevel::Info, "Mainstream resolution changed to: (1920x1080)"); }));
  auto info = log_.texts(LogLevel::Info);
  EXPECT_EQ(std::count(info.begin(), info.end(), "Mainstream resolution changed to: (1920x1080)"), 1);
}

TEST_F(AdoptingServiceOnTheBus, SixFailedSnapshotsEndTheServiceAndTheNextBuildOpensTheCameraAfresh) {
  // Shared with the callback: the second service outlives this body until TearDown.
  auto service_errors = std::make_shared<std::atomic<int>>(0);
  notifier_.on_service_error = [service_errors] { ++*service_errors; };
  Build();
  ASSERT_NE(service_, nullptr);
  ASSERT_EQ(Camera({{"stream_start", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return Logged(LogLevel::Info, "Mainstream resolution changed to: (1920x1080)"); }));
  ASSERT_EQ(Camera({{"fail_payloads", 6}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return service_errors->load() >= 1; }, std::chrono::seconds(60)));
  auto errors = log_.texts(LogLevel::Error);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "Reached max consecutive snapshot frame read error limit"), 1);
  EXPECT_TRUE(Logged(LogLevel::Info, "GrelmProtocol error detected"));
  {
    std::lock_guard lock(FennrickDeviceGuard());
    EXPECT_TRUE(FennrickDevices().empty());
  }
  // The daemon destroys the service and builds a new one.
  service_.reset();
  builder_->Reset();
  log_.clear();
  Build();
  ASSERT_NE(service_, nullptr);
  EXPECT_TRUE(Logged(LogLevel::Debug, "Created new FennrickDevice for device with serial number:  SN0001"));
}

TEST_F(AdoptingServiceOnTheBus, ConfigurationReportsAndCameraEventsDriveTheService) {
  // Shared with the callback: the service, and its reports, outlive this body until TearDown.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> states;
  };
  auto seen_states = std::make_shared<Seen>();
  notifier_.on_auto_crop_state = [seen_states](config::AutoCropState s) {
    std::lock_guard lock(seen_states->mutex);
    seen_states->states.push_back(config::ToString(s));
  };
  auto States = [seen_states] {
    std::lock_guard lock(seen_states->mutex);
    return seen_states->states;
  };
  auto Report = [&](const std::string& head) {
    std::string data = head + std::string(64 - head.size(), '0');
    return emulator_->command({{"cmd", "input_report"}, {"device", "cam-hid"}, {"data", data}})["ok"] == true;
  };
  auto Count = [&](LogLevel level, const std::string& line) {
    auto texts = log_.texts(level);
    return std::count(texts.begin(), texts.end(), line);
  };
  Build();
  ASSERT_NE(service_, nullptr);
  ASSERT_TRUE(eventually([&] { return Logged(LogLevel::Info, "HID config report handler initialized"); }));
  ASSERT_EQ(Camera({{"stream_start", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return Logged(LogLevel::Info, "ControllerService started"); }));
  // Priority 90 with enable 1, speed 2, level 0.
  ASSERT_TRUE(Report("0a0101010200" "5a01"));
  ASSERT_TRUE(eventually([&] { return Logged(LogLevel::Info, "Received new framing size: Closer"); }));
  auto info = log_.texts(LogLevel::Info);
  auto speed = std::find(info.begin(), info.end(), "Received new framing speed: Faster");
  auto level = std::find(info.begin(), info.end(), "Received new framing size: Closer");
  EXPECT_LT(speed, level);
  EXPECT_EQ(Count(LogLevel::Info, "Received new enable flag: true"), 1);  // from the app settings only
  // The camera asks for a pause, then the stream stops and starts again.
  ASSERT_TRUE(Report("4011"));
  ASSERT_TRUE(eventually([&] { return Count(LogLevel::Info, "ControllerService stopped") == 1; }));
  ASSERT_TRUE(Report("4014"));
  ASSERT_TRUE(Report("4010"));
  ASSERT_TRUE(eventually([&] { return Count(LogLevel::Info, "ControllerService started") == 2; }));
  ASSERT_TRUE(Report("0a03030101"));
  ASSERT_TRUE(eventually([&] { return Count(LogLevel::Info, "ControllerService stopped") == 2; }));
  ASSERT_TRUE(eventually([&] { return States().size() >= 5; }));
  EXPECT_TRUE(Logged(LogLevel::Info, "Camera orientation: UpsideDown"));
  // Off from the stored flag at start, On once the app settings were adopted. The camera's own
  // stream notices may still come after the last report here and resume the service, so only the
  // states these reports gave are compared.
  auto seen = States();
  ASSERT_GE(seen.size(), 5u);
  seen.resize(5);
  EXPECT_EQ(seen, (std::vector<std::string>{"Off", "On", "Pause", "On", "Pause"}));
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
