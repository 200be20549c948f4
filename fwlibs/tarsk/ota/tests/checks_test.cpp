// The facade's link checks that no update flow calls, against the emulated headset: the three
// checks of the dongle's link (over a link with the link's own defaults) and the SPP self-test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/fwu_clock.h"
#include "emulator_process.hpp"
#include "library_folder_test.hpp"
#include "platform/devices/hex.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {
namespace {

using hvx::testing::eventually;
using json = nlohmann::json;

// A class A dongle as the link's defaults find it: product A101, no serial number, 127/64.
json default_dongle(json headset) {
  // The options arrive as a copy, so adding the front here leaves the caller's object, such as the
  // silent one of the failure test, as it was.
  headset["front"] = "a";
  return {{"id", "dongle"}, {"kind", "hid"}, {"vendor_id", 0x1A7C}, {"product_id", 0xA101}, {"serial", ""}, {"ports", {1}},
          {"report_descriptor", "0600ff0901a1018508150026ff007508963f0009018102967e0009019102c0"},
          {"personality", "tarsk_headset"}, {"tarsk_headset", headset}};
}

// The address is written with dashes here, while the Bluetooth abort test gives the facade the
// same address with colons; that test connects only if both forms name one device.
json spp_headset(const std::string& address) {
  return {{"id", "headset"}, {"kind", "bluetooth"}, {"address", address}, {"name", "Tarsk Buds"},
          {"serial_port", {{"channel", 4}}}, {"personality", "tarsk_headset"}, {"tarsk_headset", json::object()}};
}

struct TarskChecks : testing::library_folder_test {
  // The facade goes first, so that a link it still holds is closed while the emulator behind it is
  // running. The variable is cleared as well, because the environment belongs to the process and
  // would carry the old bus path into the next test.
  void TearDown() override {
    facade.reset();
    emulator.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
    library_folder_test::TearDown();
  }
  // Call this before the check that connects: the emulator's bus path is put into the environment
  // here, and only once the emulator is ready.
  void serve(json devices) {
    emulator = std::make_unique<hvx::testing::emulator_process>(json{{"devices", devices}});
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
  }
  bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
  json state(const std::string& device) {
    return emulator->command({{"cmd", "personality"}, {"device", device}, {"action", "state"}});
  }
  // Each request the headset took, by its command: task 6's byte 6, the remote commands' byte 5.
  std::vector<int> commands(const std::string& device) {
    std::vector<int> out;
    const json s = state(device);
    for (const auto& r : s["requests"]) {
      // A request is hex text, so byte n starts at character 2n. In 5041060001003B the task is 06
      // at character 4 and the command 3B at character 12; in 50410E0102E101 the task is 0E, and
      // the command E1 stands one byte earlier, at character 10.
      const std::string h = r.get<std::string>();
      const int task = std::stoi(h.substr(4, 2), nullptr, 16);
      out.push_back(std::stoi(h.substr(task == 0x0E ? 10 : 12, 2), nullptr, 16));
    }
    return out;
  }
  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::shared_ptr<ZV_HID_FWU> facade = std::make_shared<ZV_HID_FWU>();
};

TEST_F(TarskChecks, TheThreeChecksOfTheDongleLink) {
  struct row {
    const char* name;
    void (ZV_HID_FWU::*check)();
    std::vector<int> commands;
    std::vector<std::string> bootloader;
    bool remote;
  };
  const row rows[] = {
      {"probe and remote mode", &ZV_HID_FWU::check_remote_link, {0x25, 0xE3, 0xE1, 0xE0}, {}, true},
      {"through the bootloader", &ZV_HID_FWU::check_remote_link_via_bootloader,
       {0x25, 0xE3, 0xE1, 0xE0, 0x30, 0x35}, {"exit", "enter"}, true},
      {"leaving the bootloader", &ZV_HID_FWU::check_remote_link_leave_bootloader, {}, {"exit"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a new facade and a new emulator, so the request and bootloader lists compared
    // below hold this row's traffic alone.
    facade = std::make_shared<ZV_HID_FWU>();
    serve(json::array({default_dongle(json::object())}));
    EXPECT_NO_THROW(((*facade).*r.check)());
    EXPECT_EQ(commands("dongle"), r.commands);
    const json s = state("dongle");
    EXPECT_EQ(s["bootloader"].get<std::vector<std::string>>(), r.bootloader);
    EXPECT_EQ(s["remote"].get<bool>(), r.remote);
    // The third row sends no command at all, only the bootloader exit, so the two log lines about
    // the headset are not asked of it.
    if (!r.commands.empty()) {
      EXPECT_TRUE(logged("Headset is Cconnectd? That's true."));
      EXPECT_TRUE(logged("is Remote Mode? That's true."));
    }
    facade.reset();
    emulator.reset();
  }
}

TEST_F(TarskChecks, ACheckEndsAtTheFirstFailedRequest) {
  struct row {
    const char* name;
    void (ZV_HID_FWU::*check)();
    const char* message;
  };
  const row rows[] = {
      {"no remote answer", &ZV_HID_FWU::check_remote_link, "[REMOTE_GET_CONNECT_STATUS] no event reply"},
      {"no bootloader acknowledgement", &ZV_HID_FWU::check_remote_link_leave_bootloader, "Exit_bootloader : no_response"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    facade = std::make_shared<ZV_HID_FWU>();
    // A silent headset is found and opened like any other but leaves requests unanswered, so each
    // row fails at the first answer its check waits for.
    serve(json::array({default_dongle({{"silent", true}})}));
    try {
      ((*facade).*r.check)();
      // Reached only if the check returns normally; without it a check that stopped throwing would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const ZVError& e) {
      EXPECT_EQ(e.message, r.message);
    }
    EXPECT_FALSE(state("dongle")["remote"].get<bool>());
    facade.reset();
    emulator.reset();
  }
  // No dongle: the check logs it and ends without an error.
  serve(json::array());
  facade = std::make_shared<ZV_HID_FWU>();
  EXPECT_NO_THROW(facade->check_remote_link());
  EXPECT_TRUE(logged("HID Not Found"));
}

TEST_F(TarskChecks, SppSelfTestSendsItsRequestsTwice) {
  serve(json::array({spp_headset("00-11-22-33-44-55")}));
  facade->SPPconn();
  // The channel's data reach the link on the main queue, which this thread serves meanwhile.
  ASSERT_TRUE(eventually([&] {
    run_main_for(std::chrono::milliseconds(100));
    // The channel's closing is the sign that is waited for, so the requests and times read below
    // belong to a finished run.
    return logged("rfcommChannel close return = Optional(0)");
  }));
  std::vector<Bytes> requests;
  const json s = state("headset");
  for (const auto& r : s["requests"]) requests.push_back(*hvx::platform::from_hex(r.get<std::string>()));
  const Bytes table{0x50, 0x41, 0x06, 0x00, 0x01, 0x00, 0x3B};
  // Length 4 counts the command 0x34 and the three bytes after it, whereas the table request's
  // length 1 counts 0x3B alone. The sequence bytes 0 and 6 are the same in both rounds.
  const Bytes version{0x50, 0x41, 0x06, 0x06, 0x04, 0x00, 0x34, 0x01, 0x44, 0x43};
  EXPECT_EQ(requests, (std::vector<Bytes>{table, version, table, version}));
  const std::string text = log();
  std::size_t at = 0, times = 0;
  while ((at = text.find("time = ", at)) != std::string::npos) {
    // The number starts 7 characters on, behind "time = ", and stoi stops at the first character
    // that is no digit. Moving at by one afterwards keeps find from returning the same place for
    // ever. Two requests in two rounds make the four times.
    EXPECT_LT(std::stoi(text.substr(at + 7)), 3000) << "each request was answered";
    ++times;
    ++at;
  }
  EXPECT_EQ(times, 4u);
  EXPECT_TRUE(logged("CMD_GET_FILESYSTEM_TABLE"));
  EXPECT_TRUE(logged("HID_ZV_GET_CUST_VERSION(DSP_CODE)"));
}

TEST_F(TarskChecks, SppSelfTestWithoutTheHeadset) {
  serve(json::array({spp_headset("00-11-22-33-44-66")}));
  ::testing::internal::CaptureStdout();
  std::atomic<bool> done{false};
  // The self-test runs on a thread of its own because this one has to keep serving the main queue
  // until done is set. The join comes before the captured output is read, so the text is complete.
  std::thread test([&] {
    facade->spp_self_test();
    done = true;
  });
  while (!done) run_main_for(std::chrono::milliseconds(100));
  test.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "(test)SPP Not Found\n");
  EXPECT_TRUE(state("headset")["requests"].empty());
  EXPECT_FALSE(logged("time = "));
}

// The dongle's abort closes the link's device (the link itself stays with the facade).
TEST_F(TarskChecks, DongleAbortClosesTheLinksDevice) {
  serve(json::array({default_dongle(json::object())}));
  facade->_hidProductID = "A101";
  facade->connect_hid();
  ASSERT_TRUE(facade->IsHeadsetConnected);
  // A reference of the test's own keeps the link alive for the checks after the abort and allows
  // comparing that the facade still holds the same object.
  auto hid = facade->_hid;
  EXPECT_EQ(facade->zv_hid_ota_abort_fwu(), 0);
  EXPECT_EQ(facade->fwu_retcode, -5);
  EXPECT_EQ(facade->_hid, hid);
  EXPECT_FALSE(hid->_isConnected);
  // The emulator records the close in its own process, so the test waits for the request to show
  // up.
  EXPECT_EQ(emulator->wait_requests("hid_close", 1).size(), 1u);
}

// The Bluetooth abort closes the open channel with its log line; a disconnection afterwards
// finds no channel connected.
TEST_F(TarskChecks, BluetoothAbortClosesTheChannel) {
  serve(json::array({spp_headset("00-11-22-33-44-55")}));
  facade->_macAddr = "00:11:22:33:44:55";
  std::atomic<bool> done{false};
  std::thread connecting([&] {
    facade->connect_spp();
    done = true;
  });
  while (!done) run_main_for(std::chrono::milliseconds(100));
  connecting.join();
  ASSERT_TRUE(facade->IsHeadsetConnected);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(facade->zv_bt_spp_abort_fwu(), 0);
  EXPECT_EQ(facade->fwu_retcode, -5);
  EXPECT_FALSE(facade->isHID);
  EXPECT_FALSE(facade->IsHeadsetConnected);
  EXPECT_TRUE(logged("ZV BT ARORT OTA"));
  EXPECT_TRUE(logged("rfcommChannel close return = Optional(0)"));
  // The flag is still true from connecting; left so, the loop below would end at once and the join
  // would block with nobody serving the main queue.
  done = false;
  std::thread disconnecting([&] {
    facade->disconnect_spp();
    done = true;
  });
  while (!done) run_main_for(std::chrono::milliseconds(100));
  disconnecting.join();
  // One capture spans both calls, so this also fixes their order. The blank before the first line
  // break is part of the expected text.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Aborting update process \nBT Disconnecting\nNo BT Connected\n");
}

}  // namespace
}  // namespace tarsk
