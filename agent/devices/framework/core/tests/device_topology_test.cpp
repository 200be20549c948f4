// Device topology behind the maker's docks and the hub registry's primaries.
#include "agent/devices/framework/core/device_topology.h"

#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"

namespace {

using namespace hvx::devices;
using device_detection::usb_parent;
using hub_info = device_topology::hub_info;

// The index goes into the id table unchecked, so a row may only use positions the table holds; the
// tests below use 0 to 2.
usb_parent vortel_hub(int i, std::string native) {
  return {dock_hubs::maker_vendor_id, dock_hubs::vortel_dock_hub_ids[i], std::move(native), ""};
}
usb_parent drosk_hub(int i, std::string native) {
  return {dock_hubs::maker_vendor_id, dock_hubs::drosk_dock_hub_ids[i], std::move(native), ""};
}
usb_parent other_hub(std::string native) { return {0x05e3, 0x0610, std::move(native), ""}; }

TEST(device_topology, places_devices_behind_the_nearest_dock_kind_that_counts) {
  // The first id is the Vortel primary and the second the Drosk primary; an empty string means
  // that kind has none registered.
  const primary_hubs both{"V1", "D1"};
  const primary_hubs vortel_only{"V1", ""};
  struct row {
    const char* what;
    primary_hubs primaries;
    std::vector<usb_parent> ancestors;
    // The kind of the device itself: 12 for a Vortel dock, 18 for a Drosk dock, 0 for anything
    // that is no dock.
    int type;
    int kind;
    std::string id;
    // How many ancestors count as the device's own hubs. It is 2 for the dock rows and 0 for the
    // others, whatever else stands above them.
    std::size_t parents;
  };
  // A dock's own two hubs do not put it behind a dock: type 12 with p0 and p1 gives kind 0, and
  // the third hub u then gives kind 12 with id V1. When both kinds stand above a device, the Drosk
  // kind 18 wins although the Vortel hub is listed first. Without a Drosk primary the kind stays
  // 18 and only the id falls back to V1.
  const row rows[] = {
      {"no ancestors", both, {}, 0, 0, "", 0},
      {"foreign hubs only", both, {other_hub("a"), {0x2b9a, 0x1234, "b", ""}}, 0, 0, "", 0},
      {"one Vortel dock hub", both, {other_hub("a"), vortel_hub(0, "b")}, 0, 12, "V1", 0},
      {"Vortel dock not registered yet", primary_hubs{}, {vortel_hub(1, "b")}, 0, 12, "", 0},
      {"a Vortel dock's own interface", both, {vortel_hub(0, "p0"), vortel_hub(1, "p1")}, 12, 0, "", 2},
      {"a Vortel dock behind another", both, {vortel_hub(0, "p0"), vortel_hub(1, "p1"), vortel_hub(2, "u")}, 12, 12,
       "V1", 2},
      {"behind both docks", both, {vortel_hub(0, "a"), drosk_hub(0, "b")}, 0, 18, "D1", 0},
      {"both docks, no Drosk primary", vortel_only, {vortel_hub(0, "a"), drosk_hub(0, "b")}, 0, 18, "V1", 0},
      {"a Drosk dock's own interface", both, {drosk_hub(0, "a"), drosk_hub(1, "b")}, 18, 0, "", 2},
  };
  for (const auto& r : rows) {
    const device_topology topology(r.primaries, r.ancestors, r.type);
    EXPECT_EQ(topology.hub_kind(), r.kind) << r.what;
    EXPECT_EQ(topology.hub_id(), r.id) << r.what;
    EXPECT_EQ(topology.parents().size(), r.parents) << r.what;
    // Being behind a dock follows from the kind, not from the id: the row whose dock is not
    // registered yet has an empty id and still counts as behind one.
    EXPECT_EQ(topology.behind_dock(), r.kind != 0) << r.what;
  }
}

TEST(device_topology, only_a_new_id_of_the_same_kind_updates_the_hub) {
  // Starts with kind 12 and an empty id, as no primary is registered yet, so a later update can
  // fill the id in.
  device_topology topology(primary_hubs{}, {vortel_hub(0, "a")}, 0);
  EXPECT_FALSE(topology.update_hub("D1", 18));
  EXPECT_TRUE(topology.update_hub("V2", 12));
  // Repeating the id returns false, which lets a caller tell a real change from a repeat.
  EXPECT_FALSE(topology.update_hub("V2", 12));
  EXPECT_EQ(topology.hub_id(), "V2");
  const device_topology bluetooth("bt-hub");
  EXPECT_EQ(bluetooth.hub_id(), "bt-hub");
  EXPECT_EQ(bluetooth.hub_kind(), 0);
}

TEST(device_topology, auxiliary_chips_belong_to_a_vortel_dock_by_their_place_and_names) {
  // P0 and P1 become the dock's own hubs because the type is 12; the rows below are matched
  // against these two native ids.
  const device_topology dock(primary_hubs{}, {vortel_hub(0, "P0"), vortel_hub(1, "P1")}, 12);
  struct row {
    std::vector<std::string> ancestors;
    std::vector<std::string> names;
    bool shares;
  };
  // Place and names decide together. Directly at P1, "pd" or "mHub" alone shares the dock, but
  // both at once do not. "hHub" shares with X listed before P1 and not at P1 itself, while "aHub"
  // shares at P0 and not at P1. The brindle names share through X at either hub, but not through
  // Q, which is not one of the dock's hubs.
  const row rows[] = {
      {{"P1"}, {"pd"}, true},
      {{"P1"}, {}, true},
      {{}, {"pd"}, false},
      {{"P1"}, {"mHub"}, true},
      {{"P1"}, {"pd", "mHub"}, false},
      {{"X", "P1"}, {"hHub"}, true},
      {{"P1"}, {"hHub"}, false},
      {{"P0"}, {"aHub"}, true},
      {{"P1"}, {"aHub"}, false},
      {{"X", "P0"}, {"brindleMainFirmware", "brindleSoftFirmware"}, true},
      {{"X", "P1"}, {"brindleMainFirmware"}, true},
      {{"X", "Q"}, {"brindleMainFirmware"}, false},
  };
  for (const auto& r : rows) {
    std::vector<usb_parent> ancestors;
    // The ancestors get a foreign vendor and product id, so a match can only come from the native
    // id.
    for (const auto& id : r.ancestors) ancestors.push_back(other_hub(id));
    EXPECT_EQ(dock.shares_dock_with(ancestors, r.names), r.shares) << ::testing::PrintToString(r.names);
  }
  // The same two hubs with type 0 are no dock's own hubs, so the pair P1 and "pd", which shares in
  // the first row above, does not share here.
  const device_topology not_a_dock(primary_hubs{}, {vortel_hub(0, "P0"), vortel_hub(1, "P1")}, 0);
  EXPECT_FALSE(not_a_dock.shares_dock_with({other_hub("P1")}, {"pd"}));
}

class hub_registry_test : public hvx::framework_testing::logged_test {
 protected:
  std::vector<hub_info> reported;
  // The callback writes into the list above, which is declared first and so outlives the registry.
  hub_registry registry{[this](const hub_info& hub) { reported.push_back(hub); }};
  device_detection::hid_info hid;
  // No ancestors, so this dock is behind no other and may be registered.
  device_topology top_level{primary_hubs{}, {}, 12};
};

TEST_F(hub_registry_test, the_first_dock_of_each_kind_becomes_its_primary_once) {
  registry.on_hub_arrival("V1", hid, top_level, 12);
  registry.on_hub_arrival("V1", hid, top_level, 12);
  registry.on_hub_arrival("V2", hid, top_level, 12);
  // Kind 18 has a primary of its own, so D1 is reported although V1 already holds kind 12.
  registry.on_hub_arrival("D1", hid, device_topology(primary_hubs{}, {}, 18), 18);
  EXPECT_EQ(reported, (std::vector<hub_info>{{"V1", 12}, {"D1", 18}}));
  EXPECT_EQ(registry.primary_hubs().vortel_dock, "V1");
  EXPECT_EQ(registry.primary_hubs().drosk_dock, "D1");
}

TEST_F(hub_registry_test, removing_the_primary_reports_the_next_dock_and_then_an_empty_id) {
  registry.on_hub_arrival("V1", hid, top_level, 12);
  registry.on_hub_arrival("V2", hid, top_level, 12);
  registry.on_hub_removal({"V2", 12});  // not the primary: nothing to tell
  // V2 has to arrive again because the line above took it out; without it nothing could follow V1.
  registry.on_hub_arrival("V2", hid, top_level, 12);
  registry.on_hub_removal({"V1", 12});
  registry.on_hub_removal({"V2", 12});
  // V9 never arrived, so its removal must add no fourth report.
  registry.on_hub_removal({"V9", 12});
  EXPECT_EQ(reported, (std::vector<hub_info>{{"V1", 12}, {"V2", 12}, {"", 12}}));
  EXPECT_EQ(count_log("primary hub before [V1] now [V2]"), 1);
}

TEST_F(hub_registry_test, chained_docks_are_logged_and_never_registered) {
  // The number in the last bracket of the log line matches this size; the topology's own parents()
  // would give 2 for such a dock.
  hid.parents.resize(3);
  // Hubs a and b are the dock's own, and the third puts it behind V1, which makes this a chain.
  const device_topology chained(primary_hubs{"V1", ""}, {vortel_hub(0, "a"), vortel_hub(1, "b"), vortel_hub(2, "c")},
                                12);
  registry.on_hub_arrival("V3", hid, chained, 12);
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(registry.primary_hub(12), "");
  EXPECT_EQ(count_log("A chain of hubs detected [V3] [3]"), 1);
}

}  // namespace
