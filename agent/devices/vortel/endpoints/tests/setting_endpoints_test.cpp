// The headset's one-byte settings, buttons, equaliser and active audio device endpoints on the
// in-process rig: the routes each registers for the features it has, the bytes its requests send
// and the answers they give, what it refuses without sending, and the broadcasts of events.
#include "agent/devices/vortel/endpoints/vortelpp_buttons_config.h"
#include "agent/devices/vortel/endpoints/vortelpp_buttons_customization.h"
#include "agent/devices/vortel/endpoints/vortelpp_ear_detection.h"
#include "agent/devices/vortel/endpoints/vortelpp_eq.h"
#include "agent/devices/vortel/endpoints/vortelpp_hearing_protection.h"
#include "agent/devices/vortel/endpoints/vortel_endpoints.h"
#include "agent/devices/vortel/endpoints/vpp_audio_status.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "endpoint_rig.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/util.pb.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace hvx::devices::endpoint_testing {
namespace {

namespace pd = hvx::protocol::devices;
using hvx::ipc_testing::broadcast_log;
using hvx::protocol::util::Uint64Value;

pd::GenericMode mode(std::uint32_t value) {
  pd::GenericMode m;
  m.set_mode(value);
  return m;
}

// One row per route: what a GET reads, the failures' codes and texts.
struct byte_route {
  const char* path;
  int get_function;
  int set_function;
  Result::Code read_code;
  const char* read_failed;
  const char* wrong_format;
  Result::Code write_code;
  const char* write_failed;
};

class setting_endpoints : public endpoint_rig {
 protected:
  void check_byte_route(const byte_route& r) {
    SCOPED_TRACE(r.path);
    device.expect(reply::ok({0x02}));
    pd::GenericMode read;
    ASSERT_TRUE(ask(Message::GET, r.path).payload().UnpackTo(&read));
    EXPECT_EQ(read.mode(), 2u);
    EXPECT_EQ(sent(), (std::vector<call>{{r.get_function, {}}}));

    device.expect(reply::error(5));
    const auto refused_read = ask(Message::GET, r.path);
    EXPECT_EQ(refused_read.result().code(), r.read_code);
    EXPECT_EQ(refused_read.result().what(), r.read_failed);
    sent();

    device.expect(reply::ok());
    const auto one = mode(1);
    EXPECT_EQ(ask(Message::SET, r.path, &one).result().code(), Result::SUCCESS);
    EXPECT_EQ(sent(), (std::vector<call>{{r.set_function, {0x01}}}));

    // A mode its byte cannot carry, and a payload of another type: refused, nothing sent.
    const auto too_big = mode(0x101);
    const Uint64Value other;
    for (const google::protobuf::Message* payload : {static_cast<const google::protobuf::Message*>(&too_big),
                                                     static_cast<const google::protobuf::Message*>(&other)}) {
      const auto refused = ask(Message::SET, r.path, payload);
      EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
      EXPECT_EQ(refused.result().what(), r.wrong_format);
    }
    EXPECT_TRUE(sent().empty());

    device.expect(reply::error(5));
    const auto refused_write = ask(Message::SET, r.path, &one);
    EXPECT_EQ(refused_write.result().code(), r.write_code);
    EXPECT_EQ(refused_write.result().what(), r.write_failed);
    sent();
  }
};

TEST_F(setting_endpoints, ear_detection_serves_a_route_per_present_feature) {
  vortelpp::Feature0613iTWBudsInEarDetection ear(device, 3);
  vortelpp::Feature060FiAutoCallAnswer answer(device, 4);
  vortelpp::Feature0610iAutoMuteOnCall mute(device, 5);
  {
    vortelpp_ear_detection only_mute(nullptr, nullptr, &mute, id, responder, worker);
    EXPECT_EQ(linker.registered(),
              (std::set<std::string>{"GET /devices/BOX-1/auto_mute", "SET /devices/BOX-1/auto_mute",
                                     "BROADCAST /devices/BOX-1/auto_mute"}));
  }
  EXPECT_TRUE(linker.registered().empty());
  vortelpp_ear_detection all(&ear, &answer, &mute, id, responder, worker);
  EXPECT_EQ(linker.registered().size(), 9u);
}

TEST_F(setting_endpoints, ear_detection_reads_writes_and_refuses_with_each_routes_texts) {
  vortelpp::Feature0613iTWBudsInEarDetection ear(device, 3);
  vortelpp::Feature060FiAutoCallAnswer answer(device, 4);
  vortelpp::Feature0610iAutoMuteOnCall mute(device, 5);
  vortelpp_ear_detection endpoint(&ear, &answer, &mute, id, responder, worker);
  const std::vector<byte_route> rows{
      {"/devices/BOX-1/ear_detection", 0, 1, Result::FAULTED, "getting ear detection failed",
       "wrong format of ear detection request", Result::INVALID_ARG, "setting ear detection failed"},
      {"/devices/BOX-1/auto_answer", 0, 1, Result::FAULTED, "getting auto answer failed",
       "wrong format of auto answer request", Result::FAULTED, "setting auto answer failed"},
      {"/devices/BOX-1/auto_mute", 0, 1, Result::FAULTED, "getting auto mute failed",
       "wrong format of auto mute request", Result::FAULTED, "setting auto mute failed"},
  };
  for (const auto& r : rows) {
    check_byte_route(r);
  }
}

TEST_F(setting_endpoints, hearing_protection_reads_writes_and_refuses_with_each_routes_texts) {
  vortelpp::Feature060CiAntiStartle startle(device, 3);
  vortelpp::Feature060DiNoiseExposure exposure(device, 4);
  vortelpp::Feature060EiAINoiseReduction reduction(device, 5);
  struct plate_case {
    bool on_off;
    int get_function;
    int set_function;
  };
  for (const auto& c : {plate_case{true, 0, 1}, plate_case{false, 2, 3}}) {
    vortelpp_nameplate plate;
    plate.noise_reduction = c.on_off;
    plate.noise_reduction_level = !c.on_off;
    vortelpp_hearing_protection endpoint(&startle, &exposure, &reduction, plate, id, responder, worker);
    const std::vector<byte_route> rows{
        {"/devices/BOX-1/anti_startle", 0, 1, Result::FAULTED, "getting anti startle failed",
         "wrong format of anti startle request", Result::INVALID_ARG, "setting anti startle failed"},
        {"/devices/BOX-1/noise_exposure", 0, 1, Result::FAULTED, "getting noise exposure failed",
         "wrong format of noise exposure request", Result::FAULTED, "setting noise exposure failed"},
        {"/devices/BOX-1/noise_reduction", c.get_function, c.set_function, Result::FAULTED,
         "getting noise reduction failed", "wrong format of noise reduction request", Result::FAULTED,
         "setting noise reduction failed"},
    };
    for (const auto& r : rows) {
      check_byte_route(r);
    }
  }
}

TEST_F(setting_endpoints, setting_changes_are_broadcast_on_their_own_path_until_the_endpoint_goes) {
  vortelpp::Feature0613iTWBudsInEarDetection ear(device, 3);
  vortelpp::Feature060EiAINoiseReduction reduction(device, 5);
  broadcast_log log({route("/devices/%s/ear_detection"), route("/devices/%s/noise_reduction")});
  vortelpp_nameplate level_only;
  level_only.noise_reduction_level = true;
  auto detection = std::make_unique<vortelpp_ear_detection>(&ear, nullptr, nullptr, id, responder, worker);
  auto hearing =
      std::make_unique<vortelpp_hearing_protection>(nullptr, nullptr, &reduction, level_only, id, responder, worker);
  ear.onEvent(0, {0x02});
  reduction.onEvent(0, {0x01});  // on/off: not subscribed without the switch
  reduction.onEvent(1, {0x07});  // the level
  worker.run_all();
  ASSERT_TRUE(log.wait_for(route("/devices/%s/ear_detection"), 1));
  ASSERT_TRUE(log.wait_for(route("/devices/%s/noise_reduction"), 1));
  EXPECT_EQ(log.payloads<pd::GenericMode>(route("/devices/%s/ear_detection"))[0].mode(), 2u);
  const auto levels = log.payloads<pd::GenericMode>(route("/devices/%s/noise_reduction"));
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].mode(), 7u);

  // Queued events of a destroyed endpoint are dropped; later ones reach nothing.
  ear.onEvent(0, {0x03});
  EXPECT_EQ(worker.queued(), 1u);
  detection.reset();
  EXPECT_EQ(worker.queued(), 0u);
  ear.onEvent(0, {0x04});
  EXPECT_EQ(worker.queued(), 0u);
  hearing.reset();
}

TEST_F(setting_endpoints, the_active_audio_device_is_read_and_every_change_broadcast) {
  vortelpp::Feature0501iHeadsetBtConnInfo feature(device, 3);
  vpp_audio_status endpoint(id, &feature, responder, worker);
  const auto path = route("/devices/%s/bt/audio_active_device");
  EXPECT_EQ(linker.registered(),
            (std::set<std::string>{"GET " + path, "BROADCAST /devices/BOX-1/bt/notification/audio_changed"}));

  device.expect(reply::ok({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x02}));
  hvx::protocol::wireless::AudioActiveDevice active;
  ASSERT_TRUE(ask(Message::GET, path).payload().UnpackTo(&active));
  EXPECT_EQ(active.bt_address(), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(active.status(), 2u);
  EXPECT_EQ(sent(), (std::vector<call>{{4, {}}}));

  device.expect(reply::ok({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
  const auto short_answer = ask(Message::GET, path);
  EXPECT_EQ(short_answer.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(short_answer.result().what(), "Unable to get audio active device, BT addr: 00:00:00:00:00:00");

  broadcast_log log({"/devices/BOX-1/bt/notification/audio_changed"});
  const hardware_device::BluetoothAddress host(0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC);
  endpoint.on_audio_change(host, 1);
  endpoint.on_audio_change(host, 1);
  ASSERT_TRUE(log.wait_for("/devices/BOX-1/bt/notification/audio_changed", 2));
  const auto changes =
      log.payloads<hvx::protocol::wireless::AudioActiveDevice>("/devices/BOX-1/bt/notification/audio_changed");
  EXPECT_EQ(changes[1].bt_address(), "12:34:56:78:9A:BC");
  EXPECT_EQ(changes[1].status(), 1u);
}

// Buttons of the settings feature: three buttons, capabilities read one by one.
class buttons_config : public endpoint_rig {
 protected:
  void make(bool last_capability_fails = false) {
    // Settings: 3 buttons of 6 bytes; codes 01 02 FF 04 for button 0.
    device.expect(
        reply::ok({0x03, 0x01, 0x02, 0xFF, 0x04, 0, 0, 0x05, 0x06, 0x07, 0x08, 0, 0, 0x09, 0x0A, 0x0B, 0x0C, 0, 0}));
    device.expect(reply::ok({0x02, 0x01, 0xFF, 0x00, 0x00, 0x01, 0x03}));  // button 0: single {1, FF}, triple {3}
    device.expect(reply::ok({0x01, 0x05, 0x00, 0x00, 0x00}));
    device.expect(last_capability_fails ? reply::error(5) : reply::ok({0x00, 0x01, 0x06, 0x00, 0x00}));
    endpoint = std::make_unique<vortelpp_buttons_config>(feature, id, responder, worker, [this] { ++opened; });
    sent();
  }
  std::shared_ptr<vortelpp::Feature063DiHeadsetButtonConfig> feature =
      std::make_shared<vortelpp::Feature063DiHeadsetButtonConfig>(device, 3);
  std::unique_ptr<vortelpp_buttons_config> endpoint;
  int opened = 0;
};

TEST_F(buttons_config, the_list_holds_the_first_button_only_with_no_action_as_15) {
  make();
  pd::ButtonCustomizationList list;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/buttons_settings")).payload().UnpackTo(&list));
  ASSERT_EQ(list.customizations_size(), 1);
  EXPECT_EQ(list.customizations(0).button_index(), 0u);
  EXPECT_EQ(list.customizations(0).single_press(), 1u);
  EXPECT_EQ(list.customizations(0).double_press(), 15u);
  EXPECT_EQ(list.customizations(0).triple_press(), 4u);

  pd::ButtonCapability asked;
  asked.set_button_index(0);
  pd::ButtonCapability capability;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/button_capability"), &asked).payload().UnpackTo(&capability));
  EXPECT_EQ(std::vector<std::uint32_t>(capability.single_press().begin(), capability.single_press().end()),
            (std::vector<std::uint32_t>{1, 15}));
  EXPECT_EQ(capability.triple_press_size(), 1);
  asked.set_button_index(3);
  EXPECT_EQ(ask(Message::GET, route("/devices/%s/button_capability"), &asked).result().what(),
            "Button index out of range");
  EXPECT_TRUE(sent().empty()) << "served from the cache";
}

TEST_F(buttons_config, writes_send_the_word_and_refuse_codes_the_byte_cannot_carry) {
  make();
  const auto path = route("/devices/%s/button_customization");
  pd::ButtonCustomization b;
  b.set_button_index(1);
  b.set_single_press(15);
  b.set_long_press(2);
  b.set_double_press(0);
  b.set_triple_press(0xF3);
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, path, &b).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(), (std::vector<call>{{2, {0x01, 0xFF, 0x02, 0x00, 0xF3}}}));
  pd::ButtonCustomization read;
  ASSERT_TRUE(ask(Message::GET, path, &b).payload().UnpackTo(&read));
  EXPECT_EQ(read.single_press(), 15u);
  EXPECT_EQ(read.triple_press(), 0xF3u);

  b.set_triple_press(0x1F3);
  const auto refused = ask(Message::SET, path, &b);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "config_for_button_index wrong format");
  EXPECT_TRUE(sent().empty());

  // One press type of a copy of the cached word; a failed write leaves the cache.
  const auto individual = route("/devices/%s/button_customization_individual");
  pd::ButtonCustomizationIndividual one;
  one.set_button_index(1);
  one.set_customization_type(pd::ButtonCustomizationIndividual::LONG_PRESS);
  one.set_customization_value(9);
  device.expect(reply::error(5));
  EXPECT_EQ(ask(Message::SET, individual, &one).result().what(), "setButtonActions failed");
  EXPECT_EQ(sent(), (std::vector<call>{{2, {0x01, 0xFF, 0x09, 0x00, 0xF3}}}));
  pd::ButtonCustomizationIndividual got;
  ASSERT_TRUE(ask(Message::GET, individual, &one).payload().UnpackTo(&got));
  EXPECT_EQ(got.customization_value(), 2u);
  one.set_customization_type(static_cast<pd::ButtonCustomizationIndividual::Type>(4));
  EXPECT_EQ(ask(Message::SET, individual, &one).result().what(), "invalid press type");
  EXPECT_TRUE(sent().empty());
}

TEST_F(buttons_config, defaults_are_the_first_capability_of_each_press_type) {
  make();
  const auto path = route("/devices/%s/buttons_settings/restore_defaults");
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, path).result().code(), Result::SUCCESS) << "no payload: button 0";
  // Single 1, long and double without a list: no action, triple 3.
  EXPECT_EQ(sent(), (std::vector<call>{{2, {0x00, 0x01, 0xFF, 0xFF, 0x03}}}));
  Uint64Value index;
  index.set_value(3);
  EXPECT_EQ(ask(Message::SET, path, &index).result().what(), "Button index out of range");
}

TEST_F(buttons_config, a_failed_capability_read_leaves_every_button_out_of_range) {
  make(true);
  pd::ButtonCustomizationList list;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/buttons_settings")).payload().UnpackTo(&list));
  EXPECT_EQ(list.customizations_size(), 0);
  pd::ButtonCustomization b;
  EXPECT_EQ(ask(Message::GET, route("/devices/%s/button_customization"), &b).result().what(),
            "Button index out of range");
}

TEST_F(buttons_config, a_press_of_1_opens_the_application_and_setting_changes_update_the_cache) {
  make();
  feature->onEvent(0, {0x02});
  feature->onEvent(0, {0x01});
  feature->onEvent(1, {0x05, 0x01, 0x01, 0x01, 0x01});  // no button 5: ignored
  feature->onEvent(1, {0x00, 0x07, 0x07, 0x07, 0x07});
  worker.run_all();
  EXPECT_EQ(opened, 1);
  pd::ButtonCustomization b;
  pd::ButtonCustomization read;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/button_customization"), &b).payload().UnpackTo(&read));
  EXPECT_EQ(read.single_press(), 7u);
  EXPECT_EQ(read.triple_press(), 7u);
}

TEST_F(setting_endpoints, button_customisation_reads_and_writes_the_headset_each_time) {
  auto feature = std::make_shared<vortelpp::Feature0502iHeadsetMisc>(device, 3);
  vortelpp_buttons_customization endpoint(feature, id, responder, worker);
  device.expect(reply::ok({0x02, 0x21, 0x43, 0x65, 0x87}));
  pd::ButtonCustomizationList list;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/buttons_settings")).payload().UnpackTo(&list));
  ASSERT_EQ(list.customizations_size(), 2);
  EXPECT_EQ(list.customizations(1).button_index(), 1u);
  EXPECT_EQ(list.customizations(1).single_press(), 5u);
  EXPECT_EQ(list.customizations(1).long_press(), 6u);
  EXPECT_EQ(list.customizations(1).double_press(), 7u);
  EXPECT_EQ(list.customizations(1).triple_press(), 8u);
  EXPECT_EQ(sent(), (std::vector<call>{{9, {}}}));

  pd::ButtonCustomization b;
  b.set_button_index(1);
  b.set_single_press(5);
  b.set_long_press(6);
  b.set_double_press(7);
  b.set_triple_press(8);
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/button_customization"), &b).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(), (std::vector<call>{{11, {0x01, 0x65, 0x87}}}));
  b.set_long_press(16);  // would spill into the next nibble
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/button_customization"), &b).result().what(),
            "wrong format of button customization request");

  pd::ButtonCustomizationIndividual one;
  one.set_button_index(1);
  one.set_customization_type(static_cast<pd::ButtonCustomizationIndividual::Type>(4));
  one.set_customization_value(3);
  const auto refused = ask(Message::SET, route("/devices/%s/button_customization_individual"), &one);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Invalid function type!");
  EXPECT_TRUE(sent().empty());

  b.set_button_index(7);
  device.expect(reply::ok({0x02, 0x21, 0x43, 0x65, 0x87}));
  EXPECT_EQ(ask(Message::GET, route("/devices/%s/button_customization"), &b).result().what(),
            "Get button customization failed");
  sent();
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/buttons_settings/restore_defaults"), &b).result().code(),
            Result::SUCCESS);
  EXPECT_EQ(sent(), (std::vector<call>{{12, {}}}));
}

// The equaliser: EQ info with two 12-byte records; the flags are byte 8 of a record.
bytes eq_info(std::uint8_t first_flags, std::uint8_t second_flags) {
  bytes out{0x02};
  for (auto flags : {first_flags, second_flags}) {
    bytes record(12, 0);
    record[8] = flags;
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

TEST_F(setting_endpoints, the_equaliser_finds_its_microphone_and_immersive_call_types) {
  vortelpp::Feature020DiAdvancedParaEQ advanced(device, 3);
  struct info_case {
    const char* name;
    bytes info;
    std::optional<std::uint8_t> mic;
    std::optional<std::uint8_t> immersive;
  };
  const std::vector<info_case> cases{
      {"one each", eq_info(0x20, 0x01), 1, 0},
      {"both on one", eq_info(0x00, 0x21), 1, 1},
      {"neither", eq_info(0x02, 0x40), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.expect(reply::ok(c.info));
    vortelpp_eq eq(nullptr, &advanced, nullptr, nullptr, id, responder, worker);
    sent();
    for (const auto& [path, type, missing] :
         {std::tuple{"/devices/BOX-1/mic_eq", c.mic, "Mic EQ missing"},
          std::tuple{"/devices/BOX-1/immersive_call", c.immersive, "Immersive call missing"}}) {
      if (!type) {
        EXPECT_EQ(ask(Message::GET, path).result().what(), missing);
        continue;
      }
      device.expect(reply::ok({0x05}));
      Uint64Value value;
      ASSERT_TRUE(ask(Message::GET, path).payload().UnpackTo(&value));
      EXPECT_EQ(value.value(), 5u);
      EXPECT_EQ(sent(), (std::vector<call>{{3, {*type}}}));
    }
  }
}

TEST_F(setting_endpoints, the_equaliser_writes_and_broadcasts_what_the_headset_carries) {
  vortelpp::Feature020DiAdvancedParaEQ advanced(device, 3);
  vortelpp::Feature0504iHeadsetParaEQ parametric(device, 4);
  vortelpp::Feature0514iHeadsetActiveEQ active(device, 5);
  device.expect(reply::ok(eq_info(0x00, 0x21)));
  vortelpp_eq eq(nullptr, &advanced, &parametric, &active, id, responder, worker);
  sent();

  Uint64Value value;
  value.set_value(0x1FF);
  EXPECT_EQ(ask(Message::SET, "/devices/BOX-1/mic_eq", &value).result().what(), "Cannot unpack mic EQ req");
  value.set_value(0xFF);
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, "/devices/BOX-1/mic_eq", &value).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(), (std::vector<call>{{4, {0x01, 0xFF}}}));

  // Five bands, frequencies little-endian; no master gain.
  pd::ParametrizedEq peq;
  peq.set_mode(2);
  for (int i = 0; i < 5; ++i) {
    auto* band = peq.add_bands();
    band->set_frequency(1000 + static_cast<std::uint32_t>(i));
    band->set_quality_factor(200);
    band->set_gain(-3);
  }
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, "/devices/BOX-1/parametrized_eq", &peq).result().code(), Result::SUCCESS);
  const auto written = sent();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].params.size(), 21u) << "no master gain byte";
  EXPECT_EQ(bytes(written[0].params.begin(), written[0].params.begin() + 5), (bytes{0x02, 0xE8, 0x03, 0xC8, 0xFD}));
  struct refused_case {
    const char* name;
    std::function<void(pd::ParametrizedEq&)> change;
  };
  for (const auto& c : std::vector<refused_case>{
           {"four bands", [](pd::ParametrizedEq& m) { m.mutable_bands()->RemoveLast(); }},
           {"six bands", [](pd::ParametrizedEq& m) { *m.add_bands() = m.bands(0); }},
           {"gain below a signed byte", [](pd::ParametrizedEq& m) { m.mutable_bands(2)->set_gain(-129); }},
           {"frequency above 16 bits", [](pd::ParametrizedEq& m) { m.mutable_bands(0)->set_frequency(0x10000); }},
           {"master gain above a signed byte", [](pd::ParametrizedEq& m) { m.set_master_gain(128); }},
       }) {
    auto bad = peq;
    c.change(bad);
    EXPECT_EQ(ask(Message::SET, "/devices/BOX-1/parametrized_eq", &bad).result().what(),
              "Cannot parse parametrized EQ req")
        << c.name;
  }
  EXPECT_TRUE(sent().empty());

  // A setting read without master gain has none; gain -3 and quality 200 as they are.
  bytes answer{0x01};
  for (int i = 0; i < 5; ++i) answer.insert(answer.end(), {0xE8, 0x03, 200, 0xFD});
  device.expect(reply::ok(answer));
  pd::ParametrizedEq read;
  ASSERT_TRUE(ask(Message::GET, "/devices/BOX-1/parametrized_eq").payload().UnpackTo(&read));
  EXPECT_FALSE(read.has_master_gain());
  EXPECT_EQ(read.bands(4).gain(), -3);
  EXPECT_EQ(read.bands(4).quality_factor(), 200u);
  EXPECT_EQ(read.bands(0).frequency(), 1000u);
  EXPECT_EQ(sent(), (std::vector<call>{{0, {}}}));

  const auto too_big = mode(0x100);
  EXPECT_EQ(ask(Message::SET, "/devices/BOX-1/active_eq", &too_big).result().what(), "Wrong format of active EQ req");
  EXPECT_TRUE(sent().empty());

  // One change of the type that carries both: mic_eq, then immersive_call; another type: none.
  broadcast_log log({"/devices/BOX-1/mic_eq", "/devices/BOX-1/immersive_call", "/devices/BOX-1/active_eq"});
  advanced.onEvent(1, {0x01, 0x04});
  advanced.onEvent(1, {0x00, 0x09});
  active.onEvent(0, {0x03});
  worker.run_all();
  ASSERT_TRUE(log.wait_for("/devices/BOX-1/active_eq", 1));
  ASSERT_EQ(log.payloads<Uint64Value>("/devices/BOX-1/mic_eq").size(), 1u);
  EXPECT_EQ(log.payloads<Uint64Value>("/devices/BOX-1/immersive_call")[0].value(), 4u);
  EXPECT_EQ(log.payloads<pd::GenericMode>("/devices/BOX-1/active_eq")[0].mode(), 3u);
}

TEST_F(setting_endpoints, the_equaliser_reads_the_preset_for_the_component) {
  vortelpp::Feature0201iEQSet set(device, 3);
  {
    vortelpp_eq without(nullptr, nullptr, nullptr, nullptr, id, responder, worker);
    eq_config config;
    EXPECT_FALSE(without.read_eq_config(config));
    EXPECT_TRUE(linker.registered().empty()) << "no route for the EQ set";
  }
  vortelpp_eq eq(&set, nullptr, nullptr, nullptr, id, responder, worker);
  device.expect(reply::ok({0x03, 0xFD, 0x00, 0x7F, 0x80, 0x01}));
  eq_config config;
  config.name = "kept";
  ASSERT_TRUE(eq.read_eq_config(config));
  EXPECT_EQ(config.mode, 3);
  EXPECT_EQ(config.values, (std::vector<float>{-3, 0, 127, -128, 1}));
  EXPECT_EQ(config.name, "kept");
  device.expect(reply::ok({0x02}));
  ASSERT_TRUE(eq.read_eq_config(config));
  EXPECT_EQ(config.values, (std::vector<float>{0, 0, 0, 0, 0})) << "missing gains read as 0";
  device.expect(reply::error(5));
  EXPECT_FALSE(eq.read_eq_config(config));
}

}  // namespace
}  // namespace hvx::devices::endpoint_testing

namespace hvx::devices::endpoint_testing {
namespace {

// Every endpoint the factory makes for a Bluetooth headset with every feature (and the dock's
// pairing feature) registers the family's route table, no more.
TEST_F(setting_endpoints, the_endpoints_serve_the_familys_route_table) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> table{
      {"/devices/BOX-1/audio/mute", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/audio/anc", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/audio/anc_button_customization", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/audio/sidetone", {"SET"}},
      {"/devices/BOX-1/audio/sidetone_level", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/audio/sbc_bitpool", {"GET", "SET"}},
      {"/devices/BOX-1/earcon/notification", {"BROADCAST"}},
      {"/devices/BOX-1/language_pack/available_list", {"GET"}},
      {"/devices/BOX-1/language_pack/set", {"SET"}},
      {"/devices/BOX-1/buttons_settings", {"GET"}},
      {"/devices/BOX-1/buttons_settings/restore_defaults", {"SET"}},
      {"/devices/BOX-1/button_capability", {"GET"}},
      {"/devices/BOX-1/button_customization", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/button_customization_individual", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/bt/connection_history_list", {"GET"}},
      {"/devices/BOX-1/bt/remove_from_history", {"SET"}},
      {"/devices/BOX-1/bt/mute_status", {"SET"}},
      {"/devices/BOX-1/bt/connected_num", {"GET"}},
      {"/devices/BOX-1/bt/audio_active_device", {"GET"}},
      {"/devices/BOX-1/bt/notification/connection_changed", {"BROADCAST"}},
      {"/devices/BOX-1/bt/notification/audio_changed", {"BROADCAST"}},
      {"/devices/BOX-1/bt_command", {"SUBSCRIBE"}},
      {"/devices/BOX-1/bt_state", {"BROADCAST"}},
      {"/devices/BOX-1/anti_startle", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/noise_exposure", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/noise_reduction", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/auto_answer", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/auto_mute", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/ear_detection", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/active_eq", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/parametrized_eq", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/battery_saver", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/mic_eq", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/immersive_call", {"GET", "SET", "BROADCAST"}},
      {"/devices/BOX-1/wind_detected", {"GET", "BROADCAST"}},
      {"/battery_state/BOX-1", {"GET", "BROADCAST"}},
  };
  std::set<std::string> expected;
  for (const auto& [path, verbs] : table) {
    for (const char* verb : verbs) expected.insert(std::string(verb) + " " + path);
  }

  vortelpp_nameplate plate;
  plate.kind = 9;
  plate.sidetone = plate.sbc_bitpool = plate.two_state_anc = plate.anc_button_customization = true;
  plate.noise_reduction = true;
  const vortelpp_catalog catalog;
  vpp_feature_slots f;
  int index = 1;
  auto make_feature = [&](auto& slot) {
    using feature = typename std::decay_t<decltype(slot)>::element_type;
    slot = std::make_shared<feature>(device, index++);
  };
  make_feature(f.battery);
  make_feature(f.battery_saver);
  make_feature(f.earcon);
  make_feature(f.eq_set);
  make_feature(f.advanced_para_eq);
  make_feature(f.speakerphone);
  make_feature(f.headset_audio);
  make_feature(f.bt_connection);
  make_feature(f.headset_misc);
  make_feature(f.para_eq);
  make_feature(f.active_eq);
  make_feature(f.anti_startle);
  make_feature(f.noise_exposure);
  make_feature(f.noise_reduction);
  make_feature(f.auto_call_answer);
  make_feature(f.auto_mute_on_call);
  make_feature(f.in_ear_detection);
  make_feature(f.bool_state);
  std::shared_ptr<vortelpp::IVppDevice> none;
  const vortel_endpoint_arguments a{id, id, "", plate, catalog, none, f, device_key{9, "Trevvan", "SN"}, responder,
                                    worker, nullptr};
  const auto make = vortel_feature_endpoints();
  std::vector<std::unique_ptr<vortel_endpoint>> endpoints;
  using k = vortel_endpoint_kind;
  for (k kind : {k::headset_audio, k::voice_prompt, k::buttons_customization, k::connection_history, k::audio_status,
                 k::speakerphone, k::ear_detection, k::hearing_protection, k::eq, k::battery, k::wind_detection}) {
    // What the endpoints read when they are made: the dock's pairing state, the EQ types, the
    // states of 0x0116.
    if (kind == k::speakerphone) device.expect(reply::ok({0, 0, 0, 0, 0, 0, 0, 0, 0}));
    if (kind == k::eq) device.expect(reply::ok(eq_info(0x01, 0x20)));
    if (kind == k::wind_detection) device.expect(reply::ok({0x01, 0x00, 0x07}));
    endpoints.push_back(make(kind, a));
    ASSERT_TRUE(endpoints.back()) << static_cast<int>(kind);
  }
  EXPECT_EQ(linker.registered(), expected);
  for (auto& e : endpoints) e->unregister_routes();
  endpoints.clear();
  EXPECT_TRUE(linker.registered().empty());
}

}  // namespace
}  // namespace hvx::devices::endpoint_testing
