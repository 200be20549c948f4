// The dock thread.
#include "agent/devices/receivers/dock/drosk_thread.h"

#include "common/util/log.h"

namespace hvx::devices {

drosk_thread::drosk_thread(std::string id, fw_update_setup* setup, item_factory make_item)
    : queued_worker(std::move(id), "drosk"), m_setup(setup) {
  start([this, make_item = std::move(make_item)] { return make_item ? make_item(*this) : nullptr; });
}

drosk_thread::~drosk_thread() {
  join_worker();
  if (m_setup != nullptr) m_setup->forget_device(this);
  drop_queue();
  lock guard(m_mutex);
  m_arrival.reset();
}

bool drosk_thread::enter_fwu(const enter_fwu_message& message) {
  return enter_fwu_unless_waiting(message, {drosk_message_index::removal});
}

void drosk_thread::exit_fwu(bool result, bool notify) {
  {
    lock guard(m_mutex);
    if (!leave_fwu_locked(result, notify)) return;
    if (m_arrival) {
      m_arrival->tde_present = m_tde;
      push(*m_arrival);
    }
  }
  m_wakeup.notify_all();
}

void drosk_thread::on_arrival(const drosk_arrival_message& message) {
  {
    lock guard(m_mutex);
    if (m_arrival) {
      hvx::util::log_error("arrival of existing device [%s]\n", m_key.c_str());
      return;
    }
    m_arrival = std::make_unique<drosk_arrival_message>(message);
    m_arrival->tde_present = m_tde;
    if (!m_fwu_mode) push(*m_arrival);
  }
  m_wakeup.notify_all();
}

void drosk_thread::on_tde_arrival() {
  {
    lock guard(m_mutex);
    if (m_tde) {
      hvx::util::log_error("arrival of existing TDE interface [%s]\n", m_key.c_str());
      return;
    }
    m_tde = true;
    // Without the SOC interface there is no dock yet: its arrival says the TDE is there.
    if (!m_arrival || m_fwu_mode) return;
    push(drosk_tde_arrival_message{});
  }
  m_wakeup.notify_all();
}

void drosk_thread::on_tde_removal() {
  lock guard(m_mutex);
  if (!m_tde) hvx::util::log_error("removal of non-existing TDE interface [%s]\n", m_key.c_str());
  m_tde = false;
}

void drosk_thread::on_removal() {
  {
    lock guard(m_mutex);
    if (!m_arrival) {
      hvx::util::log_error("removal of non-existing device [%s]\n", m_key.c_str());
      return;
    }
    m_arrival.reset();
    if (!m_fwu_mode) push(drosk_removal_message{});
  }
  m_wakeup.notify_all();
}

void drosk_thread::on_primary_hub_changed(const std::string& hub_id, int hub_kind) {
  {
    lock guard(m_mutex);
    if (!m_arrival) return;
    m_arrival->topology.update_hub(hub_id, hub_kind);
    if (m_fwu_mode) return;
    push(primary_hub_message{hub_id, hub_kind});
  }
  m_wakeup.notify_all();
}

bool drosk_thread::is_idle() {
  lock guard(m_mutex);
  return !m_arrival && !m_tde && !m_fwu_mode && quiet();
}

}  // namespace hvx::devices
