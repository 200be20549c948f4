// The camera worker thread.
#include "agent/devices/rerazu/camera/camera_thread.h"

#include <optional>
#include <type_traits>

#include "agent/updates/fw_update_setup.h"
#include "common/util/log.h"

namespace hvx::devices {

camera_side_channel side_channel_of(const device_detection::hid_info& hid) {
  for (const auto& entry : camera_hid_usages) {
    if (entry.usage_page == hid.usage_page && entry.usage == hid.usage) return entry.channel;
  }
  return camera_side_channel::none;
}

camera_thread::camera_thread(std::string key, fw_update_setup* setup, item_factory make_item)
    : queued_worker(std::move(key), "camera", {camera_message_index::removal}), setup_(setup) {
  start([this, make_item = std::move(make_item)] { return make_item(*this); });
}

camera_thread::~camera_thread() {
  join_worker();
  if (setup_ != nullptr) setup_->forget_device(this);
  drop_queue();
}

bool camera_thread::enter_fwu(const enter_fwu_message& message) {
  return enter_fwu_unless_waiting(message, {camera_message_index::removal});
}

void camera_thread::exit_fwu(bool result, bool notify_item) {
  {
    lock guard(m_mutex);
    if (!leave_fwu_locked(result, notify_item)) return;
    if (camera_arrival_) push(*camera_arrival_);
    for (const auto* hid : {&app_settings_hid_, &dynamic_crop_hid_, &button_hid_}) {
      if (*hid) push(**hid);
    }
    if (dfu_arrival_) push(*dfu_arrival_);
    closed_side_channels_.clear();
  }
  m_wakeup.notify_all();
}

template <class Message>
void camera_thread::store_arrival(std::unique_ptr<Message>& slot, const Message& message, const char* slot_name,
                                  int vendor_id, int product_id) {
  under_setup_lock(setup_, [&](const auto& held_back) {
    if (slot) {
      hvx::util::log_error("arrival of existing %s [%s]\n", slot_name, m_key.c_str());
      return;
    }
    slot = std::make_unique<Message>(message);
    if (held_back(vendor_id, product_id)) return;
    push(message);
    // The camera itself is back: its side channels come after it, as after an update.
    if constexpr (!std::is_same_v<Message, device_detection::hid_info>) push_closed_side_channels_locked();
  });
}

void camera_thread::on_camera_arrival(const camera_arrival_message& message) {
  store_arrival(camera_arrival_, message, "device", message.usb.vendor_id, message.usb.product_id);
}

void camera_thread::on_dfu_arrival(const camera_dfu_arrival_message& message) {
  store_arrival(dfu_arrival_, message, "device", message.usb.vendor_id, message.usb.product_id);
}

void camera_thread::push_closed_side_channels_locked() {
  for (camera_side_channel channel : closed_side_channels_) {
    const char* slot_name = nullptr;
    if (auto* slot = hid_slot(channel, slot_name); slot != nullptr && *slot) push(**slot);
  }
  closed_side_channels_.clear();
}

std::unique_ptr<device_detection::hid_info>* camera_thread::hid_slot(camera_side_channel channel,
                                                                     const char*& slot_name) {
  switch (channel) {
    case camera_side_channel::app_settings: slot_name = "app settings device"; return &app_settings_hid_;
    case camera_side_channel::dynamic_crop: slot_name = "dynamic crop device"; return &dynamic_crop_hid_;
    case camera_side_channel::button: slot_name = "button device"; return &button_hid_;
    case camera_side_channel::none: break;
  }
  return nullptr;
}

void camera_thread::on_hid_arrival(const device_detection::hid_info& message) {
  const char* slot_name = nullptr;
  auto* slot = hid_slot(side_channel_of(message), slot_name);
  if (slot == nullptr) return;
  store_arrival(*slot, message, slot_name, message.vendor_id, message.product_id);
}

template <class Message>
bool camera_thread::forget_locked(std::unique_ptr<Message>& slot) {
  if (!slot) {
    hvx::util::log_error("removal of non-existing device [%s]\n", m_key.c_str());
    return false;
  }
  slot.reset();
  return true;
}

template <class Message>
void camera_thread::remove_camera(std::unique_ptr<Message>& slot) {
  {
    lock guard(m_mutex);
    if (!forget_locked(slot)) return;
    // The item closes every side channel with the camera; those still attached come back with it.
    for (camera_side_channel channel :
         {camera_side_channel::app_settings, camera_side_channel::dynamic_crop, camera_side_channel::button}) {
      const char* slot_name = nullptr;
      if (*hid_slot(channel, slot_name)) closed_side_channels_.insert(channel);
    }
    if (!m_fwu_mode) push(removal_message{});
  }
  m_wakeup.notify_all();
}

void camera_thread::on_camera_removal() { remove_camera(camera_arrival_); }

void camera_thread::on_dfu_removal() { remove_camera(dfu_arrival_); }

void camera_thread::on_hid_removal(const device_detection::hid_info& message) {
  const camera_side_channel channel = side_channel_of(message);
  const char* slot_name = nullptr;
  auto* slot = hid_slot(channel, slot_name);
  if (slot == nullptr) return;  // no side channel: its arrival was not taken either
  {
    lock guard(m_mutex);
    if (!forget_locked(*slot)) return;
    closed_side_channels_.erase(channel);
    if (!m_fwu_mode) push(side_channel_removal_message{channel});
  }
  m_wakeup.notify_all();
}

void camera_thread::on_primary_hub_changed(const std::string& hub_id, int hub_kind) {
  {
    lock guard(m_mutex);
    if (camera_arrival_) camera_arrival_->topology.update_hub(hub_id, hub_kind);
    if (dfu_arrival_) dfu_arrival_->topology.update_hub(hub_id, hub_kind);
    if ((!camera_arrival_ && !dfu_arrival_) || m_fwu_mode) return;
    push(primary_hub_message{hub_id, hub_kind});
  }
  m_wakeup.notify_all();
}

bool camera_thread::is_idle() {
  lock guard(m_mutex);
  return !camera_arrival_ && !app_settings_hid_ && !dynamic_crop_hid_ && !button_hid_ && !dfu_arrival_ &&
         !m_fwu_mode && quiet();
}

}  // namespace hvx::devices
