// The HID worker and the requests it runs.
#include "hid_access.hpp"

#include <set>
#include "library_logger.hpp"
#include "thread_start.hpp"

namespace hvx::drosk {
namespace {

// Docks held by a live hid_access of this process, by serial number, so that two controllers
// take two docks instead of both taking the same one.
std::mutex claims_mutex;
std::set<std::wstring> claimed_docks;

bool claim(const std::wstring& serial) {
  if (serial.empty()) return true;  // nothing to tell such docks apart by
  std::lock_guard lock(claims_mutex);
  return claimed_docks.insert(serial).second;
}

void release(const std::wstring& serial) {
  if (serial.empty()) return;
  std::lock_guard lock(claims_mutex);
  claimed_docks.erase(serial);
}

}  // namespace

std::uint16_t usage_page_of(int interface) { return interface == TDE ? 0xFF00 : 0xFF01; }

const char* interface_name(int interface) {
  switch (interface) {
    case TDE: return "TDE";
    case SOC: return "SOC";
    default: return "UNKNOWN";
  }
}

hid_access::hid_access(std::unique_ptr<hid_api> api, timings t, std::uint16_t vendor_id, std::uint16_t product_id)
    : m_api(std::move(api)), m_timings(t), m_vendor_id(vendor_id), m_product_id(product_id) {
  m_handles[TDE] = nullptr;
  m_handles[SOC] = nullptr;
  // Without its thread (the system refused it) every request fails at once.
  if (!start_thread(m_worker, "for the HID requests", [this] { run(); })) return;
  submit(hid_request_type::init, 0, std::nullopt);
}

hid_access::~hid_access() {
  submit(hid_request_type::exit, 0, std::nullopt);
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

int hid_access::open(int interface) { return submit(hid_request_type::open, interface, std::nullopt).status; }

int hid_access::close(int interface) { return submit(hid_request_type::close, interface, std::nullopt).status; }

hid_outcome hid_access::read(int interface, bytes& buffer) {
  hid_result r = submit(hid_request_type::read, interface, buffer);
  if (r.status != status_ok) return {r.status, 0};
  if (r.buffer) buffer = std::move(*r.buffer);
  return {r.status, r.count};
}

hid_outcome hid_access::poll(int interface, bytes& buffer) {
  hid_result r = submit(hid_request_type::poll, interface, buffer);
  if (r.status != status_ok) return {r.status, 0};
  if (r.buffer) buffer = std::move(*r.buffer);
  return {r.status, r.count};
}

hid_outcome hid_access::write(int interface, const bytes& data) {
  hid_result r = submit(hid_request_type::write, interface, data);
  return {r.status, r.status == status_ok ? r.count : 0};
}

int hid_access::wait_for_input(int interface) {
  std::shared_ptr<hid_handle> handle;
  {
    std::lock_guard lock(m_handles_mutex);
    auto it = m_handles.find(interface);
    if (it == m_handles.end() || !it->second) return status_not_open;
    handle = it->second;
  }
  return handle->wait_for_input() ? status_ok : status_stopped;
}

void hid_access::wake_input_waits(int interface) {
  std::shared_ptr<hid_handle> handle;
  {
    std::lock_guard lock(m_handles_mutex);
    auto it = m_handles.find(interface);
    if (it != m_handles.end()) handle = it->second;
  }
  if (handle) handle->wake_reader();
}

void hid_access::abandon_transfers() {
  std::lock_guard lock(m_handles_mutex);
  for (auto& [interface, handle] : m_handles)
    if (handle) handle->abandon_transfers();
}

void hid_access::drop_handle(int interface) {
  std::shared_ptr<hid_handle> handle;
  {
    std::lock_guard lock(m_handles_mutex);
    auto it = m_handles.find(interface);
    if (it == m_handles.end()) return;
    handle = std::move(it->second);
    it->second = nullptr;
  }
  // A wait on it ends first; the handle closes here unless that wait still holds it.
  if (handle) handle->wake_reader();
}

hid_result hid_access::submit(hid_request_type type, int interface, std::optional<bytes> buffer) {
  if (!m_worker.joinable()) return {status_init_failed, 0, std::nullopt};
  auto r = std::make_shared<request>(request{type, interface, std::move(buffer), {}});
  auto future = r->done.get_future();
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(r);
  }
  m_wake.notify_one();
  // The request stays queued after a time-out: the worker still runs it, its result unread.
  if (future.wait_until(std::chrono::steady_clock::now() + m_timings.hid_wait) != std::future_status::ready)
    return {status_timeout, 0, std::nullopt};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return {status_timeout, 0, std::nullopt};  // discarded unrun at shutdown
  }
}

void hid_access::run() {
  log(log_level::trace, "Started Handling requests");
  while (true) {
    std::shared_ptr<request> next;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
      if (m_stop) {
        m_queue.clear();
        break;
      }
      next = m_queue.front();
      m_queue.pop_front();
    }
    hid_result result;
    try {
      result = execute(*next);
    } catch (...) {
      result = {status_io_error, 0, std::nullopt};
    }
    next->done.set_value(std::move(result));
  }
  // Interfaces the owner left open are closed here, on the thread that makes every HID call.
  for (int interface : {static_cast<int>(TDE), static_cast<int>(SOC)}) drop_handle(interface);
  release_claim_if_closed();
  log(log_level::trace, "Stopped handling requests");
}

hid_result hid_access::execute(request& r) {
  switch (r.type) {
    case hid_request_type::init:
      if (m_api->init() != 0) {
        log(log_level::error, "hid_init failed : %ls", m_api->error().c_str());
        return {status_init_failed, 0, std::nullopt};
      }
      return {};
    case hid_request_type::exit:
      if (m_api->exit() != 0) {
        log(log_level::error, "hid_exit failed");
        return {status_exit_failed, 0, std::nullopt};
      }
      return {};
    case hid_request_type::open: return run_open(r.interface);
    case hid_request_type::close:
      drop_handle(r.interface);
      release_claim_if_closed();
      return {};
    case hid_request_type::read:
    case hid_request_type::write:
    case hid_request_type::poll: return run_transfer(r);
  }
  return {status_io_error, 0, std::nullopt};
}

hid_result hid_access::run_open(int interface) {
  // Opening again closes what the interface held, so no handle is ever left behind.
  drop_handle(interface);
  release_claim_if_closed();
  std::vector<hid_entry> entries = m_api->enumerate(m_vendor_id, m_product_id);
  if (entries.empty()) return {status_no_device, 0, std::nullopt};
  const std::uint16_t page = usage_page_of(interface);
  for (const auto& e : entries) {
    if (e.usage_page != page) continue;
    // Both interfaces come from one dock: the one whose interface this access already holds,
    // or else the first dock no other controller holds.
    bool ours = m_dock_serial && *m_dock_serial == e.serial_number;
    if (m_dock_serial && !ours) continue;
    if (!ours && !claim(e.serial_number)) {
      log(log_level::trace, "Skipping %s device (%s): another controller holds it", interface_name(interface),
          e.path.c_str());
      continue;
    }
    auto handle = m_api->open_path(e.path);
    log(log_level::trace, "Opening %s device (%s)(%04hX)", interface_name(interface), e.path.c_str(), e.usage_page);
    if (!handle) {
      log(log_level::error, "Failed to open device : %ls", m_api->error().c_str());
      if (!ours) release(e.serial_number);
      continue;
    }
    {
      std::lock_guard lock(m_handles_mutex);
      m_handles[interface] = std::move(handle);
    }
    if (!ours) m_dock_serial = e.serial_number;
    return {};
  }
  return {status_open_failed, 0, std::nullopt};
}

void hid_access::release_claim_if_closed() {
  for (const auto& [interface, handle] : m_handles)
    if (handle) return;
  if (m_dock_serial) release(*m_dock_serial);
  m_dock_serial.reset();
}

hid_result hid_access::run_transfer(request& r) {
  if (!r.buffer) return {status_no_buffer, 0, std::nullopt};
  bytes& buffer = *r.buffer;
  if (r.type == hid_request_type::write && buffer.empty()) return {status_empty_buffer, 0, std::nullopt};
  auto it = m_handles.find(r.interface);
  if (it == m_handles.end() || !it->second) return {status_not_open, 0, std::nullopt};
  hid_handle& handle = *it->second;
  if (buffer.empty()) return {status_io_error, 0, std::nullopt};  // no room for the report id
  int n = 0;
  switch (r.type) {
    case hid_request_type::write:
      n = handle.write(buffer.data(), buffer.size());
      if (n < 0) {
        log(log_level::error, "Error in write : %ls", handle.error().c_str());
        return {status_io_error, 0, std::nullopt};
      }
      return {status_ok, n, std::nullopt};
    case hid_request_type::read:
      n = handle.get_input_report(buffer.data(), buffer.size());
      if (n < 0) {
        log(log_level::error, "Error in read : %ls", handle.error().c_str());
        return {status_io_error, 0, std::nullopt};
      }
      return {status_ok, n, std::move(buffer)};
    default:
      n = handle.read_timeout(buffer.data(), buffer.size(), static_cast<int>(m_timings.poll.count()));
      if (n == 0) return {status_timeout, 0, std::nullopt};
      if (n < 0) {
        log(log_level::error, "Error in poll : %ls", handle.error().c_str());
        return {status_io_error, 0, std::nullopt};
      }
      return {status_ok, n, std::move(buffer)};
  }
}

}  // namespace hvx::drosk
