// What a personality does to its own device: leave the bus and come back (a reboot, a new
// identity at the same ports) and hand out the firmware image it holds. The emulator runs in
// this process with one extra personality, on its real sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "emulator.hpp"
#include "emulator_process.hpp"
#include "personalities/usb_generic.hpp"
#include "platform/bus/client.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

namespace bus = platform::bus;
using namespace std::chrono_literals;

// A device that takes firmware on bulk OUT endpoint 1 and, on vendor requests, reboots into a
// new identity (request 1), or tries the ways of coming back that must fail (request 3).
class firmware_probe : public usb_generic {
 public:
  using usb_generic::usb_generic;
  transfer_reply on_bulk(device_context&, std::uint8_t endpoint, const bytes& out, std::uint32_t) override {
    if (endpoint != 0x01) return transfer_reply::stall();
    m_image.insert(m_image.end(), out.begin(), out.end());
    return transfer_reply::ok();
  }
  std::optional<bytes> firmware_image(device_context&) override {
    if (m_image.empty()) return std::nullopt;
    return m_image;
  }

 protected:
  std::optional<transfer_reply> class_request(device_context& ctx, const control_setup& setup, const bytes&) override {
    if ((setup.request_type & 0x60) != 0x40) return std::nullopt;
    if (setup.request == 1) {
      ctx.reboot({{"product_id", 0x5001}, {"bcd_device", 0x0200}, {"serial", nullptr}});
      return transfer_reply::ok();
    }
    if (setup.request == 3) {
      ctx.unplug();
      bytes results;
      results.push_back(ctx.is_present());
      results.push_back(ctx.plug({{"kind", "hid"}}));
      results.push_back(ctx.plug({{"product_id", "new"}}));
      results.push_back(ctx.plug(nlohmann::json::array()));
      results.push_back(ctx.plug());
      results.push_back(ctx.plug());  // already present
      return transfer_reply::ok(results);
    }
    return std::nullopt;
  }

 private:
  bytes m_image;
};

class device_context_test : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    register_personalities(m_registry);
    m_registry.add("usb", "firmware_probe", [](const nlohmann::json& e) { return std::make_unique<firmware_probe>(e); });
    options opts;
    opts.bus_path = (root() / "bus.sock").string();
    opts.control_path = (root() / "control.sock").string();
    m_server = std::make_unique<emulator>(m_io, m_registry, opts);
    const nlohmann::json document = {
        {"devices",
         {{{"id", "pad"}, {"kind", "usb"}, {"vendor_id", 0x1d6b}, {"product_id", 0x4001}, {"bcd_device", 0x0105},
           {"serial", "P1"}, {"ports", {2, 3}}, {"reboot_ms", 300}, {"personality", "firmware_probe"},
           {"interfaces", {{{"class", 255}, {"endpoints", {0x01, 0x81}}}}}},
          {{"id", "plain"}, {"kind", "usb"}, {"vendor_id", 1}, {"product_id", 2}, {"ports", {4}}}}}};
    std::string error;
    ASSERT_TRUE(m_server->start(parse_scenario(document), error)) << error;
    m_thread = std::thread([this] { m_io.run(); });
    m_client = bus::client::connect(opts.bus_path);
    ASSERT_TRUE(m_client);
    m_watch = m_client->watch_devices(
        "usb", [this](const bus::bus_device& d) { record("+", d); }, [this](const bus::bus_device& d) { record("-", d); });
  }
  void TearDown() override {
    m_watch.reset();
    m_client.reset();
    m_io.stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    cadro_root_test::TearDown();
  }

  void record(const std::string& sign, const bus::bus_device& d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back({sign + d.id, d.description, std::chrono::steady_clock::now()});
  }
  struct seen_event {
    std::string what;
    nlohmann::json description;
    std::chrono::steady_clock::time_point when;
  };
  std::vector<seen_event> wait_events(std::size_t count) {
    hvx::testing::eventually([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_seen.size() >= count;
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

  int open(const std::string& id) {
    auto a = m_client->request({{"op", "usb_open"}, {"device", id}});
    return a.ok() ? a.data.value("handle", -1) : -1;
  }
  bus::answer vendor_request(int handle, int request, bool in, int length = 0) {
    return m_client->request({{"op", "usb_control"}, {"handle", handle}, {"request_type", in ? 0xc0 : 0x40},
                              {"request", request}, {"value", 0}, {"index", 0}, {"length", length}, {"data", ""}});
  }
  nlohmann::json command(const nlohmann::json& cmd) {
    return hvx::testing::control_command((root() / "control.sock").string(), cmd);
  }

  personality_registry m_registry;
  boost::asio::io_context m_io;
  std::unique_ptr<emulator> m_server;
  std::thread m_thread;
  std::shared_ptr<bus::client> m_client;
  bus::subscription_ptr m_watch;
  std::mutex m_mutex;
  std::vector<seen_event> m_seen;
};

TEST_F(device_context_test, a_reboot_stays_away_for_reboot_ms_and_comes_back_under_its_new_identity) {
  const int handle = open("pad");
  ASSERT_GT(handle, 0);
  std::atomic<bool> closed{false};
  auto handle_watch = m_client->watch_handle(handle, [&](const nlohmann::json& e) {
    if (e.value("event", "") == "closed") closed = true;
  });
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(vendor_request(handle, 1, false).ok());

  auto seen = wait_events(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].what, "-pad");
  EXPECT_EQ(seen[1].what, "+pad");
  EXPECT_GE(seen[1].when - asked, 300ms);
  EXPECT_TRUE(closed);
  const auto& properties = seen[1].description["properties"];
  EXPECT_EQ(properties["idVendor"], 0x1d6b);
  EXPECT_EQ(properties["idProduct"], 0x5001);
  EXPECT_EQ(properties["bcdDevice"], 0x0200);
  EXPECT_EQ(properties["locationID"], 0x01230000);  // bus 1, ports 2.3: the same place
  EXPECT_FALSE(properties.contains("kUSBSerialNumberString"));
  // The device descriptor announces the new identity too: idProduct at bytes 10-11, bcdDevice at 12-13.
  auto descriptor = platform::from_hex(seen[1].description.value("device_descriptor", ""));
  ASSERT_TRUE(descriptor && descriptor->size() >= 14);
  EXPECT_EQ((*descriptor)[10], 0x01);
  EXPECT_EQ((*descriptor)[11], 0x50);
  EXPECT_EQ((*descriptor)[12], 0x00);
  EXPECT_EQ((*descriptor)[13], 0x02);
  EXPECT_EQ(m_client->find("pad")->description["properties"]["idProduct"], 0x5001);
  // A GET_DESCRIPTOR on the device as it came back answers its new identity as well.
  const int again = open("pad");
  ASSERT_GT(again, 0);
  auto asked_descriptor = m_client->request({{"op", "usb_control"}, {"handle", again}, {"request_type", 0x80},
                                             {"request", 6}, {"value", 0x0100}, {"index", 0}, {"length", 18}, {"data", ""}});
  ASSERT_TRUE(asked_descriptor.ok());
  auto answered = platform::from_hex(asked_descriptor.data.value("data", ""));
  ASSERT_TRUE(answered && answered->size() >= 14);
  EXPECT_EQ((*answered)[10], 0x01);
  EXPECT_EQ((*answered)[11], 0x50);
  EXPECT_EQ((*answered)[12], 0x00);
  EXPECT_EQ((*answered)[13], 0x02);
}

TEST_F(device_context_test, a_device_comes_back_only_as_a_valid_entry_of_its_own_kind) {
  const int handle = open("pad");
  ASSERT_GT(handle, 0);
  auto answer = vendor_request(handle, 3, true, 8);
  ASSERT_TRUE(answer.ok()) << answer.error;
  // away; not as a HID device; not with a text product id; not with changes that are no
  // object; plainly; and not twice.
  EXPECT_EQ(answer.data.value("data", ""), "000000000100");
  auto seen = wait_events(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].what, "-pad");
  EXPECT_EQ(seen[1].what, "+pad");
  EXPECT_EQ(seen[1].description["properties"]["idProduct"], 0x4001);
}

TEST_F(device_context_test, dump_firmware_writes_the_image_the_device_holds) {
  const std::filesystem::path file = root() / "image.bin";
  const nlohmann::json dump = {{"cmd", "personality"}, {"device", "pad"}, {"action", "dump_firmware"}, {"file", file.string()}};
  EXPECT_EQ(command(dump), (nlohmann::json{{"ok", false}, {"error", "no firmware"}}));
  EXPECT_FALSE(std::filesystem::exists(file));

  const int handle = open("pad");
  ASSERT_GT(handle, 0);
  for (const char* block : {"00ff10", "2a", "deadbeef"})
    ASSERT_TRUE(m_client->request({{"op", "usb_bulk"}, {"handle", handle}, {"endpoint", 1}, {"data", block}}).ok());
  EXPECT_EQ(command(dump), (nlohmann::json{{"ok", true}, {"size", 8}}));
  EXPECT_EQ(hvx::testing::read_file(file), std::string("\x00\xff\x10\x2a\xde\xad\xbe\xef", 8));
  // A second dump replaces the file whole.
  hvx::testing::write_file(file, std::string(100, 'x'));
  EXPECT_EQ(command(dump)["ok"], true);
  EXPECT_EQ(std::filesystem::file_size(file), 8u);

  struct row {
    nlohmann::json cmd;
    const char* error;
  };
  const row rows[] = {
      {{{"cmd", "personality"}, {"device", "plain"}, {"action", "dump_firmware"}, {"file", file.string()}}, "no firmware"},
      {{{"cmd", "personality"}, {"device", "pad"}, {"action", "dump_firmware"}}, "missing \"file\""},
      {{{"cmd", "personality"}, {"device", "pad"}, {"action", "dump_firmware"}, {"file", 7}}, "\"file\" must be a text"},
      {{{"cmd", "personality"}, {"device", "pad"}, {"action", "dump_firmware"}, {"file", (root() / "no/such/f").string()}},
       "cannot write"},
      {{{"cmd", "personality"}, {"device", "nobody"}, {"action", "dump_firmware"}, {"file", file.string()}}, "no device"},
  };
  for (const auto& r : rows) {
    auto reply = command(r.cmd);
    EXPECT_EQ(reply["ok"], false) << r.cmd.dump();
    EXPECT_NE(reply.value("error", "").find(r.error), std::string::npos) << reply.dump();
  }
  // Other personality commands still reach the personality.
  EXPECT_EQ(command({{"cmd", "personality"}, {"device", "plain"}, {"action", "other"}})["error"],
            "bad command: the device's personality takes no commands");
}

}  // namespace
}  // namespace hvx::emulator
