// The camera connection monitor on an in-process video service: what it reposts, its log lines,
// and what a destroyed monitor leaves behind.
#include "hvx/keen_frame/web_cam/kf_rerazu_monitor.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "hvx/testing/log_capture.hpp"
#include "platform/capture/video_device.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

namespace capture = hvx::platform::capture;
using hvx::logger::LogLevel;
using hvx::testing::eventually;
using hvx::testing::LogCapture;

// A video service whose watches the test drives: plug and unplug run the watch callbacks on a
// thread of the service's own, as a backend's thread would.
class fake_video_service final : public capture::video_service {
 public:
  std::vector<capture::video_node> nodes() override { return {}; }

  // Adds one entry to the live list and returns the token that owns its registration: destroying
  // the token takes the entry out again.
  platform::watch_ptr watch(node_callback arrival, node_callback removal) override {
    std::lock_guard lock(state_->mutex);
    ++state_->watches_made;
    auto entry = std::make_shared<watch_entry>(watch_entry{std::move(arrival), std::move(removal)});
    state_->live.push_back(entry);
    return std::make_unique<token>(state_, entry);
  }

  // No test here opens a device, so this fails as for a missing one: a null pointer with the error
  // set.
  std::unique_ptr<capture::video_device> open(const capture::video_node&, int& error) override {
    error = ENODEV;
    return nullptr;
  }

  void plug(const capture::video_node& node) { deliver(node, true); }
  void unplug(const capture::video_node& node) { deliver(node, false); }

  int watches_alive() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->live.size());
  }
  // This number never falls, so zero proves that no watch was ever asked for, which a zero from
  // watches_alive does not.
  int watches_made() const {
    std::lock_guard lock(state_->mutex);
    return state_->watches_made;
  }

 private:
  struct watch_entry {
    node_callback arrival;
    node_callback removal;
  };
  // Shared by the service and its tokens, so a token can still take its entry out after the
  // service is gone.
  struct shared_state {
    mutable std::mutex mutex;
    std::mutex delivering;  // held while callbacks run; a token's end waits for it
    std::vector<std::shared_ptr<watch_entry>> live;
    int watches_made = 0;
  };
  class token final : public platform::watch_token {
   public:
    token(std::shared_ptr<shared_state> state, std::shared_ptr<watch_entry> entry)
        : state_(std::move(state)), entry_(std::move(entry)) {}
    ~token() override {
      // Waits for a delivery in progress, so once the token is gone its callbacks neither run nor
      // start again. The two locks are taken in the same order as in deliver, which rules out a
      // deadlock. A callback must not destroy its own token, since its delivery already holds this
      // mutex.
      std::lock_guard delivering(state_->delivering);
      std::lock_guard lock(state_->mutex);
      std::erase(state_->live, entry_);
    }

   private:
    std::shared_ptr<shared_state> state_;
    std::shared_ptr<watch_entry> entry_;
  };

  void deliver(const capture::video_node& node, bool arrived) {
    // The lambda may capture by reference because the thread is joined before deliver returns. The
    // join also means that the callbacks have finished when plug or unplug returns, so a test can
    // compare results at once.
    std::thread backend([&] {
      std::lock_guard delivering(state_->delivering);
      std::vector<std::shared_ptr<watch_entry>> live;
      {
        std::lock_guard lock(state_->mutex);
        // Copied so that the state mutex is free while callbacks run; a callback may then add a
        // watch or ask for the counts.
        live = state_->live;
      }
      for (const auto& w : live) {
        const auto& call = arrived ? w->arrival : w->removal;
        if (call) call(node);
      }
    });
    backend.join();
  }

  std::shared_ptr<shared_state> state_ = std::make_shared<shared_state>();
};

// The three numbers make up the id that the tests expect, as eight, four and four lower-case hex
// digits: 0x01200000, 0x2B9A and 0x0150 give 0x012000002b9a0150.
capture::video_node usb_camera(std::uint32_t location, std::uint16_t vendor, std::uint16_t product, const char* card) {
  capture::video_node node;
  node.card = card;
  node.usb = true;
  node.location_id = location;
  node.vendor_id = vendor;
  node.product_id = product;
  node.bus_info = "usb-0000:00:14.0-2";
  return node;
}

// What the default center delivered to one observer of the two camera notifications.
class notifications {
 public:
  notifications() {
    for (const char* name : {kWasConnectedNotification, kWasDisconnectedNotification}) {
      // Both registrations use this object as their observer, so the single RemoveObserver in the
      // destructor ends both.
      NotificationCenter::Default().AddObserver(this, name,
                                                [this](const std::string& n, const std::optional<std::string>& o) {
                                                  // The handler runs on the thread that posts, which
                                                  // can be the service's own, while the test reads the
                                                  // list from its thread.
                                                  std::lock_guard lock(mutex_);
                                                  seen_.push_back(n + " " + o.value_or("(none)"));
                                                });
    }
  }
  // RemoveObserver waits for handlers still running on other threads, so none touches the list or
  // its mutex after they are destroyed.
  ~notifications() { NotificationCenter::Default().RemoveObserver(this); }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(kf_rerazu_monitor, video_devices_are_reposted_with_their_unique_ids) {
  LogCapture log;
  logger::MessageLogger::Get().SetMask(LogLevel::All);
  auto service = std::make_shared<fake_video_service>();
  notifications got;
  KfRerAzuMonitorMac monitor(service);
  // No watch exists yet, so this arrival reaches nobody, and the expected lists below hold one
  // arrival of this camera, not two.
  service->plug(usb_camera(0x01200000, 0x2B9A, 0x0150, "Harvenix Juniper"));  // before Start: not reported
  EXPECT_EQ(service->watches_made(), 0);
  monitor.Start();
  // Start may leave the registration to the monitor's queue, so the test waits for the watch; a
  // camera plugged earlier would be missed.
  ASSERT_TRUE(eventually([&] { return service->watches_alive() == 1; }));
  EXPECT_EQ(log.texts(LogLevel::Info), (std::vector<std::string>{"Web cam monitor launched"}));

  service->plug(usb_camera(0x01200000, 0x2B9A, 0x0150, "Harvenix Juniper"));
  // A node without USB numbers gets its id from the bus instead: "v4l2:" followed by bus_info,
  // here v4l2:platform:vivid-000.
  capture::video_node no_usb;
  no_usb.card = "vivid";
  no_usb.bus_info = "platform:vivid-000";
  service->plug(no_usb);
  // This camera was never plugged in here, yet its removal is reported: the id comes from the node
  // passed to the callback, not from a record of arrivals.
  service->unplug(usb_camera(0x14100000, 0x046D, 0x085C, "Other Cam"));
  EXPECT_EQ(got.seen(), (std::vector<std::string>{
                            "KFRERAZU_WAS_CONNECTED_NOTIFICATION 0x012000002b9a0150",
                            "KFRERAZU_WAS_CONNECTED_NOTIFICATION v4l2:platform:vivid-000",
                            "KFRERAZU_WAS_DISCONNECTED_NOTIFICATION 0x14100000046d085c",
                        }));
  // The texts are compared exactly, and the removal line has two spaces after "device" where the
  // arrival line has one.
  EXPECT_EQ(log.texts(LogLevel::Debug), (std::vector<std::string>{
                                            "Video device Harvenix Juniper , uid name: 0x012000002b9a0150 arrived",
                                            "Video device vivid , uid name: v4l2:platform:vivid-000 arrived",
                                            "Video device  Other Cam , uid name: 0x14100000046d085c removed",
                                        }));
}

TEST(kf_rerazu_monitor, a_monitor_whose_queue_gets_no_thread_watches_from_the_starting_thread_and_says_so) {
  LogCapture log;
  logger::MessageLogger::Get().SetMask(LogLevel::All);
  auto service = std::make_shared<fake_video_service>();
  notifications got;
  hvx::testing::ThreadGate gate;
  // Closed before the monitor is built and opened only after Start, so its queue can get no thread
  // in between. It must be open again before plug, which starts a thread of its own.
  gate.Close();
  KfRerAzuMonitorMac monitor(service);
  monitor.Start();
  gate.Open();
  // Registered by Start itself, with no queue to post to.
  EXPECT_EQ(service->watches_alive(), 1);
  service->plug(usb_camera(0x01200000, 0x2B9A, 0x0150, "Harvenix Juniper"));
  EXPECT_EQ(got.seen(), (std::vector<std::string>{"KFRERAZU_WAS_CONNECTED_NOTIFICATION 0x012000002b9a0150"}));
  EXPECT_EQ(log.texts(LogLevel::Error),
            (std::vector<std::string>{"No thread for the camera monitor's queue (Resource temporarily unavailable): the "
                                      "monitor watches the video capture devices from the daemon's main thread"}));
}

TEST(kf_rerazu_monitor, a_destroyed_monitor_leaves_no_watch_and_reports_nothing) {
  auto service = std::make_shared<fake_video_service>();
  notifications got;
  {
    KfRerAzuMonitorMac started(service);
    started.Start();
    // Waits for the watch to be registered, so that the destructor has a live watch to end and not
    // just a queued registration.
    ASSERT_TRUE(eventually([&] { return service->watches_alive() == 1; }));
  }
  EXPECT_EQ(service->watches_alive(), 0);
  // Destroyed at once after Start: the queued registration may or may not have run, but none is
  // left and none comes later.
  for (int i = 0; i < 100; ++i) {
    KfRerAzuMonitorMac monitor(service);
    monitor.Start();
    // The second Start adds another chance for a registration to be left behind; the destructor
    // must clear up after both calls.
    monitor.Start();
  }
  // Checked without waiting: the watches must be gone when the destructor returns, not some time
  // later.
  EXPECT_EQ(service->watches_alive(), 0);
  { KfRerAzuMonitorMac never_started(service); }
  service->plug(usb_camera(0x01200000, 0x2B9A, 0x0150, "Harvenix Juniper"));
  EXPECT_EQ(service->watches_alive(), 0);
  // Covers the whole test, including the plug above: no monitor was alive at the time of any plug,
  // so nothing may have been posted.
  EXPECT_TRUE(got.seen().empty());
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
