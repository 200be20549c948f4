// Test stand-ins below the feature classes: a protocol device that answers every request from a
// script the test writes (answer bytes, an error code or a host failure) and records what was
// sent, and an in-process transport whose answers the test writes byte for byte.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "log_watch.hpp"

namespace vortelpp::testing {

using bytes = std::vector<std::uint8_t>;

struct sent_fragment {
  bytes request;  // control byte, then (first fragments) index and function, then parameters
  std::uint16_t header = 0;
  int timeout = 0;
  std::uint8_t target = 0;
  // The parameters: the request without its message header.
  bytes params() const;
};

// One scripted outcome of a request.
struct reply {
  enum class kind { answer, device_error, host_error };
  kind what = kind::answer;
  bytes data;
  int code = 0;
  static reply ok(bytes data = {}) { return {kind::answer, std::move(data), 0}; }
  static reply error(int code) { return {kind::device_error, {}, code}; }
  static reply failure(CommandError error) { return {kind::host_error, {}, static_cast<int>(error)}; }
};

class scripted_device : public IVppDevice {
 public:
  scripted_device() = default;

  // Queues the outcome of the next request (the last fragment of it).
  void expect(reply r);
  std::vector<sent_fragment> sent();
  void clear_sent();
  // Peripheral calls the bridge feature made: "add 2", "remove 0", "message 2 <hex>".
  std::vector<std::string> peripheral_calls();
  // Blocks until `n` peripheral calls were made or the time is up.
  bool wait_peripheral_calls(std::size_t n);

  std::uint16_t write_length = 64;
  hardware_device::DeviceBus device_bus = hardware_device::DeviceBus::USB;
  std::uint8_t software_id = 0x0D;
  std::uint8_t model = 0;
  std::string serial = "SN1";
  std::string device_path = "path";
  int device_vid = 0x1234;
  int device_pid = 0x5678;
  // Called with every request before its scripted outcome, on the requesting thread.
  std::function<void(const sent_fragment&)> on_request;
  // Called inside every handleRoleSwitch, before its result.
  std::function<void()> during_role_switch;
  // Called for every peripheral write function the bridge feature hands over.
  std::function<void(std::uint8_t, PeripheralWrite)> on_add_peripheral;

  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return device_bus; }
  std::string path() const override { return device_path; }
  std::int32_t vid() const override { return device_vid; }
  std::int32_t pid() const override { return device_pid; }
  std::int32_t usagePage() const override { return 0; }
  std::int32_t usage() const override { return 0; }
  hardware_device::ComponentsVersion componentsVersion() override { return {}; }
  std::string serialNumber() const override { return serial; }
  std::string connectorSerialNumber() const override { return serial; }
  std::string native_id() const override { return "native"; }
  hvx::packager::vortelpp_hardware_info hardware_info() const override { return {}; }
  std::uint8_t model_id() const override { return model; }

  // Answers at once, as scripted: a caller's give-up is never asked.
  std::shared_ptr<Command> sendCommand(const bytes& request, std::uint16_t feature_header, int timeout,
                                       Command::Parser parser, std::uint8_t target, Command::AbandonCheck) override;
  HardwareInfo hardwareInfo() const override { return info; }
  std::uint8_t getSWId() const override { return software_id; }
  std::uint16_t maxWriteLen() const override { return write_length; }
  void setBridgeObserver(BridgeObserver*) override {}
  void addPeripheral(std::uint8_t index, PeripheralWrite write) override;
  void addPeripheralInfo(std::uint8_t index, const BluetoothInfo& bt) override;
  void removePeripheral(std::uint8_t index) override;
  void removePeripheralInfo(std::uint8_t index) override;
  void handlePeripheralMessage(std::uint8_t index, bytes message) override;
  bool handleRoleSwitch(TwsInfo& tws) override;
  void stopCommandQueue() override {}
  int validate(int) override { return 0; }
  void assignVidPid(int, int) override {}
  std::shared_ptr<Feature> fetchExistingFeature(std::uint16_t feature_id) override;
  bool getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int timeout) override;
  void markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) override;

  HardwareInfo info;
  // Results of handleRoleSwitch, one per call; false once they run out.
  std::deque<std::pair<bool, TwsInfo>> role_switch_results;
  int role_switch_calls = 0;
  std::map<std::uint16_t, std::uint8_t> indexes;  // what getFeatureIndexById answers
  int index_requests = 0;

 private:
  void record(const std::string& call);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<reply> m_replies;
  std::vector<sent_fragment> m_sent;
  std::vector<std::string> m_peripheral_calls;
  std::map<std::uint16_t, std::shared_ptr<Feature>> m_features;
};

// A feature without events, for requests of the base itself.
class probe_feature final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x7F7F;
  using Feature::Feature;
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> data) override;
  std::vector<std::pair<std::uint8_t, bytes>> events();

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::uint8_t, bytes>> m_events;
};

// An in-process transport: every written packet goes to the responder, on the writer's thread;
// what the responder (or the test) hands to deliver() reaches the reader, on a thread of its own.
class scripted_transport : public hardware_device::IHardwareDevice {
 public:
  using responder = std::function<void(const bytes& packet, scripted_transport& self)>;

  scripted_transport(hardware_device::DeviceBus bus, std::uint16_t write_length);
  ~scripted_transport() override;

  bool init() override { return true; }
  void deinit() override;
  void cleanup() override {}
  void start_reading(data_callback data, stop_callback stop) override;
  bool write(const bytes& packet) override;
  hardware_device::DeviceBus bus() const override { return m_bus; }
  std::string path() const override { return "scripted"; }
  std::string serial_number() const override { return "TS1"; }
  std::int32_t vid() const override { return 0x1234; }
  std::int32_t pid() const override { return 0x0001; }
  std::int32_t usage_page() const override { return 0xFFA0; }
  std::int32_t usage() const override { return 1; }
  std::uint16_t max_write_len() const override { return m_write_length; }
  std::string native_id() const override { return "scripted-native"; }
  void assign_native_id(const std::string&) override {}
  void assign_vid_pid(std::int32_t, std::int32_t) override {}

  void set_responder(responder r);
  // Writes fail while this count is above 0 (each refused write lowers it).
  void refuse_writes(int count);
  void deliver(bytes chunk);
  // The reader stops as a lost connection stops it.
  void fail_reading();
  std::vector<bytes> written();
  bool wait_written(std::size_t n);
  // Whether `n` deinits have come within the limit; and how many came while a write was still
  // inside the transport (this transport has no gate that would make a deinit wait for it).
  bool wait_deinits(std::size_t n, std::chrono::milliseconds limit);
  std::size_t deinits_during_a_write();

 private:
  void read_loop();

  hardware_device::DeviceBus m_bus;
  std::uint16_t m_write_length;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  responder m_responder;
  int m_refusals = 0;
  std::deque<bytes> m_incoming;
  bool m_failed = false;
  bool m_stopping = false;
  bool m_reading = false;
  std::vector<bytes> m_written;
  int m_writes_under_way = 0;
  std::size_t m_deinits = 0;
  std::size_t m_deinits_during_a_write = 0;
  std::thread m_reader;
};

// A feature of type F at index 5 on a scripted device, with the process log watched.
template <class F>
struct feature_rig {
  scripted_device device;
  F feature{device, 5};
  hvx::testing::log_watch log;
  // The parameters, function and time-out of the nth request.
  bytes params(std::size_t n) { return device.sent().at(n).params(); }
  int function(std::size_t n) { return (device.sent().at(n).header >> 4) & 0x0F; }
  int timeout(std::size_t n) { return device.sent().at(n).timeout; }
};

}  // namespace vortelpp::testing
