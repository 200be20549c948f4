// The Vexo device thread.
#include "agent/devices/vexo/vexo_thread.h"

#include <optional>

#include "agent/updates/fw_update_setup.h"
#include "common/util/log.h"

namespace hvx::devices {

vexo_thread::vexo_thread(std::string id, fw_update_setup* setup, item_factory make_item)
    : queued_worker(std::move(id), "vexo"), m_setup(setup) {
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
  {
    lock guard(m_mutex);
    if (m_fwu_mode) {
      hvx::util::log_error("already in FWU mode [%s]\n", m_key.c_str());
      return false;
    }
    for (std::size_t index : {vexo_message_index::removal, vexo_message_index::arrival}) {
      if (queue_holds(index)) {
        hvx::util::log_warn("pending message prevents entering FWU mode [%d]\n", static_cast<int>(index));
        return false;
      }
    }
    m_fwu_mode = true;
    push(message);
  }
  m_wakeup.notify_all();
  return true;
}

void vexo_thread::exit_fwu(bool result, bool post_exit) {
  {
    lock guard(m_mutex);
    if (!m_fwu_mode) {
      hvx::util::log_error("not in FWU mode [%s]\n", m_key.c_str());
      return;
    }
    m_fwu_mode = false;
    if (post_exit) push(exit_fwu_message{result});
    // The device is set up again as if it had just arrived.
    if (m_arrival) push(*m_arrival);
  }
  m_wakeup.notify_all();
}

void vexo_thread::on_usb_arrival(const vexo_arrival_message& message) {
  // The setup calls exit_fwu with its own lock held, so its lock comes first here too; the
  // decision to hold the arrival back is then made and recorded under both.
  std::optional<fw_update_setup::guard> setup_guard;
  if (m_setup != nullptr) setup_guard.emplace(m_setup->lock());
  {
    lock guard(m_mutex);
    if (m_arrival) {
      hvx::util::log_error("usb arrival of existing device [%s]\n", m_key.c_str());
      return;
    }
    m_arrival = std::make_unique<vexo_arrival_message>(message);
    if (!m_fwu_mode && m_setup != nullptr &&
        !m_setup->block_arrival(*setup_guard, message.vendor_id, message.product_id, this)) {
      m_fwu_mode = true;
    }
    if (!m_fwu_mode) push(message);
  }
  setup_guard.reset();
  m_wakeup.notify_all();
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
