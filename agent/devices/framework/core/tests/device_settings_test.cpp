// The per-device settings store inside the real encrypted settings.
#include "agent/devices/framework/core/device_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "common/util/keychain.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace {

using namespace hvx::devices;
namespace ds = hvx::devices::device_settings;
using json = nlohmann::json;
using ds::DeviceSettings;
using ds::DeviceSettingsList;

// Creates the encrypted settings for each test and releases them afterwards. The stored document
// is checked through the file, so a passing test shows that a write reached the disk.
class device_settings_test : public hvx::framework_testing::logged_test {
 protected:
  void SetUp() override {
    logged_test::SetUp();
    hvx::encrypted_settings::create();
  }
  void TearDown() override {
    hvx::encrypted_settings::release();
    logged_test::TearDown();
  }
  // What the encrypted file holds now, decrypted.
  json stored() {
    std::string text = hvx::testing::read_file(hvx::util::paths::encrypted_settings_file());
    // Decrypts the text in place, and the parse below reads the result. EXPECT is used because
    // ASSERT works only in functions that return nothing.
    EXPECT_TRUE(hvx::util::keychain::decrypt_settings_text(text));
    return json::parse(text);
  }
  int parse_errors() { return count_log("[Device settings] Cannot parse device settings"); }
  // Its key text is CAMERA_2B9A_0101_cam_SN1: the name of type 1, the id and the serial, joined by
  // underscores.
  device_key camera{1, "2B9A_0101_cam", "SN1"};
};

TEST_F(device_settings_test, key_texts_name_the_type_keep_the_id_and_mask_high_serial_bytes) {
  EXPECT_EQ(ds::make_key({1, "id", "SN"}), "CAMERA_id_SN");
  // The accented letter is two bytes, so the serial gets two underscores (A__Z), while the same
  // bytes in the id are kept.
  EXPECT_EQ(ds::make_key({18, "dock\xC3\xA9", "A\xC3\xA9Z"}), "HUB_dock\xC3\xA9_A__Z");
  // Marks the edge of the masking: 0x7F is replaced, while the tilde just below it and the control
  // byte 0x01 stay.
  EXPECT_EQ(ds::make_key({22, "p", "a\x7F\x01~"}), "PRESENTER_p_a_\x01~");
  // Types 21 and 0 have no name and read INVALID. An empty serial still leaves its separator at
  // the end.
  EXPECT_EQ(ds::make_key({21, "x", ""}), "INVALID_x_");
  EXPECT_EQ(ds::make_key({0, "x", "s"}), "INVALID_x_s");
}

TEST_F(device_settings_test, the_first_write_creates_the_list_with_every_field_printed) {
  hvx::encrypted_settings::instance()->set_string("other", "kept");
  // Too large for 32 bits. The JSON form of protobuf writes 64-bit integers as strings, hence the
  // quotes around the number in the expected document.
  ASSERT_TRUE(ds::set_int(camera, "zoom", 1234567890123LL));
  const auto document = stored();
  EXPECT_EQ(document["other"], "kept");
  EXPECT_EQ(document["devicesSettings"],
            json::parse(R"([{"deviceId":"CAMERA_2B9A_0101_cam_SN1","settings":[{"param":"zoom","intValue":"1234567890123"}]}])"));
}

TEST_F(device_settings_test, a_value_set_again_moves_to_the_end_with_its_new_kind) {
  ASSERT_TRUE(ds::set_bool(camera, "hdr", true));
  ASSERT_TRUE(ds::set_double(camera, "gain", 0.5));
  // Replaces the boolean instead of adding a second "hdr": the order goes from hdr, gain to gain,
  // hdr.
  ASSERT_TRUE(ds::set_string(camera, "hdr", "auto"));
  DeviceSettings entry;
  ASSERT_TRUE(ds::get_entry(camera, entry));
  ASSERT_EQ(entry.settings_size(), 2);
  EXPECT_EQ(entry.settings(0).param(), "gain");
  EXPECT_EQ(entry.settings(1).param(), "hdr");
  EXPECT_EQ(entry.settings(1).string_value(), "auto");
  ds::setting_value value;
  ASSERT_TRUE(ds::get_value(camera, "gain", value));
  EXPECT_DOUBLE_EQ(value.double_value(), 0.5);
}

TEST_F(device_settings_test, unknown_devices_read_as_empty_entries_and_missing_values) {
  DeviceSettings entry;
  // Reading an entry for an unknown device succeeds with just the device id filled in, while
  // reading a single value fails. Neither read creates the file.
  ASSERT_TRUE(ds::get_entry(camera, entry));
  EXPECT_EQ(entry.device_id(), "CAMERA_2B9A_0101_cam_SN1");
  EXPECT_EQ(entry.settings_size(), 0);
  ds::setting_value value;
  EXPECT_FALSE(ds::get_value(camera, "zoom", value));
  EXPECT_FALSE(std::filesystem::exists(hvx::util::paths::encrypted_settings_file()));
}

TEST_F(device_settings_test, messages_are_stored_as_compact_json_text_and_read_back) {
  hvx::protocol::devices::CommonSettings common;
  common.set_persistence(hvx::protocol::devices::CommonSettings::MODEL);
  common.set_cadro_managed(true);
  ASSERT_TRUE(ds::set_message(camera, "common", common));
  ASSERT_TRUE(ds::set_bool(camera, "flag", true));
  ds::setting_value value;
  ASSERT_TRUE(ds::get_value(camera, "common", value));
  // The enum is stored by its name and the field names are in camel case, with no spaces.
  EXPECT_EQ(value.string_value(), R"({"persistence":"MODEL","cadroManaged":true})");
  hvx::protocol::devices::CommonSettings back;
  ASSERT_TRUE(ds::get_message(camera, "common", back));
  EXPECT_TRUE(back.cadro_managed());
  // The stored value is a boolean and not message text, so it can't be read as a message.
  EXPECT_FALSE(ds::get_message(camera, "flag", back));

  ASSERT_TRUE(ds::set_global_message("sync", common));
  ASSERT_TRUE(ds::get_global_message("sync", back));
  // Global messages share the list with the devices, under an id of their own. The camera was
  // written first, so this entry has index 1.
  EXPECT_EQ(stored()["devicesSettings"][1]["deviceId"], "global");
}

TEST_F(device_settings_test, erase_removes_the_entry_and_rewrites_the_list_even_without_one) {
  ASSERT_TRUE(ds::set_bool(camera, "hdr", true));
  device_key other{7, "head", "S2"};
  ASSERT_TRUE(ds::set_bool(other, "mute", false));
  ds::erase(camera);
  ds::setting_value value;
  EXPECT_FALSE(ds::get_value(camera, "hdr", value));
  EXPECT_TRUE(ds::get_value(other, "mute", value));
  // The camera has no entry any more; erasing it again must leave the other device's entry as it
  // is.
  ds::erase(camera);
  EXPECT_EQ(stored()["devicesSettings"].size(), 1u);
}

TEST_F(device_settings_test, modify_all_edits_every_entry_at_once) {
  ASSERT_TRUE(ds::set_string(camera, "profile.app", "x"));
  ASSERT_TRUE(ds::set_string({7, "head", "S2"}, "profile.app", "y"));
  ds::modify_all([](DeviceSettingsList& list) {
    for (auto& entry : *list.mutable_devices_settings()) entry.clear_settings();
  });
  // An entry without settings stays in the list, and its empty field is written as an empty array.
  for (const auto& entry : stored()["devicesSettings"]) EXPECT_EQ(entry["settings"], json::array());
}

TEST_F(device_settings_test, an_unreadable_stored_list_fails_everything_and_is_never_overwritten) {
  // "colour" is not a field of the stored message, so parsing the list fails although the text is
  // valid JSON.
  const auto bad = json::parse(R"([{"deviceId":"x","colour":1}])");
  hvx::encrypted_settings::instance()->set_json("devicesSettings", bad);
  ds::setting_value value;
  DeviceSettings entry;
  EXPECT_FALSE(ds::set_bool(camera, "hdr", true));
  EXPECT_FALSE(ds::get_value(camera, "hdr", value));
  EXPECT_FALSE(ds::get_entry(camera, entry));
  ds::erase(camera);
  // Would empty the list if it ran on a failed parse; the stored text below must be unchanged.
  ds::modify_all([](DeviceSettingsList& list) { list.Clear(); });
  EXPECT_EQ(stored()["devicesSettings"], bad);
  // One line for each of the five calls above: set, get value, get entry, erase and modify.
  EXPECT_EQ(parse_errors(), 5);
}

}  // namespace
