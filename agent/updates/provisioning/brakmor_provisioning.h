// The host's room-provisioning state and the organisation's firmware policies
// as the cloud-sync service pushes them: kept in memory and in the user's
// encrypted settings, served on routes, and turned into forced updates.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/updates/provisioning/brakmor_fwu_queue.h"
#include "common/ipc/endpoint_base.h"
#include "proto/hvx/protocol/sync_brakmor.pb.h"

namespace hvx::provisioning {

namespace provisioning_routes {
inline constexpr const char* fw_update_notification = "/internal/devices/fw_update_notification";
inline constexpr const char* check_for_updates = "/devices/check_for_updates";
inline constexpr const char* provision_state = "/room_provision_state";
}  // namespace provisioning_routes

namespace provisioning_keys {
inline constexpr const char* status = "provisionStatus";
inline constexpr const char* policies = "updatePolicies";
}  // namespace provisioning_keys

// The target that means "no particular version".
inline constexpr const char* any_version_target = "0.0.0";

class brakmor_provisioning : public hvx::router::endpoint_base {
 public:
  // Restores a stored PROVISIONED status with its policies and registers the routes.
  brakmor_provisioning();
  ~brakmor_provisioning() override = default;

  bool is_provisioned();
  bool get_policy_target(const std::string& key, std::string& target);
  void on_fw_availability_changed(const std::string& key, const std::string& route,
                                  const hvx::devices::device_key& device, bool available);
  void on_fw_update_finished(std::uint64_t request_id, bool success);

 private:
  using request_ptr = std::shared_ptr<hvx::router::request>;
  using status_type = hvx::protocol::sync_brakmor::ProvisionStatus;

  hvx::router::request::status on_check_for_updates(request_ptr r);
  hvx::router::request::status on_provision_state_changed(request_ptr r);
  hvx::router::request::status on_get_provision_state(request_ptr r);
  hvx::router::request::status on_dfu_policies(request_ptr r);
  hvx::router::request::status on_force_deprovision(request_ptr r);

  void load_state();
  void apply_policies(const hvx::protocol::sync_brakmor::Policies& policies);
  void deprovision();

  std::mutex mutex_;
  policy_map policies_;
  status_type status_;
  brakmor_fwu_queue queue_;
};

}  // namespace hvx::provisioning
