// The equaliser preset store against the user's real encrypted settings under a private
// CADRO_ROOT: its built-in table, the recognition of device settings, and the custom presets
// as the settings file keeps them.
#include "agent/audio/eq_preset_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/settings.h"
#include "proto/hvx/protocol/audio.pb.h"

namespace {

using hvx::audio::eq_config;
using hvx::audio::eq_preset_store;
using hvx::protocol::audio::Equalizer;
using nlohmann::json;

// Maps a variant to the product whose presets it shares. The tests write under one name and read
// under the other to see the mapping applied on both sides.
const hvx::audio::model_aliases aliases{{"TrevvanPlus", "Trevvan"}};

// Builds a request with whole-number band values. Values outside a signed byte are let through,
// which the refusal test relies on.
Equalizer vpp(const std::string& model, const std::string& name, std::vector<int> values) {
  Equalizer e;
  e.set_type(Equalizer::VPP);
  e.set_model_id(model);
  e.set_name(name);
  for (int v : values) e.add_vpp(v);
  return e;
}

// The same with float values, the form in which fractions and NaN can reach the store.
Equalizer advanced(const std::string& model, const std::string& name, std::vector<float> values) {
  Equalizer e;
  e.set_type(Equalizer::ADVANCED);
  e.set_model_id(model);
  e.set_name(name);
  for (float v : values) e.add_advanced(v);
  return e;
}

// Gives every test its own settings file under a private root, so presets planted or saved by one
// test are not seen by the next.
class eq_preset_store_test : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    // Capture starts before the settings are created, so what they log is caught as well. TearDown
    // undoes the two in reverse order.
    log = std::make_unique<hvx::testing::log_capture>(root() / "logs");
    hvx::encrypted_settings::create();
  }
  void TearDown() override {
    hvx::encrypted_settings::release();
    log.reset();
    cadro_root_test::TearDown();
  }
  // The stored value as a fresh read of the settings file gives it.
  json stored() {
    // Dropping the instance forces the next read to come from the file, not from memory. Tests go
    // on using their store afterwards, so the store has to work with the new instance.
    hvx::encrypted_settings::release();
    hvx::encrypted_settings::create();
    return hvx::encrypted_settings::instance()->get("eqPresets");
  }
  // Goes around the store, so a test can plant text that the store itself would not write. Call it
  // before constructing the store that is to read it.
  void store_raw(const json& value) { hvx::encrypted_settings::instance()->set_json("eqPresets", value); }
  // Compares whole messages, which the capture holds without the trailing newline. Log lines can
  // arrive late, so positive checks are wrapped in eventually().
  bool logged(const std::string& message) {
    for (const auto& m : log->messages()) {
      if (m == message) return true;
    }
    return false;
  }

  std::unique_ptr<hvx::testing::log_capture> log;
};

struct builtin_row {
  std::string id;
  std::string name;
  int mode;
  std::vector<float> values;
};

// Ids, names, modes, values and order are all pinned, because clients and stored settings refer to
// them. Kind 3 has no volume boost, and kinds outside 1 to 5 have an empty list, not an error.
TEST_F(eq_preset_store_test, every_kind_lists_its_built_in_presets_in_order) {
  const std::vector<std::pair<std::uint32_t, std::vector<builtin_row>>> table{
      {1,
       {{"SOFTWARE_DEFAULT", "EQUALIZER_DEFAULT", 255, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"SOFTWARE_VOLUME_BOOST", "EQUALIZER_VOLUME_BOOST", 255, {0, 0, 12, 12, 0, 12, 0, 12, 12, 0}},
        {"SOFTWARE_PODCAST", "EQUALIZER_PODCAST", 255, {0, 0, -6, -3, 0, 6, 0, 3, 2, 0}},
        {"SOFTWARE_BASS_BOOST", "EQUALIZER_BASS_BOOST", 255, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0}}}},
      {2,
       {{"VORTEL_A_DEFAULT", "EQUALIZER_DEFAULT", 0, {0, 0, 0, 0, 0}},
        {"VORTEL_A_VOLUME_BOOST", "EQUALIZER_VOLUME_BOOST", 1, {127, 127, 127, 127, 127}},
        {"VORTEL_A_PODCAST", "EQUALIZER_PODCAST", 2, {0, 25, 102, 127, 76}},
        {"VORTEL_A_BASS_BOOST", "EQUALIZER_BASS_BOOST", 3, {127, 76, 25, 25, 25}}}},
      {3,
       {{"VORTEL_B_DEFAULT", "EQUALIZER_DEFAULT", 3, {0, 0, 0, 0, 0}},
        {"VORTEL_B_PODCAST", "EQUALIZER_PODCAST", 8, {-85, 0, 21, 0, 0}},
        {"VORTEL_B_BASS_BOOST", "EQUALIZER_BASS_BOOST", 5, {106, 0, 0, 0, 0}}}},
      {4,
       {{"VORTEL_C_DEFAULT", "EQUALIZER_DEFAULT", 3, {0, 0, 0, 0, 0}},
        {"VORTEL_C_VOLUME_BOOST", "EQUALIZER_VOLUME_BOOST", 4, {127, 127, 127, 127, 127}},
        {"VORTEL_C_PODCAST", "EQUALIZER_PODCAST", 4, {0, 25, 102, 127, 76}},
        {"VORTEL_C_BASS_BOOST", "EQUALIZER_BASS_BOOST", 4, {127, 76, 25, 25, 25}}}},
      {5,
       {{"VORTEL_D_DEFAULT", "EQUALIZER_DEFAULT", 3, {0, 0, 0, 0, 0}},
        {"VORTEL_D_VOLUME_BOOST", "EQUALIZER_VOLUME_BOOST", 11, {127, 127, 127, 127, 127}},
        {"VORTEL_D_PODCAST", "EQUALIZER_PODCAST", 8, {0, 25, 102, 127, 76}},
        {"VORTEL_D_BASS_BOOST", "EQUALIZER_BASS_BOOST", 5, {127, 76, 25, 25, 25}}}},
      {0, {}},
      {6, {}},
  };
  eq_preset_store store(aliases);
  for (const auto& [kind, rows] : table) {
    SCOPED_TRACE(kind);
    const auto list = store.builtin_presets(kind);
    // An ASSERT, since the loop below indexes both lists with one counter.
    ASSERT_EQ(list.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(list[i].id, rows[i].id);
      EXPECT_EQ(list[i].config.name, rows[i].name);
      EXPECT_EQ(list[i].config.mode, rows[i].mode);
      EXPECT_EQ(list[i].config.values, rows[i].values);
    }
  }
}

// Kind 1 is an equaliser but not a device one. Kind 4 is the one device kind recognised by its
// values: three of its built-ins share mode 4, so the mode could not tell them apart.
TEST_F(eq_preset_store_test, kinds_tell_device_equalisers_and_how_settings_are_recognised) {
  struct kind_case {
    std::uint32_t kind;
    bool device;
    bool by_mode;
  };
  for (const auto& c : {kind_case{0, false, false}, kind_case{1, false, false}, kind_case{2, true, true},
                        kind_case{3, true, true}, kind_case{4, true, false}, kind_case{5, true, true},
                        kind_case{6, false, false}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(hvx::audio::is_device_eq_kind(c.kind), c.device);
    EXPECT_EQ(hvx::audio::is_mode_matched_kind(c.kind), c.by_mode);
  }
}

// On a match the caller's setting is replaced by the preset's exact contents; without one, setting
// and id stay as they were. For kind 2, mode 3 with values 1 to 5 becomes VORTEL_A_BASS_BOOST with
// 127, 76, 25, 25, 25. The tolerance is exclusive: 25.005 is taken for 25, while 25.01 is not.
TEST_F(eq_preset_store_test, a_device_setting_is_recognised_by_mode_or_by_values) {
  struct match_case {
    const char* name;
    std::uint32_t kind;
    std::uint8_t mode;
    std::vector<float> values;
    std::string id;  // empty: no match
    std::vector<float> result;
  };
  const std::vector<match_case> cases{
      {"mode kind ignores the values", 2, 3, {1, 2, 3, 4, 5}, "VORTEL_A_BASS_BOOST", {127, 76, 25, 25, 25}},
      {"mode kind, unknown mode", 2, 9, {0, 0, 0, 0, 0}, "", {}},
      {"kind 3 has no volume boost", 3, 1, {127, 127, 127, 127, 127}, "", {}},
      {"value kind ignores the mode", 4, 77, {127, 76, 25, 25, 25}, "VORTEL_C_BASS_BOOST", {127, 76, 25, 25, 25}},
      {"within the tolerance", 4, 0, {127, 76, 25, 25, 25.005f}, "VORTEL_C_BASS_BOOST", {127, 76, 25, 25, 25}},
      {"at the tolerance", 4, 0, {127, 76, 25, 25, 25.01f}, "", {}},
      {"first of equal values", 4, 0, {0, 0, 0, 0, 0}, "VORTEL_C_DEFAULT", {0, 0, 0, 0, 0}},
      {"other length", 4, 3, {0, 0, 0, 0}, "", {}},
      {"software kind by values", 1, 0, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0}, "SOFTWARE_BASS_BOOST",
       {0, 0, 8, 0, 0, 0, 0, 0, 0, 0}},
      {"unknown kind", 6, 3, {0, 0, 0, 0, 0}, "", {}},
  };
  eq_preset_store store(aliases);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name starts empty, so a name found after a match must have come from the preset.
    eq_config setting{"", c.values, c.mode};
    // A marker value, which shows whether a failed search wrote to its output.
    std::string id = "unchanged";
    const bool found = store.find_builtin_match(c.kind, setting, id);
    EXPECT_EQ(found, !c.id.empty());
    if (found) {
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(setting.values, c.result);
      EXPECT_FALSE(setting.name.empty());
    } else {
      EXPECT_EQ(id, "unchanged");
      EXPECT_EQ(setting.values, c.values);
      EXPECT_EQ(setting.mode, c.mode);
    }
  }
}

// A built-in is visible only under its own kind, while a custom preset is found under any of them.
// read_only tells the caller which of the two it got.
TEST_F(eq_preset_store_test, presets_are_found_in_the_kinds_own_list_then_among_custom_ones) {
  eq_preset_store store(aliases);
  std::string custom_id;
  hvx::audio::custom_eq_preset added;
  ASSERT_TRUE(store.add_custom_preset(vpp("Trevvan", "Mine", {3, -3, 0, 0, 0}), custom_id, added));

  eq_config config;
  bool read_only = false;
  ASSERT_TRUE(store.find_preset(2, "VORTEL_A_VOLUME_BOOST", config, read_only));
  EXPECT_TRUE(read_only);
  EXPECT_EQ(config.mode, 1);
  EXPECT_EQ(config.name, "EQUALIZER_VOLUME_BOOST");

  // Filled with recognisable values to show that a failed search leaves both outputs alone.
  eq_config untouched{"before", {1}, 7};
  read_only = true;
  // The id exists, but in kind 2's list, so kind 3 must not find it. The next line shows that ids
  // are compared with regard to case.
  EXPECT_FALSE(store.find_preset(3, "VORTEL_A_VOLUME_BOOST", untouched, read_only));
  EXPECT_FALSE(store.find_preset(2, "vortel_a_volume_boost", untouched, read_only));
  EXPECT_EQ(untouched.name, "before");
  EXPECT_EQ(untouched.mode, 7);
  EXPECT_TRUE(read_only);

  // Any kind finds a custom preset, with the custom mode.
  ASSERT_TRUE(store.find_preset(3, custom_id, config, read_only));
  EXPECT_FALSE(read_only);
  EXPECT_EQ(config.name, "Mine");
  // Mode 4 comes with the custom preset and does not depend on the kind asked for. The component
  // gives its own unmatched setting the same mode when the device takes VPP values.
  EXPECT_EQ(config.mode, 4);
  EXPECT_EQ(config.values, (std::vector<float>{3, -3, 0, 0, 0}));
}

// For a kind without built-ins the output is left as the caller filled it. There is no return
// value to signal this, so callers have to pass in something usable.
TEST_F(eq_preset_store_test, the_default_is_the_kinds_default_preset) {
  eq_preset_store store(aliases);
  eq_config config;
  store.default_preset(3, config);
  EXPECT_EQ(config.name, "EQUALIZER_DEFAULT");
  EXPECT_EQ(config.mode, 3);
  EXPECT_EQ(config.values, (std::vector<float>{0, 0, 0, 0, 0}));
  eq_config untouched{"before", {1, 2}, 9};
  store.default_preset(0, untouched);
  EXPECT_EQ(untouched.name, "before");
  EXPECT_EQ(untouched.mode, 9);
}

TEST_F(eq_preset_store_test, an_added_preset_is_stored_under_the_canonical_model_in_the_settings_form) {
  std::string id;
  {
    eq_preset_store store(aliases);
    hvx::audio::custom_eq_preset preset;
    ASSERT_TRUE(store.add_custom_preset(vpp("TrevvanPlus", "Mine", {3, -3, 0, 0, 0}), id, preset));
    // The id has the text form of a random UUID: 36 characters, with the version digit 4 opening
    // the third group, after 8 + 1 + 4 + 1 = 14 characters.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // The request said TrevvanPlus. The alias is resolved when the preset is added, so the file
    // holds one model name for both products.
    EXPECT_EQ(preset.model_id, "Trevvan");
    EXPECT_TRUE(preset.is_vpp);
  }
  // This is the full form a save produces: default fields and empty lists are written out and
  // enumerators appear by name. Existing settings files depend on it, so a difference here is a
  // change of format.
  const json expected = json::parse(R"([{"id": ")" + id + R"(", "name": "Mine", "readOnly": false,
      "equalizer": {"simple": [], "advanced": [], "vpp": [3, -3, 0, 0, 0], "deviceType": "INVALID_DEVICE",
                    "type": "VPP", "name": "Mine", "isActive": false, "modelId": "Trevvan", "mode": 4}}])");
  EXPECT_EQ(stored(), expected);

  // A new store reads it back, for the variant and for the product it shares with.
  eq_preset_store reloaded(aliases);
  for (const std::string model : {"TrevvanPlus", "Trevvan"}) {
    SCOPED_TRACE(model);
    const auto listed = reloaded.custom_presets(model);
    ASSERT_EQ(listed.size(), 1u);
    // The listing carries the model it was asked for, not the canonical name kept in the file.
    EXPECT_EQ(listed.at(id).model_id, model);
    EXPECT_EQ(listed.at(id).name, "Mine");
    eq_config config;
    std::string found;
    // The last band is off by 0.005, within the same tolerance that the built-ins use.
    ASSERT_TRUE(reloaded.find_custom_match(model, {3, -3, 0, 0, 0.005f}, config, found));
    EXPECT_EQ(found, id);
    EXPECT_EQ(config.mode, 4);
  }
  EXPECT_TRUE(reloaded.custom_presets("Loomi").empty());
  eq_config config;
  std::string found;
  // Here the last band is off by 1, so nothing matches although the other four are equal.
  EXPECT_FALSE(reloaded.find_custom_match("Trevvan", {3, -3, 0, 0, 1}, config, found));
}

// Fractions are lost on saving. 2.5 becomes 3 and -2.5 becomes -3, where rounding half to even
// would give 2 and -2. -127.6 becomes -128, which is still in range.
TEST_F(eq_preset_store_test, stored_values_are_rounded_half_away_from_zero) {
  eq_preset_store store(aliases);
  std::string id;
  hvx::audio::custom_eq_preset preset;
  ASSERT_TRUE(store.add_custom_preset(advanced("Loomi", "Round", {2.5f, -2.5f, 11.4f, -127.6f, 0.49f}), id, preset));
  const auto value = stored();
  ASSERT_EQ(value.size(), 1u);
  // The type stays ADVANCED even though the values are now whole numbers, and the list for the
  // other form stays empty.
  EXPECT_EQ(value[0]["equalizer"]["type"], "ADVANCED");
  EXPECT_EQ(value[0]["equalizer"]["advanced"], json::parse("[3, -3, 11, -128, 0]"));
  EXPECT_EQ(value[0]["equalizer"]["vpp"], json::array());
}

// The limits apply to the rounded value: -128.6 would become -129 and is refused. NaN needs its
// own case because it compares false with both limits, so a check that looks only for "too low" or
// "too high" would let it pass.
TEST_F(eq_preset_store_test, an_equaliser_the_store_cannot_keep_is_refused_and_nothing_is_written) {
  struct refused_case {
    const char* name;
    Equalizer equalizer;
    const char* line;
  };
  // The values are valid for VPP; the type alone makes the store refuse it.
  Equalizer simple = vpp("Loomi", "Simple", {1, 2, 3, 4, 5});
  simple.set_type(Equalizer::SIMPLE);
  const std::vector<refused_case> cases{
      {"other type", simple, "Unrecognized custom EQ config\n"},
      {"above a signed byte", vpp("Loomi", "High", {0, 128, 0, 0, 0}), "Custom EQ value out of range\n"},
      {"below a signed byte", advanced("Loomi", "Low", {0, 0, -128.6f, 0, 0}), "Custom EQ value out of range\n"},
      {"not a number", advanced("Loomi", "Nan", {0, std::nanf(""), 0, 0, 0}), "Custom EQ value out of range\n"},
  };
  // The planted entry leaves out most fields. A save would write them all, so finding the short
  // text again at the end proves that no save took place.
  store_raw(json::parse(R"([{"id": "kept", "equalizer": {"type": "VPP", "vpp": [1]}}])"));
  eq_preset_store store(aliases);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "unchanged";
    hvx::audio::custom_eq_preset preset;
    EXPECT_FALSE(store.add_custom_preset(c.equalizer, id, preset));
    EXPECT_EQ(id, "unchanged");
    // The expected lines are written as they are logged, with a newline that the captured messages
    // do not have.
    std::string line(c.line);
    line.pop_back();
    EXPECT_TRUE(hvx::testing::eventually([&] { return logged(line); }));
  }
  EXPECT_EQ(store.custom_presets("Loomi").size(), 0u);
  // Still the text the test wrote, in its short form.
  EXPECT_EQ(stored(), json::parse(R"([{"id": "kept", "equalizer": {"type": "VPP", "vpp": [1]}}])"));
}

// One unreadable entry discards the whole list: an unknown member or enumerator is not skipped.
// The store can still be constructed and used afterwards.
TEST_F(eq_preset_store_test, stored_presets_that_do_not_read_leave_an_empty_store) {
  const std::vector<std::pair<const char*, json>> cases{
      {"not an array", json("text")},
      {"a member EqPreset lacks", json::parse(R"([{"id": "a", "colour": "red"}])")},
      {"an unknown enumerator", json::parse(R"([{"id": "a", "equalizer": {"type": "LOUD"}}])")},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    store_raw(value);
    eq_preset_store store(aliases);
    EXPECT_TRUE(store.custom_presets("").empty());
    eq_config config;
    bool read_only = false;
    // Looks for the entry by id too, so one that had been loaded in part would be noticed.
    EXPECT_FALSE(store.find_preset(2, "a", config, read_only));
    EXPECT_TRUE(hvx::testing::eventually([&] { return logged("Unable to deserialize presets"); }));
  }
}

// Unlike unreadable text, a readable entry of another type, or one with no equaliser, is dropped
// by itself and the rest is kept. Of the two entries with id "a" the later one wins with its name,
// type and values.
TEST_F(eq_preset_store_test, loading_skips_entries_of_other_types_and_a_later_id_replaces_an_earlier_one) {
  store_raw(json::parse(R"([
      {"id": "a", "equalizer": {"type": "VPP", "vpp": [1, 2], "modelId": "TrevvanPlus", "name": "first"}},
      {"id": "b", "equalizer": {"type": "SIMPLE", "simple": [1], "modelId": "Trevvan"}},
      {"id": "c"},
      {"id": "a", "equalizer": {"type": "ADVANCED", "advanced": [0.5], "modelId": "TrevvanPlus", "name": "second"}}
  ])"));
  eq_preset_store store(aliases);
  const auto listed = store.custom_presets("Trevvan");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at("a").name, "second");
  EXPECT_FALSE(listed.at("a").is_vpp);
  // The stored 0.5 comes back as it is: rounding belongs to adding a preset, not to loading one.
  EXPECT_EQ(listed.at("a").values, (std::vector<float>{0.5f}));
  EXPECT_TRUE(hvx::testing::eventually([&] { return logged("Unrecognized custom EQ config"); }));
  // Skipping must not be reported as a failure to read the list.
  EXPECT_FALSE(logged("Unable to deserialize presets"));
}

// Saving rewrites the list in its full form, so the short text planted here reveals whether a save
// took place. An unknown id and a model without presets must not cause one.
TEST_F(eq_preset_store_test, removal_saves_only_what_it_changed) {
  const json written = json::parse(R"([
      {"id": "x", "equalizer": {"type": "VPP", "vpp": [1], "modelId": "Trevvan"}},
      {"id": "y", "equalizer": {"type": "VPP", "vpp": [2], "modelId": "Loomi"}}])");
  store_raw(written);
  eq_preset_store store(aliases);
  EXPECT_FALSE(store.remove_custom_preset("nobody"));
  store.remove_custom_presets("Mirolo");
  EXPECT_EQ(stored(), written);  // still the short form: nothing was saved

  // Removing for the variant also takes the presets stored under the product it shares with, while
  // Loomi's entry survives.
  store.remove_custom_presets("TrevvanPlus");  // through the alias
  EXPECT_TRUE(store.custom_presets("Trevvan").empty());
  auto value = stored();
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0]["id"], "y");
  EXPECT_EQ(value[0]["readOnly"], false);  // rewritten in the full form

  EXPECT_TRUE(store.remove_custom_preset("y"));
  // Removing the last preset leaves an empty array under the key, which the next load can read as
  // a list.
  EXPECT_EQ(stored(), json::array());
  EXPECT_FALSE(store.remove_custom_preset("y"));
}

// Several headsets share one store, each on its own thread. A save made from an older copy of the
// list would overwrite a newer one and lose presets, so the file is checked as well as the store's
// memory.
TEST_F(eq_preset_store_test, headsets_adding_at_once_keep_every_preset) {
  eq_preset_store store(aliases);
  constexpr int threads = 4;
  constexpr int each = 5;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop goes on changing it while the workers run.
    workers.emplace_back([&store, t] {
      for (int i = 0; i < each; ++i) {
        std::string id;
        hvx::audio::custom_eq_preset preset;
        // t * each + i gives the names p0 to p19 without repeats, for example p13 for thread 2 and
        // step 3, so a lost preset shows up as a missing name.
        store.add_custom_preset(vpp("Trevvan", "p" + std::to_string(t * each + i), {t, i, 0, 0, 0}), id, preset);
      }
    });
  }
  // Wait for the workers before calling stored(), which releases the settings instance they write
  // to.
  for (auto& w : workers) w.join();
  std::set<std::string> names;
  for (const auto& entry : stored()) names.insert(entry["name"].get<std::string>());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(threads * each));
  EXPECT_EQ(store.custom_presets("Trevvan").size(), static_cast<std::size_t>(threads * each));
}

}  // namespace
