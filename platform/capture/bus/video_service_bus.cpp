// Video capture nodes of the device bus: the emulator's `video` devices. A stream's frames arrive
// as events on the bus reader's thread and are handed out, and their buffers given back, on the
// capture thread, since the reader may not send requests.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "../frame_buffer.hpp"
#include "../stream_start.hpp"
#include "common/util/thread_start.h"
#include "platform/bus/client.hpp"
#include "platform/bus/reachable.hpp"
#include "platform/bus/watch.hpp"
#include "platform/capture/video_device.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::platform::capture {
namespace {

// Lists, watches and opens the video devices found on the bus, and turns a device's frame events
// into captured frames. A stream works through two queues under one mutex: on_event fills the
// first with events, give_back fills the second with the sequence numbers of released buffers, and
// stream_loop drains both. Every try to start takes a new run number, which tells a buffer
// released late from one of the present stream. Format and interval are kept as the device
// answered them, not as they were asked for.
constexpr char capture_thread_name[] = "hvx.uvc.capture";

// The errno value of a failed answer: the emulator's code when it sent one, else EIO.
int error_of(const bus::answer& a) {
  // A stall is settled before the code is looked at, so a code sent along with it is not used.
  // EPIPE is also what Linux reports for a stalled USB endpoint.
  if (a.status == bus::answer::kind::stall) return EPIPE;
  return a.code > 0 ? a.code : EIO;
}

// Takes exactly two unsigned integers: [1, 30] gives 1/30, while [-1, 30], [1.5, 30] and the null
// that callers pass for a missing member give nullopt.
std::optional<fraction> fraction_member(const nlohmann::json& j) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_number_unsigned() || !j[1].is_number_unsigned()) return std::nullopt;
  return fraction{j[0].get<std::uint32_t>(), j[1].get<std::uint32_t>()};
}

std::string text_or(const nlohmann::json& object, const char* key) {
  return bus::text_member(object, key).value_or("");
}

video_node node_of(const bus::bus_device& d) {
  video_node node;
  node.node = d.node;
  const nlohmann::json& p = d.node.properties;
  node.card = text_or(p, "card");
  node.bus_info = text_or(p, "bus_info");
  node.driver = text_or(p, "driver");
  auto vendor = bus::int_member(p, "idVendor");
  auto product = bus::int_member(p, "idProduct");
  auto location = bus::int_member(p, "locationID");
  // The USB identity is filled in as a whole or not at all: with a vendor and product but no
  // location, neither the ids nor the serial number are set.
  if (vendor && product && location) {
    node.usb = true;
    node.vendor_id = static_cast<std::uint16_t>(*vendor);
    node.product_id = static_cast<std::uint16_t>(*product);
    node.location_id = static_cast<std::uint32_t>(*location);
    node.serial = text_or(p, "kUSBSerialNumberString");
  }
  return node;
}

// Reads the same members from a listed format, an answer and a frame event. Without a known
// fourcc, a width and a height there is no format; the two sizes are optional and become 0.
std::optional<stream_format> format_member(const nlohmann::json& j) {
  auto fourcc = fourcc_from_text(text_or(j, "fourcc"));
  auto width = bus::int_member(j, "width");
  auto height = bus::int_member(j, "height");
  if (!fourcc || !width || !height) return std::nullopt;
  stream_format f{*fourcc, static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height), 0, 0};
  f.bytes_per_line = static_cast<std::uint32_t>(bus::int_member(j, "bytes_per_line").value_or(0));
  f.image_size = static_cast<std::uint32_t>(bus::int_member(j, "image_size").value_or(0));
  return f;
}

// mutex_ guards the format, the interval, both queues, the two stream flags and run_ once the
// device is open. It is not held during a request or a callback: on_event takes it on the reader's
// thread, and give_back may take it inside a callback.
class bus_video_device final : public video_device {
 public:
  bus_video_device(std::shared_ptr<bus::client> client, video_node node, nlohmann::json description)
      : client_(std::move(client)), node_(std::move(node)), description_(std::move(description)) {}

  ~bus_video_device() override {
    // The order matters: stop() still needs the open handle for its video_stop request, so the
    // handle is closed only after it.
    stop();
    handle_.close();
    if (node_fd_ >= 0) ::close(node_fd_);
  }

  // Opens the device and, while it is open, the file that stands for its node (so that whoever
  // watches the node sees it held, as a kernel node would be).
  int open_device() {
    // The bus knows the device by the part of the path after the first slash: "bus:video/cam" is
    // opened as "cam".
    auto a = client_->open({{"op", "video_open"}, {"device", node_.node.path.substr(node_.node.path.find('/') + 1)}},
                           "video_close", [this](const nlohmann::json& event) { on_event(event); }, handle_);
    if (!a.ok()) return error_of(a);
    if (auto f = format_member(a.data.value("format", nlohmann::json::object()))) format_ = *f;
    if (auto i = fraction_member(a.data.value("interval", nlohmann::json()))) interval_ = *i;
    // Failing to open this file does not fail the device: node_fd_ is then -1 and the destructor
    // has nothing to close.
    if (auto file = bus::text_member(node_.node.properties, "node")) node_fd_ = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    return 0;
  }

  const video_node& node() const override { return node_; }

  // Answers from the description taken when the device was opened, without a request. A format
  // that cannot be read is skipped, and a description without a list gives an empty result and
  // still 0.
  int enumerate(std::vector<format_size>& out) override {
    out.clear();
    auto formats = description_.find("formats");
    if (formats == description_.end() || !formats->is_array()) return 0;
    for (const auto& f : *formats) {
      auto parsed = format_member(f);
      if (!parsed) continue;
      format_size entry{parsed->fourcc, parsed->width, parsed->height, {}};
      for (const auto& i : f.value("intervals", nlohmann::json::array())) {
        if (auto value = fraction_member(i)) entry.intervals.push_back({frame_interval::kind::discrete, *value, *value, {}});
      }
      out.push_back(std::move(entry));
    }
    return 0;
  }

  int get_format(stream_format& out) override {
    std::lock_guard lock(mutex_);
    out = format_;
    return 0;
  }

  int set_format(stream_format& format) override {
    fraction interval;
    {
      // Copied out under a lock that ends before apply(), which locks the same non-recursive mutex
      // itself.
      std::lock_guard lock(mutex_);
      interval = interval_;
    }
    return apply(format, interval);
  }

  int get_frame_interval(fraction& interval) override {
    std::lock_guard lock(mutex_);
    interval = interval_;
    return 0;
  }

  int set_frame_interval(fraction& interval) override {
    stream_format format;
    {
      std::lock_guard lock(mutex_);
      format = format_;
    }
    int e = apply(format, interval);
    if (e == 0) {
      std::lock_guard lock(mutex_);
      // Hands back what the device settled on: if 1/60 was asked for and the answer says [1, 30],
      // the caller's interval becomes 1/30. On failure it is left as passed.
      interval = interval_;
    }
    return e;
  }

  int start(unsigned buffers, frame_callback on_frame, error_callback on_error) override {
    stop();
    // The callbacks are captured by copy because a try may run after start() has returned.
    return pending_start_.start(
        "the capture thread of [" + node_.node.path + "]",
        [this, buffers, on_frame, on_error](std::string& reason) { return start_stream(buffers, on_frame, on_error, reason); },
        on_error);
  }

  void stop() override {
    // Cancelled before anything else, so that a start still waiting for its next try does not
    // bring the stream up again behind this stop.
    pending_start_.cancel();
    {
      std::lock_guard lock(mutex_);
      // A stream ended by an error has streaming_ false but a thread not yet joined, so it passes
      // this test and is cleaned up below. Only a device with neither returns here.
      if (!streaming_ && !thread_.joinable()) return;
      stopping_ = true;
      streaming_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        // A callback that calls stop() runs on the capture thread itself, and a thread cannot join
        // itself.
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    if (handle_) client_->request({{"op", "video_stop"}, {"handle", handle_.number()}});
  }

 private:
  // The device streams into `buffers` buffers and the capture thread hands out its frames: 0, the
  // device's errno value, or no_thread once the stream is stopped again for want of a thread.
  int start_stream(unsigned buffers, const frame_callback& on_frame, const error_callback& on_error,
                   std::string& refusal) {
    {
      std::lock_guard lock(mutex_);
      events_.clear();
      requeue_.clear();
      stopping_ = false;
      // Set before the request, since on_event drops whatever arrives while this is false and the
      // first frames may come before the answer is handled here.
      streaming_ = true;
      ++run_;
    }
    auto a = client_->request({{"op", "video_start"}, {"handle", handle_.number()}, {"buffers", buffers}});
    if (!a.ok()) {
      std::lock_guard lock(mutex_);
      streaming_ = false;
      return error_of(a);
    }
    const bool started = util::try_start_thread(
        thread_,
        [this, on_frame, on_error] {
          // Linux allows a thread name 15 characters and its terminator, and this one has exactly
          // 15. A longer one would be refused and the thread would keep its inherited name.
          pthread_setname_np(pthread_self(), capture_thread_name);
          stream_loop(on_frame, on_error);
        },
        &refusal);
    if (started) return 0;
    {
      std::lock_guard lock(mutex_);
      streaming_ = false;
      events_.clear();
    }
    // The device already streams at this point, but no thread would take its frames or return its
    // buffers.
    client_->request({{"op", "video_stop"}, {"handle", handle_.number()}});
    return stream_start_retry::no_thread;
  }

  // Format and interval travel in one request, so each setter passes the current value of the
  // other. An answer lacking either one gives EIO and leaves the stored values alone.
  int apply(stream_format& format, fraction interval) {
    nlohmann::json request{{"op", "video_set_format"}, {"handle", handle_.number()},
                           {"fourcc", fourcc_text(format.fourcc)}, {"width", format.width},
                           {"height", format.height}, {"interval", {interval.numerator, interval.denominator}}};
    auto a = client_->request(request);
    if (!a.ok()) return error_of(a);
    auto applied = format_member(a.data);
    auto applied_interval = fraction_member(a.data.value("interval", nlohmann::json()));
    if (!applied || !applied_interval) return EIO;
    std::lock_guard lock(mutex_);
    format_ = *applied;
    interval_ = *applied_interval;
    format = format_;
    return 0;
  }

  // On the bus reader's thread: frames and the stream's end wait for the capture thread.
  void on_event(const nlohmann::json& event) {
    {
      std::lock_guard lock(mutex_);
      if (!streaming_) return;
      events_.push_back(event);
    }
    cv_.notify_all();
  }

  void stream_loop(const frame_callback& on_frame, const error_callback& on_error) {
    std::unique_lock lock(mutex_);
    // Read under the lock and kept for the thread's life, so each frame carries the number of the
    // run that delivered it.
    const std::uint64_t run = run_;
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !events_.empty() || !requeue_.empty(); });
      if (stopping_) return;
      // Released buffers go back before the next event is handled, so that the device has buffers
      // to fill even when events are piling up.
      if (!requeue_.empty()) {
        long long seq = requeue_.front();
        requeue_.pop_front();
        lock.unlock();
        client_->request({{"op", "video_queue"}, {"handle", handle_.number()}, {"seq", seq}});
        lock.lock();
        continue;
      }
      nlohmann::json event = std::move(events_.front());
      events_.pop_front();
      lock.unlock();
      const std::string name = event.value("event", std::string());
      if (name == "video_frame") {
        deliver(event, run, on_frame);
      } else if (name == "video_error" || name == "closed") {
        // A missing, zero or negative code is reported as ENODEV. The loop ends here, and the
        // finished thread stays joinable until the next stop() or start().
        int code = static_cast<int>(bus::int_member(event, "code").value_or(ENODEV));
        if (on_error) on_error(code > 0 ? code : ENODEV);
        lock.lock();
        streaming_ = false;
        return;
      }
      lock.lock();
    }
  }

  void deliver(const nlohmann::json& event, std::uint64_t run, const frame_callback& on_frame) {
    auto format = format_member(event);
    auto seq = bus::int_member(event, "seq");
    auto data = bus::bytes_member(event, "data");
    if (!format || !seq || !data) return;
    captured_frame frame;
    // Counted as the kernel counts: frames the camera dropped leave a gap.
    frame.sequence = static_cast<std::uint32_t>(*seq - 1 + bus::int_member(event, "dropped").value_or(0));
    std::int64_t ns = bus::int_member(event, "timestamp_ns").value_or(0);
    frame.timestamp_valid = ns > 0;
    frame.timestamp = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
    const long long number = *seq;
    // A raw picture shorter than the stream's layout goes straight back; the next frame's
    // sequence number counts it as dropped.
    if (data->size() < minimum_picture_bytes(format->fourcc, format->width, format->height, format->bytes_per_line)) {
      give_back(run, number);
      return;
    }
    frame.buffer = frame_buffer::owning(layout_of(format->fourcc, format->width, format->height, format->bytes_per_line),
                                        std::move(*data), [this, run, number] { give_back(run, number); });
    if (on_frame) on_frame(frame);
    // Ends this thread's own hold. If the callback kept none, this is the last release and
    // give_back runs right here; a callback that uses the buffer after returning needs a hold of
    // its own.
    frame.buffer->release();
  }

  // A buffer's last release, on any thread: the capture thread sends it back to the device
  // while the run that delivered it streams.
  void give_back(std::uint64_t run, long long seq) {
    {
      std::lock_guard lock(mutex_);
      // The sequence number means something only to the stream that sent it, so after a stop or a
      // restart it is dropped instead of being queued to the new run.
      if (run != run_ || !streaming_) return;
      requeue_.push_back(seq);
    }
    cv_.notify_all();
  }

  std::shared_ptr<bus::client> client_;
  video_node node_;
  nlohmann::json description_;
  bus::open_handle handle_;
  int node_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  stream_format format_;
  fraction interval_;
  std::deque<nlohmann::json> events_;
  std::deque<long long> requeue_;
  bool streaming_ = false;
  bool stopping_ = false;
  std::uint64_t run_ = 0;
  std::thread thread_;
  // Last: its tries use every field above.
  stream_start_retry pending_start_;
};

class bus_video_service final : public video_service {
 public:
  explicit bus_video_service(bus::client_source source) : source_(std::move(source)) {}

  std::vector<video_node> nodes() override {
    std::vector<video_node> out;
    auto client = source_.get();
    if (!client) return out;
    for (const auto& d : client->devices("video")) out.push_back(node_of(d));
    return out;
  }

  // Never null: without a connection now, it waits for one (bus::client_source).
  watch_ptr watch(node_callback arrival, node_callback removal) override {
    return bus::as_watch(source_.watch_devices(
        "video", [arrival](const bus::bus_device& d) { if (arrival) arrival(node_of(d)); },
        [removal](const bus::bus_device& d) { if (removal) removal(node_of(d)); }));
  }

  std::unique_ptr<video_device> open(const video_node& node, int& error) override {
    const std::string prefix = "bus:video/";
    auto client = source_.get();
    if (!client || node.node.path.rfind(prefix, 0) != 0) {
      error = ENODEV;
      return nullptr;
    }
    auto d = client->find(node.node.path.substr(prefix.size()));
    // An id may belong to a device of another kind, so the kind is checked as well as the path's
    // prefix.
    if (!d || d->kind != "video") {
      error = ENODEV;
      return nullptr;
    }
    // The device shares ownership of the client it was opened through and keeps using that
    // connection, whatever source_ returns later.
    auto device = std::make_unique<bus_video_device>(client, node_of(*d), d->description);
    error = device->open_device();
    if (error != 0) return nullptr;
    return device;
  }

  std::string unreachable() override { return bus::unreachable_through(source_); }

 private:
  bus::client_source source_;
};

}  // namespace

// A null client is no failure: the service is returned all the same, and while its source has no
// connection nodes() is empty and open() gives ENODEV.
std::shared_ptr<video_service> make_bus_video_service(std::shared_ptr<bus::client> client) {
  if (!client) bus::client::given_or_shared(nullptr, "video capture");  // says so when there is no bus now
  return std::make_shared<bus_video_service>(bus::client_source(std::move(client)));
}

}  // namespace hvx::platform::capture
