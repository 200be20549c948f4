// HID devices of the platform's HID layer as the daemon uses them: the process-wide context
// around enumeration, opening and closing, and the interrupt thread with its retry ladder.
#include "hvx/hid/hid_device.hpp"

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "common/util/utf8_text.h"
#include "hvx/core/logger.hpp"
#include "hvx/core/thread_start.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::hid {

// Lists, opens and drives HID devices over the platform's HID layer. An enumerator or an open
// first takes the shared context, whose lock covers listing, opening and closing. An open wraps
// the platform connection in a transport and gives it to an Impl, which sends and fetches reports
// on the caller's thread. Interrupt reports go from the connection into the transport's queue, and
// from there through the Impl's own thread to the callbacks. That thread has to be stopped before
// the callbacks or the transport change, so every restart and the destructor begin with
// StopThread.
std::string ToString(const wchar_t* text) {
  if (!text) return {};
  return ToString(std::wstring_view(text));
}

// Each wide character is one code point (UTF-32, as hidapi gives its strings), written as UTF-8
// whatever the locale: the daemon sets none, and in the C locale every character past ASCII would
// fail to convert.
std::string ToString(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    // Surrogates (0xD800 to 0xDFFF) and values past 0x10FFFF are replaced. The unsigned cast sends
    // a negative wchar_t the same way, as it becomes a huge number.
    const bool scalar = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    util::append_utf8(out, scalar ? static_cast<char32_t>(code) : U'\uFFFD');
  }
  return out;
}

namespace {

// Decodes with the multibyte rules of the current C locale, so the result for bytes past ASCII
// depends on that locale.
std::wstring Widen(const std::string& text) {
  std::wstring out;
  std::mbstate_t state{};
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    wchar_t c;
    std::size_t n = std::mbrtowc(&c, at, static_cast<std::size_t>(end - at), &state);
    // mbrtowc reports an invalid or a cut-off sequence as (size_t)-1 or -2, both larger than what
    // is left, and a NUL as 0. Each takes one byte as its own character: an invalid FF becomes
    // U+00FF. The state is cleared because a failed conversion leaves it unusable.
    if (n == 0 || n > static_cast<std::size_t>(end - at)) {  // not valid in this locale: byte by byte
      out.push_back(static_cast<unsigned char>(*at));
      ++at;
      state = {};
      continue;
    }
    out.push_back(c);
    at += n;
  }
  return out;
}

// A missing key and a value of another type both read as empty text.
std::string Text(const nlohmann::json& p, const char* key) {
  auto it = p.find(key);
  return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON integer counts; a number written as a string gives the fallback.
long long Number(const nlohmann::json& p, const char* key, long long fallback) {
  auto it = p.find(key);
  return it != p.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}

constexpr int interrupt_timeout_ms = 1000;
// Counts failures in a row, the last one included: five failures have four pauses between them, so
// a device that fails at once is given up after about 4 s.
constexpr int read_retries = 5;
constexpr auto retry_pause = std::chrono::seconds(1);
// Interrupt reports held for a device whose callbacks are not reading, as the kernel holds them.
constexpr std::size_t queued_reports = 64;

// A connection of the platform layer as a transport: its interrupt reports queue up until the
// interrupt thread takes them; once the device is gone every read fails.
class ConnectionTransport final : public Device::Transport {
 public:
  explicit ConnectionTransport(std::unique_ptr<platform::hid::hid_connection> connection)
      : connection_(std::move(connection)) {
    // Started in the body, not in the initializer list: the callbacks use the mutex, the queue and
    // the flags, which are declared after connection_ and so constructed later. They hold `this`,
    // so the object must stay at its address.
    connection_->start(
        [this](std::vector<std::uint8_t> report) {
          std::lock_guard lock(mutex_);
          // A full queue loses its oldest report, so the newest 64 are kept.
          if (queue_.size() == queued_reports) queue_.pop_front();
          queue_.push_back(std::move(report));
          ready_.notify_all();
        },
        [this] {
          std::lock_guard lock(mutex_);
          gone_ = true;
          ready_.notify_all();
        });
  }
  // Members are destroyed in reverse order, connection_ last, so the connection is stopped here
  // while the queue and mutex its callbacks use still exist.
  ~ConnectionTransport() override { connection_->stop(); }

  int Write(std::span<const std::uint8_t> report) override {
    if (report.empty()) return Fail("no report id to send");
    const std::uint8_t id = report[0];
    platform::hid::hid_failure failure;
    // Id 0 stands for a device without report ids, so that byte is not passed on: {0, 5, 6} goes
    // out as 5, 6, while {0x41, 1, 0} goes out whole. The count returned includes the id byte in
    // both cases.
    if (!connection_->set_output_report(id, id == 0 ? report.subspan(1) : report, failure)) return Fail(failure.text);
    return static_cast<int>(report.size());
  }

  int GetInputReport(std::span<std::uint8_t> report) override {
    const std::uint8_t id = report[0];
    std::vector<std::uint8_t> data;
    std::string error;
    // For id 0 one byte of the buffer is kept for the id: of 64 bytes, 63 are left for data.
    const std::size_t room = id == 0 ? report.size() - 1 : report.size();
    if (!connection_->get_input_report(id, room, data, error)) return Fail(error);
    std::size_t at = id == 0 ? 1 : 0;  // hidapi puts the id 0 in front of a report without ids
    // A reply longer than the room is cut, so the copy cannot run past the caller's buffer.
    if (data.size() > report.size() - at) data.resize(report.size() - at);
    std::copy(data.begin(), data.end(), report.begin() + static_cast<std::ptrdiff_t>(at));
    return static_cast<int>(data.size() + at);
  }

  int ReadTimeout(std::span<std::uint8_t> report, int milliseconds) override {
    std::unique_lock lock(mutex_);
    // The condition is looked at before the first wait, so a report, a loss or an Interrupt that
    // came earlier ends the read at once.
    ready_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                    [&] { return !queue_.empty() || gone_ || interrupted_; });
    // An interrupt goes before waiting reports, which stay queued for the next read. The flag is
    // used up here, so one Interrupt ends one read.
    if (interrupted_) {
      interrupted_ = false;
      return 0;
    }
    // Looked at before gone_, so reports that arrived ahead of the loss are still delivered.
    if (!queue_.empty()) {
      auto next = std::move(queue_.front());
      queue_.pop_front();
      std::size_t n = std::min(next.size(), report.size());
      std::copy_n(next.begin(), n, report.begin());
      return static_cast<int>(n);
    }
    // gone_ is never cleared: once the queue is empty, each later read fails without waiting.
    // error_ is set directly because Fail would lock the mutex already held here.
    if (gone_) {
      error_ = "the device is gone";
      return -1;
    }
    return 0;
  }

  std::string Error() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }

  void Interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    ready_.notify_all();
  }

 private:
  // Takes the mutex itself, so it must not be called with the mutex held.
  int Fail(std::string text) {
    std::lock_guard lock(mutex_);
    error_ = std::move(text);
    return -1;
  }

  std::unique_ptr<platform::hid::hid_connection> connection_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool gone_ = false;
  bool interrupted_ = false;
  std::string error_;
};

}  // namespace

// The process-wide HID instance: the platform's HID layer and the one lock around listing,
// opening and closing. Shared by every enumerator and open device; made again once all let go.
class HidContext {
 public:
  static std::shared_ptr<HidContext> Get() {
    static std::mutex guard;
    static std::weak_ptr<HidContext> current;
    std::lock_guard lock(guard);
    // Only a weak reference is kept here, so the context lives as long as its users. A failed
    // start stores nothing, and the next call tries again.
    if (auto context = current.lock()) return context;
    auto service = platform::hid::shared_hid_service();
    if (!service) throw HidRuntimeError("HID: Failed to initialize hidapi library");
    auto context = std::shared_ptr<HidContext>(new HidContext(std::move(service)));
    current = context;
    return context;
  }

  std::mutex& mutex() { return mutex_; }
  // The callers in this file hold mutex() while they use the service.
  platform::hid::hid_service& service() { return *service_; }

 private:
  explicit HidContext(std::shared_ptr<platform::hid::hid_service> service) : service_(std::move(service)) {}
  std::shared_ptr<platform::hid::hid_service> service_;
  std::mutex mutex_;
};

DeviceEnumerator::DeviceEnumerator() : DeviceEnumerator(UsbId{}, 0, 0) {}
DeviceEnumerator::DeviceEnumerator(UsbId id) : DeviceEnumerator(id, 0, 0) {}

DeviceEnumerator::DeviceEnumerator(UsbId id, std::uint16_t usage_page, std::uint16_t usage_id)
    : context_(HidContext::Get()) {
  entries_.reserve(4);
  std::vector<platform::device_node> nodes;
  {
    // The lock covers only the listing; the filtering below works on the local vector.
    std::lock_guard lock(context_->mutex());
    nodes = context_->service().devices();
    if (nodes.empty()) unreachable_ = context_->service().unreachable();
  }
  auto keep = [](long long filter, long long value) { return filter == 0 || filter == value; };
  for (const auto& node : nodes) {
    const auto& p = node.properties;
    DeviceInfo info;
    info.path_ = node.path;
    info.serial_number_ = Widen(Text(p, "SerialNumber"));
    info.friendly_name_ = Widen(Text(p, "Product"));
    info.manufacturer_ = Widen(Text(p, "Manufacturer"));
    // A missing id reads as 0, which any non-zero filter then rejects.
    info.usb_id_ = {static_cast<std::uint16_t>(Number(p, "VendorID", 0)), static_cast<std::uint16_t>(Number(p, "ProductID", 0))};
    info.interface_number_ = static_cast<int>(Number(p, "bInterfaceNumber", -1));
    if (!keep(id.vendor_id, info.usb_id_.vendor_id) || !keep(id.product_id, info.usb_id_.product_id)) continue;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    if (auto it = p.find("DeviceUsagePairs"); it != p.end() && it->is_array()) {
      for (const auto& pair : *it)
        pairs.emplace_back(static_cast<std::uint16_t>(Number(pair, "DeviceUsagePage", 0)),
                           static_cast<std::uint16_t>(Number(pair, "DeviceUsage", 0)));
    }
    // The pair 0, 0 passes only when both usage filters are zero, so a search for a given usage
    // leaves such a node out.
    if (pairs.empty()) pairs.emplace_back(0, 0);  // a node whose collections are unknown: one entry
    // One info is reused for all collections of the node; each push stores a copy with its own
    // usage.
    for (auto [page, usage] : pairs) {
      if (!keep(usage_page, page) || !keep(usage_id, usage)) continue;
      info.usage_page_ = page;
      info.usage_id_ = usage;
      entries_.push_back(info);
    }
  }
}

DeviceEnumerator::~DeviceEnumerator() = default;
DeviceEnumerator::DeviceEnumerator(DeviceEnumerator&&) noexcept = default;
DeviceEnumerator& DeviceEnumerator::operator=(DeviceEnumerator&&) noexcept = default;

const DeviceInfo& DeviceEnumerator::Get(std::size_t index) const {
  if (index >= size())
    throw std::out_of_range("HID: Device info index is out of device list range: " + std::to_string(index) + " of " +
                            std::to_string(size()));
  return entries_[index];
}


namespace {

// Lists the nodes afresh instead of relying on an earlier enumeration, so a device unplugged since
// then is reported as not found. Listing and opening share one hold of the lock.
std::unique_ptr<Device::Impl> OpenPath(const char* path) {
  auto context = HidContext::Get();
  if (!path) throw std::invalid_argument("HID: Cannot open NULL path to HID device");
  std::unique_ptr<Device::Transport> transport;
  std::string serial;
  {
    std::lock_guard lock(context->mutex());
    std::string error = "no HID device at this path";
    for (const auto& node : context->service().devices()) {
      if (node.path != path) continue;
      if (auto connection = context->service().open(node, error)) {
        transport = std::make_unique<ConnectionTransport>(std::move(connection));
        serial = Text(node.properties, "SerialNumber");
      }
      // The first node with this path decides: if its open fails, no other is tried.
      break;
    }
    if (!transport) throw HidRuntimeError(std::string("HID: Failed to open HID device") + path + ": " + error);
  }
  return std::make_unique<Device::Impl>(std::move(transport), serial, context);
}

}  // namespace

// The context may be null, as for a transport that does not come from the platform layer.
Device::Impl::Impl(std::unique_ptr<Transport> transport, std::string serial_number, std::shared_ptr<HidContext> context)
    : context_(std::move(context)), transport_(std::move(transport)), serial_number_(std::move(serial_number)) {}

Device::Impl::~Impl() {
  // The thread uses the transport and the callbacks, so it is joined before either is released.
  StopThread();
  on_report_ = nullptr;
  on_error_ = nullptr;
  // Destroying the transport closes the connection, which belongs under the context's lock.
  // context_ is still held here, so the mutex outlives the guard.
  if (context_) {
    std::lock_guard lock(context_->mutex());
    transport_.reset();
  }
  // Has an effect only without a context; otherwise the pointer is already null.
  transport_.reset();
}

int Device::Impl::WriteOutputReport(std::span<const std::uint8_t> report) {
  int written = transport_->Write(report);
  if (written >= 0) return written;
  // An empty report has no byte 0 to name in the message.
  if (report.empty())
    throw HidRuntimeError("HID: " + serial_number_ + ": failed to send output report: " + transport_->Error());
  throw HidRuntimeError("HID: " + serial_number_ + ": failed to send output report id: " + std::to_string(report[0]) +
                        ", size: " + std::to_string(report.size()) + ", error: " + transport_->Error());
}

std::span<const std::uint8_t> Device::Impl::ReadInputReport(std::uint8_t report_id) {
  std::fill(std::begin(input_buffer_), std::end(input_buffer_), 0);
  // Tells the transport which report to fetch. For id 0 the connection's transport leaves this
  // byte alone, so the check below still matches.
  input_buffer_[0] = report_id;
  int n = transport_->GetInputReport(input_buffer_);
  if (n < 0) throw HidRuntimeError("HID: " + serial_number_ + ": failed to get input report: " + transport_->Error());
  if (input_buffer_[0] != report_id)
    throw HidRuntimeError("HID: " + serial_number_ + ": failed to get input report: requested report id " +
                          std::to_string(report_id) + " but got " + std::to_string(input_buffer_[0]));
  return {input_buffer_, static_cast<std::size_t>(n)};
}

// Without the wake-ups the stop sat out the thread's read (up to 1 s) or its retry pause (1 s):
// a camera's teardown, which stops two of these threads, took some 2 s.
void Device::Impl::StopThread() {
  {
    // running_ is atomic, yet it is changed under the pause's mutex: otherwise the change and the
    // notify could fall between the thread's check and its wait, and the pause would run its full
    // time.
    std::lock_guard lock(pause_mutex_);
    running_ = false;
  }
  pause_.notify_all();
  // Without a thread no Interrupt is left pending. A thread that ended by itself after its last
  // failure is still joinable and is joined here.
  if (!thread_.joinable()) return;
  // If the thread was in its pause, this flag may stay set; the next thread's first read then
  // returns 0, which the loop passes over.
  transport_->Interrupt();
  thread_.join();
}

void Device::Impl::SetInterruptReportCallback(std::function<void(std::span<const std::uint8_t>)> on_report,
                                              std::function<void(std::string_view)> on_error) {
  // The loop reads the callbacks without a lock, so they are replaced only while no thread runs.
  StopThread();
  on_report_ = std::move(on_report);
  on_error_ = std::move(on_error);
  if (!on_report_ && !on_error_) return;
  // Set before the start, as the loop leaves after its first read if it finds this false.
  running_ = true;
  try {
    thread_ = StartThread("the HID interrupt reports of " + serial_number_, [this] { InterruptThreadLoop(); });
  } catch (const ThreadRefusedError&) {
    // Nothing reads: the callbacks stay unset, and the caller is told.
    running_ = false;
    on_report_ = nullptr;
    on_error_ = nullptr;
    throw;
  }
}

void Device::Impl::InterruptThreadLoop() {
  int retries = read_retries;
  for (;;) {
    int n = transport_->ReadTimeout(interrupt_buffer_, interrupt_timeout_ms);
    // Looked at before the result: a report or failure that comes in during a stop is dropped,
    // with no callback.
    if (!running_) return;
    if (n == -1) {
      std::string error = transport_->Error();
      if (retries > 1) {
        HVX_LOG_WARNING().SetAutoSpace(false)
            << "HID: " << serial_number_ << ": Error reading HID interrupt report (will retry): " << error;
        {
          std::unique_lock lock(pause_mutex_);
          // True means a stop came during the pause: the thread ends without another read.
          if (pause_.wait_for(lock, retry_pause, [&] { return !running_; })) return;
        }
        --retries;
        continue;
      }
      HVX_LOG_ERROR().SetAutoSpace(false)
          << "HID: " << serial_number_ << ": Error reading HID interrupt report (stop trying): " << error;
      // The last act of the thread: nothing reads until SetInterruptReportCallback is called
      // again.
      if (on_error_) on_error_(error);
      return;
    }
    // A time-out leaves the count as it is, so failure, time-out, failure counts as two in a row.
    // Only a report restores all five.
    if (n < 1) continue;
    retries = read_retries;
    // The span points into the buffer the next read overwrites, so a callback must copy what it
    // keeps.
    if (on_report_) on_report_(std::span<const std::uint8_t>(interrupt_buffer_, static_cast<std::size_t>(n)));
  }
}

Device::Device(const char* path) : impl_(OpenPath(path)) {}
Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The Impl stays at its address, so a running interrupt thread, which holds a pointer to it, is
// not disturbed. The moved-from Device has no Impl and must not be used for reports.
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&& other) noexcept {
  // Stops the thread and closes the device held so far before the other one is taken over.
  impl_.reset();
  impl_ = std::move(other.impl_);
  return *this;
}
Device::~Device() = default;

int Device::WriteOutputReport(std::span<const std::uint8_t> report) { return impl_->WriteOutputReport(report); }
std::span<const std::uint8_t> Device::ReadInputReport(std::uint8_t report_id) { return impl_->ReadInputReport(report_id); }
void Device::SetInterruptReportCallback(std::function<void(std::span<const std::uint8_t>)> on_report,
                                        std::function<void(std::string_view)> on_error) {
  impl_->SetInterruptReportCallback(std::move(on_report), std::move(on_error));
}

}  // namespace hvx::hid
