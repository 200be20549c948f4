// The receiver thread.
#include "agent/devices/receivers/dongle_thread.h"

#include "agent/devices/receivers/dongle_messages_helpers.h"
#include "common/util/log.h"

namespace hvx::devices {
namespace {


}  // namespace

dongle_thread::dongle_thread(std::string id, fw_update_setup* setup, item_factory make_item)
    : queued_worker(std::move(id), "dongle", {dongle_message_index::removal}), m_setup(setup) {
  start([this, make_item = std::move(make_item)] { return make_item ? make_item(*this) : nullptr; });
}

dongle_thread::~dongle_thread() {
  join_worker();
  if (m_setup != nullptr) m_setup->forget_device(this);
  drop_queue();
  lock guard(m_mutex);
  m_bootloader.reset();
  m_interfaces.clear();
}

bool dongle_thread::enter_fwu(const enter_fwu_message& message) {
  return enter_fwu_unless_waiting(message, {dongle_message_index::removal});
}

void dongle_thread::exit_fwu(bool result, bool notify) {
  {
    lock guard(m_mutex);
    if (!leave_fwu_locked(result, notify)) return;
    // The item learns the receiver's state after the update.
    if (m_bootloader) {
      push(*m_bootloader);
    } else {
      for (const auto& interface : m_interfaces) push(*interface);
    }
  }
  m_wakeup.notify_all();
}

void dongle_thread::expect_reappearance(bool expected) {
  {
    lock guard(m_mutex);
    m_reappearance_expected = expected;
  }
  m_wakeup.notify_all();
}

void dongle_thread::on_interface_arrival(const dongle_arrival_message& message) {
  const int page = usage_page_of(message), usage = usage_of(message), pid = pid_of(message);
  under_setup_lock(m_setup, [&](const auto& held_back) {
    if (m_interfaces.size() >= 2 || m_bootloader) {
      hvx::util::log_error("arrival of existing device [%s]; message contains usage page %04X, usage %04X (pid %04X)\n",
                           m_key.c_str(), page, usage, pid);
      return;
    }
    for (const auto& stored : m_interfaces) {
      if (usage_page_of(*stored) == page && usage_of(*stored) == usage) {
        hvx::util::log_error(
            "arrival of existing usage page %04X, usage %04X for device [%s] (old pid %04X, new pid %04X)\n", page,
            usage, m_key.c_str(), pid_of(*stored), pid);
        return;
      }
    }
    m_interfaces.push_back(std::make_unique<dongle_arrival_message>(message));
    hvx::util::log_info("arrival of usage page %04X, usage %04X for device [%s] (pid %04X)\n", page, usage,
                        m_key.c_str(), pid);
    if (!held_back(vid_of(message), pid)) push(message);
  });
}

void dongle_thread::on_dfu_arrival(const dfu_arrival_message& message) {
  under_setup_lock(m_setup, [&](const auto& held_back) {
    if (m_interfaces.size() >= 2 || m_bootloader) {
      hvx::util::log_error("arrival of existing device [%s]\n", m_key.c_str());
      return;
    }
    if (m_interfaces.size() == 1) {
      hvx::util::log_error(
          "arrival of dfu_arrival_message when only a subset of required dongle_arrival_message's has been received "
          "[%s]\n",
          m_key.c_str());
      return;
    }
    m_bootloader = std::make_unique<dfu_arrival_message>(message);
    if (!held_back(message.vendor_id, message.product_id)) push(message);
  });
}

void dongle_thread::on_interface_removal(int usage_page, int usage) {
  {
    lock guard(m_mutex);
    if (m_interfaces.empty() && !m_bootloader) {
      hvx::util::log_error("removal of non-existing device [%s]\n", m_key.c_str());
      return;
    }
    if (!m_bootloader) {
      auto it = m_interfaces.begin();
      while (it != m_interfaces.end() && !(usage_page_of(**it) == usage_page && usage_of(**it) == usage)) ++it;
      if (it == m_interfaces.end()) {
        hvx::util::log_error("removal of non-existing usage page %04X, usage %04X for device [%s]\n", usage_page, usage,
                             m_key.c_str());
        return;
      }
      hvx::util::log_info("removal of usage page %04X, usage %04X for device [%s] (pid %04X)\n", usage_page, usage,
                          m_key.c_str(), pid_of(**it));
      m_interfaces.erase(it);
    } else {
      if (m_bootloader->usage_page != usage_page || m_bootloader->usage != usage) {
        hvx::util::log_error("removal of non-existing usage for device [%s] in DFU mode\n", m_key.c_str());
        return;
      }
      hvx::util::log_info("removal of usage page %04X, usage %04X for device [%s] in DFU mode\n", usage_page, usage,
                          m_key.c_str());
      m_bootloader.reset();
    }
    if (!m_fwu_mode) push(dongle_removal_message{usage_page, usage});
  }
  m_wakeup.notify_all();
}

void dongle_thread::on_primary_hub_changed(const std::string& hub_id, int hub_kind) {
  {
    lock guard(m_mutex);
    for (auto& interface : m_interfaces) interface->topology.update_hub(hub_id, hub_kind);
    if (m_bootloader) m_bootloader->topology.update_hub(hub_id, hub_kind);
    const bool complete = m_interfaces.size() == 2 || m_bootloader;
    if (!complete || m_fwu_mode) return;
    push(primary_hub_message{hub_id, hub_kind});
  }
  m_wakeup.notify_all();
}

bool dongle_thread::is_idle() {
  lock guard(m_mutex);
  return m_interfaces.empty() && !m_bootloader && !m_reappearance_expected && !m_fwu_mode && quiet();
}

}  // namespace hvx::devices
