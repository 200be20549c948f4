#include "hvx/keen_frame/web_cam/controller_service_builder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "scripted_camera.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using logger::LogLevel;
using namespace std::chrono_literals;

// A supported camera's units: device information (firmware 1.0.313) and app settings.
class CameraUnits final : public uvc::UnitControl, public uvc::UnitInfo {
 public:
  bool app_settings = true;
  uvc::ByteString GetUnit(std::uint8_t unit, std::uint8_t selector) const override {
    if (unit == 10 && selector == 1) return {0x00, 0x01, 0x39, 0x01};
    throw uvc::UVCRuntimeError("pipe stalled");
  }
  void SetUnit(const uvc::ByteString&, std::uint8_t, std::uint8_t) override {}
  void GetUnitParams(uvc::ByteString&, uvc::ByteString&, uvc::ByteString&, uvc::ByteString&, std::uint8_t,
                     std::uint8_t) override {}
  std::uint8_t camera_terminal_id() const override { return 1; }
  bool IsCameraTerminalSelectorSupported(std::uint8_t) const override { return false; }
  std::uint8_t xu_id(const Uuid& guid) const override {
    auto text = ToString(guid, Uuid::StringFormat::NoBraces);
    if (text == "69678ee4-410f-40db-a850-7420d7d8240e") return 10;
    if (app_settings && text == "29144c1f-658d-4f47-a40f-0ed339428bf0") return 13;
    throw uvc::UVCRuntimeError("Extension unit not found");
  }
  bool HasXU(const Uuid& guid) const override {
    auto text = ToString(guid, Uuid::StringFormat::NoBraces);
    return text == "69678ee4-410f-40db-a850-7420d7d8240e" || (app_settings && text == "29144c1f-658d-4f47-a40f-0ed339428bf0");
  }
  bool IsXU(std::uint8_t) const override { return true; }
};

class BuilderTest : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    logger::MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFFF));
    std::lock_guard lock(FennrickDeviceGuard());
    FennrickDevices().clear();
  }
  void TearDown() override {
    SetClock(nullptr);
    cadro_root_test::TearDown();
  }
  // A builder whose device factory fails `failures` times, then makes a scripted camera.
  std::unique_ptr<ControllerServiceBuilder> Make(int failures, const std::string& serial = "SN0001") {
    auto builder = std::make_unique<ControllerServiceBuilder>(
        [this, failures](std::shared_ptr<uvc::UnitControl>, std::shared_ptr<uvc::UnitInfo>, UsbId, std::string) {
          if (made_attempts_++ < failures) throw std::runtime_error("camera busy");
          return std::shared_ptr<fennrick::FennrickDevice>(std::make_shared<fakes::ScriptedCamera>());
        });
    builder->SetDeviceInfo({"unique", serial, "Juniper", {0x2B9A, 0x0150}}).SetUvcDeviceControl(units_, units_);
    return builder;
  }
  // The operation mode, with the retry pauses passed on the manual clock.
  config::OperationMode ModeOnTheManualClock(ControllerServiceBuilder& builder, int pauses) {
    ManualClock clock;
    SetClock(&clock);
    config::OperationMode mode{};
    std::thread t([&] { mode = builder.GetOperationMode(); });
    for (int i = 0; i < pauses; ++i) {
      // The attempt before this pause has been made, and the pause has begun.
      EXPECT_TRUE(hvx::testing::eventually([&] { return made_attempts_ >= i + 1 && clock.Sleepers() == 1; }));
      clock.Advance(500ms);
    }
    t.join();
    SetClock(nullptr);
    return mode;
  }
  std::shared_ptr<CameraUnits> units_ = std::make_shared<CameraUnits>();
  std::atomic<int> made_attempts_{0};
};

TEST_F(BuilderTest, TwoFailedDeviceOpeningsAreRetriedAfterPauses) {
  auto builder = Make(2);
  hvx::testing::LogCapture log;
  EXPECT_EQ(ModeOnTheManualClock(*builder, 2), config::OperationMode::Sniff);
  EXPECT_EQ(log.texts(LogLevel::Error), std::vector<std::string>(2, "Exception caught: camera busy"));
  EXPECT_EQ(log.texts(LogLevel::Warning),
            (std::vector<std::string>{"FennrickDevice initialization failed, retrying after 500 ms. Attempts left: 5",
                                      "FennrickDevice initialization failed, retrying after 500 ms. Attempts left: 4"}));
  auto info = log.texts(LogLevel::Info);
  EXPECT_EQ(info.front(), "Detected camera FW 1.0.313");
}

TEST_F(BuilderTest, SixFailedOpeningsFallBackToPassThrought) {
  auto builder = Make(100);
  builder->SetControllerSettings(config::CreateDefaultSettings(config::DefaultSettingsResolution,
                                                               config::DefaultSettingsResolution, 1.7777778f,
                                                               config::OperationMode::Sniff));
  hvx::testing::LogCapture log;
  EXPECT_EQ(ModeOnTheManualClock(*builder, 5), config::OperationMode::PassThrought);
  EXPECT_EQ(made_attempts_, 6);
  auto errors = log.texts(LogLevel::Error);
  ASSERT_EQ(errors.size(), 8u);
  EXPECT_EQ(errors[6], "Failed to initialize FennrickDevice");
  EXPECT_EQ(errors[7], "Sniff mode cannot be engaged w/o FennrickDevice. Falling back to PassThrought");
  auto warnings = log.texts(LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 6u);
  EXPECT_EQ(warnings.back(), "FennrickDevice initialization failed, retrying after 500 ms. Attempts left: 0");
}

// The condition says after the second failure that the camera went: no third attempt, and no
// pause before it.
TEST_F(BuilderTest, ARetryConditionThatTurnsFalseEndsTheAttempts) {
  auto builder = Make(100);
  std::atomic<int> asked{0};
  builder->SetRetryCondition([&] { return ++asked < 2; });
  hvx::testing::LogCapture log;
  ManualClock clock;
  SetClock(&clock);
  std::atomic<bool> done{false};
  config::OperationMode mode{};
  std::thread t([&] {
    mode = builder->GetOperationMode();
    done = true;
  });
  ASSERT_TRUE(hvx::testing::eventually([&] { return made_attempts_ == 1 && clock.Sleepers() == 1; }));
  clock.Advance(500ms);
  EXPECT_TRUE(hvx::testing::eventually([&] { return done.load(); })) << "a second pause began";
  // Whatever the outcome, the attempts end with the clock passing their pauses.
  while (!done) {
    clock.Advance(500ms);
    std::this_thread::yield();
  }
  t.join();
  SetClock(nullptr);
  EXPECT_EQ(mode, config::OperationMode::PassThrought);
  EXPECT_EQ(made_attempts_, 2);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(log.texts(LogLevel::Warning),
            (std::vector<std::string>{"FennrickDevice initialization failed, retrying after 500 ms. Attempts left: 5",
                                      "FennrickDevice initialization failed, not retrying: the camera is going"}));
  // Kept by Reset, as the factory is.
  builder->Reset();
  builder->SetDeviceInfo({"unique", "SN0001", "Juniper", {0x2B9A, 0x0150}}).SetUvcDeviceControl(units_, units_);
  asked = 1;
  EXPECT_EQ(builder->GetOperationMode(), config::OperationMode::PassThrought);
  EXPECT_EQ(made_attempts_, 3);
}

TEST_F(BuilderTest, DevicesAreReusedBySerialNumberUntilTheCacheIsEmptied) {
  auto first = Make(0);
  auto second = Make(0);
  hvx::testing::LogCapture log;
  auto device = first->GetFennrickDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(second->GetFennrickDevice(), device);
  {
    std::lock_guard lock(FennrickDeviceGuard());
    FennrickDevices().clear();
  }
  auto third = Make(0);
  EXPECT_NE(third->GetFennrickDevice(), device);
  EXPECT_EQ(log.texts(LogLevel::Debug),
            (std::vector<std::string>{"Created new FennrickDevice for device with serial number:  SN0001",
                                      "Reusing FennrickDevice for device with serial number: SN0001",
                                      "Created new FennrickDevice for device with serial number:  SN0001"}));
  log.clear();
  first->Reset();
  first->Reset();
  EXPECT_EQ(log.texts(LogLevel::Info), std::vector<std::string>{"FennrickDevice has been destroyed"});
}

TEST_F(BuilderTest, NoSettingsNoServiceAndUnsupportedCamerasGetNone) {
  auto builder = Make(0);
  EXPECT_EQ(hvx::testing::ErrorOf([&] { builder->Build(); }),
            "ControllerServiceBuilder: ControllerService settings not set");
  units_->app_settings = false;
  builder->SetControllerSettings(config::CreateDefaultSettings(config::DefaultSettingsResolution,
                                                               config::DefaultSettingsResolution, 1.7777778f,
                                                               config::OperationMode::Sniff));
  hvx::testing::LogCapture log;
  EXPECT_EQ(builder->Build(), nullptr);
  EXPECT_EQ(log.texts(LogLevel::Info).back(), "Current mode is  PassThrought , not creating ControllerService");
  EXPECT_TRUE(builder->IsUvcDeviceDataInitialized());
  EXPECT_EQ(made_attempts_, 0);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
