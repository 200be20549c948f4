// The camera worker thread: order of delivery, stored arrivals and removals, idleness,
// firmware-update mode with held arrivals, refused and cancelled requests, and the lock
// order against the firmware-update setup.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "agent/devices/rerazu/camera/camera_thread.h"
#include "thread_test_support.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/testing/cadro_root_test.h"

namespace hvx::devices {
namespace {

using hvx::camera_testing::camera_hid;
using hvx::camera_testing::camera_usb;
using hvx::camera_testing::fake_fw_setup;
using hvx::camera_testing::make_request;
using hvx::camera_testing::message_log;
using hvx::camera_testing::recording_item;
using hvx::protocol::Message;
using hvx::protocol::Result;
using namespace std::chrono_literals;

// The USB ids passed to arrival() and hid(); setup.hold() takes the same pair to hold this camera
// back.
constexpr int vid = 0x2b9a;
constexpr int pid = 0x0150;
// The ids above in upper-case hex joined with the serial number SN1 that arrival() and hid() pass.
// The expected log lines and the request paths are built from it, so a change to any of the three
// parts must be made here too.
const std::string key = "2B9A_0150_SN1";

// Runs one camera_thread with a recording item behind it. The tests call the thread from outside,
// drain it, and compare the strings the item left in the shared log.
class camera_thread_test : public hvx::testing::cadro_root_test {
 protected:
  // The base class goes first because the log capture is placed under its root().
  void SetUp() override {
    cadro_root_test::SetUp();
    capture = std::make_unique<hvx::testing::log_capture>(root() / "logs");
  }
  // The worker ends first, while the capture and the root its messages go to still exist; the root
  // itself goes last.
  void TearDown() override {
    thread.reset();
    capture.reset();
    cadro_root_test::TearDown();
  }

  // The factory captures the shared pointer and not the fixture, so the item keeps the log alive
  // by itself and can still record its destruction.
  void start(fw_update_setup* with_setup = nullptr) {
    auto shared = log;
    thread = std::make_unique<camera_thread>(key, with_setup,
                                             [shared](camera_thread&) { return std::make_unique<recording_item>(shared); });
  }
  // Matches whole messages, so a line with another key or an extra word counts as zero.
  int count_log(const std::string& text) {
    int n = 0;
    for (const auto& m : capture->messages()) n += m == text;
    return n;
  }
  // Runs on the worker and returns once everything queued before it has been handled.
  void drain() { ASSERT_TRUE(hvx::worker_testing::drained(*thread)); }
  // Everything the item saw, without the task entries drain() adds.
  std::vector<std::string> seen() {
    // The worker must be drained before this is read, or entries still on their way are missing
    // from the copy.
    std::vector<std::string> out;
    for (auto& e : log->entries()) {
      if (e != "task") out.push_back(e);
    }
    return out;
  }
  // The native name comes back in the item's entry, as "camera cam", so a test that passes "back"
  // or "again" can tell which arrival was delivered.
  camera_arrival_message arrival(const std::string& native = "cam") { return {camera_usb(vid, pid, "SN1", native), device_topology()}; }
  // Other ids and no serial number: the tests hand it straight to on_dfu_arrival, so it reaches
  // this thread without matching the key.
  camera_dfu_arrival_message dfu(const std::string& native = "dfu") {
    return {camera_usb(0x0bda, 0x5842, "", native), device_topology()};
  }
  // Page and usage choose the slot: 0xff01/1 is the app-settings channel, 0xff00/1 dynamic crop,
  // 0xff00/4 the button. The item records the page in decimal, so 0xff01 appears as 65281 and
  // 0xff00 as 65280.
  static device_detection::hid_info hid(int page, int usage) { return camera_hid(vid, pid, "SN1", 0x01100000, page, usage); }
  // Fills the camera slot and the three side-channel slots, in the order the expected entry lists
  // use.
  void arrive_all() {
    thread->on_camera_arrival(arrival());
    thread->on_hid_arrival(hid(0xff01, 1));
    thread->on_hid_arrival(hid(0xff00, 1));
    thread->on_hid_arrival(hid(0xff00, 4));
  }

  std::shared_ptr<message_log> log = std::make_shared<message_log>();
  std::unique_ptr<hvx::testing::log_capture> capture;
  fake_fw_setup setup;  // outlives the thread, which forgets itself there
  // Declared last and so destroyed first, even when a test leaves early and TearDown has not reset
  // it.
  std::unique_ptr<camera_thread> thread;
};

TEST_F(camera_thread_test, delivers_in_order_to_an_item_made_and_destroyed_on_the_worker) {
  std::thread::id item_thread;
  auto shared = log;
  thread = std::make_unique<camera_thread>(key, nullptr, [&, shared](camera_thread&) {
    // Written on the worker and read by the test after drain(), which puts the write before the
    // read.
    item_thread = std::this_thread::get_id();
    return std::make_unique<recording_item>(shared);
  });
  arrive_all();
  thread->on_hid_arrival(hid(0xff00, 2));  // no side channel: ignored
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"created", "camera cam", "hid 65281 1", "hid 65280 1", "hid 65280 4"}));
  EXPECT_NE(item_thread, std::this_thread::get_id());
  // Destroying the thread has to wait for the item's end on the worker; otherwise the last entry
  // could still be missing here.
  thread.reset();
  EXPECT_EQ(log->entries().back(), "destroyed");
}

// A slot holds one arrival until its removal, so each of the four repeats below leaves one log
// line and no entry.
TEST_F(camera_thread_test, a_second_arrival_of_a_filled_slot_is_logged_and_not_queued) {
  start();
  arrive_all();
  thread->on_camera_arrival(arrival("again"));
  thread->on_hid_arrival(hid(0xff01, 1));
  thread->on_hid_arrival(hid(0xff00, 1));
  thread->on_hid_arrival(hid(0xff00, 4));
  drain();
  // "created" and the four first arrivals.
  EXPECT_EQ(seen().size(), 5u);
  EXPECT_EQ(count_log("arrival of existing device [" + key + "]"), 1);
  EXPECT_EQ(count_log("arrival of existing app settings device [" + key + "]"), 1);
  EXPECT_EQ(count_log("arrival of existing dynamic crop device [" + key + "]"), 1);
  EXPECT_EQ(count_log("arrival of existing button device [" + key + "]"), 1);
}

TEST_F(camera_thread_test, a_side_channel_that_goes_alone_is_forgotten_alone_and_the_camera_stays) {
  start();
  arrive_all();
  thread->on_hid_removal(hid(0xff01, 1));
  drain();
  EXPECT_EQ(seen().back(), "side channel removal 1") << "the item closes that channel alone";
  EXPECT_FALSE(thread->is_idle()) << "the camera and two channels are still attached";
  // The slot is already empty, so this repeat is the one removal that gets logged as non-existing.
  // The removal with usage 2 below is ignored without a log line, which keeps the count at 1.
  thread->on_hid_removal(hid(0xff01, 1));
  thread->on_hid_removal(hid(0xff00, 2));  // no side channel: its arrival was not taken either
  // The removal emptied the slot, so this arrival is taken as new and delivered instead of being
  // logged as existing.
  thread->on_hid_arrival(hid(0xff01, 1));
  drain();
  EXPECT_EQ(count_log("removal of non-existing device [" + key + "]"), 1);
  EXPECT_EQ(count_log("arrival of existing app settings device [" + key + "]"), 0);
  EXPECT_EQ(seen().back(), "hid 65281 1");
  auto s = seen();
  // "removal" is the entry for the camera itself; a side channel that goes must not produce it.
  EXPECT_EQ(std::count(s.begin(), s.end(), "removal"), 0);
}

// The attached side channels are remembered apart from the camera, so a returning camera gets them
// again without new HID arrivals.
TEST_F(camera_thread_test, the_camera_takes_its_side_channels_down_and_brings_back_those_still_attached) {
  start();
  arrive_all();
  // Gives the single entry "removal"; the side channels get no entries of their own, though their
  // slots stay filled.
  thread->on_camera_removal();
  thread->on_hid_removal(hid(0xff00, 4));  // the button goes while the camera is away
  drain();
  EXPECT_FALSE(thread->is_idle()) << "two side channels are still attached";
  // Replays the app-settings and dynamic-crop channels after the camera. The button is left out
  // because its slot was emptied in between.
  thread->on_camera_arrival(arrival("back"));
  // The first of the two removals empties the camera slot, the second finds it empty and is only
  // logged.
  thread->on_camera_removal();
  thread->on_camera_removal();
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"created", "camera cam", "hid 65281 1", "hid 65280 1", "hid 65280 4",
                                              "removal", "side channel removal 3", "camera back", "hid 65281 1",
                                              "hid 65280 1", "removal"}));
  EXPECT_EQ(count_log("removal of non-existing device [" + key + "]"), 1);
  // Side channels that arrived after the teardown were opened then, and are not handed over twice.
  thread->on_hid_removal(hid(0xff01, 1));
  // Arrives while the camera is absent and is delivered at once, so the next camera arrival
  // replays just the dynamic-crop channel, which had been there since before the teardown.
  thread->on_hid_arrival(hid(0xff01, 1));
  thread->on_camera_arrival(arrival("again"));
  thread->on_hid_removal(hid(0xff01, 1));
  thread->on_hid_removal(hid(0xff00, 1));
  thread->on_camera_removal();
  drain();
  auto s = seen();
  // The seven entries of this second part: the channel's removal and return, the camera, the one
  // replayed channel, and three removals.
  EXPECT_EQ(std::vector<std::string>(s.end() - 7, s.end()),
            (std::vector<std::string>{"side channel removal 1", "hid 65281 1", "camera again", "hid 65280 1",
                                      "side channel removal 1", "side channel removal 2", "removal"}))
      << "the app-settings channel came after the teardown and is not handed over again";
  EXPECT_TRUE(hvx::ipc_testing::eventually([&] { return thread->is_idle(); })) << "every interface has gone";
}

TEST_F(camera_thread_test, a_held_back_arrival_enters_firmware_update_mode_until_the_task_ends) {
  // Must come before the arrivals: the setup is asked when the first one comes in, and its answer
  // puts the thread in firmware-update mode.
  setup.hold(vid, pid);
  start(&setup);
  arrive_all();
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"created"})) << "held arrivals are stored, not delivered";
  EXPECT_FALSE(thread->is_idle());
  EXPECT_EQ(setup.held_threads(), 1u) << "only the first arrival is asked; the thread is then in FWU mode";

  // Requests are refused at once, with a reply, instead of being left unanswered.
  auto refused = make_request(Message::GET, "/devices/" + key + "/uvc_capabilities");
  // The handler would answer success, so the NOT_READY below shows that it was not run. The reply
  // is checked without a drain, so it has to be there when post_request returns.
  thread->post_request(refused.request, [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); }, 7);
  ASSERT_EQ(refused.received().size(), 1u);
  EXPECT_EQ(refused.received()[0].result().code(), Result::NOT_READY);
  EXPECT_EQ(refused.received()[0].result().what(), fwu_mode_request_text);
  EXPECT_EQ(count_log("requests are not possible in FWU mode [" + key + "]"), 1);

  thread->on_camera_removal();
  // Replaces the stored arrival "cam"; the replay at the end therefore delivers "camera back" and
  // nothing of the first one.
  thread->on_camera_arrival(arrival("back"));
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"created"})) << "tasks run; removals and arrivals stay stored";

  // Ends the mode from the setup's side. The stored camera is delivered before its side channels,
  // whatever happened in between.
  setup.finish_task(true);
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"created", "camera back", "hid 65281 1", "hid 65280 1", "hid 65280 4"}))
      << "no exit message for a held thread; the side channels stayed attached through the camera's restart";
}

// The replay goes by slot and not by time: the DFU device arrived first and is still delivered
// last.
TEST_F(camera_thread_test, leaving_firmware_update_mode_replays_every_stored_arrival_in_order) {
  start();
  thread->on_dfu_arrival(dfu());
  arrive_all();
  drain();
  enter_fwu_message enter;
  enter.device_id = key;
  ASSERT_TRUE(thread->enter_fwu(enter));
  // A second enter is refused and logged and adds no second "enter" entry; one exit is enough to
  // leave the mode.
  EXPECT_FALSE(thread->enter_fwu(enter));
  EXPECT_EQ(count_log("already in FWU mode [" + key + "]"), 1);
  thread->exit_fwu(true, true);
  drain();
  // The thread has left the mode already, so this exit leaves a log line and must not replay the
  // arrivals again.
  thread->exit_fwu(true, true);
  EXPECT_EQ(count_log("not in FWU mode [" + key + "]"), 1);
  const std::vector<std::string> replay{"enter " + key, "exit 1",      "camera cam", "hid 65281 1",
                                        "hid 65280 1",  "hid 65280 4", "dfu dfu"};
  auto s = seen();
  // Guards the subtraction below, which would step before the first entry if fewer than seven had
  // been recorded.
  ASSERT_GE(s.size(), replay.size());
  EXPECT_EQ(std::vector<std::string>(s.end() - static_cast<std::ptrdiff_t>(replay.size()), s.end()), replay);
}

// Entering with a removal still queued would leave the item with a camera that has gone, so
// enter_fwu refuses.
TEST_F(camera_thread_test, a_queued_removal_keeps_the_thread_out_of_firmware_update_mode) {
  start();
  std::promise<void> release;
  auto held = release.get_future().share();
  thread->on_camera_arrival(arrival());
  // Blocks the worker, so the removal posted next is certain to be still queued when enter_fwu
  // looks.
  thread->post_task([held] { held.wait(); }, nullptr);
  thread->on_camera_removal();
  EXPECT_FALSE(thread->enter_fwu(enter_fwu_message{}));
  // Has to come before drain(), which waits for the worker this task blocks.
  release.set_value();
  drain();
  EXPECT_EQ(count_log("pending message prevents entering FWU mode [2]"), 1);
}

TEST_F(camera_thread_test, cancelled_and_abandoned_requests_are_answered) {
  start();
  std::promise<void> release;
  auto held = release.get_future().share();
  // With the worker blocked, the three requests stay queued while their tokens are cancelled.
  thread->post_task([held] { held.wait(); }, nullptr);
  auto handler = [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); };
  auto first = make_request(Message::GET, "/a");
  auto second = make_request(Message::GET, "/b");
  auto third = make_request(Message::GET, "/c");
  thread->post_request(first.request, handler, 1);
  thread->post_request(second.request, handler, 2);
  thread->post_request(third.request, handler, 2);
  thread->cancel_requests(9);
  EXPECT_TRUE(first.received().empty() && second.received().empty()) << "an unknown token changes nothing";
  // Token 2 covers the second and third request. Both replies are checked while the worker is
  // still blocked, so they come from the calling thread.
  thread->cancel_requests(2);
  ASSERT_EQ(second.received().size(), 1u);
  EXPECT_EQ(second.received()[0].result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(second.received()[0].result().what(), unregistered_path_text);
  EXPECT_EQ(third.received().size(), 1u);

  // The stop is set before the worker is released; in the other order the worker could still take
  // the first request and answer it with success.
  thread->stop();
  release.set_value();
  thread.reset();
  ASSERT_EQ(first.received().size(), 1u) << "a request the stopped worker never reached is not left waiting";
  EXPECT_EQ(first.received()[0].result().code(), Result::CANCELLED);
  for (const auto& e : log->entries()) EXPECT_NE(e, "request /a");
}

// A factory that throws must not end the worker: it stays to answer requests, since an unanswered
// one would leave its client waiting.
TEST_F(camera_thread_test, a_worker_without_its_item_answers_no_such_path) {
  thread = std::make_unique<camera_thread>(key, nullptr, [](camera_thread&) -> std::unique_ptr<camera_item> {
    throw std::runtime_error("no camera object");
  });
  arrive_all();  // nothing to deliver them to
  auto request = make_request(Message::GET, "/devices/" + key + "/uvc_capabilities");
  thread->post_request(request.request, [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); },
                       1);
  // The worker gives this reply, so the test polls for it, unlike the refusal in firmware-update
  // mode.
  ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return !request.received().empty(); }));
  EXPECT_EQ(request.received()[0].result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(request.received()[0].result().what(), unregistered_path_text);
  EXPECT_EQ(count_log("failed to create the camera item [" + key + "]: no camera object"), 1);
  thread.reset();
  EXPECT_EQ(request.received().size(), 1u) << "answered once, not again when the worker ends";
}

TEST_F(camera_thread_test, dropped_tasks_of_an_owner_never_run) {
  start();
  std::promise<void> release;
  auto held = release.get_future().share();
  // Keeps all three tasks in the queue until drop_tasks has run.
  thread->post_task([held] { held.wait(); }, nullptr);
  // An owner is just an address to compare; the integers' values are not used.
  int owner_a = 0, owner_b = 0;
  std::atomic<int> ran_a{0}, ran_b{0};
  thread->post_task([&] { ++ran_a; }, &owner_a);
  thread->post_task([&] { ++ran_b; }, &owner_b);
  thread->post_task([&] { ++ran_a; }, &owner_a);
  thread->drop_tasks(&owner_a);
  release.set_value();
  // Also keeps the counters alive long enough: the tasks hold references to this test's locals and
  // must be finished before it returns.
  drain();
  // Both tasks of the first owner are gone, although one of the second owner stood between them.
  EXPECT_EQ(ran_a, 0);
  EXPECT_EQ(ran_b, 1);
}

TEST_F(camera_thread_test, a_primary_hub_change_updates_stored_arrivals_and_reaches_the_item) {
  start();
  thread->on_primary_hub_changed("hub", 12);
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"created"})) << "nothing stored: no message";
  thread->on_camera_arrival(arrival());
  // With a camera stored, the change is sent on to the item as well.
  thread->on_primary_hub_changed("dock-2", 0);
  drain();
  EXPECT_EQ(seen().back(), "hub dock-2");
  enter_fwu_message enter;
  ASSERT_TRUE(thread->enter_fwu(enter));
  // The last entry after the exit is the replayed camera and not "hub dock-3", so the change was
  // not queued as a message.
  thread->on_primary_hub_changed("dock-3", 0);
  thread->exit_fwu(true, false);
  drain();
  EXPECT_EQ(seen().back(), "camera cam") << "in FWU mode only the stored topology changes";
}

// The setup ends a task while holding its lock and calls exit_fwu on the thread; an arrival
// that came in at that moment must not hold the thread's mutex while it waits for that lock.
TEST_F(camera_thread_test, an_arrival_during_the_end_of_an_update_does_not_deadlock) {
  start(&setup);
  // Runs the rounds against a deadline, since the failure looked for here is two threads that wait
  // for each other for good.
  hvx::ipc_testing::within_deadline([&] {
    for (int round = 0; round < 20; ++round) {
      // Stands in for the setup, which holds this lock while it ends a task.
      auto setup_lock = setup.lock();
      std::thread arriving([&] { thread->on_camera_arrival(arrival()); });
      // Gives the arrival time to reach the setup's lock. Were it to hold the thread's mutex
      // there, exit_fwu below would wait for that mutex with the setup's lock still held, and
      // neither could go on.
      std::this_thread::sleep_for(2ms);
      thread->exit_fwu(true, false);
      setup_lock.unlock();
      arriving.join();
      // Empties the slot so that the next round's arrival counts as new; without it, rounds 2 to
      // 20 would be logged as existing and the count below would be 1.
      thread->on_camera_removal();
    }
  });
  drain();
  auto s = seen();
  EXPECT_EQ(std::count(s.begin(), s.end(), "camera cam"), 20);
}

}  // namespace
}  // namespace hvx::devices
