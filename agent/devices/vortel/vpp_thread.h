// A Vortel headset's worker thread: one ordered queue of the headset's arrivals, removals,
// requests and tasks, handed one at a time to the device object it builds on itself. It
// remembers the last arrival of each transport and lets the device see only the one that wins
// (USB before a bridge before Bluetooth; a bootloader excludes the others), and in
// firmware-update mode it holds arrivals back and replays the winner when the update ends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/devices/framework/core/queued_worker.h"
#include "agent/devices/vortel/vpp_messages.h"

namespace hvx::devices {

class fw_update_setup;

class vpp_thread : public queued_worker<vpp_message, vpp_item> {
 public:
  // Builds the device object on the worker, as the worker's first act; it captures whatever
  // the device object needs besides its worker.
  using item_factory = std::function<std::unique_ptr<vpp_item>(vpp_thread&)>;
  using auxiliary_chips = std::map<std::string, usb_auxiliary_chip>;
  using audio_devices = std::map<std::string, device_detection::audio_info>;

  // Queues one audio arrival per known audio device, then starts the worker; a thread the
  // system refuses is tried again until it can be had (queued_worker::start). The setup may be
  // null: nothing is then held back. The maps are the manager's, read under the thread's lock.
  vpp_thread(std::string device_id, fw_update_setup* setup, const auxiliary_chips& chips, const audio_devices& audio,
             item_factory make_item);
  // Stops and joins the worker (which destroys the device object), tells the setup to forget
  // the thread, answers the queued requests CANCELLED and drops the rest.
  ~vpp_thread() override;

  bool enter_fwu(const enter_fwu_message& message) override;
  void exit_fwu(bool result, bool notify_item) override;

  void on_usb_arrival(const vpp_arrival_message& message);
  void on_bt_arrival(const vpp_arrival_message& message);
  void on_usb_removal();
  void on_bt_removal();
  void on_bridge_arrival(const vpp_bridge_arrival_message& message);
  void on_bridge_removal();
  void on_dfu_arrival(const dfu_arrival_message& message);
  void on_dfu_removal();
  void on_auxiliary_chip_arrival(const usb_auxiliary_chip& chip);
  void on_auxiliary_chip_removal(const std::string& native_id);
  void on_audio_arrival(const device_detection::audio_info& audio);
  void on_audio_removal(const device_detection::audio_info& audio);
  void on_primary_hub_changed(const device_topology::hub_info& hub);
  // Nothing remembered, not in firmware-update mode, nothing queued or running.
  bool is_releasable();

 private:
  // Queues the message unless the thread is in firmware-update mode, and wakes the worker.
  template <class Message>
  void queue_unless_fwu(Message message);
  // The auxiliary chips and then (with audio) the audio devices of the manager's maps.
  void push_auxiliary_chips();
  void push_audio_devices();
  bool any_arrival() const { return m_usb || m_bt || m_bridge || m_dfu; }

  fw_update_setup* const m_setup;
  const auxiliary_chips& m_chips;
  const audio_devices& m_audio;
  std::optional<vpp_bridge_arrival_message> m_bridge;
  std::optional<vpp_arrival_message> m_bt;
  std::optional<vpp_arrival_message> m_usb;
  std::optional<dfu_arrival_message> m_dfu;
};

}  // namespace hvx::devices
