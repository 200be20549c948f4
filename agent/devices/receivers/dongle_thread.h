// The worker thread of one physical receiver. A receiver shows up to two HID interfaces in
// normal mode and one other in its bootloader; the thread collects them under one receiver id,
// decides on the caller's thread (under its mutex) what to queue, and hands the queued
// messages in order to the receiver's item on its own worker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/framework/core/queued_worker.h"
#include "agent/devices/receivers/dongle_interfaces.h"

namespace hvx::devices {

class dongle_thread : public queued_worker<dongle_message, dongle_item> {
 public:
  // Builds the receiver's item on the worker, as the worker's first act; may give none.
  using item_factory = std::function<std::unique_ptr<dongle_item>(dongle_thread&)>;

  // Starts the worker at once. The setup may be null: nothing is then held back.
  dongle_thread(std::string id, fw_update_setup* setup, item_factory make_item);
  ~dongle_thread() override;

  bool enter_fwu(const enter_fwu_message& message) override;
  void exit_fwu(bool result, bool notify) override;
  // Any value but 0 keeps the thread while the receiver is away.
  void set_keep_alive(int value) override { expect_reappearance(value != 0); }
  void expect_reappearance(bool expected);

  void on_interface_arrival(const dongle_arrival_message& message);
  void on_dfu_arrival(const dfu_arrival_message& message);
  void on_interface_removal(int usage_page, int usage);
  void on_primary_hub_changed(const std::string& hub_id, int hub_kind);
  // No interface or bootloader stored, no reappearance expected, not in firmware-update
  // mode, nothing queued or running.
  bool is_idle();

  const std::string& id() const { return m_key; }

 private:
  fw_update_setup* const m_setup;
  bool m_reappearance_expected = false;
  std::vector<std::unique_ptr<dongle_arrival_message>> m_interfaces;
  std::unique_ptr<dfu_arrival_message> m_bootloader;
};

}  // namespace hvx::devices
