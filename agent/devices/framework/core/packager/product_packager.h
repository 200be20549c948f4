// Groups the items of each product into a box, keeps one protocol Device per
// box and tells clients about the products on "/devices/arrival",
// "/devices/state_changed" and "/devices/removal". Every family holds it
// through its own interface; all share one registry under one mutex.
#pragma once

#include <memory>
#include <string>

#include "agent/devices/framework/core/packager/base_packager.h"
#include "agent/devices/framework/core/provisioning.h"

namespace hvx::packager {

class product_packager_impl;

class product_packager : public hvx::devices::camera_packager,
                         public hvx::devices::vortelpp_packager,
                         public hvx::devices::drosk_packager,
                         public hvx::devices::dongle_packager,
                         public hvx::devices::vexo_packager {
 public:
  explicit product_packager(hvx::devices::provisioning_status_provider_interface& provider);
  // Every announced box broadcasts its removal.
  ~product_packager() override;

  void remove_item(const std::string& id, int kind) override;
  void announce_arrival(const std::string& id, int kind) override;
  void announce_removal(const std::string& id, int kind) override;
  bool describe(const std::string& id, int kind, hvx::protocol::devices::Device& out) override;

  void add_camera_item(const std::string& id, const camera_item_entry& entry) override;
  void update_camera_item(const std::string& id, const camera_item_entry& entry) override;
  std::string add_vortelpp_item(const std::string& item_id, const vortelpp_item_entry& entry) override;
  bool wait_for_primary_box(const std::string& primary_id, std::chrono::milliseconds limit,
                            const std::function<bool()>& give_up) override;
  void update_vortelpp_item(const std::string& box_id, const vortelpp_item_entry& entry) override;
  void update_true_wireless_items(const std::string& box_id, const true_wireless_update& update) override;
  void add_drosk_item(const std::string& id, const drosk_item_entry& entry) override;
  void update_drosk_item(const std::string& id, const drosk_item_entry& entry) override;
  void add_dongle_item(const std::string& id, const dongle_item_entry& entry) override;
  void update_dongle_item(const std::string& id, const dongle_item_entry& entry) override;
  void add_vexo_dongle_item(const std::string& id, const vexo_dongle_item_entry& entry) override;
  void update_vexo_dongle_item(const std::string& id, const vexo_dongle_item_entry& entry) override;
  void add_vexo_item(const std::string& id, const vexo_item_entry& entry) override;
  void update_vexo_item(const std::string& id, const vexo_item_entry& entry) override;

  // The descriptions of every announced box.
  hvx::protocol::devices::Devices list_devices();
  // Hands the boxes' accessory records to the cloud-sync side.
  void send_devices_to_sync();

 private:
  std::unique_ptr<product_packager_impl> impl_;
};

}  // namespace hvx::packager
