// The scripted camera's answers to the V4L2 ioctls.
#include "scripted_camera.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hvx::testing {
namespace {

using platform::capture::frame_interval;

// Plays a V4L2 capture device in memory: ioctls are answered from a format table, and buffer
// indices move from a queue of empty buffers to a queue of filled ones and then back to the
// caller. A caller sets a format, requests buffers (sized from that format), maps and queues them,
// and switches the stream on; a produced frame then fills the oldest queued buffer, and a dequeue
// hands it out. Each filled buffer adds one to an eventfd, which is what a poll wakes on. One
// mutex guards the queues, since the test's thread and a capture thread both call in.
std::uint32_t line_of(std::uint32_t fourcc, std::uint32_t width) {
  if (fourcc == platform::capture::fourcc_yuyv || fourcc == platform::capture::fourcc_uyvy) return width * 2;
  if (fourcc == platform::capture::fourcc_nv12) return width;
  return 0;
}

// Bytes of one picture. NV12 has a luma plane and half as much chroma, so 64x32 gives 2048 * 3 / 2
// = 3072; YUYV at 320x240 gives 153600. Compressed codes get the two-byte size as well, as room
// for pictures of varying length.
std::uint32_t image_of(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
  if (fourcc == platform::capture::fourcc_nv12) return width * height * 3 / 2;
  return width * height * 2;
}

int fail(int error) {
  errno = error;
  return -1;
}

// Text longer than the field is cut at size - 1, so the zero written by the memset stays as the
// terminator.
void copy_text(__u8* out, std::size_t size, const std::string& text) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(size - 1, text.size()));
}

}  // namespace

platform::capture::video_node scripted_camera::node(std::uint16_t vendor, std::uint16_t product,
                                                    std::uint32_t location) const {
  platform::capture::video_node n;
  n.node.id = platform::next_node_id();
  n.node.path = "/dev/video-scripted";
  n.card = card;
  n.bus_info = bus_info;
  n.driver = driver;
  n.usb = true;
  n.vendor_id = vendor;
  n.product_id = product;
  n.location_id = location;
  return n;
}

int scripted_camera::open(const char*, int) {
  std::lock_guard lock(mutex_);
  if (open_error != 0) return fail(open_error);
  // Semaphore mode makes a read take one off the count instead of clearing it, so the descriptor
  // stays readable while more filled buffers wait. Non-blocking keeps a read at count 0 from
  // hanging with the mutex held.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (fd < 0) return -1;
  fds_.push_back(fd);
  // The latest open gets the wake-ups; closing an older descriptor leaves this one in place.
  ready_fd_ = fd;
  return fd;
}

int scripted_camera::close(int fd) {
  std::lock_guard lock(mutex_);
  std::erase(fds_, fd);
  if (ready_fd_ == fd) ready_fd_ = -1;
  return ::close(fd);
}

void* scripted_camera::mmap(std::size_t length, int, int, int, long offset) {
  std::lock_guard lock(mutex_);
  // Undoes the offset that VIDIOC_QUERYBUF gave out: 0x200000 is buffer 2. The offset is a token
  // and not a position in memory, so a buffer larger than 0x100000 bytes overlaps nothing.
  std::size_t index = static_cast<std::size_t>(offset) / 0x100000;
  if (index >= buffers_.size() || buffers_[index].bytes.size() != length) {
    errno = EINVAL;
    // The value of MAP_FAILED, which callers of mmap compare with; null would not read as a
    // failure.
    return reinterpret_cast<void*>(-1);
  }
  // Until munmap clears this mark, VIDIOC_REQBUFS answers EBUSY, because replacing the buffers
  // would free memory the caller still reads.
  buffers_[index].mapped = true;
  return buffers_[index].bytes.data();
}

int scripted_camera::munmap(void* address, std::size_t) {
  std::lock_guard lock(mutex_);
  for (auto& b : buffers_)
    if (b.bytes.data() == address) b.mapped = false;
  return 0;
}

bool scripted_camera::produce(const std::vector<std::uint8_t>& bytes, std::chrono::steady_clock::time_point timestamp,
                              std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  // A frame dropped here does not use up a sequence number, so this camera's drops leave no gap in
  // the count.
  if (!streaming_ || queued_.empty()) return false;
  std::uint32_t index = queued_.front();
  queued_.pop_front();
  buffer& b = buffers_[index];
  // A short frame leaves the older bytes behind it in the buffer; `used` tells how many are this
  // frame's. A long one is cut at the buffer's end.
  std::size_t n = std::min(bytes.size(), b.bytes.size());
  std::copy_n(bytes.begin(), n, b.bytes.begin());
  b.used = static_cast<std::uint32_t>(n);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timestamp.time_since_epoch()).count();
  b.timestamp.tv_sec = static_cast<time_t>(ns / 1000000000);
  // A timeval holds microseconds: 86400123456000 ns becomes 86400 s and 123456 us, and anything
  // below a microsecond is lost.
  b.timestamp.tv_usec = static_cast<suseconds_t>((ns % 1000000000) / 1000);
  b.sequence = sequence_++;
  b.flags = flags;
  done_.push_back(index);
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(ready_fd_, &one, sizeof one);
  return true;
}

void scripted_camera::fail_stream(int error) {
  std::lock_guard lock(mutex_);
  stream_error_ = error;
  // No buffer is filled here, so the count is raised by hand to wake a poll, whose dequeue then
  // meets the error.
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(ready_fd_, &one, sizeof one);
}

std::size_t scripted_camera::queued_buffers() const {
  std::lock_guard lock(mutex_);
  return queued_.size();
}

bool scripted_camera::streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

std::vector<v4l2_format> scripted_camera::set_formats() const {
  std::lock_guard lock(mutex_);
  return set_formats_;
}

std::vector<v4l2_fract> scripted_camera::set_intervals() const {
  std::lock_guard lock(mutex_);
  return set_intervals_;
}

unsigned scripted_camera::requested_buffers() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

const scripted_camera::format* scripted_camera::find(std::uint32_t fourcc, std::uint32_t width,
                                                     std::uint32_t height) const {
  for (const auto& f : formats)
    if (f.fourcc == fourcc && f.width == width && f.height == height) return &f;
  return nullptr;
}

// Each code once, at its first appearance: a table of YUYV, MJPG, YUYV, NV12 lists three codes.
// VIDIOC_ENUM_FMT indexes into this list.
std::vector<std::uint32_t> scripted_camera::codes() const {
  std::vector<std::uint32_t> out;
  for (const auto& f : formats)
    if (std::find(out.begin(), out.end(), f.fourcc) == out.end()) out.push_back(f.fourcc);
  return out;
}

void scripted_camera::fill(v4l2_format& f, const format& chosen) const {
  f.fmt.pix.pixelformat = chosen.fourcc;
  f.fmt.pix.width = chosen.width;
  f.fmt.pix.height = chosen.height;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  f.fmt.pix.bytesperline = line_of(chosen.fourcc, chosen.width);
  f.fmt.pix.sizeimage = image_of(chosen.fourcc, chosen.width, chosen.height);
}

int scripted_camera::ioctl(int, unsigned long request, void* argument) {
  std::lock_guard lock(mutex_);
  return answer(request, argument);
}

// Runs with the mutex held by ioctl. The mutex is not recursive, so nothing in here may call the
// public getters, which lock it again.
int scripted_camera::answer(unsigned long request, void* argument) {
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(argument);
      *cap = {};
      copy_text(cap->card, sizeof cap->card, card);
      copy_text(cap->bus_info, sizeof cap->bus_info, bus_info);
      copy_text(cap->driver, sizeof cap->driver, driver);
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(argument);
      auto list = codes();
      if (desc->index >= list.size()) return fail(EINVAL);
      desc->pixelformat = list[desc->index];
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(argument);
      std::uint32_t n = 0;
      for (const auto& f : formats) {
        if (f.fourcc != size->pixel_format) continue;
        // The index counts sizes of the asked code alone: with YUYV 640x480, MJPG and YUYV 320x240
        // in the table, index 1 of YUYV is 320x240.
        if (n++ == size->index) {
          size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          size->discrete = {f.width, f.height};
          return 0;
        }
      }
      return fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* ival = static_cast<v4l2_frmivalenum*>(argument);
      const format* f = find(ival->pixel_format, ival->width, ival->height);
      if (!f || ival->index >= f->intervals.size()) return fail(EINVAL);
      const frame_interval& i = f->intervals[ival->index];
      if (i.type == frame_interval::kind::discrete) {
        ival->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        ival->discrete = {i.min.numerator, i.min.denominator};
      } else {
        ival->type = i.type == frame_interval::kind::stepwise ? V4L2_FRMIVAL_TYPE_STEPWISE : V4L2_FRMIVAL_TYPE_CONTINUOUS;
        ival->stepwise.min = {i.min.numerator, i.min.denominator};
        ival->stepwise.max = {i.max.numerator, i.max.denominator};
        ival->stepwise.step = {i.step.numerator, i.step.denominator};
      }
      return 0;
    }
    case VIDIOC_G_FMT: {
      auto* f = static_cast<v4l2_format*>(argument);
      // A zero code means no format was set yet; the first table entry then becomes the current
      // format, and later buffers are sized from it.
      if (current_.fmt.pix.pixelformat == 0) {
        if (formats.empty()) return fail(EINVAL);
        current_.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fill(current_, formats.front());
      }
      *f = current_;
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(argument);
      // Recorded before the checks, so a test also sees requests that were refused.
      set_formats_.push_back(*f);
      if (set_format_error != 0) return fail(set_format_error);
      if (streaming_) return fail(EBUSY);
      const format* chosen = find(f->fmt.pix.pixelformat, f->fmt.pix.width, f->fmt.pix.height);
      if (!chosen && formats.empty()) return fail(EINVAL);
      // A format the table lacks is answered with the first entry instead of an error, and the
      // caller's struct is overwritten with it. Callers must read back what they got.
      fill(*f, chosen ? *chosen : formats.front());
      current_ = *f;
      return 0;
    }
    case VIDIOC_G_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(argument);
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = interval_;
      return 0;
    }
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(argument);
      set_intervals_.push_back(p->parm.capture.timeperframe);
      // Any interval is taken as sent, without a look at the table.
      interval_ = p->parm.capture.timeperframe;
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(argument);
      for (const auto& b : buffers_)
        if (b.mapped) return fail(EBUSY);
      // A count of 0 passes through the same steps and leaves no buffers, which is how a caller
      // gives them up.
      requested_ = r->count;
      buffers_.assign(r->count, {});
      // At least one byte, so that a buffer has an address to map even when no format gave a size.
      for (auto& b : buffers_) b.bytes.assign(current_.fmt.pix.sizeimage ? current_.fmt.pix.sizeimage : 1, 0);
      queued_.clear();
      done_.clear();
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(argument);
      if (b->index >= buffers_.size()) return fail(EINVAL);
      b->length = static_cast<__u32>(buffers_[b->index].bytes.size());
      b->m.offset = b->index * 0x100000;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(argument);
      if (b->index >= buffers_.size()) return fail(EINVAL);
      // A buffer queued twice would be filled twice under one index, so the second request is
      // refused.
      if (std::find(queued_.begin(), queued_.end(), b->index) != queued_.end()) return fail(EINVAL);
      queued_.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(argument);
      std::uint64_t count = 0;
      // Checked before the filled buffers, so a failure hides frames that are still waiting.
      if (stream_error_ != 0) return fail(stream_error_);
      if (done_.empty()) return fail(EAGAIN);
      // Takes one off the eventfd for the one buffer handed out, which keeps the count in step
      // with `done_`.
      [[maybe_unused]] auto n = ::read(ready_fd_, &count, sizeof count);
      std::uint32_t index = done_.front();
      done_.pop_front();
      const buffer& filled = buffers_[index];
      b->index = index;
      b->bytesused = filled.used;
      b->timestamp = filled.timestamp;
      b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | filled.flags;
      b->sequence = filled.sequence;
      return 0;
    }
    case VIDIOC_STREAMON:
      if (stream_on_error != 0) return fail(stream_on_error);
      streaming_ = true;
      sequence_ = 0;  // each stream counts from 0, as the drivers do
      return 0;
    case VIDIOC_STREAMOFF:
      streaming_ = false;
      // Both queues are emptied, so the buffers must be queued again before another stream can
      // fill them.
      queued_.clear();
      done_.clear();
      return 0;
    default: return fail(ENOTTY);
  }
}

}  // namespace hvx::testing
