// The silent firmware update against an emulated headset in the emulator process: the image
// goes up in padded chunks on the worker, a lost chunk resumes from the offset the headset
// reports, and the installation waits for an opportunity the headset's kind accepts.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/vortel/protocol/dfu_features.h"
#include "agent/devices/vortel/protocol/vpp_device.h"
#include "agent/devices/vortel/vpp_silent_fw_update.h"
#include "bus_rig.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/settings.h"

namespace hvx::devices {
namespace {

using hvx::testing::eventually;
using namespace std::chrono_literals;

constexpr int dfu_index = 7;

nlohmann::json headset_with_dfu() {
  nlohmann::json vortel = {{"tag", "5023"},
                           {"features", {{{"id", "0100"}, {"index", 1}}, {{"id", "010A"}, {"index", dfu_index}}}},
                           {"info", vortelpp::testing::identity(0x22, "HS-9")},
                           // Installed without a reboot: the install-complete event comes on
                           // the connection the update runs on.
                           {"dfu", {{"chunk_size", 256}, {"reboots", false}}}};
  return vortelpp::testing::vortel_hid_entry("hs", 0x0A11, vortel, 64);
}

class silent_update : public hvx::framework_testing::logged_test {
 protected:
  void SetUp() override {
    logged_test::SetUp();
    hvx::encrypted_settings::create();
    rig = std::make_unique<vortelpp::testing::bus_rig>(std::vector<nlohmann::json>{headset_with_dfu()});
    // A lost chunk times out after 300 ms instead of the link's 2 s.
    vortelpp::VppDevice::Options options;
    options.longest_wait = 300ms;
    device = std::make_shared<vortelpp::VppDevice>(rig->hid("hs", 64), 0x0D, 0x5023, false, options);
    ASSERT_TRUE(device->init());
    ASSERT_EQ(device->validate(2000), 0);
    dfu = vortelpp::obtainFeature<vortelpp::Feature010AiGenericDFU>(*device, 2000);
    ASSERT_NE(dfu, nullptr);
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    image = root() / "image.bin";
    hvx::testing::write_file(image, bytes);
    digest_hex = hvx::testing::run_command("openssl dgst -sha256 -r " + image.string()).output.substr(0, 64);
  }
  void TearDown() override {
    if (HasFailure()) for (const auto& m : log_->messages()) std::fprintf(stderr, "LOG %s\n", m.c_str());
    update.reset();
    worker.reset();
    if (device) device->deinit();
    rig.reset();
    hvx::encrypted_settings::release();
    logged_test::TearDown();
  }
  void make_update(product_kind kind) {
    key = {kind, "hs-codename", "HS-9"};
    update = std::make_unique<vpp_silent_fw_update>(key, true, *dfu, *worker, 50ms);
  }
  // The updater told that it may start starts with the image, as the image fetcher does.
  void run() {
    update->init([this] { update->start(image); });
  }
  // The headset event the update waits for, read on its worker, where the update changes it.
  int awaited_event() {
    std::promise<int> event;
    worker->post_task([&] { event.set_value(update->awaited_event()); }, nullptr);
    return event.get_future().get();
  }
  // The headset's transfer as it reports it.
  nlohmann::json dfu_state() { return rig->personality("hs", {{"action", "dfu_state"}})["dfu"]; }
  bool installation_ended() {
    device_settings::setting_value value;
    return device_settings::get_value(key, "silent_fw_installation", value) && value.has_bool_value() &&
           !value.bool_value();
  }
  // The chunks the headset was sent: the requests to the DFU feature's function 1. A report is
  // [tag, 2][length][control][payload]; the first fragment of a message carries the index and
  // the function with the software id, and control bit 0 says that another fragment follows.
  int chunk_writes() {
    int n = 0;
    bool first = true;
    for (const auto& out : rig->hid_outputs()) {
      const int control = std::stoi(out.substr(6, 2), nullptr, 16);
      if (first && out.substr(8, 2) == "07" && out.substr(10, 1) == "1") ++n;
      first = (control & 1) == 0;
    }
    return n;
  }

  std::unique_ptr<vortelpp::testing::bus_rig> rig;
  std::shared_ptr<vortelpp::VppDevice> device;
  std::shared_ptr<vortelpp::Feature010AiGenericDFU> dfu;
  std::unique_ptr<hvx::framework_testing::test_worker> worker = std::make_unique<hvx::framework_testing::test_worker>();
  device_key key;
  std::unique_ptr<vpp_silent_fw_update> update;
  std::filesystem::path image;
  std::string digest_hex;
};

TEST_F(silent_update, a_thousand_bytes_go_up_in_four_padded_chunks_and_are_installed) {
  make_update(kinds::primary_earbud);
  run();
  ASSERT_TRUE(eventually([&] { return installation_ended(); }, 20s));
  const auto state = dfu_state();
  EXPECT_EQ(state["offset"], 1024) << "1000 bytes and 24 of padding";
  EXPECT_EQ(state["state"], 0) << "confirmed";
  EXPECT_EQ(state["digest"], digest_hex);
  EXPECT_EQ(chunk_writes(), 4);
  for (const char* line : {"[vpp_silent_fw_update] Progress [25]", "[vpp_silent_fw_update] Progress [51]",
                           "[vpp_silent_fw_update] Progress [76]", "[vpp_silent_fw_update] Preparation complete",
                           "[vpp_silent_fw_update] Verification complete", "[vpp_silent_fw_update] Installation started",
                           "[vpp_silent_fw_update] Installation complete"}) {
    EXPECT_EQ(count_log(line), 1) << line;
  }
  EXPECT_EQ(count_log("[vpp_silent_fw_update] Progress [0]"), 0);
  EXPECT_EQ(count_log("[vpp_silent_fw_update] State [0] Offset [0] FW size [1024] SHA equal [0]"), 1);
}

TEST_F(silent_update, a_chunk_that_times_out_resumes_from_the_headsets_offset) {
  make_update(kinds::primary_earbud);
  // The state read of init and of its second look, the one before the upload, the
  // preparation and two chunks arrive; the third chunk is lost.
  ASSERT_EQ(rig->personality("hs", {{"action", "fault"}, {"fault", "ignore"}, {"after", 6}})["ok"], true);
  run();
  ASSERT_TRUE(eventually([&] { return installation_ended(); }, 20s));
  EXPECT_EQ(count_log("[vpp_silent_fw_update] Continuing upload from offset [512]"), 1);
  // Sent again from byte 512: 488 bytes and 24 of padding, in two chunks.
  EXPECT_EQ(dfu_state()["offset"], 1024);
  EXPECT_EQ(chunk_writes(), 5);
  for (const char* line : {"[vpp_silent_fw_update] Progress [25]", "[vpp_silent_fw_update] Progress [51]",
                           "[vpp_silent_fw_update] Progress [76]", "[vpp_silent_fw_update] Installation complete"}) {
    EXPECT_EQ(count_log(line), 1) << line;
  }
}

TEST_F(silent_update, a_headset_holding_the_image_installs_only_on_an_opportunity_its_kind_takes) {
  // The image is already on the headset and verified (state 3).
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(std::stoi(digest_hex.substr(2 * i, 2), nullptr, 16));
  std::uint16_t chunk = 0;
  std::uint8_t preparation = 0;
  ASSERT_TRUE(dfu->prepareDFU(digest, chunk, preparation));
  const std::string bytes = hvx::testing::read_file(image);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const auto piece = bytes.substr(at, chunk);
    ASSERT_EQ(dfu->writeChunk(std::vector<std::uint8_t>(piece.begin(), piece.end())), 0);
  }
  std::uint8_t status = 1;
  ASSERT_TRUE(dfu->verify(status));
  ASSERT_EQ(dfu_state()["state"], 3);
  const int written = chunk_writes();

  make_update(kinds::vortel_headset);
  run();
  ASSERT_TRUE(eventually([&] { return awaited_event() == 3; }, 10s));
  EXPECT_EQ(count_log("[vpp_silent_fw_update] State [3] Offset [1000] FW size [1024] SHA equal [1]"), 1);
  EXPECT_EQ(chunk_writes(), written) << "nothing uploaded again";
  // A headset outside the earbuds takes only a first byte 0 with a second of 5 or more. The
  // install-complete event that follows, not awaited, only says so once the worker has handled
  // the two before it.
  for (const auto& [function, data] : std::vector<std::pair<int, std::string>>{{5, "0100"}, {5, "0004"}, {3, "00"}}) {
    rig->personality("hs", {{"action", "event"}, {"feature", "010A"}, {"function", function}, {"data", data}});
  }
  ASSERT_TRUE(eventually([&] { return count_log("[vpp_silent_fw_update] Headset awaits confirmation") == 1; }));
  EXPECT_EQ(awaited_event(), 3);
  EXPECT_EQ(dfu_state()["state"], 3);
  rig->personality("hs", {{"action", "event"}, {"feature", "010A"}, {"function", 5}, {"data", "0005"}});
  ASSERT_TRUE(eventually([&] { return installation_ended(); }, 10s));
  EXPECT_EQ(dfu_state()["state"], 0);
  EXPECT_EQ(count_log("[vpp_silent_fw_update] Installation started"), 1);
}

}  // namespace
}  // namespace hvx::devices
