// The worker thread of one Vexo device path: every arrival, removal, router request, task and
// firmware-update step of the device runs on it, in the order posted, handed to the device
// item the thread creates on itself. It keeps the device's last arrival so that an arrival
// held back during a firmware update is replayed when the update ends, and it refuses router
// requests while the device is in firmware-update (FWU) mode.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "agent/devices/framework/core/queued_worker.h"
#include "agent/devices/vexo/vexo_messages.h"

namespace hvx::devices {

class fw_update_setup;

class vexo_thread : public queued_worker<vexo_message, vexo_item> {
 public:
  // Builds the device item on the worker, as the worker's first act. The family's factory
  // carries what its item is built from besides the thread (linker, packager, trackers,
  // catalog, provisioning provider).
  using item_factory = std::function<std::unique_ptr<vexo_item>(vexo_thread&)>;

  // Starts the worker at once; a thread the system refuses is tried again until it can be had,
  // and the messages wait for it (queued_worker::start). The setup may be null: nothing is then
  // held back.
  vexo_thread(std::string id, fw_update_setup* setup, item_factory make_item);
  // Stops and joins the worker; queued messages are not handled, queued requests are
  // answered CANCELLED, a pending detach's future is released.
  ~vexo_thread() override;

  bool enter_fwu(const enter_fwu_message& message) override;
  void exit_fwu(bool result, bool post_exit) override;

  void on_usb_arrival(const vexo_arrival_message& message);
  void on_usb_removal();
  void on_primary_hub_changed(const std::string& hub_id, int hub_kind);
  // Ready once the item has detached; empty (not valid) without a stored arrival or while
  // another detach is still pending.
  std::future<void> detach();
  // Not in FWU mode, no stored arrival, nothing queued or running.
  bool is_idle();

  const std::string& id() const { return m_key; }

 private:
  fw_update_setup* const m_setup;
  std::unique_ptr<vexo_arrival_message> m_arrival;
  std::weak_ptr<detach_promise> m_pending_detach;
};

}  // namespace hvx::devices
