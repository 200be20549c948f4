// The uvcvideo driver's control ioctls on a video node.
#include "platform/uvc/uvcvideo_bridge.hpp"

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hvx::platform::uvc {
namespace {

// Repeats a call that a signal interrupted. On any other failure errno is still that of the last
// ioctl, which the callers read at once.
int retrying_ioctl(int fd, unsigned long request, void* arg) {
  int r = 0;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Owns the descriptor from construction and closes it when destroyed.
class ioctl_uvcvideo_device : public uvcvideo_device {
 public:
  explicit ioctl_uvcvideo_device(int fd) : fd_(fd) {}
  ~ioctl_uvcvideo_device() override { ::close(fd_); }

  bool query_extension_unit(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::span<std::uint8_t> data,
                            int& error) override {
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = query;
    // The size is a 16-bit field, as wLength is. The driver reads or writes through q.data, so the
    // caller's span must stay valid during the call.
    q.size = static_cast<__u16>(data.size());
    q.data = data.data();
    if (retrying_ioctl(fd_, UVCIOC_CTRL_QUERY, &q) < 0) {
      error = errno;
      return false;
    }
    return true;
  }

  bool query_control(std::uint32_t id, v4l2_range& out, int& error) override {
    v4l2_queryctrl q{};
    q.id = id;
    if (retrying_ioctl(fd_, VIDIOC_QUERYCTRL, &q) < 0) {
      error = errno;
      return false;
    }
    // Positional: the order must match the members of v4l2_range.
    out = v4l2_range{q.minimum, q.maximum, q.step, q.default_value, q.flags};
    return true;
  }

  bool query_menu(std::uint32_t id, std::uint32_t index) override {
    v4l2_querymenu m{};
    m.id = id;
    m.index = index;
    // Any failure counts as no such entry, so no errno is passed on.
    return retrying_ioctl(fd_, VIDIOC_QUERYMENU, &m) == 0;
  }

  bool get_control(std::uint32_t id, std::int32_t& value, int& error) override {
    v4l2_control c{};
    c.id = id;
    if (retrying_ioctl(fd_, VIDIOC_G_CTRL, &c) < 0) {
      error = errno;
      return false;
    }
    // Reached on success only; a failed read leaves the caller's value as it was.
    value = c.value;
    return true;
  }

  bool set_control(std::uint32_t id, std::int32_t value, int& error) override {
    v4l2_control c{};
    c.id = id;
    c.value = value;
    if (retrying_ioctl(fd_, VIDIOC_S_CTRL, &c) < 0) {
      error = errno;
      return false;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<uvcvideo_device> open_uvcvideo_device(std::string const& node, std::string& error) {
  // O_CLOEXEC keeps the node from staying open in programs this process starts, and O_NONBLOCK
  // keeps the open from waiting on the device.
  int const fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = node + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<ioctl_uvcvideo_device>(fd);
}

}  // namespace hvx::platform::uvc
