// The HID calls on Debian's hidapi (hidraw backend). hidraw opens every node shared, so the
// exclusive-open switch of other platforms has nothing to do here.
//
// An input wait sleeps in poll(2) on a second descriptor of the same hidraw node: the kernel
// hands every input report to each open descriptor, so each report read (and dropped) there
// stands for one report waiting in hidapi's descriptor for the next timed read. An eventfd ends
// the wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <hidapi/hidapi.h>

#include "hid_api.hpp"

namespace hvx::drosk {
namespace {

std::wstring text_of(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Larger than any report of the dock, so that one read takes one whole report.
constexpr std::size_t watch_buffer = 4096;

class native_handle final : public hid_handle {
 public:
  // `watch` is the second descriptor of the node, opened before hidapi's (-1 when it could not
  // be opened: every input wait then returns at once, and reads wait as they always did).
  native_handle(hid_device* device, int watch)
      : m_device(device), m_watch(watch), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~native_handle() override {
    hid_close(m_device);
    if (m_watch >= 0) ::close(m_watch);
    if (m_wake >= 0) ::close(m_wake);
  }

  int write(const std::uint8_t* data, std::size_t length) override { return hid_write(m_device, data, length); }
  int get_input_report(std::uint8_t* data, std::size_t length) override {
    return hid_get_input_report(m_device, data, length);
  }
  int read_timeout(std::uint8_t* data, std::size_t length, int milliseconds) override {
    const int n = hid_read_timeout(m_device, data, length, milliseconds);
    std::lock_guard lock(m_mutex);
    if (n > 0 && m_waiting > 0) --m_waiting;
    if (n == 0) m_waiting = 0;  // nothing is left, whatever the watch saw
    return n;
  }
  std::wstring error() override { return text_of(hid_error(m_device)); }

  bool wait_for_input() override {
    if (m_watch < 0 || m_wake < 0) return true;
    while (true) {
      {
        std::lock_guard lock(m_mutex);
        if (m_woken) return false;
        if (m_waiting > 0) return true;
      }
      pollfd fds[2] = {{m_watch, POLLIN, 0}, {m_wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return true;  // let the read find out
      }
      if (fds[1].revents != 0) {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        return false;
      }
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return true;  // the node is gone
      std::uint8_t report[watch_buffer];
      int taken = 0;
      while (::read(m_watch, report, sizeof report) > 0) ++taken;
      std::lock_guard lock(m_mutex);
      m_waiting += taken;
    }
  }

  void wake_reader() override {
    {
      std::lock_guard lock(m_mutex);
      m_woken = true;
    }
    if (m_wake >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }
  }

 private:
  hid_device* m_device;
  int m_watch;
  int m_wake;
  std::mutex m_mutex;
  int m_waiting = 0;  // reports the watch saw that no timed read has taken yet
  bool m_woken = false;
};

class native_api final : public hid_api {
 public:
  int init() override { return hid_init(); }
  int exit() override { return hid_exit(); }

  std::vector<hid_entry> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override {
    std::vector<hid_entry> entries;
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    for (hid_device_info* i = list; i; i = i->next) {
      hid_entry e;
      e.path = i->path ? i->path : "";
      e.vendor_id = i->vendor_id;
      e.product_id = i->product_id;
      e.serial_number = text_of(i->serial_number);
      e.usage_page = i->usage_page;
      e.usage = i->usage;
      entries.push_back(std::move(e));
    }
    hid_free_enumeration(list);
    return entries;
  }

  std::unique_ptr<hid_handle> open_path(const std::string& path) override {
    // The watch first: a report that comes in between is one more the watch saw, never one it
    // missed.
    const int watch = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    hid_device* device = hid_open_path(path.c_str());
    if (!device) {
      if (watch >= 0) ::close(watch);
      return nullptr;
    }
    return std::make_unique<native_handle>(device, watch);
  }

  std::wstring error() override { return text_of(hid_error(nullptr)); }
};

}  // namespace

std::unique_ptr<hid_api> make_native_hid_api() { return std::make_unique<native_api>(); }

}  // namespace hvx::drosk
