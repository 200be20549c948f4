// The platform a camera's controls send through: class-specific requests to the
// video-control interface, its descriptors and the bus speed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "uvc/guid.h"

namespace hvx::devices::uvc {

using bytes = std::vector<std::uint8_t>;

// UVC request codes, used as bRequest.
enum class requests : std::uint8_t {
  SET_CUR = 0x01,
  GET_CUR = 0x81,
  GET_MIN = 0x82,
  GET_MAX = 0x83,
  GET_RES = 0x84,
  GET_LEN = 0x85,
  GET_INFO = 0x86,
  GET_DEF = 0x87,
};

enum class usb_speed : int { low = 0, full = 1, high = 2, super = 3, super_plus = 4, unknown = 5 };

struct topology_info;

// What identifies one camera's video-control interface to a platform; each backend
// has its own kind.
class native_handle {
 public:
  virtual ~native_handle() = default;
};

class platform_impl {
 public:
  virtual bool get_topology_info(topology_info& out) = 0;
  // Asked before each control request: while it holds, no request goes to the camera and the
  // control fails (its owner is ending what it runs: the camera went, or the host is leaving).
  // Empty: never. It holds for good, too, once a request found the camera gone.
  void set_interruption(std::function<bool()> interrupted) {
    std::lock_guard<std::mutex> guard(interruption_mutex_);
    interrupted_ = std::move(interrupted);
  }
  bool interrupted() {
    if (gone_.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(interruption_mutex_);
    return interrupted_ && interrupted_();
  }
  // data is sent for SET_CUR and filled by the answer otherwise; its size is wLength.
  virtual bool send_raw_request(requests code, util::guid const& unit_guid, std::uint8_t unit_id,
                                std::uint8_t selector, bytes& data) = 0;
  virtual bool init(std::shared_ptr<native_handle> handle) = 0;
  virtual usb_speed get_speed() = 0;
  virtual ~platform_impl() = default;

 protected:
  // A request failed because the camera is no longer there (its backend's ENODEV): it does not
  // come back, a new arrival is a new camera.
  void mark_gone() { gone_.store(true, std::memory_order_release); }

 private:
  std::mutex interruption_mutex_;
  std::function<bool()> interrupted_;
  std::atomic<bool> gone_{false};
};

}  // namespace hvx::devices::uvc
