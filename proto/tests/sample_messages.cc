// Builds the representative messages of every schema file used by the schema's
// tests, its JSON interop tool and its benchmark.
#include "proto/tests/sample_messages.h"

#include <google/protobuf/struct.pb.h>

#include "proto/hvx/protocol/application.pb.h"
#include "proto/hvx/protocol/audio.pb.h"
#include "proto/hvx/protocol/device_monitor.pb.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/dfu.pb.h"
#include "proto/hvx/protocol/diagnostics.pb.h"
#include "proto/hvx/protocol/glarion.pb.h"
#include "proto/hvx/protocol/haptic.pb.h"
#include "proto/hvx/protocol/presentation.pb.h"
#include "proto/hvx/protocol/sentry.pb.h"
#include "proto/hvx/protocol/settings.pb.h"
#include "proto/hvx/protocol/sync_accessory.pb.h"
#include "proto/hvx/protocol/sync_brakmor.pb.h"
#include "proto/hvx/protocol/sync_policies.pb.h"
#include "proto/hvx/protocol/updates.pb.h"
#include "proto/hvx/protocol/util.pb.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace hvx::protocol::testing {
namespace {

namespace dev = hvx::protocol::devices;

// Fills one message after another with values that are easy to lose in conversion: integer limits,
// explicit zeros and empty strings, present but empty submessages, non-ASCII text. Each group
// function returns named samples, make moves a finished message into one, and all_samples joins
// the groups. The headset built here is used twice, in the device list and packed into the
// envelope that the benchmark also times. Nothing is random or shared between calls, so two runs,
// such as the interop tool's write and check, get equal messages.
dev::Device headset_device() {
  dev::Device device;
  device.set_id("vortel-0b0e-24c8-5f3a1c");
  device.set_model_id("0x24C8");
  device.set_display_name("Vortel Evolve 85");
  // The quotes have to be escaped in JSON, and the escapes spell the UTF-8 bytes of a dash and an
  // accented e. The space after \x94 matters: c, a and f are hex digits and would otherwise be
  // read as part of the escape.
  device.set_user_defined_name("Desk \"headset\" \xE2\x80\x94 caf\xC3\xA9");
  device.set_type(dev::Device::HEADSET);
  // The mutable accessors create the submessage on first use and return a pointer into its owner.
  // Nothing has to be attached or freed, and the pointer is good only while device lives.
  auto* caps = device.mutable_capabilities();
  caps->set_sleep_timer(true);
  caps->set_battery_status(true);
  caps->set_five_state_anc(true);
  caps->set_max_usb_speed(dev::USB_2_0);
  caps->set_wind_detection(true);
  device.mutable_receiver_capabilities()->set_plexor_app(true);
  device.set_primary_color_code(3);
  device.set_is_child(false);
  device.set_primary_hardware_revision(7);
  device.set_state(dev::Device::READY);
  device.set_vexo_pairing_state(dev::Device::PAIRED);
  // One mode with two interfaces, the headset and its receiver, gives repeated messages nested in
  // repeated messages.
  auto* mode = device.mutable_virtual_device()->add_modes();
  mode->set_wireless(true);
  auto* headset = mode->add_interfaces();
  headset->set_bus(dev::DeviceInterface::VORTELPP);
  headset->set_id("vortel-0b0e-24c8-5f3a1c");
  // The largest unsigned 32-bit value. Read as signed it would become -1, the very value the
  // firmware information below carries in its own extended model, so a mix-up of the two shows in
  // either place.
  headset->set_extended_model(4294967295u);
  headset->mutable_serial_number()->set_value("5F3A1C");
  // The submessage is present while its text is empty, so a form that drops empty values would
  // lose it.
  headset->mutable_secondary_serial_number()->set_value("");
  headset->set_present(true);
  headset->set_connected(true);
  headset->set_ready(true);
  headset->set_pid("24C8");
  headset->set_vid("0B0E");
  headset->set_firmware_version("1.31.0");
  headset->set_connection_type(dev::BLUETOOTH);
  headset->set_orientation(dev::DeviceInterface::RIGHT);
  auto* component = headset->add_components();
  component->set_type(dev::Component::MAIN);
  component->set_version("1.31.0");
  // The pointer moves on to a second entry; the first stays in the list as filled in.
  component = headset->add_components();
  component->set_type(dev::Component::A_HUB);
  component->set_version("0.9");
  auto* receiver = mode->add_interfaces();
  // Far fewer fields than the headset interface, so the same type appears both densely and
  // sparsely filled in one list.
  receiver->set_bus(dev::DeviceInterface::TREVVAN_RECEIVER);
  receiver->set_id("receiver-0b0e-24c9");
  receiver->set_is_receiver(true);
  receiver->set_firmware_crc("0xBEEF");
  auto* dfu = device.mutable_dfu_info();
  dfu->set_dfu_available(true);
  dfu->set_dfu_receiver_required(true);
  device.set_is_wireless(true);
  auto* info = device.mutable_info();
  info->set_serial_number("5F3A1C");
  info->mutable_firmware_info()->set_firmware_version("1.31.0");
  info->mutable_firmware_info()->set_extended_model(-1);
  info->mutable_firmware_info()->set_version_type(dev::DeviceInterface::VORTELPP);
  info->mutable_firmware_info_receiver()->set_firmware_version("2.4.1");
  info->mutable_wireless_state()->set_state(hvx::protocol::wireless::Wireless::CONNECTED);
  info->mutable_wireless_state()->set_bus_type(hvx::protocol::wireless::Wireless::PLEXXOR);
  device.set_connection_type(dev::PLEXOR);
  device.set_battery_level(85);
  device.set_is_market_b2b(true);
  // Present but empty: must survive every form.
  device.set_service_provider("");
  device.set_managed(true);
  device.set_usb_speed(dev::USB_2_0);
  device.add_warnings("low_battery");
  device.add_warnings("firmware_outdated");
  return device;
}

// Takes the message by value, so a temporary and a moved local both work, and the concrete type is
// deduced from the argument. The sample then owns a heap copy; a local passed with std::move must
// not be read again.
template <typename T>
sample make(std::string name, T message) {
  return sample{std::move(name), std::make_unique<T>(std::move(message))};
}

// Envelopes with three different kinds of payload, and a token list that travels without an
// envelope.
std::vector<sample> envelope_samples() {
  std::vector<sample> out;
  out.push_back(make("message_device_broadcast", device_envelope()));

  hvx::protocol::Message reply;
  reply.set_msg_id("17");
  reply.set_verb(hvx::protocol::Message::OPTIONS);
  reply.set_path("/devices");
  reply.set_origin("ui");
  // Above 2147483647, so it fits an unsigned 32-bit field but not a signed one.
  reply.set_session_id(4000000000u);
  // An error result and a payload are set in the same reply, so neither may push the other out.
  reply.mutable_result()->set_code(hvx::protocol::Result::NO_SUCH_PATH);
  reply.mutable_result()->set_what("No handler");
  hvx::protocol::Routes routes;
  auto* route = routes.add_route();
  route->set_verb(hvx::protocol::Message::SET);
  route->set_path("/devices/%s/name");
  route->set_payload("hvx.protocol.devices.Name");
  // JSON held inside a string field. Its quotes and line breaks must be escaped when the outer
  // message is printed and come back as the same text, not as an object.
  route->set_example_json("{\n  \"name\": \"Desk\"\n}\n");
  route = routes.add_route();
  route->set_verb(hvx::protocol::Message::SUBSCRIBE);
  // The second route leaves payload and example unset, next to a first one that has them all.
  route->set_path("/devices/arrival");
  // PackFrom serialises the routes as they are at this moment, so it has to follow the last change
  // to them.
  reply.mutable_payload()->PackFrom(routes);
  out.push_back(make("message_routes_reply", std::move(reply)));

  // The schema's own wrapper travels under its own type name.
  hvx::protocol::Message set;
  set.set_msg_id("18");
  set.set_verb(hvx::protocol::Message::SET);
  set.set_path("/internal/devices/glarion/registration");
  // The type has the short name of Google's wrapper but lives in the schema's package. Google's
  // has a special JSON form inside an Any; this one must be written with its ordinary fields.
  hvx::protocol::util::StringValue device_id;
  device_id.set_value("vexo-046d-b034");
  set.mutable_payload()->PackFrom(device_id);
  out.push_back(make("message_string_value", std::move(set)));

  hvx::protocol::RegistrationTokens tokens;
  // Elements of a list have no presence of their own, so the zero must be kept in its place: three
  // tokens go in and three must come out.
  tokens.add_tokens(0);
  tokens.add_tokens(1);
  tokens.add_tokens(4294967295u);
  out.push_back(make("message_registration_tokens", std::move(tokens)));
  return out;
}

// Small general-purpose messages, most of them holding one awkward value each.
std::vector<sample> util_samples() {
  namespace util = hvx::protocol::util;
  std::vector<sample> out;
  util::Transfer transfer;
  transfer.set_source_path("/tmp/cadro/downloads/fw.zip");
  transfer.set_component_name("vortel-85");
  // Carriage returns, line feeds and quotes in one string, each needing its own escape in JSON.
  transfer.set_manifest_headers("Content-Type: application/json\r\nETag: \"x\"\r\n");
  transfer.set_manifest_body("{\"version\":\"1.31.0\"}");
  out.push_back(make("util_transfer", std::move(transfer)));
  util::WinUserSession session;
  session.set_id(0);  // present although zero
  out.push_back(make("util_win_user_session", std::move(session)));
  // The JSON form prints 64-bit integers as quoted strings. Read through a double, this one would
  // round up to 18446744073709551616, which no longer fits the type.
  util::Uint64Value big;
  big.set_value(18446744073709551615ull);  // beyond a JSON double
  out.push_back(make("util_uint64_value", std::move(big)));
  util::RangeInt range;
  // A negative lower end with a value of 0 in the middle, so neither the sign nor the zero may get
  // lost.
  range.set_minimum(-100);
  range.set_maximum(100);
  range.set_value(0);
  range.set_step(5);
  out.push_back(make("util_range_int", std::move(range)));
  util::Input input;
  input.add_keys("cmd");
  input.add_keys("shift");
  input.add_keys("a");
  input.set_pressed(true);
  out.push_back(make("util_input", std::move(input)));
  return out;
}

// The largest group, since the device schema has the deepest nesting: settings, capabilities, key
// and button assignments, effects and firmware.
std::vector<sample> device_samples() {
  std::vector<sample> out;
  dev::Devices devices;
  *devices.add_devices() = headset_device();
  // Only three fields are set, so the list holds a nearly empty device beside the full headset.
  auto* camera = devices.add_devices();
  camera->set_id("rerazu-cam");
  camera->set_type(dev::Device::CAMERA);
  camera->set_state(dev::Device::WAITING_CONNECTION);
  out.push_back(make("devices_list", std::move(devices)));

  dev::Rerazu::Settings camera_settings;
  auto* cam = camera_settings.mutable_camera_settings();
  cam->set_priority(dev::Rerazu::CameraSettings::FRAME_RATE);  // zero, present
  cam->set_hdr(false);
  cam->set_fov(90);
  // Calling mutable_pan twice returns the same submessage, so value and mode land together. The
  // zoom below gets a mode and no value, which must stay distinct from a value of 0.
  cam->mutable_pan()->set_value(-36000);
  cam->mutable_pan()->set_mode(dev::Rerazu::MANUAL);
  cam->mutable_zoom()->set_mode(dev::Rerazu::AUTO);
  cam->set_eis(true);
  auto* trigger = cam->add_trigger_configs();
  trigger->set_trigger(dev::Rerazu::LONG_PRESS);
  trigger->set_action(dev::Rerazu::TOGGLE_AUTO_FRAMING);
  auto* video = camera_settings.mutable_video_settings();
  video->set_anti_flicker(50);
  // An explicit 0, set through a submessage that would otherwise not exist.
  video->mutable_brightness()->set_value(0);
  video->set_pause_capture(false);
  auto* keenframe = camera_settings.mutable_keenframe_settings();
  keenframe->set_enabled(true);
  keenframe->set_framing_size(dev::Rerazu::KeenframeSettings::SIZE_LARGE);
  keenframe->set_application(dev::Rerazu::KeenframeSettings::APP_CADRO);
  // INVALID is an ordinary enumerator here and has to be printed and parsed by name like the
  // others.
  camera_settings.mutable_audio_settings()->set_noise_suppression_level(
      dev::Rerazu::AudioSettings::INVALID);
  camera_settings.mutable_audio_settings()->set_mic_mute(true);
  out.push_back(make("devices_rerazu_settings", std::move(camera_settings)));

  dev::Rerazu::Capabilities camera_caps;
  auto* pan = camera_caps.mutable_camera()->mutable_pan();
  pan->mutable_range()->set_minimum(-36000);
  pan->mutable_range()->set_maximum(36000);
  pan->mutable_range()->set_step(3600);
  // The trailing underscore is added for C++ because default is a keyword; it is not part of the
  // JSON name.
  pan->set_default_(0);
  pan->set_mode(dev::Rerazu::BOTH);
  // List order is part of the value: 65 then 90 must not come back as 90 then 65.
  camera_caps.mutable_camera()->add_fov(65);
  camera_caps.mutable_camera()->add_fov(90);
  camera_caps.mutable_camera()->set_default_fov(90);
  camera_caps.mutable_camera()->add_triggers(dev::Rerazu::SHORT_PRESS);
  camera_caps.mutable_camera()->mutable_keenframe()->set_framing_size(true);
  camera_caps.mutable_video()->add_anti_flicker_values(50);
  camera_caps.mutable_video()->add_anti_flicker_values(60);
  camera_caps.mutable_audio()->set_stereo(true);
  out.push_back(make("devices_rerazu_capabilities", std::move(camera_caps)));

  dev::DeviceSettingsList settings;
  // One device with four settings, each filling a different member of the value: integer, double,
  // boolean and string.
  auto* one = settings.add_devices_settings();
  one->set_device_id("vexo-046d-b034");
  auto* value = one->add_settings();
  value->set_param("dpi");
  // This is -(2^53 + 1). A double would round it to -9007199254740992, so a reader that goes
  // through one is caught by the last digit.
  value->set_int_value(-9007199254740993ll);  // beyond a JSON double
  value = one->add_settings();
  value->set_param("speed");
  // Has no exact binary value, so the printed digits must be enough to read back the same double.
  value->set_double_value(0.1);
  value = one->add_settings();
  value->set_param("smooth");
  value->set_bool_value(false);  // oneof member set to its default
  value = one->add_settings();
  value->set_param("layout");
  value->set_string_value("");
  out.push_back(make("devices_settings_list", std::move(settings)));

  dev::ControlConfig control;
  control.set_id(82);
  control.set_action(dev::ACTION_DEFAULT);  // zero, present
  // Three directions carry three kinds of action, so the same gesture type appears with keystroke,
  // Unicode and macro parameters.
  auto* gestures = control.mutable_gestures_params();
  gestures->set_gesture_id("g-1");
  auto* left = gestures->mutable_left();
  left->set_action(dev::ACTION_KEYSTROKE);
  left->mutable_keystroke_params()->add_keys("ctrl");
  left->mutable_keystroke_params()->add_keys("left");
  auto* click = gestures->mutable_click();
  click->set_action(dev::ACTION_UNICODE);
  // A single entry mixes text, number, boolean and null. The number 128512 is 0x1F600, the same
  // code point as the text before it.
  auto* points = click->mutable_unicode_params()->add_code_points();
  points->add_values()->set_string_value("U+1F600");
  points->add_values()->set_number_value(128512);
  points->add_values()->set_bool_value(true);
  // A null that is itself a value: it must come back as the fourth element and not vanish as an
  // unset field.
  points->add_values()->set_null_value(google::protobuf::NULL_VALUE);
  auto* macro = gestures->mutable_up();
  macro->set_action(dev::ACTION_MACRO);
  macro->set_pause_duration(0);
  auto* step = macro->mutable_macro_params()->add_macros();
  step->mutable_key()->set_press(true);
  step->mutable_key()->set_name("a");
  // The first step holds a key and this one a pause of 0, so the step would look empty if the zero
  // were dropped.
  macro->mutable_macro_params()->add_macros()->set_pause(0);
  gestures->set_is_direction_locked(false);
  out.push_back(make("devices_control_config_gestures", std::move(control)));

  dev::KeyboardOptions keyboard;
  keyboard.set_profile_name("default");
  keyboard.set_always_keep_layout(dev::KeyboardOptions::DISABLED);
  keyboard.set_backlighting_duration(0);
  auto* key = keyboard.add_key_configs();
  key->set_id(5);
  key->set_action(dev::ACTION_GLARION);
  auto* glarion = key->mutable_glarion_params();
  // No current effect while two effects are selected below, so the enumerator NONE must not clear
  // or hide its neighbours.
  glarion->set_current_effect(hvx::protocol::graphics::NONE);
  glarion->mutable_selected_effects()->add_effects(hvx::protocol::graphics::LASER);
  glarion->mutable_selected_effects()->add_effects(hvx::protocol::graphics::VIGNETTE);
  // A float, not a double: widened to double it is about 0.10000000149, so a faithful form has to
  // treat it at float precision.
  glarion->mutable_laser()->set_size(0.1f);
  // Equals 4278190335, above the signed 32-bit limit, so it needs an unsigned reading.
  glarion->mutable_laser()->set_color(0xFF0000FFu);
  glarion->mutable_misc_features()->set_recenter_effect(false);
  key = keyboard.add_key_configs();
  key->set_id(6);
  key->mutable_url_params()->set_url("https://example.invalid/?q=a&b=\u00e9");
  key->mutable_url_params()->set_app("");
  keyboard.add_options()->set_id(1);
  out.push_back(make("devices_keyboard_options", std::move(keyboard)));

  dev::MouseOptions mouse;
  mouse.set_profile_name("work");
  mouse.set_dpi(1600);
  mouse.set_pointer_angle(-5);
  mouse.set_ratchet_mode(dev::MouseOptions::VELTRIM);
  mouse.mutable_scroll_wheel()->set_smooth_scrolling(true);
  mouse.mutable_thumb_wheel();  // present and empty
  mouse.mutable_thumb_wheel_action()->set_legacy(false);
  mouse.mutable_haptic_config()->set_intensity(0);
  auto* button = mouse.add_button_configs();
  button->set_id(3);
  // Single press and long press are separate submessages with their own parameters, and the double
  // press and others are simply not set.
  auto* multi = button->mutable_multi_click_params();
  multi->mutable_single_press()->set_action(dev::ACTION_MEETING);
  multi->mutable_single_press()->mutable_meeting_params()->set_app(dev::MeetingParams::TEAMS);
  // An explicit threshold of 0 beside a repeat interval of 250 in the same long press.
  multi->mutable_long_press()->set_long_press_threshold(0);
  multi->mutable_long_press()->mutable_auto_repeat()->set_interval(250);
  multi->mutable_long_press()->mutable_scroll_params()->set_direction(dev::ScrollParams::RIGHT);
  out.push_back(make("devices_mouse_options", std::move(mouse)));

  dev::PresenterOptions presenter;
  presenter.set_profile_name("talk");
  auto* timer = presenter.mutable_timer();
  timer->set_is_on(true);
  timer->set_selected_type(dev::PresenterOptions::PresentationTimer::CLOCK);
  // Timers sit in a list inside the timer message and alerts in a list inside each timer, so this
  // sample tests lists within lists.
  auto* t = timer->add_timers();
  t->set_type(dev::PresenterOptions::PresentationTimer::MIN30);
  auto* alert = t->add_alerts();
  alert->set_type(dev::PresenterOptions::PresentationTimer::FINAL);
  alert->set_time(1800);
  out.push_back(make("devices_presenter_options", std::move(presenter)));

  dev::RgbEffectsSyncSettings sync;
  auto* group = sync.add_sync_groups();
  auto* wave = group->mutable_effect()->mutable_color_wave_s();
  wave->set_saturation(255);
  wave->set_control(dev::RgbEffect::ColorWaveS::CENTER_IN);
  group->add_device_keys("MOUSE:vexo-046d-b034");
  // The second group uses another kind of effect and has no device keys, unlike the first.
  group = sync.add_sync_groups();
  auto* zones = group->mutable_effect()->mutable_free_style();
  // Only red is set here, and the next zone sets nothing. Both must remain as two entries, because
  // a zone's position in the list is all that tells it apart.
  zones->add_zones()->set_r(255);
  zones->add_zones();  // all black
  out.push_back(make("devices_rgb_sync_settings", std::move(sync)));

  dev::HostsInfo hosts;
  hosts.set_current_host(1);
  auto* host = hosts.add_hosts();
  host->set_paired(true);
  host->set_host_name("studio");
  host->set_os_type(dev::HostsInfo::Host::MACOS);
  out.push_back(make("devices_hosts_info", std::move(hosts)));

  dev::VedaRevava veda;
  auto* veda_device = veda.add_devices();
  veda_device->set_enabled(true);
  veda_device->set_device_id("vexo-046d-b034");
  out.push_back(make("devices_veda_revava", std::move(veda)));

  dev::ParametrizedEq eq;
  eq.set_mode(2);
  auto* band = eq.add_bands();
  band->set_frequency(1000);
  // A negative gain in the band and an explicit 0 for the master gain.
  band->set_gain(-6);
  eq.set_master_gain(0);
  out.push_back(make("devices_parametrized_eq", std::move(eq)));

  dev::FirmwareNewInfo firmware;
  firmware.set_product("vortel-85");
  firmware.set_version("1.32.0");
  firmware.set_critical(true);
  // The wrapper message and the list inside it have the same name, hence the doubled call; the
  // JSON form nests them in the same way.
  auto* part = firmware.mutable_update_components()->add_update_components();
  part->set_name("headset");
  part->set_size(4294967295u);
  part->set_hash("ab12");
  out.push_back(make("devices_firmware_new_info", std::move(firmware)));
  return out;
}

// Parameters with values of three types, a process chain, and a message holding nothing but an
// enumerator.
std::vector<sample> application_samples() {
  std::vector<sample> out;
  hvx::protocol::application::ConfigurationCadro config;
  auto* param = config.add_params();
  param->set_key("autolaunch");
  param->set_bool_value(true);
  param = config.add_params();
  param->set_key("ratio");
  // Smaller than about 2.2e-308, the least normal double, so a reader that flushes such numbers to
  // zero would lose it.
  param->set_double_value(-2.5e-310);  // subnormal
  param = config.add_params();
  param->set_key("since");
  // Needs more than 32 bits, yet a double could still hold it exactly; it checks the 64-bit path
  // without the rounding that the larger samples provoke.
  param->set_int_value(1700000000123ll);
  out.push_back(make("application_configuration", std::move(config)));
  hvx::protocol::application::ProcessTree tree;
  auto* chain = tree.add_chains();
  chain->set_pid(4242);
  // The path order within a chain must be kept, since nothing else in the entry records it.
  chain->add_paths("/Applications/Zoom.app/Contents/MacOS/zoom.us");
  chain->add_paths("/sbin/launchd");
  out.push_back(make("application_process_tree", std::move(tree)));
  hvx::protocol::application::AppStatus status;
  status.set_status(hvx::protocol::application::AppStatus::RUNNING_CONNECTED);
  out.push_back(make("application_app_status", std::move(status)));
  return out;
}

std::vector<sample> settings_samples() {
  std::vector<sample> out;
  hvx::protocol::settings::KeyValue key_value;
  key_value.set_key("zoom_level");
  // The next double after 1, namely 1 + 2^-52. It needs 17 significant digits; printed with 15 it
  // would read back as plain 1.
  key_value.set_double_value(1.0000000000000002);
  out.push_back(make("settings_key_value", std::move(key_value)));
  hvx::protocol::settings::EncryptionOutput encrypted;
  encrypted.set_success(true);
  encrypted.set_data("q83vEjRWeJA=");
  out.push_back(make("settings_encryption_output", std::move(encrypted)));
  return out;
}

std::vector<sample> update_samples() {
  namespace updates = hvx::protocol::updates;
  std::vector<sample> out;
  updates::Status status;
  status.set_state(updates::Status::UPDATE_DOWNLOADING);
  status.mutable_progress()->set_percent(33.3f);
  status.mutable_progress()->set_rate(1.5e6f);
  // Beyond the unsigned 32-bit limit of 4294967295, so a 32-bit size would wrap to 705032704.
  status.mutable_progress()->set_download_size(5000000000ull);
  // This is 2^53 + 1, the first whole number a double cannot hold; it would become
  // 9007199254740992.
  status.mutable_progress()->set_expected_size(9007199254740993ull);
  // The lowest 32-bit integer, reached by subtraction because 2147483648 does not fit an int as a
  // literal before the minus sign is applied.
  status.set_error_code(-2147483647 - 1);
  out.push_back(make("updates_status", std::move(status)));
  updates::UpdatePackage package;
  package.set_version("3.15.96");
  package.set_size(123456);
  package.set_newer(true);
  package.set_package_type("pkg");
  out.push_back(make("updates_update_package", std::move(package)));
  updates::AppUpdate app_update;
  app_update.set_installer_name("Cadro-3.15.96.pkg");
  app_update.set_session_id(1);
  app_update.set_preferred_languages("de-CH,fr");
  out.push_back(make("updates_app_update", std::move(app_update)));
  return out;
}

std::vector<sample> firmware_and_report_samples() {
  std::vector<sample> out;
  hvx::protocol::dfu::DfuStatus dfu;
  dfu.set_device_name("Vortel Evolve 85");
  dfu.set_device_id("vortel-0b0e-24c8-5f3a1c");
  dfu.set_percent(99.99f);
  dfu.set_error_code(-5);
  // Enumerators travel by name in the JSON form, so the other side must know this whole name and
  // not its number.
  dfu.set_step(hvx::protocol::dfu::DfuStatus::DEVICE_REBOOT_WITH_BUTTON_PRESS_REQUIRED);
  out.push_back(make("dfu_status", std::move(dfu)));
  hvx::protocol::diagnostics::ReportInfo report;
  report.set_device_id("vortel-0b0e-24c8-5f3a1c");
  report.set_save_path("/Users/u/Desktop/report.zip");
  report.set_report_id("r-1");
  out.push_back(make("diagnostics_report_info", std::move(report)));
  hvx::protocol::sentry::SentryEventsData events;
  auto* event = events.add_event();
  event->set_event_id("0123456789abcdef0123456789abcdef");
  event->set_project_name("cadro-agent");
  out.push_back(make("sentry_events_data", std::move(events)));
  hvx::protocol::sentry::SentryGetEvents get_events;
  get_events.set_new_events_project_name("cadro-agent");
  // The space in the path is ordinary string content and needs no escape.
  get_events.set_new_events_data_dir("/Users/u/Library/Application Support/Cadro");
  out.push_back(make("sentry_get_events", std::move(get_events)));
  return out;
}

// Messages from several small schema files, with float lists, enumerator lists and negative
// placeholders.
std::vector<sample> audio_and_presentation_samples() {
  std::vector<sample> out;
  hvx::protocol::audio::EqPresets presets;
  auto* preset = presets.add_eq_presets();
  preset->set_id("speech");
  preset->set_read_only(true);
  auto* eq = preset->mutable_equalizer();
  // -3.5, 0 and 6.25 are exact in binary, while the 0.1 in the next list is not, so exact and
  // rounded floats are both printed. The middle zero must keep its place.
  eq->add_simple(-3.5f);
  eq->add_simple(0.0f);
  eq->add_simple(6.25f);
  eq->add_advanced(0.1f);
  eq->add_vpp(-12);
  eq->set_device_type(hvx::protocol::audio::Equalizer::HEADSET);
  eq->set_type(hvx::protocol::audio::Equalizer::NONE);
  out.push_back(make("audio_eq_presets", std::move(presets)));
  hvx::protocol::audio::DriverInfo driver;
  driver.set_version("2.1");
  driver.set_manufacter("Harvenix");
  out.push_back(make("audio_driver_info", std::move(driver)));

  hvx::protocol::wireless::ConnectionHistoryEvent history;
  history.set_connected_device_num(2);
  history.mutable_connection()->set_bt_address("00:11:22:33:44:55");
  history.mutable_connection()->set_type(hvx::protocol::wireless::DeviceConnection::MAC);
  history.mutable_connection()->set_muted(true);
  out.push_back(make("wireless_connection_history_event", std::move(history)));
  hvx::protocol::wireless::BatterySimple battery;
  battery.set_detailed_percentage(100);
  battery.set_charging_status(hvx::protocol::wireless::BatterySimple::UNKNOWN);
  out.push_back(make("wireless_battery_simple", std::move(battery)));

  hvx::protocol::haptic::HapticInfo haptic;
  haptic.mutable_intensity_range()->set_min(0);
  haptic.mutable_intensity_range()->set_max(100);
  haptic.mutable_intensity_range()->set_default_(60);
  // A list of enumerators, printed as a list of names in this order.
  haptic.add_supported_waveforms(hvx::protocol::haptic::SHARP_STATE_CHANGE);
  haptic.add_supported_waveforms(hvx::protocol::haptic::WHISPER_COLLISION);
  haptic.set_feedback_enabled(true);
  out.push_back(make("haptic_info", std::move(haptic)));
  hvx::protocol::haptic::HapticPlayRequest play;
  play.set_waveform(hvx::protocol::haptic::NO_WAVEFORM);  // zero, present
  out.push_back(make("haptic_play_request", std::move(play)));

  hvx::protocol::presentation::PresentationState presentation;
  presentation.set_in_presentation(true);
  presentation.set_start_time(-1);
  presentation.set_app_type(hvx::protocol::presentation::PresentationState::CHATGPT_ATLAS_PREZI);
  presentation.set_process_id(777);
  // The escapes are the UTF-8 bytes of a dash. The space after them also ends the last escape;
  // without it the d, e and c of deck would be taken as hex digits.
  presentation.set_audience_wnd_title("Slide Show \xE2\x80\x93 deck.pptx");
  presentation.set_audience_screen_nr(-1);
  out.push_back(make("presentation_state", std::move(presentation)));

  hvx::protocol::graphics::GlarionCapabilities glarion;
  auto* magnifier = glarion.mutable_magnifier();
  // Half, four, a quarter and two are all exact floats, so any difference here would come from the
  // conversion and not from rounding.
  magnifier->mutable_size()->set_min(0.5f);
  magnifier->mutable_size()->set_max(4.0f);
  magnifier->mutable_size()->set_step(0.25f);
  magnifier->mutable_size()->set_default_(2.0f);
  magnifier->mutable_color()->set_default_(0);
  out.push_back(make("glarion_capabilities", std::move(glarion)));
  hvx::protocol::graphics::GlarionChangeEffect change;
  change.mutable_current_settings()->set_current_effect(hvx::protocol::graphics::MAGNIFIER);
  // Settings for the vignette are present although the current effect is the magnifier, and their
  // single field is set to false.
  change.mutable_current_settings()->mutable_vignette()->set_freeze(false);
  change.set_next_effect(hvx::protocol::graphics::LASER);
  out.push_back(make("glarion_change_effect", std::move(change)));
  return out;
}

// Messages of the cloud sync schema, including a map, and a device monitor list with one busy and
// one idle device.
std::vector<sample> cloud_and_monitor_samples() {
  namespace sync = hvx::protocol::sync_brakmor;
  std::vector<sample> out;
  sync::Accessory accessory;
  accessory.set_cxn(sync::PLEXOR);
  accessory.set_serial("5F3A1C");
  accessory.set_type("headset");
  accessory.set_hw("7");
  accessory.set_eeprom("1.0");
  accessory.set_battery_level(-1);
  accessory.set_extended_model_id("4");
  out.push_back(make("sync_accessory", std::move(accessory)));

  sync::Policies policies;
  auto& by_serial = *policies.mutable_accessory_policies();
  // Indexing a protobuf map creates a missing entry and finds an existing one, so this and the
  // next line fill the same policy.
  by_serial["5F3A1C"].mutable_fw()->set_target("1.32.0");
  by_serial["5F3A1C"].mutable_fw()->set_force_after(18446744073709551615ull);
  // An empty string is a valid map key and must come back as one, separate from the two other
  // entries. Map order is not fixed, so printed texts may differ while the messages are equal.
  by_serial[""].mutable_fw()->set_is_critical(true);
  // The indexing alone does the work: removing this line as a statement without effect would
  // remove the entry.
  by_serial["zz"];  // an entry with an empty policy
  policies.mutable_features()->set_sso(true);
  out.push_back(make("sync_policies", std::move(policies)));

  sync::ClientMessage client;
  auto* request = client.mutable_request();
  request->set_request_id("req-1");
  auto* report = request->mutable_report_accessories();
  auto* reported = report->add_accessories();
  reported->set_cxn(sync::USB);
  reported->set_serial("5F3A1C");
  reported->set_battery_level(80);
  // The second accessory has only a name, so every other field must come back unset and not copied
  // from the first.
  report->add_accessories()->set_user_defined_name("second");
  out.push_back(make("sync_brakmor_client_message", std::move(client)));
  sync::ServerMessage server;
  auto* status = server.mutable_data()->mutable_provision_status();
  status->set_status(sync::ProvisionStatus::FAILED_UNKNOWN_ERROR);
  status->set_org_id("org");
  status->set_last_sync_timestamp(1700000000123ll);
  out.push_back(make("sync_brakmor_server_message", std::move(server)));
  sync::ClientHello hello;
  hello.set_client_type(sync::ClientHello::CADRO);
  hello.set_client_sw_version("3.15.96");
  hello.set_client_proto_version("0.3.4");
  out.push_back(make("sync_brakmor_client_hello", std::move(hello)));

  hvx::protocol::device_monitor::Devices monitor;
  auto* camera = monitor.add_devices();
  camera->set_native_id("0x14200000046d085e");
  camera->set_type(hvx::protocol::device_monitor::Device::VIDEO_INPUT);
  camera->set_connection_type(hvx::protocol::device_monitor::Device::USB);
  camera->mutable_usb_info()->set_vid("046d");
  camera->set_running(true);
  auto* user = camera->add_clients();
  user->set_pid(1234);
  user->set_name("zoom.us");
  user->set_exe_path("/Applications/zoom.us.app/Contents/MacOS/zoom.us");
  // No clients and no native id, in contrast to the camera before it.
  auto* speaker = monitor.add_devices();
  speaker->set_name("Built-in Output");
  speaker->set_type(hvx::protocol::device_monitor::Device::AUDIO_OUTPUT);
  speaker->set_connection_type(hvx::protocol::device_monitor::Device::BUILTIN);
  out.push_back(make("device_monitor_devices", std::move(monitor)));
  return out;
}

}  // namespace

// Builds the envelope anew on each call and returns it by value, so a caller may change its copy.
// The payload is packed from a complete headset, which makes this the largest of the envelopes
// here.
hvx::protocol::Message device_envelope() {
  hvx::protocol::Message message;
  // An empty id and, below, a session of 0 are set explicitly, so the envelope itself also carries
  // default values.
  message.set_msg_id("");
  message.set_verb(hvx::protocol::Message::BROADCAST);
  message.set_path("/devices/state_changed");
  message.set_origin("backend");
  message.set_session_id(0);
  message.mutable_result()->set_code(hvx::protocol::Result::SUCCESS);
  message.mutable_payload()->PackFrom(headset_device());
  return message;
}

// The names must be unique across all groups, because the interop tool uses them as file names and
// a second sample of the same name would overwrite the first.
std::vector<sample> all_samples() {
  std::vector<sample> out;
  // The functions share one signature, which lets a plain list of pointers hold them. A new group
  // has to be added here, or its samples reach no caller.
  for (auto* group : {&envelope_samples, &util_samples, &device_samples, &application_samples,
                      &settings_samples, &update_samples, &firmware_and_report_samples,
                      &audio_and_presentation_samples, &cloud_and_monitor_samples}) {
    // The vector returned by the call lives until the loop ends. Its samples are moved out because
    // each owns its message through a unique_ptr and cannot be copied.
    for (auto& s : (*group)()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace hvx::protocol::testing
