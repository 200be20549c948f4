// The receiver item of a Vexo receiver (kinds 5 and 6), on the receiver's worker thread: it
// waits for both interfaces, opens the receiver protocol object over them with retries (or the
// bootloader placeholder), boxes the receiver, serves its pairing routes, broadcasts discovery
// and passkey notifications, hands every paired device to the Vexo family and takes part in
// firmware updates. A receiver built into a dock is reported as an auxiliary chip of the dock
// instead of getting a firmware controller of its own.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/devices/framework/core/action_repeater.h"
#include "agent/devices/receivers/dongle_thread.h"
#include "agent/devices/receivers/receiver_services.h"
#include "agent/devices/receivers/vexo/vexo_dongle.h"

namespace hvx::devices {

class vexo_dongle_item : public dongle_item, public hvx::router::protobuf_responder {
 public:
  vexo_dongle_item(const std::string& id, const receiver_services& services, dongle_thread& thread, bool dock_receiver);
  ~vexo_dongle_item() override;

  void operator()(const dongle_arrival_message& message) override;
  void operator()(const dongle_removal_message& message) override;
  void operator()(const dfu_arrival_message& message) override;
  void operator()(const request_message& message) override;
  void operator()(const primary_hub_message& message) override;
  void operator()(const task_message& message) override;
  void operator()(const enter_fwu_message& message) override;
  void operator()(const exit_fwu_message& message) override;

 private:
  bool load_nameplate(int vendor_id, int product_id);
  bool init_vexo_device();
  void complete_arrival(int vendor_id, int product_id);
  void create_fw_controller();
  void release_receiver(bool remove_from_box);
  void register_routes();
  hvx::packager::vexo_dongle_item_entry item_entry() const;
  void refresh_box();

  void on_device_arrival(const std::string& id, std::shared_ptr<hardware_device::IHardwareDevice> transport);
  void on_device_removal(const std::string& id);
  void on_discovering_notification(std::uint8_t type, const std::string& name, const std::string& address,
                                   std::uint16_t product_id, std::uint8_t extended_model_id);
  void on_passkey_notification(const std::string& address, const PasskeySession& session);
  bool is_known_device(std::uint16_t product_id, std::uint8_t extended_model_id) const;

  const bool dock_receiver_;
  bool announced_ = false;
  const std::string id_;
  device_topology topology_;
  dongle_thread& thread_;
  dongle_nameplate nameplate_;
  receiver_services services_;
  std::set<std::string> paired_ids_;
  std::vector<fw_controller::component_entry> components_;
  std::vector<device_detection::usb_parent> usb_parents_;
  std::unique_ptr<dongle_arrival_message> parent_interface_;
  std::unique_ptr<dongle_arrival_message> child_interface_;
  std::unique_ptr<multipoint_dongle> receiver_;
  std::unique_ptr<fw_controller> fw_controller_;
  std::unique_ptr<action_repeater> retry_;
};

}  // namespace hvx::devices
