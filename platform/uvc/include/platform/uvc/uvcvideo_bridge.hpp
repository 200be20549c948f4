// Carries UVC requests to a camera the uvcvideo driver owns: extension units through its query
// ioctl, camera terminal and processing unit controls through V4L2 controls, with the V4L2
// values put back into the UVC byte layouts the callers decode. The driver's ioctls sit behind
// uvcvideo_device so that tests can stand in for the driver.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/uvc/uvc_request.hpp"

namespace hvx::platform::uvc {

struct v4l2_range {
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t step = 0;
  std::int32_t default_value = 0;
  std::uint32_t flags = 0;  // V4L2_CTRL_FLAG_*
};

// What the uvcvideo driver offers on a camera's video node once it owns the video-control
// interface. Each call gives false with the errno value of the failed ioctl.
class uvcvideo_device {
 public:
  virtual ~uvcvideo_device() = default;
  // UVCIOC_CTRL_QUERY into or out of data (its size is the query's size).
  virtual bool query_extension_unit(std::uint8_t unit, std::uint8_t selector, std::uint8_t query,
                                    std::span<std::uint8_t> data, int& error) = 0;
  virtual bool query_control(std::uint32_t id, v4l2_range& out, int& error) = 0;
  // Whether the menu control has an entry at this index.
  virtual bool query_menu(std::uint32_t id, std::uint32_t index) = 0;
  virtual bool get_control(std::uint32_t id, std::int32_t& value, int& error) = 0;
  virtual bool set_control(std::uint32_t id, std::int32_t value, int& error) = 0;
};

// Opens a video node (/dev/videoN) for its control ioctls; null with the reason otherwise.
std::unique_ptr<uvcvideo_device> open_uvcvideo_device(const std::string& node, std::string& error);

class uvcvideo_bridge {
 public:
  explicit uvcvideo_bridge(std::unique_ptr<uvcvideo_device> device) : device_(std::move(device)) {}

  // data holds what SET_CUR sends and receives what a GET answers; its size is wLength.
  result carry(const request& r, std::span<std::uint8_t> data);

 private:
  result extension_unit(const request& r, std::span<std::uint8_t> data);
  result standard_control(const request& r, std::span<std::uint8_t> data);

  std::unique_ptr<uvcvideo_device> device_;
};

}  // namespace hvx::platform::uvc
