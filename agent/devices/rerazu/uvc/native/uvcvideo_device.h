// What the uvcvideo driver offers on a camera's video node once it owns the
// video-control interface: extension-unit queries and V4L2 controls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uvc/platform_impl.h"

namespace hvx::devices::uvc::native {

struct v4l2_range {
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t step = 0;
  std::int32_t default_value = 0;
  std::uint32_t flags = 0;  // V4L2_CTRL_FLAG_*
};

class uvcvideo_device {
 public:
  virtual ~uvcvideo_device() = default;
  // UVCIOC_CTRL_QUERY; error is the errno of a failed query.
  virtual bool query_extension_unit(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, bytes& data,
                                    int& error) = 0;
  virtual bool query_control(std::uint32_t id, v4l2_range& out, int& error) = 0;
  // Whether the menu control has an entry at this index.
  virtual bool query_menu(std::uint32_t id, std::uint32_t index) = 0;
  virtual bool get_control(std::uint32_t id, std::int32_t& value, int& error) = 0;
  virtual bool set_control(std::uint32_t id, std::int32_t value, int& error) = 0;
};

// Opens a video node (/dev/videoN) for its control ioctls.
std::unique_ptr<uvcvideo_device> open_uvcvideo_device(std::string const& node, std::string& error);

}  // namespace hvx::devices::uvc::native
