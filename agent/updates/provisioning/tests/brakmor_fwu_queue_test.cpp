// The forced firmware update queue: due times from flags, channel, policy and
// the stored next attempt; execution through a fixture controller's update
// route; the 24-hour hold after a failure.
#include "agent/updates/provisioning/brakmor_fwu_queue.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/updates/provisioning/tests/provisioning_test_support.h"
#include "common/util/settings.h"

namespace {

using namespace hvx::provisioning_testing;
using namespace std::chrono_literals;
using hvx::ipc_testing::eventually;
using hvx::provisioning::brakmor_fwu_queue;
using hvx::provisioning::policy_map;
namespace ds = hvx::devices::device_settings;

constexpr std::uint64_t t0 = 1'700'000'000'000;  // the fake clock's start
constexpr const char* route = "/dfu/cam1";

// Drives the queue with a clock that moves only when a test sets now, and with a controller that
// records the update requests arriving at its route. Due times are thus exact numbers, while the
// queue's own timer still runs in real time.
class fwu_queue_test : public provisioning_test {
 protected:
  void SetUp() override {
    provisioning_test::SetUp();
    controller = std::make_unique<fixture_fw_controller>(route);
  }
  void TearDown() override {
    // The queue goes before the controller whose route it calls and before the fixture whose clock
    // it reads.
    queue.reset();
    controller.reset();
    provisioning_test::TearDown();
  }
  void make_queue() {
    // The lambda reads now through this, so the queue must not outlive the fixture.
    queue = std::make_unique<brakmor_fwu_queue>([this] { return now.load(); });
  }
  void enable() { set_features("forced_update_enabled=true\n"); }
  std::string next_attempt() { return next_attempt(camera); }
  std::string next_attempt(const hvx::devices::device_key& device) {
    ds::setting_value value;
    // Tells a value that was never stored from the empty string that a successful update leaves
    // behind.
    if (!ds::get_value(device, brakmor_fwu_queue::next_attempt_setting, value)) return "<absent>";
    return value.string_value();
  }
  std::uint64_t due_of(const std::string& r) {
    for (const auto& t : queue->tasks()) {
      if (t.route == r) return t.due_ms;
    }
    // A route that is not queued gives 0.
    return 0;
  }

  // Atomic because a test can set it while the queue reads it for its own timer.
  std::atomic<std::uint64_t> now{t0};
  hvx::devices::device_key camera{1, "cam1", "SN1"};
  std::unique_ptr<fixture_fw_controller> controller;
  std::unique_ptr<brakmor_fwu_queue> queue;
};

TEST_F(fwu_queue_test, without_the_feature_flag_tasks_are_kept_but_never_due) {
  make_queue();
  // The deadline is already a second past, so the missing flag is the only thing that keeps the
  // task from running.
  queue->on_fw_availability_changed("Cam", route, camera, t0 - 1000, true);
  ASSERT_EQ(queue->tasks().size(), 1u);
  EXPECT_EQ(due_of(route), brakmor_fwu_queue::never);
  // Time in which a wrongly scheduled task would reach the controller.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(controller->started().empty());
  EXPECT_EQ(count_log("[FWU queue] adding task [/dfu/cam1]"), 1);
  queue->on_fw_availability_changed("Cam", route, camera, 0, false);
  EXPECT_TRUE(queue->tasks().empty());
  EXPECT_TRUE(logged("[FWU queue] removing task [/dfu/cam1]"));
}

TEST_F(fwu_queue_test, the_due_time_follows_flag_channel_policy_and_stored_next_attempt) {
  struct due_case {
    const char* name;
    std::string features;
    std::string settings_channel;  // FWUpdateChannel in settings.json
    std::uint64_t force_after;
    std::string stored;  // fwu_next_attempt; empty: none
    std::uint64_t due;
  };
  // In the table the due time is the later of the deadline and the stored hold: t0 + 100 against
  // t0 + 5000 gives t0 + 5000, against t0 it stays t0 + 100. A hold that is negative or not a
  // number is ignored. A deadline of 0 means no forced update, not one long overdue.
  const std::uint64_t later = t0 + 5000;
  const std::vector<due_case> cases = {
      {"forced", "forced_update_enabled=true\n", "", t0 + 100, "", t0 + 100},
      {"flag off", "forced_update_enabled=false\n", "", t0 + 100, "", brakmor_fwu_queue::never},
      {"channel in features", "forced_update_enabled=true\nFWUpdateChannel=\"beta\"\n", "", t0 + 100, "",
       brakmor_fwu_queue::never},
      {"channel in settings", "forced_update_enabled=true\n", "beta", t0 + 100, "", brakmor_fwu_queue::never},
      {"no deadline", "forced_update_enabled=true\n", "", 0, "", brakmor_fwu_queue::never},
      {"held back", "forced_update_enabled=true\n", "", t0 + 100, std::to_string(later), later},
      {"hold already over", "forced_update_enabled=true\n", "", t0 + 100, std::to_string(t0), t0 + 100},
      {"unreadable hold", "forced_update_enabled=true\n", "", t0 + 100, "abc", t0 + 100},
      {"negative hold", "forced_update_enabled=true\n", "", t0 + 100, "-5", t0 + 100},
  };
  for (const auto& c : cases) {
    set_features(c.features);
    if (c.settings_channel.empty()) {
      // Settings outlive a case, so the channel of the previous one has to be removed explicitly.
      hvx::cleartext_settings::instance()->remove("FWUpdateChannel");
    } else {
      hvx::cleartext_settings::instance()->set_string("FWUpdateChannel", c.settings_channel);
    }
    // Clears the hold stored by the previous case.
    ds::erase(camera);
    if (!c.stored.empty()) ds::set_string(camera, brakmor_fwu_queue::next_attempt_setting, c.stored);
    // Every case needs a fresh queue: a route that is already queued keeps its first deadline.
    make_queue();
    queue->on_fw_availability_changed("Cam", route, camera, c.force_after, true);
    EXPECT_EQ(due_of(route), c.due) << c.name;
    queue.reset();
  }
  EXPECT_TRUE(logged("Failed to parse the next attempt time [abc]"));
  EXPECT_TRUE(logged("[FWU queue] force_after [1700000000100] next attempt [1700000005000]"));
}

TEST_F(fwu_queue_test, a_due_task_runs_its_update_route_and_a_success_clears_the_hold) {
  enable();
  // This hold has run out, so it does not delay the task, but it gives the success something to
  // clear.
  ds::set_string(camera, brakmor_fwu_queue::next_attempt_setting, std::to_string(t0 - 10));
  make_queue();
  queue->on_fw_availability_changed("Cam", route, camera, t0 - 1000, true);  // already past: delay 0
  EXPECT_TRUE(logged("[FWU queue] scheduling task [0]"));
  ASSERT_TRUE(eventually([&] { return controller->started().size() == 1; }));
  EXPECT_TRUE(logged("[FWU queue] executing task [/dfu/cam1]"));
  EXPECT_EQ(queue->tasks().size(), 1u);  // it stays until the update is no longer available

  // The update is over: the controller no longer offers it, the setup queue reports the end.
  queue->on_fw_availability_changed("Cam", route, camera, 0, false);
  // Withdrawing the task first matters. The end of an execution reschedules from the first task,
  // and one that is still queued and due would run again.
  queue->on_task_finished(controller->started()[0], true);
  EXPECT_TRUE(logged("[FWU queue] cleanup"));
  EXPECT_EQ(next_attempt(), "");
}

TEST_F(fwu_queue_test, a_failed_update_holds_the_device_back_for_a_day_and_a_later_success_frees_it) {
  enable();
  // The update request itself is answered with an error. That alone ends the execution as failed;
  // no on_task_finished() call is needed.
  controller->fail_with(hvx::protocol::Result::FAULTED);
  make_queue();
  hvx::devices::device_key other{1, "cam2", "SN2"};
  queue->on_fw_availability_changed("Cam", route, camera, t0 - 1000, true);
  // Same device, other route: not due, since the fake clock stands still, but the hold must reach
  // it too.
  queue->on_fw_availability_changed("Cam", "/dfu/cam1/second", camera, t0 + 3000, true);
  queue->on_fw_availability_changed("Cam", "/dfu/cam2", other, t0 + 2000, true);
  ASSERT_TRUE(eventually([&] { return controller->started().size() == 1; }));

  // The failure is logged before it is stored: wait for the stored time, then the tasks.
  const auto next = t0 + brakmor_fwu_queue::retry_delay_ms;
  ASSERT_TRUE(eventually([&] {
    return next_attempt() == std::to_string(next) && due_of(route) == next && due_of("/dfu/cam1/second") == next;
  })) << next_attempt();  // every task of the device
  EXPECT_TRUE(logged("[FWU queue] delaying the next attempt for 24h"));
  EXPECT_EQ(due_of("/dfu/cam2"), t0 + 2000);
  EXPECT_EQ(queue->tasks().front().route, "/dfu/cam2");  // sorted by due time
  EXPECT_EQ(next_attempt(other), "<absent>");

  // A day later the next attempt goes through.
  controller.reset();
  controller = std::make_unique<fixture_fw_controller>(route);
  // Due at t0 + 2000, this task would otherwise come first once the clock has jumped a day.
  queue->on_fw_availability_changed("Cam", "/dfu/cam2", other, 0, false);
  now = next;
  // Called by hand because the queue's real timer does not notice the jump of the fake clock.
  queue->on_timer();
  ASSERT_TRUE(eventually([&] { return controller->started().size() == 1; }));
  queue->on_task_finished(controller->started()[0], true);
  EXPECT_EQ(next_attempt(), "");
}

TEST_F(fwu_queue_test, a_timer_run_during_an_execution_starts_nothing_and_the_end_reschedules) {
  enable();
  make_queue();
  queue->on_fw_availability_changed("Cam", route, camera, t0 - 1000, true);
  // The controller has accepted the update, but its end is not reported yet, so the queue still
  // counts it as running.
  ASSERT_TRUE(eventually([&] { return controller->started().size() == 1; }));
  queue->on_timer();
  EXPECT_TRUE(logged("[FWU queue] another task in progress"));
  EXPECT_EQ(controller->started().size(), 1u);

  // A report for another request only reschedules; the queue still waits.
  queue->on_task_finished(controller->started()[0] + 1000, false);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(controller->started().size(), 1u);
  EXPECT_EQ(count_log("[FWU queue] delaying the next attempt for 24h"), 0);

  // The end of the execution reschedules from the first task, still due.
  queue->on_task_finished(controller->started()[0], true);
  // The task was never withdrawn, so it is still due and starts a second time.
  ASSERT_TRUE(eventually([&] { return controller->started().size() == 2; }));
}

TEST_F(fwu_queue_test, a_route_is_queued_once_and_policy_changes_retime_or_drop_tasks) {
  enable();
  make_queue();
  queue->on_fw_availability_changed("Cam", route, camera, t0 + 60000, true);
  // The earlier deadline is ignored. For a queued task, a new deadline comes in through
  // update_policies().
  queue->on_fw_availability_changed("Cam", route, camera, t0 + 1000, true);
  EXPECT_TRUE(logged("[FWU queue] task already enqueued [/dfu/cam1]"));
  EXPECT_EQ(due_of(route), t0 + 60000);

  hvx::devices::device_key other{1, "cam2", "SN2"};
  queue->on_fw_availability_changed("Other", "/dfu/cam2", other, t0 + 70000, true);
  policy_map policies;
  policies["cam"] = {"2.0.0", t0 + 80000};  // keys compare lower-cased
  // The policy for "cam" moves the first task to its new deadline; "Other" has no policy in the
  // map, so its task is dropped.
  queue->update_policies(policies);
  EXPECT_TRUE(logged("[FWU queue] policy deadline changed [/dfu/cam1] [1700000060000] -> [1700000080000]"));
  EXPECT_TRUE(logged("[FWU queue] policy removed [/dfu/cam2]"));
  ASSERT_EQ(queue->tasks().size(), 1u);
  EXPECT_EQ(due_of(route), t0 + 80000);
  queue->update_policies({});
  EXPECT_TRUE(queue->tasks().empty());
  queue->on_timer();
  EXPECT_TRUE(logged("[FWU queue] no tasks in timer"));
}

TEST_F(fwu_queue_test, a_task_not_yet_due_is_not_run_by_an_early_timer) {
  enable();
  make_queue();
  queue->on_fw_availability_changed("Cam", route, camera, t0 + 3'600'000, true);
  // The delay is the due time minus the clock: one hour, 3,600,000 ms.
  EXPECT_TRUE(logged("[FWU queue] scheduling task [3600000]"));
  // The timer run compares the due time with the clock again, so a run that comes early starts
  // nothing.
  queue->on_timer();
  EXPECT_TRUE(logged("[FWU queue] no pending task"));
  EXPECT_TRUE(controller->started().empty());
}

TEST_F(fwu_queue_test, a_queue_waiting_on_an_update_that_never_answers_can_still_be_destroyed) {
  enable();
  // The fixture's controller would answer on this route, so it has to go before the handler below
  // takes over.
  controller.reset();
  // A route whose handler keeps the request open.
  std::vector<std::shared_ptr<hvx::router::request>> held;
  std::mutex held_mutex;
  routes().add_handler(false, this, hvx::protocol::Message::SET, route,
                       [&](std::shared_ptr<hvx::router::request> r) {
                         std::lock_guard lock(held_mutex);
                         held.push_back(std::move(r));
                         return 0;
                       },
                       nullptr);
  make_queue();
  queue->on_fw_availability_changed("Cam", route, camera, t0 - 1, true);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(held_mutex);
    return held.size() == 1;
  }));
  // The destructor must not wait for the open request; the deadline turns a hang into a failure.
  hvx::ipc_testing::within_deadline([&] { queue.reset(); }, 5s);
  // The handler refers to local variables of this test, so it is removed before they go out of
  // scope.
  routes().remove_handlers(this);
  // The answer comes after the queue is gone and must not reach into it.
  held[0]->complete_success();
}

}  // namespace
