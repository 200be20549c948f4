// The equaliser component and the Vortel equaliser; see equalizer_component.h, eq_mechanism.h.
#include "agent/audio/equalizer_component.h"

#include <cmath>

#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::audio {
namespace {

using hvx::protocol::Result;
using hvx::protocol::audio::EqInfo;
using hvx::protocol::audio::EqPreset;
using hvx::protocol::audio::EqPresets;
using hvx::protocol::audio::Equalizer;

namespace paths {
// path() puts the device id in place of %s, so one set of formats gives separate routes to
// separate headsets.
constexpr char equalizer[] = "/audio/%s/equalizer";
constexpr char presets[] = "/audio/%s/equalizer/presets";
constexpr char info[] = "/audio/%s/equalizer/info";
constexpr char add_preset[] = "/audio/%s/equalizer/add_preset";
constexpr char remove_preset[] = "/audio/%s/equalizer/remove_preset";
constexpr char preset[] = "/audio/%s/equalizer/preset";
}  // namespace paths

// Serves as both id and name of the setting that matches no preset. The store does not hold it, so
// on_preset compares against it before searching there.
constexpr char custom_id[] = "EQUALIZER_CUSTOM";
constexpr char wrong_payload[] = "Wrong EQ payload";
constexpr char unable_to_set[] = "Unable to set EQ";

}  // namespace

// The limits are those of a signed byte, -128 to 127 in whole steps.
EqInfo vortel_equalizer::info() {
  EqInfo info;
  info.set_top_margin(127.0f);
  info.set_bottom_margin(-128.0f);
  info.set_only_integers(true);
  info.set_type(Equalizer::VPP);
  return info;
}

// Kinds 2 to 5 get a device mechanism. Kind 1 gets a log line and null, other numbers such as 0 or
// 6 just null. The component's constructor dereferences its mechanism, so a caller must test the
// result first.
std::unique_ptr<eq_mechanism> create_eq_mechanism(const eq_mechanism_params& params) {
  if (params.eq_kind >= 2 && params.eq_kind <= 5) return std::make_unique<vortel_equalizer>(params);
  if (params.eq_kind == 1) hvx::util::log_info("software EQ is not supported on macOS\n");
  return nullptr;
}

equalizer_component::equalizer_component(std::string device_id, std::string model_id, std::uint32_t eq_kind,
                                         eq_preset_store& store, std::unique_ptr<eq_mechanism> mechanism,
                                         const hvx::router::protobuf_responder& responder)
    : hvx::router::protobuf_responder(responder, false),
      device_id_(std::move(device_id)),
      model_id_(std::move(model_id)),
      eq_kind_(eq_kind),
      store_(store),
      mechanism_(std::move(mechanism)) {
  // Turns a member handler into a callable for a route. The inner closure copies this and the
  // handler pointer, so it may outlive bind, which ends with the constructor, but not the
  // component.
  auto bind = [this](status (equalizer_component::*handler)(request_ptr)) {
    return [this, handler](request_ptr r) { return (this->*handler)(std::move(r)); };
  };
  add_get_set(path(paths::equalizer), bind(&equalizer_component::on_equalizer), std::make_shared<EqPreset>());
  add_get(path(paths::presets), bind(&equalizer_component::on_presets), nullptr);
  add_get(path(paths::info), bind(&equalizer_component::on_info), nullptr);
  add_set(path(paths::add_preset), bind(&equalizer_component::on_add_preset), std::make_shared<Equalizer>());
  add_set(path(paths::remove_preset), bind(&equalizer_component::on_remove_preset), std::make_shared<EqPreset>());
  add_set(path(paths::preset), bind(&equalizer_component::on_preset), std::make_shared<EqPreset>());
  // The kind's default supplies the starting band values. Its name and mode are replaced just
  // below, so this call has to come first.
  store_.default_preset(eq_kind_, custom_);
  custom_.name = custom_id;
  // In the store's table no built-in of the mode-matched kinds 2, 3 and 5 has mode 4, so a custom
  // setting is not mistaken for one of them. Kind 4 does use mode 4 for built-ins, but is matched
  // by values.
  custom_.mode = mechanism_->uses_vpp_values() ? 4 : 255;
}

// The route handlers hold a raw this. Removing them here, before the members are destroyed, keeps
// a request from reaching a dead store reference or mechanism.
equalizer_component::~equalizer_component() { remove_all(); }

std::string equalizer_component::path(const char* format) const {
  return hvx::util::format_with_string(format, device_id_);
}

// The mechanism decides which form the band values take, so a reply follows the device and not the
// form a client sent.
EqPreset equalizer_component::preset_message(const std::string& id, const eq_config& setting, bool read_only) {
  EqPreset preset;
  preset.set_id(id);
  preset.set_name(setting.name);
  preset.set_read_only(read_only);
  Equalizer* eq = preset.mutable_equalizer();
  eq->set_name(setting.name);
  eq->set_mode(setting.mode);
  set_band_values(*eq, setting.values, mechanism_->uses_vpp_values());
  return preset;
}

// Reads the device and names what it finds: a built-in first, then a stored preset of this model,
// then the custom setting. On a failed read out is left alone. An unmatched reading replaces
// custom_.values, so even a GET can change what selecting EQUALIZER_CUSTOM applies later.
bool equalizer_component::get_current_preset(EqPreset& out) {
  eq_config device;
  if (!mechanism_->get_config(device)) return false;
  std::string id;
  eq_config setting = device;
  bool read_only = true;
  // A match overwrites setting with the preset's own contents. The untouched reading stays in
  // device for the branches below.
  if (store_.find_builtin_match(eq_kind_, setting, id)) {
    read_only = true;
  } else if (eq_config match; store_.find_custom_match(model_id_, device.values, match, id)) {
    setting = match;
    read_only = false;
  } else {
    custom_.values = device.values;
    setting = custom_;
    id = custom_id;
    read_only = true;
  }
  out = preset_message(id, setting, read_only);
  return true;
}

// Takes just the band values from the request; its id, name and mode have no effect, since custom_
// keeps its own. On kind 4, values 127, 76, 25, 25, 25 are sent as custom, yet a later read that
// returns them is reported as VORTEL_C_BASS_BOOST.
bool equalizer_component::apply_values(const EqPreset& preset) {
  const Equalizer& eq = preset.equalizer();
  std::vector<float> values;
  if (eq.type() == Equalizer::ADVANCED) {
    values.assign(eq.advanced().begin(), eq.advanced().end());
  } else if (eq.type() == Equalizer::VPP) {
    for (auto v : eq.vpp()) values.push_back(static_cast<float>(v));
  } else {
    hvx::util::log_error("Unrecognized EQ config\n");
    return false;
  }
  custom_.values = std::move(values);
  return mechanism_->set_config(custom_);
}

// Failure is only logged, as there is no request to answer. custom_ keeps its values.
void equalizer_component::apply_default_preset() {
  eq_config preset;
  store_.default_preset(eq_kind_, preset);
  if (!mechanism_->set_config(preset)) hvx::util::log_warn("Unable to apply default EQ preset\n");
}

equalizer_component::status equalizer_component::on_equalizer(request_ptr r) {
  if (r->is_get()) {
    EqPreset preset;
    if (!get_current_preset(preset)) return r->complete(Result::FAULTED, "Unable to get EQ");
    return r->complete_success(preset);
  }
  EqPreset preset;
  if (!r->get_payload(preset)) return r->complete(Result::FAULTED, wrong_payload);
  if (!apply_values(preset)) return r->complete(Result::FAULTED, unable_to_set);
  return r->complete_success();
}

equalizer_component::status equalizer_component::on_presets(request_ptr r) {
  std::string current;
  // Must run before the list is built: it refreshes custom_, which is one of the entries. A failed
  // read still yields a list, with current left empty.
  if (EqPreset preset; get_current_preset(preset)) {
    current = preset.id();
  } else {
    hvx::util::log_warn("Cannot get current EQ params\n");
  }
  EqPresets list;
  for (const auto& builtin : store_.builtin_presets(eq_kind_))
    *list.add_eq_presets() = preset_message(builtin.id, builtin.config, true);
  *list.add_eq_presets() = preset_message(custom_id, custom_, true);
  for (const auto& [id, stored] : store_.custom_presets(model_id_)) *list.add_eq_presets() = custom_preset_message(id, stored);
  // Band values travel only with the active preset; the other entries keep id, name and mode.
  for (auto& entry : *list.mutable_eq_presets()) {
    if (entry.id() == current) {
      entry.mutable_equalizer()->set_is_active(true);
    } else {
      entry.mutable_equalizer()->clear_advanced();
      entry.mutable_equalizer()->clear_vpp();
    }
  }
  return r->complete_success(list);
}

equalizer_component::status equalizer_component::on_info(request_ptr r) {
  return r->complete_success(mechanism_->info());
}

equalizer_component::status equalizer_component::on_add_preset(request_ptr r) {
  Equalizer eq;
  if (!r->get_payload(eq)) return r->complete(Result::FAULTED, wrong_payload);
  // Replaces whatever model the client sent, so the preset is stored for this headset's model.
  eq.set_model_id(model_id_);
  std::string id;
  custom_eq_preset stored;
  if (!store_.add_custom_preset(eq, id, stored))
    return r->complete(Result::FAULTED, "Cannot write to file with custom EQ presets.");
  EqPreset reply = custom_preset_message(id, stored);
  reply.mutable_equalizer()->set_is_active(true);
  return r->complete_success(reply);
}

equalizer_component::status equalizer_component::on_remove_preset(request_ptr r) {
  EqPreset preset;
  if (!r->get_payload(preset)) return r->complete(Result::FAULTED, wrong_payload);
  if (!store_.remove_custom_preset(preset.id()))
    return r->complete(Result::FAULTED, "EQ preset with id " + preset.id() + " wasn't found.");
  return r->complete_success();
}

equalizer_component::status equalizer_component::on_preset(request_ptr r) {
  EqPreset preset;
  if (!r->get_payload(preset)) return r->complete(Result::FAULTED, wrong_payload);
  eq_config setting;
  bool read_only = true;
  // Selecting the custom entry sends the last unmatched or directly set values again, or the
  // default's values if there have been none.
  if (preset.id() == custom_id) {
    setting = custom_;
  } else if (!store_.find_preset(eq_kind_, preset.id(), setting, read_only)) {
    return r->complete(Result::FAULTED, "Preset with such id wasn't found!");
  }
  if (!mechanism_->set_config(setting)) return r->complete(Result::FAULTED, unable_to_set);
  return r->complete_success(preset_message(preset.id(), setting, read_only));
}

}  // namespace hvx::audio
