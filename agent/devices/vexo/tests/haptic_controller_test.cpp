// The haptic controller against the emulated haptic mouse: what the motor can do, the
// configuration and its contexts, the power-saving status, plays for triggered actions, the
// factory configuration and changes made by another host.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/devices/vexo/protocol/haptic_feature.h"
#include "agent/devices/vexo/responders/haptic_controller.h"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::devices::emulation::emulated_vexo;
using hvx::devices::emulation::haptic_mouse;
using hvx::devices::emulation::request_report;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using json = nlohmann::json;
namespace haptic = hvx::protocol::haptic;

// Drives one haptic controller per test and compares what it writes to the emulated mouse with
// what it reports back. The controller is made, configured and destroyed on the worker thread, as
// its callbacks run there too, while play is called from the test's thread and posts its work. The
// callbacks fill vectors that the test's thread reads, so both sides take the same mutex. Tests
// that need the configuration beforehand begin with read_controller, which also starts the
// emulator.
class haptic_controllers : public vexo_rig {
 protected:
  // The mouse opened, its controller made on the worker with callbacks that record what they
  // got and on which thread.
  haptic_controller& controller_for(const emulated_vexo& device) {
    // Kept in a member because the controller gets the device by reference and must not outlive
    // it.
    device_ = open(device);
    EXPECT_TRUE(device_);
    std::unique_ptr<haptic_controller> made;
    on_worker([&] {
      made = make_haptic_controller(
          *device_, "DEV", *worker_,
          [this](bool depleted) {
            std::lock_guard held(mutex_);
            statuses_.push_back(depleted);
            callback_threads_.push_back(std::this_thread::get_id());
          },
          [this](const HapticSettings& settings) {
            std::lock_guard held(mutex_);
            changes_.push_back(settings);
            callback_threads_.push_back(std::this_thread::get_id());
          });
    });
    EXPECT_TRUE(made);
    controller_ = std::shared_ptr<haptic_controller>(std::move(made));
    return *controller_;
  }
  // The mouse alone, its controller made and the configuration read (the feature's cache
  // filled); null when any of it failed.
  haptic_controller* read_controller() {
    if (!start({mouse})) return nullptr;
    auto& controller = controller_for(mouse);
    HapticSettings read;
    return worker_result([&] { return controller.get_config(read); }) ? &controller : nullptr;
  }
  // The controller is released on the worker, so the rig, which owns that worker, is torn down
  // only afterwards.
  void TearDown() override {
    if (controller_) on_worker([&] { controller_.reset(); });
    vexo_rig::TearDown();
  }
  // Returns a copy made under the lock, since the worker may append while the test compares.
  std::vector<bool> statuses() {
    std::lock_guard held(mutex_);
    return statuses_;
  }
  std::vector<HapticSettings> changes() {
    std::lock_guard held(mutex_);
    return changes_;
  }
  std::vector<std::thread::id> callback_threads() {
    std::lock_guard held(mutex_);
    return callback_threads_;
  }
  json haptic_state() { return state("mouse")["haptic"]; }
  // Gives the feature the controller works with, so contexts that the controller switched are
  // visible here. It needs device_, which controller_for sets.
  std::shared_ptr<vexo::Feature19B0Haptic> feature() { return vexo::getOrCreateFeature<vexo::Feature19B0Haptic>(*device_, 1000); }

  const emulated_vexo mouse = haptic_mouse();
  std::shared_ptr<vexo::IHidDevice> device_;
  std::shared_ptr<haptic_controller> controller_;
  // Guards the three vectors below, written on the worker and read by the test.
  std::mutex mutex_;
  std::vector<bool> statuses_;
  std::vector<HapticSettings> changes_;
  std::vector<std::thread::id> callback_threads_;
};

// Sets all five fields. In a default-made HapticSettings they are unset, which set_config takes as
// "leave as it is".
HapticSettings all_of(bool feedback, bool saving, int intensity, bool meetings, bool buttons) {
  HapticSettings s;
  s.feedback_enabled = feedback;
  s.power_saving = saving;
  s.intensity = static_cast<std::uint8_t>(intensity);
  s.enabled_for_meetings = meetings;
  s.enabled_for_button_actions = buttons;
  return s;
}

TEST_F(haptic_controllers, TheInfoGivesTheIntensityRangeOfTheLevelsKindAndTheSupportedWaveforms) {
  struct c {
    int levels;
    const char* mask;
    int min, res;
    std::vector<int> waveforms;
  };
  // Bit n of the mask stands for waveform n + 1, and 0 is listed in every case: 00000003 has bits
  // 0 and 1 and gives 1 and 2. Level kind 1 has steps of 25 from 25; 0 and the unknown 7 have
  // steps of 1 from 1.
  const std::vector<c> cases{
      {0, "00000003", 1, 1, {0, 1, 2}},
      {1, "08000000", 25, 25, {0, 28}},  // WHISPER_COLLISION from bit 27
      {7, "00000000", 1, 1, {0}},
  };
  std::vector<emulated_vexo> mice;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each variant needs its own name, serial and port to count as a separate device. The default
    // intensity differs as well, 35, 36 and 37, so values taken from the wrong mouse would show.
    auto variant = haptic_mouse("mouse" + std::to_string(i));
    variant.serial = "2304HM100" + std::to_string(i);
    variant.ports = {static_cast<int>(i) + 1};
    variant.vexo["haptic"]["levels"] = cases[i].levels;
    variant.vexo["haptic"]["waveforms"] = cases[i].mask;
    variant.vexo["haptic"]["default"] = 35 + static_cast<int>(i);
    mice.push_back(variant);
  }
  ASSERT_TRUE(start(mice));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto device = open(mice[i]);
    ASSERT_TRUE(device);
    std::unique_ptr<haptic::HapticInfo> info;
    on_worker([&] {
      auto controller = make_haptic_controller(*device, "DEV", *worker_, {}, {});
      // A failed ASSERT in here leaves only the lambda; the check of info after it is what ends
      // the test.
      ASSERT_TRUE(controller);
      info = controller->get_info();
    });
    ASSERT_TRUE(info) << i;
    EXPECT_TRUE(info->feedback_enabled());
    EXPECT_TRUE(info->power_saving());
    EXPECT_TRUE(info->enabled_for_meetings());
    EXPECT_TRUE(info->enabled_for_button_actions());
    EXPECT_EQ(info->intensity_range().min(), static_cast<unsigned>(cases[i].min)) << i;
    EXPECT_EQ(info->intensity_range().max(), 100u) << i;
    EXPECT_EQ(info->intensity_range().res(), static_cast<unsigned>(cases[i].res)) << i;
    EXPECT_EQ(info->intensity_range().default_(), 35u + i) << i;
    std::vector<int> waveforms(info->supported_waveforms().begin(), info->supported_waveforms().end());
    EXPECT_EQ(waveforms, cases[i].waveforms) << i;
  }
}

TEST_F(haptic_controllers, ConfigurationWritesMergeIntoTheDevicesAndContextsStayInTheAgent) {
  auto* started = read_controller();
  ASSERT_TRUE(started);
  auto& controller = *started;
  HapticSettings read;
  ASSERT_TRUE(worker_result([&] { return controller.get_config(read); }));
  EXPECT_EQ(read, all_of(true, false, 60, true, true));

  // Intensity 0 switches feedback off and keeps the intensity the device had.
  HapticSettings off;
  off.intensity = 0;
  on_worker([&] { controller.set_config(off); });
  // The first byte holds the switches, bit 0 for feedback and bit 1 for power saving, the second
  // the intensity: 003c is both off at 60. The 0 asked for is not written.
  EXPECT_TRUE(saw_report(request_report(mouse, "19b0", 2, 0xD, "003c")));
  EXPECT_EQ(haptic_state()["feedback"], false);
  EXPECT_EQ(haptic_state()["intensity"], 60);
  // A non-zero intensity while off switches feedback on at that intensity.
  HapticSettings forty;
  forty.intensity = 40;
  on_worker([&] { controller.set_config(forty); });
  // 01 is feedback on with power saving still off, and 28 is 40.
  EXPECT_TRUE(saw_report(request_report(mouse, "19b0", 2, 0xD, "0128")));
  EXPECT_EQ(haptic_state()["feedback"], true);
  EXPECT_EQ(haptic_state()["intensity"], 40);

  // What the device already has is not written again; the meetings context still goes off.
  const auto sent = reports().size();
  HapticSettings same;
  same.feedback_enabled = true;
  same.intensity = 40;
  same.enabled_for_meetings = false;
  on_worker([&] { controller.set_config(same); });
  EXPECT_EQ(reports().size(), sent);
  // The meetings context is kept in the feature object and not in the device, so it could change
  // without a report.
  EXPECT_FALSE(feature()->isContextEnabled(haptic_context::meetings));
  EXPECT_TRUE(feature()->isContextEnabled(haptic_context::button_actions));

  on_worker([&] { controller.set_config(HapticSettings{}); });
  EXPECT_EQ(count_log("[haptic_controller] set_config was given empty settings, skipped"), 1);
  EXPECT_EQ(reports().size(), sent);
}

TEST_F(haptic_controllers, SwitchingPowerSavingOnReadsTheStatusAgain) {
  auto depleted = mouse;
  depleted.vexo["haptic"]["status"] = 1;
  ASSERT_TRUE(start({depleted}));
  auto& controller = controller_for(depleted);
  HapticSettings read;
  ASSERT_TRUE(worker_result([&] { return controller.get_config(read); }));
  HapticSettings saving;
  saving.power_saving = true;
  on_worker([&] { controller.set_config(saving); });
  // 03 sets feedback and power saving together; 3c keeps the intensity of 60, which the request
  // left unset.
  EXPECT_TRUE(saw_report(request_report(depleted, "19b0", 2, 0xD, "033c")));
  EXPECT_TRUE(saw_report(request_report(depleted, "19b0", 3, 0xD, "")));
  // The status read after the write was 1, which reaches the callback as true.
  EXPECT_EQ(statuses(), std::vector<bool>{true});
  // Already on: nothing is written and the status is not read again.
  on_worker([&] { controller.set_config(saving); });
  EXPECT_EQ(statuses(), std::vector<bool>{true});
}

TEST_F(haptic_controllers, TheFactoryConfigurationTurnsBothContextsBackOn) {
  ASSERT_TRUE(start({mouse}));
  auto& controller = controller_for(mouse);
  // Everything is set away from the factory values first, so each field that comes back was really
  // changed by the reset.
  on_worker([&] { controller.set_config(all_of(false, false, 10, false, false)); });
  HapticSettings out;
  ASSERT_TRUE(worker_result([&] { return controller.reset(out); }));
  // Feedback on, power saving as the device supports it, its default intensity of 50.
  EXPECT_TRUE(saw_report(request_report(mouse, "19b0", 2, 0xD, "0332")));
  // Matches the report above: 03 is both switches on and 32 is 50. The two contexts are added by
  // the agent.
  EXPECT_EQ(out, all_of(true, true, 50, true, true));
  EXPECT_TRUE(feature()->isContextEnabled(haptic_context::meetings));
  EXPECT_TRUE(feature()->isContextEnabled(haptic_context::button_actions));
}

TEST_F(haptic_controllers, PlaysGoToTheContextOfTheirTrigger) {
  auto* started = read_controller();
  ASSERT_TRUE(started);
  auto& controller = *started;
  const auto played = [&] { return haptic_state()["played"]; };

  // A forced release has the context value 0, which is logged and dropped before anything is
  // queued.
  controller.play(4, action_trigger_context::forced_release);
  EXPECT_EQ(count_log("Invalid context for playing haptic effect: 0"), 1);
  // Queued after the rejected play, so once 5 has played, a posted 4 would have been seen as well.
  controller.play(5, action_trigger_context::thumb_wheel);
  ASSERT_TRUE(eventually([&] { return played().size() == 1; }));
  EXPECT_EQ(played(), json::array({5})) << "nothing was posted for the forced release";

  // Button actions go off: a gesture does not play, a context above the triggers' does.
  HapticSettings buttons_off;
  buttons_off.enabled_for_button_actions = false;
  on_worker([&] { controller.set_config(buttons_off); });
  controller.play(6, action_trigger_context::gesture);
  // 9 lies above the contexts known for triggers. It does not count as a button action, so it
  // plays although those are off.
  controller.play(7, static_cast<action_trigger_context>(9));
  ASSERT_TRUE(eventually([&] { return played().size() == 2; }));
  // Lets the worker finish what is still queued, so that a late 6 from the gesture would be
  // noticed.
  worker_->drain();
  EXPECT_EQ(played(), json::array({5, 7}));
}

TEST_F(haptic_controllers, CallbacksRunOnTheWorker) {
  auto* started = read_controller();
  ASSERT_TRUE(started);

  // The status event comes on the reading thread under the feature's lock.
  ASSERT_TRUE(personality("mouse", {{"action", "event"}, {"feature", "19b0"}, {"event", 0}, {"data", "01"}})["ok"]);
  ASSERT_TRUE(eventually([&] { return statuses().size() == 1; }));
  EXPECT_EQ(statuses(), std::vector<bool>{true});

  // Another host wrote feedback on, power saving on and intensity 40: one change with the
  // device's three fields.
  ASSERT_TRUE(personality("mouse", {{"action", "function"}, {"feature", "19b0"}, {"function", 1}, {"answer", "0328"}})["ok"]);
  ASSERT_TRUE(personality("mouse", {{"action", "external"}, {"feature", "19b0"}, {"function", 2}, {"swid", 2}, {"data", "0328"}})["ok"]);
  ASSERT_TRUE(eventually([&] { return changes().size() == 1; }));
  // The two contexts stay unset: another host can change only what the device stores.
  HapticSettings expected;
  expected.feedback_enabled = true;
  expected.power_saving = true;
  expected.intensity = 40;
  EXPECT_EQ(changes().front(), expected);
  // Draining first makes a second, wrongly queued change visible.
  worker_->drain();
  EXPECT_EQ(changes().size(), 1u);

  // Covers both kinds of callback, as status and change record their thread in the same vector.
  for (const auto& id : callback_threads()) EXPECT_EQ(id, worker_->thread_id());
}

}  // namespace
}  // namespace hvx::devices
