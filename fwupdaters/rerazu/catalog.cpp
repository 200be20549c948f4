// The product catalog, the component names, the progress reporter and the logger.
#include "fwupdaters/rerazu/catalog.h"

#include <cstdio>

#include "common/util/fwu_clock.h"
#include "fwupdaters/rerazu/product_rows.h"

namespace hvx {

std::map<std::uint16_t, product_nameplate> product_catalog;

namespace {
std::once_flag catalog_filled;
std::atomic<int> max_log_level{rerazu_updater::logger::info};
}  // namespace

void initialise_product_catalog() {
  std::call_once(catalog_filled, [] {
    for (const auto& row : rerazu_updater::product_rows) {
      product_catalog[row.pid] = product_nameplate{row.name, row.image_type, static_cast<std::uint8_t>(row.has_region_info),
                                                   static_cast<std::uint8_t>(row.has_eeprom)};
    }
  });
}

product_nameplate find_nameplate_by_pid(std::uint16_t pid) {
  initialise_product_catalog();
  auto found = product_catalog.find(pid);
  if (found != product_catalog.end()) return found->second;
  if (!product_catalog.empty() && product_catalog.begin()->first == 0) return product_catalog.begin()->second;
  return {};
}

std::vector<std::string> supported_components() { return {"rerazu", "eeprom", "eepromHarvenix", "eepromVarnell"}; }

bool component_name_is_rerazu(const std::string& name) { return name == "rerazu"; }
bool component_name_is_any_eeprom(const std::string& name) {
  return name == "eeprom" || name == "eepromHarvenix" || name == "eepromVarnell";
}
bool component_name_is_harvenix(const std::string& name) { return name == "eepromHarvenix"; }
bool component_name_is_varnell(const std::string& name) { return name == "eepromVarnell"; }

progress_reporter::progress_reporter(const std::function<void(int)>& callback) : m_callback(callback) {
  m_thread = std::thread([this] { loop(); });
}

progress_reporter::~progress_reporter() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_condition.notify_all();
  m_thread.join();
}

void progress_reporter::set_progress(int value) {
  if (value < 1 || value > 100 || value == m_reported.load()) return;
  m_pending = value;
  m_condition.notify_all();
}

void progress_reporter::hand_on(int value) {
  try {
    if (m_callback) m_callback(value);
  } catch (...) {
    // The framework's channel failed; the update goes on and the result tells.
  }
}

void progress_reporter::loop() {
  // The first value handed on is the starting 0, even when a newer value came before this
  // thread first ran; it follows at once.
  {
    std::lock_guard lock(m_mutex);
    m_reported = 0;
  }
  hand_on(0);
  for (;;) {
    int value = 0;
    {
      std::unique_lock lock(m_mutex);
      const auto deadline = fwu::clock::deadline_after(std::chrono::seconds(2));
      fwu::clock::wait_until(m_condition, lock, deadline,
                             [this] { return m_stopping || m_pending.load() != m_reported.load(); });
      const bool stopping = m_stopping;
      if (stopping && m_pending.load() == m_reported.load()) return;
      value = m_pending.load();
      m_reported = value;
      if (stopping) {
        // The last value set before the reporter ends (the final 100) still reaches the framework.
        lock.unlock();
        hand_on(value);
        return;
      }
    }
    hand_on(value);
  }
}

namespace rerazu_updater::logger {

void set_max_log_level(log_level level) { max_log_level = level; }

void log(log_level level, const char* format, ...) {
  if (level > max_log_level.load()) return;
  va_list args;
  va_start(args, format);
  const std::string message = string_helper::vformat(format, args);
  va_end(args);
  FILE* stream = level == error ? stderr : stdout;
  std::fprintf(stream, "[DFU update]: %s\n", message.c_str());
  std::fflush(stream);
}

}  // namespace rerazu_updater::logger

}  // namespace hvx
