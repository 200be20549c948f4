// The Vexo device thread.
#include "agent/devices/vexo/vexo_thread.h"

#include <optional>

#include "agent/updates/fw_update_setup.h"
#include "common/util/log.h"

namespace hvx::devices {

vexo_thread::vexo_thread(std::string id, fw_update_setup* setup, item_factory make_item)
    : queued_worker(std::move(id), "vexo", {vexo_message_index::removal, vexo_message_index::detach}), m_setup(setup) {
  start([this, make_item = std::move(make_item)] { return make_item(*this); });
}

vexo_thread::~vexo_thread() {
  join_worker();
  if (m_setup != nullptr) m_setup->forget_device(this);
  // A queued detach's promise goes with its message, which releases the waiting manager.
  drop_queue();
  lock guard(m_mutex);
  m_arrival.reset();
}

bool vexo_thread::enter_fwu(const enter_fwu_message& message) {
  return enter_fwu_unless_waiting(message, {vexo_message_index::removal, vexo_message_index::arrival});
}

void vexo_thread::exit_fwu(bool result, bool post_exit) {
  {
    lock guard(m_mutex);
    if (!leave_fwu_locked(result, post_exit)) return;
    // The device is set up again as if it had just arrived.
    if (m_arrival) push(*m_arrival);
  }
  m_wakeup.notify_all();
}

void vexo_thread::on_usb_arrival(const vexo_arrival_message& message) {
  under_setup_lock(m_setup, [&](const auto& held_back) {
    if (m_arrival) {
      hvx::util::log_error("usb arrival of existing device [%s]\n", m_key.c_str());
      return;
    }
    m_arrival = std::make_unique<vexo_arrival_message>(message);
    if (!held_back(message.vendor_id, message.product_id)) push(message);
  });
}

void vexo_thread::on_usb_removal() {
  {
    lock guard(m_mutex);
    if (!m_arrival) {
      hvx::util::log_error("usb removal of non-existing device [%s]\n", m_key.c_str());
      return;
    }
    m_arrival.reset();
    if (!m_fwu_mode) push(removal_message{});
  }
  m_wakeup.notify_all();
}

void vexo_thread::on_primary_hub_changed(const std::string& hub_id, int hub_kind) {
  {
    lock guard(m_mutex);
    if (!m_arrival) return;
    m_arrival->topology.update_hub(hub_id, hub_kind);
    if (m_fwu_mode) return;
    push(hub_change_message{hub_id, hub_kind});
  }
  m_wakeup.notify_all();
}

std::future<void> vexo_thread::detach() {
  lock guard(m_mutex);
  if (!m_arrival) {
    hvx::util::log_info("detach command of non-existing device [%s]\n", m_key.c_str());
    return {};
  }
  if (auto pending = m_pending_detach.lock(); pending && !pending->done()) {
    hvx::util::log_info("detach command while another is pending [%s]\n", m_key.c_str());
    return {};
  }
  auto promise = std::make_shared<detach_promise>();
  auto future = promise->get_future();
  m_pending_detach = promise;
  push(detach_message{std::move(promise)});
  guard.unlock();
  m_wakeup.notify_all();
  return future;
}

bool vexo_thread::is_idle() {
  lock guard(m_mutex);
  return !m_fwu_mode && !m_arrival && quiet();
}

}  // namespace hvx::devices
