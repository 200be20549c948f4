// The agent's endpoint for one Drosk dock, on the dock's worker thread. On arrival it connects
// one controller of the Drosk HID library to the dock; once connected it reads the dock's
// attributes, boxes the dock and serves two routes: SET "/devices/%s/drosk/send" carries a JSON
// command (a google.protobuf.Struct) to the dock and BROADCAST "/devices/%s/drosk/notification"
// carries the dock's own JSON messages. The library's callbacks run on its threads and only copy
// their arguments into tasks on the dock's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/devices/framework/core/packager/base_packager.h"
#include "agent/devices/receivers/dock/drosk_catalog.h"
#include "agent/devices/receivers/dock/drosk_thread.h"
#include "common/ipc/protobuf_responder.h"
#include "common/util/async_job.h"
#include "common/util/thread_start.h"
#include "drosk/hid_controller.hpp"

namespace google::protobuf {
class Struct;
}

namespace hvx::devices {

struct drosk_connection_log;

// The one dock a process drives at a time: the library opens the first dock it enumerates, so
// two controllers would both talk to one dock. A second dock waits until the first is gone.
class drosk_dock_slot {
 public:
  // True when the slot was free or is the device's; otherwise the device waits in line and
  // `resume` runs (from whatever thread frees the slot) once it is its turn.
  bool take(const void* device, std::function<void()> resume);
  // Frees the slot when the device holds it, or takes it out of the line.
  void release(const void* device);

 private:
  std::mutex mutex_;
  const void* holder_ = nullptr;
  std::vector<std::pair<const void*, std::function<void()>>> waiting_;
};

// A message the dock sent (UTF-8 JSON text of an object) as the notification's payload;
// false, with a log line naming the device, for bytes that are not UTF-8 or not a JSON object.
bool read_dock_message(const std::vector<std::uint8_t>& bytes, const std::string& id, google::protobuf::Struct& message);

class drosk_device : public drosk_item, public hvx::router::protobuf_responder {
 public:
  drosk_device(const std::string& id, hvx::router::protobuf_linker& linker, drosk_packager& packager,
               drosk_thread& thread, const drosk_catalog& catalog, fw_update_setup* setup,
               std::shared_ptr<drosk_dock_slot> slot);
  ~drosk_device() override;

  void operator()(const drosk_arrival_message& message) override;
  void operator()(const drosk_removal_message& message) override;
  void operator()(const request_message& message) override;
  void operator()(const primary_hub_message& message) override;
  void operator()(const task_message& message) override;
  void operator()(const enter_fwu_message& message) override;
  void operator()(const exit_fwu_message& message) override;
  void operator()(const drosk_tde_arrival_message& message) override;

 private:
  void connect();
  void on_connected(result_code code);
  void on_send_result(std::uint32_t request_id, result_code code);
  void on_receive(const std::vector<std::uint8_t>& bytes);
  hvx::router::request::status on_send(const std::shared_ptr<hvx::router::request>& request);
  std::string read_attribute(hvx::drosk::attribute_key key, const char* absent_text);
  hvx::packager::drosk_item_entry item_entry() const;
  // Destroys the controller (waiting for the library's threads), drops the tasks it posted and
  // answers every send still waiting for its outcome.
  void close_controller();
  // Answers every send still waiting for its outcome as a failed transfer.
  void answer_pending_sends();

  drosk_packager& packager_;
  std::string id_;
  drosk_thread& thread_;
  bool boxed_ = false;
  bool waiting_for_slot_ = false;
  // The controller of this connection reported that it could not connect.
  bool connection_failed_ = false;
  // The library's log of this connection, which notes whether it told of a thread the system
  // refused and holds the lines of a connection tried again.
  std::shared_ptr<drosk_connection_log> connection_log_;
  // Connections fail for want of a thread since the last one that connected.
  bool connecting_again_ = false;
  // Connects again, on the dock's thread, a period after a connection that lacked a thread.
  std::unique_ptr<hvx::util::timer_retry> reconnect_;
  // The SOC interface is there (from its arrival to its removal).
  bool present_ = false;
  const drosk_catalog& catalog_;
  fw_update_setup* setup_;
  std::shared_ptr<drosk_dock_slot> slot_;
  device_detection::hid_info hid_;
  std::string usb_serial_;
  std::string stm_fw_version_;
  std::string soc_android_version_;
  std::string service_provider_;
  device_topology topology_;
  std::map<std::uint32_t, std::shared_ptr<hvx::router::request>> pending_sends_;
  std::unique_ptr<hvx::drosk::hid_controller> controller_;
};

}  // namespace hvx::devices
