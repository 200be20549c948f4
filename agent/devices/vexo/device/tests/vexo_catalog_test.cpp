// The Vexo product table against the columns it must have, and its lookups' tie-breaks.
#include "agent/devices/vexo/device/vexo_catalog.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/util/features.h"

namespace hvx::devices {
namespace {

class flags_scope {
 public:
  explicit flags_scope(const std::string& text) {
    hvx::features::release();
    hvx::features::create(text);
  }
  ~flags_scope() { hvx::features::release(); }
};

std::size_t count_rows(const vexo_catalog& catalog, const std::function<bool(const vexo_nameplate&)>& test) {
  std::size_t n = 0;
  for (const auto& row : catalog.rows()) n += test(row) ? 1 : 0;
  return n;
}

TEST(VexoCatalog, TheTableHasTheColumnsOfTheProductData) {
  flags_scope flags("");
  const vexo_catalog catalog;
  const auto& rows = catalog.rows();
  ASSERT_EQ(rows.size(), 225u);

  std::map<int, std::size_t> kinds;
  std::map<int, std::size_t> markets, visibilities;
  std::map<std::uint16_t, std::vector<const vexo_nameplate*>> ids;
  std::set<std::string> codenames;
  for (const auto& row : rows) {
    ++kinds[row.kind];
    ++markets[static_cast<int>(row.market_type)];
    ++visibilities[row.visibility];
    ids[row.product_id].push_back(&row);
    codenames.insert(row.codename);
    EXPECT_EQ(row.vendor_id, vexo_vendor_id);
    EXPECT_FALSE(row.model_name.empty()) << row.display_name;
  }
  EXPECT_EQ(kinds, (std::map<int, std::size_t>{{13, 160}, {14, 1}, {15, 57}, {19, 5}, {20, 2}}));
  EXPECT_EQ(markets, (std::map<int, std::size_t>{{0, 1}, {1, 43}, {2, 181}}));
  EXPECT_EQ(visibilities, (std::map<int, std::size_t>{{0, 2}, {1, 43}, {2, 180}}));
  EXPECT_EQ(ids.size(), 123u);
  EXPECT_EQ(codenames.size(), 113u);

  std::size_t shared_ids = 0, largest = 0, only_variant = 0;
  for (const auto& [id, group] : ids) {
    if (group.size() > 1) ++shared_ids;
    largest = std::max(largest, group.size());
    bool has_zero = false;
    std::set<int> variants;
    for (const auto* row : group) {
      has_zero |= row->extended_model_id == 0;
      variants.insert(row->extended_model_id);
      // Rows of one id never differ in kind, market or visibility.
      EXPECT_EQ(row->kind, group.front()->kind);
      EXPECT_EQ(row->market_type, group.front()->market_type);
      EXPECT_EQ(row->visibility, group.front()->visibility);
    }
    EXPECT_EQ(variants.size(), group.size()) << "rows of one id differ in their extended model id";
    if (!has_zero) ++only_variant;
  }
  EXPECT_EQ(shared_ids, 24u);
  EXPECT_EQ(largest, 14u);
  EXPECT_EQ(only_variant, 1u);

  const std::set<int> allowed_variants = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 32, 33, 34, 35};
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.extended_model_id == 0; }), 122u);
  for (const auto& row : rows) {
    if (row.extended_model_id == 0) continue;
    EXPECT_EQ(row.kind, 13);
    EXPECT_TRUE(allowed_variants.count(row.extended_model_id)) << int(row.extended_model_id);
  }

  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.second_product_id != 0; }), 26u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.second_product_id != 0 && r.kind == 13; }), 18u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.second_product_id != 0 && r.kind == 15; }), 8u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.second_product_id == r.product_id; }), 4u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.market_type == 1 && r.kind == 13; }), 29u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.market_type == 1 && r.kind == 15; }), 14u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.visibility == 1 && r.kind == 13; }), 21u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.visibility == 1 && r.kind == 15; }), 22u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.visibility == 0 && r.kind == 15; }), 2u);

  const auto mouse = [](const vexo_nameplate& r) { return r.kind == 13 || r.kind == 14; };
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return !r.firmware_name.empty(); }), 83u);
  EXPECT_EQ(count_rows(catalog, [&](const auto& r) { return !r.firmware_name.empty() && mouse(r); }), 40u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return !r.firmware_name.empty() && r.kind == 15; }), 37u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return !r.firmware_name.empty() && r.kind >= 19; }), 6u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.update_mode == 10; }), 6u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.update_mode != 0 && r.update_mode != 10; }), 0u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return !r.min_firmware_version.empty(); }), 3u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.device_rename; }), 7u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.name_from_device; }), 1u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.twin_tracking; }), 6u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.brightness_max; }), 3u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.rgb_light; }), 3u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return !r.battery_status; }), 11u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return !r.battery_status && r.kind >= 19; }), 7u);
  EXPECT_EQ(count_rows(catalog, [&](const auto& r) { return !r.battery_status && mouse(r); }), 3u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return !r.battery_status && r.kind == 15; }), 1u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.left_handed; }), 2u);
  EXPECT_EQ(count_rows(catalog, [&](const auto& r) { return r.swap_buttons && mouse(r); }), 125u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.swap_buttons; }), 125u);
  EXPECT_EQ(count_rows(catalog, [&](const auto& r) { return r.scroll_action && mouse(r); }), 8u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.light_measurement && r.kind == 15; }), 3u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.light_measurement; }), 3u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.haptic_feedback; }), 4u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.silent_fw_transfer || r.silent_fw_option; }), 0u);

  // The lights come first: seven rows, every one with the updater component.
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& light = rows[i];
    EXPECT_TRUE(light.kind == 19 || light.kind == 20);
    EXPECT_EQ(light.second_product_id, 0);
    EXPECT_EQ(light.extended_model_id, 0);
    EXPECT_EQ(light.visibility, 2);
    ASSERT_EQ(light.firmware_components.size(), 1u);
    EXPECT_EQ(light.firmware_components[0].key, "firmware");
    EXPECT_EQ(light.firmware_components[0].updater, "VexoUpdater");
    EXPECT_TRUE(light.firmware_components[0].image_kinds.empty());
    EXPECT_EQ(light.firmware_components[0].method, 2u);
  }
  EXPECT_EQ(rows[0].market_type, 0u);
  EXPECT_EQ(rows[0].update_mode, 0u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.min_firmware_version == "1.2.73" && r.rgb_light; }), 3u);
}

TEST(VexoCatalog, TheFlagsAddPresentersAndTheGatedMiceFirmware) {
  flags_scope flags("presenters_support_enabled = true\nstervo_dfu_enabled = true\n");
  const vexo_catalog catalog;
  ASSERT_EQ(catalog.rows().size(), 230u);
  std::set<std::uint16_t> ids;
  std::set<std::string> codenames;
  for (const auto& row : catalog.rows()) {
    ids.insert(row.product_id);
    codenames.insert(row.codename);
  }
  EXPECT_EQ(ids.size(), 125u);
  EXPECT_EQ(codenames.size(), 115u);

  const auto presenters = [](const vexo_nameplate& r) { return r.kind == 22; };
  EXPECT_EQ(count_rows(catalog, presenters), 5u);
  for (const auto& row : catalog.rows()) {
    if (row.kind != 22) continue;
    EXPECT_EQ(row.market_type, 2u);
    EXPECT_EQ(row.visibility, 2);
    EXPECT_EQ(row.battery_status, 1);
    EXPECT_NE(row.second_product_id, 0);
    EXPECT_EQ(row.update_mode, 0u);
    EXPECT_TRUE(row.firmware_components.empty());
    EXPECT_EQ(row.codename, row.firmware_name);
    EXPECT_EQ(row.codename, row.model_name);
  }
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.second_product_id != 0; }), 31u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return !r.firmware_name.empty(); }), 83u + 4u + 5u);
  EXPECT_EQ(count_rows(catalog, [](const auto& r) { return r.update_mode == 10; }), 10u);

  // The gated mice: haptics and swapped buttons always, the firmware only with the flag.
  std::size_t gated = 0;
  for (const auto& row : catalog.rows()) {
    if (!row.silent_fw_transfer) continue;
    ++gated;
    EXPECT_EQ(row.haptic_feedback, 1);
    EXPECT_EQ(row.swap_buttons, 1);
    EXPECT_EQ(row.silent_fw_option, 1);
    EXPECT_EQ(row.update_mode, 10u);
    EXPECT_EQ(row.firmware_name, row.model_name);
    ASSERT_EQ(row.firmware_components.size(), 1u);
    EXPECT_EQ(row.firmware_components[0].updater, "VexoUpdater");
    EXPECT_TRUE(vexo_nameplate_capabilities(row).silent_fw_transfer());
  }
  EXPECT_EQ(gated, 4u);
}

TEST(VexoCatalog, WithoutTheFlagsNoPresenterIsKnownAndTheGatedMiceAreNotUpdated) {
  flags_scope flags("");
  const vexo_catalog catalog;
  ASSERT_EQ(catalog.rows().size(), 225u) << "the table is built at its first use";
  flags_scope on("presenters_support_enabled = true\n");
  const vexo_catalog with_presenters;
  const vexo_nameplate* presenter = nullptr;
  for (const auto& row : with_presenters.rows()) {
    if (row.kind == 22) presenter = &row;
  }
  ASSERT_NE(presenter, nullptr);
  device_detection::hid_info hid;
  hid.vendor_id = presenter->vendor_id;
  hid.product_id = presenter->product_id;
  hid.usage_page = 0xFF43;
  hid.usage = 0x0202;
  EXPECT_EQ(with_presenters.find_hid_interface(hid), 22);
  EXPECT_EQ(catalog.find_hid_interface(hid), 0);
  vexo_nameplate out;
  EXPECT_FALSE(catalog.find_nameplate(presenter->vendor_id, presenter->product_id, 0, out));
  std::vector<hid_usage_match> filters;
  catalog.collect_hid_usages(filters);
  for (const auto& f : filters) EXPECT_NE(f.product_id, presenter->product_id);
  for (const auto& entry : catalog.receiver_entries()) EXPECT_NE(entry.product_id, presenter->product_id);

  for (const auto& row : catalog.rows()) {
    if (!row.haptic_feedback) continue;
    EXPECT_EQ(row.swap_buttons, 1);
    EXPECT_TRUE(row.firmware_name.empty());
    EXPECT_EQ(row.update_mode, 0u);
    EXPECT_TRUE(row.firmware_components.empty());
    EXPECT_EQ(row.silent_fw_transfer, 0);
    EXPECT_FALSE(vexo_nameplate_capabilities(row).silent_fw_transfer());
    EXPECT_TRUE(vexo_nameplate_capabilities(row).haptic_feedback());
  }
}

vexo_nameplate row_of(std::uint16_t pid, std::uint8_t variant, int kind, const char* codename, const char* name) {
  vexo_nameplate row;
  row.vendor_id = vexo_vendor_id;
  row.product_id = pid;
  row.extended_model_id = variant;
  row.kind = kind;
  row.codename = codename;
  row.display_name = name;
  row.visibility = listed;
  return row;
}

TEST(VexoCatalog, LookupsTakeTheExactVariantOrVariantZeroAndTheFirstRowInTableOrder) {
  const vexo_catalog catalog({row_of(0x1001, 3, 13, "alpha", "three"), row_of(0x1001, 0, 13, "alpha", "zero"),
                              row_of(0x1001, 5, 13, "alpha", "five"), row_of(0x1002, 4, 13, "beta", "only four"),
                              row_of(0x1003, 0, 15, "gamma", "keys"), row_of(0x1004, 0, 14, "alpha", "update"),
                              row_of(0x1005, 0, 13, "", "nameless"), row_of(0x1006, 0, 15, "delta", "one"),
                              row_of(0x1006, 0, 13, "delta", "two")});
  struct lookup {
    std::uint16_t pid;
    std::uint8_t variant;
    const char* expected;  // null: not found
  };
  for (const auto& c : std::vector<lookup>{{0x1001, 5, "five"}, {0x1001, 3, "three"}, {0x1001, 9, "zero"},
                                           {0x1002, 4, "only four"}, {0x1002, 0, nullptr}, {0x1002, 7, nullptr},
                                           {0x1009, 0, nullptr}}) {
    vexo_nameplate out;
    out.display_name = "untouched";
    const bool found = catalog.find_nameplate(vexo_vendor_id, c.pid, c.variant, out);
    EXPECT_EQ(found, c.expected != nullptr) << c.pid << " " << int(c.variant);
    EXPECT_EQ(out.display_name, c.expected ? c.expected : "untouched");
  }
  vexo_nameplate wrong_vendor;
  EXPECT_FALSE(catalog.find_nameplate(0x046d, 0x1001, 0, wrong_vendor));

  // The twin of a mouse is the update form of its codename; the first row of the id decides.
  twin_ids twin;
  ASSERT_TRUE(catalog.find_twin(vexo_vendor_id, 0x1001, twin));
  EXPECT_EQ(twin.vendor_id, vexo_vendor_id);
  EXPECT_EQ(twin.product_id, 0x1004u);
  ASSERT_TRUE(catalog.find_twin(vexo_vendor_id, 0x1004, twin));
  EXPECT_EQ(twin.product_id, 0x1001u);
  EXPECT_FALSE(catalog.find_twin(vexo_vendor_id, 0x1003, twin)) << "a keyboard has no twin kind";
  EXPECT_FALSE(catalog.find_twin(vexo_vendor_id, 0x1005, twin)) << "an empty codename";
  EXPECT_FALSE(catalog.find_twin(vexo_vendor_id, 0x1002, twin)) << "no row of the twin kind";
  EXPECT_FALSE(catalog.find_twin(vexo_vendor_id, 0x1006, twin)) << "the first row of the id is a keyboard";

  device_detection::hid_info hid;
  hid.vendor_id = vexo_vendor_id;
  hid.product_id = 0x1006;
  hid.usage_page = 0xFF00;
  hid.usage = 0x0002;
  EXPECT_EQ(catalog.find_hid_interface(hid), 15);
  hid.usage_page = 0xFF43;
  hid.usage = 0x0202;
  EXPECT_EQ(catalog.find_hid_interface(hid), 15);
  hid.product_id = 0x1004;
  EXPECT_EQ(catalog.find_hid_interface(hid), 0) << "the mouse's update form has only the 0xFF00 interface";
  hid.usage_page = 0xFF00;
  hid.usage = 0x0002;
  EXPECT_EQ(catalog.find_hid_interface(hid), 14);
}

TEST(VexoCatalog, HidFiltersRepeatForRowsThatShareIds) {
  const vexo_catalog catalog({row_of(0x1001, 0, 13, "a", "m"), row_of(0x1001, 1, 13, "a", "m"),
                              row_of(0x1010, 0, 19, "l", "light"), row_of(0x1011, 0, 20, "l", "light fw"),
                              row_of(0x1012, 0, 22, "p", "presenter"), row_of(0x1013, 0, 16, "t", "trackball")});
  std::vector<hid_usage_match> filters;
  catalog.collect_hid_usages(filters);
  std::vector<std::tuple<int, int, int>> got;
  for (const auto& f : filters) {
    EXPECT_EQ(f.vendor_id, vexo_vendor_id);
    got.emplace_back(f.product_id, f.usage_page, f.usage);
  }
  EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{0x1001, 0xFF43, 0x0202}, {0x1001, 0xFF00, 0x0002},
                                                         {0x1001, 0xFF43, 0x0202}, {0x1001, 0xFF00, 0x0002},
                                                         {0x1010, 0xFF43, 0x0202}, {0x1011, 0xFF00, 0x0002},
                                                         {0x1012, 0xFF43, 0x0202}}));
}

TEST(VexoCatalog, ThePortfolioNamesListedProductsOnce) {
  auto hidden = row_of(0x1003, 0, 15, "h", "Hidden Keys");
  hidden.visibility = hvx::devices::hidden;
  auto unlisted = row_of(0x1004, 0, 15, "u", "Unlisted Keys");
  unlisted.visibility = supported;
  const vexo_catalog catalog({row_of(0x1001, 0, 13, "a", "Glide"), row_of(0x1001, 1, 13, "a", "Glide"), hidden,
                              unlisted, row_of(0x1005, 0, 14, "a", "Glide Update"), row_of(0x1006, 0, 19, "l", "Lamp"),
                              row_of(0x1007, 0, 20, "l", "Lamp Update"), row_of(0x1008, 0, 15, "k", "Keys")});
  product_portfolio portfolio;
  catalog.add_to_portfolio(portfolio);
  const auto listed = portfolio.to_protocol();
  EXPECT_EQ(std::vector<std::string>(listed.mouses().begin(), listed.mouses().end()), std::vector<std::string>{"Glide"});
  EXPECT_EQ(std::vector<std::string>(listed.keyboards().begin(), listed.keyboards().end()),
            std::vector<std::string>{"Keys"});
  EXPECT_EQ(std::vector<std::string>(listed.streaming_lights().begin(), listed.streaming_lights().end()),
            std::vector<std::string>{"Lamp"});
}

TEST(VexoCatalog, ReceiverEntriesCarryEveryRowInOrder) {
  flags_scope flags("");
  const vexo_catalog catalog;
  const auto entries = catalog.receiver_entries();
  ASSERT_EQ(entries.size(), 225u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& row = catalog.rows()[i];
    EXPECT_EQ(entries[i].product_id, row.product_id);
    EXPECT_EQ(entries[i].second_product_id, row.second_product_id);
    EXPECT_EQ(entries[i].extended_model_id, row.extended_model_id);
    EXPECT_EQ(entries[i].codename, row.codename);
    EXPECT_EQ(entries[i].display_name, row.display_name);
    EXPECT_EQ(entries[i].left_handed, row.left_handed);
  }
}

TEST(VexoCatalog, TheDeviceNamedMouseDropsTheGenericPrefix) {
  flags_scope flags("");
  const vexo_catalog catalog;
  const vexo_nameplate* named = nullptr;
  for (const auto& row : catalog.rows()) {
    if (row.name_from_device) named = &row;
  }
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->product_id, named->second_product_id);
  ASSERT_TRUE(named->name_transform);
  struct c {
    const char* in;
    const char* out;
  };
  for (const auto& [in, out] : std::vector<c>{{"Wireless Mouse MX3", "MX3"},
                                             {"Wireless Mouse ", ""},
                                             {"Wireless Mouse", "Wireless Mouse"},
                                             {"Wireless Mous", "Wireless Mous"},
                                             {"My Wireless Mouse X", "My Wireless Mouse X"}}) {
    EXPECT_EQ(named->name_transform(in), out) << in;
  }
}

TEST(VexoCatalog, CapabilitiesCopySevenFlags) {
  flags_scope flags("");
  const vexo_catalog catalog;
  const auto basic = vexo_nameplate_capabilities(catalog.rows()[0]);
  hvx::protocol::devices::Capabilities expected;
  expected.set_device_rename(true);
  EXPECT_EQ(basic.SerializeAsString(), expected.SerializeAsString());

  vexo_nameplate all;
  all.device_rename = all.brightness_max = all.rgb_light = all.battery_status = 1;
  all.silent_fw_transfer = all.light_measurement = all.haptic_feedback = 1;
  all.swap_buttons = all.scroll_action = all.left_handed = all.twin_tracking = 1;
  const auto caps = vexo_nameplate_capabilities(all);
  const auto* descriptor = caps.GetDescriptor();
  const auto* reflection = caps.GetReflection();
  std::set<int> set_fields;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const auto* field = descriptor->field(i);
    if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_BOOL && reflection->GetBool(caps, field)) {
      set_fields.insert(field->number());
    }
  }
  EXPECT_EQ(set_fields, (std::set<int>{4, 28, 29, 30, 43, 45, 46}));
}

}  // namespace
}  // namespace hvx::devices
