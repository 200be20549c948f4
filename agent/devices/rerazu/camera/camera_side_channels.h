// A camera's three HID side channels (app settings, dynamic crop, button): opened as they
// arrive, their reports turned into broadcasts on the camera's notification route, and the
// auto-framing record arbitrated with the other applications that write it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/rerazu/camera/camera_host.h"
#include "agent/devices/rerazu/camera/camera_messages.h"
#include "agent/devices/rerazu/camera/camera_persistence.h"
#include "common/util/async_job.h"
#include "common/util/thread_start.h"
#include "detection/records.hpp"
#include "hardware_device/hid_device.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::devices {

class camera_side_channels {
 public:
  using report = std::vector<std::uint8_t>;
  using Rerazu = hvx::protocol::devices::Rerazu;

  static constexpr unsigned short max_report_length = 62;

  // The reports are handled on the worker, which the transports' read threads post them to.
  // Without a HID layer of its own the process's layer is used.
  camera_side_channels(camera_host& host, camera_persistence& persistence, action_fifo& worker,
                       std::shared_ptr<hvx::platform::hid::hid_service> hid = nullptr);
  ~camera_side_channels();
  camera_side_channels(const camera_side_channels&) = delete;
  camera_side_channels& operator=(const camera_side_channels&) = delete;

  // One side channel arrived: which one its usage page and usage say. The record is opened as
  // it is, whatever key the camera's worker was found under.
  void on_arrival(const device_detection::hid_info& record);
  // Closes every open channel; reports still queued for the worker are dropped.
  void close();
  // One side channel went while the camera stays: that channel alone is closed and its queued
  // reports dropped.
  void on_removal(camera_side_channel which);
  bool is_open(camera_side_channel which) const;

  // The report handlers, run on the worker.
  void on_app_settings_report(const report& data);
  void on_dynamic_crop_report(const report& data);
  void on_button_report(const report& data);

 private:
  struct channel_entry;
  static const channel_entry* find_channel(camera_side_channel which);
  static std::size_t index_of(camera_side_channel which);
  // On a transport's read thread: hands a copy to the worker.
  bool post_report(void (camera_side_channels::*handler)(const report&), const report& data, const void* owner);
  void close_channel(std::unique_ptr<hardware_device::HIDDevice>& channel);
  void on_hid_read_error();
  bool device_present(bool button) const;
  void broadcast(const Rerazu::Settings& settings) const;
  void on_settings_changed(const report& data);
  void arbitrate_keenframe(const report& data);

  camera_host& host_;
  camera_persistence& persistence_;
  action_fifo& worker_;
  std::shared_ptr<hvx::platform::hid::hid_service> hid_;
  // App settings, dynamic crop and button, in the order of camera_side_channel.
  std::array<std::unique_ptr<hardware_device::HIDDevice>, 3> channels_;
  // A channel whose reader the system refused opens again a moment later, on the worker.
  std::array<std::unique_ptr<hvx::util::timer_retry>, 3> reopen_;
};

}  // namespace hvx::devices
