// Classic Bluetooth detection: connect and disconnect notifications, a presence check every
// 5 s for the notifications the system fails to deliver, and one SDP provider per address
// that reads the device's ids (and, for some products, its RFCOMM channel) before the device
// is reported. Everything runs on the scheduler's thread.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "common/util/singleton.h"
#include "detection/detection_notifier.hpp"
#include "detection/scheduler.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace device_detection {

// What the original code learnt from the system version.
struct bluetooth_traits {
  bool ventura_onwards = true;   // unreliable-enumeration devices are never removed by the presence check
  bool monterey_onwards = true;  // the channel is read from the cache at once, without an SDP query
};

class SdpProvider {
 public:
  static constexpr int pnp_reads = 60;
  static constexpr int channel_reads = 10;
  static constexpr std::chrono::milliseconds retry_period{500};
  static constexpr std::chrono::milliseconds query_timeout{10000};

  using arrival_block = std::function<void(const bt_info&)>;

  SdpProvider(scheduler& sched, const hvx::platform::bluetooth::classic_device_ptr& device, bt_info info,
              arrival_block arrival, const bt_filter* filter, bluetooth_traits traits);
  ~SdpProvider();
  SdpProvider(const SdpProvider&) = delete;
  SdpProvider& operator=(const SdpProvider&) = delete;

  void deinit();
  void on_resume();
  bool is_known_instance(const hvx::platform::bluetooth::classic_device_ptr& device) const;
  void add_instance(const hvx::platform::bluetooth::classic_device_ptr& device);
  bool is_unreliable_enumeration() const { return m_unreliable_enumeration; }

 private:
  void read_pnp_info();
  void read_rfcomm_channel();
  void sdp_query_start();
  void sdp_query_complete(int status);
  void sdp_query_timeout();
  void clear_timer();
  void retry_later(void (SdpProvider::*step)());
  void report();

  scheduler& m_scheduler;
  bt_info m_info;
  scheduler::timer_id m_timer = 0;
  int m_retry_count = 0;
  bool m_responsive = true;
  bool m_unreliable_enumeration = true;
  const bt_filter* m_filter;
  arrival_block m_arrival;
  std::vector<hvx::platform::bluetooth::classic_device_ptr> m_instances;
  bluetooth_traits m_traits;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class BluetoothDetector {
 public:
  static constexpr std::chrono::milliseconds presence_period{5000};

  BluetoothDetector(scheduler& sched, std::shared_ptr<hvx::platform::bluetooth::classic_service> service,
                    bluetooth_traits traits = {});
  ~BluetoothDetector();
  BluetoothDetector(const BluetoothDetector&) = delete;
  BluetoothDetector& operator=(const BluetoothDetector&) = delete;

  void start_notifying(const bt_detection_config& config);
  void stop_notifying();
  void deinit();

 private:
  using device_ptr = hvx::platform::bluetooth::classic_device_ptr;
  void on_connect(const device_ptr& device);
  void on_disconnect(const device_ptr& device);
  void handle_connection(const device_ptr& device);
  void handle_disconnection(const device_ptr& device);
  void handle_arrival(const device_ptr& device);
  void handle_removal(const std::string& address);
  void on_timer();
  void watch_disconnect(const device_ptr& device);

  scheduler& m_scheduler;
  std::shared_ptr<hvx::platform::bluetooth::classic_service> m_service;
  hvx::platform::watch_ptr m_connect_notification;
  std::vector<hvx::platform::watch_ptr> m_disconnect_notifications;
  int m_state = 0;  // 0 stopped, 1 registering, 2 idle, 3 activity since the last tick
  bt_filter m_bt_filter;
  std::map<std::string, std::unique_ptr<SdpProvider>> m_providers;
  scheduler::timer_id m_timer = 0;
  std::vector<device_ptr> m_timer_devices;
  detection_notifier<bt_info> m_notifier;
  bluetooth_traits m_traits;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The process-wide Bluetooth detector: the agent's entry creates it before the main run loop
// starts (bluetooth_detector::create) and releases it when the agent ends; it is kept across
// detection restarts, and the detection owner only starts and stops its notifying.
class bluetooth_detector : public hvx::util::singleton<bluetooth_detector> {
 public:
  bluetooth_detector(scheduler& sched, std::shared_ptr<hvx::platform::bluetooth::classic_service> service,
                     bluetooth_traits traits = {});
  ~bluetooth_detector() override;
  void start_notifying(const bt_detection_config& config) { m_detector->start_notifying(config); }
  void stop_notifying() { m_detector->stop_notifying(); }

 private:
  std::unique_ptr<BluetoothDetector> m_detector;
};

}  // namespace device_detection
