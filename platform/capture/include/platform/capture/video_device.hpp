// The capture layer: video capture nodes with their USB parent, their formats, sizes and frame
// intervals, and streaming into reference-counted picture buffers. Shaped like the kernel's V4L2
// interface that the native backend speaks (VIDIOC_ENUM_FMT, _ENUM_FRAMESIZES,
// _ENUM_FRAMEINTERVALS, S_FMT, S_PARM, mmap buffers dequeued on a capture thread); the device bus
// backend serves the same from the emulator's `video` devices. One backend per process, chosen
// by CADRO_DEVICE_BUS. Every failure is an errno value.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/pixel_buffer.hpp"
#include "platform/devices/device_node.hpp"
#include "platform/devices/watch.hpp"

namespace hvx::platform::bus {
class client;
}

namespace hvx::platform::capture {

// V4L2 four-character codes, first character in the low byte.
constexpr std::uint32_t make_fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr std::uint32_t fourcc_yuyv = make_fourcc('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t fourcc_uyvy = make_fourcc('U', 'Y', 'V', 'Y');
inline constexpr std::uint32_t fourcc_nv12 = make_fourcc('N', 'V', '1', '2');
inline constexpr std::uint32_t fourcc_mjpg = make_fourcc('M', 'J', 'P', 'G');

// "YUYV" for a code; nullopt for a text that is not four characters.
std::string fourcc_text(std::uint32_t fourcc);
std::optional<std::uint32_t> fourcc_from_text(const std::string& text);
// The picture-buffer code a V4L2 format is delivered as: 'yuvs' (YUYV), '2vuy' (UYVY), '420v'
// (NV12, two planes), 'dmb1' (MJPG); 0 for every other format.
std::uint32_t pixel_format_type_of(std::uint32_t fourcc);

// One capture node. `node.path` is "/dev/videoN" natively, "bus:video/<id>" on the bus.
struct video_node {
  device_node node;
  std::string card;      // the driver's name of the device
  std::string bus_info;  // where it hangs ("usb-0000:00:14.0-2")
  std::string driver;
  bool usb = false;  // the node belongs to a USB device, whose ids follow
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint32_t location_id = 0;  // make_location_id of the USB device
  std::string serial;
};

struct fraction {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  friend bool operator==(const fraction&, const fraction&) = default;
};

// A frame interval of a format: one value (discrete, min = max), or a range (stepwise, with
// step; continuous, step 1/1 in the kernel's terms).
struct frame_interval {
  enum class kind { discrete, stepwise, continuous };
  kind type = kind::discrete;
  fraction min;
  fraction max;
  fraction step;
  friend bool operator==(const frame_interval&, const frame_interval&) = default;
};

// One discrete size of one format with its frame intervals, in the order the device lists them.
struct format_size {
  std::uint32_t fourcc = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<frame_interval> intervals;
};

// The stream format in force (S_FMT's answer).
struct stream_format {
  std::uint32_t fourcc = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_line = 0;
  std::uint32_t image_size = 0;
};

// One dequeued picture: the buffer (the callee retains it to keep it; it goes back to the
// device when the last reference is released), the device's monotonic time stamp as a
// steady-clock time (valid = the device gave one) and the device's sequence number.
struct captured_frame {
  pixel_buffer_ref buffer = nullptr;
  std::chrono::steady_clock::time_point timestamp{};
  bool timestamp_valid = false;
  std::uint32_t sequence = 0;
};

class video_device {
 public:
  using frame_callback = std::function<void(const captured_frame&)>;
  // The stream ended by itself: the device went away (ENODEV) or failed.
  using error_callback = std::function<void(int error)>;

  virtual ~video_device() = default;
  virtual const video_node& node() const = 0;
  // Every format, size and interval (VIDIOC_ENUM_FMT, _FRAMESIZES, _FRAMEINTERVALS).
  virtual int enumerate(std::vector<format_size>& out) = 0;
  virtual int get_format(stream_format& out) = 0;
  // Applies fourcc and size; `format` receives what the device took.
  virtual int set_format(stream_format& format) = 0;
  // The time per frame in force, and setting it (VIDIOC_G_PARM, S_PARM); `interval` receives
  // what the device took.
  virtual int get_frame_interval(fraction& interval) = 0;
  virtual int set_frame_interval(fraction& interval) = 0;
  // Requests `buffers` buffers, queues them and starts streaming; frames and the end of the
  // stream are reported on the capture thread "hvx.uvc.capture". 0 or an errno value. While the
  // system refuses the capture thread (a task limit reached) every step is taken back, the answer
  // is 0 and the whole start is made again until a thread can be had; a start the device refuses
  // then ends the stream with its error, reported on the timer's thread that made the start.
  virtual int start(unsigned buffers, frame_callback on_frame, error_callback on_error) = 0;
  // Stops streaming and joins the capture thread; no callback runs after it returned (unless
  // called from one). Buffers still held stay valid until released.
  virtual void stop() = 0;
};

class video_service {
 public:
  using node_callback = std::function<void(const video_node&)>;
  virtual ~video_service() = default;
  // The nodes that capture video (V4L2_CAP_VIDEO_CAPTURE), in the system's order.
  virtual std::vector<video_node> nodes() = 0;
  // Arrivals and removals from now on, on the backend's thread.
  virtual watch_ptr watch(node_callback arrival, node_callback removal) = 0;
  // Null with an errno value (EACCES for a node this user may not open).
  virtual std::unique_ptr<video_device> open(const video_node& node, int& error) = 0;
  // Why no node can be listed now (no connection to the device bus: the emulator not reached
  // yet, or its reader thread refused), so that an empty listing tells nothing of the devices and
  // a watch waits; empty when the listing stands for them. Asking tries the connection again.
  virtual std::string unreachable() { return {}; }
};

std::shared_ptr<video_service> shared_video_service();
std::shared_ptr<video_service> make_bus_video_service(std::shared_ptr<bus::client> client);

// The system calls of the native backend, a seam for tests that stand in for a camera. Each
// gives -1 with errno set on failure, as the system's own calls do.
class v4l2_system {
 public:
  virtual ~v4l2_system() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* mmap(std::size_t length, int protection, int flags, int fd, long offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
};
// The kernel's own calls.
std::shared_ptr<v4l2_system> kernel_v4l2_system();

// The kernel's video nodes through libudev and V4L2 (calls through `system`). Tests open a node
// of their scripted camera directly with open_v4l2_device.
std::shared_ptr<video_service> make_native_video_service(std::shared_ptr<v4l2_system> system = nullptr);
std::unique_ptr<video_device> open_v4l2_device(std::shared_ptr<v4l2_system> system, const video_node& node, int& error);

}  // namespace hvx::platform::capture
