// See brakmor_provisioning.h.
#include "agent/updates/provisioning/brakmor_provisioning.h"

#include "agent/updates/provisioning/brakmor_client.h"
#include "agent/updates/provisioning/brakmor_service_watcher.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/strings.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::provisioning {

namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::DeviceIdUpdateList;
using hvx::protocol::sync_brakmor::Policies;
using hvx::protocol::sync_brakmor::ProvisionStatus;

// Reads a message kept in the encrypted settings in its JSON form; false when
// it is missing, empty or does not parse.
bool read_stored(const char* key, google::protobuf::Message& message) {
  // With no settings instance the call counts as a miss and the message stays as the caller passed
  // it, so callers hand in a fresh one.
  auto* store = hvx::encrypted_settings::instance();
  if (store == nullptr) return false;
  const auto value = store->get(key);
  // An empty array or object counts as missing, so it is never parsed into a message that would
  // look like a stored one.
  if (value.is_null() || ((value.is_array() || value.is_object()) && value.empty())) return false;
  message.Clear();
  if (hvx::util::protobuf::from_json_text(value.dump(), message, true)) return true;
  // A failed parse may have filled some fields; they are wiped so that a caller ignoring the
  // result, as load_state() does for the policies, works on an empty message.
  message.Clear();
  return false;
}

void store(const char* key, const google::protobuf::Message& message) {
  auto* settings = hvx::encrypted_settings::instance();
  if (settings == nullptr) return;
  auto document = hvx::util::protobuf::to_json(message, false);
  // A message that cannot be turned into JSON leaves the previously stored value in place.
  if (document.is_null()) {
    hvx::util::log_error("[Brakmor] Cannot store %s\n", key);
    return;
  }
  settings->set_json(key, document);
}

}  // namespace

brakmor_provisioning::brakmor_provisioning() {
  policies_.max_load_factor(1.0f);
  // Runs before the routes are added, so the first request already meets the restored status and
  // policies.
  load_state();
  // Wraps a member function as a route handler. The wrapper captures this, so the handlers are
  // usable only while this object lives.
  auto bind = [this](hvx::router::request::status (brakmor_provisioning::*handler)(request_ptr)) {
    return [this, handler](request_ptr r) { return (this->*handler)(std::move(r)); };
  };
  add_broadcast(provisioning_routes::fw_update_notification, nullptr);
  add_set(provisioning_routes::check_for_updates, bind(&brakmor_provisioning::on_check_for_updates),
          std::make_shared<DeviceIdUpdateList>());
  add_subscribe(brakmor_routes::provision_state_changed, bind(&brakmor_provisioning::on_provision_state_changed));
  add_get(provisioning_routes::provision_state, bind(&brakmor_provisioning::on_get_provision_state),
          std::make_shared<ProvisionStatus>());
  add_subscribe(brakmor_routes::dfu_policies, bind(&brakmor_provisioning::on_dfu_policies));
  add_subscribe(brakmor_service_watcher::force_deprovision_path, bind(&brakmor_provisioning::on_force_deprovision));
}

bool brakmor_provisioning::is_provisioned() {
  std::lock_guard lock(mutex_);
  return status_.status() == ProvisionStatus::PROVISIONED;
}

// False means one thing: the host is provisioned and no policy covers the key. True with an empty
// target means that no version is prescribed, and true with a target names the version. For a
// provisioned host, a policy of "1.2.3" gives true and "1.2.3", one of "0.0.0" gives true and "",
// and an unlisted key gives false.
bool brakmor_provisioning::get_policy_target(const std::string& key, std::string& target) {
  std::lock_guard lock(mutex_);
  target.clear();
  if (status_.status() != ProvisionStatus::PROVISIONED) return true;
  auto found = policies_.find(hvx::util::to_lower(key));
  if (found == policies_.end()) return false;
  if (found->second.target != any_version_target) target = found->second.target;
  return true;
}

void brakmor_provisioning::on_fw_availability_changed(const std::string& key, const std::string& route,
                                                      const hvx::devices::device_key& device, bool available) {
  std::lock_guard lock(mutex_);
  auto found = policies_.find(hvx::util::to_lower(key));
  // Without a policy there is no force_after to hand on, so the change is dropped, whether the
  // update became available or went away.
  if (found == policies_.end()) return;
  queue_.on_fw_availability_changed(key, route, device, found->second.force_after, available);
}

void brakmor_provisioning::on_fw_update_finished(std::uint64_t request_id, bool success) {
  std::lock_guard lock(mutex_);
  queue_.on_task_finished(request_id, success);
}

void brakmor_provisioning::load_state() {
  ProvisionStatus stored;
  // Any stored status other than PROVISIONED is ignored, and its policies with it; status_ then
  // keeps its default value.
  if (!read_stored(provisioning_keys::status, stored) || stored.status() != ProvisionStatus::PROVISIONED) return;
  status_ = stored;
  Policies policies;
  read_stored(provisioning_keys::policies, policies);
  apply_policies(policies);
}

// Replaces the whole set: a key absent from the new message loses its policy. Keys are lower-cased
// here and again at each lookup, so "Cam" and "cam" share one entry, and if a message holds both,
// the one visited last wins. Called with mutex_ held, or from the constructor.
void brakmor_provisioning::apply_policies(const Policies& policies) {
  policies_.clear();
  for (const auto& [key, policy] : policies.accessory_policies()) {
    firmware_target entry;
    // A policy without a firmware part still gets an entry, with an empty target, so
    // get_policy_target() returns true for its key instead of false.
    if (policy.has_fw()) entry = {policy.fw().target(), policy.fw().force_after()};
    policies_.insert_or_assign(hvx::util::to_lower(key), std::move(entry));
  }
  queue_.update_policies(policies_);
}

// Called with mutex_ held; the mutex is not recursive, so this must not lock it again. The
// settings are read first and changed only if a status other than NONE is stored there.
void brakmor_provisioning::deprovision() {
  ProvisionStatus stored;
  read_stored(provisioning_keys::status, stored);
  if (stored.status() != ProvisionStatus::NONE) {
    if (auto* settings = hvx::encrypted_settings::instance()) {
      settings->remove(provisioning_keys::status);
      settings->remove(provisioning_keys::policies);
    }
  }
  status_.Clear();
  // Repeating the call on a host without policies neither touches the queue nor broadcasts.
  // Otherwise the queue gets the empty set before the notification goes out.
  if (!policies_.empty()) {
    policies_.clear();
    queue_.update_policies(policies_);
    hvx::router::broadcast(provisioning_routes::fw_update_notification, DeviceIdUpdateList());
  }
}

hvx::router::request::status brakmor_provisioning::on_check_for_updates(request_ptr r) {
  std::lock_guard lock(mutex_);
  DeviceIdUpdateList list;
  if (!r->get_payload(list)) return r->complete(Result::INVALID_ARG, "Failed to read DeviceIdUpdateList");
  hvx::router::broadcast(provisioning_routes::fw_update_notification, list);
  return r->complete_success();
}

hvx::router::request::status brakmor_provisioning::on_provision_state_changed(request_ptr r) {
  // The path is open to user-interface sessions, which may listen but never set the state.
  if (!r->from_trusted_sender()) {
    hvx::util::log_warn("[Brakmor] Provisioning status from an untrusted sender ignored\n");
    // The sender still gets a success, while status_ and the settings stay unchanged.
    return r->complete_success();
  }
  std::lock_guard lock(mutex_);
  ProvisionStatus received;
  // An unreadable payload changes nothing and is answered with success as well.
  if (r->get_payload(received)) {
    if (received.status() == ProvisionStatus::DEPROVISIONED) {
      deprovision();
    } else {
      // Every status but DEPROVISIONED is kept and stored as received, though load_state()
      // restores only PROVISIONED after a restart.
      status_ = received;
      store(provisioning_keys::status, status_);
    }
  }
  return r->complete_success();
}

hvx::router::request::status brakmor_provisioning::on_get_provision_state(request_ptr r) {
  std::lock_guard lock(mutex_);
  return r->complete_success(status_);
}

hvx::router::request::status brakmor_provisioning::on_dfu_policies(request_ptr r) {
  std::lock_guard lock(mutex_);
  Policies received;
  if (r->get_payload(received)) {
    // Stored before being applied; by the time of the broadcast both policies_ and the queue hold
    // the new set. The empty list in that broadcast names no device.
    store(provisioning_keys::policies, received);
    apply_policies(received);
    hvx::router::broadcast(provisioning_routes::fw_update_notification, DeviceIdUpdateList());
  }
  return r->complete_success();
}

// Reached through the watcher's broadcast when the service's marker is missing. The watcher also
// sends it if its first test finds no marker, so a state restored by load_state() does not outlive
// a service removed while the agent was down.
hvx::router::request::status brakmor_provisioning::on_force_deprovision(request_ptr r) {
  std::lock_guard lock(mutex_);
  deprovision();
  return r->complete_success();
}

}  // namespace hvx::provisioning
