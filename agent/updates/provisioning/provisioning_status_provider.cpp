// See provisioning_status_provider.h.
#include "agent/updates/provisioning/provisioning_status_provider.h"

namespace hvx::provisioning {

// Joins three parts behind the interface of the device side and holds no state of its own.
// Provisioning and policy questions, update availability and update ends go to provisioning_,
// while accessory events go to reporter_, whose messages leave through client_. What the service
// pushes back reaches provisioning_ over its routes.
std::unique_ptr<provisioning_status_provider> provisioning_status_provider::create() { return create({}); }

std::unique_ptr<provisioning_status_provider> provisioning_status_provider::create(brakmor_options options) {
  return std::make_unique<provisioning_status_provider>(std::move(options));
}

// The members are built in the order of their declaration, so the reporter's callback refers to a
// client_ that does not exist yet. That holds as long as the reporter sends nothing until it is
// given an accessory event.
provisioning_status_provider::provisioning_status_provider(brakmor_options options)
    : reporter_([this](const hvx::protocol::sync_brakmor::ClientMessage& m) { client_.send(m); }),
      client_(std::move(options)) {
  // Connecting comes last, when provisioning_ has restored its state and registered the routes.
  client_.connect();
}

provisioning_status_provider::~provisioning_status_provider() = default;

bool provisioning_status_provider::is_provisioned() { return provisioning_.is_provisioned(); }

bool provisioning_status_provider::get_policy_target(const std::string& key, std::string& target) {
  return provisioning_.get_policy_target(key, target);
}

void provisioning_status_provider::on_fw_availability_changed(const std::string& key, const std::string& route,
                                                              const hvx::devices::device_key& device, bool available) {
  provisioning_.on_fw_availability_changed(key, route, device, available);
}

void provisioning_status_provider::on_fw_update_finished(std::uint64_t request_id, bool success) {
  provisioning_.on_fw_update_finished(request_id, success);
}

void provisioning_status_provider::on_accessory_arrival(const hvx::devices::accessory_report& report) {
  reporter_.on_accessory_arrival(report);
}

void provisioning_status_provider::on_accessory_changed(const hvx::devices::accessory_report& report) {
  reporter_.on_accessory_changed(report);
}

void provisioning_status_provider::on_accessory_removal(const std::string& device_id) {
  reporter_.on_accessory_removal(device_id);
}

void provisioning_status_provider::report_accessories(const std::vector<hvx::devices::accessory_report>& reports) {
  reporter_.report_accessories(reports);
}

}  // namespace hvx::provisioning
