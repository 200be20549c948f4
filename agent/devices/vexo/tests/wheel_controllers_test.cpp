// The wheel controllers of a Vexo mouse against the emulated mice: what each reads, what its
// setters write (and that an unchanged value writes nothing), the wheel's own events, and the
// write-back after another program changed the feature.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "agent/actions/tests/actions_testing.h"
#include "agent/devices/vexo/input_options/scroll_wheel_controller.h"
#include "agent/devices/vexo/input_options/tests/manual_scroll_clock.h"
#include "agent/devices/vexo/input_options/thumb_wheel_controller.h"
#include "agent/devices/vexo/input_options/zodez_avovu_controller.h"
#include "platform/input/fake_input.hpp"
#include "platform/preferences/user_defaults.h"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::devices::emulation::emulated_vexo;
using hvx::devices::emulation::request_report;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
using mode = zodez_avovu_controller::ratchet_mode;

// The software id in the reports that the tests expect from the controllers. external() uses 2
// instead, so the change it causes does not carry our id.
constexpr int sw_id = 0xD;

// The test thread plays the user, the desktop and the mouse. The controllers are created and
// destroyed on the worker, and the calls that talk to the device are made there too. Their effects
// come back in three ways: reports() for what was sent to the mouse, input_ for scroll events, and
// calls_ for the callbacks.
class wheel_controllers : public vexo_rig {
 protected:
  // mouse_ is set before anything starts because report(), turn(), external() and the other
  // helpers address whatever mouse_ holds. The result is false both when the rig does not start
  // and when the device cannot be opened, so tests must check it before they use device_.
  bool start_mouse(const emulated_vexo& device) {
    mouse_ = device;
    if (!start({device})) return false;
    device_ = open(device);
    return device_ != nullptr;
  }
  // The direction is fixed before a controller exists, so the signs of the expected pixels do not
  // depend on a default. A test that wants natural scrolling switches it on itself.
  void SetUp() override {
    vexo_rig::SetUp();
    natural(false);
  }
  void TearDown() override {
    // The controllers have to go here and on the worker. Left to the fixture's destructor, they
    // would die on the test's thread after vexo_rig::TearDown(), and after mutex_ and calls_,
    // which are declared later, destroyed earlier and used by their callbacks.
    on_worker([&] {
      ratchet_.reset();
      scroll_.reset();
      thumb_.reset();
    });
    vexo_rig::TearDown();
  }
  // The system's scroll direction, as the desktop would change it.
  void natural(bool on) {
    // Storing the value and announcing it are separate steps. A controller takes the new direction
    // over asynchronously, so tests wait for its setting or its log line before they turn the
    // wheel again.
    defaults_.set("com.apple.swipescrolldirection", on ? 1 : 0);
    defaults_.notify();
  }
  // Movements of a wheel, as the emulated mouse sends them.
  void turn(const char* feature, int delta, json more = json::object()) {
    // Keys in more are added to the command or replace those already there, for example count,
    // high_resolution or hold. The assertion leaves this helper on failure, not the calling test.
    json command = {{"action", "wheel"}, {"feature", feature}, {"delta", delta}};
    command.update(more);
    ASSERT_TRUE(personality(mouse_.id, command)["ok"]);
  }
  // The input events from the n-th on (counted from 0), once there are n + count of them.
  std::vector<std::string> input_events(std::size_t from, std::size_t count) {
    // A timeout is recorded as a failure but does not stop the test, so the start is clamped to
    // the events that did arrive. The result runs to the end of the list instead of stopping after
    // count, which makes a surplus event that is already there fail the caller's comparison.
    EXPECT_TRUE(input_.wait_for(from + count)) << "only " << input_.count() << " input events";
    const auto all = input_.events();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
  // The callbacks arrive on another thread than the one that checks them, hence the lock here and
  // in calls(), which hands out a copy.
  void record(const std::string& what) {
    std::lock_guard held(mutex_);
    calls_.push_back(what);
  }
  std::vector<std::string> calls() {
    std::lock_guard held(mutex_);
    return calls_;
  }
  // Builds the expected report for the current mouse_. A test with several mice must therefore
  // switch mouse_ before it compares anything.
  std::string report(const char* feature, int function, const std::string& params) {
    return request_report(mouse_, feature, function, sw_id, params);
  }
  // Counts exact matches, parameters included; a repeated write counts again.
  std::size_t sent(const std::string& report) {
    std::size_t n = 0;
    for (const auto& r : reports()) n += r == report;
    return n;
  }
  // Compares just the first 8 characters of the report, which do not depend on the parameters.
  // This lets a test prove that a function was not called at all, whatever would have been
  // written.
  std::size_t sent_to(const char* feature, int function) {
    const std::string head = report(feature, function, "").substr(0, 8);
    std::size_t n = 0;
    for (const auto& r : reports()) n += r.compare(0, 8, head) == 0;
    return n;
  }
  // Makes the emulated mouse behave as if a program with software id 2 had called the function.
  // That call does not show up in reports(), so what is found there afterwards is the controller's
  // own reaction.
  void external(const char* feature, int function) {
    ASSERT_TRUE(
        personality(mouse_.id, {{"action", "external"}, {"feature", feature}, {"function", function}, {"swid", 2}})["ok"]);
  }
  void answer(const char* feature, int function, const std::string& hex) {
    ASSERT_TRUE(
        personality(mouse_.id, {{"action", "function"}, {"feature", feature}, {"function", function}, {"answer", hex}})["ok"]);
  }
  // The refusal outlasts one request: a single call here makes two writes in a row fail. answer()
  // for the same function replaces it.
  void refuse(const char* feature, int function) {
    ASSERT_TRUE(
        personality(mouse_.id, {{"action", "function"}, {"feature", feature}, {"function", function}, {"error", 5}})["ok"]);
  }
  // Creates a fresh controller and keeps it in ratchet_, replacing an earlier one. Its mode
  // callback is recorded as text such as "free spin 30", and its clock is now_ms_, which stands
  // still until a test adds to it.
  zodez_avovu_controller& ratchet() {
    on_worker([&] {
      ratchet_ = zodez_avovu_controller::create(
          *device_,
          [this](mode m, std::uint8_t sensitivity) {
            record(std::string(m == zodez_avovu_controller::veltrim   ? "veltrim"
                               : m == zodez_avovu_controller::ratchet ? "ratchet"
                                                                      : "free spin") +
                   " " + std::to_string(sensitivity));
          },
          "DEV", *worker_, [this] { return clock_type::time_point{} + std::chrono::milliseconds(now_ms_.load()); });
    });
    EXPECT_TRUE(ratchet_);
    return *ratchet_;
  }

  // As ratchet(), with two callbacks: the wheel's own switch is recorded as "switch on" or "switch
  // off", the other one as "scroll manager". The controller runs on clock_, so pauses and
  // animation steps happen when a test moves that clock, not in real time.
  scroll_wheel_controller& scroll() {
    on_worker([&] {
      scroll_ = scroll_wheel_controller::create(
          *device_, [this](bool engaged) { record(engaged ? "switch on" : "switch off"); },
          [this] { record("scroll manager"); }, "DEV", *worker_, clock_);
    });
    EXPECT_TRUE(scroll_);
    return *scroll_;
  }
  thumb_wheel_controller& thumb(haptic_player player = nullptr) {
    on_worker([&] { thumb_ = thumb_wheel_controller::create(*device_, "DEV", *worker_, std::move(player)); });
    EXPECT_TRUE(thumb_);
    return *thumb_;
  }
  // Moves the scroll manager's clock from deadline to deadline until its animation thread is
  // idle; the deadlines, in ms after the start.
  std::vector<double> play(std::uint64_t& seen) {
    std::vector<double> deadlines;
    const auto start = clock_.now();
    for (;;) {
      auto [generation, deadline] = clock_.next_wait(seen);
      seen = generation;
      // A deadline of max() means the thread has no further step planned. Otherwise moving the
      // clock exactly to the deadline lets one step run and the thread choose its next deadline.
      if (deadline == wheel_testing::time_point::max()) return deadlines;
      deadlines.push_back(std::chrono::duration<double, std::milli>(deadline - start).count());
      clock_.set(deadline);
    }
  }

  hvx::platform::input::fake_input input_;
  hvx::platform::preferences::fake_user_defaults defaults_;
  wheel_testing::manual_clock clock_;
  emulated_vexo mouse_ = emulation::zodez_avovu_mouse();
  std::shared_ptr<vexo::IHidDevice> device_;
  std::unique_ptr<zodez_avovu_controller> ratchet_;
  std::unique_ptr<scroll_wheel_controller> scroll_;
  std::unique_ptr<thumb_wheel_controller> thumb_;
  // Milliseconds for the clock given to the ratchet controller. Atomic because the test thread
  // changes it while the controller reads it on its own thread.
  std::atomic<long long> now_ms_{1'000'000};
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(wheel_controllers, ZodezAvovuReadsTheWheelAndOffersNoForceWithoutTheTorqueFeature) {
  auto both = emulation::zodez_avovu_mouse();
  // With both features present the controller has to settle on one. The checks below show that it
  // takes 2110 and then treats the torque feature as absent, without sending it a single request.
  both.features.push_back("2111");  // 2110 still wins
  ASSERT_TRUE(start_mouse(both));
  auto& wheel = ratchet();
  EXPECT_EQ(count_log("[veltrim_controller] Reported Veltrim feature [DEV]"), 1);
  // Starts with a value other than the expected one, so the check fails if the getter does not
  // write its result.
  mode m = zodez_avovu_controller::free_spin;
  std::uint8_t sensitivity = 0, min = 0, max = 0, def = 0, force = 0;
  ASSERT_TRUE(worker_result([&] {
    return wheel.get_ratchet_mode(m) && wheel.get_sensitivity(sensitivity) && wheel.get_sensitivity_range(min, max, def);
  }));
  EXPECT_EQ(m, zodez_avovu_controller::veltrim);
  EXPECT_EQ(sensitivity, 30);
  // The upper limit is 254 because 255 (ff) is the threshold written for ratchet mode, where the
  // wheel does not disengage by itself.
  EXPECT_EQ(std::vector<int>({min, max, def}), std::vector<int>({4, 254, 30}));
  EXPECT_FALSE(wheel.has_scrolling_force());
  EXPECT_FALSE(worker_result([&] { return wheel.set_scrolling_force(50); }));
  EXPECT_FALSE(worker_result([&] { return wheel.get_scrolling_force(force); }));
  EXPECT_FALSE(worker_result([&] { return wheel.get_scrolling_force_range(min, max, def); }));
  // The setter, the getter and the range query log once each. has_scrolling_force() is a plain
  // question and logs nothing.
  EXPECT_EQ(count_log("[veltrim_controller] Component Veltrim With Tunable Torque not initialized [DEV]"), 3);
  EXPECT_EQ(sent_to("2111", 0) + sent_to("2111", 1) + sent_to("2111", 2), 0u);
}

TEST_F(wheel_controllers, ZodezAvovuWritesTheEngagementAndTheThresholdOnlyOnAChange) {
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  auto& wheel = ratchet();
  struct step {
    const char* what;
    std::function<bool()> set;
    // The first byte is the engagement (01 free spin, 02 engaged), the second the threshold; 00
    // leaves a field as it is. So "020000" engages the wheel and keeps its threshold.
    std::vector<const char*> params;  // what function 1 of 0x2110 gets, in order
  };
  // The steps build on each other and cannot be reordered. The threshold starts at 30 and becomes
  // ff on the wheel in ratchet mode; 2 is then clamped to 4 and merely remembered, and returning
  // to the automatic mode writes 04. Free spin and back needs no threshold, since fe is still on
  // the wheel.
  const std::vector<step> steps{
      {"zodez avovu as it is", [&] { return wheel.set_ratchet_mode(zodez_avovu_controller::veltrim); }, {}},
      {"ratchet: never disengage", [&] { return wheel.set_ratchet_mode(zodez_avovu_controller::ratchet); }, {"00ff00"}},
      {"2 in ratchet mode is only kept, as 4", [&] { return wheel.set_sensitivity(2); }, {}},
      {"zodez avovu writes the kept threshold", [&] { return wheel.set_ratchet_mode(zodez_avovu_controller::veltrim); },
       {"000400"}},
      {"255 is 254", [&] { return wheel.set_sensitivity(255); }, {"00fe00"}},
      {"254 again", [&] { return wheel.set_sensitivity(254); }, {}},
      {"free spin: the engagement only", [&] { return wheel.set_ratchet_mode(zodez_avovu_controller::free_spin); },
       {"010000"}},
      {"engaged again", [&] { return wheel.set_ratchet_mode(zodez_avovu_controller::veltrim); }, {"020000"}},
  };
  for (const auto& s : steps) {
    const auto before = reports().size();
    ASSERT_TRUE(worker_result(s.set)) << s.what;
    const auto all = reports();
    // Compares the complete list of new reports, so an additional write or a different order fails
    // as well as a missing one.
    std::vector<std::string> got(all.begin() + static_cast<long>(before), all.end());
    std::vector<std::string> want;
    for (const auto* p : s.params) want.push_back(report("2110", 1, p));
    EXPECT_EQ(got, want) << s.what;
  }
  // The last write was "020000", yet the threshold is still 254: the zero byte did not overwrite
  // it.
  EXPECT_EQ(state(mouse_.id)["veltrim"], json({{"mode", 2}, {"threshold", 254}}));

  // After ratchet mode the remembered zodez avovu threshold is still what get_sensitivity says.
  ASSERT_TRUE(worker_result([&] { return wheel.set_ratchet_mode(zodez_avovu_controller::ratchet); }));
  mode m = zodez_avovu_controller::veltrim;
  std::uint8_t sensitivity = 0;
  // The wheel itself now holds 255, but the getter gives the user's value. Otherwise a settings
  // page would show 255, a value outside the range of 4 to 254.
  ASSERT_TRUE(worker_result([&] { return wheel.get_ratchet_mode(m) && wheel.get_sensitivity(sensitivity); }));
  EXPECT_EQ(m, zodez_avovu_controller::ratchet);
  EXPECT_EQ(sensitivity, 254);

  // A refused write leaves the cache: the same change is written again next time.
  refuse("2110", 1);
  EXPECT_FALSE(worker_result([&] { return wheel.set_ratchet_mode(zodez_avovu_controller::free_spin); }));
  EXPECT_FALSE(worker_result([&] { return wheel.set_ratchet_mode(zodez_avovu_controller::free_spin); }));
  // One write comes from the free spin step in the table above, two from the refused attempts. Had
  // the first refusal changed the cache, the second attempt would have sent nothing and returned
  // true.
  EXPECT_EQ(sent(report("2110", 1, "010000")), 3u);
  EXPECT_EQ(count_log("[veltrim_controller] Failed to set Veltrim ratchet mode for the device! [DEV]"), 2);
}

TEST_F(wheel_controllers, ZodezAvovuTogglesAndPassesTheWheelsSwitchAfterItsOwnEcho) {
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  auto& wheel = ratchet();
  // The toggle goes from the automatic mode to free spin and back, and unlike set_ratchet_mode()
  // it reports the new mode through the callback. Both toggles happen at the same instant of
  // now_ms_, which starts the echo period tested next.
  on_worker([&] { wheel.toggle_ratchet(); });
  EXPECT_TRUE(saw_report(report("2110", 1, "010000")));
  on_worker([&] { wheel.toggle_ratchet(); });
  EXPECT_TRUE(saw_report(report("2110", 1, "020000")));
  EXPECT_EQ(calls(), (std::vector<std::string>{"free spin 30", "veltrim 30"}));

  // 150 ms after the toggle the wheel's switch is the toggle's echo; 250 ms after, it is news.
  now_ms_ += 150;
  on_worker([&] { wheel.ratchet_switch_event(false); });
  EXPECT_EQ(count_log("[veltrim_controller] Ignore Veltrim switch event: OFF [DEV]"), 1);
  EXPECT_EQ(calls().size(), 2u);
  // Together with the 150 ms before, this makes 250 ms since the toggle. The event then gets
  // through although the wheel was already engaged, so the callback reports the switch itself and
  // not just a changed mode.
  now_ms_ += 100;
  on_worker([&] { wheel.ratchet_switch_event(true); });
  EXPECT_EQ(calls(), (std::vector<std::string>{"free spin 30", "veltrim 30", "veltrim 30"}));

  // The switch moves the cache as well: free spin is then no change.
  on_worker([&] { wheel.ratchet_switch_event(false); });
  const auto before = reports().size();
  ASSERT_TRUE(worker_result([&] { return wheel.set_ratchet_mode(zodez_avovu_controller::free_spin); }));
  EXPECT_EQ(reports().size(), before);
  // A mode change of set_ratchet_mode is not reported, but makes the next 200 ms an echo too.
  ASSERT_TRUE(worker_result([&] { return wheel.set_ratchet_mode(zodez_avovu_controller::ratchet); }));
  on_worker([&] { wheel.ratchet_switch_event(true); });
  EXPECT_EQ(count_log("[veltrim_controller] Ignore Veltrim switch event: ON [DEV]"), 1);
  // Three calls from above plus "free spin 30" from the switch that moved the cache. Neither
  // set_ratchet_mode() nor the ignored event added one.
  EXPECT_EQ(calls().size(), 4u);
}

TEST_F(wheel_controllers, ZodezAvovuWithTunableTorqueKeepsTheForceInRange) {
  ASSERT_TRUE(start_mouse(emulation::torque_wheel_mouse()));
  auto& wheel = ratchet();
  EXPECT_EQ(count_log("[veltrim_controller] Reported Veltrim With Tunable Torque feature [DEV]"), 1);
  ASSERT_TRUE(wheel.has_scrolling_force());
  std::uint8_t sensitivity = 0, force = 0, min = 0, max = 0, def = 0, smin = 0, smax = 0, sdef = 0;
  ASSERT_TRUE(worker_result([&] {
    return wheel.get_sensitivity(sensitivity) && wheel.get_scrolling_force(force) &&
           wheel.get_scrolling_force_range(min, max, def) && wheel.get_sensitivity_range(smin, smax, sdef);
  }));
  EXPECT_EQ(sensitivity, 20);
  EXPECT_EQ(force, 50);
  EXPECT_EQ(std::vector<int>({min, max, def}), std::vector<int>({1, 100, 60}));
  EXPECT_EQ(std::vector<int>({smin, smax, sdef}), std::vector<int>({4, 254, 30}));

  // Engaged, every torque write goes out a second time with the mode.
  struct c {
    std::uint8_t asked;
    const char* torque;
  };
  for (const auto& k : std::vector<c>{{0, "01"}, {150, "64"}, {40, "28"}}) {
    ASSERT_TRUE(worker_result([&] { return wheel.set_scrolling_force(k.asked); })) << int(k.asked);
    EXPECT_TRUE(saw_report(report("2111", 2, std::string("0000") + k.torque))) << int(k.asked);
    EXPECT_TRUE(saw_report(report("2111", 2, std::string("0200") + k.torque))) << int(k.asked);
  }
  // 40 is what the loop wrote last, so neither of the two torque reports may go out again.
  const auto before = reports().size();
  ASSERT_TRUE(worker_result([&] { return wheel.set_scrolling_force(40); }));
  EXPECT_EQ(reports().size(), before);
  ASSERT_TRUE(worker_result([&] { return wheel.set_ratchet_mode(zodez_avovu_controller::ratchet); }));
  // The torque byte is 00 here, and the state below still shows 40: changing the mode does not
  // disturb the force.
  EXPECT_TRUE(saw_report(report("2111", 2, "00ff00")));
  EXPECT_EQ(state(mouse_.id)["veltrim_torque"], json({{"mode", 2}, {"threshold", 255}, {"torque", 40}}));
}

TEST_F(wheel_controllers, ZodezAvovuWithoutTunableTorqueRefusesTheForce) {
  auto fixed = emulation::torque_wheel_mouse();
  // The feature is present but the wheel says that its torque is fixed. This is a different
  // refusal from that of a mouse without the feature, with a log line of its own; the setter and
  // the getter write one each.
  fixed.vexo["veltrim_torque"]["tunable"] = false;
  ASSERT_TRUE(start_mouse(fixed));
  auto& wheel = ratchet();
  EXPECT_FALSE(wheel.has_scrolling_force());
  std::uint8_t force = 0;
  EXPECT_FALSE(worker_result([&] { return wheel.set_scrolling_force(50); }));
  EXPECT_FALSE(worker_result([&] { return wheel.get_scrolling_force(force); }));
  EXPECT_EQ(count_log("[veltrim_controller] Scrolling force is not supported by Veltrim With Tunable Torque feature [DEV]"),
            2);
}

TEST_F(wheel_controllers, ZodezAvovuWritesItsStateBackAfterAnotherProgramsWrite) {
  struct c {
    emulated_vexo mouse;
    const char* feature;
    int setter;
    std::vector<const char*> written;
    const char* flushed;
  };
  // The whole state is written back field by field. For 2110 that is engaged, then 30 (1e). For
  // 2111 it is engaged, 20 (14), then the force 50 (32) twice, the second time together with the
  // mode, as for a force set by the user.
  const std::vector<c> cases{
      {emulation::zodez_avovu_mouse(), "2110", 1, {"020000", "001e00"},
       "[veltrim_controller] Flush Veltrim ratchet engaged: 1, auto disengage: 30 [DEV]"},
      {emulation::torque_wheel_mouse(), "2111", 2, {"020000", "001400", "000032", "020032"},
       "[veltrim_controller] Flush Veltrim With Tunable Torque ratchet engaged: 1, auto disengage: 20, scrolling force: "
       "50 [DEV]"},
  };
  ASSERT_TRUE(start({cases[0].mouse, cases[1].mouse}));
  for (const auto& k : cases) {
    mouse_ = k.mouse;
    device_ = open(k.mouse);
    ASSERT_TRUE(device_) << k.feature;
    ratchet();
    // Taken after the controller was created, so its first reads are not counted among the reports
    // that follow the other program's change.
    const auto before = reports().size();
    const auto notified = clock_type::now();
    external(k.feature, k.setter);
    ASSERT_TRUE(eventually([&] { return count_log(k.flushed) == 1; })) << k.feature;
    // Real time, measured from before the change. It proves that the controller waits at least 200
    // ms before it writes; the upper limit is left to eventually().
    EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));
    const auto all = reports();
    std::vector<std::string> got(all.begin() + static_cast<long>(before), all.end());
    std::vector<std::string> want;
    for (const auto* p : k.written) want.push_back(report(k.feature, k.setter, p));
    EXPECT_EQ(got, want) << k.feature;
    // Removed before the next mouse has its turn, so that one controller at a time is there to
    // react.
    on_worker([&] { ratchet_.reset(); });
  }
}

// A wheel whose state could not be read has nothing of the user's to put back: another
// program's change is taken over, never overwritten with free spin.
TEST_F(wheel_controllers, ZodezAvovuFlushesNothingBeforeItHasReadTheWheel) {
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  // Must come before ratchet(), because the controller reads the wheel while it is being created.
  // The failed read is logged but still yields a controller.
  refuse("2110", 0);
  auto& wheel = ratchet();
  EXPECT_EQ(count_log("[veltrim_controller] Failed to init Veltrim state for the device! [DEV]"), 1);
  external("2110", 1);
  ASSERT_TRUE(eventually([&] { return count_log("No more retries will be made") == 1; }));
  // Checked after the controller has given up, so the zero covers the retries as well.
  EXPECT_EQ(sent_to("2110", 1), 0u);

  // Readable again: the next change is taken over without a write.
  answer("2110", 0, "021e1e");
  external("2110", 1);
  ASSERT_TRUE(eventually([&] {
    return count_log("[veltrim_controller] Took over Veltrim state instead of flushing it for attempt: 2 [DEV]") == 1;
  }));
  EXPECT_EQ(sent_to("2110", 1), 0u);
  // From then on the state is ours: the next change is written back.
  external("2110", 1);
  // The 1e written here is the value taken over from the previous answer; the controller had no
  // other source for it.
  EXPECT_TRUE(saw_report(report("2110", 1, "001e00")));
  (void)wheel;
}

TEST_F(wheel_controllers, ScrollWheelPrefersTheHighResolutionWheelAndNeedsOne) {
  auto both = emulation::zodez_avovu_mouse();
  both.features.push_back("2130");
  auto neither = emulation::zodez_avovu_mouse("plain-mouse");
  // Without 2121 and 2130 there is no wheel to control. Serial, port and index are changed as
  // well, because both mice run at the same time and have to be told apart.
  neither.features = {"0003", "0005", "1000"};
  neither.serial = "2307WM0009";
  neither.ports = {9};
  neither.first_index = 140;
  ASSERT_TRUE(start({both, neither}));
  mouse_ = both;
  device_ = open(both);
  auto& wheel = scroll();
  EXPECT_EQ(count_log("[scroll_wheel_controller] Reported HiRes Wheel feature [DEV]"), 1);
  EXPECT_TRUE(wheel.has_smooth_scrolling());
  EXPECT_TRUE(wheel.has_hardware_inversion());
  EXPECT_EQ(sent_to("2130", 0) + sent_to("2130", 1), 0u);
  // min starts at 9 because the expected minimum is 0; a getter that leaves it untouched would
  // otherwise go unnoticed.
  std::uint8_t min = 9, max = 0, def = 0;
  ASSERT_TRUE(worker_result([&] { return wheel.get_speed_range(min, max, def); }));
  EXPECT_EQ(std::vector<int>({min, max, def}), std::vector<int>({0, 100, 50}));
  ASSERT_TRUE(worker_result([&] { return wheel.get_acceleration_range(min, max, def); }));
  EXPECT_EQ(std::vector<int>({min, max, def}), std::vector<int>({0, 100, 50}));

  device_ = open(neither);
  // Created by hand because scroll() expects a controller, while create() has to return null here.
  std::unique_ptr<scroll_wheel_controller> none;
  on_worker([&] { none = scroll_wheel_controller::create(*device_, nullptr, nullptr, "DEV", *worker_); });
  EXPECT_FALSE(none);
}

// The mode byte: bit 0 the wheel is diverted, bit 1 high resolution (only while diverted),
// bit 2 the device inverts.
TEST_F(wheel_controllers, ScrollWheelDivertsOnlyWhenAuthorizedAndWritesItsModeByte) {
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  auto& wheel = scroll();
  struct step {
    const char* what;
    std::function<bool()> act;
    const char* written;  // empty: nothing
  };
  // Declared outside the table because the second step fills it by reference when it runs, not
  // when the table is built.
  bool reporting = false;
  // A request made without the grant is remembered, so the grant alone turns it into 01. High
  // resolution adds 2 (03), inversion 4 (07). Withdrawing the grant clears the diversion but
  // leaves the inversion (04), and detach() gives that back too (00).
  const std::vector<step> steps{
      {"asked before the grant", [&] { return wheel.set_reporting(true); }, ""},
      {"reads what was asked", [&] { return wheel.get_reporting(reporting) && reporting; }, ""},
      {"the grant diverts", [&] { return wheel.set_authorization(true), true; }, "01"},
      {"smooth scrolling", [&] { return wheel.set_smooth_scrolling(true); }, "03"},
      {"inverted by the device", [&] { return wheel.set_inversion(true); }, "07"},
      {"diverted again", [&] { return wheel.set_reporting(true); }, ""},
      {"smooth scrolling off", [&] { return wheel.set_smooth_scrolling(false); }, "05"},
      {"the grant withdrawn", [&] { return wheel.set_authorization(false), true; }, "04"},
      {"detached", [&] { return wheel.detach(); }, "00"},
  };
  for (const auto& s : steps) {
    const auto before = reports().size();
    ASSERT_TRUE(worker_result(s.act)) << s.what;
    if (*s.written) {
      EXPECT_EQ(reports().size(), before + 1) << s.what;
      EXPECT_EQ(reports().back(), report("2121", 2, s.written)) << s.what;
    } else {
      EXPECT_EQ(reports().size(), before) << s.what;
    }
  }
  EXPECT_EQ(count_log("[scroll_wheel_controller] Not authorized to enable scroll wheel control [DEV]"), 2);
  EXPECT_EQ(state(mouse_.id)["hires_wheel"]["mode"], 0);
  // One callback for six written mode bytes: changing high resolution or inversion while the wheel
  // is diverted does not announce the scroll manager again.
  EXPECT_EQ(calls(), (std::vector<std::string>{"scroll manager"}));
  // Native and not inverted: nothing to give back.
  ASSERT_TRUE(worker_result([&] { return wheel.set_inversion(false); }));
  // Taken after set_inversion(), so whatever that call sends does not count against detach().
  const auto before = reports().size();
  ASSERT_TRUE(worker_result([&] { return wheel.detach(); }));
  EXPECT_EQ(reports().size(), before);
}

// Two periods of 16 counts, 8 a detent, 1.2 s after the wheel was last moved: the dead band,
// refilled by the pause, takes a quarter detent of the first period (half in free spin).
TEST_F(wheel_controllers, ScrollWheelTurnsHighResolutionMovementsIntoPixels) {
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  auto& wheel = scroll();
  on_worker([&] {
    wheel.set_authorization(true);
    // Without acceleration the pixels depend on the movement and the speed alone, which makes the
    // expected numbers exact.
    wheel.set_acceleration(0);
    wheel.set_reporting(true);
  });
  ASSERT_TRUE(saw_report(report("2121", 2, "01")));
  const json two_periods = {{"count", 2}, {"high_resolution", true}};
  struct step {
    const char* what;
    std::function<void()> before;
    std::vector<std::string> events;
  };
  // 16 counts are two detents of 40 pixels, so 80. A quarter detent costs the first period 10
  // pixels (70), half a detent 20 (60). Speed 100 multiplies by 5 (300 and 400), speed 0 by 0.2
  // (12 and 16). Free spin and natural direction stay in force for the steps after them.
  const std::vector<step> steps{
      {"engaged", [] {}, {"pixels 70 0", "pixels 80 0"}},
      {"free spin",
       [&] {
         ASSERT_TRUE(personality(mouse_.id, {{"action", "ratchet_switch"}, {"engaged", false}})["ok"]);
         // The switch event reaches the controller asynchronously. Turning the wheel before the
         // callback has come could still use the dead band of the engaged wheel.
         ASSERT_TRUE(eventually([&] { return calls().size() == 2; }));
       },
       {"pixels 60 0", "pixels 80 0"}},
      {"natural scrolling",
       [&] {
         natural(true);
         ASSERT_TRUE(eventually([&] { return scroll_->settings().invert; }));
       },
       {"pixels -60 0", "pixels -80 0"}},
      {"speed 100", [&] { on_worker([&] { wheel.set_speed(100); }); }, {"pixels -300 0", "pixels -400 0"}},
      {"speed 0", [&] { on_worker([&] { wheel.set_speed(0); }); }, {"pixels -12 0", "pixels -16 0"}},
  };
  for (const auto& s : steps) {
    s.before();
    // The pause refills the dead band before each step. Without it the first period would pass in
    // full like the second, as the band is already used up.
    clock_.advance(1200ms);
    const auto from = input_.count();
    turn("2121", 16, two_periods);
    EXPECT_EQ(input_events(from, 2), s.events) << s.what;
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"scroll manager", "switch off"}));
  EXPECT_EQ(count_log("[scroll_wheel_controller] Update scroll wheel direction natural: natural [DEV]"), 1);
}

TEST_F(wheel_controllers, ScrollWheelWithoutHardwareInversionInvertsInSoftware) {
  ASSERT_TRUE(start_mouse(emulation::torque_wheel_mouse()));
  auto& wheel = scroll();
  EXPECT_FALSE(wheel.has_hardware_inversion());
  EXPECT_EQ(count_log("[scroll_wheel_controller] Hardware scroll inversion is not supported by the device [DEV]"), 1);
  on_worker([&] {
    wheel.set_authorization(true);
    wheel.set_acceleration(0);
    wheel.set_reporting(true);
  });
  ASSERT_TRUE(saw_report(report("2121", 2, "01")));
  const auto before = reports().size();
  // The setter succeeds without a report: the mode byte stays 01 and the controller changes the
  // sign of the movement itself.
  ASSERT_TRUE(worker_result([&] { return wheel.set_inversion(true); }));
  EXPECT_EQ(reports().size(), before);
  // One detent after a pause: three quarters of it pass the dead band, inverted.
  clock_.advance(1200ms);
  const auto from = input_.count();
  turn("2121", 8, {{"count", 1}, {"high_resolution", true}});
  // 8 counts are one detent or 40 pixels; the dead band takes 10 and the inversion turns the
  // remaining 30 into -30.
  EXPECT_EQ(input_events(from, 1), (std::vector<std::string>{"pixels -30 0"}));
}

TEST_F(wheel_controllers, ScrollWheelSettingsAreClampedAndHorizontalScrollingUsesTheSpeed) {
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  auto& wheel = scroll();
  std::uint8_t speed = 0;
  ASSERT_TRUE(worker_result([&] { return wheel.set_speed(200) && wheel.get_speed(speed); }));
  EXPECT_EQ(speed, 100);
  struct c {
    double asked, kept;
    const char* logged;
  };
  // The factor is kept between 0.25 and 4. The log shows the value asked for, not the one kept, so
  // 9.0 is logged as "9.00" while 4.0 is in force.
  for (const auto& k : std::vector<c>{{0.1, 0.25, "0.10"}, {9.0, 4.0, "9.00"}, {1.5, 1.5, "1.50"}}) {
    ASSERT_TRUE(worker_result([&] { return wheel.set_monitor_scaling_factor(k.asked); }));
    EXPECT_DOUBLE_EQ(wheel.settings().monitor_scaling, k.kept);
    EXPECT_EQ(count_log(std::string("[scroll_wheel_controller] Set monitor scaling factor: ") + k.logged + " [DEV]"), 1);
  }
  EXPECT_DOUBLE_EQ(scroll_speed_factor(0), 0.2);
  EXPECT_DOUBLE_EQ(scroll_speed_factor(50), 1.0);
  EXPECT_DOUBLE_EQ(scroll_speed_factor(100), 5.0);
  // Sideways, at speed 100 and without the acceleration or the display's scaling.
  on_worker([&] { wheel.scroll_horizontally(3); });
  // Three detents of 40 pixels times 5 for speed 100 give 600. The scaling factor of 1.5 is still
  // set from the loop above; if it applied here, the result would be 900.
  EXPECT_EQ(input_events(0, 1), (std::vector<std::string>{"pixels 0 -600"}));
}

// A ratchet wheel's detents, whole or (with smooth scrolling) in five steps 8 ms apart when
// they come 40 ms apart.
TEST_F(wheel_controllers, RatchetWheelScrollsDetentsWholeOrInSmoothSteps) {
  ASSERT_TRUE(start_mouse(emulation::ratchet_wheel_mouse()));
  auto& wheel = scroll();
  EXPECT_EQ(count_log("[scroll_wheel_controller] Reported Ratchet Wheel feature [DEV]"), 1);
  EXPECT_TRUE(wheel.has_smooth_scrolling());
  EXPECT_FALSE(wheel.has_hardware_inversion());
  on_worker([&] {
    wheel.set_authorization(true);
    wheel.set_acceleration(0);
    wheel.set_reporting(true);
  });
  ASSERT_TRUE(saw_report(report("2130", 1, "01")));
  EXPECT_EQ(state(mouse_.id)["ratchet_wheel"]["reporting"], true);

  turn("2130", -3);
  // Three detents of 40 pixels in one event. There is no dead band on this wheel, so nothing is
  // subtracted.
  EXPECT_EQ(input_events(0, 1), (std::vector<std::string>{"pixels -120 0"}));
  natural(true);
  ASSERT_TRUE(eventually([&] { return scroll_->settings().invert; }));
  turn("2130", 0);  // nothing
  turn("2130", -3);
  // Reads from event 1 to the end, so an event caused by the movement of 0 would come first and
  // fail the comparison.
  EXPECT_EQ(input_events(1, 1), (std::vector<std::string>{"pixels 120 0"}));
  natural(false);
  ASSERT_TRUE(eventually([&] { return !scroll_->settings().invert; }));

  ASSERT_TRUE(worker_result([&] { return wheel.set_smooth_scrolling(true); }));
  bool smooth = false;
  ASSERT_TRUE(worker_result([&] { return wheel.get_smooth_scrolling(smooth); }));
  EXPECT_TRUE(smooth);
  EXPECT_EQ(count_log("[scroll_wheel_controller] Start scroll manager with SW smooth support [DEV]"), 1);
  // Waits until the new animation thread is idle and remembers that generation. play() then starts
  // with the first wait caused by a detent.
  auto [generation, idle] = clock_.next_wait(0);
  ASSERT_EQ(idle, wheel_testing::time_point::max());
  std::uint64_t seen = generation;
  for (int detent = 0; detent < 2; ++detent) {
    clock_.advance(40ms);
    const auto from = input_.count();
    turn("2130", 1);
    // One detent of 40 pixels becomes five events of 8. The first goes out without a wait, the
    // other four at 8, 16, 24 and 32 ms, hence four deadlines for five events.
    EXPECT_EQ(play(seen), (std::vector<double>{8, 16, 24, 32})) << detent;
    EXPECT_EQ(input_events(from, 5), std::vector<std::string>(5, "pixels 8 0")) << detent;
    // play() has moved the clock 32 ms forward. Taking that back puts the next detent 40 ms after
    // this one instead of 72, which is the spacing the five steps belong to.
    clock_.advance(-32ms);
  }

  // Smooth scrolling off stops the thread; detents are whole again.
  ASSERT_TRUE(worker_result([&] { return wheel.set_smooth_scrolling(false); }));
  ASSERT_TRUE(worker_result([&] { return wheel.get_smooth_scrolling(smooth); }));
  EXPECT_FALSE(smooth);
  const auto from = input_.count();
  turn("2130", 2);
  EXPECT_EQ(input_events(from, 1), (std::vector<std::string>{"pixels 80 0"}));
  ASSERT_TRUE(worker_result([&] { return wheel.detach(); }));
  EXPECT_TRUE(saw_report(report("2130", 1, "00")));
}

TEST_F(wheel_controllers, ScrollWheelsWriteTheirReportingBackAfterAnotherProgramsWrite) {
  struct c {
    emulated_vexo mouse;
    const char* feature;
    int setter;
    const char* written;
    const char* flushed;
  };
  // The high resolution wheel gets 03 because smooth scrolling is a bit of its mode byte. The
  // ratchet wheel gets 01, since its smooth steps are made in software and the device knows
  // nothing of them.
  const std::vector<c> cases{
      {emulation::zodez_avovu_mouse(), "2121", 2, "03",
       "[scroll_wheel_controller] Flush HiRes Wheel reporting: ON, inversion: OFF [DEV]"},
      {emulation::ratchet_wheel_mouse(), "2130", 1, "01", "[scroll_wheel_controller] Flush Ratchet Wheel reporting: ON [DEV]"},
  };
  ASSERT_TRUE(start({cases[0].mouse, cases[1].mouse}));
  for (const auto& k : cases) {
    mouse_ = k.mouse;
    device_ = open(k.mouse);
    ASSERT_TRUE(device_) << k.feature;
    auto& wheel = scroll();
    ASSERT_TRUE(worker_result([&] {
      wheel.set_authorization(true);
      return wheel.set_reporting(true) && wheel.set_smooth_scrolling(true);
    }));
    // Makes sure that our own write is out before the other program's change, so that the second
    // copy counted below can only be the write-back.
    ASSERT_TRUE(saw_report(report(k.feature, k.setter, k.written))) << k.feature;
    const auto notified = clock_type::now();
    external(k.feature, k.setter);
    ASSERT_TRUE(eventually([&] { return count_log(k.flushed) == 1; })) << k.feature;
    EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));
    EXPECT_EQ(sent(report(k.feature, k.setter, k.written)), 2u) << k.feature;
    on_worker([&] { scroll_.reset(); });
  }
}

// Rotation units per step: 10 at speed 50, 2 at speed 100.
TEST_F(wheel_controllers, ThumbWheelStepsItsTriggersAndKeepsTheRest) {
  actions_testing::recording_engine engine;
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  std::vector<int> played;
  std::mutex played_mutex;
  // The player notes the context of each haptic it is asked for. It does not run on the test's
  // thread, hence the lock.
  auto& wheel = thumb([&](common_options::haptic_waveform, action_trigger_context context) {
    std::lock_guard held(played_mutex);
    played.push_back(static_cast<int>(context));
  });
  EXPECT_EQ(count_log("[thumb_wheel_controller] Reported Thumb Wheel feature [DEV]"), 1);
  EXPECT_TRUE(worker_result([&] { return wheel.supports_switching(); }));

  common_options::thumb_wheel_action apps;
  apps.type = common_options::ACTION_WHEEL_SWITCH_APPS;
  apps.haptic = 0x10;
  // Without the grant the action is accepted and can be read back, but the wheel is not diverted.
  // The grant further down then sends the report without a second set_action().
  ASSERT_TRUE(worker_result([&] { return wheel.set_action(apps); }));
  EXPECT_EQ(count_log("[thumb_wheel_controller] Not authorized to enable thumb wheel action [DEV]"), 1);
  EXPECT_EQ(sent_to("2150", 2), 0u);
  common_options::thumb_wheel_action got;
  ASSERT_TRUE(worker_result([&] { return wheel.get_action(got); }));
  EXPECT_EQ(got, apps);
  on_worker([&] { wheel.set_authorization(true); });
  EXPECT_TRUE(saw_report(report("2150", 2, "0100")));

  struct step {
    int rotation;
    bool hold;
    std::vector<std::string> actions;
  };
  auto run = [&](const char* what, const std::vector<step>& steps) {
    for (const auto& s : steps) {
      engine.clear();
      turn("2150", s.rotation, {{"hold", s.hold}});
      // The movement has been handled once a later request's answer has come.
      ASSERT_TRUE(worker_result([&] { return wheel.supports_switching(); }));
      EXPECT_EQ(engine.actions(), s.actions) << what << " " << s.rotation;
    }
  };
  // The hold flag holds the switcher open (2) and lets it go (3).
  run("speed 50", {{25, true, {"7 switch 0 2", "7 switch 0 2", "7 switch 0 1", "7 switch 0 1"}},
                   {-12, true, {}},  // -7 kept
                   {-5, false, {"7 switch 0 3", "7 switch 0 3"}}});  // the rest dropped: -5 is no step
  // -5 kept; setting the action again starts from nothing.
  on_worker([&] { wheel.set_speed(100); });
  // Clears the kept -5. With it, the next -5 would add up to -10, which is five steps at speed 100
  // instead of two.
  ASSERT_TRUE(worker_result([&] { return wheel.set_action(apps); }));
  // -5 makes two steps of 2 and keeps -1; the next -1 completes a third step. This shows that the
  // rest survives from one movement to the next.
  run("speed 100", {{-5, false, {"7 switch 0 0", "7 switch 0 0"}},  // -1 kept
                    {-1, false, {"7 switch 0 0"}}});
  natural(true);
  ASSERT_TRUE(eventually([&] {
    return count_log("[thumb_wheel_controller] Update thumb wheel direction natural: natural [DEV]") == 1;
  }));
  ASSERT_TRUE(worker_result([&] { return wheel.set_action(apps); }));
  run("natural", {{-5, false, {"7 switch 0 1", "7 switch 0 1"}}});
  {
    std::lock_guard held(played_mutex);
    // One haptic per switching step: 2 at speed 50, 2 + 1 at speed 100 and 2 with natural
    // scrolling. Holding the switcher open and letting it go play nothing.
    EXPECT_EQ(played, std::vector<int>(7, 3));
  }

  common_options::thumb_wheel_action brightness;
  brightness.type = common_options::ACTION_WHEEL_BRIGHTNESS;
  ASSERT_TRUE(worker_result([&] { return wheel.set_action(brightness); }));
  // Still natural: turning up is brightness up (0).
  run("brightness", {{4, false, {"8 system 0", "8 system 0"}}, {-2, false, {"8 system 1"}}});
}

// The legacy horizontal scroll triggers take one step each (mode 2); keystrokes go up with the
// wheel turned up (negative) and down the other way, each pressed and released.
TEST_F(wheel_controllers, ThumbWheelLegacyScrollAndKeystrokeTriggers) {
  actions_testing::recording_engine engine;
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  auto& wheel = thumb();
  on_worker([&] { wheel.set_authorization(true); });
  auto keys = [](std::vector<std::string> k) { return common_options::keystroke_params{std::move(k), std::nullopt}; };
  common_options::thumb_wheel_action legacy;
  legacy.type = common_options::ACTION_WHEEL_HORIZONTAL;
  legacy.legacy = true;
  common_options::thumb_wheel_action both;
  both.type = common_options::ACTION_WHEEL_KEYSTROKE;
  both.keystrokes = common_options::thumb_wheel_action::wheel_keystrokes{keys({"a"}), keys({"b"})};
  common_options::thumb_wheel_action down_only;
  down_only.type = common_options::ACTION_WHEEL_KEYSTROKE;
  down_only.keystrokes = common_options::thumb_wheel_action::wheel_keystrokes{std::nullopt, keys({"b"})};
  struct step {
    int rotation;
    std::vector<std::string> actions;
  };
  struct c {
    const char* what;
    common_options::thumb_wheel_action action;
    std::vector<step> steps;
  };
  // The speed is untouched here, so 10 units are one step and -20 is two. With a down keystroke
  // alone, turning up does nothing, and it does not fall back to scrolling.
  const std::vector<c> cases{
      {"legacy scroll", legacy, {{10, {"5 scroll 2 1 0 1"}}, {-20, {"5 scroll 2 0 0 1", "5 scroll 2 0 0 1"}}}},
      {"keystrokes", both, {{-10, {"3 keys 0 a", "3 keys 1 a"}}, {10, {"3 keys 0 b", "3 keys 1 b"}}}},
      {"down keys only", down_only, {{-10, {}}, {10, {"3 keys 0 b", "3 keys 1 b"}}}},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(worker_result([&] { return wheel.set_action(k.action); })) << k.what;
    for (const auto& s : k.steps) {
      engine.clear();
      turn("2150", s.rotation);
      // A round trip to the mouse, used as a barrier: once its answer is here, the movement sent
      // before it has been handled and the recorded actions are complete.
      ASSERT_TRUE(worker_result([&] { return wheel.supports_switching(); }));
      EXPECT_EQ(engine.actions(), s.actions) << k.what << " " << s.rotation;
    }
  }
  EXPECT_EQ(state(mouse_.id)["thumb_wheel"]["reporting"], true);
  EXPECT_EQ(input_.count(), 0u) << "the triggers scroll, not the controller";
}

TEST_F(wheel_controllers, ThumbWheelScrollsSidewaysItselfOrStaysNative) {
  ASSERT_TRUE(start_mouse(emulation::zodez_avovu_mouse()));
  auto& wheel = thumb();
  on_worker([&] { wheel.set_authorization(true); });
  common_options::thumb_wheel_action keys;
  keys.type = common_options::ACTION_WHEEL_KEYSTROKE;
  // Neither direction has a keystroke. Diverting the wheel for this would take native scrolling
  // away and give nothing in return, so no report is expected.
  keys.keystrokes = common_options::thumb_wheel_action::wheel_keystrokes{};
  ASSERT_TRUE(worker_result([&] { return wheel.set_action(keys); }));
  EXPECT_EQ(sent_to("2150", 2), 0u) << "keystrokes without keys leave the wheel native";

  common_options::thumb_wheel_action horizontal;
  horizontal.type = common_options::ACTION_WHEEL_HORIZONTAL;
  ASSERT_TRUE(worker_result([&] { return wheel.set_action(horizontal); }));
  // The first byte is the reporting, the second the inversion.
  EXPECT_TRUE(saw_report(report("2150", 2, "0100")));
  turn("2150", 12);
  // 12 units of 40 pixels each, sent by the controller as one event. Without the legacy flag the
  // movement is not gathered into trigger steps.
  EXPECT_EQ(input_events(0, 1), (std::vector<std::string>{"pixels 0 -480"}));
  natural(true);
  ASSERT_TRUE(eventually([&] { return count_log("[thumb_wheel_controller] Update thumb wheel direction natural: natural [DEV]") == 1; }));
  turn("2150", 12);
  EXPECT_EQ(input_events(1, 1), (std::vector<std::string>{"pixels 0 480"}));

  // The inversion goes out with the reporting; the device's own state is taken over.
  ASSERT_TRUE(worker_result([&] { return wheel.set_inversion(true); }));
  EXPECT_TRUE(saw_report(report("2150", 2, "0101")));
  EXPECT_EQ(state(mouse_.id)["thumb_wheel"], json({{"reporting", true}, {"inversion", true}}));
  const auto notified = clock_type::now();
  external("2150", 2);
  // The 2 asks for the second such report: the first came from set_inversion(), the second is the
  // write-back after the other program's change.
  ASSERT_TRUE(saw_report(report("2150", 2, "0101"), 2));
  EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));

  // Withdrawn, the action stays; the wheel goes native and reads as the default action.
  on_worker([&] { wheel.set_authorization(false); });
  // Withdrawing the grant ends the reporting but leaves the inversion set; detach() below then
  // clears that as well.
  EXPECT_TRUE(saw_report(report("2150", 2, "0001")));
  common_options::thumb_wheel_action got;
  ASSERT_TRUE(worker_result([&] { return wheel.get_action(got); }));
  EXPECT_EQ(got, horizontal);
  ASSERT_TRUE(worker_result([&] { return wheel.detach(); }));
  EXPECT_TRUE(saw_report(report("2150", 2, "0000")));
}

}  // namespace
}  // namespace hvx::devices
