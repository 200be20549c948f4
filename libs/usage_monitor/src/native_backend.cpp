// The cameras of this machine: the capture layer's video nodes (V4L2 through
// libudev, or the device bus's `video` devices), followed as they come and go.
// A node runs while another process holds it open; the holders are the
// processes with a descriptor on that node (/proc/<pid>/fd), looked up again
// whenever the node is opened or closed (inotify), never by polling. A
// device-bus node is a file, matched by device and inode.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config.h"
#include "device_monitor.h"
#include "hdm/system_info.h"
#include "pulse_microphones.h"
#include "common/util/thread_retry.h"
#include "platform/capture/video_device.hpp"

namespace hdm {

namespace {

// Another process's descriptors on the node, in ascending pid order.
std::vector<std::int32_t> holders_of(const struct stat& node) {
  std::vector<std::int32_t> pids;
  std::int32_t const self = ::getpid();
  std::error_code ec;
  for (auto const& proc : std::filesystem::directory_iterator("/proc", ec)) {
    auto const name = proc.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::int32_t const pid = std::stoi(name);
    if (pid == self) continue;
    std::error_code inner;
    for (auto const& fd : std::filesystem::directory_iterator(proc.path() / "fd", inner)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) != 0) continue;
      bool const same = S_ISCHR(node.st_mode) ? (S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev)
                                              : (st.st_dev == node.st_dev && st.st_ino == node.st_ino);
      if (same) {
        pids.push_back(pid);
        break;
      }
    }
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

struct camera_node {
  capture_facts facts;
  std::string path;  // the capture layer's
  std::string node;  // the file that is opened
  struct stat st {};
  int watch = -1;
  std::vector<std::int32_t> holders;
};

namespace capture = hvx::platform::capture;

// The node file of a capture node: the device file, or the bus's file.
std::string node_file(const capture::video_node& n) {
  auto const& p = n.node.properties;
  if (p.contains("node") && p["node"].is_string()) return p["node"].get<std::string>();
  return n.node.path;
}

std::optional<camera_node> describe(const capture::video_node& v) {
  camera_node n;
  n.node = node_file(v);
  if (::stat(n.node.c_str(), &n.st) != 0) return std::nullopt;
  n.facts.media = HDMDeviceTypeVideoInput;
  n.facts.localizedName = v.card;
  n.facts.modelID = v.driver;
  if (v.usb) {
    char id[64];
    std::snprintf(id, sizeof id, "0x%x%04x%04x", v.location_id, v.vendor_id, v.product_id);
    n.facts.uniqueID = id;
    n.facts.transport = "usb ";
    n.facts.usb.emplace(v.vendor_id, v.product_id, v.location_id, v.serial);
  } else {
    n.facts.uniqueID = v.bus_info.empty() ? v.node.path : v.bus_info;
    n.facts.transport = "bltn";
  }
  return n;
}

class native_backend : public capture_backend {
 public:
  native_backend() : service_(capture::shared_video_service()) {}
  ~native_backend() override { stop(); }

  std::vector<capture_facts> list(HDMDeviceType media) override {
    if (media != HDMDeviceTypeVideoInput || !service_) return {};
    std::lock_guard lock(mutex_);
    nodes_.clear();
    for (auto const& v : service_->nodes()) {
      if (auto n = describe(v)) {
        n->path = v.node.path;
        nodes_.push_back(*n);
      }
    }
    std::vector<capture_facts> out;
    for (auto& n : nodes_) {
      n.holders = holders_of(n.st);
      n.facts.running = !n.holders.empty();
      out.push_back(n.facts);
    }
    return out;
  }

  void start(observer& events) override {
    if (!service_) return;
    events_ = &events;
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    {
      std::lock_guard lock(mutex_);
      for (auto& n : nodes_) {
        watch(n);
        if (!n.holders.empty()) events_->clients_changed(HDMDeviceTypeVideoInput, n.facts.uniqueID, n.holders);
      }
    }
    watch_ = service_->watch(
        [this](const capture::video_node& v) {
          auto n = describe(v);
          if (!n) return;
          n->path = v.node.path;
          std::lock_guard lock(mutex_);
          if (!events_) return;
          nodes_.push_back(*n);
          watch(nodes_.back());
          events_->connected(nodes_.back().facts);
          rescan(nodes_.back());
        },
        [this](const capture::video_node& v) {
          std::lock_guard lock(mutex_);
          for (auto it = nodes_.begin(); events_ && it != nodes_.end(); ++it) {
            if (it->path != v.node.path) continue;
            if (it->watch >= 0) ::inotify_rm_watch(inotify_, it->watch);
            events_->disconnected(HDMDeviceTypeVideoInput, it->facts.uniqueID);
            nodes_.erase(it);
            break;
          }
        });
    // While the system refuses the thread (a task limit reached), the opens and closes wait in
    // the inotify queue, and the thread is tried again until it comes.
    {
      std::lock_guard lock(start_lock_);
      stopping_ = false;
    }
    start_ = std::make_unique<hvx::util::thread_start_retry>(
        "the usage monitor's watch of the cameras", "their uses",
        hvx::util::thread_start_retry::start_of(start_lock_, stopping_, thread_, [this] { run(); }));
  }

  void stop() override {
    watch_.reset();
    {
      std::lock_guard lock(start_lock_);
      stopping_ = true;
    }
    start_.reset();
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
      thread_.join();
    }
    std::lock_guard lock(mutex_);
    for (int* fd : {&inotify_, &stop_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    events_ = nullptr;
    nodes_.clear();
  }

 private:
  void watch(camera_node& n) {
    if (inotify_ >= 0) n.watch = ::inotify_add_watch(inotify_, n.node.c_str(), IN_OPEN | IN_CLOSE);
  }

  void rescan(camera_node& n) {
    auto holders = holders_of(n.st);
    if (holders == n.holders) return;
    bool const was = !n.holders.empty();
    n.holders = holders;
    // Clients first, so that a device coming on finds its client waiting.
    events_->clients_changed(HDMDeviceTypeVideoInput, n.facts.uniqueID, holders);
    if (was != !holders.empty()) events_->running_changed(HDMDeviceTypeVideoInput, n.facts.uniqueID, !holders.empty());
  }

  void run() {
    pollfd fds[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents) {
        char buffer[4096];
        while (::read(inotify_, buffer, sizeof buffer) > 0) {
        }
        std::lock_guard lock(mutex_);
        for (auto& n : nodes_) rescan(n);
      }
    }
  }

  std::shared_ptr<capture::video_service> service_;
  hvx::platform::watch_ptr watch_;
  int inotify_ = -1;
  int stop_ = -1;
  observer* events_ = nullptr;
  std::mutex mutex_;
  std::vector<camera_node> nodes_;
  std::mutex start_lock_;
  bool stopping_ = false;
  std::thread thread_;
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

// Cameras from the capture layer, microphones from the sound server.
class machine_backend : public capture_backend {
 public:
  machine_backend() : cameras_(std::make_unique<native_backend>()), microphones_(make_pulse_microphones()) {}
  std::vector<capture_facts> list(HDMDeviceType media) override {
    return media == HDMDeviceTypeVideoInput ? cameras_->list(media) : microphones_->list(media);
  }
  void start(observer& events) override {
    cameras_->start(events);
    microphones_->start(events);
  }
  void stop() override {
    microphones_->stop();
    cameras_->stop();
  }

 private:
  std::unique_ptr<capture_backend> cameras_;
  std::unique_ptr<capture_backend> microphones_;
};

}  // namespace

std::unique_ptr<capture_backend> make_native_backend() { return std::make_unique<machine_backend>(); }

}  // namespace hdm
