// The routes of a camera device and their handlers.
#include "agent/devices/rerazu/camera/camera_routes.h"

#include "agent/devices/framework/core/action_fifo.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "uvc/keenframe_record.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::CommonSettings;
using hvx::protocol::devices::Rerazu;

// Registers a camera's routes and handles their requests. A change goes to the camera first, and
// to the store and the subscribers afterwards, so the store does not get ahead of the device.
// Camera, video and audio settings share on_settings, with settings_record supplying the read,
// apply, path and error text of each; Keenframe has its own handler because the row decides
// between two ways of reaching the device. Handlers that need the device ask the host for it on
// each request, since it is null while the camera is torn down.
constexpr char common_settings_format_text[] = "Invalid format of common settings request";
constexpr char settings_format_text[] = "wrong format of settings request";
constexpr char not_managed_text[] = "Camera is not managed by Cadro";
constexpr char keenframe_rejected_text[] = "Set webcam Keenframe data failed";
constexpr char keenframe_unsupported_text[] = "Keenframe is not supported";

// Wraps one record in the common Settings message and leaves the other groups unset, so a receiver
// sees only the group concerned.
template <typename Record>
Rerazu::Settings holding(const Record& record) {
  Rerazu::Settings settings;
  *settings_record<Record>::in(settings) = record;
  return settings;
}

// Requests for a torn-down camera reach no handler in normal operation: its routes go first.
camera_routes::status refuse_torn_down(const camera_routes::request_ptr& request) {
  return request->complete(Result::NO_SUCH_PATH, unregistered_path_text);
}

// A GET answered with what was read, unless the camera went (or the host began to stop) while it
// was read: then the reads that failed gave nothing of the camera's, and its routes are about to
// go, so the answer is the camera's absence rather than settings it never gave.
camera_routes::status answer_read(const camera_routes::request_ptr& request, uvc_device_impl_base& impl,
                                  const Rerazu::Settings& read) {
  if (impl.cut_off()) return refuse_torn_down(request);
  return request->complete_success(read);
}

}  // namespace

// The device id is the only argument passed, so a path format may hold no other placeholder.
std::string camera_route(const char* path_format, const std::string& device_id) {
  return hvx::util::format(path_format, device_id.c_str());
}

std::string camera_routes::path(const char* format) const { return camera_route(format, host_.device_id()); }

void camera_routes::register_routes() {
  // Turns a member function into a route handler that captures this, so the routes must be gone
  // before this object is destroyed.
  auto bind = [this](status (camera_routes::*handler)(request_ptr)) {
    return [this, handler](request_ptr request) { return (this->*handler)(std::move(request)); };
  };
  auto settings = [] { return std::make_shared<Rerazu::Settings>(); };
  responder_.add_get_set(path(camera_paths::common_settings), bind(&camera_routes::on_common_settings),
                         std::make_shared<CommonSettings>());
  responder_.add_get_set(path(camera_paths::camera_settings), bind(&camera_routes::on_camera_settings), settings());
  responder_.add_get_set_broadcast(path(camera_paths::video_settings), bind(&camera_routes::on_video_settings),
                                   settings());
  responder_.add_get_set_broadcast(path(camera_paths::audio_settings), bind(&camera_routes::on_audio_settings),
                                   settings());
  responder_.add_get_set_broadcast(path(camera_paths::keenframe_settings), bind(&camera_routes::on_keenframe_settings),
                                   settings());
  responder_.add_get(path(camera_paths::capabilities), bind(&camera_routes::on_capabilities), nullptr);
  responder_.add_set(path(camera_paths::start_streaming), bind(&camera_routes::on_start_streaming), nullptr);
  responder_.add_set(path(camera_paths::factory_reset), bind(&camera_routes::on_factory_reset), nullptr);
  // Only sends: no handler is bound to this path.
  responder_.add_broadcast(path(camera_paths::notification));
}

camera_routes::status camera_routes::on_common_settings(request_ptr request) {
  // Answered from memory without asking the camera, so it needs no implementation.
  if (request->is_get()) {
    CommonSettings common;
    common.set_persistence(persistence_.individual_persistence() ? CommonSettings::INDIVIDUAL : CommonSettings::MODEL);
    common.set_cadro_managed(persistence_.cadro_managed());
    return request->complete_success(common);
  }
  CommonSettings wanted;
  if (!request->get_payload(wanted)) return request->complete(Result::INVALID_ARG, common_settings_format_text);
  // Taken before the setters run, because the comparison at the end needs the old value.
  bool const was_managed = persistence_.cadro_managed();
  // A field missing from the request keeps its current value: a request with only cadro_managed
  // does not change where settings are stored.
  if (wanted.has_persistence()) {
    persistence_.set_individual_persistence(wanted.persistence() == CommonSettings::INDIVIDUAL);
  }
  if (wanted.has_cadro_managed()) persistence_.set_cadro_managed(wanted.cadro_managed());
  device_key const own_key = persistence_.settings_key(true);
  // Per-model storage drops what was kept for this camera alone; the model's entry stays.
  if (!persistence_.individual_persistence()) device_settings::erase(own_key);
  // Written after the erase, which drops the whole entry. Without this record the next
  // load_common_settings would fall back to the row's hw_settings, and a user's choice of
  // per-model storage could be lost.
  CommonSettings stored;
  stored.set_persistence(persistence_.individual_persistence() ? CommonSettings::INDIVIDUAL : CommonSettings::MODEL);
  stored.set_cadro_managed(persistence_.cadro_managed());
  // A failed save is only logged: the choice already holds in memory, and the request still
  // succeeds.
  if (!device_settings::set_message(own_key, camera_settings_names::common_settings, stored)) {
    hvx::util::log_warn("Failed to save common settings [%s]\n", host_.device_id().c_str());
  }
  // The host is told only of a real change, so repeating the current value causes no update.
  if (persistence_.cadro_managed() != was_managed) host_.on_managed_changed();
  return request->complete_success();
}

// This specialization must be declared before on_settings is instantiated for CameraSettings, or
// the program is ill-formed. It differs from the general version in what it keeps when the camera
// stores its own settings.
template <>
bool camera_routes::store_accepted(const Rerazu::CameraSettings& accepted) {
  device_key const key = persistence_.camera_key();
  Rerazu::CameraSettings stored;
  if (persistence_.full_persistence()) {
    persistence_.read(key, stored);
    // The merge overwrites only what the request set: a stored exposure survives a request that
    // carries just a priority. If nothing could be read, the merge starts from an empty record.
    stored.MergeFrom(accepted);
    // Button assignments live in the camera itself.
    stored.clear_trigger_configs();
  } else {
    // A camera that keeps its own settings needs only its exposure from the suite.
    if (!accepted.has_exposure() && !accepted.has_priority()) return true;
    // Read first so that the rest of the entry is written back unchanged. Exposure then replaces
    // the stored one as a whole instead of being merged into it.
    persistence_.read(key, stored);
    if (accepted.has_exposure()) *stored.mutable_exposure() = accepted.exposure();
    if (accepted.has_priority()) stored.set_priority(accepted.priority());
  }
  if (device_settings::set_message(key, camera_settings_names::camera_settings, stored)) return true;
  hvx::util::log_warn("Failed to save camera settings [%s]\n", host_.device_id().c_str());
  return false;
}

template <typename Record>
bool camera_routes::store_accepted(const Record& accepted) {
  // True here means that nothing had to be saved, not that something was.
  if (!persistence_.full_persistence()) return true;
  device_key const key = persistence_.camera_key();
  Record stored;
  persistence_.read(key, stored);
  // Merged for the same reason as camera settings: fields the request did not touch keep their
  // stored values.
  stored.MergeFrom(accepted);
  return device_settings::set_message(key, settings_record<Record>::name, stored);
}

template <typename Record>
camera_routes::status camera_routes::on_settings(const request_ptr& request) {
  using traits = settings_record<Record>;
  uvc_device_impl_base* impl = host_.implementation();
  if (!impl) return refuse_torn_down(request);
  // Reads come from the device and not from the store, and they are answered even when the camera
  // is not managed.
  if (request->is_get()) return answer_read(request, *impl, holding(traits::read(*impl)));
  Rerazu::Settings wanted;
  if (!request->get_payload(wanted)) return request->complete(Result::INVALID_ARG, settings_format_text);
  // Checked before anything reaches the camera, so a refused change leaves the device and the
  // store as they were.
  if (!persistence_.cadro_managed()) return request->complete(Result::NOT_MANAGED, not_managed_text);
  const Record& record = traits::of(wanted);
  Record applied;
  // The result covers the whole record while applied collects the parts the camera took. A record
  // with one good and one refused value can therefore return false and still leave something to
  // store.
  bool const accepted = traits::apply(*impl, record, &applied);
  // Only what the camera took is kept, so that an arrival never re-applies refused or invalid values.
  if (applied.ByteSizeLong() > 0) store_accepted(applied);
  // A partly refused request ends here: its accepted part is already stored, but subscribers get
  // no broadcast.
  if (!accepted) return request->complete(Result::INVALID_ARG, traits::rejected_text);
  hvx::router::broadcast(path(traits::path), wanted);
  return request->complete_success();
}

camera_routes::status camera_routes::on_camera_settings(request_ptr request) {
  return on_settings<Rerazu::CameraSettings>(request);
}

camera_routes::status camera_routes::on_video_settings(request_ptr request) {
  return on_settings<Rerazu::VideoSettings>(request);
}

camera_routes::status camera_routes::on_audio_settings(request_ptr request) {
  return on_settings<Rerazu::AudioSettings>(request);
}

camera_routes::status camera_routes::on_keenframe_settings(request_ptr request) {
  uvc_device_impl_base* impl = host_.implementation();
  if (!impl) return refuse_torn_down(request);
  const camera_nameplate& row = host_.camera_row();
  bool const hardware = is_keenframe_hw_camera(row);
  // A row in neither class has no auto-framing that could be read or set.
  bool const supported = hardware || is_keenframe_blob_camera(row);
  if (request->is_get()) {
    if (!supported) return request->complete(Result::NOT_IMPLEMENTED, keenframe_unsupported_text);
    Rerazu::Settings answer;
    *answer.mutable_keenframe_settings() = hardware ? impl->get_keenframe_hw_settings() : impl->get_keenframe_settings();
    return answer_read(request, *impl, answer);
  }
  Rerazu::Settings wanted;
  // For a change the payload is checked before the support, so a malformed request gets
  // INVALID_ARG even on a camera without Keenframe.
  if (!request->get_payload(wanted)) return request->complete(Result::INVALID_ARG, settings_format_text);
  if (!supported) return request->complete(Result::NOT_IMPLEMENTED, keenframe_unsupported_text);
  Rerazu::KeenframeSettings settings = wanted.keenframe_settings();
  // The hardware control takes no priority. The shared record does, and a request is written at
  // the user's level, unlike the stored or default levels apply_keenframe_settings uses at an
  // arrival.
  bool const accepted = hardware ? impl->set_keenframe_hw_settings(settings)
                                 : impl->set_keenframe_settings(settings, uvc::keenframe::priority_user);
  if (!accepted) return request->complete(Result::INVALID_ARG, keenframe_rejected_text);
  // Saved without asking full_persistence, so apply_keenframe_settings finds it at the next
  // arrival. A rejected change has already returned and leaves the previous record in place.
  device_settings::set_message(persistence_.camera_key(), camera_settings_names::keenframe_settings, settings);
  hvx::router::broadcast(path(camera_paths::keenframe_settings), wanted);
  return request->complete_success();
}

camera_routes::status camera_routes::on_capabilities(request_ptr request) {
  uvc_device_impl_base* impl = host_.implementation();
  if (!impl) return refuse_torn_down(request);
  return request->complete_success(impl->get_capabilities());
}

template <typename Record>
void camera_routes::reapply_stored(uvc_device_impl_base& impl) {
  Record record;
  // Looks only under the camera's current key, without the fallback to the model's entry that the
  // restore after an arrival has. With nothing stored, the camera is left alone and nothing is
  // broadcast.
  if (!persistence_.read(persistence_.camera_key(), record)) return;
  settings_record<Record>::apply(impl, record);
  hvx::router::broadcast(path(settings_record<Record>::path), holding(record));
}

camera_routes::status camera_routes::on_start_streaming(request_ptr request) {
  uvc_device_impl_base* impl = host_.implementation();
  // Without an implementation there is nothing to re-apply to, and the stored records stay
  // untouched.
  if (!impl) return refuse_torn_down(request);
  // Some cameras forget part of their state when a stream starts.
  reapply_stored<Rerazu::CameraSettings>(*impl);
  reapply_stored<Rerazu::VideoSettings>(*impl);
  reapply_stored<Rerazu::AudioSettings>(*impl);
  return request->complete_success();
}

camera_routes::status camera_routes::on_factory_reset(request_ptr request) {
  uvc_device_impl_base* impl = host_.implementation();
  if (!impl) return refuse_torn_down(request);
  hvx::util::log_info("Resetting device to factory defaults\n");
  // With individual persistence this is the camera's own entry. Otherwise it is the model's, so
  // the erase also drops what other cameras of that model share.
  device_key const key = persistence_.camera_key();
  device_settings::erase(key);
  // Has to follow the erase, which would remove the record again. With the defaults stored, the
  // next apply_keenframe_settings finds them under the camera's key and does not fall back to an
  // older record of the model.
  if (is_keenframe_blob_camera(host_.camera_row())) {
    persistence_.set_keenframe_stored(true);
    device_settings::set_message(key, camera_settings_names::keenframe_settings, default_keenframe_settings());
  }
  // The stored settings are gone before the camera resets, so a later restore cannot bring the
  // erased values back from this entry.
  impl->factory_reset();
  return request->complete_success();
}

}  // namespace hvx::devices
