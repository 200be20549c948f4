// The equaliser component on the real preset store (the user's encrypted settings under a
// private CADRO_ROOT) and a scripted equaliser mechanism, its routes served by the real router:
// the current setting, the preset list, selecting, adding and removing presets, and the limits.
#include "agent/audio/equalizer_component.h"

#include <gtest/gtest.h>

#include <map>

#include "agent/audio/tests/router_linker.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/util/settings.h"

namespace {

using namespace hvx::ipc_testing;
using hvx::audio::eq_config;
using hvx::audio::eq_mechanism_params;
using hvx::audio::eq_preset_store;
using hvx::audio::equalizer_component;
using hvx::protocol::audio::EqInfo;
using hvx::protocol::audio::EqPreset;
using hvx::protocol::audio::EqPresets;
using hvx::protocol::audio::Equalizer;
using hvx::protocol::audio::Volume;
using hvx::router::request;

using hvx::audio::testing::router_linker;

// What the headset's equaliser holds and what it was sent.
struct headset_eq {
  // The name stays empty because make()'s read callback copies just the mode and the values, so a
  // preset name seen in a reply was worked out by the code under test.
  eq_config current{"", {0, 0, 0, 0, 0}, 0};
  bool reads = true;
  bool writes = true;
  // Writes that were accepted, in order. A write is recorded here but not copied into current, so
  // a test that wants the headset to report another setting assigns current itself.
  std::vector<eq_config> sent;
};

// Fixture that joins the component to the scripted headset through two callbacks. Requests go in
// through the router, and a test then checks both the reply and what arrived in device.sent.
class equalizer_component_test : public router_test {
 protected:
  // The settings are created before the store, and TearDown undoes the steps in reverse:
  // component, store, settings, then the base fixture.
  void SetUp() override {
    router_test::SetUp();
    hvx::encrypted_settings::create();
    store = std::make_unique<eq_preset_store>(hvx::audio::model_aliases{});
  }
  void TearDown() override {
    component.reset();
    store.reset();
    hvx::encrypted_settings::release();
    router_test::TearDown();
  }
  // Builds the component for one equaliser kind, which has to go to the mechanism and to the
  // component alike. The callbacks read the device flags at call time, so a test can turn reads or
  // writes off after calling this. A failed ASSERT leaves just this helper, and the test body
  // carries on.
  void make(std::uint32_t kind, const std::string& model = "Zone900") {
    eq_mechanism_params params;
    params.render_id = "72";
    params.eq_kind = kind;
    params.get = [this](eq_config& c) {
      if (!device.reads) return false;
      c.mode = device.current.mode;
      c.values = device.current.values;
      return true;
    };
    params.set = [this](const eq_config& c) {
      if (!device.writes) return false;
      device.sent.push_back(c);
      return true;
    };
    auto mechanism = hvx::audio::create_eq_mechanism(params);
    ASSERT_TRUE(mechanism);
    component = std::make_unique<equalizer_component>("hs1", model, kind, *store, std::move(mechanism), responder);
  }
  std::shared_ptr<request> send(Message::Verb verb, const std::string& path) {
    return routes().push(make_message(verb, path), nullptr, true);
  }
  std::shared_ptr<request> send(Message::Verb verb, const std::string& path, const google::protobuf::Message& m) {
    return routes().push(make_message(verb, path, m), nullptr, true);
  }
  // Unpacks a reply that should have succeeded, which means result code 1. The checks are
  // non-fatal, so on a mismatch the test goes on with whatever out holds, possibly a default
  // message.
  template <class T>
  T reply_of(const std::shared_ptr<request>& r) {
    T out;
    EXPECT_EQ(r->message().result().code(), 1) << r->message().result().what();
    EXPECT_TRUE(r->get_payload(out));
    return out;
  }
  // Success is code 1 with an empty text; the failures in these tests are code -8 with a message.
  // The request must also be completed by the time push returns, as nothing here waits for it.
  static void expect_result(const std::shared_ptr<request>& r, int code, const std::string& text) {
    ASSERT_TRUE(r && r->completed());
    EXPECT_EQ(r->message().result().code(), code);
    EXPECT_EQ(r->message().result().what(), text);
  }
  static EqPreset with_id(const std::string& id) {
    EqPreset p;
    p.set_id(id);
    return p;
  }
  // SIMPLE values travel in the advanced field, since the message is filled the same way for both
  // types. Any type other than these three yields a preset with its type set and no values.
  static EqPreset with_values(Equalizer::Type type, std::vector<int> values) {
    EqPreset p;
    p.mutable_equalizer()->set_type(type);
    for (int v : values) {
      if (type == Equalizer::VPP) p.mutable_equalizer()->add_vpp(v);
      if (type == Equalizer::ADVANCED || type == Equalizer::SIMPLE) p.mutable_equalizer()->add_advanced(v);
    }
    return p;
  }
  // Copies the repeated field into a vector so that it can be compared with a literal list in one
  // EXPECT_EQ.
  static std::vector<int> vpp(const EqPreset& p) { return {p.equalizer().vpp().begin(), p.equalizer().vpp().end()}; }

  headset_eq device;
  // Declared before the responder, which is constructed with it and so must not outlive it. The
  // "hs1" given to the responder and to the component is the segment used in the request paths.
  router_linker linker;
  hvx::router::protobuf_responder responder{"hs1", linker};
  std::unique_ptr<eq_preset_store> store;
  std::unique_ptr<equalizer_component> component;
};

TEST_F(equalizer_component_test, mechanisms_exist_for_the_device_kinds_only) {
  // No callbacks are set here: creating a mechanism and asking for its info must work without a
  // device behind it.
  for (std::uint32_t kind : {2u, 3u, 4u, 5u}) {
    eq_mechanism_params p;
    p.eq_kind = kind;
    auto m = hvx::audio::create_eq_mechanism(p);
    ASSERT_TRUE(m) << kind;
    EXPECT_TRUE(m->uses_vpp_values());
    const EqInfo info = m->info();
    EXPECT_EQ(info.top_margin(), 127.0f);
    EXPECT_EQ(info.bottom_margin(), -128.0f);
    EXPECT_TRUE(info.only_integers());
    EXPECT_EQ(info.type(), Equalizer::VPP);
  }
  for (std::uint32_t kind : {0u, 1u, 6u}) {
    eq_mechanism_params p;
    p.eq_kind = kind;
    EXPECT_FALSE(hvx::audio::create_eq_mechanism(p)) << kind;
  }
  // Three kinds are refused above but this message is expected once, so a null result does not by
  // itself mean that a line was logged.
  EXPECT_EQ(count_log("software EQ is not supported on macOS"), 1);
}

TEST_F(equalizer_component_test, the_current_setting_is_a_builtin_preset_or_the_custom_one) {
  make(2);
  // The values are all zero, yet the reply below must carry five times 127. The built-in preset is
  // recognised by mode 1, and its own values are reported in place of those read from the device.
  device.current = {"", {0, 0, 0, 0, 0}, 1};
  EqPreset boost = reply_of<EqPreset>(send(Message::GET, "/audio/hs1/equalizer"));
  EXPECT_EQ(boost.id(), "VORTEL_A_VOLUME_BOOST");
  EXPECT_EQ(boost.name(), "EQUALIZER_VOLUME_BOOST");
  EXPECT_TRUE(boost.read_only());
  EXPECT_EQ(boost.equalizer().type(), Equalizer::VPP);
  EXPECT_EQ(vpp(boost), (std::vector<int>{127, 127, 127, 127, 127}));
  EXPECT_EQ(boost.equalizer().mode(), 1);
  EXPECT_EQ(reply_of<EqInfo>(send(Message::GET, "/audio/hs1/equalizer/info")).top_margin(), 127.0f);

  // The old component must go before make() runs again. make_unique would otherwise build the new
  // one first, its routes would overwrite the linker's tokens for the same verb and path, and the
  // old one's destruction would then unregister the new routes.
  component.reset();
  make(4);
  // With kind 4, mode 4 selects the custom entry, and here the values do come from the device: the
  // single 1 at the end has to show up in the reply.
  device.current = {"", {0, 0, 0, 0, 1}, 4};
  EqPreset custom = reply_of<EqPreset>(send(Message::GET, "/audio/hs1/equalizer"));
  EXPECT_EQ(custom.id(), "EQUALIZER_CUSTOM");
  EXPECT_EQ(custom.name(), "EQUALIZER_CUSTOM");
  EXPECT_TRUE(custom.read_only());
  EXPECT_EQ(vpp(custom), (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(custom.equalizer().mode(), 4);
  const EqPresets list = reply_of<EqPresets>(send(Message::GET, "/audio/hs1/equalizer/presets"));
  // Exactly one entry may be active, and it alone carries values; the others are listed with an
  // empty vpp field.
  int active = 0;
  for (const auto& p : list.eq_presets()) {
    if (p.equalizer().is_active()) {
      ++active;
      EXPECT_EQ(p.id(), "EQUALIZER_CUSTOM");
      EXPECT_EQ(vpp(p), (std::vector<int>{0, 0, 0, 0, 1}));
    } else {
      EXPECT_TRUE(vpp(p).empty()) << p.id();
    }
  }
  EXPECT_EQ(active, 1);

  // A failed read is an error for the single setting but not for the list, which still arrives
  // with no entry marked active. Both requests hit the failure, while the log line is expected
  // once.
  device.reads = false;
  expect_result(send(Message::GET, "/audio/hs1/equalizer"), -8, "Unable to get EQ");
  const EqPresets unread = reply_of<EqPresets>(send(Message::GET, "/audio/hs1/equalizer/presets"));
  for (const auto& p : unread.eq_presets()) EXPECT_FALSE(p.equalizer().is_active()) << p.id();
  EXPECT_EQ(count_log("Cannot get current EQ params"), 1);
}

TEST_F(equalizer_component_test, set_sends_vpp_or_advanced_values_as_the_custom_setting) {
  make(4);
  // A payload of another message type is turned down with its own text, distinct from the one for
  // a setting that cannot be applied.
  expect_result(send(Message::SET, "/audio/hs1/equalizer", Volume()), -8, "Wrong EQ payload");
  // Five values are present, so it is the SIMPLE type that is refused and not the count. The write
  // callback is never reached, as the empty sent list shows.
  expect_result(send(Message::SET, "/audio/hs1/equalizer", with_values(Equalizer::SIMPLE, {1, 2, 3, 4, 5})), -8,
                "Unable to set EQ");
  EXPECT_TRUE(device.sent.empty());
  EXPECT_EQ(count_log("Unrecognized EQ config"), 1);

  expect_result(send(Message::SET, "/audio/hs1/equalizer", with_values(Equalizer::VPP, {3, -3, 0, 0, 0})), 1, "");
  // ADVANCED values reach the device unscaled: 1 to 5 arrive as the floats 1 to 5, just as VPP
  // values do.
  expect_result(send(Message::SET, "/audio/hs1/equalizer", with_values(Equalizer::ADVANCED, {1, 2, 3, 4, 5})), 1, "");
  ASSERT_EQ(device.sent.size(), 2u);
  EXPECT_EQ(device.sent[0].name, "EQUALIZER_CUSTOM");
  EXPECT_EQ(device.sent[0].mode, 4);
  EXPECT_EQ(device.sent[0].values, (std::vector<float>{3, -3, 0, 0, 0}));
  EXPECT_EQ(device.sent[1].values, (std::vector<float>{1, 2, 3, 4, 5}));

  // A refusal by the device gives the client the same text as an unrecognised type.
  device.writes = false;
  expect_result(send(Message::SET, "/audio/hs1/equalizer", with_values(Equalizer::VPP, {1, 1, 1, 1, 1})), -8,
                "Unable to set EQ");
}

TEST_F(equalizer_component_test, presets_are_added_listed_selected_and_removed) {
  make(3);
  Equalizer mine;
  mine.set_type(Equalizer::VPP);
  mine.set_name("Mine");
  for (int v : {3, -3, 0, 0, 0}) mine.add_vpp(v);
  // The model id in the payload must be ignored: the stored preset gets "Zone900", the model the
  // component was made with.
  mine.set_model_id("someone else's");
  expect_result(send(Message::SET, "/audio/hs1/equalizer/add_preset", Volume()), -8, "Wrong EQ payload");
  const EqPreset added = reply_of<EqPreset>(send(Message::SET, "/audio/hs1/equalizer/add_preset", mine));
  // The id is generated by the call, so the test can check just its length and then reuses
  // added.id() for listing, selecting and removing.
  EXPECT_EQ(added.id().size(), 36u);
  EXPECT_EQ(added.name(), "Mine");
  EXPECT_FALSE(added.read_only());
  EXPECT_TRUE(added.equalizer().is_active());
  EXPECT_EQ(added.equalizer().model_id(), "Zone900");
  EXPECT_EQ(added.equalizer().mode(), 4);
  EXPECT_EQ(vpp(added), (std::vector<int>{3, -3, 0, 0, 0}));
  EXPECT_TRUE(device.sent.empty());  // adding does not apply

  device.current = {"", {0, 0, 0, 0, 0}, 3};  // kind 3's default by its mode
  const EqPresets list = reply_of<EqPresets>(send(Message::GET, "/audio/hs1/equalizer/presets"));
  std::vector<std::string> ids;
  for (const auto& p : list.eq_presets()) ids.push_back(p.id());
  // The order is part of the check: the built-in presets of this kind, then the custom entry, then
  // the user's own.
  EXPECT_EQ(ids, (std::vector<std::string>{"VORTEL_B_DEFAULT", "VORTEL_B_PODCAST", "VORTEL_B_BASS_BOOST",
                                           "EQUALIZER_CUSTOM", added.id()}));
  EXPECT_TRUE(list.eq_presets(0).equalizer().is_active());

  struct row {
    std::string id;
    bool read_only;
    std::uint8_t mode;
    std::vector<float> values;
  };
  // One row for each sort of preset. The built-in one brings its own mode, 8, while the custom
  // entry and the user's preset both go out with mode 4; only the user's preset is not read-only.
  for (const row& r : {row{"EQUALIZER_CUSTOM", true, 4, {0, 0, 0, 0, 0}},
                       row{"VORTEL_B_PODCAST", true, 8, {-85, 0, 21, 0, 0}},
                       row{added.id(), false, 4, {3, -3, 0, 0, 0}}}) {
    // Taken afresh on each pass, so every selection must cause exactly one write; the list grows
    // from 0 to 3 entries over the loop.
    const auto before = device.sent.size();
    const EqPreset chosen = reply_of<EqPreset>(send(Message::SET, "/audio/hs1/equalizer/preset", with_id(r.id)));
    EXPECT_EQ(chosen.id(), r.id);
    EXPECT_EQ(chosen.read_only(), r.read_only) << r.id;
    ASSERT_EQ(device.sent.size(), before + 1);
    EXPECT_EQ(device.sent.back().mode, r.mode) << r.id;
    EXPECT_EQ(device.sent.back().values, r.values) << r.id;
  }
  expect_result(send(Message::SET, "/audio/hs1/equalizer/preset", with_id("VORTEL_A_PODCAST")), -8,
                "Preset with such id wasn't found!");  // another kind's

  expect_result(send(Message::SET, "/audio/hs1/equalizer/remove_preset", with_id(added.id())), 1, "");
  // Repeating the removal shows that the first one took effect, since the id is now unknown.
  expect_result(send(Message::SET, "/audio/hs1/equalizer/remove_preset", with_id(added.id())), -8,
                "EQ preset with id " + added.id() + " wasn't found.");
}

TEST_F(equalizer_component_test, the_default_preset_goes_to_the_device_and_a_refusal_is_logged) {
  make(2);
  component->apply_default_preset();
  ASSERT_EQ(device.sent.size(), 1u);
  EXPECT_EQ(device.sent[0].name, "EQUALIZER_DEFAULT");
  EXPECT_EQ(device.sent[0].mode, 0);
  EXPECT_EQ(device.sent[0].values, (std::vector<float>{0, 0, 0, 0, 0}));
  // The call's outcome is observed through the log alone, so the second attempt is checked by the
  // message it leaves.
  device.writes = false;
  component->apply_default_preset();
  EXPECT_EQ(count_log("Unable to apply default EQ preset"), 1);
  EXPECT_EQ(linker.size(), 7u);  // GET and SET of the setting, five more routes
  // Destroying the component must take back every route it registered, or the router would keep
  // handlers for an object that is gone.
  component.reset();
  EXPECT_EQ(linker.size(), 0u);
}

}  // namespace
