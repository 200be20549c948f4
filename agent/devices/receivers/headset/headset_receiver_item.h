// The receiver item of a headset receiver, on the receiver's worker thread, in its two forms:
// the dual-PID receiver (the Plenko receiver, which leaves the bus and comes back under its
// other product id when a headset connects or goes) and the Halvo receivers (one product id).
// It assembles the receiver from its vendor interface (0xFFA0/1) and second interface
// (0xFF53/0x0404), runs the protocol object over the first, registers the receiver's routes,
// boxes it, creates its firmware controller and hands the linked headset to the Vortel family.
#pragma once

#include <memory>
#include <string>

#include "agent/devices/framework/core/action_repeater.h"
#include "agent/devices/receivers/dongle_thread.h"
#include "agent/devices/receivers/headset/headset_receiver_protocol.h"
#include "agent/devices/receivers/receiver_services.h"

namespace hvx::devices {

class headset_receiver_item : public dongle_item, public hvx::router::protobuf_responder {
 public:
  enum class form { dual_pid, halvo };

  headset_receiver_item(form kind, const std::string& id, const receiver_services& services, dongle_thread& thread);
  ~headset_receiver_item() override;

  void operator()(const dongle_arrival_message& message) override;
  void operator()(const dongle_removal_message& message) override;
  void operator()(const dfu_arrival_message& message) override;
  void operator()(const request_message& message) override;
  void operator()(const primary_hub_message& message) override;
  void operator()(const task_message& message) override;
  void operator()(const enter_fwu_message& message) override;
  void operator()(const exit_fwu_message& message) override;

 private:
  bool halvo() const { return form_ == form::halvo; }
  // The record of the ids, empty without one; false when the codename is switched off.
  bool load_nameplate(int vendor_id, int product_id);
  bool start_attempt();
  void on_state_changed();
  void register_routes();
  hvx::packager::dongle_item_entry item_entry() const;
  void update_box();
  void create_fw_controller();
  void on_pdl_empty_changed(bool empty);
  void on_linked_device_arrival(const std::string& address);
  void on_linked_device_removal(const std::string& address);
  void expect_pid_switch();
  void on_pid_switch_timeout();
  void quiet_removal();
  void full_removal(bool unbox);

  const form form_;
  dongle_nameplate nameplate_;
  const std::string id_;
  dongle_thread& fifo_;
  receiver_services services_;
  bool hardware_ready_ = false;
  bool boxed_ = false;
  bool pdl_empty_ = false;
  product_kind boxed_kind_ = 0;
  std::unique_ptr<dongle_arrival_message> vendor_interface_;
  std::unique_ptr<dongle_arrival_message> second_interface_;
  device_topology topology_;
  std::string location_;
  std::string linked_address_;
  std::string device_id_;
  std::unique_ptr<fw_controller> fw_controller_;
  std::unique_ptr<audio_dongle> dongle_;
  std::shared_ptr<void> pid_switch_timer_;
  std::unique_ptr<action_repeater> retry_;
};

}  // namespace hvx::devices
