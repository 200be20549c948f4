// The HID detector over the HID device layer.
#include "detection/hid_detector.hpp"

#include <cstdio>

#include "common/util/log.h"

namespace device_detection {

using hvx::platform::device_node;

// Copies the filter first, because m_products is computed from m_filter and relies on that member
// being declared earlier. Nothing is watched until start() runs.
HidClassDetector::HidClassDetector(const hid_detection_config& config, scheduler& sched,
                                   std::shared_ptr<hvx::platform::hid::hid_service> service)
    : m_filter(config.filter), m_products(m_filter.products()), m_scheduler(sched), m_service(std::move(service)) {
  m_notifier.set_callbacks(config.callbacks);
}

HidClassDetector::~HidClassDetector() { deinit(); }

std::unique_ptr<HidClassDetector> HidClassDetector::create(const hid_detection_config& config, scheduler& sched,
                                                           std::shared_ptr<hvx::platform::hid::hid_service> service) {
  // The destructor runs deinit(), so a detector whose start() fails cleans up after itself.
  std::unique_ptr<HidClassDetector> detector(new HidClassDetector(config, sched, std::move(service)));
  if (!detector->start()) return nullptr;
  return detector;
}

bool HidClassDetector::start() {
  if (!m_service) {
    hvx::util::log_error("IOHIDManagerCreate failure");
    return false;
  }
  // Queued tasks hold a raw this pointer; the weak pointer expires once deinit() replaces m_alive,
  // which turns them into no-ops.
  std::weak_ptr<bool> alive = m_alive;
  auto post = [this, alive](void (HidClassDetector::*handler)(const device_node&)) {
    return [this, alive, handler](const device_node& node) {
      m_scheduler.post([this, alive, handler, node] {
        if (!alive.expired()) (this->*handler)(node);
      });
    };
  };
  // Watching begins before the present devices are listed, so one plugged in between is not
  // missed. A device seen both ways is handled once, thanks to m_seen.
  m_watch = m_service->watch(post(&HidClassDetector::handle_device_arrival), post(&HidClassDetector::handle_device_removal));
  if (!m_watch) {
    hvx::util::log_error("IOHIDManagerCreate failure");
    return false;
  }
  auto arrival = post(&HidClassDetector::handle_device_arrival);
  for (const auto& node : m_service->devices()) arrival(node);
  return true;
}

void HidClassDetector::handle_device_arrival(const device_node& node) {
  std::int32_t vid = read_number(node, {"VendorID"}).value_or(0);
  std::int32_t pid = read_number(node, {"ProductID"}).value_or(0);
  if (!m_products.count({vid, pid})) return;  // the system matches by product for us
  // The id stays in m_seen until removal, even if no usage is found below, so repeated arrivals
  // are ignored.
  if (!m_seen.insert(node.id).second) return;
  std::vector<hid_info> records;
  make_hid_infos(node, records);
  if (records.empty()) {
    hvx::util::log_info("no HID usage for [%p]", static_cast<const void*>(&node));
    return;
  }
  accept(records, m_filter.listed_usages(records.front().vendor_id, records.front().product_id));
}

// Starts one timer per listed usage and logs all usages, listed or not. Vendor 16, product 32 with
// usage page 12, usage 1 logs "HID 10 20 C|1 ". The records must not be empty, since front() is
// read.
void HidClassDetector::accept(const std::vector<hid_info>& records,
                              const std::set<std::pair<std::int32_t, std::int32_t>>& listed) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "HID %X %X ", static_cast<unsigned>(records.front().vendor_id),
                static_cast<unsigned>(records.front().product_id));
  std::string line = buffer;
  std::weak_ptr<bool> alive = m_alive;
  for (const auto& record : records) {
    std::snprintf(buffer, sizeof buffer, "%X|%X ", static_cast<unsigned>(record.usage_page), static_cast<unsigned>(record.usage));
    line += buffer;
    if (!listed.count({record.usage_page, record.usage})) continue;
    // The timer id is known only after start_timer returns, so the callback reads it through a
    // shared slot filled in afterwards.
    auto slot = std::make_shared<scheduler::timer_id>(0);
    *slot = m_scheduler.start_timer(report_delay, [this, alive, slot] {
      if (!alive.expired()) on_timer(*slot);
    });
    m_pending.push_back({record, *slot});
  }
  hvx::util::log_info("%s\n", line.c_str());
}

// Moves one record from pending to announced, and notes its native id under the service so that
// removal can find it.
void HidClassDetector::on_timer(scheduler::timer_id timer) {
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->timer != timer) continue;
    m_notifier.add(it->info.native_id, it->info);
    m_arrived[it->info.service].push_back(it->info.native_id);
    m_pending.erase(it);
    return;
  }
}

void HidClassDetector::cancel_timers_for(std::uint64_t service) {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->info.service.service() != service) {
      ++it;
      continue;
    }
    hvx::util::log_info("cancelling timer [%s]", it->info.native_id.c_str());
    m_scheduler.cancel_timer(it->timer);
    it = m_pending.erase(it);
  }
}

// Usages still waiting are cancelled silently, and those already announced are withdrawn last to
// first. A device that leaves after 600 ms has only pending timers, so nothing is reported.
void HidClassDetector::handle_device_removal(const device_node& node) {
  if (!m_seen.erase(node.id)) return;
  cancel_timers_for(node.id);
  // Handles compare by node id alone, so one built from the removal node finds the entry made at
  // arrival.
  auto it = m_arrived.find(io_service_handle(node));
  if (it == m_arrived.end()) return;
  for (auto id = it->second.rbegin(); id != it->second.rend(); ++id) m_notifier.remove(*id);
  m_arrived.erase(it);
}

// Can be called repeatedly, as the owner calls it before the destructor does. The watch goes first
// to end new notifications, then m_alive is replaced to disarm queued tasks. Announced devices get
// no removal callback.
void HidClassDetector::deinit() {
  m_watch.reset();
  m_alive = std::make_shared<bool>(true);
  for (const auto& p : m_pending) m_scheduler.cancel_timer(p.timer);
  m_pending.clear();
  m_arrived.clear();
  m_seen.clear();
  m_notifier.reset();
}

}  // namespace device_detection
