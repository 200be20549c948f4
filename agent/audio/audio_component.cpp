// The audio component; see audio_component.h.
#include "agent/audio/audio_component.h"

#include <cmath>

#include "agent/audio/audio_paths.h"
#include "common/ipc/router.h"
#include "common/util/strings.h"

namespace hvx::audio {
namespace {

using hvx::protocol::Result;

constexpr char not_initialized[] = "Component not initialized";
constexpr char wrong_format[] = "wrong format of volume request";

bool equal_volumes(const Volume& a, const Volume& b) {
  return a.muted() == b.muted() && a.gain() == b.gain() && a.channel() == b.channel();
}

}  // namespace

audio_component::audio_component(const hvx::router::protobuf_responder& responder, std::string device_id)
    : hvx::router::protobuf_responder(responder, false), device_id_(std::move(device_id)) {}

audio_component::~audio_component() {
  // The volume component (its meter and listeners) goes before the routes.
  volume_.reset();
}

std::unique_ptr<audio_component> audio_component::create(const std::string& device_id, const audio_record& record,
                                                         const hvx::router::protobuf_responder& responder,
                                                         const volume_factory& make_volume) {
  std::unique_ptr<audio_component> made(new audio_component(responder, device_id));
  if (!made->init(record, make_volume)) return nullptr;
  return made;
}

std::string audio_component::path(const char* format) const { return hvx::util::format_with_string(format, device_id_); }

bool audio_component::init(const audio_record& record, const volume_factory& make_volume) {
  volume_ = make_volume ? make_volume(device_id_, record) : volume_component::create(device_id_, record);
  if (!volume_) return false;
  auto volume = [] { return std::make_shared<Volume>(); };
  auto bind = [this](status (audio_component::*handler)(request_ptr)) {
    return [this, handler](request_ptr r) { return (this->*handler)(std::move(r)); };
  };
  add_get_set(path(paths::volume), bind(&audio_component::on_volume), volume());
  add_set(path(paths::make_default), bind(&audio_component::on_make_default), volume());
  add_set(path(paths::start_meter), bind(&audio_component::on_start_meter), volume());
  add_set(path(paths::stop_meter), bind(&audio_component::on_stop_meter), volume());
  add_broadcast(path(paths::volume_notifications));
  return true;
}

std::string audio_component::apply_volume(const Volume& volume) {
  // A channel this route has not set yet holds the all-default Volume, which a request equal to
  // it leaves alone. Once set, the device's own values decide, not the ones this route applied
  // last: the volume may have been changed elsewhere since.
  const auto applied = last_applied_.find(volume.channel());
  if (applied == last_applied_.end() && equal_volumes(volume, Volume())) return {};
  Volume current;
  current.set_channel(volume.channel());
  if (volume_->get_mute(current) && volume_->get_volume(current) && current.muted() == volume.muted() &&
      current.gain() == std::round(volume.gain() * 100.0f) / 100.0f)
    return {};
  if (!volume_->set_mute(volume)) return "Setting mute failed";
  if (!volume_->set_volume(volume)) return "Setting volume failed";
  last_applied_[volume.channel()] = volume;
  hvx::router::broadcast(path(paths::volume_notifications), volume);
  return {};
}

audio_component::status audio_component::on_volume(request_ptr r) {
  if (!volume_) return r->complete(Result::NOT_READY, not_initialized);
  Volume volume;
  if (r->is_get()) {
    if (!r->get_payload(volume)) return r->complete(Result::INVALID_ARG, wrong_format);
    if (!volume_->get_mute(volume)) return r->complete(Result::INVALID_ARG, "Get mute data failed");
    if (!volume_->get_volume(volume)) return r->complete(Result::INVALID_ARG, "Get volume data failed");
    return r->complete_success(volume);
  }
  if (!r->get_payload(volume)) return r->complete(Result::INVALID_ARG, "Could not parse new volume settings");
  const std::string error = apply_volume(volume);
  if (!error.empty()) return r->complete(Result::INVALID_ARG, error);
  return r->complete_success();
}

audio_component::status audio_component::on_make_default(request_ptr r) {
  Volume volume;
  if (!r->get_payload(volume)) return r->complete(Result::INVALID_ARG, wrong_format);
  if (!volume_) return r->complete(Result::NOT_READY, not_initialized);
  bool made = false;
  if (volume.channel() == Volume::OUTPUT) made = volume_->make_default_output();
  if (volume.channel() == Volume::INPUT) made = volume_->make_default_input();
  if (!made) return r->complete(Result::FAULTED, "Set default output device for '" + device_id_ + "' failed");
  return r->complete_success();
}

audio_component::status audio_component::on_start_meter(request_ptr r) {
  Volume volume;
  if (!r->get_payload(volume)) return r->complete(Result::INVALID_ARG, wrong_format);
  if (!volume_) return r->complete(Result::NOT_READY, std::string(not_initialized) + " for " + device_id_);
  if (!volume_->start_meter(volume)) return r->complete(Result::FAULTED, "Cannot start meter " + device_id_);
  return r->complete_success();
}

audio_component::status audio_component::on_stop_meter(request_ptr r) {
  Volume volume;
  if (!r->get_payload(volume)) return r->complete(Result::INVALID_ARG, wrong_format);
  if (!volume_) return r->complete(Result::NOT_READY, std::string(not_initialized) + " for " + device_id_);
  volume_->stop_meter(volume);
  return r->complete_success();
}

}  // namespace hvx::audio
