// The dock's attributes over a scripted TDE interface: each 0x28 request gets the reply the
// test wrote for its command, as the dock lays it out (n at byte 4, payload from byte 5).
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "device_attributes.hpp"
#include "fake_hid.hpp"
#include "log_capture.hpp"

namespace hvx::drosk {
namespace {

using namespace std::chrono_literals;
using hvx::testing::eventually;

bytes reply(std::uint8_t command, const bytes& payload, int n = -1) {
  bytes r(41, 0);
  r[0] = 0x29;
  r[1] = command;
  r[4] = static_cast<std::uint8_t>(n < 0 ? payload.size() : n);
  std::copy(payload.begin(), payload.end(), r.begin() + 5);
  return r;
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

struct rig {
  rig() : state(make_state()), hid(test::make_fake(state), fast()), attributes(&hid, [this](attribute_key k) { changed(k); }, fast()) {}
  static timings fast() {
    timings t;
    t.poll = 2ms;
    t.ready_pause = 1ms;
    return t;
  }
  static std::shared_ptr<test::fake_hid_state> make_state() {
    auto s = std::make_shared<test::fake_hid_state>();
    s->add("tde", 0xFF00);
    return s;
  }
  // The dock answers command c with replies[c] (the last one again once they run out).
  void dock(std::map<std::uint8_t, std::vector<bytes>> replies) {
    state->with([&](auto& s) {
      s.at("tde").on_write = [replies](const bytes& w, test::fake_interface& self) mutable {
        if (w.size() != 41 || w[0] != 0x28) return;
        auto& list = replies[w[1]];
        if (list.empty()) return;  // no reply: the GET_REPORT fails
        self.fetches.push_back(list.front());
        if (list.size() > 1) list.erase(list.begin());
      };
      return 0;
    });
  }
  std::vector<bytes> requests() { return state->with([](auto& s) { return s.at("tde").writes; }); }
  void changed(attribute_key k) {
    std::lock_guard lock(mutex);
    changes.push_back(k);
  }
  std::vector<attribute_key> seen_changes() {
    std::lock_guard lock(mutex);
    return changes;
  }

  std::shared_ptr<test::fake_hid_state> state;
  hid_access hid;
  device_attributes attributes;
  std::mutex mutex;
  std::vector<attribute_key> changes;
};

std::map<std::uint8_t, std::vector<bytes>> a_dock(bytes provider = text("Harvenix Rooms")) {
  return {{0x18, {reply(0x18, {0}), reply(0x18, {0}), reply(0x18, {1})}},
          {0x16, {reply(0x16, text("DRK0001"))}},
          {0x01, {reply(0x01, {0x34, 0x12, 0x02, 0x01})}},
          {0x1B, {reply(0x1B, {0x01, 0x00, 0x0A, 0x00, 0x0D})}},
          {0x19, {reply(0x19, {0x02})}},
          {0x1A, {reply(0x1A, provider)}}};
}

TEST(DeviceAttributes, ReadsEveryAttributeInOrderAfterTheReadyWait) {
  test::log_capture log;
  rig r;
  r.dock(a_dock());
  ASSERT_TRUE(r.attributes.open());
  std::vector<std::uint8_t> commands;
  for (const auto& w : r.requests()) {
    EXPECT_EQ(w.size(), 41u);
    EXPECT_EQ(w[0], 0x28);
    EXPECT_EQ(bytes(w.begin() + 2, w.end()), bytes(39, 0));
    commands.push_back(w[1]);
  }
  EXPECT_EQ(commands, (std::vector<std::uint8_t>{0x18, 0x18, 0x18, 0x16, 0x01, 0x1B, 0x19, 0x1A}));
  EXPECT_EQ(r.attributes.get(attribute_key::serial_number), "DRK0001");
  EXPECT_EQ(r.attributes.get(attribute_key::stm_fw_version), "1.2.4660");
  EXPECT_EQ(r.attributes.get(attribute_key::soc_android_version), "13.10.1");
  EXPECT_EQ(r.attributes.get(attribute_key::color), "GRAPHITE");
  EXPECT_EQ(r.attributes.get(attribute_key::service_provider), "Harvenix Rooms");
  EXPECT_TRUE(log.has("SOC not ready, retrying ... (90)"));
  EXPECT_TRUE(log.has("SOC not ready, retrying ... (89)"));
  EXPECT_FALSE(log.has("SOC not ready, retrying ... (88)"));
  EXPECT_TRUE(log.has("SOC Ready..!"));
  EXPECT_TRUE(log.has("Value for Service Provider exists"));
  EXPECT_EQ(r.attributes.close(), 0);
}

TEST(DeviceAttributes, AColourOutsideTheTableStoresNone) {
  test::log_capture log;
  rig r;
  auto dock = a_dock();
  dock[0x19] = {reply(0x19, {0x05})};
  r.dock(dock);
  ASSERT_TRUE(r.attributes.open());
  EXPECT_EQ(r.attributes.get(attribute_key::color), std::nullopt);
  EXPECT_TRUE(log.has("No value found for key : 3"));
  r.attributes.close();
}

TEST(DeviceAttributes, ADockNeverReadyIsGivenUpAfterNinetyReads) {
  test::log_capture log;
  rig r;
  auto dock = a_dock();
  dock[0x18] = {reply(0x18, {0})};
  r.dock(dock);
  EXPECT_FALSE(r.attributes.open());
  std::vector<std::string> countdown;
  for (const auto& t : log.texts())
    if (t.rfind("SOC not ready, retrying ... (", 0) == 0) countdown.push_back(t);
  ASSERT_EQ(countdown.size(), 90u);
  EXPECT_EQ(countdown.front(), "SOC not ready, retrying ... (90)");
  EXPECT_EQ(countdown.back(), "SOC not ready, retrying ... (1)");
  EXPECT_TRUE(log.has("SOC is not ready after many retries, give up.."));
  EXPECT_TRUE(log.has("SoC is not ready..!"));
  EXPECT_EQ(r.requests().size(), 90u);
  r.attributes.close();
}

TEST(DeviceAttributes, ThreeFailedReadyReadsEndTheWait) {
  test::log_capture log;
  rig r;
  auto dock = a_dock();
  dock[0x18] = {};  // no reply: every GET_REPORT fails
  r.dock(dock);
  EXPECT_FALSE(r.attributes.open());
  EXPECT_EQ(r.requests().size(), 3u);
  EXPECT_EQ(log.count("Failed to get soc ready value : 6"), 3);
  EXPECT_FALSE(log.has("SOC is not ready after many retries, give up.."));
  EXPECT_TRUE(log.has("SoC is not ready..!"));
  r.attributes.close();
}

TEST(DeviceAttributes, CancelEndsTheReadyWaitAtOnce) {
  timings slow = rig::fast();
  slow.ready_pause = 1000ms;
  auto state = rig::make_state();
  hid_access hid(test::make_fake(state), slow);
  device_attributes attributes(&hid, nullptr, slow);
  state->with([](auto& s) {
    s.at("tde").on_write = [](const bytes&, test::fake_interface& self) { self.fetches.push_back(reply(0x18, {0})); };
    return 0;
  });
  auto opening = std::async(std::launch::async, [&] { return attributes.open(); });
  ASSERT_TRUE(eventually([&] { return state->with([](auto& s) { return s.at("tde").writes.size(); }) >= 1u; }));
  auto start = std::chrono::steady_clock::now();
  attributes.cancel();
  EXPECT_FALSE(opening.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  attributes.close();
}

// Shutdown while the attributes are read: the request under way is the opening's last, its reply
// is not fetched, nothing more is sent, and the ending is logged as no failure.
TEST(DeviceAttributes, CancelEndsTheOpeningAtTheRequestUnderWay) {
  for (std::uint8_t last : {std::uint8_t{0x18}, std::uint8_t{0x16}, std::uint8_t{0x19}, std::uint8_t{0x1A}}) {
    SCOPED_TRACE(static_cast<int>(last));
    test::log_capture log;
    rig r;
    r.dock(a_dock());
    r.state->with([&](auto& s) {
      auto scripted = s.at("tde").on_write;
      s.at("tde").on_write = [&r, last, scripted](const bytes& w, test::fake_interface& self) {
        scripted(w, self);
        if (w[1] == last) r.attributes.cancel();
      };
      return 0;
    });
    EXPECT_FALSE(r.attributes.open());
    const auto requests = r.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()[1], last);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const bytes& w) { return w[1] == last; }), 1);
    EXPECT_EQ(r.state->with([](auto& s) { return s.at("tde").fetch_requests.size(); }), requests.size() - 1);
    EXPECT_EQ(log.texts(log_level::warning), std::vector<std::string>{});
    EXPECT_TRUE(log.has("Attribute reading ended: the controller is shutting down"));
    r.attributes.close();
  }
}

TEST(DeviceAttributes, AnUnknownServiceProviderIsWatchedForUntilTheDockAnnouncesIt) {
  test::log_capture log;
  rig r;
  auto dock = a_dock();
  dock[0x1A] = {reply(0x1A, {}), reply(0x1A, text("Acme"))};
  r.dock(dock);
  ASSERT_TRUE(r.attributes.open());
  EXPECT_TRUE(log.has("Empty Service provider"));
  EXPECT_TRUE(log.has("No value found for key : 2"));
  EXPECT_TRUE(log.has("Value for Service Provider does not exists"));
  EXPECT_EQ(r.attributes.get(attribute_key::service_provider), std::nullopt);

  // Another command's notice changes nothing.
  r.state->interrupt("tde", {0x2A, 0x19, 0x00});
  ASSERT_TRUE(eventually([&] { return r.state->with([](auto& s) { return s.at("tde").interrupts.empty(); }); }));
  r.state->interrupt("tde", {0x2A, 0x1A, 0x00});
  ASSERT_TRUE(eventually([&] { return !r.seen_changes().empty(); }));
  EXPECT_EQ(r.seen_changes(), std::vector<attribute_key>{attribute_key::service_provider});
  EXPECT_EQ(r.attributes.get(attribute_key::service_provider), "Acme");
  auto commands = r.requests();
  EXPECT_EQ(commands.back()[1], 0x1A);
  EXPECT_EQ(commands.size(), 9u);  // three ready reads, five attributes, the re-read; not 0x19 again
  // Known now: polling pauses, a further notice is not read.
  r.state->interrupt("tde", {0x2A, 0x1A, 0x00});
  std::this_thread::sleep_for(50ms);  // nothing may happen; a poll would take it within 2 ms
  EXPECT_EQ(r.state->with([](auto& s) { return s.at("tde").interrupts.size(); }), 1u);
  EXPECT_EQ(r.attributes.close(), 0);
}

TEST(DeviceAttributes, SingleExchangesRefuseBadCommandsAndBadReplies) {
  test::log_capture log;
  rig r;
  ASSERT_EQ(r.hid.open(TDE), status_ok);
  struct row { std::uint16_t command; bytes answer; int status; const char* logged; };
  const row rows[] = {
      {0x02, {}, 4, "Invalid command_id = 0002"},
      {0x16, reply(0x16, {}, 0), 4, "No payload in received response"},
      {0x16, reply(0x16, text("x"), 40), 7, "Invalid length value, exceeds buffer size"},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.logged);
    auto writes = r.requests().size();
    r.state->with([&](auto& s) { s.at("tde").fetches = {c.answer}; return 0; });
    attribute_reply got = r.attributes.get_attribute_from_device(c.command);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.value, "");
    EXPECT_TRUE(log.has(c.logged));
    if (c.command == 0x02) {
      EXPECT_EQ(r.requests().size(), writes);  // nothing sent
    }
  }
  // n = 36 is the most that fits: 36 + 5 = 41.
  r.state->with([&](auto& s) { s.at("tde").fetches = {reply(0x16, bytes(36, 'z'))}; return 0; });
  EXPECT_EQ(r.attributes.get_attribute_from_device(0x16).value, std::string(36, 'z'));
  r.attributes.close();
}

TEST(DeviceAttributes, NoTdeInterfaceFailsTheOpen) {
  test::log_capture log;
  auto state = std::make_shared<test::fake_hid_state>();
  state->add("soc", 0xFF01);
  hid_access hid(test::make_fake(state), rig::fast());
  device_attributes attributes(&hid, nullptr, rig::fast());
  EXPECT_FALSE(attributes.open());
  EXPECT_TRUE(log.has("Failed to open TDE device : 3"));
  EXPECT_EQ(attributes.get(attribute_key::serial_number), std::nullopt);
  EXPECT_EQ(attributes.close(), 0);
}

}  // namespace
}  // namespace hvx::drosk
