// The emulator's Vortel scenario files are the emulated products of the catalog as they are
// built now (regenerate them with cadro-vortel-scenarios when this fails), and each emulated
// product shows itself where the agent looks for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "common/testing/cadro_root_test.h"

namespace hvx::devices::vortel_emulation {
namespace {

using json = nlohmann::json;

TEST(vortel_scenario_files, match_the_emulated_products_of_the_catalog) {
  const vortelpp_catalog catalog;
  const std::filesystem::path folder = std::filesystem::path(CADRO_SOURCE_DIR) / "tools" / "device_emulator" / "scenarios";
  for (const auto& [name, scenario] : standard_scenarios(catalog)) {
    const auto stored = json::parse(hvx::testing::read_file(folder / name), nullptr, false);
    EXPECT_EQ(stored, scenario) << name << " is out of date";
  }
}

TEST(vortel_scenario_files, a_wired_headset_has_its_hid_usb_and_audio_devices_at_one_place) {
  const vortelpp_catalog catalog;
  const auto hollin = usb_row(catalog, "Hollin", 7);
  emulated_headset h{"hs", {3, 2}, "", "SN-7"};
  const auto entries = wired_headset(hollin, h, 40);
  ASSERT_EQ(entries.size(), 4u);
  const auto& hid = entries[0];
  EXPECT_EQ(hid["kind"], "hid");
  EXPECT_EQ(hid["personality"], "vortel");
  EXPECT_EQ(hid["vortel"]["tag"], "5023");
  // Usage page 0xFF53, usage 0x0404, report id 0x50 (the tag's high byte), 63 bytes after it.
  const std::string descriptor = hid["report_descriptor"];
  EXPECT_EQ(descriptor.substr(0, 12), "0653ff0a0404");
  EXPECT_NE(descriptor.find("8550953f"), std::string::npos) << descriptor;
  EXPECT_EQ(entries[1]["kind"], "usb");
  EXPECT_EQ(entries[1]["ports"], hid["ports"]);
  EXPECT_EQ(entries[1]["serial"], "SN-7");
  const std::string product = entries[1]["product"];
  for (int i : {2, 3}) {
    EXPECT_EQ(entries[i]["kind"], "audio");
    EXPECT_EQ(entries[i]["transport"], "usb ");
    EXPECT_EQ(std::string(entries[i]["uid"]).rfind("AppleUSBAudioEngine:Harvenix:" + product + ":SN-7:", 0), 0u);
  }
  EXPECT_EQ(entries[2]["input_streams"], 1);
  EXPECT_EQ(entries[3]["output_streams"], 1);
  EXPECT_EQ(entries[2]["object_id"], 41);
}

TEST(vortel_scenario_files, a_bluetooth_headset_has_pnp_ids_its_channel_and_audio_at_its_address) {
  const vortelpp_catalog catalog;
  const auto trevvan = bluetooth_row(catalog, "Trevvan");
  emulated_headset h{"bt", {}, "00-1b-66-a0-00-07", "SN-9"};
  const auto entries = bluetooth_headset(trevvan, h);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["kind"], "bluetooth");
  EXPECT_EQ(entries[0]["pnp"]["vendor_id"], trevvan.vendor_id);
  EXPECT_EQ(entries[0]["serial_port"]["channel"], 1);
  EXPECT_EQ(entries[0]["vortel"]["tag"], "13A0");
  EXPECT_EQ(entries[1]["uid"], "00-1b-66-a0-00-07:input");
  EXPECT_EQ(entries[2]["transport"], "blue");
}

TEST(vortel_scenario_files, a_dock_sits_behind_its_hubs_with_its_chips_and_a_headset_in_slot_2) {
  const vortelpp_catalog catalog;
  emulated_headset d{"dk", {4}, "", "DK-1"};
  emulated_headset bridged{"", {}, "00-1b-66-a0-00-09", "BR-1"};
  const auto entries = dock(catalog, usb_row(catalog, "Zubrik", 12), d, bluetooth_row(catalog, "Trevvan"), bridged);
  std::map<std::string, json> by_id;
  for (const auto& e : entries) by_id[e["id"]] = e;
  EXPECT_EQ(by_id["dk-hub-outer"]["ports"], json({4}));
  EXPECT_EQ(by_id["dk-hub-inner"]["ports"], json({4, 1}));
  EXPECT_EQ(by_id["dk-hub-outer"]["product_id"], 0x5401);
  EXPECT_EQ(by_id["dk-hub-inner"]["product_id"], 0x5402);
  EXPECT_EQ(by_id["dk"]["ports"], json({4, 1, 1}));
  EXPECT_EQ(by_id["dk"]["vortel"]["tag"], "0111");
  EXPECT_EQ(by_id["dk-MHUB5411S"]["ports"], json({4, 1}));
  EXPECT_EQ(by_id["dk-AHUB5411S"]["ports"], json({4, 1, 2}));
  EXPECT_EQ(by_id["dk-HHUB5411S"]["ports"], json({4, 1, 3}));
  EXPECT_EQ(by_id["dk-pd"]["ports"], json({4, 2}));
  const auto& vortel = by_id["dk"]["vortel"];
  EXPECT_EQ(vortel["bridge"]["peripherals"][0]["index"], 2);
  EXPECT_FALSE(vortel["bridge"]["peripherals"][0]["vortel"].contains("tag"));
  const std::string record = vortel["speakerphone"]["slots"][0]["record"];
  EXPECT_EQ(vortel["speakerphone"]["slots"][0]["slot"], 2);
  EXPECT_EQ(record.substr(0, 12), "001b66a00009");
}

}  // namespace
}  // namespace hvx::devices::vortel_emulation
