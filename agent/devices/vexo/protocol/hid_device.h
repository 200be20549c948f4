// One connection to one Vexo device over one transport (a USB HID interface, a Bluetooth LE
// characteristic, or a receiver's tunnel to a paired device). Requests go out one at a time
// from a queue served by the connection's own command worker; every reply is matched to the
// request it answers on the transport's read thread, which also hands the device's events
// and the replies meant for other programs to the feature objects of the feature table. The
// device's identity is read when the connection is initialised.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/devices/framework/core/interruption.h"
#include "agent/devices/vexo/protocol/command.h"
#include "agent/devices/vexo/protocol/packet_processor.h"
#include "hardware_device/base_device.hpp"

namespace vexo {

class Feature;
class Feature0000Root;

class IHidDevice : public virtual hardware_device::IDevice {
 public:
  // The feature codec's wait for a reply runs through this parser (drops the two header bytes).
  using ResponseParser = Command::ResponseParser;

#ifdef HVX_FWU_BUILD
  // The updater's build reads the model id with the device information.
  virtual std::uint16_t model_id() const { return 0; }
#else
  virtual std::uint32_t model_id() const { return 0; }
#endif

  // Queues a request (feature index, function and software id, parameters); the command
  // completes or fails on its own, the caller waits on it.
  virtual std::shared_ptr<Command> sendCommand(const std::vector<std::uint8_t>& request, int timeout_ms,
                                               ResponseParser parser) = 0;
  // Sends a request and returns once its command has completed or failed. A connection may send
  // it on the calling thread when nothing else is queued or under way, since that thread waits
  // for it anyway.
  virtual std::shared_ptr<Command> sendCommandAndWait(const std::vector<std::uint8_t>& request, int timeout_ms,
                                                      ResponseParser parser) {
    auto command = sendCommand(request, timeout_ms, std::move(parser));
    command->wait_until_complete();
    return command;
  }
  virtual std::uint8_t getSWId() const = 0;
  virtual std::uint32_t getUnitId() const = 0;
  virtual std::uint8_t getExtendedModelID() const = 0;
  virtual DeviceType getConnectionType() const = 0;
  virtual std::string getDeviceName() const = 0;
  virtual std::string getFriendlyName() const = 0;
  virtual void setFriendlyName(const std::string& name) = 0;
  virtual std::uint8_t getBatteryLevel() const = 0;
  virtual void setBatteryLevel(std::uint8_t level) = 0;
  virtual bool isInDfuMode() const = 0;
  virtual std::shared_ptr<Feature> fetchExistingFeature(std::uint16_t feature_id) = 0;
  virtual bool getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int timeout_ms) = 0;
  virtual void markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) = 0;
  // Asked before each request goes out: while it holds, requests fail at once as cancelled and
  // init gives up (the owner's opening is to end: the device went, or the host is leaving).
  // Empty: never. The owner empties it before it lets the connection go.
  virtual void set_interruption(std::function<bool()> interrupted) { (void)interrupted; }
};

// How long a connection waits for its pings; tests shorten it.
struct HidDeviceTimings {
  // Attempt n of the validation waits n times this long.
  std::chrono::milliseconds validation_base{300};
};

class HidDevice final : public hardware_device::BaseDevice, public IHidDevice {
 public:
  static constexpr int validation_attempts = 7;
  static constexpr int root_timeout_ms = 5000;
  static constexpr int identity_timeout_ms = 1000;
  static constexpr std::uint16_t dfu_feature_id = 0x00D0;

  // Builds the framing for the transport's bus; nothing runs and nothing is sent yet. The
  // transport is initialised by the caller.
  HidDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t sw_id, DeviceType type,
            HidDeviceTimings timings = {});
  ~HidDevice() override;
  HidDevice(const HidDevice&) = delete;
  HidDevice& operator=(const HidDevice&) = delete;

  // Starts reading and the command worker, pings the device and reads its identity.
  bool init() override;
  // Stops the worker and the transport's reading, cancels every command and forgets what
  // init learnt; a new init is allowed afterwards.
  void deinit() override;
#ifdef HVX_FWU_BUILD
  hardware_device::FirmwareVersion firmwareVersion() override;
  std::uint16_t model_id() const override { return m_model_id; }
#else
  hardware_device::ComponentsVersion componentsVersion() override;
#endif
  std::string serialNumber() const override { return m_serial_number; }

  std::shared_ptr<Command> sendCommand(const std::vector<std::uint8_t>& request, int timeout_ms,
                                       ResponseParser parser) override;
  // Sent on the calling thread when the queue is idle (the worker still keeps its time-out),
  // else queued for the worker.
  std::shared_ptr<Command> sendCommandAndWait(const std::vector<std::uint8_t>& request, int timeout_ms,
                                              ResponseParser parser) override;
  std::uint8_t getSWId() const override { return m_sw_id; }
  std::uint32_t getUnitId() const override { return m_unit_id; }
  std::uint8_t getExtendedModelID() const override { return m_extended_model_id; }
  DeviceType getConnectionType() const override { return m_type; }
  std::string getDeviceName() const override { return m_device_name; }
  std::string getFriendlyName() const override { return m_friendly_name; }
  void setFriendlyName(const std::string& name) override { m_friendly_name = name; }
  std::uint8_t getBatteryLevel() const override { return m_battery_level.load(); }
  void setBatteryLevel(std::uint8_t level) override { m_battery_level.store(level); }
  bool isInDfuMode() const override { return m_dfu_mode; }
  std::shared_ptr<Feature> fetchExistingFeature(std::uint16_t feature_id) override;
  bool getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int timeout_ms) override;
  void markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) override;
  void set_interruption(std::function<bool()> interrupted) override;

  // The first registered feature (in feature-id order) at that index.
  std::shared_ptr<Feature> getActiveFeatureByIndex(std::uint8_t index);

  // The checks of the read path, one message each.
  bool is_our_error(const std::vector<std::uint8_t>& message) const;
  static bool is_event(const std::vector<std::uint8_t>& message);
  bool is_external_response(const std::vector<std::uint8_t>& message) const;
  bool is_right_ping(const std::vector<std::uint8_t>& message) const;
  bool check_same_source(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& message) const;

  // The ping after `previous`: 1 to 255, never 0.
  static std::uint8_t next_ping(std::uint8_t previous);

 protected:
  bool onRead(const std::vector<std::uint8_t>& chunk) override;
  void onReadFail() override;

 private:
  using lock = std::unique_lock<std::mutex>;

  bool validate(std::chrono::milliseconds timeout);
  bool interrupted() { return m_interruption.holds(); }
  void command_queue();
  // With the queue lock held. False when the connection is stopping.
  bool await_command_response(lock& held);
  // Writes the command as the current one; the queue lock is let go for the write itself.
  void transmit(const std::shared_ptr<Command>& command, lock& held);
  bool parse_message(const std::vector<std::uint8_t>& message);
  void on_error(const std::vector<std::uint8_t>& message);
  void resetCommands();
  void dispatch_event(std::uint8_t index, std::uint8_t function, const std::vector<std::uint8_t>& payload);
  void dispatch_external_response(std::uint8_t index, std::uint8_t function);

  const std::uint8_t m_sw_id;
  const DeviceType m_type;
  const HidDeviceTimings m_timings;
  std::unique_ptr<IPacketProcessor> m_packet_processor;

  // Learnt at init; written there and by the friendly-name feature on the device's worker.
  std::uint32_t m_unit_id = 0;
  std::uint8_t m_extended_model_id = 0;
  std::string m_serial_number;
  std::string m_device_name;
  std::vector<hardware_device::FirmwareVersion> m_versions;
  std::uint16_t m_model_id = 0;
  bool m_dfu_mode = false;
  std::string m_friendly_name;
  std::atomic<std::uint8_t> m_battery_level{0};

  // The command machinery; the queue mutex also guards the ping value.
  std::mutex m_queue_mutex;
  std::condition_variable m_queue_cv;
  bool m_stop = false;
  bool m_worker_running = false;
  std::deque<std::shared_ptr<Command>> m_queue;
  std::shared_ptr<Command> m_current;
  bool m_sending = false;  // a caller is writing the current command itself
  std::thread m_worker;
  std::uint8_t m_ping = 0;
  std::atomic<bool> m_waiting_for_ping{false};
#ifndef HVX_FWU_BUILD
  // The transport's reader refusals when the write under way began (under the queue mutex): a
  // command whose answer a refused reader may hold is not the device's time-out.
  std::uint64_t m_reader_refusals_at_write = 0;
#endif

  // The feature machinery; never held while a feature is called or the root is asked.
  std::mutex m_features_mutex;
  std::shared_ptr<Feature0000Root> m_root;
  std::map<std::uint16_t, std::shared_ptr<Feature>> m_features;
  std::map<std::uint16_t, std::uint8_t> m_index_cache;

  bool m_init_attempted = false;

  hvx::devices::interruption m_interruption;
};

class HidDeviceFactory {
 public:
  // The transport has been initialised by the caller.
  static std::shared_ptr<IHidDevice> create(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t sw_id,
                                            DeviceType type, HidDeviceTimings timings = {});
};

}  // namespace vexo
