// Reading and watching the dock's attributes.
#include "device_attributes.hpp"

#include "library_logger.hpp"
#include "thread_start.hpp"

namespace hvx::drosk {
namespace {

unsigned u16_at(const bytes& b, std::size_t i) { return static_cast<unsigned>(b[i] | (b[i + 1] << 8)); }

// The value text of a reply, by command; nothing for a command outside the table.
std::optional<std::string> convert(std::uint16_t command_id, const bytes& b, std::size_t n) {
  using namespace attribute_command;
  switch (command_id) {
    case stm_fw_version:
      return std::to_string(b[8]) + "." + std::to_string(b[7]) + "." + std::to_string(u16_at(b, 5));
    case serial_number:
    case service_provider: return std::string(b.begin() + 5, b.begin() + 5 + static_cast<long>(n));
    case soc_ready:
    case color: return std::to_string(b[5]);
    case soc_android_version:
      return std::to_string(b[9]) + "." + std::to_string(u16_at(b, 7)) + "." + std::to_string(u16_at(b, 5));
    default: return std::nullopt;
  }
}

bool known_command(std::uint16_t id) {
  using namespace attribute_command;
  return id == stm_fw_version || id == serial_number || id == soc_ready || id == color || id == service_provider ||
         id == soc_android_version;
}

}  // namespace

device_attributes::device_attributes(hid_access* hid, std::function<void(attribute_key)> on_changed, timings t)
    : m_colors{{"0", std::string(color_names[0])}, {"1", std::string(color_names[1])}, {"2", std::string(color_names[2])}},
      m_hid(hid),
      m_on_changed(std::move(on_changed)),
      m_timings(t) {}

device_attributes::~device_attributes() { end_watch(); }

void device_attributes::end_watch() {
  m_stopping = true;
  {
    std::lock_guard lock(m_mutex);
    m_service_provider_known = false;
  }
  m_wake.notify_all();
  if (!m_polling.joinable()) return;  // never started, or ended already
  m_hid->wake_input_waits(TDE);
  m_polling.join();
}

attribute_reply device_attributes::get_attribute_from_device(std::uint16_t command_id) {
  if (!known_command(command_id)) {
    log(log_level::error, "Invalid command_id = %04hX", command_id);
    return {status_no_payload, {}};
  }
  // A controller going away sends nothing more and does not wait for the reply of its request.
  if (m_stopping) return {status_stopped, {}};
  bytes buffer(report_size, 0);
  buffer[0] = request_report;
  buffer[1] = static_cast<std::uint8_t>(command_id);
  auto [written, count] = m_hid->write(TDE, buffer);
  if (m_stopping) return {status_stopped, {}};
  if (written != status_ok) {
    log(log_level::error, "Failed to write : %d", written);
    return {written, {}};
  }
  buffer[0] = reply_report;
  auto [read, got] = m_hid->read(TDE, buffer);
  if (read != status_ok) {
    log(log_level::error, "Failed to read : %d", read);
    return {read, {}};
  }
  std::size_t n = buffer[4];
  if (n == 0) {
    log(log_level::error, "No payload in received response");
    return {status_no_payload, {}};
  }
  if (n + 5 > buffer.size()) {
    log(log_level::error, "Invalid length value, exceeds buffer size");
    return {status_bad_length, {}};
  }
  return {status_ok, *convert(command_id, buffer, n)};
}

bool device_attributes::open() {
  int status = m_hid->open(TDE);
  if (status != status_ok) {
    log(log_level::error, "Failed to open TDE device : %d", status);
    return false;
  }
  // Shutdown ends the opening at its next exchange, which is no failure of the dock.
  const auto cancelled = [this] {
    if (!m_stopping) return false;
    log(log_level::debug, "Attribute reading ended: the controller is shutting down");
    return true;
  };
  if (!wait_until_ready()) {
    if (!cancelled()) log(log_level::error, "SoC is not ready..!");
    return false;
  }
  status = read_all();
  if (status != status_ok) {
    if (!cancelled()) log(log_level::error, "Failed to fetch and populate device attributes : %d", status);
    return false;
  }
  if (cancelled()) return false;
  if (!start_thread(m_polling, "to poll the notifications", [this] { poll_notifications(); })) return false;
  check_service_provider();
  return true;
}

bool device_attributes::wait_until_ready() {
  int failures = 0;
  for (int attempts = ready_attempts; attempts > 0 && !m_stopping;) {
    attribute_reply r = get_attribute_from_device(attribute_command::soc_ready);
    if (r.status == status_stopped) return false;
    if (r.status != status_ok) {
      log(log_level::error, "Failed to get soc ready value : %d", r.status);
      if (++failures == ready_failures) return false;
    }
    if (r.value == "1") {
      log(log_level::debug, "SOC Ready..!");
      return true;
    }
    log(log_level::trace, "SOC not ready, retrying ... (%d)", attempts);
    {
      // The pause ends early when the controller goes away.
      std::unique_lock lock(m_mutex);
      m_wake.wait_for(lock, m_timings.ready_pause, [&] { return m_stopping.load(); });
    }
    if (--attempts == 0) log(log_level::debug, "SOC is not ready after many retries, give up..");
  }
  return false;
}

void device_attributes::store(attribute_key key, std::string value) {
  std::lock_guard lock(m_mutex);
  m_table[static_cast<int>(key)] = std::move(value);
}

int device_attributes::read_all() {
  log(log_level::trace, "Fetching started");
  struct plain_attribute {
    std::uint16_t command;
    attribute_key key;
    const char* failure;
  };
  static constexpr plain_attribute plain[] = {
      {attribute_command::serial_number, attribute_key::serial_number, "Failed to retrieve serial number : %d"},
      {attribute_command::stm_fw_version, attribute_key::stm_fw_version, "Failed to retrieve STM FW version : %d"},
      {attribute_command::soc_android_version, attribute_key::soc_android_version,
       "Failed to retrieve SoC Android version : %d"},
  };
  for (const auto& a : plain) {
    attribute_reply r = get_attribute_from_device(a.command);
    if (r.status == status_stopped) return r.status;
    if (r.status != status_ok) {
      log(log_level::error, a.failure, r.status);
      return r.status;
    }
    store(a.key, r.value);
  }
  attribute_reply r = get_attribute_from_device(attribute_command::color);
  if (r.status == status_stopped) return r.status;
  if (r.status != status_ok) {
    log(log_level::error, "Failed to retrieve color info: %d", r.status);
    return r.status;
  }
  // A code outside the colour table stores nothing.
  if (auto name = m_colors.find(r.value); name != m_colors.end()) store(attribute_key::color, name->second);
  int status = read_service_provider();
  if (status == status_stopped) return status;
  if (status != status_ok) {
    log(log_level::error, "Failed to retrieve service provider : %d", status);
    return status;
  }
  log(log_level::trace, "Fetching done");
  return status_ok;
}

int device_attributes::read_service_provider() {
  attribute_reply r = get_attribute_from_device(attribute_command::service_provider);
  if (r.status == status_no_payload) {
    log(log_level::warning, "Empty Service provider");
    return status_ok;
  }
  if (r.status != status_ok) return r.status;
  store(attribute_key::service_provider, r.value);
  return status_ok;
}

bool device_attributes::check_service_provider() {
  bool known = get(attribute_key::service_provider).has_value();
  if (known)
    log(log_level::debug, "Value for Service Provider exists");
  else
    log(log_level::warning, "Value for Service Provider does not exists");
  {
    std::lock_guard lock(m_mutex);
    m_service_provider_known = known;
  }
  m_wake.notify_all();
  return known;
}

void device_attributes::poll_notifications() {
  log(log_level::trace, "Started Service Provider Interrupt polling");
  while (true) {
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return !m_service_provider_known; });
    }
    if (m_stopping) break;
    // Asleep until the dock sends a report or the watch ends.
    m_hid->wait_for_input(TDE);
    if (m_stopping) break;
    bytes report(notice_size, 0);
    auto [status, count] = m_hid->poll(TDE, report);
    if (status == status_timeout) {
      if (m_stopping) break;
      continue;
    }
    if (status != status_ok) {
      log(log_level::error, "Error in polling : %d", status);
      break;
    }
    if (report[0] == notice_report && u16_at(report, 1) == attribute_command::service_provider) {
      int read = read_service_provider();
      if (read == status_stopped) break;
      if (read != status_ok) {
        log(log_level::error, "Failed to retrieve service provider : %d", read);
      } else if (check_service_provider() && m_on_changed) {
        m_on_changed(attribute_key::service_provider);
      }
    }
    if (m_stopping) break;
  }
  log(log_level::trace, "Stopped Service Provider Interrupt polling");
}

std::optional<std::string> device_attributes::get(attribute_key key) {
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_table.find(static_cast<int>(key)); it != m_table.end()) return it->second;
  }
  log(log_level::error, "No value found for key : %d", static_cast<int>(key));
  return std::nullopt;
}

void device_attributes::cancel() {
  m_stopping = true;
  m_wake.notify_all();
}

int device_attributes::close() {
  end_watch();
  int status = m_hid->close(TDE);
  if (status != status_ok) log(log_level::error, "Failed to close TDE device : %d", status);
  return status;
}

}  // namespace hvx::drosk
