// The agent's one provisioning status provider: what the device side asks of
// cloud-sync provisioning (is the host provisioned, which firmware a policy
// prescribes, update availability and ends) and the accessory reports it
// hands to the cloud-sync service.
#pragma once

#include <memory>

#include "agent/devices/framework/core/provisioning.h"
#include "agent/updates/provisioning/accessory_reporter.h"
#include "agent/updates/provisioning/brakmor_client.h"
#include "agent/updates/provisioning/brakmor_provisioning.h"

namespace hvx::provisioning {

class provisioning_status_provider : public hvx::devices::provisioning_status_provider_interface {
 public:
  // A provider on the service's own socket and marker, with the real waits.
  static std::unique_ptr<provisioning_status_provider> create();
  static std::unique_ptr<provisioning_status_provider> create(brakmor_options options);

  // Restores the stored state, registers the routes and starts waiting for
  // the service.
  explicit provisioning_status_provider(brakmor_options options);
  ~provisioning_status_provider() override;

  bool is_provisioned() override;
  bool get_policy_target(const std::string& key, std::string& target) override;
  void on_fw_availability_changed(const std::string& key, const std::string& route,
                                  const hvx::devices::device_key& device, bool available) override;
  void on_fw_update_finished(std::uint64_t request_id, bool success) override;
  void on_accessory_arrival(const hvx::devices::accessory_report& report) override;
  void on_accessory_changed(const hvx::devices::accessory_report& report) override;
  void on_accessory_removal(const std::string& device_id) override;
  void report_accessories(const std::vector<hvx::devices::accessory_report>& reports) override;

 private:
  brakmor_provisioning provisioning_;
  accessory_reporter reporter_;
  // Declared last: it goes first, stopping the watcher and the socket.
  brakmor_client client_;
};

}  // namespace hvx::provisioning
