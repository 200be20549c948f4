// The Plenko and Halvo headset receivers in the real programs: the device emulator with the
// emulated receivers, CadroUpdater and CadroAgent under one CADRO_ROOT, and this test as the user
// interface on the agent's socket.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/devices/receivers/emulation/emulated_receivers.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::receivers_e2e {
namespace {

using hvx::protocol::Message;
using hvx::protocol::devices::Device;
using hvx::protocol::devices::Devices;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;

const std::string plenko_id = "2B9A_A201_PLK0123456789ABC";
const std::string halvo_id = "2B9A_A101_HLV0001";

class headset_receiver_e2e : public hvx::testing::cadro_root_test {
 protected:
  void bring_up(const std::vector<json>& entries) {
    processes = std::make_unique<suite>(root(), emu::receivers_scenario(entries));
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
    for (const char* path : {"/devices/arrival", "/devices/removal"}) ASSERT_TRUE(ui->subscribe(path)) << path;
  }
  bool announced(const std::string& path, const std::string& id, std::chrono::milliseconds limit = 30s) {
    return ui
        ->wait_for(
            [&](const Message& b) {
              Device d;
              return b.verb() == Message::BROADCAST && b.path() == path && b.payload().UnpackTo(&d) && d.id() == id;
            },
            limit)
        .has_value();
  }
  std::vector<std::string> written() {
    std::vector<std::string> out;
    for (const auto& r : processes->emulator().requests("hid_output")) out.push_back(r.value("data", std::string()));
    return out;
  }
  std::size_t count_written(const std::string& report) {
    const auto all = written();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), report));
  }
  int listed(const std::string& id) {
    auto reply = ui->ask(Message::GET, "/devices");
    Devices list;
    if (!reply || !reply->payload().UnpackTo(&list)) return -1;
    return static_cast<int>(std::count_if(list.devices().begin(), list.devices().end(),
                                          [&](const Device& d) { return d.id() == id; }));
  }
  bool command(const std::string& cmd, const std::string& device) {
    return processes->emulator().command({{"cmd", cmd}, {"device", device}})["ok"] == true;
  }

  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

TEST_F(headset_receiver_e2e, PlenkoStartsUpAndRidesThroughItsProductIdSwitch) {
  bring_up(emu::plenko_receiver());
  ASSERT_TRUE(announced("/devices/arrival", plenko_id));
  // Vendor mode, the version asked twice (the first is not answered), the colour code (the
  // version is above 1.18), the headset's address, the status.
  std::vector<std::string> startup;
  for (const auto& r : written())
    if (startup.empty() || startup.back() != r) startup.push_back(r);
  EXPECT_EQ(count_written("02008000000000"), 2u);
  std::vector<long long> times;
  for (const auto& r : processes->emulator().timed_requests("hid_output"))
    if (r.request.value("data", std::string()) == "02008000000000") times.push_back(r.time_ms);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 1900);  // asked again 2 s later
  EXPECT_EQ(startup, (std::vector<std::string>{"02010000000000", "02008000000000", "03dd0201000000", "02000100000000",
                                               "02800000000000"}));
  ASSERT_EQ(listed(plenko_id), 1);

  // A headset connects: the receiver announces the switch, leaves the bus and comes back under
  // its other product id.
  ASSERT_EQ(processes->emulator().command({{"cmd", "personality"},
                                           {"device", "plenko_vendor"},
                                           {"action", "switch"},
                                           {"reason", 2},
                                           {"product_id", 0xA202}})["ok"],
            true);
  ASSERT_TRUE(eventually([&] {
    return hvx::testing::read_file(processes->agent_log()).find("pid switch: starting timer [" + plenko_id + "]") !=
           std::string::npos;
  }));
  ASSERT_TRUE(command("unplug", "plenko_vendor"));
  ASSERT_TRUE(command("unplug", "plenko_second"));
  ASSERT_TRUE(command("plug", "plenko_vendor2"));
  ASSERT_TRUE(command("plug", "plenko_second2"));
  // Started up again under the same receiver id: the vendor mode written a second time and the
  // status asked again.
  ASSERT_TRUE(eventually([&] { return count_written("02800000000000") >= 2; }, 20s));
  EXPECT_EQ(listed(plenko_id), 1);
  EXPECT_FALSE(announced("/devices/removal", plenko_id, 500ms));
  EXPECT_TRUE(hvx::testing::eventually_holds(processes->agent_log(),
                                             {"removing dongle without announcement [" + plenko_id + "]"}));
}

TEST_F(headset_receiver_e2e, HalvoPairingAndNoDisconnectRoute) {
  bring_up(emu::halvo_receiver());
  ASSERT_TRUE(announced("/devices/arrival", halvo_id));
  auto pairing = ui->ask(Message::SET, "/devices/" + halvo_id + "/dongle/enter_pairing");
  ASSERT_TRUE(pairing);
  EXPECT_EQ(pairing->result().code(), hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(count_written("020800"), 1u);
  auto disconnect = ui->ask(Message::SET, "/devices/" + halvo_id + "/dongle/disconnect");
  ASSERT_TRUE(disconnect);
  EXPECT_EQ(disconnect->result().code(), -3);
  // The start-up wrote 3-byte reports: vendor mode, version, address and status.
  for (const char* report : {"020100", "020080", "020001", "028000"}) EXPECT_GE(count_written(report), 1u) << report;
  ASSERT_TRUE(command("unplug", "halvo_vendor"));
  EXPECT_TRUE(announced("/devices/removal", halvo_id));
}


// The agent told to stop while it starts a headset receiver that never answers its first write:
// the write is given up, nothing more goes to the receiver, and the agent ends within a few
// seconds. Before, the stop waited out the bus's 5 s for that write.
TEST_F(headset_receiver_e2e, AStopWhileAReceiverThatNeverAnswersStartsSendsItNothingMore) {
  for (const auto& receiver : {emu::plenko_receiver(), emu::halvo_receiver()}) {
    const std::string vendor = receiver[0]["id"];
    SCOPED_TRACE(vendor);
    processes = std::make_unique<suite>(root(), emu::receivers_scenario(receiver));
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", vendor}, {"op", "hid_output"}})["ok"], true);
    ASSERT_TRUE(processes->start());
    ASSERT_TRUE(processes->emulator().wait_held(vendor, 1, 30s));
    const auto before = written();
    EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
    EXPECT_EQ(written(), before) << "the start-up wrote to the receiver after the agent was told to stop";
    processes.reset();
  }
}

}  // namespace
}  // namespace hvx::receivers_e2e
