// The volume component; see volume_component.h.
#include "agent/audio/volume_component.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "agent/audio/audio_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::audio {
namespace {

namespace pa = hvx::platform::audio;
using pa::property;
using pa::property_address;
using pa::scope;

// Reads a base-10 signed 32-bit number as strtol does: leading blanks, a sign, the digits up
// to the first other character.
bool parse_id(const std::string& text, std::uint32_t& id) {
  // strtol sets errno on overflow but never clears it, so a stale ERANGE would make a good number
  // look out of range.
  errno = 0;
  const char* start = text.c_str();
  char* end = nullptr;
  const long value = std::strtol(start, &end, 10);
  // end == start means that no digits were found, as with an empty string. The INT32 bounds are
  // needed besides ERANGE because long has 64 bits on macOS.
  if (end == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  // Negative numbers are accepted and wrap: "-1" becomes 4294967295, while "12abc" gives 12. On
  // failure id is left untouched.
  id = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
  return true;
}

// Rounds to two decimals, so 0.456 becomes 0.46. A NaN stays a NaN, which get_volume relies on
// when it combines two channels.
float round2(float value) { return std::round(value * 100.0f) / 100.0f; }

scope scope_of(const Volume& v) { return v.channel() == Volume::INPUT ? scope::input : scope::output; }

}  // namespace

volume_component::volume_component(std::string device_id, std::shared_ptr<pa::audio_system> system)
    : system_(std::move(system)), device_id_(std::move(device_id)) {}

std::unique_ptr<volume_component> volume_component::create(const std::string& device_id, const audio_record& record,
                                                           std::shared_ptr<pa::audio_system> system) {
  if (!system) system = pa::shared_audio_system();
  std::unique_ptr<volume_component> made(new volume_component(device_id, std::move(system)));
  // init can fail after it has registered the output listeners. Dropping the object here runs the
  // destructor, which removes them again.
  if (!made->init(record)) return nullptr;
  return made;
}

// The callback captures the guard and not this, because a notification may arrive while the
// component is being destroyed; on_property_changed finds the owner through the guard. The token
// is kept only when registration returns 0.
void volume_component::listen(std::uint32_t id, const property_address& address) {
  hvx::platform::watch_ptr token;
  auto* guard = context();
  if (system_->add_property_listener(
          id, address, [guard](std::uint32_t object, const property_address& a) { on_property_changed(object, a, guard); },
          token) == 0)
    listeners_.push_back(std::move(token));
}

// With a main element, one listener is enough. Otherwise channels 1 and 2 are tried separately,
// and each one without a volume logs the error, so a device with neither logs it twice and init
// still goes on.
void volume_component::listen_volume(std::uint32_t id, scope s, const char* missing_error) {
  if (system_->has_volume(id, s, pa::main_element)) {
    listen(id, {property::volume, s, pa::main_element});
    return;
  }
  for (std::uint32_t element : {1u, 2u}) {
    if (system_->has_volume(id, s, element)) {
      listen(id, {property::volume, s, element});
    } else {
      hvx::util::log_error("%s", missing_error);
    }
  }
}

bool volume_component::init(const audio_record& record) {
  if (!parse_id(record.capture_id, capture_id_) || !parse_id(record.render_id, render_id_)) {
    // The capture id may have been parsed before the render id failed, so both go back to 0, the
    // value that stands for no device.
    capture_id_ = render_id_ = 0;
    hvx::util::log_error("Reported incorrect capture device id (%s) or render device id (%s)\n",
                         record.capture_id.c_str(), record.render_id.c_str());
    return false;
  }
  if (render_id_ == 0) {
    hvx::util::log_warn("Output device (%s) not reported by OS\n", device_id_.c_str());
    return false;
  }
  hvx::util::log_info("Output device (%s) reported by OS\n", device_id_.c_str());
  listen_volume(render_id_, scope::output, "Output device does not have desired volume property\n");
  if (system_->has_mute(render_id_, scope::output)) {
    listen(render_id_, {property::mute, scope::output, pa::main_element});
  } else {
    hvx::util::log_error("Output device does not have desired mute property\n");
  }
  if (capture_id_ == 0) {
    hvx::util::log_warn("Input device (%s) not reported by OS\n", device_id_.c_str());
    return false;
  }
  hvx::util::log_info("Input device (%s) reported by OS\n", device_id_.c_str());
  listen_volume(capture_id_, scope::input, "Input device does not have desired volume property\n");
  // Without a UID the meter stays null. The component is still created, but start_meter then
  // returns false.
  if (auto uid = system_->device_uid(capture_id_)) {
    meter_ = system_->make_level_meter(*uid, [this](float average, float peak) { on_meter_levels(average, peak); });
  }
  return true;
}

// The meter's callback captures this directly, with no guard in between, so the meter is stopped
// first and then destroyed explicitly while the other members still exist.
volume_component::~volume_component() {
  if (hvx::util::log_debug_enabled()) hvx::util::log_debug("~volume_component start");
  stop_meter(Volume());
  remove_listeners();
  meter_.reset();
  if (hvx::util::log_debug_enabled()) hvx::util::log_debug("~volume_component end");
}

void volume_component::remove_listeners() {
  {
    // A listener running now finishes first; later ones find no owner.
    std::lock_guard lock(context()->mutex);
    context()->owner = nullptr;
  }
  // Done after the lock is released. on_property_changed takes the same mutex, so if dropping a
  // token waited for a running listener, holding the lock here would deadlock.
  listeners_.clear();
}

bool volume_component::get_volume(Volume& volume) {
  const scope s = scope_of(volume);
  const std::uint32_t id = s == scope::input ? capture_id_ : render_id_;
  if (system_->has_volume(id, s, pa::main_element)) {
    auto v = system_->volume(id, s, pa::main_element);
    if (!v) return false;
    volume.set_gain(round2(*v));
    return true;
  }
  // No main volume, so channels 1 and 2 are both needed, and a failed read of either returns false
  // with the gain unchanged.
  auto first = system_->volume(id, s, 1);
  if (!first) return false;
  auto second = system_->volume(id, s, 2);
  if (!second) return false;
  const float a = round2(*first);
  const float b = round2(*second);
  // The quieter channel is reported: 0.504 and 0.7 give 0.5. A NaN on one side yields the other
  // side's value, and the result is NaN only if both are.
  volume.set_gain(std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b));
  return true;
}

bool volume_component::set_volume(const Volume& volume) {
  const scope s = scope_of(volume);
  const std::uint32_t id = s == scope::input ? capture_id_ : render_id_;
  // The main element is tried directly and its status decides on the fallback to the channels,
  // unlike get_volume, which asks has_volume first. The gain is passed on without rounding or
  // clamping.
  if (system_->set_volume(id, s, pa::main_element, volume.gain()) == 0) return true;
  system_->set_volume(id, s, 1, volume.gain());
  return system_->set_volume(id, s, 2, volume.gain()) == 0;
}

bool volume_component::get_mute(Volume& volume) {
  const scope s = scope_of(volume);
  auto muted = system_->mute(s == scope::input ? capture_id_ : render_id_, s);
  if (!muted) return false;
  volume.set_muted(*muted);
  return true;
}

bool volume_component::set_mute(const Volume& volume) {
  const scope s = scope_of(volume);
  const std::uint32_t id = s == scope::input ? capture_id_ : render_id_;
  if (!system_->has_mute(id, s)) return false;
  return system_->set_mute(id, s, volume.muted()) == 0;
}

bool volume_component::make_default_input() {
  if (system_->set_default_device(scope::input, capture_id_) == 0) return true;
  hvx::util::log_error("Unable to set default device\n");
  return false;
}

bool volume_component::make_default_output() {
  if (system_->set_default_device(scope::output, render_id_) == 0) return true;
  hvx::util::log_error("Unable to set default device\n");
  return false;
}

bool volume_component::start_meter(const Volume&) {
  // prepare() has to succeed before start(); when it fails the meter is not started.
  if (!meter_ || !meter_->prepare()) return false;
  meter_->start();
  return true;
}

void volume_component::stop_meter(const Volume&) {
  if (meter_) meter_->stop();
}

void volume_component::on_meter_levels(float average, float peak) {
  if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Meter Notification avg - %f peak - %f\n", average, peak);
  // Rounds the peak to the nearest of 15 steps, as the expression equals peak * 15 + 0.5 cut to an
  // integer: 0.4 gives 6.5 and so level 6, and 1.0 gives 15.
  const int level = static_cast<int>((peak + 1.0 / 30) / (1.0 / 15));
  // Only a change of level is broadcast, which spares clients a message for each block of samples.
  // The remembered level starts at 0, so initial silence sends nothing.
  if (level == last_meter_level_) return;
  last_meter_level_ = level;
  hvx::protocol::audio::AudioMeterNotification notification;
  notification.set_channel(Volume::INPUT);
  // A negative level would turn into a huge number in the unsigned conversion, hence the floor of
  // 0.
  notification.set_peak_value(static_cast<std::uint32_t>(std::max(level, 0)));
  hvx::router::broadcast(hvx::util::format_with_string(paths::meter_notification, device_id_), notification);
}

void volume_component::on_property_changed(std::uint32_t, const property_address& address,
                                           hvx::util::callback_guard* guard) {
  if (guard == nullptr) return;
  // Held until the broadcast is done, so remove_listeners cannot clear the owner, and destruction
  // cannot proceed, while the owner is in use here.
  std::lock_guard lock(guard->mutex);
  auto* owner = owner_of(guard);
  if (owner == nullptr) return;
  // Mute changes are listened to but not reported.
  if (address.selector != property::volume) return;
  Volume volume;
  volume.set_channel(address.scope == scope::input ? Volume::INPUT : Volume::OUTPUT);
  // Reads the volume again through get_volume, so a change on channel 1 alone is reported as the
  // combined value of both channels, the same one a client would get by asking.
  owner->get_volume(volume);
  hvx::router::broadcast(hvx::util::format_with_string(paths::volume_notifications, owner->device_id_), volume);
}

}  // namespace hvx::audio
