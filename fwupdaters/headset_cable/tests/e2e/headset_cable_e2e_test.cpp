// A wired headset's firmware update through the agent: the device emulator with an emulated
// Morvick (its Vortel HID interface, its USB device given the codec bridge, its audio devices),
// CadroUpdater and CadroAgent under one CADRO_ROOT with the test deployment, the scripted HTTPS
// server as the update service, the installed HeadsetCableUpdater in the executables folder,
// and this test as the user interface on the agent's socket.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/updates/testing/update_testing.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/dfu.pb.h"

namespace {

using hvx::devices::vortelpp_catalog;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::dfu::DfuStatus;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
using nlohmann::json;
using namespace std::chrono_literals;
namespace emu = hvx::devices::vortel_emulation;
namespace pd = hvx::protocol::devices;

constexpr char fw_manifest_path[] = "/api/firmware/manifest/latest";
// Audio-control interface: the class-specific header, then an Extension Unit with id 4.
constexpr char ac_extra[] = "0a240100011900010100" "0f240804da0b010102030000010300";

std::uint8_t swapped(std::uint8_t b) { return static_cast<std::uint8_t>((b << 4) | (b >> 4)); }

// A 1 MB image for the headset's vendor and product id.
std::string image(std::uint16_t vid, std::uint16_t pid) {
  std::string b(0x100000, '\0');
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 7 + 3) % 251);
  b[0x1018] = static_cast<char>(swapped(pid & 0xFF));
  b[0x101A] = static_cast<char>(swapped(pid >> 8));
  b[0x101C] = static_cast<char>(swapped(vid & 0xFF));
  b[0x101E] = static_cast<char>(swapped(vid >> 8));
  const char area[] = {0x55, static_cast<char>(0xA5), 0x0B, 0x20, 0x00, 0x02};
  b.replace(0xF000, sizeof area, area, sizeof area);
  b[0xF008] = 0x50;
  b[0xF009] = 0x40;
  return b;
}

class headset_cable_e2e : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    hvx::update_testing::install_deployment();
    server = std::make_unique<hvx::update_testing::https_server>(root() / "server");
    ASSERT_TRUE(server->started());
  }
  void TearDown() override {
    if (HasFailure() && processes) {
      for (const auto& m : hvx::testing::log_messages(processes->agent_log()))
        if (m.find("FW") != std::string::npos || m.find("fw") != std::string::npos ||
            m.find("pdater") != std::string::npos)
          std::fprintf(stderr, "agent: %s\n", m.c_str());
    }
    ui.reset();
    processes.reset();
    server.reset();
    cadro_root_test::TearDown();
  }
  void command(const json& cmd) { processes->emulator().command(cmd); }

  const vortelpp_catalog catalog;
  std::unique_ptr<hvx::update_testing::https_server> server;
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

TEST_F(headset_cable_e2e, a_wired_headset_is_updated_by_the_installed_headset_cable_updater) {
  const auto row = emu::usb_row(catalog, "Morvick", 7);
  ASSERT_EQ(row.product_id, 0x0A01);
  emu::emulated_headset h{"morvick", {1}, "", "MV-0001"};
  h.present = false;
  auto entries = emu::wired_headset(row, h);
  entries[1]["personality"] = "codec_bridge";
  entries[1]["codec_bridge"] = {{"otp_serial", "OTPSN1"}, {"reset_ms", 100}};
  entries[1]["interfaces"] = json::array({{{"class", 1}, {"subclass", 1}, {"protocol", 0}, {"number", 0}, {"extra", ac_extra}}});

  // The served image and the manifest that offers it for the headset component.
  const auto served = root() / "served" / "morvick.bin";
  hvx::testing::write_file(served, image(static_cast<std::uint16_t>(row.vendor_id), static_cast<std::uint16_t>(row.product_id)));
  hvx::update_testing::response file;
  file.body_file = served.string();
  server->script("/files/morvick.bin", {file});
  const json manifest = {{"name", row.firmware_name},
                         {"ver", "9.9.9"},
                         {"releasedAt", {{"timestamp", 1700000000000}}},
                         {"headset",
                          {{"ver", "9.9.9"},
                           {"url", server->url("/files/morvick.bin")},
                           {"metadata",
                            {{"filename", "morvick.bin"},
                             {"size", 0x100000},
                             {"hash", {{"alg", "SHA_512"}, {"base64", hvx::update_testing::openssl_sha512_base64(served)}}}}}}}};
  const std::string text = manifest.dump(2);
  server->script(fw_manifest_path,
                 {{200,
                   {{"X-Hvx-Sig", hvx::update_testing::signing_keys::instance().signature_value(
                                      text, hvx::update_testing::signing_keys::key2)},
                    {"Content-Type", "application/json"}},
                   text}});

  // The installed program, as the installer places it.
  const auto program = hvx::util::paths::app_executables_folder() / "HeadsetCableUpdater";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(HEADSET_CABLE_UPDATER, program, std::filesystem::copy_options::overwrite_existing);
  // The updaters take firmware only beside an installed application.
  hvx::testing::write_file(program.parent_path() / "Cadro", "");

  const std::string features = "FWUpdateManifestUrl = \"" + server->url(fw_manifest_path) +
                               "\"\ntest_routes_enabled = true\nfwu_time_percent = 2\n"
                               "vortel_transport_period_ms = 50\nvortel_delayed_start_ms = 100\n";
  processes = std::make_unique<suite>(root(), json{{"devices", entries}}, features);
  ASSERT_TRUE(processes->emulator_ready());
  ASSERT_TRUE(processes->start());
  ui = std::make_unique<api_client>(processes->socket_path());
  ASSERT_TRUE(ui->connected());
  ASSERT_TRUE(ui->subscribe("/devices/arrival"));
  command({{"cmd", "plug"}, {"device", "morvick-usb"}});
  command({{"cmd", "plug"}, {"device", "morvick"}});
  ASSERT_TRUE(eventually([&] { return processes->emulator().requests("hid_output").size() >= 5; }, 10s));
  command({{"cmd", "plug"}, {"device", "morvick-mic"}});
  command({{"cmd", "plug"}, {"device", "morvick-speaker"}});
  auto arrived = ui->wait_for_broadcast("/devices/arrival", 20s);
  ASSERT_TRUE(arrived);
  pd::Device device;
  ASSERT_TRUE(arrived->payload().UnpackTo(&device));
  const std::string id = device.id();

  ASSERT_TRUE(eventually(
      [&] {
        pd::FirmwareNewInfo info;
        auto reply = ui->ask(Message::GET, "/devices/" + id + "/update_info", nullptr, 10s);
        return reply && reply->payload().UnpackTo(&info) && info.version() == "9.9.9";
      },
      30s));
  ASSERT_TRUE(ui->subscribe("/dfu_progress"));
  auto started = ui->ask(Message::SET, "/dfu/" + id, nullptr, 20s);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->result().code(), Result::SUCCESS);
  std::vector<std::pair<int, float>> steps;
  std::string failure;
  while (auto b = ui->wait_for_broadcast("/dfu_progress", 60s)) {
    DfuStatus s;
    b->payload().UnpackTo(&s);
    if (s.device_id() != id) continue;
    steps.emplace_back(s.step(), s.percent());
    failure = s.error_message();
    if (s.step() == DfuStatus::DFU_ENDED || s.step() == DfuStatus::DFU_FAILED) break;
  }
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), (std::pair<int, float>{DfuStatus::DFU_ENDED, 100})) << failure;
  // The headset's flash holds the image, its tag written back last.
  const auto dump = root() / "dump.bin";
  ASSERT_TRUE(processes->emulator()
                  .command({{"cmd", "personality"}, {"device", "morvick-usb"}, {"action", "dump_firmware"}, {"file", dump.string()}})
                  .value("ok", false));
  const std::string flash = hvx::testing::read_file(dump);
  ASSERT_EQ(flash.size(), 0x200000u);
  EXPECT_EQ(static_cast<unsigned char>(flash[0xF000]), 0x55);
  EXPECT_TRUE(flash.substr(0, 0x1000) == hvx::testing::read_file(served).substr(0, 0x1000));
}

}  // namespace
