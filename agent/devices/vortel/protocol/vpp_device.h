// One Vortel device as the protocol sees it: a transport with its packet processor, a command
// feed drained by a command-queue thread of its own, the registry of its features, an event
// thread that hands unsolicited events to them, the reader of its identity and, for a bridge,
// the registry of the peripherals behind it.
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
#include <thread>
#include <vector>

#include "agent/devices/framework/core/interruption.h"
#include "agent/devices/vortel/protocol/bridge_registry.h"
#include "agent/devices/vortel/protocol/command.h"
#include "agent/devices/vortel/protocol/device_info_reader.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "agent/devices/vortel/protocol/packet_processor.h"
#include "hardware_device/base_device.hpp"

namespace vortelpp {

class Feature0000iRoot;

struct FeatureEvent {
  std::uint8_t index = 0;
  std::uint8_t function = 0;
  std::vector<std::uint8_t> data;
};

// A thread that hands queued events to a handler, in order.
class FeatureEventReceiver {
 public:
  using Handler = std::function<void(std::uint8_t index, std::uint8_t function, const std::vector<std::uint8_t>& data)>;
  explicit FeatureEventReceiver(Handler handler) : m_handler(std::move(handler)) {}
  ~FeatureEventReceiver() { stop(); }
  FeatureEventReceiver(const FeatureEventReceiver&) = delete;
  FeatureEventReceiver& operator=(const FeatureEventReceiver&) = delete;

  // Does nothing while the thread runs; false when the system refuses a thread.
  bool start();
  // Ends and joins the thread; events still queued are not delivered.
  void stop();
  void push(const FeatureEvent& event);

 private:
  void run();

  std::deque<FeatureEvent> m_queue;
  Handler m_handler;
  std::thread m_thread;
  std::condition_variable m_wakeup;
  std::mutex m_mutex;
  bool m_stop = false;
};

class VppDevice final : public IVppDevice, public hardware_device::BaseDevice {
 public:
  struct Options {
    // Between the three tries of a write the transport refused.
#ifdef HVX_FWU_BUILD
    std::chrono::milliseconds write_retry_pause{1000};
#else
    std::chrono::milliseconds write_retry_pause{500};
#endif
    // The device-information reader's requests.
    int info_timeout = 1000;
    // When above 0, no command waits longer for its answer than this, whatever its request
    // asks: a host that must not sit through the link's long waits sets it.
    std::chrono::milliseconds longest_wait{0};
  };

  // Sends nothing. The transport is already open (init).
#ifdef HVX_FWU_BUILD
  // on_disconnect (may be empty) is called on the read thread whenever reading fails.
  VppDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t software_id, std::uint16_t packet_tag,
            bool wait_for_peripheral_info, std::function<void()> on_disconnect);
  VppDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t software_id, std::uint16_t packet_tag,
            bool wait_for_peripheral_info, std::function<void()> on_disconnect, Options options);
#else
  VppDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t software_id, std::uint16_t packet_tag,
            bool wait_for_peripheral_info);
  VppDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t software_id, std::uint16_t packet_tag,
            bool wait_for_peripheral_info, Options options);
#endif
  ~VppDevice() override;

  // Starts the threads and the transport's reading with the root feature at index 0; the
  // updater's build then pings the device (300, 600 and 900 ms) and fails without an answer.
  bool init() override;
  // Stops everything and drops the features, the peripherals and what was read; init may run again.
  void deinit() override;
  hardware_device::ComponentsVersion componentsVersion() override;
  std::string serialNumber() const override;
  std::uint8_t model_id() const override;
#ifndef HVX_FWU_BUILD
  hvx::packager::vortelpp_hardware_info hardware_info() const override;
#endif

  // The transport's callbacks, and the way a parent bridge hands this peripheral its messages.
  // True when a message of the chunk was taken up by the command machinery.
  bool onRead(const std::vector<std::uint8_t>& chunk) override;
  void onReadFail() override;

  std::shared_ptr<Command> sendCommand(const std::vector<std::uint8_t>& request, std::uint16_t feature_header, int timeout,
                                       Command::Parser parser, std::uint8_t target, Command::AbandonCheck abandoned) override;
  // While nothing is queued or under way, a command for the device itself is written by its
  // caller as the command-queue thread would, so that its answer wakes only the caller.
  std::shared_ptr<Command> sendCommandAndWait(const std::vector<std::uint8_t>& request, std::uint16_t feature_header,
                                              int timeout, Command::Parser parser, std::uint8_t target,
                                              Command::AbandonCheck abandoned) override;
  HardwareInfo hardwareInfo() const override;
  std::uint8_t getSWId() const override { return m_software_id; }
  std::uint16_t maxWriteLen() const override { return m_device->max_write_len(); }
  void setBridgeObserver(BridgeObserver* observer) override { m_peripherals.set_observer(observer); }
  void addPeripheral(std::uint8_t index, PeripheralWrite write) override;
  void addPeripheralInfo(std::uint8_t index, const BluetoothInfo& info) override { m_peripherals.add_device_info(index, info); }
  void removePeripheral(std::uint8_t index) override;
  void removePeripheralInfo(std::uint8_t index) override { m_peripherals.remove_device_info(index); }
  void handlePeripheralMessage(std::uint8_t index, std::vector<std::uint8_t> message) override;
  bool handleRoleSwitch(TwsInfo& info) override;
  void stopCommandQueue() override;
#ifdef HVX_FWU_BUILD
  // One ping exchange and the identity read: true when both succeeded.
  bool validate(int timeout);
  void assignVidPid(int vid, int pid) override { BaseDevice::assignVidPid(vid, pid); }
#else
  int validate(int timeout) override;
  void assignVidPid(int vid, int pid) override { m_device->assign_vid_pid(vid, pid); }
#endif
  std::shared_ptr<Feature> fetchExistingFeature(std::uint16_t feature_id) override;
  bool getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int timeout) override;
  void markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) override;
  void set_interruption(std::function<bool()> interrupted) override;

 private:
  using lock = std::unique_lock<std::mutex>;
#ifdef HVX_FWU_BUILD
  const std::string& debug_id() const { return debugId(); }
  int pingAndRead(int timeout);
  std::function<void()> m_on_disconnect;
#endif

  void commandQueueLoop();
  // The line of a ping exchange that failed: no echo (`error` set, `echoed` 0) or a wrong one.
  void ping_failed(const char* id, std::uint8_t ping, std::uint8_t echoed, CommandError error);
  // Waits for the current command's answer; true when the device stops.
  bool waitForAnswer(lock& held);
  // Writes the current command's packet, up to three times.
  void writeCurrent(lock& held);
  // Marks the current command as under way (or done, for a fragment nothing answers) and writes it.
  void startCurrent(lock& held);
  // Fails the current command unless it has ended, cancels every queued one, drops half-read packets.
  void resetCommands();
  void resetCommandsLocked();
  bool handleMessage(const std::vector<std::uint8_t>& message);
  void dispatchEvent(std::uint8_t index, std::uint8_t function, const std::vector<std::uint8_t>& data);

  const std::uint8_t m_software_id;
  const Options m_options;
  std::unique_ptr<IPacketProcessor> m_processor;
  FeatureEventReceiver m_events;
  DeviceInfoReader m_reader;
  // Set while the command-queue thread is not to run: before init, after a stop, after deinit.
  bool m_stop = true;
  std::mutex m_queue_mutex;
  std::mutex m_features_mutex;
  std::shared_ptr<Command> m_current;
  bool m_sending = false;        // a command's write is under way (the queue thread's or a caller's)
  bool m_worker_timing = false;  // the command-queue thread waits for the current command's answer
  std::thread m_queue_thread;
  std::condition_variable m_wakeup;
  std::unique_ptr<CommandFeed> m_feed;
  std::shared_ptr<Feature0000iRoot> m_root;
  std::map<std::uint16_t, std::shared_ptr<Feature>> m_features;
  std::map<std::uint16_t, std::uint8_t> m_index_cache;
  bool m_initialized = false;
  std::atomic<std::uint8_t> m_ping{0};
#ifndef HVX_FWU_BUILD
  // The transport's reader refusals when the write under way began (under m_queue_mutex): a
  // command whose answer a refused reader may hold is not the device's time-out.
  std::uint64_t m_reader_refusals_at_write = 0;
#endif
  std::atomic<bool> m_waiting_for_ping{false};
  BridgeRegistry m_peripherals;
  hvx::devices::interruption m_interruption;
  bool interrupted() { return m_interruption.holds(); }
};

class VppDeviceFactory {
 public:
#ifdef HVX_FWU_BUILD
  static std::shared_ptr<IVppDevice> create(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                            std::uint8_t software_id, std::uint16_t packet_tag, bool wait_for_peripheral_info,
                                            std::function<void()> on_disconnect);
#else
  static std::shared_ptr<IVppDevice> create(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                            std::uint8_t software_id, std::uint16_t packet_tag, bool wait_for_peripheral_info);
#endif
};

}  // namespace vortelpp
