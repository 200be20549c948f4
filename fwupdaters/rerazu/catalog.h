// CameraFwUpdater's shared pieces: the target record, the product catalog, the components it
// updates, the progress reporter and its logger.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uvc/string_helper.h"

namespace hvx {

namespace rerazu_updater {

// What the target id names.
struct update_info {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string component;
  std::string serial_number;  // may contain '_'
};

// The camera library's formatting helpers, under the updater's own name.
namespace string_helper = hvx::devices::uvc::util::string_helper;

namespace logger {
enum log_level : int { error = 1, info = 2, debug = 3, trace = 4 };
// "[DFU update]: " and the formatted message, on standard error for errors and standard
// output otherwise, flushed; lines above the maximum level (info at start) are dropped.
void log(log_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void set_max_log_level(log_level level);
}  // namespace logger

}  // namespace rerazu_updater

// How a product is updated.
struct product_nameplate {
  std::string name;
  std::int32_t image_type = 0;
  std::uint8_t has_region_info = 0;
  std::uint8_t has_eeprom = 0;
};

// Filled on the first lookup.
extern std::map<std::uint16_t, product_nameplate> product_catalog;
void initialise_product_catalog();
// The row of the product id, or the fallback row of product id 0.
product_nameplate find_nameplate_by_pid(std::uint16_t pid);

std::vector<std::string> supported_components();
bool component_name_is_rerazu(const std::string& name);
bool component_name_is_any_eeprom(const std::string& name);
bool component_name_is_harvenix(const std::string& name);
bool component_name_is_varnell(const std::string& name);

// Hands progress to the framework from a thread of its own: the first value at once, every
// change at once, an unchanged value again every 2 seconds.
class progress_reporter {
 public:
  explicit progress_reporter(const std::function<void(int)>& callback);
  ~progress_reporter();
  progress_reporter(const progress_reporter&) = delete;
  progress_reporter& operator=(const progress_reporter&) = delete;

  // Values outside 1..100 and the value last handed on are ignored.
  void set_progress(int value);

 private:
  void loop();
  void hand_on(int value);

  std::atomic<int> m_reported{-1};
  std::atomic<int> m_pending{0};
  bool m_stopping = false;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::function<void(int)> m_callback;
  std::thread m_thread;
};

}  // namespace hvx
