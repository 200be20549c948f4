// The device manager with the notification distributor and a dock family on
// real worker threads: arrivals reach the family, device routes run on their
// device's worker, and shutdown ends every thread.
#include "agent/devices/framework/core/device_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "agent/devices/framework/core/linked_records.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"

namespace {

using namespace hvx::framework_testing;
using namespace std::chrono_literals;
using hvx::ipc_testing::eventually;
using hvx::ipc_testing::make_message;
using hvx::master::device_manager;
using hvx::master::notification_distributor;
using hvx::master::product_catalog;
using hvx::protocol::Message;
using hvx::protocol::Result;
using ::testing::ElementsAre;

// A thread id has no direct conversion to text but can be streamed. The text is compared with the
// one that a device route sends back as its reply.
std::string text_of(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

// Fixture that builds the whole chain: the distributor takes a hardware report, the family's
// worker thread handles it, the packager announces the device and the recorder sees the broadcast.
class device_manager_test : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    recorder = std::make_unique<broadcast_recorder>();
    services.families.push_back(dock_family());
    // Copied before the manager is built, so a derived fixture has to change detach_timeout in its
    // constructor; its test body would be too late.
    services.detach_timeout = detach_timeout;
    catalog = std::make_unique<product_catalog>(
        product_catalog::catalogs{{hvx::devices::family_role::drosk, services.families[0].catalog}});
    packager = std::make_unique<hvx::packager::product_packager>(provider);
    distributor = std::make_unique<notification_distributor>(*catalog);
    manager = std::make_unique<device_manager>(*catalog, *packager, provider, *distributor, services);
  }
  void TearDown() override {
    // The manager goes first because it was built on the distributor and the packager, which must
    // outlast its worker threads. Resetting it again after a test already did so has no effect.
    manager.reset();
    distributor.reset();
    packager.reset();
    recorder.reset();
    router_test::TearDown();
  }
  // The dock manager made last. The list must not be empty, so this can't be called once the
  // device manager is gone.
  dock_manager& docks() { return *dock_manager::instances().back(); }
  std::shared_ptr<hvx::router::request> get(const std::string& path) {
    auto r = routes().push(make_message(Message::GET, path), nullptr, false);
    // Blocks the calling thread until the request is completed, so callers can read the result at
    // once.
    r->wait();
    return r;
  }
  std::string served_on(const std::string& id) {
    auto r = get(dock_manager::state_path(id));
    hvx::protocol::devices::Name name;
    r->get_payload(name);
    return name.name();
  }
  // Reports a dock and waits for the two broadcasts it causes, arrival and state change. With two
  // entries already recorded, for example, it waits for four. The wait is needed because the
  // device's own worker sends them.
  void arrive(const std::string& id) {
    const auto before = recorder->entries().size();
    distributor->os_reported_hid_arrival(dock_hid(id));
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(eventually([&] { return recorder->entries().size() >= before + 2; }));
  }

  std::chrono::milliseconds detach_timeout = 50ms;
  hvx::master::device_services services;
  recording_provider provider;
  std::unique_ptr<broadcast_recorder> recorder;
  std::unique_ptr<product_catalog> catalog;
  std::unique_ptr<hvx::packager::product_packager> packager;
  std::unique_ptr<notification_distributor> distributor;
  std::unique_ptr<device_manager> manager;
};

TEST_F(device_manager_test, an_arrival_reaches_the_family_worker_which_boxes_and_announces_the_device) {
  arrive("d1");
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/state_changed"));
  const auto shown = recorder->entries();
  EXPECT_EQ(shown[0].device.id(), "d1");
  EXPECT_EQ(shown[0].device.type(), hvx::protocol::devices::Device::HUB);
  EXPECT_EQ(shown[0].device.state(), hvx::protocol::devices::Device::READY);
  EXPECT_EQ(packager->list_devices().devices_size(), 1);

  auto unknown = dock_hid("x");
  unknown.product_id = 0x7777;
  // Not sent through arrive(), which would wait for two broadcasts. The family still sees the
  // unknown product, as kind 0.
  distributor->os_reported_hid_arrival(unknown);
  EXPECT_THAT(docks().kinds_seen, ElementsAre(18, 0));
}

TEST_F(device_manager_test, requests_on_a_device_route_run_on_that_device_worker_only) {
  arrive("d1");
  arrive("d2");
  // The expected thread is read from the worker itself and then compared with the thread that the
  // route handler reports.
  const auto first = text_of(docks().worker("d1")->thread_id());
  const auto second = text_of(docks().worker("d2")->thread_id());
  EXPECT_EQ(served_on("d1"), first);
  EXPECT_EQ(served_on("d2"), second);
  EXPECT_NE(first, second);
  EXPECT_NE(served_on("d1"), text_of(std::this_thread::get_id()));
  // Together with the check above, this rules out that the handler ran on the requesting thread or
  // on the main run loop.
  EXPECT_NE(served_on("d1"), text_of(main_loop_thread()));
}

TEST_F(device_manager_test, a_removed_device_loses_its_box_and_routes_and_its_thread_goes_at_the_next_arrival) {
  arrive("d1");
  // Taken before the removal and still usable after it, because the worker's thread object is kept
  // until the next arrival. It must not be used after d2 arrives.
  auto* worker = docks().worker("d1");
  distributor->os_reported_hid_removal(dock_hid("d1"));
  // Lets the worker finish its removal work before the results are read from this thread.
  worker->drain();
  EXPECT_EQ(recorder->paths().back(), "/devices/removal");
  EXPECT_EQ(packager->list_devices().devices_size(), 0);
  EXPECT_EQ(get(dock_manager::state_path("d1"))->message().result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(worker->cancelled_tokens.size(), 1u);
  arrive("d2");
  // The arrival of d2 is what clears away the thread left by d1.
  EXPECT_EQ(count_log("removing [1] unused threads"), 1);
}

TEST_F(device_manager_test, a_link_without_a_worker_is_never_routed) {
  // No device called "ghost" has arrived, so there is no worker to run its handler. The manager
  // logs this and keeps the link from the router, which then answers that it has no handler.
  hvx::router::protobuf_responder ghost("ghost", *manager);
  ghost.add_get("/devices/ghost/state", [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); },
                nullptr);
  EXPECT_EQ(count_log("link registration: thread not found [/devices/ghost/state]"), 1);
  const auto r = get("/devices/ghost/state");
  EXPECT_EQ(r->message().result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(r->message().result().what(), "No handler");
}

TEST_F(device_manager_test, a_request_matched_before_its_route_was_unregistered_gets_not_found) {
  arrive("d1");
  auto* worker = docks().worker("d1");
  // The first promise tells the test that the removal has reached the cancelling step; the second
  // holds it there until the test lets go. A promise can be set once, so on_cancel must run a
  // single time, as it does for the dock's one route.
  std::promise<void> cancelling, go_on;
  auto resume = go_on.get_future().share();
  worker->on_cancel = [&] {
    cancelling.set_value();
    resume.wait();
  };
  // Needs a thread of its own, since the report doesn't return while on_cancel is waiting.
  std::thread unregistering([&] { distributor->os_reported_hid_removal(dock_hid("d1")); });
  cancelling.get_future().wait();  // the entry is gone, the router's handler not yet
  // Zero means that the request's thread hasn't started yet; a real thread id is never zero.
  std::atomic<pid_t> pushing{0};
  // The async policy forces a new thread. A deferred call would not start until late.get(), and
  // the wait for its thread id would run out.
  auto late = std::async(std::launch::async, [&] {
    pushing = ::gettid();
    return get(dock_manager::state_path("d1"));
  });
  // The router matches the request at once and its handler then waits for the manager's lock,
  // which the removal holds: the request's thread sleeps on it, and stays asleep.
  pid_t sender = 0;
  ASSERT_TRUE(eventually([&] { return (sender = pushing.load()) != 0; }));
  bool waits = false;
  ASSERT_TRUE(hvx::testing::eventually_settled([&] { return hvx::testing::sleeps_on_a_futex(sender); },
                                               [](bool asleep) { return asleep; }, waits, 100ms));
  // Released once the request is known to be waiting. Earlier, the removal could have finished
  // first, and the request would get NO_SUCH_PATH from the router instead of NOT_FOUND from the
  // manager.
  go_on.set_value();
  unregistering.join();
  const auto r = late.get();
  EXPECT_EQ(r->message().result().code(), Result::NOT_FOUND);
  EXPECT_EQ(r->message().result().what(), "token not found in the routing map");
  worker->drain();
}

TEST_F(device_manager_test, duplicate_and_unknown_links_are_refused_with_their_log_lines) {
  arrive("d1");
  // Uses the same device and path as the dock's own route. The refusal must leave the first
  // handler in place: the reply is SUCCESS, not the FAULTED of this one.
  hvx::router::protobuf_responder second("d1", *manager);
  second.add_get(dock_manager::state_path("d1"),
                 [](std::shared_ptr<hvx::router::request> r) { return r->complete(Result::FAULTED, "second"); },
                 nullptr);
  EXPECT_EQ(count_log("link registration: invalid token [/devices/d1/state]"), 1);
  EXPECT_EQ(get(dock_manager::state_path("d1"))->message().result().code(), Result::SUCCESS);
  // Removing a link that was never registered does no more than write a log line.
  manager->unregister_link({Message::GET, "/devices/none", nullptr, "d1"});
  EXPECT_EQ(count_log("link unregistration: token not found [/devices/none]"), 1);
  second.remove_all();
}

// A detach timeout long enough that waiting for each device on its own shows.
class device_manager_shutdown_test : public device_manager_test {
 protected:
  // Set in the constructor because SetUp, which GoogleTest calls after construction, copies the
  // value.
  device_manager_shutdown_test() { detach_timeout = 1500ms; }
};

// Four devices that never detach hold the shutdown for one detach timeout, not for one each:
// they detach side by side, within one deadline.
TEST_F(device_manager_shutdown_test, waits_for_detaching_devices_within_one_timeout_and_ends_their_threads) {
  for (const char* id : {"d1", "d2", "d3", "d4"}) arrive(id);
  docks().hang_on_stop = true;
  const auto started = std::chrono::steady_clock::now();
  manager.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1500ms);
  // One shared deadline takes about 1.5 s and four separate ones would take 6 s. The limit of 4.5
  // s lies between them and leaves room for a slow machine.
  EXPECT_LT(took, 4500ms) << "each device was waited for on its own";
  EXPECT_EQ(count_log("ignored detach software from device"), 4);
  EXPECT_EQ(count_log("removing device threads"), 1);
  EXPECT_TRUE(dock_manager::instances().empty());
  EXPECT_EQ(get(dock_manager::state_path("d1"))->message().result().code(), Result::NO_SUCH_PATH);
  // Reports after the end reach nobody.
  distributor->os_reported_hid_arrival(dock_hid("d3"));
  // The four devices never finished detaching, so their boxes remain, and the late report adds
  // none.
  EXPECT_EQ(packager->list_devices().devices_size(), 4);
}

// The Vexo family's side of the receivers' reports: what came, on which thread.
struct recording_vexo_observer : hvx::devices::vexo_dongle_observer {
  void linked_vexo_device_arrival(const linked_device_info& info) override { note("arrival " + info.path + " " + info.parent_id); }
  void linked_vexo_device_removal(const std::string& id) override { note("removal " + id); }
  // Called on the main run loop while the test runs on another thread, so both lists are written
  // under the mutex.
  void note(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    threads.push_back(std::this_thread::get_id());
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
};

TEST_F(device_manager_test, a_receivers_reports_reach_the_observers_on_the_main_run_loop_in_order) {
  recording_vexo_observer vexo;
  distributor->add_vexo_dongle_observer(&vexo);
  // The reports come from a separate thread, and info is gone when that thread ends, before the
  // run loop is drained. The observers must therefore be served from copies.
  std::thread receiver([&] {
    hvx::devices::vexo_dongle_observer::linked_device_info info;
    info.path = "recv:0";
    info.parent_id = "2B9A_6620_DRK0001";
    distributor->linked_vexo_device_arrival(info);
    info.parent_id = "changed after the report";  // the report keeps its own copy
    distributor->linked_vexo_device_removal("recv:0");
  });
  receiver.join();
  // Reports are posted, not delivered at once; draining the loop makes them arrive before the
  // checks.
  drain_main_loop();
  EXPECT_THAT(vexo.seen(), ElementsAre("arrival recv:0 2B9A_6620_DRK0001", "removal recv:0"));
  for (const auto& id : vexo.threads) EXPECT_EQ(id, main_loop_thread());
  // After the shutdown a posted report reaches nobody.
  manager.reset();
  std::thread late([&] { distributor->linked_vexo_device_removal("recv:1"); });
  late.join();
  drain_main_loop();
  // Still the two earlier events: the report about recv:1 was dropped.
  EXPECT_EQ(vexo.seen().size(), 2u);
}

TEST_F(device_manager_test, a_family_factory_that_fails_leaves_no_manager_behind) {
  // Ends the fixture's own manager first, so that the list of dock managers shows just what the
  // failing construction makes.
  manager.reset();
  auto failing = services;
  hvx::master::device_family broken;
  broken.role = hvx::devices::family_role::drosk;  // made right after the dock manager
  broken.make_manager = [](const hvx::master::family_services&) -> std::unique_ptr<hvx::devices::base_manager> {
    throw std::runtime_error("no camera library");
  };
  failing.families.push_back(broken);
  std::size_t made_before_the_failure = 0;
  // Keeps a copy of the real factory before the next statement replaces it; otherwise the wrapper
  // would call itself without end.
  auto counting = failing.families[0].make_manager;
  failing.families[0].make_manager = [&](const hvx::master::family_services& s) {
    ++made_before_the_failure;
    return counting(s);
  };
  // When a constructor throws, the object's destructor doesn't run; only the parts already built
  // are destroyed. The dock manager has to be cleaned up that way.
  EXPECT_THROW(device_manager(*catalog, *packager, provider, *distributor, failing), std::runtime_error);
  // Shows that the dock manager did exist when the second factory threw, so the empty list below
  // means it was destroyed and not that it was never made.
  EXPECT_EQ(made_before_the_failure, 1u);
  EXPECT_TRUE(dock_manager::instances().empty());
  distributor->os_reported_hid_arrival(dock_hid("d1"));
  // The distributor outlives the failed manager and must not keep it as its dispatcher, so the
  // report is dropped with a log line.
  EXPECT_EQ(count_log("device notification without a dispatcher dropped"), 1);
}

}  // namespace
