// An in-process stand-in for the HID calls: interfaces by path, each with the interrupt
// reports and GET_REPORT answers a test scripts as literal bytes, the writes it received and
// failures on demand. It knows nothing of the dock's protocol.
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hid_api.hpp"

namespace hvx::drosk::test {

using bytes = std::vector<std::uint8_t>;

struct fake_interface {
  std::deque<bytes> interrupts;  // handed out by timed reads
  std::deque<bytes> fetches;     // answers of GET_REPORT, in order; none: the read fails
  std::vector<bytes> writes;
  std::vector<bytes> fetch_requests;  // the buffers GET_REPORT was called with
  int fail_writes = 0;                // the next writes that fail
  int fail_reads = 0;
  bool poll_error = false;
  bool block_writes = false;          // writes wait until cleared
  // Runs under the fake's lock after each successful write: the scripted answer.
  std::function<void(const bytes& written, fake_interface& self)> on_write;
  int opened = 0;
  int closed = 0;
  int timed_reads = 0;   // read_timeout calls
  int input_waits = 0;   // wait_for_input calls
};

struct fake_hid_state {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<hid_entry> entries;
  std::map<std::string, fake_interface> interfaces;  // by path
  std::set<std::string> refuse_open;
  int init_result = 0;
  int exit_result = 0;
  std::vector<std::string> calls;  // "init", "enumerate", "open <path>", "close <path>", "exit"

  fake_interface& at(const std::string& path) { return interfaces[path]; }
  void add(const std::string& path, std::uint16_t usage_page, const std::wstring& serial = L"S1") {
    entries.push_back({path, 0x2b9a, 0x6620, serial, usage_page, 1});
    interfaces[path];
  }
  // Pushes an interrupt report under the lock and wakes a waiting timed read.
  void interrupt(const std::string& path, bytes report) {
    {
      std::lock_guard lock(mutex);
      interfaces[path].interrupts.push_back(std::move(report));
    }
    changed.notify_all();
  }
  template <typename F>
  auto with(F f) {
    std::lock_guard lock(mutex);
    return f(*this);
  }
};

class fake_handle final : public hid_handle {
 public:
  fake_handle(std::shared_ptr<fake_hid_state> state, std::string path) : m_state(std::move(state)), m_path(std::move(path)) {}
  ~fake_handle() override {
    std::lock_guard lock(m_state->mutex);
    m_state->interfaces[m_path].closed++;
    m_state->calls.push_back("close " + m_path);
  }

  int write(const std::uint8_t* data, std::size_t length) override {
    std::unique_lock lock(m_state->mutex);
    auto& i = m_state->interfaces[m_path];
    m_state->changed.wait(lock, [&] { return !i.block_writes; });
    if (i.fail_writes > 0) {
      --i.fail_writes;
      return -1;
    }
    i.writes.emplace_back(data, data + length);
    if (i.on_write) i.on_write(i.writes.back(), i);
    m_state->changed.notify_all();
    return static_cast<int>(length);
  }

  int get_input_report(std::uint8_t* data, std::size_t length) override {
    std::lock_guard lock(m_state->mutex);
    auto& i = m_state->interfaces[m_path];
    i.fetch_requests.emplace_back(data, data + length);
    if (i.fail_reads > 0) {
      --i.fail_reads;
      return -1;
    }
    if (i.fetches.empty()) return -1;
    bytes answer = std::move(i.fetches.front());
    i.fetches.pop_front();
    std::size_t n = std::min(length, answer.size());
    std::memcpy(data, answer.data(), n);
    return static_cast<int>(n);
  }

  int read_timeout(std::uint8_t* data, std::size_t length, int milliseconds) override {
    std::unique_lock lock(m_state->mutex);
    auto& i = m_state->interfaces[m_path];
    ++i.timed_reads;
    m_state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [&] { return i.poll_error || !i.interrupts.empty(); });
    if (i.poll_error) return -1;
    if (i.interrupts.empty()) return 0;
    bytes report = std::move(i.interrupts.front());
    i.interrupts.pop_front();
    std::size_t n = std::min(length, report.size());
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
  }

  std::wstring error() override { return L"fake device error"; }

  bool wait_for_input() override {
    std::unique_lock lock(m_state->mutex);
    auto& i = m_state->interfaces[m_path];
    ++i.input_waits;
    m_state->changed.wait(lock, [&] { return m_woken || i.poll_error || !i.interrupts.empty(); });
    return i.poll_error || !i.interrupts.empty();
  }

  void wake_reader() override {
    {
      std::lock_guard lock(m_state->mutex);
      m_woken = true;
    }
    m_state->changed.notify_all();
  }

 private:
  std::shared_ptr<fake_hid_state> m_state;
  std::string m_path;
  bool m_woken = false;  // under the state's mutex
};

class fake_hid_api final : public hid_api {
 public:
  explicit fake_hid_api(std::shared_ptr<fake_hid_state> state) : m_state(std::move(state)) {}
  int init() override { return note("init", m_state->init_result); }
  int exit() override { return note("exit", m_state->exit_result); }
  std::vector<hid_entry> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override {
    std::lock_guard lock(m_state->mutex);
    m_state->calls.push_back("enumerate");
    std::vector<hid_entry> found;
    for (const auto& e : m_state->entries)
      if (e.vendor_id == vendor_id && e.product_id == product_id) found.push_back(e);
    return found;
  }
  std::unique_ptr<hid_handle> open_path(const std::string& path) override {
    std::lock_guard lock(m_state->mutex);
    m_state->calls.push_back("open " + path);
    if (m_state->refuse_open.count(path)) return nullptr;
    m_state->interfaces[path].opened++;
    return std::make_unique<fake_handle>(m_state, path);
  }
  std::wstring error() override { return L"no such device"; }

 private:
  int note(const char* call, int result) {
    std::lock_guard lock(m_state->mutex);
    m_state->calls.push_back(call);
    return result;
  }
  std::shared_ptr<fake_hid_state> m_state;
};

inline std::unique_ptr<hid_api> make_fake(const std::shared_ptr<fake_hid_state>& state) {
  return std::make_unique<fake_hid_api>(state);
}

}  // namespace hvx::drosk::test
