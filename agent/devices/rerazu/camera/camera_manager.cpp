// The camera manager: camera keys, the thread map and the camera capabilities.
#include "agent/devices/rerazu/camera/camera_manager.h"

#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/packager/box_rendering.h"
#include "agent/updates/device_id.h"
#include "common/util/log.h"
#include "detection/native_id.hpp"

namespace hvx::devices {

namespace {

// The part of a HID native id that names the collection: usage page and usage, four
// hexadecimal digits each, present when both are greater than 0.
constexpr std::size_t usage_suffix_length = 8;

}  // namespace

// An id ending in ff000004 (usage page 0xff00, usage 4) loses those eight characters. An id of
// eight characters or fewer is returned whole, so the cut leaves at least one character.
std::string usb_native_id(const device_detection::hid_info& info) {
  std::string id = info.native_id;
  if (info.usage_page > 0 && info.usage > 0 && id.size() > usage_suffix_length) {
    id.erase(id.size() - usage_suffix_length);
  }
  return id;
}

camera_manager::camera_manager(camera_services services, item_factory make_item)
    : services_(std::move(services)), make_item_(std::move(make_item)) {}

camera_manager::~camera_manager() = default;

std::string camera_manager::camera_key(int vendor_id, int product_id, const std::string& serial,
                                       const std::string& native_id) const {
  // Without a serial, two cameras of one model would get the same id and share a thread. A row
  // marked id_without_serial takes the native id even when the camera does report a serial.
  if (!serial.empty() && !services_.catalog.id_without_serial(vendor_id, product_id)) {
    return make_device_id(vendor_id, product_id, serial);
  }
  return native_id;
}

std::string camera_manager::camera_key(const device_detection::usb_info& info) const {
  return camera_key(info.vendor_id, info.product_id, info.serial_number, info.native_id);
}

// A side channel belongs to the camera whose video interface carries the same key: the
// USB record's serial is normalised and its native id has no usage, so the HID record's
// are made alike.
std::string camera_manager::camera_key(const device_detection::hid_info& info) const {
  return camera_key(info.vendor_id, info.product_id, device_detection::normalised_usb_serial(info.serial_number), usb_native_id(info));
}

device_topology camera_manager::topology_of(const device_detection::usb_info& info) const {
  // Uses the primary hubs known at this arrival; later changes reach the thread through
  // on_primary_hub_changed.
  return device_topology(services_.hubs.primary_hubs(), info.parents, 0);
}

camera_thread& camera_manager::find_or_create_thread(const std::string& key) {
  auto it = threads_.find(key);
  if (it != threads_.end()) return *it->second;
  // The closure reads services_ and make_item_ of this manager when the thread builds its item, so
  // the manager must outlive that moment even if the thread has been released from the map by
  // then.
  auto thread = std::make_unique<camera_thread>(key, services_.fw_setup, [this](camera_thread& self) {
    return make_item_(services_, self);
  });
  // The map owns the thread through a pointer, so the returned reference survives later
  // insertions. It ends with the thread, which a release hands to the caller.
  return *threads_.emplace(key, std::move(thread)).first->second;
}

// Unlike tracked, an unknown key is an ordinary answer here and is not logged.
action_fifo* camera_manager::find_thread(const std::string& key) {
  auto it = threads_.find(key);
  return it == threads_.end() ? nullptr : it->second.get();
}

// Ownership passes to the caller, who decides when the threads are destroyed. A later arrival
// under a released key starts a new thread.
base_manager::threads camera_manager::release_unused_threads() {
  threads released;
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->second->is_idle()) {
      // The move has to come before the erase, which would otherwise destroy the thread right
      // here. Erase also yields the next iterator, so the loop advances itself only in the other
      // branch.
      released.push_back(std::move(it->second));
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  return released;
}

base_manager::threads camera_manager::release_all_threads() {
  threads released;
  for (auto& [key, thread] : threads_) released.push_back(std::move(thread));
  // The loop above leaves null pointers behind, and find_or_create_thread dereferences whatever it
  // finds, so the emptied entries must go before the next lookup.
  threads_.clear();
  return released;
}

void camera_manager::on_primary_hub_changed(const device_topology::hub_info& hub) {
  for (auto& [key, thread] : threads_) thread->on_primary_hub_changed(hub.id, hub.kind);
}

// There is nothing to wait for here: the threads leave through release_all_threads.
std::vector<std::future<void>> camera_manager::stop() { return {}; }

void camera_manager::on_camera_arrival(int kind, const device_detection::usb_info& info) {
  // Kind 0 is the catalog's answer for ids that have no row, so a video device it does not know is
  // still handled as an ordinary camera. HID records get no such allowance.
  if (kind == kinds::camera || kind == 0) {
    const std::string key = camera_key(info);
    hvx::util::log_info("Camera arrival of [%s]\n", key.c_str());
    find_or_create_thread(key).on_camera_arrival({info, topology_of(info)});
  } else if (kind == kinds::camera_update) {
    find_or_create_thread(camera_key(info)).on_dfu_arrival({info, topology_of(info)});
  }
}

void camera_manager::on_camera_removal(int kind, const device_detection::usb_info& info) {
  if (kind == 0 || kind == kinds::camera) {
    // Removals look a thread up but never create one, so a removal without an earlier arrival ends
    // in a warning.
    if (auto* thread = tracked(camera_key(info), false)) thread->on_camera_removal();
  } else if (kind == kinds::camera_update) {
    if (auto* thread = tracked(camera_key(info), true)) thread->on_dfu_removal();
  }
}

void camera_manager::on_hid_arrival(int kind, const device_detection::hid_info& info) {
  if (kind != kinds::camera) return;
  const std::string key = camera_key(info);
  hvx::util::log_info("Camera arrival of [%s, %d]\n", key.c_str(), info.usage_page);
  // The side channel may arrive before the video interface. It then creates the thread, and the
  // camera arrival finds it under the same key.
  find_or_create_thread(key).on_hid_arrival(info);
}

void camera_manager::on_hid_removal(int kind, const device_detection::hid_info& info) {
  if (kind != kinds::camera) return;
  if (auto* thread = tracked(camera_key(info), false)) thread->on_hid_removal(info);
}

// The update_mode flag chooses the warning text and has no effect on the lookup.
camera_thread* camera_manager::tracked(const std::string& key, bool update_mode) {
  auto it = threads_.find(key);
  if (it != threads_.end()) return it->second.get();
  if (update_mode) {
    hvx::util::log_warn("attempt to remove an untracked camera DFU [%s]\n", key.c_str());
  } else {
    hvx::util::log_warn("attempt to remove an untracked camera [%s]\n", key.c_str());
  }
  return nullptr;
}

std::unique_ptr<camera_module> make_camera_manager(camera_services services, camera_manager::item_factory make_item) {
  return std::make_unique<camera_manager>(std::move(services), std::move(make_item));
}

}  // namespace hvx::devices

namespace hvx::packager {

camera_capability_flags camera_capability_flags_of(const hvx::devices::camera_nameplate& row) {
  // The values are matched by position. Two of them are bool, so swapping color_code and
  // mic_control would still compile.
  return {row.color_code, row.mic_control, row.max_usb_speed};
}

hvx::protocol::devices::Capabilities camera_capabilities(const hvx::devices::camera_nameplate& row) {
  return camera_capabilities(camera_capability_flags_of(row));
}

}  // namespace hvx::packager
