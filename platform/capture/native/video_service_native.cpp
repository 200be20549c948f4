// The kernel's video capture nodes: listed and watched through libudev, opened and streamed
// through V4L2 with mmap buffers. Every system call on a node goes through the v4l2_system seam.
#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "../frame_buffer.hpp"
#include "../stream_start.hpp"
#include "common/util/thread_start.h"
#include "platform/capture/video_device.hpp"
#include "platform/devices/udev_subsystem.hpp"

namespace hvx::platform::capture {
namespace {

// Turns udev devices into node descriptions by opening each briefly for its capabilities, and an
// opened node into a stream of pictures that point straight into mapped driver memory. Starting a
// stream requests, maps and queues buffers, turns streaming on and launches a thread that polls,
// dequeues, wraps and calls back. Releasing a picture queues its buffer again, so a callee that
// holds pictures leaves the driver fewer to fill. A picture keeps its run alive and the run keeps
// the descriptor, so memory held after a stop stays mapped. The format is read once, at start, and
// serves the whole run.
constexpr char capture_thread_name[] = "hvx.uvc.capture";

class kernel_system final : public v4l2_system {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* argument) override {
    int r = 0;
    // A signal can interrupt the call before it has done its work, so EINTR is retried here and
    // callers of this class's ioctl do not see it.
    do {
      r = ::ioctl(fd, request, argument);
    } while (r < 0 && errno == EINTR);
    return r;
  }
  void* mmap(std::size_t length, int protection, int flags, int fd, long offset) override {
    return ::mmap(nullptr, length, protection, flags, fd, offset);
  }
  int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
};

// The errno of a failed call of the seam, never 0.
int last_error() { return errno != 0 ? errno : EIO; }

// Copies a fixed-size kernel text field up to its first zero byte, or whole when it has none, so a
// field filled to the end is not read past its size.
std::string text_of(const __u8* bytes, std::size_t size) {
  std::size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// An open node's descriptor, shared by the device and its streams' buffers.
struct node_fd {
  node_fd(std::shared_ptr<v4l2_system> system, int fd) : system(std::move(system)), fd(fd) {}
  // Runs when the last holder lets go, which may be a picture released long after its device
  // object was destroyed.
  ~node_fd() { system->close(fd); }
  std::shared_ptr<v4l2_system> system;
  int fd;
};

// One run of streaming: the mapped buffers live as long as the run or the last buffer handed out.
struct stream_run {
  // One mapped driver buffer; its position in `mappings` is the driver's buffer index, which is
  // how the capture loop finds the memory of a dequeued picture.
  struct mapping {
    void* address = nullptr;
    std::size_t length = 0;
  };
  explicit stream_run(std::shared_ptr<node_fd> fd) : fd(std::move(fd)) {}
  // The descriptor member is still alive in this body, so the unmapping goes through the same seam
  // that made the mappings. A failed start has already emptied the list through release_buffers,
  // and nothing is unmapped twice.
  ~stream_run() {
    for (const mapping& m : mappings)
      if (m.address) fd->system->munmap(m.address, m.length);
  }
  // Gives a buffer back to the driver while the run streams.
  void requeue(std::uint32_t index) {
    // Pictures may be released on a thread of the callee's choosing, so the lock makes the test
    // and the queueing one step against stop(). Once the stream is off, a late release leaves the
    // driver alone and only drops its hold on the run.
    std::lock_guard lock(mutex);
    if (!streaming) return;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    fd->system->ioctl(fd->fd, VIDIOC_QBUF, &b);
  }

  std::shared_ptr<node_fd> fd;
  std::vector<mapping> mappings;
  std::mutex mutex;
  bool streaming = false;
};

class v4l2_device final : public video_device {
 public:
  v4l2_device(std::shared_ptr<node_fd> fd, video_node node) : fd_(std::move(fd)), node_(std::move(node)) {}
  ~v4l2_device() override { stop(); }

  const video_node& node() const override { return node_; }

  // Walks formats, then sizes, then intervals, each by a rising index until the driver answers
  // EINVAL. With two formats, indexes 0 and 1 are described and index 2 ends the walk with 0.
  // Another error ends it at once, leaving in `out` the entries gathered so far.
  int enumerate(std::vector<format_size>& out) override {
    out.clear();
    for (__u32 f = 0;; ++f) {
      v4l2_fmtdesc desc{};
      desc.index = f;
      desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (call(VIDIOC_ENUM_FMT, &desc) < 0) return end_of_list();
      for (__u32 s = 0;; ++s) {
        v4l2_frmsizeenum size{};
        size.index = s;
        size.pixel_format = desc.pixelformat;
        if (call(VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
          if (int e = end_of_list(); e != 0) return e;
          // The sizes of this format are exhausted; the outer loop goes on to the next format. A
          // format refused at size index 0 adds no entry.
          break;
        }
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          if (int e = add_size(out, desc.pixelformat, size.discrete.width, size.discrete.height); e != 0) return e;
        } else {
          // A range of sizes: its two ends stand for it.
          if (int e = add_size(out, desc.pixelformat, size.stepwise.min_width, size.stepwise.min_height); e != 0) return e;
          if (int e = add_size(out, desc.pixelformat, size.stepwise.max_width, size.stepwise.max_height); e != 0) return e;
          // A stepwise or continuous range is described by index 0 alone, so there is no further
          // index to ask for.
          break;
        }
      }
    }
  }

  int get_format(stream_format& out) override {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (call(VIDIOC_G_FMT, &f) < 0) return last_error();
    out = format_of(f);
    return 0;
  }

  int set_format(stream_format& format) override {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = format.fourcc;
    f.fmt.pix.width = format.width;
    f.fmt.pix.height = format.height;
    // Leaves the field order to the driver. The zeroed bytes per line likewise asks for no padding
    // of its own, and the driver fills in the real row length.
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (call(VIDIOC_S_FMT, &f) < 0) return last_error();
    // The driver may settle on a nearby size instead of failing, so the caller's request is
    // overwritten: 1900x1000 asked may come back as 1920x1080. On an error the request is left as
    // it was.
    format = format_of(f);
    return 0;
  }

  int get_frame_interval(fraction& interval) override {
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (call(VIDIOC_G_PARM, &p) < 0) return last_error();
    interval = {p.parm.capture.timeperframe.numerator, p.parm.capture.timeperframe.denominator};
    return 0;
  }

  int set_frame_interval(fraction& interval) override {
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    p.parm.capture.timeperframe.numerator = interval.numerator;
    p.parm.capture.timeperframe.denominator = interval.denominator;
    if (call(VIDIOC_S_PARM, &p) < 0) return last_error();
    // The driver rounds to an interval it supports, so the value read back can differ from the one
    // asked; 1/29 may become 1/30.
    interval = {p.parm.capture.timeperframe.numerator, p.parm.capture.timeperframe.denominator};
    return 0;
  }

  int start(unsigned buffers, frame_callback on_frame, error_callback on_error) override {
    // Ends a running stream or a pending retry first, so a device has at most one run and a second
    // start replaces the first.
    stop();
    return pending_start_.start(
        "the capture thread of [" + node_.node.path + "]",
        [this, buffers, on_frame, on_error](std::string& reason) { return start_stream(buffers, on_frame, on_error, reason); },
        on_error);
  }

  void stop() override {
    // Comes before the test of `run_`: a retry on the timer's thread could otherwise create a run
    // just after this call found none.
    pending_start_.cancel();
    if (!run_) return;
    // Set before the wake-up, so the loop sees it whichever of its checks it reaches next. The
    // eventfd is never read, so it stays readable and a poll entered later returns at once too.
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    // A callback may call stop() on the capture thread, which cannot join itself; it is detached
    // below instead. A loop that ended by itself after an error still leaves a joinable thread and
    // a set `run_`, which are cleared here.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    if (thread_.joinable()) thread_.detach();
    {
      // Clearing the flag and turning the stream off under one lock keeps a concurrent requeue
      // from queueing a buffer between the two or after them.
      std::lock_guard lock(run_->mutex);
      run_->streaming = false;
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      call(VIDIOC_STREAMOFF, &type);
    }
    ::close(wake_);
    wake_ = -1;
    run_.reset();
  }

 private:
  // Buffers requested, mapped and queued, the stream on and the capture thread handing out its
  // frames: 0, an errno value, or no_thread once every step is taken back for want of a thread.
  int start_stream(unsigned buffers, const frame_callback& on_frame, const error_callback& on_error,
                   std::string& refusal) {
    stream_format format;
    if (int e = get_format(format); e != 0) return e;
    auto run = std::make_shared<stream_run>(fd_);
    v4l2_requestbuffers request{};
    request.count = buffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (call(VIDIOC_REQBUFS, &request) < 0) return last_error();
    if (request.count == 0) return ENOMEM;
    // The driver may grant a different number than asked, so the loop follows the count it wrote
    // back: 4 requested and 2 granted maps two buffers.
    for (__u32 i = 0; i < request.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (call(VIDIOC_QUERYBUF, &b) < 0) return release_buffers(last_error());
      void* address = fd_->system->mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_->fd, b.m.offset);
      if (address == MAP_FAILED) return release_buffers(last_error(), run);
      run->mappings.push_back({address, b.length});
      // Buffers are queued before streaming starts, so the driver has somewhere to put its first
      // pictures.
      if (call(VIDIOC_QBUF, &b) < 0) return release_buffers(last_error(), run);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (call(VIDIOC_STREAMON, &type) < 0) return release_buffers(last_error(), run);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      int e = last_error();
      call(VIDIOC_STREAMOFF, &type);
      return release_buffers(e, run);
    }
    // The flag, `run_` and `stopping_` are set before the thread exists: it may deliver a picture
    // at once, whose release must be able to requeue and whose callback may call stop().
    run->streaming = true;
    run_ = run;
    stopping_ = false;
    const bool started = util::try_start_thread(
        thread_,
        [this, run, format, on_frame, on_error] {
          pthread_setname_np(pthread_self(), capture_thread_name);
          capture_loop(run, format, on_frame, on_error);
        },
        &refusal);
    if (started) return 0;
    // Undoes the steps in reverse: no more requeues, stream off, wake-up closed, then memory
    // unmapped and buffers freed. The no_thread answer makes the retry call start_stream again
    // from the beginning.
    run->streaming = false;
    run_.reset();
    call(VIDIOC_STREAMOFF, &type);
    ::close(wake_);
    wake_ = -1;
    return release_buffers(stream_start_retry::no_thread, run);
  }

  int call(unsigned long request, void* argument) {
    // Clears a stale errno, so a seam that fails without setting one is reported as EIO rather
    // than as the error of an earlier call.
    errno = 0;
    return fd_->system->ioctl(fd_->fd, request, argument);
  }
  // EINVAL ends an enumeration; anything else is a failure.
  static int end_of_list() { return errno == EINVAL ? 0 : last_error(); }

  // Adds one size with its intervals. A size whose first interval index already gives EINVAL is
  // still added, with an empty list; on another error the size is not added.
  int add_size(std::vector<format_size>& out, __u32 fourcc, __u32 width, __u32 height) {
    format_size entry{fourcc, width, height, {}};
    for (__u32 i = 0;; ++i) {
      v4l2_frmivalenum interval{};
      interval.index = i;
      interval.pixel_format = fourcc;
      interval.width = width;
      interval.height = height;
      if (call(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) {
        if (int e = end_of_list(); e != 0) return e;
        break;
      }
      frame_interval value;
      if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        // Intervals are times per frame, not rates: 30 frames a second is 1/30. The type stays at
        // its default, discrete, and the step at 0/0.
        value.min = value.max = {interval.discrete.numerator, interval.discrete.denominator};
      } else {
        value.type = interval.type == V4L2_FRMIVAL_TYPE_STEPWISE ? frame_interval::kind::stepwise
                                                                 : frame_interval::kind::continuous;
        value.min = {interval.stepwise.min.numerator, interval.stepwise.min.denominator};
        value.max = {interval.stepwise.max.numerator, interval.stepwise.max.denominator};
        value.step = {interval.stepwise.step.numerator, interval.stepwise.step.denominator};
      }
      entry.intervals.push_back(value);
    }
    out.push_back(std::move(entry));
    return 0;
  }

  static stream_format format_of(const v4l2_format& f) {
    return {f.fmt.pix.pixelformat, f.fmt.pix.width, f.fmt.pix.height, f.fmt.pix.bytesperline, f.fmt.pix.sizeimage};
  }

  // Takes the error by value, so the caller's last_error() is read before the call below resets
  // errno. Unmapping comes first because a driver may refuse to free buffers that are still
  // mapped; a request for zero buffers then frees them.
  int release_buffers(int error, const std::shared_ptr<stream_run>& run = nullptr) {
    if (run) {
      for (auto& m : run->mappings) fd_->system->munmap(m.address, m.length);
      run->mappings.clear();
    }
    v4l2_requestbuffers none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    call(VIDIOC_REQBUFS, &none);
    return error;
  }

  void capture_loop(const std::shared_ptr<stream_run>& run, const stream_format& format,
                    const frame_callback& on_frame, const error_callback& on_error) {
    while (!stopping_) {
      // Waits without a timeout on the device and the eventfd, so only a picture, a device
      // condition or stop() wakes the thread. A device error also ends the wait and shows up as a
      // failed dequeue.
      pollfd fds[2] = {{fd_->fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        if (on_error) on_error(last_error());
        return;
      }
      if (fds[1].revents || stopping_) return;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (call(VIDIOC_DQBUF, &b) < 0) {
        // The descriptor is non-blocking, so a wake-up without a finished picture gives EAGAIN and
        // the loop waits again.
        if (errno == EAGAIN) continue;
        if (on_error && !stopping_) on_error(last_error());
        return;
      }
      if (b.index >= run->mappings.size()) continue;
      const auto& m = run->mappings[b.index];
      // Zero bytes used is taken as a full buffer, and a larger count is cut to the mapping: with
      // a length of 614400, both 0 and 700000 give 614400.
      std::size_t used = std::min<std::size_t>(b.bytesused != 0 ? b.bytesused : m.length, m.length);
      std::uint32_t index = b.index;
      // A picture the driver marks as damaged, or one shorter than a raw picture of the stream's
      // layout, goes straight back: the gap it leaves in the sequence counts it as dropped.
      if ((b.flags & V4L2_BUF_FLAG_ERROR) != 0 ||
          used < minimum_picture_bytes(format.fourcc, format.width, format.height, format.bytes_per_line)) {
        // No picture object exists yet whose release would return the buffer, so it is queued by
        // hand. YUYV at 640x480 with 1280-byte rows needs 614400 bytes, so 600000 is turned back;
        // MJPG has a minimum of 0 and is not dropped for its length.
        run->requeue(index);
        continue;
      }
      captured_frame frame;
      frame.buffer = frame_buffer::over(layout_of(format.fourcc, format.width, format.height, format.bytes_per_line),
                                        static_cast<std::uint8_t*>(m.address), used,
                                        [run, index] { run->requeue(index); });
      // Seconds and microseconds become nanoseconds: 5 s and 250000 us give 5250000000. The sum is
      // stored even when the driver's clock is not monotonic, so readers must look at
      // `timestamp_valid` first.
      std::int64_t ns = static_cast<std::int64_t>(b.timestamp.tv_sec) * 1000000000 + b.timestamp.tv_usec * 1000;
      frame.timestamp_valid = (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC && ns > 0;
      frame.timestamp = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
      frame.sequence = b.sequence;
      if (on_frame) on_frame(frame);
      // Drops the maker's reference. If the callback retained nothing, this is the last one and
      // the buffer is requeued here, on the capture thread.
      frame.buffer->release();
    }
  }

  std::shared_ptr<node_fd> fd_;
  video_node node_;
  std::shared_ptr<stream_run> run_;
  // Atomic because the capture thread reads it while stop() writes it from another thread.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  int wake_ = -1;
  // Last: its tries use every field above.
  stream_start_retry pending_start_;
};

// A node's capabilities through V4L2; false when it captures no video.
bool query_capture_node(v4l2_system& system, const std::string& path, video_node& node, int& error) {
  int fd = system.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return false;
  }
  v4l2_capability cap{};
  errno = 0;
  bool ok = system.ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  error = ok ? 0 : last_error();
  system.close(fd);
  if (!ok) return false;
  // `capabilities` covers the whole device, `device_caps` this node alone. A camera's metadata
  // node can show capture in the first and not in the second, so the second wins when the driver
  // provides it.
  std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  node.card = text_of(cap.card, sizeof cap.card);
  node.bus_info = text_of(cap.bus_info, sizeof cap.bus_info);
  node.driver = text_of(cap.driver, sizeof cap.driver);
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

// Reads a sysfs attribute as hexadecimal without a prefix: "0a1b" gives 2587. A missing attribute
// or one without hex digits gives 0.
std::uint16_t hex_attribute(udev_device* d, const char* name) {
  const char* text = udev_device_get_sysattr_value(d, name);
  if (!text) return 0;
  return static_cast<std::uint16_t>(std::strtoul(text, nullptr, 16));
}

// The node of a udev video4linux device; nullopt for one that captures no video.
std::optional<video_node> describe(v4l2_system& system, udev_device* d) {
  const char* devnode = udev_device_get_devnode(d);
  if (!devnode) return std::nullopt;
  video_node node;
  node.node.id = next_node_id();
  node.node.path = devnode;
  int error = 0;
  if (!query_capture_node(system, devnode, node, error)) {
    // A node this user may not open is still listed when udev says it captures.
    const char* caps = udev_device_get_property_value(d, "ID_V4L_CAPABILITIES");
    // A node that answered and does not capture is left out whatever udev says; udev's word counts
    // only when the query failed. Such a node has an empty bus_info and driver.
    if (error == 0 || !caps || std::string(caps).find(":capture:") == std::string::npos) return std::nullopt;
    const char* product = udev_device_get_property_value(d, "ID_V4L_PRODUCT");
    node.card = product ? product : "";
  }
  // The parent belongs to `d` in libudev, so it is used without being released here.
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) {
    node.usb = true;
    node.vendor_id = hex_attribute(usb, "idVendor");
    node.product_id = hex_attribute(usb, "idProduct");
    const char* serial = udev_device_get_sysattr_value(usb, "serial");
    node.serial = serial ? serial : "";
    node.location_id = udev_usb_location_id(usb);
  }
  node.node.properties = {{"card", node.card}, {"bus_info", node.bus_info}};
  // The USB keys are left out for other nodes, so a missing key differs from an id of 0.
  if (node.usb) {
    node.node.properties["idVendor"] = node.vendor_id;
    node.node.properties["idProduct"] = node.product_id;
    node.node.properties["locationID"] = node.location_id;
    node.node.properties["kUSBSerialNumberString"] = node.serial;
  }
  return node;
}

class native_video_service final : public video_service {
 public:
  explicit native_video_service(std::shared_ptr<v4l2_system> system) : system_(std::move(system)) {}

  std::vector<video_node> nodes() override {
    std::vector<video_node> out;
    for_each_udev_device("video4linux", [&](udev_device* d) {
      if (auto node = describe(*system_, d)) out.push_back(std::move(*node));
    });
    return out;
  }

  watch_ptr watch(node_callback arrival, node_callback removal) override {
    // The watch gets its own reference to the system, so its describing function does not depend
    // on this service staying alive.
    auto system = system_;
    return std::make_unique<udev_subsystem_watch<video_node>>(
        "video4linux", "hvx.video.watch", [system](udev_device* d) { return describe(*system, d); }, std::move(arrival),
        std::move(removal));
  }

  std::unique_ptr<video_device> open(const video_node& node, int& error) override {
    return open_v4l2_device(system_, node, error);
  }

 private:
  std::shared_ptr<v4l2_system> system_;
};

}  // namespace

std::shared_ptr<v4l2_system> kernel_v4l2_system() {
  static auto system = std::make_shared<kernel_system>();
  return system;
}

std::unique_ptr<video_device> open_v4l2_device(std::shared_ptr<v4l2_system> system, const video_node& node,
                                               int& error) {
  if (!system) system = kernel_v4l2_system();
  errno = 0;
  // Non-blocking mode is what lets the capture loop's dequeue return EAGAIN instead of hanging
  // where stop() could not wake it.
  int fd = system->open(node.node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return nullptr;
  }
  error = 0;
  return std::make_unique<v4l2_device>(std::make_shared<node_fd>(std::move(system), fd), node);
}

std::shared_ptr<video_service> make_native_video_service(std::shared_ptr<v4l2_system> system) {
  // A null system selects the kernel's calls here, since describe() dereferences the pointer
  // without a test.
  return std::make_shared<native_video_service>(system ? std::move(system) : kernel_v4l2_system());
}

}  // namespace hvx::platform::capture
