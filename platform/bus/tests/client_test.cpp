// The shared bus connection against the real emulator process.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "emulator_process.hpp"
#include "platform/bus/client.hpp"

namespace hvx::platform::bus {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

nlohmann::json two_devices() {
  return {{"devices",
           {{{"id", "hub"}, {"kind", "usb"}, {"vendor_id", 0x2109}, {"product_id", 0x2817}, {"ports", {1}}},
            {{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2}, {"usages", {{1, 2}}}, {"ports", {1, 3}},
             {"personality", "echo"}}}}};
}

TEST(BusClient, HelloBringsPresentDevicesAndTheirTopology) {
  emulator_process emulator(two_devices());
  ASSERT_TRUE(emulator.ready());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  auto hid = c->devices("hid");
  ASSERT_EQ(hid.size(), 1u);
  EXPECT_EQ(hid[0].node.properties["LocationID"], 0x01130000);
  ASSERT_EQ(hid[0].node.ancestors.size(), 1u);
  EXPECT_EQ(hid[0].node.ancestors[0]["idVendor"], 0x2109);
  EXPECT_NE(hid[0].node.id, 0u);
}

TEST(BusClient, EventsReachTheHandleWatcherInOrder) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  std::mutex mutex;
  std::vector<std::string> reports;
  subscription_ptr watch;
  auto a = c->open_request({{"op", "hid_open"}, {"device", "m"}}, [&](const nlohmann::json& e) {
    std::lock_guard l(mutex);
    reports.push_back(e.value("event", std::string()) + ":" + e.value("data", std::string()));
  }, watch);
  ASSERT_TRUE(a.ok());
  int handle = a.data["handle"];
  for (const char* data : {"0101", "0102", "0103"})
    EXPECT_TRUE(c->request({{"op", "hid_output"}, {"handle", handle}, {"report_id", 1}, {"data", data}}).ok());
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return reports.size() == 3; }));
  EXPECT_EQ(reports, (std::vector<std::string>{"input_report:0101", "input_report:0102", "input_report:0103"}));
}

TEST(BusClient, DroppedConnectionRemovesEveryDeviceAndClosesHandles) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  std::atomic<int> removals{0};
  std::atomic<bool> closed{false};
  auto watch = c->watch_devices("", nullptr, [&](const bus_device&) { ++removals; });
  subscription_ptr handle_watch;
  ASSERT_TRUE(c->open_request({{"op", "hid_open"}, {"device", "m"}}, [&](const nlohmann::json& e) {
    if (e["event"] == "closed") closed = true;
  }, handle_watch).ok());
  EXPECT_EQ(emulator.command({{"cmd", "drop_clients"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return removals == 2 && closed; }));
  EXPECT_FALSE(c->connected());
  EXPECT_TRUE(c->devices("").empty());
  auto a = c->request({{"op", "hid_open"}, {"device", "m"}});
  EXPECT_EQ(a.status, answer::kind::error);
}

TEST(BusClient, NoCallbackRunsAfterTheWatchIsGone) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  std::atomic<int> calls{0};
  auto watch = c->watch_devices("hid", [&](const bus_device&) { ++calls; }, [&](const bus_device&) { ++calls; });
  watch.reset();
  emulator.command({{"cmd", "unplug"}, {"device", "m"}});
  ASSERT_TRUE(eventually([&] { return c->devices("hid").empty(); }));
  EXPECT_EQ(calls, 0);
}

TEST(BusClient, CallersReadingTheirOwnAnswersLeaveEveryEventToTheReaderInOrder) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  std::mutex mutex;
  std::vector<std::string> reports;
  std::set<std::thread::id> delivering;
  subscription_ptr watch;
  auto a = c->open_request({{"op", "hid_open"}, {"device", "m"}}, [&](const nlohmann::json& e) {
    std::lock_guard l(mutex);
    if (e.value("event", std::string()) == "input_report") reports.push_back(e.value("data", std::string()));
    delivering.insert(std::this_thread::get_id());
  }, watch);
  ASSERT_TRUE(a.ok());
  const int handle = a.data["handle"];
  // Reports pushed from the control socket meet callers that read the connection themselves.
  constexpr int pushed = 150;
  std::vector<std::string> expected;
  for (int i = 0; i < pushed; ++i) expected.push_back(std::string{"0123456789abcdef"[i / 16], "0123456789abcdef"[i % 16]});
  std::thread pusher([&] {
    for (const auto& data : expected) emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", data}});
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string data = "07" + std::string{"0123456789abcdef"[t], "0123456789abcdef"[i % 16]};
        auto set = c->request_and_read({{"op", "hid_set_feature"}, {"handle", handle}, {"report_id", 7}, {"data", data}});
        auto got = c->request_and_read({{"op", "hid_get_feature"}, {"handle", handle}, {"report_id", 7}, {"length", 2}});
        if (set.ok() && got.ok()) ++answered;
      }
    });
  }
  pusher.join();
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, 300);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mutex);
    return reports.size() == expected.size();
  }));
  std::lock_guard l(mutex);
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(delivering.size(), 1u) << "every event from the one reader thread";
}

TEST(BusClient, EventsThatComeWhileNobodyAsksStillReachTheirWatchersAfterACallerRead) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  std::atomic<int> removals{0};
  auto devices = c->watch_devices("", nullptr, [&](const bus_device&) { ++removals; });
  std::mutex mutex;
  std::vector<std::string> reports;
  subscription_ptr watch;
  auto a = c->open_request({{"op", "hid_open"}, {"device", "m"}}, [&](const nlohmann::json& e) {
    std::lock_guard l(mutex);
    if (e.value("event", std::string()) == "input_report") reports.push_back(e.value("data", std::string()));
  }, watch);
  ASSERT_TRUE(a.ok());
  const int handle = a.data["handle"];
  // Callers read their answers themselves, then nobody asks anything: what the devices send
  // afterwards is read and handed out all the same.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(c->request_and_read({{"op", "hid_set_feature"}, {"handle", handle}, {"report_id", 7}, {"data", "0701"}}).ok());
  emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", "0a0b"}});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mutex);
    return reports == std::vector<std::string>{"0a0b"};
  }));
  ASSERT_TRUE(c->request_and_read({{"op", "hid_get_feature"}, {"handle", handle}, {"report_id", 7}, {"length", 2}}).ok());
  emulator.command({{"cmd", "unplug"}, {"device", "m"}});
  EXPECT_TRUE(eventually([&] { return removals == 1 && c->devices("hid").empty(); }));
}

// A caller reading its own answer reads a device's removal before the reader thread hands it to
// the watchers: from then on the table no longer lists the device, as the connection has it,
// although the reader thread, held up here in an earlier event's callback, has told nobody yet.
TEST(BusClient, ADeviceWhoseRemovalACallerReadIsGoneFromTheTableBeforeItsWatchersHear) {
  auto devices = two_devices();
  devices["devices"].push_back({{"id", "k"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 3},
                                {"usages", {{1, 6}}}, {"ports", {1, 4}}, {"personality", "echo"}});
  emulator_process emulator(devices);
  ASSERT_TRUE(emulator.ready());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  std::atomic<int> removals{0};
  auto watch_removals = c->watch_devices("", nullptr, [&](const bus_device&) { ++removals; });
  std::promise<void> entered, go_on;
  auto go_on_future = go_on.get_future().share();
  subscription_ptr watch;
  auto a = c->open_request({{"op", "hid_open"}, {"device", "m"}}, [&](const nlohmann::json& e) {
    if (e.value("event", std::string()) != "input_report" || e.value("data", std::string()) != "e1") return;
    entered.set_value();
    go_on_future.wait();
  }, watch);
  ASSERT_TRUE(a.ok());
  const int handle = a.data["handle"];
  ASSERT_TRUE(c->find("k"));

  // The answer is held at the emulator until the report and the removal are on the connection
  // before it, so the caller's own reading takes all three.
  ASSERT_EQ(emulator.command({{"cmd", "hold"}, {"device", "m"}, {"op", "hid_set_feature"}})["ok"], true);
  std::thread pusher([&] {
    if (!emulator.wait_held("m")) return;
    emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", "e1"}});
    emulator.command({{"cmd", "unplug"}, {"device", "k"}});
    emulator.command({{"cmd", "release"}, {"device", "m"}});
  });
  const auto got =
      c->request_and_read({{"op", "hid_set_feature"}, {"handle", handle}, {"report_id", 7}, {"data", "0701"}});
  pusher.join();
  // Whatever fails below, the reader thread is let go before the client is.
  std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> let_go(&go_on, [](std::promise<void>* p) {
    try {
      p->set_value();
    } catch (const std::future_error&) {
    }
  });
  ASSERT_TRUE(got.ok()) << got.error;
  // The reader thread now hands out the report and stays in its callback, the removal after it.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(c->find("k")) << "a removal the connection has read still lists the device";
  for (const auto& d : c->devices("hid")) EXPECT_NE(d.id, "k");
  EXPECT_EQ(removals, 0);
  let_go.reset();
  EXPECT_TRUE(eventually([&] { return removals == 1; }));
  EXPECT_FALSE(c->find("k"));
  EXPECT_TRUE(c->find("m"));
}

TEST(BusClient, AWritersOwnRepliesKeepTheirOrderAmongEventsAndComeOnItsThreadWhenNothingEarlierWaits) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  std::mutex mutex;
  std::vector<std::string> reports;
  std::vector<std::thread::id> threads;
  std::string refused;
  subscription_ptr watch;
  auto a = c->open_request({{"op", "hid_open"}, {"device", "m"}}, [&](const nlohmann::json& e) {
    if (e.value("event", std::string()) != "input_report") return;
    const std::string data = e.value("data", std::string());
    // A callback may not ask the bus for anything, on the writer's thread as on the reader's.
    if (data == "0199") refused = c->request({{"op", "hid_get_feature"}, {"handle", e["handle"]}, {"report_id", 7}, {"length", 2}}).error;
    std::lock_guard l(mutex);
    reports.push_back(data);
    threads.push_back(std::this_thread::get_id());
  }, watch);
  ASSERT_TRUE(a.ok());
  const int handle = a.data["handle"];
  auto write = [&](const std::string& data) {
    return c->request_and_read({{"op", "hid_output"}, {"handle", handle}, {"report_id", 1}, {"data", data}},
                               client::default_timeout, handle).ok();
  };
  auto hex = [](int i) { return std::string{"0123456789abcdef"[i / 16 % 16], "0123456789abcdef"[i % 16]}; };
  // Reports pushed from the control socket come between the device's replies to the writes.
  std::vector<std::string> pushed;
  for (int i = 0; i < 100; ++i) pushed.push_back("ff" + hex(i));
  std::thread pusher([&] {
    for (const auto& data : pushed) emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", data}});
  });
  std::vector<std::string> written;
  for (int i = 0; i < 150; ++i) {
    written.push_back("01" + hex(i));
    ASSERT_TRUE(write(written.back()));
  }
  pusher.join();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mutex);
    return reports.size() == written.size() + pushed.size();
  }));
  // With nothing else on the connection, each reply is handed out on the writer's thread before
  // its write returns.
  const auto writer = std::this_thread::get_id();
  for (int i = 150; i < 160; ++i) {
    written.push_back("01" + hex(i));
    ASSERT_TRUE(write(written.back()));
    std::lock_guard l(mutex);
    ASSERT_EQ(reports.back(), written.back());
    EXPECT_EQ(threads.back(), writer);
  }
  std::lock_guard l(mutex);
  std::vector<std::string> replies, others;
  for (const auto& r : reports) (r.starts_with("ff") ? others : replies).push_back(r);
  EXPECT_EQ(replies, written);
  EXPECT_EQ(others, pushed);
  EXPECT_EQ(refused, "request from inside a bus callback");
}

TEST(BusClient, ACallerReadingItsOwnAnswerLearnsOfALostConnection) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  std::atomic<bool> closed{false};
  subscription_ptr watch;
  auto a = c->open_request({{"op", "hid_open"}, {"device", "m"}}, [&](const nlohmann::json& e) {
    if (e["event"] == "closed") closed = true;
  }, watch);
  ASSERT_TRUE(a.ok());
  const int handle = a.data["handle"];
  std::atomic<int> done{0};
  std::string last_error;
  std::thread caller([&] {
    for (;;) {
      auto r = c->request_and_read({{"op", "hid_set_feature"}, {"handle", handle}, {"report_id", 7}, {"data", "0701"}});
      if (!r.ok()) {
        last_error = r.error;
        return;
      }
      ++done;
    }
  });
  ASSERT_TRUE(eventually([&] { return done > 20; }));
  EXPECT_EQ(emulator.command({{"cmd", "drop_clients"}})["ok"], true);
  caller.join();
  EXPECT_EQ(last_error, "device bus connection lost");
  EXPECT_TRUE(eventually([&] { return closed.load() && c->devices("").empty(); }));
  EXPECT_FALSE(c->connected());
}

// A request whose caller gives it up while the device holds its answer ends then as abandoned,
// whether the reader thread reads for it or the caller reads itself; the answer that comes once
// the device lets it go is dropped, and the connection's next request gets its own answer.
TEST(BusClient, ARequestGivenUpWhileItsAnswerIsHeldEndsThenAndItsLateAnswerIsDropped) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  subscription_ptr watch;
  auto opened = c->open_request({{"op", "hid_open"}, {"device", "m"}}, nullptr, watch);
  ASSERT_TRUE(opened.ok());
  const int handle = opened.data["handle"];
  for (bool reads_itself : {false, true}) {
    SCOPED_TRACE(reads_itself ? "the caller reads" : "the reader thread reads");
    ASSERT_EQ(emulator.command({{"cmd", "hold"}, {"device", "m"}})["ok"], true);
    std::atomic<bool> given_up{false};
    const auto gives_up = [&] { return given_up.load(); };
    // Without the abandonment the request would wait out its minute.
    auto asking = std::async(std::launch::async, [&] {
      nlohmann::json held{{"op", "hid_set_feature"}, {"handle", handle}, {"report_id", 7}, {"data", "0701"}};
      return reads_itself ? c->request_and_read(held, std::chrono::minutes(1), -1, gives_up)
                          : c->request(held, std::chrono::minutes(1), gives_up);
    });
    ASSERT_TRUE(emulator.wait_held("m"));
    EXPECT_EQ(asking.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "a request its caller still waits for ended";
    given_up = true;
    ASSERT_EQ(asking.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto a = asking.get();
    EXPECT_EQ(a.status, answer::kind::error);
    EXPECT_EQ(a.error, client::abandoned_text);
    EXPECT_EQ(emulator.command({{"cmd", "release"}, {"device", "m"}})["released"], 1);
    const auto next = c->request_and_read({{"op", "hid_get_feature"}, {"handle", handle}, {"report_id", 7}, {"length", 2}});
    ASSERT_TRUE(next.ok()) << next.error;
    EXPECT_EQ(next.data.value("data", ""), "0701");
  }
}

// A caller that reads the connection itself asks its question however busy the connection is:
// the reports that keep coming meanwhile (a mouse that moves, on the process's one connection)
// never hold up the end of a request its caller has given up.
TEST(BusClient, ARequestGivenUpWhileReportsKeepComingEndsThen) {
  emulator_process emulator(two_devices());
  auto c = client::connect(emulator.bus_path());
  ASSERT_TRUE(c);
  subscription_ptr watch;
  auto opened = c->open_request({{"op", "hid_open"}, {"device", "m"}}, [](const nlohmann::json&) {}, watch);
  ASSERT_TRUE(opened.ok());
  const int handle = opened.data["handle"];
  ASSERT_EQ(emulator.command({{"cmd", "hold"}, {"device", "m"}})["ok"], true);
  std::atomic<bool> given_up{false};
  auto asking = std::async(std::launch::async, [&] {
    nlohmann::json held{{"op", "hid_set_feature"}, {"handle", handle}, {"report_id", 7}, {"data", "0701"}};
    return c->request_and_read(held, std::chrono::minutes(1), -1, [&] { return given_up.load(); });
  });
  ASSERT_TRUE(emulator.wait_held("m"));
  // Several pushers, so that the reports come closer together than the question's period.
  std::atomic<bool> streaming{true};
  std::atomic<int> pushed{0};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t) {
    pushers.emplace_back([&] {
      while (streaming) {
        emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", "0101"}});
        ++pushed;
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return pushed >= 100; }));
  given_up = true;
  const bool ended = asking.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  const int pushed_meanwhile = pushed;
  streaming = false;  // a request that waits ends once the reports stop, so that the test can end
  for (auto& t : pushers) t.join();
  EXPECT_TRUE(ended) << "the request still waited 5 s after it was given up, " << pushed_meanwhile << " reports pushed";
  const auto a = asking.get();
  EXPECT_EQ(a.status, answer::kind::error);
  EXPECT_EQ(a.error, client::abandoned_text);
}

TEST(BusClient, UnreachableSocketGivesNoClient) {
  EXPECT_EQ(client::connect("/nonexistent/cadro-bus.sock"), nullptr);
}

}  // namespace
}  // namespace hvx::platform::bus
