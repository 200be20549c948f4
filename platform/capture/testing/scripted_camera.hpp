// A camera for tests of the kernel capture path: it answers the V4L2 ioctls that the native
// backend sends through the v4l2_system seam from a table of formats, records the formats and
// frame intervals it was given, keeps mmap buffers of its own and fills a queued one whenever the
// test produces a frame. Its descriptors are real eventfds, so the backend's poll works on them.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/video_device.hpp"

namespace hvx::testing {

class scripted_camera : public platform::capture::v4l2_system {
 public:
  struct format {
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<platform::capture::frame_interval> intervals;
  };

  // What the camera lists, in this order (sizes of one code in the order they appear).
  std::vector<format> formats;
  std::string card = "Scripted Camera";
  std::string bus_info = "usb-0000:00:14.0-2";
  std::string driver = "uvcvideo";
  // Failures to answer with, as errno values (0: none).
  int open_error = 0;
  int set_format_error = 0;
  int stream_on_error = 0;

  // A node of this camera, as the native backend lists one with a USB parent.
  platform::capture::video_node node(std::uint16_t vendor = 0x2B9A, std::uint16_t product = 0x0150,
                                     std::uint32_t location = 0x01200000) const;

  // Fills the oldest queued buffer and makes it ready for VIDIOC_DQBUF; false when none is
  // queued (the frame is dropped, as a driver drops it).
  // `flags` are set on the buffer beside the time stamp's (V4L2_BUF_FLAG_ERROR for a damaged one).
  bool produce(const std::vector<std::uint8_t>& bytes, std::chrono::steady_clock::time_point timestamp,
               std::uint32_t flags = 0);
  // The next VIDIOC_DQBUF fails with the error (a camera that goes away while streaming).
  void fail_stream(int error);
  std::size_t queued_buffers() const;
  bool streaming() const;

  // Recorded requests.
  std::vector<v4l2_format> set_formats() const;
  std::vector<v4l2_fract> set_intervals() const;
  unsigned requested_buffers() const;

  int open(const char* path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* argument) override;
  void* mmap(std::size_t length, int protection, int flags, int fd, long offset) override;
  int munmap(void* address, std::size_t length) override;

 private:
  struct buffer {
    std::vector<std::uint8_t> bytes;
    std::uint32_t used = 0;
    timeval timestamp{};
    std::uint32_t sequence = 0;
    std::uint32_t flags = 0;
    bool mapped = false;
  };
  int answer(unsigned long request, void* argument);
  const format* find(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const;
  std::vector<std::uint32_t> codes() const;
  void fill(v4l2_format& f, const format& chosen) const;

  mutable std::mutex mutex_;
  std::vector<int> fds_;
  v4l2_format current_{};
  v4l2_fract interval_{1, 30};
  std::vector<v4l2_format> set_formats_;
  std::vector<v4l2_fract> set_intervals_;
  std::vector<buffer> buffers_;
  unsigned requested_ = 0;
  std::deque<std::uint32_t> queued_;
  std::deque<std::uint32_t> done_;
  bool streaming_ = false;
  int stream_error_ = 0;
  std::uint32_t sequence_ = 0;
  int ready_fd_ = -1;
};

}  // namespace hvx::testing
