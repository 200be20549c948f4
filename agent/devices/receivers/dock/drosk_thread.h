// The worker thread of one Drosk dock: it keeps the dock's present interfaces (its SOC
// interface, which stands for the dock, and its TDE interface), decides on the caller's thread
// (under its mutex) what to queue, and hands the queued messages in order to the dock's item on
// its own worker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/queued_worker.h"
#include "agent/devices/framework/core/worker_messages.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/non_copyable.h"
#include "detection/records.hpp"

namespace hvx::devices {

// The SOC interface, and whether the TDE interface is there as it is queued.
struct drosk_arrival_message {
  device_detection::hid_info hid;
  device_topology topology;
  bool tde_present = false;
};

struct drosk_removal_message {};

// The TDE interface came while the SOC interface is there.
struct drosk_tde_arrival_message {};

using drosk_message = std::variant<request_message, task_message, drosk_removal_message, drosk_arrival_message,
                                   primary_hub_message, enter_fwu_message, exit_fwu_message, drosk_tde_arrival_message>;

namespace drosk_message_index {
inline constexpr std::size_t request = 0;
inline constexpr std::size_t task = 1;
inline constexpr std::size_t removal = 2;
inline constexpr std::size_t arrival = 3;
inline constexpr std::size_t hub_changed = 4;
inline constexpr std::size_t enter_fwu = 5;
inline constexpr std::size_t exit_fwu = 6;
inline constexpr std::size_t tde_arrival = 7;
}  // namespace drosk_message_index

class drosk_item : private hvx::util::non_copyable {
 public:
  virtual ~drosk_item() = default;
  virtual void operator()(const drosk_arrival_message& message) = 0;
  virtual void operator()(const drosk_removal_message& message) = 0;
  virtual void operator()(const request_message& message) = 0;
  virtual void operator()(const primary_hub_message& message) = 0;
  virtual void operator()(const task_message& message) = 0;
  virtual void operator()(const enter_fwu_message& message) = 0;
  virtual void operator()(const exit_fwu_message& message) = 0;
  virtual void operator()(const drosk_tde_arrival_message& message) = 0;
};

class drosk_thread : public queued_worker<drosk_message, drosk_item> {
 public:
  using item_factory = std::function<std::unique_ptr<drosk_item>(drosk_thread&)>;

  // Starts the worker at once. The setup may be null.
  drosk_thread(std::string id, fw_update_setup* setup, item_factory make_item);
  ~drosk_thread() override;

  bool enter_fwu(const enter_fwu_message& message) override;
  // Queues the exit first (when notify is set) and the stored arrival second.
  void exit_fwu(bool result, bool notify) override;

  void on_arrival(const drosk_arrival_message& message);
  void on_removal();
  // The dock's TDE interface, in whichever order it and the SOC interface come and go.
  void on_tde_arrival();
  void on_tde_removal();
  void on_primary_hub_changed(const std::string& hub_id, int hub_kind);
  bool is_idle();

  const std::string& id() const { return m_key; }

 private:
  fw_update_setup* const m_setup;
  std::unique_ptr<drosk_arrival_message> m_arrival;
  bool m_tde = false;
};

}  // namespace hvx::devices
