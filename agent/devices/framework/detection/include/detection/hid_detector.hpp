// The HID detector: one hid_info per listed top-level collection of the listed products,
// reported one second after the device appeared (a device that leaves before then is never
// announced) and withdrawn in reverse order when it leaves.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>

#include "detection/detection_notifier.hpp"
#include "detection/scheduler.hpp"
#include "platform/hid/hid_service.hpp"

namespace device_detection {

class HidClassDetector {
 public:
  static constexpr std::chrono::milliseconds report_delay{1000};

  // Null when the detector cannot start (logged). Devices already present are handled as
  // arrivals from the scheduler's next turn on.
  static std::unique_ptr<HidClassDetector> create(const hid_detection_config& config, scheduler& sched,
                                                  std::shared_ptr<hvx::platform::hid::hid_service> service);
  ~HidClassDetector();
  HidClassDetector(const HidClassDetector&) = delete;
  HidClassDetector& operator=(const HidClassDetector&) = delete;

  void deinit();

 private:
  struct PendingArrival {
    hid_info info;
    scheduler::timer_id timer = 0;
  };

  HidClassDetector(const hid_detection_config& config, scheduler& sched, std::shared_ptr<hvx::platform::hid::hid_service> service);
  bool start();
  void handle_device_arrival(const hvx::platform::device_node& node);
  void handle_device_removal(const hvx::platform::device_node& node);
  void accept(const std::vector<hid_info>& records, const std::set<std::pair<std::int32_t, std::int32_t>>& listed);
  void on_timer(scheduler::timer_id timer);
  void cancel_timers_for(std::uint64_t service);

  hid_filter m_filter;
  std::set<std::pair<std::int32_t, std::int32_t>> m_products;  // the OS-side matching list
  scheduler& m_scheduler;
  std::shared_ptr<hvx::platform::hid::hid_service> m_service;
  hvx::platform::watch_ptr m_watch;
  std::list<PendingArrival> m_pending;
  std::map<io_service_handle, std::vector<std::string>> m_arrived;
  std::set<std::uint64_t> m_seen;
  detection_notifier<hid_info> m_notifier;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace device_detection
