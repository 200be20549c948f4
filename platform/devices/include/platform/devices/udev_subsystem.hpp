// The kernel's devices of one udev subsystem, for the native backends of the device layers: every
// present device, and a watch of arrivals and removals on a thread of its own. The layer turns a
// udev device into its own node; a device it does not take (nullopt) is not reported. Users link
// libudev.
#pragma once

#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/util/thread_retry.h"
#include "platform/devices/location.hpp"
#include "platform/devices/watch.hpp"

namespace hvx::platform {

// Calls `visit` with each present device of the subsystem, in udev's order.
inline void for_each_udev_device(const char* subsystem, const std::function<void(udev_device*)>& visit) {
  udev* u = udev_new();
  if (!u) return;
  udev_enumerate* e = udev_enumerate_new(u);
  udev_enumerate_add_match_subsystem(e, subsystem);
  udev_enumerate_scan_devices(e);
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry; entry = udev_list_entry_get_next(entry)) {
    udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
    if (!d) continue;
    visit(d);
    udev_device_unref(d);
  }
  udev_enumerate_unref(e);
  udev_unref(u);
}

// The location id of a usb_device node from its bus number and the port chain of its devpath
// ("2.1" for the device on port 1 of the hub on port 2 of its root hub; none for a root hub or a
// devpath that is not a chain of numbers).
inline std::uint32_t udev_usb_location_id(udev_device* usb) {
  const char* busnum = usb ? udev_device_get_sysattr_value(usb, "busnum") : nullptr;
  const char* devpath = usb ? udev_device_get_sysattr_value(usb, "devpath") : nullptr;
  std::vector<int> ports;
  if (devpath) {
    std::stringstream in(devpath);
    for (std::string part; std::getline(in, part, '.');) {
      try {
        ports.push_back(std::stoi(part));
      } catch (...) {
        ports.clear();
        break;
      }
    }
  }
  return make_location_id(busnum ? std::atoi(busnum) : 0, ports);
}

// Arrivals and removals of a subsystem's devices; a removal reports the node its arrival did.
template <typename Node>
class udev_subsystem_watch final : public watch_token {
 public:
  using describe_fn = std::function<std::optional<Node>(udev_device*)>;
  using node_fn = std::function<void(const Node&)>;

  udev_subsystem_watch(const char* subsystem, const char* thread_name, describe_fn describe, node_fn arrival,
                       node_fn removal)
      : m_describe(std::move(describe)), m_arrival(std::move(arrival)), m_removal(std::move(removal)) {
    m_udev = udev_new();
    m_monitor = m_udev ? udev_monitor_new_from_netlink(m_udev, "udev") : nullptr;
    m_stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (!m_monitor || m_stop_fd < 0 || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, subsystem, nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
      return;
    }
    // A thread the system refuses (a task limit reached) is asked for again on the jobs' timer
    // until one can be had; the monitor's socket keeps what comes meanwhile. Never throws.
    m_start = std::make_unique<util::thread_start_retry>(
        std::string("the ") + subsystem + " hot-plug watch", "its arrivals and removals",
        util::thread_start_retry::start_of(m_start_lock, m_stopping, m_thread, [this, thread_name] {
          pthread_setname_np(pthread_self(), thread_name);
          run();
        }));
  }
  ~udev_subsystem_watch() override {
    {
      std::lock_guard guard(m_start_lock);
      m_stopping = true;
    }
    m_start.reset();
    if (m_stop_fd >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(m_stop_fd, &one, sizeof one);
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
    if (m_stop_fd >= 0) ::close(m_stop_fd);
  }
  udev_subsystem_watch(const udev_subsystem_watch&) = delete;
  udev_subsystem_watch& operator=(const udev_subsystem_watch&) = delete;

  // Whether notifications can come on this machine: the monitor is there, and its thread runs or
  // is asked for again while the system refuses it.
  bool running() const { return m_start != nullptr; }

 private:
  void run() {
    const int fd = udev_monitor_get_fd(m_monitor);
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      udev_device* d = udev_monitor_receive_device(m_monitor);
      if (!d) continue;
      const std::string action = udev_device_get_action(d) ? udev_device_get_action(d) : "";
      const std::string syspath = udev_device_get_syspath(d) ? udev_device_get_syspath(d) : "";
      if (action == "add") {
        if (auto node = m_describe(d)) {
          m_known[syspath] = *node;
          if (m_arrival) m_arrival(*node);
        }
      } else if (action == "remove") {
        auto it = m_known.find(syspath);
        if (it != m_known.end()) {
          if (m_removal) m_removal(it->second);
          m_known.erase(it);
        }
      }
      udev_device_unref(d);
    }
  }

  describe_fn m_describe;
  node_fn m_arrival;
  node_fn m_removal;
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  int m_stop_fd = -1;
  std::mutex m_start_lock;
  bool m_stopping = false;
  std::thread m_thread;
  std::unique_ptr<util::thread_start_retry> m_start;
  std::map<std::string, Node> m_known;
};

}  // namespace hvx::platform
