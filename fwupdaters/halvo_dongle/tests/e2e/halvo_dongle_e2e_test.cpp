// A Halvo receiver's firmware update through the agent: the device emulator with the emulated
// dongle (its vendor HID interface, its second interface, its USB device), CadroUpdater and
// CadroAgent under one CADRO_ROOT, the installed HalvoDongleUpdater in the executables folder,
// and this test as the user interface on the agent's socket.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/devices/receivers/emulation/emulated_receivers.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/dfu.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::dfu::DfuStatus;
using hvx::testing::api_client;
using hvx::testing::suite;
using nlohmann::json;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;

const std::string halvo_id = "2B9A_A101_HLV0001";

// A DFU file: the payload, then the 16-byte suffix with its CRC (zlib's CRC-32, inverted).
std::string dfu_file(const std::string& payload) {
  std::string file = payload;
  const unsigned char suffix[12] = {0xFF, 0xFF, 0x01, 0x00, 0x12, 0x0A, 0x00, 0x01, 'U', 'F', 'D', 16};
  file.append(reinterpret_cast<const char*>(suffix), sizeof suffix);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : file) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(crc >> (8 * i)));
  return file;
}

class halvo_dongle_e2e : public hvx::testing::cadro_root_test {
 protected:
  void TearDown() override {
    if (HasFailure() && processes) {
      for (const auto& m : hvx::testing::log_messages(processes->agent_log()))
        if (m.find("Endpoint IPC") == std::string::npos)
          std::fprintf(stderr, "agent: %s\n", m.c_str());
    }
    ui.reset();
    processes.reset();
    cadro_root_test::TearDown();
  }
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

TEST_F(halvo_dongle_e2e, a_receiver_is_updated_by_the_installed_halvo_dongle_updater) {
  auto entries = emu::halvo_receiver("halvo");
  entries[0]["reboot_ms"] = 50;
  entries[0]["headset_receiver"]["version_after_update"] = {2, 4, 0};
  // The dongle's USB device at its ports, which leaves and returns with it.
  entries.push_back({{"id", "halvo_usb"}, {"kind", "usb"}, {"vendor_id", 0x2B9A}, {"product_id", 0xA101},
                     {"ports", entries[0]["ports"]}, {"personality", "halvo_receiver"}});

  std::string payload(20000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 13 + 5) % 251);

  // The installed program, as the installer places it, beside the application.
  const auto program = hvx::util::paths::app_executables_folder() / "HalvoDongleUpdater";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(HALVO_DONGLE_UPDATER, program, std::filesystem::copy_options::overwrite_existing);
  hvx::testing::write_file(program.parent_path() / "Cadro", "");

  processes = std::make_unique<suite>(root(), emu::receivers_scenario(entries),
                                      "test_routes_enabled = true\nfwu_time_percent = 2\n");
  ASSERT_TRUE(processes->emulator_ready());
  ASSERT_TRUE(processes->start());
  ui = std::make_unique<api_client>(processes->socket_path());
  ASSERT_TRUE(ui->connected());
  ASSERT_TRUE(ui->subscribe("/devices/arrival"));
  ASSERT_TRUE(ui->wait_for(
      [&](const Message& b) {
        hvx::protocol::devices::Device d;
        return b.path() == "/devices/arrival" && b.payload().UnpackTo(&d) && d.id() == halvo_id;
      },
      30s));

  // The file, in the updates folder that the updater cleared when it started.
  const auto file = hvx::util::paths::updates_folder() / "halvo-dongle.dfu";
  hvx::testing::write_file(file, dfu_file(payload));
  ASSERT_TRUE(ui->subscribe("/dfu_progress"));
  hvx::protocol::util::File request;
  request.set_path(file.string());
  auto started = ui->ask(Message::SET, "/dfu/custom_file/receiver/" + halvo_id, &request, 20s);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->result().code(), Result::SUCCESS);
  std::vector<std::pair<int, float>> steps;
  while (auto b = ui->wait_for_broadcast("/dfu_progress", 60s)) {
    DfuStatus s;
    b->payload().UnpackTo(&s);
    if (s.device_id() != halvo_id) continue;
    steps.emplace_back(s.step(), s.percent());
    if (s.step() == DfuStatus::DFU_ENDED || s.step() == DfuStatus::DFU_FAILED) break;
  }
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), (std::pair<int, float>{DfuStatus::DFU_ENDED, 100}));
  // The dongle holds the payload.
  const auto dump = root() / "dump.bin";
  ASSERT_TRUE(processes->emulator()
                  .command({{"cmd", "personality"}, {"device", entries[0]["id"]}, {"action", "dump_firmware"},
                            {"file", dump.string()}})
                  .value("ok", false));
  EXPECT_TRUE(hvx::testing::read_file(dump) == payload);
}

}  // namespace
