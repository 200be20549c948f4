// The camera connection monitor on the device bus: the emulator (a separate process, the demo's
// camera scenario) unplugs, plugs and adds cameras, and the monitor reposts each with the unique
// id that the UVC library's enumerator gives the same camera, already listed (or gone) there when
// the repost comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "hvx/keen_frame/web_cam/kf_rerazu_monitor.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/uvc/device.hpp"
#include "hvx/uvc/unique_id.hpp"
#include "platform/capture/video_device.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

namespace capture = hvx::platform::capture;
using hvx::logger::LogLevel;
using hvx::testing::eventually;

// The demo's camera scenario in an emulator of the test's own, named to the process's device
// layers (which follow CADRO_DEVICE_BUS), so that every run of the test starts from it.
class KfRerAzuMonitorBus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scenario = nlohmann::json::parse(
        hvx::testing::read_file(std::string(CADRO_SOURCE_DIR) + "/tools/device_emulator/scenarios/camera.json"));
    emulator = std::make_unique<hvx::testing::emulator_process>(scenario);
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
  }
  void Command(const nlohmann::json& command) { ASSERT_EQ(emulator->command(command)["ok"], true) << command; }

  std::unique_ptr<hvx::testing::emulator_process> emulator;
};

// The process's bus video service, telling the test when the monitor's watch is in place.
class RegisteredService final : public capture::video_service {
 public:
  explicit RegisteredService(std::shared_ptr<capture::video_service> inner) : inner_(std::move(inner)) {}
  std::vector<capture::video_node> nodes() override { return inner_->nodes(); }
  platform::watch_ptr watch(node_callback arrival, node_callback removal) override {
    auto token = inner_->watch(std::move(arrival), std::move(removal));
    registered_.set_value();
    return token;
  }
  std::unique_ptr<capture::video_device> open(const capture::video_node& node, int& error) override {
    return inner_->open(node, error);
  }
  bool WaitRegistered() { return future_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

 private:
  std::shared_ptr<capture::video_service> inner_;
  std::promise<void> registered_;
  std::future<void> future_ = registered_.get_future();
};

std::vector<std::string> EnumeratedIds();

// Each repost with whether the UVC library's enumerator lists the camera at that moment.
class Notifications {
 public:
  Notifications() {
    for (const char* name : {kWasConnectedNotification, kWasDisconnectedNotification}) {
      NotificationCenter::Default().AddObserver(
          this, name, [this](const std::string& n, const std::optional<std::string>& o) {
            const auto ids = EnumeratedIds();
            const bool listed = o && std::find(ids.begin(), ids.end(), *o) != ids.end();
            std::lock_guard lock(mutex_);
            seen_.push_back(n + " " + o.value_or("(none)") + (listed ? " listed" : " unlisted"));
          });
    }
  }
  ~Notifications() { NotificationCenter::Default().RemoveObserver(this); }
  std::vector<std::string> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool WaitFor(std::size_t count) {
    return eventually([&] { return Seen().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

std::vector<std::string> EnumeratedIds() {
  std::vector<std::string> ids;
  uvc::DeviceEnumerator enumerator;
  while (const uvc::DeviceInfo* info = enumerator.Next()) ids.push_back(info->unique_id);
  return ids;
}

TEST_F(KfRerAzuMonitorBus, CamerasPluggedAndUnpluggedAreReportedWithTheEnumeratorsIds) {
  hvx::testing::LogCapture log;
  logger::MessageLogger::Get().SetMask(LogLevel::All);
  const std::string first = "0x012000002b9a0150";
  ASSERT_TRUE(eventually([&] { return EnumeratedIds() == std::vector<std::string>{first}; }))
      << EnumeratedIds().size() << " cameras listed";

  // The service a monitor takes when none is given: the UVC library's.
  auto service = std::make_shared<RegisteredService>(uvc::VideoService());
  Notifications got;
  KfRerAzuMonitorMac monitor(service);
  monitor.Start();
  ASSERT_TRUE(service->WaitRegistered());

  // Unplugged and plugged again, as a user does with the whole camera, a few times.
  std::vector<std::string> expected;
  for (int k = 0; k < 5; ++k) {
    for (const char* id : {"cam-video", "cam-hid", "cam"}) Command({{"cmd", "unplug"}, {"device", id}});
    for (const char* id : {"cam", "cam-hid", "cam-video"}) Command({{"cmd", "plug"}, {"device", id}});
    expected.push_back("KFRERAZU_WAS_DISCONNECTED_NOTIFICATION " + first + " unlisted");
    expected.push_back("KFRERAZU_WAS_CONNECTED_NOTIFICATION " + first + " listed");
  }
  ASSERT_TRUE(got.WaitFor(expected.size()));
  EXPECT_EQ(got.Seen(), expected) << "each repost finds the enumerator up to date";

  // A second camera of the same model at port 3.
  Command({{"cmd", "add"},
           {"device",
            {{"id", "cam2"},
             {"kind", "usb"},
             {"vendor_id", 0x2B9A},
             {"product_id", 0x0150},
             {"ports", {3}},
             {"serial", "0x4a1b2c3e"},
             {"product", "Harvenix Juniper"},
             {"interfaces", {{{"class", 14}, {"subclass", 1}}, {{"class", 14}, {"subclass", 2}}}}}}});
  Command({{"cmd", "add"},
           {"device",
            {{"id", "cam2-video"},
             {"kind", "video"},
             {"personality", "camera_stream"},
             {"ports", {3}},
             {"card", "Harvenix Juniper"},
             {"formats", {{{"fourcc", "YUYV"}, {"width", 640}, {"height", 360}, {"intervals", {{1, 30}}}}}}}}});
  ASSERT_TRUE(got.WaitFor(expected.size() + 1));
  const std::string second = "0x013000002b9a0150";
  EXPECT_EQ(got.Seen().back(), "KFRERAZU_WAS_CONNECTED_NOTIFICATION " + second + " listed");
  EXPECT_EQ(EnumeratedIds().size(), 2u);

  EXPECT_EQ(log.texts(LogLevel::Info), (std::vector<std::string>{"Web cam monitor launched"}));
  std::vector<std::string> lines;
  for (int k = 0; k < 5; ++k) {
    lines.push_back("Video device  Harvenix Juniper , uid name: " + first + " removed");
    lines.push_back("Video device Harvenix Juniper , uid name: " + first + " arrived");
  }
  lines.push_back("Video device Harvenix Juniper , uid name: " + second + " arrived");
  EXPECT_EQ(log.texts(LogLevel::Debug), lines);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
