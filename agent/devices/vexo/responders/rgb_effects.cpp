// The RGB effects responder: start, effects, control information and factory reset.
#include "agent/devices/vexo/responders/rgb_effects.h"

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::RgbEffect;
using hvx::protocol::devices::RgbEffectsControlInfo;

namespace {

constexpr int request_timeout_ms = 2000;
// The most zones set_rgb_zones puts into one request; a last, shorter batch takes the rest.
constexpr std::size_t zones_per_batch = 4;
constexpr std::uint8_t full_rgb_power_mode = 1;
// The colour each zone gets when find_rgb_zones_info builds the table. on_control_info reports it
// for the free style until set_rgb_zones replaces it.
constexpr std::uint8_t default_zone_red = 0, default_zone_green = 200, default_zone_blue = 255;

// The casts keep only the low byte, so 256 would become 0. on_rgb_effects calls fits_device before
// such a value can be stored or sent.
vexo::RgbColor color_of(const RgbEffect::Color& c) {
  return {static_cast<std::uint8_t>(c.r()), static_cast<std::uint8_t>(c.g()), static_cast<std::uint8_t>(c.b())};
}

void set_color(RgbEffect::Color& out, vexo::RgbColor c) {
  out.set_r(c.red);
  out.set_g(c.green);
  out.set_b(c.blue);
}

// The limits are inclusive: 255 fits a byte field and 256 does not, 65535 fits a word field and
// 65536 does not.
bool color_fits(const RgbEffect::Color& c) { return c.r() <= 0xFF && c.g() <= 0xFF && c.b() <= 0xFF; }
bool byte_fits(std::uint32_t value) { return value <= 0xFF; }
bool word_fits(std::uint32_t value) { return value <= 0xFFFF; }

// The effect id the oneof case is searched under; 0 for none.
std::uint16_t wanted_effect_id(RgbEffect::EffectCase kind) {
  switch (kind) {
    case RgbEffect::kFixed: return vexo::RgbEffectFixed::id;
    case RgbEffect::kWaveform: return vexo::RgbEffectWaveform::id;
    case RgbEffect::kColorCyclingS: return vexo::RgbEffectColorCyclingS::id;
    case RgbEffect::kColorWaveS: return vexo::RgbEffectColorWaveS::id;
    case RgbEffect::kFormulaBasedActive: return vexo::RgbEffectFormulaBasedActive::id;
    // The free style ends here too: it has no effect record, and apply sends it through
    // set_rgb_zones instead.
    default: return 0;
  }
}

// The message's fields into the record of its kind; false for a record of another class.
bool write_record(const RgbEffect& effect, vexo::RgbEffect& record) {
  // The id match in set_rgb_effect does not prove the record's class, so each case checks it with
  // a dynamic_cast before writing. The values are narrowed here without a check; fits_device holds
  // the matching limits, and a field added here needs its limit there.
  switch (effect.effect_case()) {
    case RgbEffect::kFixed: {
      auto* r = dynamic_cast<vexo::RgbEffectFixed*>(&record);
      if (r == nullptr) return false;
      r->setColor(color_of(effect.fixed().color()));
      r->setControl(static_cast<std::uint8_t>(effect.fixed().control()));
      return true;
    }
    case RgbEffect::kWaveform: {
      auto* r = dynamic_cast<vexo::RgbEffectWaveform*>(&record);
      if (r == nullptr) return false;
      const auto& m = effect.waveform();
      r->setColor(color_of(m.color()));
      r->setPeriod(static_cast<std::uint16_t>(m.period()));
      r->setIntensity(static_cast<std::uint8_t>(m.intensity()));
      // The message's control is the record's waveform here and its direction in the colour wave
      // below. to_protocol_effect reverses both, so the pairs have to stay in step.
      r->setWaveform(static_cast<std::uint8_t>(m.control()));
      return true;
    }
    case RgbEffect::kColorCyclingS: {
      auto* r = dynamic_cast<vexo::RgbEffectColorCyclingS*>(&record);
      if (r == nullptr) return false;
      const auto& m = effect.color_cycling_s();
      r->setSaturation(static_cast<std::uint8_t>(m.saturation()));
      r->setPeriod(static_cast<std::uint16_t>(m.period()));
      r->setIntensity(static_cast<std::uint8_t>(m.intensity()));
      return true;
    }
    case RgbEffect::kColorWaveS: {
      auto* r = dynamic_cast<vexo::RgbEffectColorWaveS*>(&record);
      if (r == nullptr) return false;
      const auto& m = effect.color_wave_s();
      r->setSaturation(static_cast<std::uint8_t>(m.saturation()));
      r->setPeriod(static_cast<std::uint16_t>(m.period()));
      r->setIntensity(static_cast<std::uint8_t>(m.intensity()));
      r->setDirection(static_cast<std::uint8_t>(m.control()));
      return true;
    }
    case RgbEffect::kFormulaBasedActive: {
      auto* r = dynamic_cast<vexo::RgbEffectFormulaBasedActive*>(&record);
      if (r == nullptr) return false;
      const auto& m = effect.formula_based_active();
      // The message's first colour is the record's plain colour; the second has its own setter.
      r->setColor(color_of(m.color_first()));
      r->setSecondColor(color_of(m.color_second()));
      r->setPeriod(static_cast<std::uint16_t>(m.period()));
      r->setIntensity(static_cast<std::uint8_t>(m.intensity()));
      return true;
    }
    default: return false;
  }
}

}  // namespace

// The defaults are those of a freshly constructed fixed-effect record, translated into the
// message, so no colour is repeated here. The constructor uses this when nothing is stored, and
// factory_reset uses it as its target.
RgbEffect default_rgb_effect() {
  const vexo::RgbEffectFixed record;
  RgbEffect effect;
  auto* fixed = effect.mutable_fixed();
  set_color(*fixed->mutable_color(), record.color());
  fixed->set_control(static_cast<RgbEffect::Fixed::Control>(record.control()));
  return effect;
}

// Checks the fields that write_record and color_of narrow. A waveform period of 70000 is refused
// here; cast to 16 bits it would go out as 4464, while the settings kept 70000.
bool fits_device(const RgbEffect& effect) {
  switch (effect.effect_case()) {
    case RgbEffect::kFixed: return color_fits(effect.fixed().color()) && byte_fits(effect.fixed().control());
    case RgbEffect::kWaveform: {
      const auto& m = effect.waveform();
      return color_fits(m.color()) && word_fits(m.period()) && byte_fits(m.intensity()) && byte_fits(m.control());
    }
    case RgbEffect::kColorCyclingS: {
      const auto& m = effect.color_cycling_s();
      return byte_fits(m.saturation()) && word_fits(m.period()) && byte_fits(m.intensity());
    }
    case RgbEffect::kColorWaveS: {
      const auto& m = effect.color_wave_s();
      return byte_fits(m.saturation()) && word_fits(m.period()) && byte_fits(m.intensity()) && byte_fits(m.control());
    }
    case RgbEffect::kFormulaBasedActive: {
      const auto& m = effect.formula_based_active();
      return color_fits(m.color_first()) && color_fits(m.color_second()) && word_fits(m.period()) &&
             byte_fits(m.intensity());
    }
    case RgbEffect::kFreeStyle:
      // Only the colours are checked, not their number: set_rgb_zones ignores colours beyond the
      // device's zones and accepts a shorter list.
      for (const auto& zone : effect.free_style().zones()) {
        if (!color_fits(zone)) return false;
      }
      return true;
    // A kind without its own case passes unchecked, so a new kind with narrowed fields needs a
    // case above.
    default: return true;
  }
}

// The order matters: routes first, so that requests get an answer even when a feature is absent;
// then the zone and cluster tables, which apply searches; then the effect; and last the tracker
// and the device events. Failing to get a feature or a table ends the start-up, while a failure of
// software control, power mode or the effect itself is only logged.
vexo_rgb_effects::vexo_rgb_effects(vexo::IHidDevice& device, device_key key, sync_tracker& tracker,
                                   const hvx::router::protobuf_responder& parent, action_fifo& worker,
                                   rgb_effects_timing timing)
    : vexo_responder(parent, worker), key_(std::move(key)), timing_(std::move(timing)), tracker_(tracker) {
  hvx::util::log_info("[vexo_rgb_effects] Init RGB effects manager [%s]\n", log_id());
  add_get_set_broadcast(path(rgb_effects_paths::effects), bind(&vexo_rgb_effects::on_rgb_effects),
                        std::make_shared<RgbEffect>());
  add_get_set_broadcast(path(rgb_effects_paths::sync), bind(&vexo_rgb_effects::on_sync),
                        std::make_shared<hvx::protocol::devices::RgbEffectsSync>());
  add_get_set_broadcast(path(rgb_effects_paths::heartbeat), bind(&vexo_rgb_effects::on_heartbeat),
                        std::make_shared<hvx::protocol::devices::RgbEffectsHeartbeat>());
  add_get(path(rgb_effects_paths::control_info), bind(&vexo_rgb_effects::on_control_info), nullptr);

  per_key_ = acquire_feature<vexo::Feature8081PerKeyLighting>(device);
  // Returning here leaves effects_ null as well, so a device without per-key lighting answers
  // NOT_READY to effects and control information requests.
  if (!per_key_) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to initialize Per-Key lighting feature [%s]\n", log_id());
    return;
  }
  if (!find_rgb_zones_info()) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to find RGB Zones info [%s]\n", log_id());
    return;
  }
  effects_ = acquire_feature<vexo::Feature8071RGBEffects>(device);
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to initialize RGB effects feature [%s]\n", log_id());
    return;
  }
  if (!find_primary_cluster_info()) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to find primary cluster with RGB effects [%s]\n", log_id());
    return;
  }
  if (!activity_notifications_) {
    activity_notifications_ = true;
    // Both notification flags go out in one call, so the sync flag is passed along with its
    // current value. The activity flag stays true when the call fails.
    if (!set_sw_control(sync_notifications_, activity_notifications_)) {
      hvx::util::log_warn("[vexo_rgb_effects] setSwControl update failed [%s]\n", log_id());
    }
  }
  if (effects_->setRgbPowerMode(full_rgb_power_mode, request_timeout_ms)) {
    hvx::util::log_info("[vexo_rgb_effects] Set Power Mode to Full RGB [%s]\n", log_id());
  } else {
    hvx::util::log_error("[vexo_rgb_effects] Set Power Mode failed [%s]\n", log_id());
    hvx::util::log_warn("[vexo_rgb_effects] setRgbPowerMode update failed [%s]\n", log_id());
  }
  RgbEffect effect;
  // With no stored effect the default is saved at once, because a GET answers from the settings
  // and fails when they are empty.
  if (!device_settings::get_message(key_, rgb_effects_paths::setting, effect)) {
    hvx::util::log_info("[vexo_rgb_effects] Load default persistent settings for the device [%s]\n", log_id());
    effect = default_rgb_effect();
    if (!device_settings::set_message(key_, rgb_effects_paths::setting, effect)) {
      hvx::util::log_warn("[vexo_rgb_effects] Failed to save persistent settings for the device [%s]\n", log_id());
    }
  }
  // Needs cluster_table_ and zone_table_ filled. On failure the settings keep the effect, and
  // flush_persistent_settings can send it again.
  if (!apply(effect)) {
    hvx::util::log_warn("[vexo_rgb_effects] Failed to load persistent settings to the device [%s]\n", log_id());
  }
  // The tracker's three callbacks do no device work themselves: each copies its arguments and
  // posts an action. They hold a bare this, which is why the destructor has to unregister.
  tracker_.register_device(
      device_id(), key_,
      [this](const sync_tracker::sync_list& list, bool sync) { post([this, list, sync] { apply_sync(list, sync); }); },
      [this](std::chrono::steady_clock::time_point start, std::chrono::milliseconds period) {
        // The own cycle start is read when the leader's time arrives and not in the posted action.
        // A delay before that action runs therefore cannot pair the leader's time with a later
        // start of our own.
        const std::int64_t own = cycle_start_.load();
        // The time point becomes a plain count of nanoseconds on the steady clock, while the
        // period beside it is in milliseconds.
        const std::int64_t leader = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        const std::int64_t ms = period.count();
        post([this, own, leader, ms] { apply_timepoint(own, leader, ms); });
      },
      [this](const RgbEffect& shared) { post([this, shared] { apply_effect(shared); }); });
  // The constructor can return before this line; the flag keeps the destructor from unregistering
  // a device that was never registered.
  registered_ = true;

  vexo::Feature8071RGBEffects::Callbacks callbacks;
  // Called directly and not through post, unlike the cluster change below, so on_effect_sync runs
  // within the event's own call.
  callbacks.effect_sync_change = [this](const vexo::EffectSyncChangeData& data) { on_effect_sync(data); };
  callbacks.cluster_change = [this](const vexo::RgbClusterChangeData& data) {
    hvx::util::log_info("[vexo_rgb_effects] Change event for RGB cluster with index: %d with effect: %d [%s]\n",
                        data.clusterIndex, data.effectIndex, log_id());
    // The event data arrives by reference, so the action captures a copy that outlives the
    // callback.
    post([this, data] { on_cluster_change(data); });
  };
  callbacks.external_cluster_effect = [this] {
    hvx::util::log_info("[vexo_rgb_effects] External change notification for RGB cluster [%s]\n", log_id());
  };
  callbacks.external_sw_control = [this] {
    hvx::util::log_info("[vexo_rgb_effects] External change notification for SW control [%s]\n", log_id());
    post([this] {
      // The running repeater is destroyed before its successor is built. Assigning alone would
      // construct the new one while the old one still existed, and two restores could overlap.
      sw_control_repeater_.reset();
      sw_control_repeater_ = std::make_unique<action_repeater>(
          this->worker(), timing_.restore_period, 5, [this](int n) { return restore_sw_control(n); }, nullptr, nullptr);
    });
  };
  callbacks.external_power_mode = [this] {
    hvx::util::log_info("[vexo_rgb_effects] External change notification for RGB power mode state [%s]\n", log_id());
    post([this] {
      // The same restart as for software control, in a slot of its own, so that neither notice
      // cancels the other's restore.
      power_mode_repeater_.reset();
      power_mode_repeater_ = std::make_unique<action_repeater>(
          this->worker(), timing_.restore_period, 5, [this](int n) { return restore_rgb_power_mode(n); }, nullptr, nullptr);
    });
  };
  effects_->subscribe(std::move(callbacks));
  hvx::util::log_info("[vexo_rgb_effects] Init RGB effects manager finished [%s]\n", log_id());
}

// The tracker, the repeaters and the feature all hold callbacks on this object, so each is
// released before the members go. A start-up that stopped early is covered by registered_ and the
// null check.
vexo_rgb_effects::~vexo_rgb_effects() {
  if (registered_) tracker_.unregister_device(device_id());
  sw_control_repeater_.reset();
  power_mode_repeater_.reset();
  if (effects_) effects_->unsubscribe();
}

// Rebuilds the table that set_rgb_zones writes to, with the default colour in each entry: zones 3
// and 7 give two entries of 0, 200, 255. Colours set earlier are dropped, which factory_reset
// relies on. A failed read leaves the old table untouched.
bool vexo_rgb_effects::find_rgb_zones_info() {
  if (!per_key_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized for finding RGB Zones info [%s]\n", log_id());
    return false;
  }
  std::vector<std::uint8_t> zones;
  if (!per_key_->getInfo(zones, request_timeout_ms)) {
    hvx::util::log_error("[vexo_rgb_effects] Read RGB Zones Info data failed [%s]\n", log_id());
    return false;
  }
  zone_table_.clear();
  // The order of the device's list is kept, because set_rgb_zones matches the message's colours to
  // zones by position and not by zone number.
  for (auto zone : zones) zone_table_.push_back({zone, default_zone_red, default_zone_green, default_zone_blue});
  hvx::util::log_info("[vexo_rgb_effects] Found RGB Zones info count: %d [%s]\n", static_cast<int>(zone_table_.size()),
                      log_id());
  return true;
}

// Reads each cluster with its effect records into cluster_table_, where set_rgb_effect finds the
// record to send. The old table is dropped once the device information is read, so a failure at a
// later cluster leaves just the clusters read before it. A count of 0 succeeds with an empty
// table, and set_rgb_effect then finds nothing.
bool vexo_rgb_effects::find_primary_cluster_info() {
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized for finding primary cluster info [%s]\n",
                         log_id());
    return false;
  }
  std::uint8_t byte1 = 0, count = 0;
  vexo::RgbEffectsDeviceInfo info;
  if (!effects_->getDeviceInfo(byte1, count, info, request_timeout_ms)) {
    hvx::util::log_error("[vexo_rgb_effects] Read Effects Control Info data failed [%s]\n", log_id());
    return false;
  }
  cluster_table_.clear();
  for (std::uint8_t index = 0; index < count; ++index) {
    vexo::RgbClusterInfo cluster;
    if (!effects_->getRgbClusterInfo(index, cluster, request_timeout_ms)) {
      hvx::util::log_error("[vexo_rgb_effects] Read Cluster Info data failed for index: %d [%s]\n", index, log_id());
      return false;
    }
    cluster_table_[index] = std::move(cluster);
  }
  hvx::util::log_info("[vexo_rgb_effects] Found cluster info count: %d [%s]\n", static_cast<int>(cluster_table_.size()),
                      log_id());
  return true;
}

// The common way to the device for the start, a SET, the factory reset and the flush. It neither
// stores nor shares the effect; the callers do that. A message without an effect fails without a
// request.
bool vexo_rgb_effects::apply(const RgbEffect& effect) {
  switch (effect.effect_case()) {
    case RgbEffect::kFreeStyle: return set_rgb_zones(effect.free_style());
    case RgbEffect::EFFECT_NOT_SET: return false;
    default: return set_rgb_effect(effect);
  }
}

// Takes the first record with the wanted id in any cluster, writes the message's fields into it
// and sends it under the indexes it was found at. The record is changed in place in
// cluster_table_, so on_control_info later reports these values and not the ones first read from
// the device.
bool vexo_rgb_effects::set_rgb_effect(const RgbEffect& effect) {
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized for setting RGB effect [%s]\n", log_id());
    return false;
  }
  const std::uint16_t wanted = wanted_effect_id(effect.effect_case());
  for (auto& [cluster_index, cluster] : cluster_table_) {
    for (auto& [effect_index, record] : cluster.effects) {
      if (!record || record->effectId() != wanted) continue;
      // A record whose own id is 0 would match the 0 that stands for no searchable effect, so that
      // case is refused here.
      if (wanted == 0 || !write_record(effect, *record)) {
        hvx::util::log_error("[vexo_rgb_effects] Not supported RGB effect [%s]\n", log_id());
        return false;
      }
      if (!effects_->setRgbClusterEffect(cluster_index, effect_index, *record, true, true, 0, request_timeout_ms)) {
        hvx::util::log_error("[vexo_rgb_effects] RGB effect update failed for index: %d [%s]\n", effect_index, log_id());
        return false;
      }
      // Changed only after the device accepted the effect, so a refused one leaves the active
      // cluster and the cycle start as they were.
      active_cluster_ = cluster_index;
      // A start time recorded for the previous effect does not apply to this one, so it goes back
      // to 0.
      cycle_start_.store(0);
      return true;
    }
  }
  hvx::util::log_error("[vexo_rgb_effects] RGB effect not found in clusters: %d [%s]\n",
                       static_cast<int>(cluster_table_.size()), log_id());
  return false;
}

// Colours go into zone_table_ first, and then the whole table is sent. With ten zones and three
// colours, the first three zones change and the other seven are sent again with the colours they
// had.
bool vexo_rgb_effects::set_rgb_zones(const RgbEffect::FreeStyle& free_style) {
  if (!per_key_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized for setting RGB Zones [%s]\n", log_id());
    return false;
  }
  // Stops at the shorter of the two lists, so colours beyond the device's zones are ignored.
  for (std::size_t i = 0; i < zone_table_.size() && i < static_cast<std::size_t>(free_style.zones_size()); ++i) {
    const auto color = color_of(free_style.zones(static_cast<int>(i)));
    zone_table_[i].red = color.red;
    zone_table_[i].green = color.green;
    zone_table_[i].blue = color.blue;
  }
  for (std::size_t at = 0; at < zone_table_.size(); at += zones_per_batch) {
    // With ten zones the batches are 0 to 3, 4 to 7 and 8 to 9: for the last, min(10, 12) ends it
    // at 10.
    const auto end = std::min(zone_table_.size(), at + zones_per_batch);
    const std::vector<vexo::PerKeyColor> batch(zone_table_.begin() + static_cast<std::ptrdiff_t>(at),
                                               zone_table_.begin() + static_cast<std::ptrdiff_t>(end));
    if (!per_key_->setIndividualRgbZones(batch, request_timeout_ms)) {
      hvx::util::log_error("[vexo_rgb_effects] Setting RGB Zones failed [%s]\n", log_id());
      return false;
    }
  }
  // Sent once, after all batches. A failed batch returns before it, and a device without zones
  // gets no request at all and counts as success.
  if (!zone_table_.empty() && !per_key_->frameEnd(1, 1, 0, request_timeout_ms)) {
    hvx::util::log_error("[vexo_rgb_effects] Setting RGB Zones frame failed [%s]\n", log_id());
    return false;
  }
  return true;
}

// The reverse of write_record, used for the control information. The output is touched only after
// the id and the class both match, so it stays without an effect when the result is false.
bool vexo_rgb_effects::to_protocol_effect(const vexo::RgbEffect& record, RgbEffect& out) const {
  switch (record.effectId()) {
    case vexo::RgbEffectFixed::id: {
      const auto* r = dynamic_cast<const vexo::RgbEffectFixed*>(&record);
      if (r == nullptr) return false;
      auto* m = out.mutable_fixed();
      set_color(*m->mutable_color(), r->color());
      m->set_control(static_cast<RgbEffect::Fixed::Control>(r->control()));
      return true;
    }
    case vexo::RgbEffectWaveform::id: {
      const auto* r = dynamic_cast<const vexo::RgbEffectWaveform*>(&record);
      if (r == nullptr) return false;
      auto* m = out.mutable_waveform();
      set_color(*m->mutable_color(), r->color());
      m->set_period(r->period());
      m->set_intensity(r->intensity());
      m->set_control(static_cast<RgbEffect::Waveform::Control>(r->waveform()));
      return true;
    }
    case vexo::RgbEffectColorCyclingS::id: {
      const auto* r = dynamic_cast<const vexo::RgbEffectColorCyclingS*>(&record);
      if (r == nullptr) return false;
      auto* m = out.mutable_color_cycling_s();
      m->set_saturation(r->saturation());
      m->set_period(r->period());
      m->set_intensity(r->intensity());
      return true;
    }
    case vexo::RgbEffectColorWaveS::id: {
      const auto* r = dynamic_cast<const vexo::RgbEffectColorWaveS*>(&record);
      if (r == nullptr) return false;
      auto* m = out.mutable_color_wave_s();
      m->set_saturation(r->saturation());
      m->set_period(r->period());
      m->set_intensity(r->intensity());
      m->set_control(static_cast<RgbEffect::ColorWaveS::Control>(r->direction()));
      return true;
    }
    case vexo::RgbEffectFormulaBasedActive::id: {
      const auto* r = dynamic_cast<const vexo::RgbEffectFormulaBasedActive*>(&record);
      if (r == nullptr) return false;
      auto* m = out.mutable_formula_based_active();
      set_color(*m->mutable_color_first(), r->color());
      set_color(*m->mutable_color_second(), r->secondColor());
      m->set_period(r->period());
      m->set_intensity(r->intensity());
      return true;
    }
    default: return false;
  }
}

// A GET answers with the stored effect and does not ask the device. A SET goes through four steps,
// each needing the one before: check, store, apply, share.
request_status vexo_rgb_effects::on_rgb_effects(request_ptr request) {
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized [%s]\n", log_id());
    return request->complete(Result::NOT_READY, "Component not initialized");
  }
  if (request->is_get()) {
    RgbEffect stored;
    if (!device_settings::get_message(key_, rgb_effects_paths::setting, stored)) {
      hvx::util::log_error("[vexo_rgb_effects] Get RgbEffect persistent settings failed [%s]\n", log_id());
      return request->complete(Result::INVALID_ARG, "Get RgbEffect persistent settings failed");
    }
    return request->complete_success(stored);
  }
  RgbEffect effect;
  // A value the device's field cannot hold would go out as its low bits while the request's
  // value is kept as the user's choice: such a request is refused before anything is stored.
  if (!request->get_payload(effect) || !fits_device(effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Wrong format of RGBEffect request [%s]\n", log_id());
    return request->complete(Result::INVALID_ARG, "Wrong format of RGBEffect request");
  }
  if (!device_settings::set_message(key_, rgb_effects_paths::setting, effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Set RgbEffect persistent settings failed [%s]\n", log_id());
    return request->complete(Result::INVALID_ARG, "Set RgbEffect persistent settings failed");
  }
  // The new effect is already stored when this fails, so the client gets an error while the
  // settings keep the choice for a later flush or start.
  if (!apply(effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Set RGB effect failed [%s]\n", log_id());
    return request->complete(Result::INVALID_ARG, "Set RGB effect failed");
  }
  // Comes last, so other devices are offered the effect only after this one has taken it.
  tracker_.share_effect(device_id(), effect);
  return request->complete_success();
}

// Answered from the tables without a request to the device. Five known effects and ten zones give
// six entries: the five, with their records' current values, and a free style of ten colours.
request_status vexo_rgb_effects::on_control_info(request_ptr request) {
  if (!effects_) return request->complete(Result::NOT_READY, "Component not initialized");
  RgbEffectsControlInfo info;
  for (const auto& [cluster_index, cluster] : cluster_table_) {
    for (const auto& [effect_index, record] : cluster.effects) {
      RgbEffect effect;
      // An empty record or an unknown id is left out with a warning, and the rest of the list is
      // still returned.
      if (record && to_protocol_effect(*record, effect)) {
        *info.add_effects() = effect;
      } else {
        hvx::util::log_warn("[vexo_rgb_effects] Not supported RGB effect observed [%s]\n", log_id());
      }
    }
  }
  // The number of colours tells the client how many zones it can set; a device without zones
  // offers no free style.
  if (!zone_table_.empty()) {
    auto* free_style = info.add_effects()->mutable_free_style();
    for (const auto& zone : zone_table_) set_color(*free_style->add_zones(), {zone.red, zone.green, zone.blue});
  }
  return request->complete_success(info);
}

// Brings the tracker, the settings, the tables and the device to the default in this order, and
// stops at the first failure without undoing earlier steps.
bool vexo_rgb_effects::factory_reset() {
  hvx::util::log_info("[vexo_rgb_effects] Run factory reset for RGB effects [%s]\n", log_id());
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized for RGB effects factory reset [%s]\n", log_id());
    return false;
  }
  const RgbEffect effect = default_rgb_effect();
  // The tracker gets an empty list of sync devices and the default effect before anything else is
  // reset.
  tracker_.set_sync_devices(device_id(), {}, effect);
  // Stored before the device is touched, so after a later failure the next start still applies the
  // default.
  if (!device_settings::set_message(key_, rgb_effects_paths::setting, effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Reset RGB effect persistent settings failed [%s]\n", log_id());
    return false;
  }
  // Both tables are read again, which drops free-style colours and the values set_rgb_effect wrote
  // into the records.
  if (!find_rgb_zones_info()) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to find RGB Zones info [%s]\n", log_id());
    return false;
  }
  if (!find_primary_cluster_info()) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to find primary cluster with RGB effects [%s]\n", log_id());
    return false;
  }
  if (!apply(effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Reset RGB effect settings failed [%s]\n", log_id());
    return false;
  }
  // Listeners hear of the reset only after the device has accepted the default effect.
  hvx::router::broadcast(path(rgb_effects_paths::effects), effect);
  return true;
}

// Sends the stored effect to the device again, without storing, sharing or broadcasting it. If no
// record can be loaded the device is left as it is; no default is put in its place. Failures are
// only logged, as there is no result to return.
void vexo_rgb_effects::flush_persistent_settings() {
  RgbEffect stored;
  if (!device_settings::get_message(key_, rgb_effects_paths::setting, stored)) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to read persistent settings for the device [%s]\n", log_id());
    return;
  }
  if (!apply(stored)) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to flush persistent settings to the device [%s]\n", log_id());
  }
}

}  // namespace hvx::devices
