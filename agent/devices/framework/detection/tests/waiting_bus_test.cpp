// Detection on the process's device layers started while the system refuses the device bus's
// reader thread (a task limit reached at the program's start): every detector starts, and each
// device is reported once threads can be had. Its own executable: the layers are made once per
// process, and the thread gate is the whole program's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "detection/bluetooth_detector.hpp"
#include "detection/device_detection.hpp"
#include "emulator_process.hpp"
#include "every_kind.hpp"
#include "log_watch.hpp"
#include "manual_scheduler.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "recording_receiver.hpp"

namespace device_detection {
namespace {

using namespace std::chrono_literals;
using hvx::testing::eventually;

TEST(WaitingBus, DetectionStartedWhileTheBusReaderIsRefusedReportsEveryDeviceOnceThreadsCanBeHad) {
  hvx::testing::log_watch log;
  hvx::testing::emulator_process emulator(testing::every_kind_scenario());
  ASSERT_TRUE(emulator.ready());
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
  // The jobs' timer thread runs already: its own refusal is the timers' affair.
  std::atomic<bool> ticked{false};
  auto job = hvx::util::start_async_job([&ticked] { ticked = true; }, 0ms);
  ASSERT_TRUE(eventually([&] { return ticked.load(); }));
  hvx::testing::ThreadGate gate;
  gate.Close();
  testing::manual_scheduler sched;
  bluetooth_detector::create(sched, hvx::platform::bluetooth::shared_bluetooth_system()->classic());
  testing::recording_receiver receiver;
  auto config = receiver.config();
  testing::take_every_kind(config);
  auto owner = make_device_detection(config, platform_detection_services(sched));
  ASSERT_NE(owner, nullptr);
  // Tried again and refused meanwhile, with nothing reported.
  const int refused = gate.Refused();
  ASSERT_TRUE(eventually([&] { return gate.Refused() >= refused + 3; }, 20s));
  sched.advance(5000ms);
  EXPECT_EQ(receiver.size(), 0u) << ::testing::PrintToString(receiver.whats());
  gate.Open();
  const auto everything = testing::every_kind_reports();
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The HID collection is reported a second after its node; the rest as the tasks run.
  EXPECT_TRUE(eventually([&] {
    sched.advance(1000ms);
    return receiver.size() >= everything.size();
  }, 20s));
  EXPECT_EQ(sorted(receiver.whats()), everything);
  for (const char* failure : {"IOHIDManagerCreate failure", "IOServiceAddMatchingNotification failure",
                              "Audio Detector could not start"}) {
    EXPECT_EQ(log.count(failure), 0u) << failure;
  }
  owner.reset();
  bluetooth_detector::release();
  ::unsetenv("CADRO_DEVICE_BUS");
}

}  // namespace
}  // namespace device_detection
