// The friendly-name responder.
#include "agent/devices/vexo/responders/friendly_name.h"

#include "common/util/log.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::Name;

namespace {
constexpr int name_timeout_ms = 2000;
}  // namespace

vexo_friendly_name::vexo_friendly_name(std::shared_ptr<vexo::IHidDevice> device, device_key key, std::string default_name,
                                       std::function<void()> on_name_changed,
                                       const hvx::router::protobuf_responder& parent, action_fifo& worker)
    : vexo_responder(parent, worker),
      key_(std::move(key)),
      default_name_(std::move(default_name)),
      device_(std::move(device)),
      on_name_changed_(std::move(on_name_changed)) {
  hvx::util::log_info("[vexo_friendly_name] Init Friendly Name manager [%s]\n", log_id());
  add_get_set(path(name_paths::name), bind(&vexo_friendly_name::on_name), std::make_shared<Name>());
  add_get(path(name_paths::max_length), bind(&vexo_friendly_name::on_max_length), nullptr);
  feature_ = acquire_feature<vexo::Feature0007DeviceFriendlyName>(*device_);
  if (feature_) {
    feature_->subscribe([this] {
      hvx::util::log_info("[vexo_friendly_name] External change notification for Friendly Name [%s]\n", log_id());
      post([this] {
        std::string name;
        std::uint8_t maximum = 0;
        if (!feature_ || !feature_->getFriendlyName(name, maximum, name_timeout_ms)) {
          hvx::util::log_error("[vexo_friendly_name] Get Friendly Name failed [%s]\n", log_id());
          return;
        }
        hvx::util::log_info("[vexo_friendly_name] Update Friendly Name to: %s [%s]\n", name.c_str(), log_id());
        if (on_name_changed_) on_name_changed_();
      });
    });
  } else {
    hvx::util::log_info("[vexo_friendly_name] Use Friendly Name from the persistent settings [%s]\n", log_id());
  }
  std::string name;
  std::uint8_t maximum = 0;
  if (get_name(name, maximum)) {
    if (on_name_changed_) on_name_changed_();
  } else if (feature_) {
    hvx::util::log_error("[vexo_friendly_name] Failed to get Friendly Name from the device! [%s]\n", log_id());
  } else {
    hvx::util::log_info("[vexo_friendly_name] Init persistent settings with Friendly Name: %s [%s]\n",
                        default_name_.c_str(), log_id());
    if (!set_name(default_name_)) {
      hvx::util::log_error("[vexo_friendly_name] Failed to save Friendly Name to the persistent settings! [%s]\n",
                           log_id());
    }
  }
  hvx::util::log_info("[vexo_friendly_name] Init Friendly Name manager finished [%s]\n", log_id());
}

vexo_friendly_name::~vexo_friendly_name() {
  if (feature_) feature_->unsubscribe();
}

bool vexo_friendly_name::get_name(std::string& name, std::uint8_t& max_length) {
  if (feature_) return feature_->getFriendlyName(name, max_length, name_timeout_ms);
  Name stored;
  if (!device_settings::get_message(key_, name_paths::setting, stored)) return false;
  name = stored.name();
  max_length = static_cast<std::uint8_t>(stored.max_len());
  device_->setFriendlyName(name);
  return true;
}

bool vexo_friendly_name::set_name(const std::string& name) {
  if (feature_) {
    if (!feature_->setFriendlyName(name, name_timeout_ms)) return false;
  } else {
    if (name.size() > stored_max_length) return false;
    Name stored;
    stored.set_name(name);
    stored.set_max_len(stored_max_length);
    if (!device_settings::set_message(key_, name_paths::setting, stored)) return false;
    device_->setFriendlyName(name);
  }
  if (on_name_changed_) on_name_changed_();
  return true;
}

bool vexo_friendly_name::get_max_length(std::uint8_t& max_length) {
  if (feature_) {
    std::uint8_t length = 0, third = 0;
    return feature_->getFriendlyNameLen(length, max_length, third, name_timeout_ms);
  }
  Name stored;
  if (!device_settings::get_message(key_, name_paths::setting, stored)) return false;
  max_length = static_cast<std::uint8_t>(stored.max_len());
  return true;
}

request_status vexo_friendly_name::on_name(request_ptr request) {
  if (request->is_get()) {
    std::string name;
    std::uint8_t maximum = 0;
    if (!get_name(name, maximum)) return request->complete(Result::INVALID_ARG, "Get device friendly name failed");
    Name reply;
    reply.set_name(name);
    reply.set_default_name(default_name_);
    reply.set_max_len(maximum);
    return request->complete_success(reply);
  }
  Name wanted;
  if (!request->get_payload(wanted)) return request->complete(Result::INVALID_ARG, "Wrong format of friendly name request");
  if (!set_name(wanted.name())) return request->complete(Result::INVALID_ARG, "Setting device friendly name failed.");
  return request->complete_success();
}

request_status vexo_friendly_name::on_max_length(request_ptr request) {
  std::uint8_t maximum = 0;
  if (!get_max_length(maximum)) return request->complete(Result::INVALID_ARG, "Get device friendly name length failed");
  Name reply;
  reply.set_max_len(maximum);
  return request->complete_success(reply);
}

bool vexo_friendly_name::reset() {
  const bool done = set_name(default_name_);
  if (!done) hvx::util::log_error("[vexo_friendly_name] Reset Friendly Name failed! [%s]\n", log_id());
  return done;
}

}  // namespace hvx::devices
