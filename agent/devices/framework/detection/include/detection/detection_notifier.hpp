// The small cache through which every detector reports: a device is announced and withdrawn
// with the same record, and callbacks set late still learn of the devices found earlier.
// Used from one thread at a time (its detector's); it holds no lock.
#pragma once

#include <map>
#include <string>

#include "detection/detection_config.hpp"
#include "detection/native_id.hpp"
#include "common/util/log.h"

namespace device_detection {

template <typename Record>
class detection_notifier {
 public:
  using callback = std::function<void(const Record&)>;

  void set_callbacks(callback arrival, callback removal) {
    m_arrival = std::move(arrival);
    m_removal = std::move(removal);
    if (!m_arrival) return;
    for (const auto& [key, record] : m_cache) {
      hvx::util::log_info("Device found in notifier's cache [%s]", key.c_str());
      m_arrival(record);
    }
  }
  void set_callbacks(const detection_callbacks<Record>& callbacks) { set_callbacks(callbacks.arrival, callbacks.removal); }

  void add(const std::string& key, const Record& record) {
    std::string cache_key = upper_case(key);
    if (m_cache.count(cache_key)) hvx::util::log_error("Device already present in cache [%s]", key.c_str());
    m_cache[cache_key] = record;
    if (m_arrival) m_arrival(record);
  }

  void remove(const std::string& key) {
    auto it = m_cache.find(upper_case(key));
    if (it == m_cache.end()) return;
    Record record = std::move(it->second);
    m_cache.erase(it);
    if (m_removal) m_removal(record);
  }

  void reset() {
    m_arrival = nullptr;
    m_removal = nullptr;
    m_cache.clear();
  }

  bool contains(const std::string& key) const { return m_cache.count(upper_case(key)) > 0; }
  std::size_t size() const { return m_cache.size(); }

 private:
  callback m_arrival;
  callback m_removal;
  std::map<std::string, Record> m_cache;
};

}  // namespace device_detection
