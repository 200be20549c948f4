// The emulator as a separate process: bad scenarios and bad messages get clear errors, and
// the control socket drives it while it runs.
#include <gtest/gtest.h>

#include "emulator_process.hpp"
#include "platform/bus/client.hpp"

namespace hvx::emulator {
namespace {

using hvx::testing::emulator_process;
namespace bus = platform::bus;

TEST(EmulatorProcess, MalformedScenarioExitsWithAClearError) {
  struct row { const char* text; const char* expected; };
  const row rows[] = {
      {"{not json", "not valid JSON"},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":"x","product_id":1,"ports":[1]}]})", "\"vendor_id\" must be an integer"},
      {R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"personality":"nobody"}]})", "unknown personality"},
      {R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"feature_reports":{"x":"00"}}]})", "report id \"x\""},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":1,"product_id":1,"ports":[1],"personality":"uvc_camera",
          "uvc":{"controls":[{"unit":1,"selector":1,"length":"four"}]}}]})", "personality \"uvc_camera\""},
  };
  for (const auto& r : rows) {
    auto outcome = emulator_process::run_to_end(r.text, std::chrono::seconds(10));
    EXPECT_EQ(outcome.status, 2) << r.text;
    EXPECT_NE(outcome.errors.find("device-emulator:"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find(r.expected), std::string::npos) << outcome.errors;
  }
}

TEST(EmulatorProcess, MalformedBusMessagesAreAnsweredAndTheBusGoesOn) {
  emulator_process emulator(nlohmann::json{{"devices", {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2}, {"usages", {{1, 2}}}},
                                                        {{"id", "kb"}, {"kind", "ble"}, {"identifier", "K1"}}}}});
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  struct row { nlohmann::json message; const char* expected; };
  const row rows[] = {
      {{{"op", "hid_open"}, {"device", "m"}}, nullptr},  // no "req": the client numbers it, so this is fine
      {{{"op", "hid_open"}}, "missing \"device\""},
      {{{"op", "hid_open"}, {"device", "nobody"}}, "no device \"nobody\""},
      {{{"op", "hid_output"}, {"handle", 999}, {"report_id", 0}, {"data", "00"}}, "no open hid handle"},
      {{{"op", "hid_output"}, {"handle", "one"}, {"report_id", 0}, {"data", "00"}}, "\"handle\" must be an integer"},
      {{{"op", "hid_close"}, {"handle", 999}}, "no open hid handle 999"},
      {{{"op", "usb_close"}, {"handle", 1}}, "no open usb handle 1"},  // the hid handle opened above
      {{{"op", "hid_output"}, {"handle", 1LL << 31}, {"report_id", 0}, {"data", "00"}}, "\"handle\" must be an integer in range"},
      {{{"op", "gatt_connect"}, {"device", "kb"}}, nullptr},  // handle 2
      {{{"op", "gatt_notify"}, {"handle", 2}, {"characteristic", "c"}, {"enable", "yes"}}, "\"enable\" must be true or false"},
      {{{"op", "teleport"}}, "unknown op"},
  };
  for (const auto& r : rows) {
    auto a = client->request(r.message);
    if (!r.expected) {
      EXPECT_TRUE(a.ok()) << a.error;
      continue;
    }
    EXPECT_EQ(a.status, bus::answer::kind::error) << r.message.dump();
    EXPECT_NE(a.error.find(r.expected), std::string::npos) << a.error;
  }
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(emulator.command({{"cmd", "launch"}})["ok"], false);
  EXPECT_EQ(emulator.command({{"cmd", "plug"}, {"device", "nobody"}})["ok"], false);
  EXPECT_EQ(client->devices("hid").size(), 1u);
}

TEST(EmulatorProcess, ControlSocketPlugsUnplugsAndAddsDevices) {
  emulator_process emulator(nlohmann::json{{"devices", {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2},
                                           {"usages", {{1, 2}}}, {"present", false}}}}});
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->devices("").empty());
  std::mutex mutex;
  std::vector<std::string> seen;
  auto watch = client->watch_devices("", [&](const bus::bus_device& d) { std::lock_guard l(mutex); seen.push_back("+" + d.id); },
                                     [&](const bus::bus_device& d) { std::lock_guard l(mutex); seen.push_back("-" + d.id); });
  EXPECT_EQ(emulator.command({{"cmd", "plug"}, {"device", "m"}})["ok"], true);
  EXPECT_EQ(emulator.command({{"cmd", "add"}, {"device", {{"id", "a"}, {"kind", "audio"}, {"object_id", 7}, {"uid", "u"}, {"transport", "usb "}}}})["ok"], true);
  EXPECT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "m"}})["ok"], true);
  ASSERT_TRUE(hvx::testing::eventually([&] { std::lock_guard l(mutex); return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"+m", "+a", "-m"}));
  auto audio = client->find("a");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->node.properties["object_id"], 7);
}

TEST(EmulatorProcess, ScriptedPlugAndUnplugHappenOnTime) {
  emulator_process emulator(nlohmann::json{{"devices", {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2},
                                                        {"usages", {{1, 2}}}, {"present", false}, {"plug_after_ms", 100},
                                                        {"unplug_after_ms", 1000}}}}});
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  std::mutex mutex;
  std::vector<std::string> seen;
  auto watch = client->watch_devices("hid", [&](const bus::bus_device&) { std::lock_guard l(mutex); seen.push_back("+"); },
                                     [&](const bus::bus_device&) { std::lock_guard l(mutex); seen.push_back("-"); });
  // On a loaded machine the plug may come before the watch is in place; the device is then
  // already in the client's table.
  const bool plugged_before_the_watch = client->find("m").has_value();
  ASSERT_TRUE(hvx::testing::eventually([&] { std::lock_guard l(mutex); return !seen.empty() && seen.back() == "-"; },
                                       std::chrono::seconds(10)));
  std::lock_guard l(mutex);
  const std::vector<std::string> expected =
      plugged_before_the_watch && seen.size() == 1 ? std::vector<std::string>{"-"} : std::vector<std::string>{"+", "-"};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(client->find("m"));
}

}  // namespace
}  // namespace hvx::emulator
