// The peripherals behind a bridge: each is a protocol device of its own whose transport writes
// through the bridge feature of its parent, kept in the parent's registry by index (0 to 15),
// created when the bridge reports it connected (and, when asked, once its Bluetooth identity is
// known) and handed to an observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "agent/devices/vortel/protocol/records.h"
#include "hardware_device/hardware_device.hpp"

namespace vortelpp {

class VppDevice;

// A virtual transport: writes go through the bridge, reads arrive through the parent.
class BridgeDevice final : public hardware_device::IHardwareDevice {
 public:
  using write_function = PeripheralWrite;
#ifdef HVX_FWU_BUILD
  // The updater writes a peripheral's packets up to the bridge's full room.
  static constexpr std::uint16_t write_length = 52;
#else
  static constexpr std::uint16_t write_length = 48;
#endif

  // `parent_transport`: the transport of the bridge, whose reader brings this one's reads.
  BridgeDevice(int vid, int pid, int usage_page, int usage, const std::string& serial, const std::string& path,
               write_function write, std::weak_ptr<const hardware_device::IHardwareDevice> parent_transport = {});

  bool init() override { return true; }
  void deinit() override;
  void cleanup() override {}
  // Keeps the callbacks; the bridge device never calls them.
  void start_reading(data_callback data, stop_callback stop) override;
  // False once detached; a write under way when the transport is detached is given up then.
  bool write(const std::vector<std::uint8_t>& bytes) override;
  // The same, given up also once `abandoned` holds: the give-up goes with the bytes through the
  // bridge, down to the parent's own write that carries them.
  bool write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override;
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::BRIDGE; }
  std::string path() const override { return m_path; }
  std::string serial_number() const override { return m_serial; }
  std::int32_t vid() const override;
  std::int32_t pid() const override;
  std::int32_t usage_page() const override { return m_usage_page; }
  std::int32_t usage() const override { return m_usage; }
  std::uint16_t max_write_len() const override { return write_length; }
  std::string native_id() const override;
  void assign_native_id(const std::string& id) override;
  void assign_vid_pid(std::int32_t vid, std::int32_t pid) override;
  // Drops the write function; a write running meanwhile is given up and ends first.
  void detach();
#ifndef HVX_FWU_BUILD
  // Its reads come through the bridge's own transport: the refusals of that one's reader are its
  // own (a chunk's wake that found no thread leaves this one's answers waiting too). Once the
  // bridge's transport has gone, the count stays where it was.
  std::uint64_t reader_refusals() const override;
  std::string reader_refusal() const override;
#endif

 private:
  int m_vid;
  int m_pid;
  int m_usage_page;
  int m_usage;
  std::string m_serial;
  std::string m_path;
  std::string m_native_id;
  mutable std::mutex m_ids_mutex;  // vendor, product and native id, which the owner may correct
  // Guards the write function: a write and detach() exclude each other.
  mutable std::mutex m_mutex;
  write_function m_write;
  // Guards the reading callbacks on its own: a write holds m_mutex while it waits for the parent,
  // whose queue asks the peripheral's owner under that owner's worker lock, and the transport's
  // last holder may deinit it under that same lock.
  std::mutex m_callbacks_mutex;
  // Set by detach() before it waits for the write under way, which it gives up.
  std::atomic<bool> m_detaching{false};
  const std::weak_ptr<const hardware_device::IHardwareDevice> m_parent_transport;
#ifndef HVX_FWU_BUILD
  mutable std::atomic<std::uint64_t> m_parent_refusals{0};  // the count last read of it
#endif
#ifdef HVX_FWU_BUILD
  data_callback m_data_callback;
  stop_callback m_stop_callback;
#endif
};

class BridgeRegistry {
 public:
  struct BridgeConfig {
    std::uint8_t softwareId = 0;
    std::string path;
    int vid = 0;
    int pid = 0;
    std::string serialNumber;
    BridgeDevice::write_function write;
    std::weak_ptr<const hardware_device::IHardwareDevice> transport;  // the bridge's own
  };

  explicit BridgeRegistry(bool wait_for_info) : m_wait_for_info(wait_for_info) {}
  ~BridgeRegistry();
  BridgeRegistry(const BridgeRegistry&) = delete;
  BridgeRegistry& operator=(const BridgeRegistry&) = delete;

  void set_observer(BridgeObserver* observer);
  // `transport`: the parent's, through which the peripheral's answers come.
  void add_device(std::uint8_t index, IVppDevice& parent, BridgeDevice::write_function write,
                  std::weak_ptr<const hardware_device::IHardwareDevice> transport = {});
  void add_device_info(std::uint8_t index, const BluetoothInfo& info);
  void remove_device(std::uint8_t index);
  void remove_device_info(std::uint8_t index);
  // Detaches every peripheral's transport, its write under way given up, and waits for those
  // writes; the peripherals stay until they are removed. For the parent that stops: its own
  // write may be the one that carries a peripheral's.
  void detach_all();
  void remove_all();
  std::shared_ptr<IVppDevice> get_device(std::uint8_t index);
  std::vector<std::shared_ptr<IVppDevice>> get_all();
  // The peripheral's protocol device itself, for the parent that hands it its messages.
  std::shared_ptr<VppDevice> get_vpp_device(std::uint8_t index);
  std::vector<std::shared_ptr<VppDevice>> get_all_vpp_devices();

 private:
  struct Entry {
    std::shared_ptr<VppDevice> device;
    std::shared_ptr<BridgeDevice> transport;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
  };
  // With the mutex held.
  void create_peripheral(std::uint8_t index, const BridgeConfig& config, std::optional<BluetoothInfo> info);
  void notify_removal(const Entry& entry);

  BridgeObserver* m_observer = nullptr;
  const bool m_wait_for_info;
  std::mutex m_mutex;
  std::map<std::uint8_t, Entry> m_peripherals;
  std::map<std::uint8_t, BridgeConfig> m_waiting;
  std::map<std::uint8_t, BluetoothInfo> m_info;
};

}  // namespace vortelpp
