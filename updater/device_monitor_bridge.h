// The camera and microphone usage monitor inside the updater: one monitor for
// the endpoint's life, GET "/device_monitor/devices" with every device and its
// client processes, and a broadcast on that path for every device that
// changes. The answer is made of copies taken under the monitor's locks.
#pragma once

#include <memory>

#include "common/ipc/endpoint_base.h"
#include "hdm/device_monitor.h"
#include "proto/hvx/protocol/device_monitor.pb.h"

namespace hvx::elevated {

inline constexpr char devices_path[] = "/device_monitor/devices";

hvx::protocol::device_monitor::Device::ConnectionType to_protocol_connection_type(std::uint64_t type);
// The device as the monitor's record holds it now.
void to_protocol_device(const HDMDevice& device, hvx::protocol::device_monitor::Device& out);
hvx::protocol::device_monitor::Devices to_protocol_devices(const std::vector<HDMDevicePtr>& devices);

class device_monitor_mac : public hvx::router::endpoint_base {
 public:
  device_monitor_mac();
  ~device_monitor_mac() override;

 private:
  hvx::router::request::status on_get_devices(std::shared_ptr<hvx::router::request> r);
  static void on_device_state_change(const HDMDevicePtr& device);
  static void on_monitor_log(std::uint64_t level, const char* function, const std::string& message);

  std::unique_ptr<HDMHvxDeviceMonitor> monitor_;
};

}  // namespace hvx::elevated
