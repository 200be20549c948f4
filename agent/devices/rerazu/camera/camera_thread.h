// One camera's worker thread: an ordered queue of the camera's arrivals, removals, requests
// and tasks, delivered one at a time to the camera item it creates on its own thread. It
// remembers the last arrival of every interface until that interface goes, and while a firmware
// update runs it holds arrivals back and replays them when the update ends.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "agent/devices/framework/core/queued_worker.h"
#include "agent/devices/rerazu/camera/camera_messages.h"

namespace hvx::devices {

class fw_update_setup;

class camera_thread : public queued_worker<camera_message, camera_item> {
 public:
  // Builds the camera item on the worker, as the worker's first act.
  using item_factory = std::function<std::unique_ptr<camera_item>(camera_thread&)>;

  // Starts the worker at once; a thread the system refuses is tried again until it can be had
  // (queued_worker::start). The setup may be null: nothing is then held back.
  camera_thread(std::string key, fw_update_setup* setup, item_factory make_item);
  // Stops and joins the worker; queued messages are not handled, queued requests are
  // answered CANCELLED.
  ~camera_thread() override;

  bool enter_fwu(const enter_fwu_message& message) override;
  void exit_fwu(bool result, bool notify_item) override;

  void on_camera_arrival(const camera_arrival_message& message);
  void on_dfu_arrival(const camera_dfu_arrival_message& message);
  void on_hid_arrival(const device_detection::hid_info& message);
  // The video-control interface or the update-mode identity went: the camera item tears the
  // camera down, side channels and all, and the side channels still attached are handed to it
  // again after the camera's next arrival.
  void on_camera_removal();
  void on_dfu_removal();
  // A side channel went: the item closes that one alone.
  void on_hid_removal(const device_detection::hid_info& message);
  void on_primary_hub_changed(const std::string& hub_id, int hub_kind);
  // Nothing stored, not in firmware-update mode, nothing queued or running.
  bool is_idle();

 private:
  // Stores the arrival in its slot and queues it unless the thread is, or is now put, in
  // firmware-update mode. slot_name names the slot in the duplicate log line.
  template <class Message>
  void store_arrival(std::unique_ptr<Message>& slot, const Message& message, const char* slot_name,
                     int vendor_id, int product_id);
  std::unique_ptr<device_detection::hid_info>* hid_slot(camera_side_channel channel, const char*& slot_name);
  // With the mutex held: forgets the slot's arrival; false (logged) when it holds none.
  template <class Message>
  bool forget_locked(std::unique_ptr<Message>& slot);
  // The video-control interface or the update-mode identity went.
  template <class Message>
  void remove_camera(std::unique_ptr<Message>& slot);
  // With the mutex held: the stored side channels that the item closed at a teardown.
  void push_closed_side_channels_locked();

  fw_update_setup* const setup_;
  std::unique_ptr<camera_arrival_message> camera_arrival_;
  std::unique_ptr<device_detection::hid_info> app_settings_hid_;
  std::unique_ptr<device_detection::hid_info> dynamic_crop_hid_;
  std::unique_ptr<device_detection::hid_info> button_hid_;
  std::unique_ptr<camera_dfu_arrival_message> dfu_arrival_;
  // Side channels stored while the item tore the camera down, in the order of
  // camera_side_channel: handed over again after the camera's next arrival.
  std::set<camera_side_channel> closed_side_channels_;
};

}  // namespace hvx::devices
