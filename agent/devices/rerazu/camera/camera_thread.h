// One camera's worker thread: an ordered queue of the camera's arrivals, removals, requests
// and tasks, delivered one at a time to the camera item it creates on its own thread. It
// remembers the last arrival of every interface, and while a firmware update runs it holds
// arrivals back and replays them when the update ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/rerazu/camera/camera_messages.h"

namespace hvx::devices {

class fw_update_setup;

class camera_thread : public action_fifo {
 public:
  // Builds the camera item on the worker, as the worker's first act.
  using item_factory = std::function<std::unique_ptr<camera_item>(camera_thread&)>;

  // Starts the worker at once; throws std::system_error when the system refuses the thread.
  // The setup may be null: nothing is then held back.
  camera_thread(std::string key, fw_update_setup* setup, item_factory make_item);
  // Stops and joins the worker; queued messages are not handled, queued requests are
  // answered CANCELLED.
  ~camera_thread() override;

  void stop() override;
  // In firmware-update mode the request is answered NOT_READY at once.
  void post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                    std::uint32_t token) override;
  void cancel_requests(std::uint32_t token) override;
  void post_task(std::function<void()> task, const void* owner) override;
  void drop_tasks(const void* owner) override;
  bool enter_fwu(const enter_fwu_message& message) override;
  void exit_fwu(bool result, bool notify_item) override;
  void set_keep_alive(int value) override;

  void on_camera_arrival(const camera_arrival_message& message);
  void on_dfu_arrival(const camera_dfu_arrival_message& message);
  void on_hid_arrival(const device_detection::hid_info& message);
  void on_removal();
  void on_primary_hub_changed(const std::string& hub_id, int hub_kind);
  // Nothing stored, not in firmware-update mode, nothing queued or running.
  bool is_idle();

  const std::string& key() const { return key_; }

 private:
  using lock = std::unique_lock<std::mutex>;

  void run(item_factory make_item);
  // Stores the arrival in its slot and queues it unless the thread is, or is now put, in
  // firmware-update mode. slot_name names the slot in the duplicate log line.
  template <class Message>
  void store_arrival(std::unique_ptr<Message>& slot, const Message& message, const char* slot_name,
                     int vendor_id, int product_id);
  std::unique_ptr<device_detection::hid_info>* hid_slot(camera_side_channel channel, const char*& slot_name);
  void push(camera_message message);
  // Takes every queued message the test wants out of the queue, in order.
  std::list<camera_message> take_queued(const std::function<bool(const camera_message&)>& wanted);

  const std::string key_;
  fw_update_setup* const setup_;

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::list<camera_message> queue_;
  bool fwu_mode_ = false;
  int arrival_count_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::unique_ptr<camera_arrival_message> camera_arrival_;
  std::unique_ptr<device_detection::hid_info> app_settings_hid_;
  std::unique_ptr<device_detection::hid_info> dynamic_crop_hid_;
  std::unique_ptr<device_detection::hid_info> button_hid_;
  std::unique_ptr<camera_dfu_arrival_message> dfu_arrival_;

  std::thread worker_;
};

}  // namespace hvx::devices
