// The Vortel worker thread.
#include "agent/devices/vortel/vpp_thread.h"

#include "agent/updates/fw_update_setup.h"
#include "common/util/log.h"

namespace hvx::devices {

vpp_thread::vpp_thread(std::string device_id, fw_update_setup* setup, const auxiliary_chips& chips,
                       const audio_devices& audio, item_factory make_item)
    : queued_worker(std::move(device_id), "vortel", {vpp_message_index::removal}), m_setup(setup), m_chips(chips), m_audio(audio) {
  {
    lock guard(m_mutex);
    push_audio_devices();
  }
  start([this, make_item = std::move(make_item)] { return make_item(*this); });
}

vpp_thread::~vpp_thread() {
  join_worker();
  if (m_setup != nullptr) m_setup->forget_device(this);
  {
    lock guard(m_mutex);
    m_bridge.reset();
    m_bt.reset();
    m_usb.reset();
    m_dfu.reset();
  }
  drop_queue();
}

void vpp_thread::push_auxiliary_chips() {
  for (const auto& [id, chip] : m_chips) push(chip);
}

void vpp_thread::push_audio_devices() {
  for (const auto& [id, audio] : m_audio) push(audio_arrival_message{audio});
}

template <class Message>
void vpp_thread::queue_unless_fwu(Message message) {
  {
    lock guard(m_mutex);
    if (m_fwu_mode) return;
    push(std::move(message));
  }
  m_wakeup.notify_all();
}

bool vpp_thread::enter_fwu(const enter_fwu_message& message) {
  // Arrivals, removals, auxiliary chips and audio devices still to be handled would be handed
  // to a device that is being updated.
  return enter_fwu_unless_waiting(message, {vpp_message_index::removal, vpp_message_index::arrival,
                                            vpp_message_index::bridge_arrival, vpp_message_index::auxiliary_chip,
                                            vpp_message_index::auxiliary_chip_removal, vpp_message_index::audio_arrival,
                                            vpp_message_index::audio_removal});
}

void vpp_thread::exit_fwu(bool result, bool notify_item) {
  {
    lock guard(m_mutex);
    if (!leave_fwu_locked(result, notify_item)) return;
    if (m_usb) {
      push(*m_usb);
    } else if (m_bridge) {
      push(*m_bridge);
    } else if (m_bt) {
      push(*m_bt);
    }
    push_auxiliary_chips();
    push_audio_devices();
  }
  m_wakeup.notify_all();
}

void vpp_thread::on_usb_arrival(const vpp_arrival_message& message) {
  under_setup_lock(m_setup, [&](const auto& held_back) {
    if (m_usb) {
      hvx::util::log_error("usb arrival of existing device [%s]\n", m_key.c_str());
      return;
    }
    if (m_dfu) {
      hvx::util::log_error("usb arrival of device in DFU mode [%s]\n", m_key.c_str());
      return;
    }
    m_usb = message;
    if (held_back(message.vendor_id, message.product_id)) return;
    push(message);
    push_auxiliary_chips();
  });
}

void vpp_thread::on_bt_arrival(const vpp_arrival_message& message) {
  {
    lock guard(m_mutex);
    if (m_bt) {
      hvx::util::log_error("bt arrival of existing device [%s]\n", m_key.c_str());
      return;
    }
    if (m_dfu) {
      hvx::util::log_error("bt arrival of device in DFU mode [%s]\n", m_key.c_str());
      return;
    }
    m_bt = message;
    if (m_fwu_mode || m_usb || m_bridge) return;
    push(message);
  }
  m_wakeup.notify_all();
}

void vpp_thread::on_bridge_arrival(const vpp_bridge_arrival_message& message) {
  {
    lock guard(m_mutex);
    if (m_bridge) {
      hvx::util::log_error("bridged arrival of existing device [%s]\n", m_key.c_str());
      return;
    }
    if (m_dfu) {
      hvx::util::log_error("bridged arrival of device in DFU mode [%s]\n", m_key.c_str());
      return;
    }
    m_bridge = message;
    if (m_fwu_mode || m_usb) return;
    push(message);
  }
  m_wakeup.notify_all();
}

void vpp_thread::on_dfu_arrival(const dfu_arrival_message& message) {
  under_setup_lock(m_setup, [&](const auto& held_back) {
    if (m_dfu) {
      hvx::util::log_error("DFU arrival of existing device [%s]\n", m_key.c_str());
      return;
    }
    if (m_usb || m_bt || m_bridge) {
      hvx::util::log_error("Attempt to enter DFU when device is in use [%s]\n", m_key.c_str());
      return;
    }
    m_dfu.emplace(message);
    if (!held_back(message.vendor_id, message.product_id)) push(message);
  });
}

void vpp_thread::on_usb_removal() {
  {
    lock guard(m_mutex);
    if (!m_usb) {
      hvx::util::log_error("usb removal of non-existing device [%s]\n", m_key.c_str());
      return;
    }
    m_usb.reset();
    if (m_fwu_mode) return;
    // The device goes on over the next transport without seeing a removal.
    if (m_bridge) {
      push(*m_bridge);
    } else if (m_bt) {
      push(*m_bt);
    } else {
      push(removal_message{});
    }
  }
  m_wakeup.notify_all();
}

void vpp_thread::on_bt_removal() {
  {
    lock guard(m_mutex);
    if (!m_bt) {
      hvx::util::log_error("bt removal of non-existing device [%s]\n", m_key.c_str());
      return;
    }
    m_bt.reset();
    if (m_fwu_mode || m_usb || m_bridge) return;
    push(removal_message{});
  }
  m_wakeup.notify_all();
}

void vpp_thread::on_bridge_removal() {
  {
    lock guard(m_mutex);
    if (!m_bridge) {
      hvx::util::log_error("bridged removal of non-existing device [%s]\n", m_key.c_str());
      return;
    }
    m_bridge.reset();
    if (m_fwu_mode || m_usb) return;
    if (m_bt) {
      push(*m_bt);
    } else {
      push(removal_message{});
    }
  }
  m_wakeup.notify_all();
}

void vpp_thread::on_dfu_removal() {
  {
    lock guard(m_mutex);
    if (!m_dfu) {
      hvx::util::log_error("DFU removal of non-existing device [%s]\n", m_key.c_str());
      return;
    }
    m_dfu.reset();
    if (m_fwu_mode) return;
    push(removal_message{});
  }
  m_wakeup.notify_all();
}

void vpp_thread::on_auxiliary_chip_arrival(const usb_auxiliary_chip& chip) { queue_unless_fwu(chip); }

void vpp_thread::on_auxiliary_chip_removal(const std::string& native_id) {
  queue_unless_fwu(aux_chip_removal_message{native_id});
}

void vpp_thread::on_audio_arrival(const device_detection::audio_info& audio) { queue_unless_fwu(audio_arrival_message{audio}); }

void vpp_thread::on_audio_removal(const device_detection::audio_info& audio) { queue_unless_fwu(audio_removal_message{audio}); }

void vpp_thread::on_primary_hub_changed(const device_topology::hub_info& hub) {
  {
    lock guard(m_mutex);
    if (m_usb) m_usb->topology.update_hub(hub.id, hub.kind);
    if (m_dfu) m_dfu->topology.update_hub(hub.id, hub.kind);
    if (!any_arrival() || m_fwu_mode) return;
    push(primary_hub_message{hub.id, hub.kind});
  }
  m_wakeup.notify_all();
}

bool vpp_thread::is_releasable() {
  lock guard(m_mutex);
  return !any_arrival() && !m_fwu_mode && quiet();
}

}  // namespace hvx::devices
