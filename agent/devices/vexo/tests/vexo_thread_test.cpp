// The Vexo device thread: delivery order, stored arrivals and removals, firmware-update mode
// with held and replayed arrivals, refused, cancelled and dropped work, detaching, idleness,
// and the lock order against the firmware-update setup.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/vexo/vexo_thread.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::worker_testing::fake_fw_setup;
using hvx::worker_testing::make_request;
using hvx::worker_testing::message_log;
using namespace std::chrono_literals;

constexpr std::uint16_t vid = 0x046D;
constexpr std::uint16_t pid = 0xB034;

// Records every message as one text: "arrival <pid>", "removal", "request <path>", "hub <id>",
// "task", "enter <device id>", "exit <0|1>", "detach"; runs requests and tasks, and completes a
// detach's promise unless told to keep it.
class recording_item : public vexo_item {
 public:
  explicit recording_item(std::shared_ptr<message_log> log) : m_log(std::move(log)) {}
  void operator()(const vexo_arrival_message& m) override { m_log->add("arrival " + std::to_string(m.product_id)); }
  void operator()(const removal_message&) override { m_log->add("removal"); }
  void operator()(const request_message& m) override {
    m_log->add("request " + m.request->path());
    m.handler(m.request);
  }
  void operator()(const hub_change_message& m) override { m_log->add("hub " + m.hub_id); }
  void operator()(const task_message& m) override {
    m_log->add("task");
    m.task();
  }
  void operator()(const enter_fwu_message& m) override { m_log->add("enter " + m.device_id); }
  void operator()(const exit_fwu_message& m) override { m_log->add(std::string("exit ") + (m.result ? "1" : "0")); }
  void operator()(const detach_message& m) override {
    m_log->add("detach");
    if (keep_detach)
      kept = m.promise;
    else
      m.promise->set_value();
  }
  std::atomic<bool> keep_detach{false};
  std::shared_ptr<detach_promise> kept;

 private:
  std::shared_ptr<message_log> m_log;
};

vexo_arrival_message arrival(std::uint16_t product = pid) {
  vexo_arrival_message m;
  m.vendor_id = vid;
  m.product_id = product;
  m.connection_type = 1;
  m.topology = device_topology("hub-1");
  return m;
}

class VexoThread : public hvx::framework_testing::logged_test {
 protected:
  void TearDown() override {
    thread.reset();
    logged_test::TearDown();
  }

  void start(fw_update_setup* setup = nullptr) {
    thread = std::make_unique<vexo_thread>("046D_B034_SN", setup, [this](vexo_thread&) {
      auto made = std::make_unique<recording_item>(log);
      item = made.get();
      return made;
    });
  }
  void drain() { ASSERT_TRUE(hvx::worker_testing::drained(*thread)); }
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (auto& e : log->entries())
      if (e != "task") out.push_back(e);
    return out;
  }
  // Holds the worker inside a task until the returned promise is set.
  std::shared_ptr<std::promise<void>> block_worker() { return hvx::worker_testing::block_worker(*thread); }
  static std::function<hvx::router::request::status(std::shared_ptr<hvx::router::request>)> answer() {
    return [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); };
  }

  fake_fw_setup setup;  // outlives the thread
  std::shared_ptr<message_log> log = std::make_shared<message_log>();
  recording_item* item = nullptr;
  std::unique_ptr<vexo_thread> thread;
};

TEST_F(VexoThread, DeliversArrivalRequestAndRemovalInOrder) {
  start();
  thread->on_usb_arrival(arrival());
  auto request = make_request(Message::GET, "/devices/v1/battery");
  thread->post_request(request.request, answer(), 7);
  thread->on_primary_hub_changed("hub-2", 0);
  thread->on_usb_removal();
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"arrival 45108", "request /devices/v1/battery", "hub hub-2", "removal"}));
  ASSERT_EQ(request.received().size(), 1u);
  EXPECT_EQ(request.received()[0].result().code(), Result::SUCCESS);
  // Without a stored arrival: the second removal and a hub change are not queued.
  thread->on_usb_removal();
  thread->on_primary_hub_changed("hub-3", 0);
  drain();
  EXPECT_EQ(seen().size(), 4u);
  EXPECT_EQ(count_log("usb removal of non-existing device [046D_B034_SN]"), 1);
  // The worker may still be leaving drain()'s task.
  EXPECT_TRUE(hvx::testing::eventually([&] { return thread->is_idle(); }));
}

// What the worker runs (a device's opening, held here in a task) is interrupted while a removal
// or a detach waits behind it, and once the worker is asked to stop; a request or an arrival
// behind it does not interrupt it, and the interruption holds until the worker reaches the
// removal, also with the device's next arrival queued behind that.
TEST_F(VexoThread, AQueuedRemovalOrDetachInterruptsWhatTheWorkerRunsUntilTheWorkerReachesIt) {
  start();
  thread->on_usb_arrival(arrival());
  drain();
  auto opening = block_worker();
  EXPECT_FALSE(thread->interrupted());
  auto request = make_request(Message::GET, "/devices/v1/battery");
  thread->post_request(request.request, answer(), 7);
  EXPECT_FALSE(thread->interrupted());
  thread->on_usb_removal();
  EXPECT_TRUE(thread->interrupted());
  thread->on_usb_arrival(arrival(2));
  EXPECT_TRUE(thread->interrupted());
  opening->set_value();
  drain();
  EXPECT_FALSE(thread->interrupted());
  EXPECT_EQ(seen(), (std::vector<std::string>{"arrival 45108", "request /devices/v1/battery", "removal", "arrival 2"}));

  opening = block_worker();
  auto detached = thread->detach();
  EXPECT_TRUE(thread->interrupted());
  opening->set_value();
  detached.wait();
  drain();
  EXPECT_FALSE(thread->interrupted());
  thread->stop();
  EXPECT_TRUE(thread->interrupted());
}

TEST_F(VexoThread, SecondArrivalWithoutRemovalKeepsTheFirst) {
  start();
  thread->on_usb_arrival(arrival(1));
  thread->on_usb_arrival(arrival(2));
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"arrival 1"}));
  EXPECT_EQ(count_log("usb arrival of existing device [046D_B034_SN]"), 1);
  EXPECT_FALSE(thread->is_idle());  // an arrival is stored
}

TEST_F(VexoThread, ArrivalHeldByTheUpdateIsReplayedAfterTheExitMessage) {
  setup.hold(vid, pid);
  start(&setup);
  thread->on_usb_arrival(arrival());
  drain();
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(setup.held_threads(), 1u);
  // In FWU mode requests are answered at once, removals and hub changes only touch the store.
  auto refused = make_request(Message::GET, "/devices/v1/state");
  thread->post_request(refused.request, answer(), 1);
  ASSERT_EQ(refused.received().size(), 1u);
  EXPECT_EQ(refused.received()[0].result().code(), Result::NOT_READY);
  EXPECT_EQ(refused.received()[0].result().what(), "requests are not possible in FWU mode");
  EXPECT_EQ(count_log("requests are not possible in FWU mode [046D_B034_SN]"), 1);
  thread->on_primary_hub_changed("hub-2", 0);
  EXPECT_FALSE(thread->is_idle());

  thread->exit_fwu(true, true);
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"exit 1", "arrival 45108"}));
  // A second exit is refused.
  thread->exit_fwu(true, true);
  EXPECT_EQ(count_log("not in FWU mode [046D_B034_SN]"), 1);
}

TEST_F(VexoThread, TheSetupEndingTheUpdateReplaysTheArrivalWithoutExitMessage) {
  setup.hold(vid, pid);
  start(&setup);
  thread->on_usb_arrival(arrival());
  setup.finish_task(false);  // exit_fwu (false, false) under the setup's lock
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"arrival 45108"}));
}

TEST_F(VexoThread, RemovalDuringTheUpdateLeavesNothingToReplay) {
  setup.hold(vid, pid);
  start(&setup);
  thread->on_usb_arrival(arrival());
  thread->on_usb_removal();
  thread->exit_fwu(true, false);
  drain();
  EXPECT_TRUE(seen().empty());
  // The worker may still be leaving drain()'s task.
  EXPECT_TRUE(hvx::testing::eventually([&] { return thread->is_idle(); }));
}

TEST_F(VexoThread, EnterFwuRefusedWhileAnArrivalIsQueuedOrAlreadyInFwu) {
  start();
  auto gate = block_worker();
  thread->on_usb_arrival(arrival());
  enter_fwu_message update;
  update.device_id = "v1";
  EXPECT_FALSE(thread->enter_fwu(update));
  EXPECT_EQ(count_log("pending message prevents entering FWU mode [3]"), 1);
  gate->set_value();
  drain();
  // Work queued before the entry is handled ahead of it; requests after it are refused.
  gate = block_worker();
  auto before = make_request(Message::GET, "/devices/v1/before");
  thread->post_request(before.request, answer(), 1);
  EXPECT_TRUE(thread->enter_fwu(update));
  auto after = make_request(Message::GET, "/devices/v1/after");
  thread->post_request(after.request, answer(), 1);
  EXPECT_EQ(after.received().at(0).result().code(), -7);
  EXPECT_FALSE(thread->enter_fwu(update));
  EXPECT_EQ(count_log("already in FWU mode [046D_B034_SN]"), 1);
  gate->set_value();
  drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{"arrival 45108", "request /devices/v1/before", "enter v1"}));
  EXPECT_EQ(before.received().at(0).result().code(), Result::SUCCESS);
}

TEST_F(VexoThread, EnterFwuRefusedWhileARemovalIsQueued) {
  start();
  thread->on_usb_arrival(arrival());
  drain();
  auto gate = block_worker();
  thread->on_usb_removal();
  EXPECT_FALSE(thread->enter_fwu(enter_fwu_message{}));
  EXPECT_EQ(count_log("pending message prevents entering FWU mode [2]"), 1);
  gate->set_value();
}

TEST_F(VexoThread, CancelAndDropTouchOnlyQueuedWorkOfTheirTokenOrOwner) {
  start();
  // A request being handled is not affected by the cancel.
  std::promise<void> handling;
  std::promise<void> go_on;
  auto running = make_request(Message::GET, "/devices/v1/running");
  thread->post_request(running.request, [&](std::shared_ptr<hvx::router::request> r) {
    handling.set_value();
    go_on.get_future().wait();
    return r->complete_success();
  }, 5);
  ASSERT_EQ(handling.get_future().wait_for(5s), std::future_status::ready);
  auto mine = make_request(Message::GET, "/devices/v1/mine");
  auto other = make_request(Message::GET, "/devices/v1/other");
  thread->post_request(mine.request, answer(), 5);
  thread->post_request(other.request, answer(), 6);
  int a = 0, b = 0;
  const int owner_a = 0, owner_b = 0;
  thread->post_task([&] { ++a; }, &owner_a);
  thread->post_task([&] { ++b; }, &owner_b);
  thread->cancel_requests(5);
  thread->drop_tasks(&owner_a);
  ASSERT_EQ(mine.received().size(), 1u);
  EXPECT_EQ(mine.received()[0].result().code(), -3);
  EXPECT_EQ(mine.received()[0].result().what(), "path has been unregistered");
  go_on.set_value();
  drain();
  EXPECT_EQ(running.received().at(0).result().code(), Result::SUCCESS);
  EXPECT_EQ(other.received().at(0).result().code(), Result::SUCCESS);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST_F(VexoThread, EveryDetachHasItsOwnPromise) {
  start();
  EXPECT_FALSE(thread->detach().valid());
  EXPECT_EQ(count_log("detach command of non-existing device [046D_B034_SN]"), 1);
  thread->on_usb_arrival(arrival());
  auto first = thread->detach();
  ASSERT_TRUE(first.valid());
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  // A second detach, once the first is done, gets a promise of its own.
  auto second = thread->detach();
  ASSERT_TRUE(second.valid());
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  // While one is still pending, another gets nothing.
  item->keep_detach = true;
  auto pending = thread->detach();
  ASSERT_TRUE(pending.valid());
  ASSERT_TRUE(log->wait_for(4));
  EXPECT_FALSE(thread->detach().valid());
  EXPECT_EQ(count_log("detach command while another is pending [046D_B034_SN]"), 1);
  thread->post_task([this] { item->kept->set_value(); item->kept.reset(); }, nullptr);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  drain();
  EXPECT_TRUE(thread->detach().valid());
}

TEST_F(VexoThread, QueuedDetachIsReleasedWhenTheThreadGoes) {
  start();
  thread->on_usb_arrival(arrival());
  auto gate = block_worker();
  auto future = thread->detach();
  ASSERT_TRUE(future.valid());
  thread->stop();
  gate->set_value();
  thread.reset();
  // The promise went with its message: the waiting manager is not left hanging.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(future.get(), std::future_error);
}

TEST_F(VexoThread, IdleOnlyWhenNothingIsStoredQueuedOrRunning) {
  start();
  EXPECT_TRUE(hvx::testing::eventually([&] { return thread->is_idle(); }));
  auto gate = block_worker();
  EXPECT_FALSE(thread->is_idle());  // busy with an empty queue
  gate->set_value();
  drain();
  ASSERT_TRUE(hvx::testing::eventually([&] { return thread->is_idle(); }));
}

TEST_F(VexoThread, StopLeavesQueuedWorkUnhandledAndAnswersQueuedRequests) {
  start(&setup);
  auto gate = block_worker();
  auto queued = make_request(Message::GET, "/devices/v1/queued");
  thread->post_request(queued.request, answer(), 1);
  thread->on_usb_arrival(arrival());
  thread->stop();
  gate->set_value();
  thread.reset();
  EXPECT_EQ(seen(), std::vector<std::string>{});
  ASSERT_EQ(queued.received().size(), 1u);
  EXPECT_EQ(queued.received()[0].result().code(), Result::CANCELLED);
  EXPECT_EQ(setup.events().back(), "forget");
}

TEST_F(VexoThread, ItemThatCannotBeBuiltAnswersRequestsUnregistered) {
  thread = std::make_unique<vexo_thread>("broken", nullptr,
                                         [](vexo_thread&) -> std::unique_ptr<vexo_item> { throw std::runtime_error("no"); });
  auto request = make_request(Message::GET, "/devices/v1/x");
  thread->post_request(request.request, answer(), 1);
  ASSERT_TRUE(hvx::testing::eventually([&] { return request.received().size() == 1; }));
  EXPECT_EQ(request.received()[0].result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(count_log("failed to create the vexo item [broken]: no"), 1);
}

// The setup calls exit_fwu with its lock held while arrivals come in on other threads: with
// the setup's lock taken before the thread's mutex on both roads, neither waits for the other.
TEST_F(VexoThread, ArrivalsBesideTheSetupEndingUpdatesDoNotDeadlock) {
  start(&setup);
  std::atomic<bool> done{false};
  std::thread updates([&] {
    while (!done) {
      setup.hold(vid, pid);
      setup.finish_task(true);
    }
  });
  auto finished = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) {
      thread->on_usb_arrival(arrival());
      thread->on_usb_removal();
    }
  });
  const bool in_time = finished.wait_for(30s) == std::future_status::ready;
  done = true;
  updates.join();
  ASSERT_TRUE(in_time);
}

}  // namespace
}  // namespace hvx::devices
