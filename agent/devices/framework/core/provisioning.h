// The cloud-sync side as the device framework reaches it: the provisioning
// provider's interface and the record that describes one product to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "proto/hvx/protocol/sync_accessory.pb.h"

namespace hvx::devices {

// One product as the boxes describe it to cloud sync.
struct accessory_report {
  hvx::protocol::sync_brakmor::Accessory accessory;
  std::string device_id;        // the box id
  bool connected = false;       // the box's state is READY
  bool is_market_b2b = false;
  bool is_drosk_child = false;
  bool removed = false;
  bool is_receiver = false;     // a wireless headset's receiver speaks for the box
};

class provisioning_status_provider_interface {
 public:
  virtual ~provisioning_status_provider_interface() = default;

  virtual bool is_provisioned() = 0;
  virtual bool get_policy_target(const std::string& key, std::string& target) = 0;
  virtual void on_fw_availability_changed(const std::string& key, const std::string& route, const device_key& device,
                                          bool available) = 0;
  virtual void on_fw_update_finished(std::uint64_t request_id, bool success) = 0;
  // The accessory operations take only the provider's own lock and never call
  // back into the packager.
  virtual void on_accessory_arrival(const accessory_report& report) = 0;
  virtual void on_accessory_changed(const accessory_report& report) = 0;
  virtual void on_accessory_removal(const std::string& device_id) = 0;
  virtual void report_accessories(const std::vector<accessory_report>& reports) = 0;
};

}  // namespace hvx::devices

namespace hvx::packager {
using accessory_record = hvx::devices::accessory_report;
}  // namespace hvx::packager
