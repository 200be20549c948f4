// The transport interface of the updaters' device layer and its threaded base: one connection
// to a device (a HID collection here), read on a thread of its own that hands each chunk to a
// callback, and written to as byte strings. The two builds differ in a few operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  virtual void cleanup() = 0;
#endif
  virtual void start_reading(data_callback data, stop_callback stop) = 0;
  virtual bool write(const std::vector<std::uint8_t>& bytes) = 0;
  virtual DeviceBus bus() const = 0;
  virtual std::string path() const = 0;
  virtual std::string serial_number() const = 0;
  virtual int vid() const = 0;
  virtual int pid() const = 0;
  virtual int usage_page() const = 0;
  virtual int usage() const = 0;
  virtual std::uint16_t max_write_len() const = 0;
  virtual std::string native_id() const = 0;
  virtual void assign_native_id(const std::string& id) = 0;
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  virtual void assign_vid_pid(int vid, int pid) = 0;
#endif
  using abandon_check = std::function<bool()>;
  // The agent's protocol code, built here too, gives a write up while its owner ends an opening;
  // an updater never does, so its writes run to their end as write() does.
  virtual bool write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
    (void)abandoned;
    return write(bytes);
  }
};

class HardwareDevice : public virtual IHardwareDevice {
 public:
  enum State : int { Closed = 0, Initialized = 1, Reading = 2, Disconnecting = 3 };

  explicit HardwareDevice(std::string path);
  ~HardwareDevice() override;

  bool init() override;
  // Joins the read thread, drops both callbacks, state 0.
  void deinit() override;
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  void cleanup() override {}
  void assign_vid_pid(int vid, int pid) override {
    m_vid = vid;
    m_pid = pid;
  }
#endif
  void start_reading(data_callback data, stop_callback stop) override;
  // One output report, byte 0 its report id; only while reading. The transport's deinit waits for
  // a write under way before its platform part goes.
  bool write(const std::vector<std::uint8_t>& bytes) override;
  std::string path() const override { return m_path; }
  std::string serial_number() const override { return m_serial_number; }
  int vid() const override { return m_vid; }
  int pid() const override { return m_pid; }
  int usage_page() const override { return m_usage_page; }
  int usage() const override { return m_usage; }
  std::string native_id() const override { return m_native_id; }
  void assign_native_id(const std::string& id) override { m_native_id = id; }

  State state() const { return static_cast<State>(m_state.load()); }
  // The read loop ends quietly from now on and writes are refused; returns once the writes under
  // way have returned, so that what they use can be stopped and freed. False, logged and with
  // nothing changed, when called from inside one of those writes: the caller then stops and
  // frees nothing, since the write is still using it.
  [[nodiscard]] bool expect_disconnection();

 protected:
  virtual bool writeInternal(const std::vector<std::uint8_t>& bytes) = 0;
  // The agent's transports built here (RFCOMM) override it; this layer never calls it, since an
  // updater's writes run to their end.
  virtual bool writeInternalOrAbandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
    (void)abandoned;
    return writeInternal(bytes);
  }
  // Blocks for one chunk and hands it to the data callback: 0; negative to end the read loop.
  virtual int read() = 0;

  std::string m_path;
  std::string m_native_id;
  std::string m_serial_number;
  int m_vid = 0;
  int m_pid = 0;
  int m_usage_page = 0;
  int m_usage = 0;
  std::atomic<int> m_state{Closed};
  std::thread m_read_thread;
  data_callback m_data_callback;
  stop_callback m_stop_callback;

 private:
  void read_loop();

  // The writes under way (common/util/use_gate.h, kept out of this header: the updaters' own
  // `util` namespace is named unqualified inside `hvx`).
  class write_gate;
  std::unique_ptr<write_gate> m_writes;
};

}  // namespace hardware_device
