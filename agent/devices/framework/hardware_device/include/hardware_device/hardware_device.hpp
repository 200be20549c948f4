// A transport owns one open connection to the hardware (a HID collection, an RFCOMM channel, a
// GATT characteristic), reads it on a thread of its own and hands every chunk it reads to a
// callback; it also writes byte strings. HardwareDevice is the base of the three transports:
// the reader thread, the state machine and the gate on writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/util/async_job.h"
#include "common/util/thread_start.h"
#include "common/util/use_gate.h"
#include "hardware_device/device_types.hpp"

namespace hardware_device {

class IHardwareDevice {
 public:
  using data_callback = std::function<bool(const std::vector<std::uint8_t>&)>;
  using stop_callback = std::function<void()>;

  IHardwareDevice() = default;
  IHardwareDevice(const IHardwareDevice&) = delete;
  IHardwareDevice& operator=(const IHardwareDevice&) = delete;
  virtual ~IHardwareDevice() = default;

  virtual bool init() = 0;
  virtual void deinit() = 0;
  virtual void cleanup() = 0;
  virtual void start_reading(data_callback data, stop_callback stop) = 0;
  virtual bool write(const std::vector<std::uint8_t>& bytes) = 0;
  virtual DeviceBus bus() const = 0;
  virtual std::string path() const = 0;
  virtual std::string serial_number() const = 0;
  virtual std::int32_t vid() const = 0;
  virtual std::int32_t pid() const = 0;
  virtual std::int32_t usage_page() const = 0;
  virtual std::int32_t usage() const = 0;
  virtual std::uint16_t max_write_len() const = 0;
  virtual std::string native_id() const = 0;
  virtual void assign_native_id(const std::string& id) = 0;
  virtual void assign_vid_pid(std::int32_t vid, std::int32_t pid) = 0;
  // Asked while a write waits for its device: once it holds, the write is given up as failed.
  using abandon_check = std::function<bool()>;
  // The same as write(), given up once `abandoned` holds while it waits for the device's answer
  // (its owner ends what it runs: the device went, or the process is leaving). Only a transport
  // whose platform part can give a write up asks it (a HID transport on the device bus); any
  // other writes as write() does and returns when its device answers or its time-out ends it.
  // An empty `abandoned` is never asked: the write is write()'s, at every layer below too.
  virtual bool write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
    (void)abandoned;
    return write(bytes);
  }
  // What start_reading came to: false when the transport does not read, its reader having found
  // no thread (a task limit reached), so that its owner's opening fails and is tried again. A
  // transport that cannot tell answers true.
  virtual bool is_reading() const { return true; }
  // How often the reader that this transport reads through has found no thread so far, whichever
  // thread asked (its start, a chunk's wake, a retry): a transport that forwards to another, or
  // reads through another's reader, answers that one's count.
  virtual std::uint64_t reader_refusals() const { return 0; }
  // The system's reason for the last of those refusals, as the reader's own line gave it; empty
  // before any.
  virtual std::string reader_refusal() const { return {}; }

 protected:
  data_callback m_data_callback;
  stop_callback m_stop_callback;
};

// A transport that hands every call on to the one it wraps, for a wrapper that watches or
// changes only a few of them.
class ForwardingDevice : public IHardwareDevice {
 public:
  explicit ForwardingDevice(std::shared_ptr<IHardwareDevice> inner) : m_inner(std::move(inner)) {}

  bool init() override { return m_inner->init(); }
  void deinit() override { m_inner->deinit(); }
  void cleanup() override { m_inner->cleanup(); }
  void start_reading(data_callback data, stop_callback stop) override {
    m_inner->start_reading(std::move(data), std::move(stop));
  }
  bool write(const std::vector<std::uint8_t>& bytes) override { return m_inner->write(bytes); }
  bool write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override {
    return m_inner->write_or_abandon(bytes, abandoned);
  }
  bool is_reading() const override { return m_inner->is_reading(); }
  std::uint64_t reader_refusals() const override { return m_inner->reader_refusals(); }
  std::string reader_refusal() const override { return m_inner->reader_refusal(); }
  DeviceBus bus() const override { return m_inner->bus(); }
  std::string path() const override { return m_inner->path(); }
  std::string serial_number() const override { return m_inner->serial_number(); }
  std::int32_t vid() const override { return m_inner->vid(); }
  std::int32_t pid() const override { return m_inner->pid(); }
  std::int32_t usage_page() const override { return m_inner->usage_page(); }
  std::int32_t usage() const override { return m_inner->usage(); }
  std::uint16_t max_write_len() const override { return m_inner->max_write_len(); }
  std::string native_id() const override { return m_inner->native_id(); }
  void assign_native_id(const std::string& id) override { m_inner->assign_native_id(id); }
  void assign_vid_pid(std::int32_t vid, std::int32_t pid) override { m_inner->assign_vid_pid(vid, pid); }

 protected:
  const std::shared_ptr<IHardwareDevice> m_inner;
};

// Whether an opening over a transport met a refusal since it began: a start of its own thread
// (hvx::util::thread_refusal_count), or one of the reader the transport reads through, on
// whichever thread that was asked for (a chunk's wake while the opening waits for an answer).
// The reader's counts as the thread's own, for the counts in force around the opening (the
// repeater's that tries it again). Another device's refusals meanwhile are not its.
class opening_refusals {
 public:
  explicit opening_refusals(const IHardwareDevice& transport)
      : m_transport(transport), m_reader_before(transport.reader_refusals()) {}
  bool met() {
    if (!m_count.met() && m_transport.reader_refusals() != m_reader_before) hvx::util::count_refusal_here();
    return m_count.met();
  }

 private:
  hvx::util::thread_refusal_count m_count;
  const IHardwareDevice& m_transport;
  const std::uint64_t m_reader_before;
};

class HardwareDevice : public virtual IHardwareDevice {
 public:
  enum State : int { Closed = 0, Initialized = 1, Reading = 2, Disconnecting = 3 };

  explicit HardwareDevice(std::string path) : m_path(std::move(path)) {}
  ~HardwareDevice() override;

  bool init() override;
  void deinit() override;
  void cleanup() override {}
  void start_reading(data_callback data, stop_callback stop) override;
  // While reading; the transport's deinit waits for a write under way before its platform part goes.
  bool write(const std::vector<std::uint8_t>& bytes) override;
  // The same; a write given up returns within the gate like any other, so the deinit's wait and
  // order hold as they are.
  bool write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override;
  std::string path() const override { return m_path; }
  std::int32_t vid() const override { return m_vid; }
  std::int32_t pid() const override { return m_pid; }
  std::int32_t usage_page() const override { return m_usage_page; }
  std::int32_t usage() const override { return m_usage; }
  std::string serial_number() const override { return m_serial_number; }
  std::string native_id() const override { return m_native_id; }
  void assign_native_id(const std::string& id) override { m_native_id = id; }
  void assign_vid_pid(std::int32_t vid, std::int32_t pid) override {
    m_vid = vid;
    m_pid = pid;
  }

  State state() const { return static_cast<State>(m_state.load()); }
  bool is_reading() const override { return state() == Reading; }
  std::uint64_t reader_refusals() const override { return m_reader_refusals.load(); }
  std::string reader_refusal() const override {
    std::lock_guard lock(m_refusal_mutex);
    return m_reader_refusal;
  }

 protected:
  virtual bool writeInternal(const std::vector<std::uint8_t>& bytes) = 0;
  // A transport whose platform part can give a write up overrides it.
  virtual bool writeInternalOrAbandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
    (void)abandoned;
    return writeInternal(bytes);
  }
  // Blocks for one chunk and hands it to the data callback: 0; -1 when nothing more can be read;
  // read_idle when the transport reads on demand and nothing came for a while.
  virtual int read() = 0;
  // The reading ends quietly from now on and writes are refused; returns once the writes under
  // way have returned, so that what they use can be stopped and freed. False, with nothing
  // changed, when called from inside one of those writes (the gate says so in the log): the
  // caller then stops and frees nothing, since the write is still using it.
  [[nodiscard]] bool expect_disconnection() {
    if (m_writes.used_here()) return m_writes.close();
    m_state = Disconnecting;
    return m_writes.close();
  }

  // A transport whose platform part queues its chunks itself (HID) reads on demand: its read()
  // answers read_idle after a quiet while, the reader thread then ends, and the next chunk's
  // wake_reader() starts it again, so that a device that sends nothing holds no thread. Chunks
  // still reach the data callback one at a time, in order, on a reader thread of the transport.
  static constexpr int read_idle = -2;
  void wake_reader();
  // Whether a chunk waits for the reader (transports that read on demand).
  virtual bool has_pending() { return false; }

  std::string m_path;
  std::string m_native_id;
  std::string m_serial_number;
  std::int32_t m_vid = 0;
  std::int32_t m_pid = 0;
  std::int32_t m_usage_page = 0;
  std::int32_t m_usage = 0;
  std::atomic<int> m_state{Closed};
  std::thread m_read_thread;

 private:
  void read_thread();
  bool start_reader(bool retry = false);
  // A chunk's reader that the system refused is asked for again on the jobs' timer, so that the
  // chunks waiting for it reach the data callback without waiting for the next one.
  void start_reader_later();
  // Under m_reader_mutex, once a reader has started: the end of a refusal told at a wake.
  void tell_reader_had();

  hvx::util::use_gate m_writes;               // the writes under way
  std::mutex m_reader_mutex;                  // starts and joins of m_read_thread
  std::atomic<bool> m_reader_running{false};  // a reader thread is on its way or reading
  std::atomic<bool> m_reader_ended_idle{false};  // the last reader ended for want of chunks
  std::atomic<bool> m_reader_ended_closing{false};  // the last reader ended at the closing
  std::atomic<std::uint64_t> m_reader_refusals{0};   // the reader's starts refused so far
  mutable std::mutex m_refusal_mutex;                // guards m_reader_refusal alone
  std::string m_reader_refusal;                      // the last one's reason
  // start_reading found the reader claimed by a chunk's wake, which waits for the lock, and
  // started it for that wake (under m_reader_mutex).
  bool m_reader_started_for_wake = false;
  // The tries of start_reader_later (under m_reader_mutex); done once one started a reader or
  // found none wanted.
  std::unique_ptr<hvx::util::timer_retry> m_reader_retry;
  bool m_reader_retry_done = true;
  // A wake's refusal is told and no reader has started since (under m_reader_mutex).
  bool m_wake_refusal_told = false;
};

}  // namespace hardware_device
