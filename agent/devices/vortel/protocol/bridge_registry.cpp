// Bridged peripherals and their registry.
#include "agent/devices/vortel/protocol/bridge_registry.h"

#include "agent/devices/vortel/protocol/vpp_device.h"
#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

BridgeDevice::BridgeDevice(int vid, int pid, int usage_page, int usage, const std::string& serial, const std::string& path,
                           write_function write, std::weak_ptr<const hardware_device::IHardwareDevice> parent_transport)
    : m_vid(vid),
      m_pid(pid),
      m_usage_page(usage_page),
      m_usage(usage),
      m_serial(serial),
      m_path(path),
      m_write(std::move(write)),
      m_parent_transport(std::move(parent_transport)) {}

#ifndef HVX_FWU_BUILD
std::uint64_t BridgeDevice::reader_refusals() const {
  if (const auto parent = m_parent_transport.lock()) m_parent_refusals = parent->reader_refusals();
  return m_parent_refusals;
}

std::string BridgeDevice::reader_refusal() const {
  const auto parent = m_parent_transport.lock();
  return parent ? parent->reader_refusal() : std::string();
}
#endif

void BridgeDevice::deinit() {
  std::lock_guard lock(m_callbacks_mutex);
  m_data_callback = nullptr;
  m_stop_callback = nullptr;
}

void BridgeDevice::start_reading(data_callback data, stop_callback stop) {
  std::lock_guard lock(m_callbacks_mutex);
  m_data_callback = std::move(data);
  m_stop_callback = std::move(stop);
}

bool BridgeDevice::write(const std::vector<std::uint8_t>& bytes) { return write_or_abandon(bytes, nullptr); }

bool BridgeDevice::write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
  std::lock_guard lock(m_mutex);
  if (!m_write) return false;
  return m_write(bytes, [this, &abandoned] { return m_detaching.load() || (abandoned && abandoned()); });
}

std::int32_t BridgeDevice::vid() const {
  std::lock_guard lock(m_ids_mutex);
  return m_vid;
}

std::int32_t BridgeDevice::pid() const {
  std::lock_guard lock(m_ids_mutex);
  return m_pid;
}

std::string BridgeDevice::native_id() const {
  std::lock_guard lock(m_ids_mutex);
  return m_native_id;
}

void BridgeDevice::assign_native_id(const std::string& id) {
  std::lock_guard lock(m_ids_mutex);
  m_native_id = id;
}

void BridgeDevice::assign_vid_pid(std::int32_t vid, std::int32_t pid) {
  std::lock_guard lock(m_ids_mutex);
  m_vid = vid;
  m_pid = pid;
}

void BridgeDevice::detach() {
  m_detaching = true;
  std::lock_guard lock(m_mutex);
  m_write = nullptr;
}

BridgeRegistry::~BridgeRegistry() { remove_all(); }

void BridgeRegistry::set_observer(BridgeObserver* observer) {
  std::lock_guard lock(m_mutex);
  m_observer = observer;
}

void BridgeRegistry::add_device(std::uint8_t index, IVppDevice& parent, BridgeDevice::write_function write,
                                std::weak_ptr<const hardware_device::IHardwareDevice> transport) {
  vpp_log_info("[Vortel++] Adding peripheral [%hhu]\n", index);
  std::lock_guard lock(m_mutex);
  if (m_peripherals.count(index)) {
    vpp_log_info("[Vortel++] Peripheral already exists [%hhu]\n", index);
    return;
  }
  BridgeConfig config{parent.getSWId(),      parent.path(),    parent.vid(),        parent.pid(),
                      parent.serialNumber(), std::move(write), std::move(transport)};
  if (!m_wait_for_info) {
    create_peripheral(index, config, std::nullopt);
    return;
  }
  auto known = m_info.find(index);
  if (known != m_info.end()) {
    create_peripheral(index, config, known->second);
    return;
  }
  vpp_log_info("[Vortel++] Waiting for VID, PID and MAC [%hhu]\n", index);
  m_waiting[index] = std::move(config);
}

void BridgeRegistry::add_device_info(std::uint8_t index, const BluetoothInfo& info) {
  std::lock_guard lock(m_mutex);
  m_info[index] = info;
  auto waiting = m_waiting.find(index);
  if (waiting == m_waiting.end()) return;
  vpp_log_info("[Vortel++] Finished waiting for VID, PID and MAC [%hhu]\n", index);
  const BridgeConfig config = std::move(waiting->second);
  m_waiting.erase(waiting);
  create_peripheral(index, config, info);
}

void BridgeRegistry::remove_device_info(std::uint8_t index) {
  std::lock_guard lock(m_mutex);
  m_info.erase(index);
}

void BridgeRegistry::create_peripheral(std::uint8_t index, const BridgeConfig& config, std::optional<BluetoothInfo> info) {
  const std::string path = config.path + "_bridge_" + std::to_string(index);
  const std::uint16_t vid = info ? info->vid : 0;
  const std::uint16_t pid = info ? info->pid : 0;
#ifdef HVX_FWU_BUILD
  // The updater's peripheral carries the slot's Bluetooth identity and is known by its slot.
  auto transport = std::make_shared<BridgeDevice>(vid, pid, 0, 0, info ? info->address.to_string() : std::string(), path,
                                                  config.write, config.transport);
  transport->assign_native_id(std::to_string(index));
  auto device = std::make_shared<VppDevice>(transport, config.softwareId, 0, false, nullptr);
  m_peripherals[index] = Entry{device, transport, vid, pid};
  if (m_observer) m_observer->childDeviceArrival(transport, device);
#else
  const std::string native_id = info ? info->address.to_string() : std::to_string(index);
  auto transport = std::make_shared<BridgeDevice>(config.vid, config.pid, 0, 0, config.serialNumber, path, config.write,
                                                  config.transport);
  transport->assign_native_id(native_id);
  auto device = std::make_shared<VppDevice>(transport, config.softwareId, 0, false);
  m_peripherals[index] = Entry{device, transport, vid, pid};
  if (m_observer) m_observer->onPeripheralAdded(transport, device, vid, pid);
#endif
}

void BridgeRegistry::notify_removal(const Entry& entry) {
  if (!m_observer) return;
#ifdef HVX_FWU_BUILD
  m_observer->childDeviceRemoval(entry.device);
#else
  m_observer->onPeripheralRemoved(entry.device, entry.vid, entry.pid);
#endif
}

void BridgeRegistry::remove_device(std::uint8_t index) {
  vpp_log_info("[Vortel++] Removing peripheral [%hhu]\n", index);
  std::lock_guard lock(m_mutex);
  auto present = m_peripherals.find(index);
  const bool waiting = m_waiting.erase(index) > 0;
  if (present == m_peripherals.end()) {
    if (!waiting) vpp_log_info("[Vortel++] Peripheral already removed [%hhu]\n", index);
    return;
  }
  Entry entry = std::move(present->second);
  m_peripherals.erase(present);
  entry.transport->detach();
  notify_removal(entry);
}

void BridgeRegistry::detach_all() {
  std::vector<std::shared_ptr<BridgeDevice>> transports;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [index, entry] : m_peripherals) transports.push_back(entry.transport);
  }
  // Outside the lock: the writes they wait for end on other threads.
  for (const auto& transport : transports) transport->detach();
}

void BridgeRegistry::remove_all() {
  std::lock_guard lock(m_mutex);
  for (auto& [index, entry] : m_peripherals) {
    notify_removal(entry);
    entry.transport->detach();
  }
  m_peripherals.clear();
  m_waiting.clear();
}

std::shared_ptr<IVppDevice> BridgeRegistry::get_device(std::uint8_t index) { return get_vpp_device(index); }

std::vector<std::shared_ptr<IVppDevice>> BridgeRegistry::get_all() {
  auto devices = get_all_vpp_devices();
  return {devices.begin(), devices.end()};
}

std::shared_ptr<VppDevice> BridgeRegistry::get_vpp_device(std::uint8_t index) {
  std::lock_guard lock(m_mutex);
  auto it = m_peripherals.find(index);
  return it == m_peripherals.end() ? nullptr : it->second.device;
}

std::vector<std::shared_ptr<VppDevice>> BridgeRegistry::get_all_vpp_devices() {
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<VppDevice>> devices;
  for (const auto& [index, entry] : m_peripherals) devices.push_back(entry.device);
  return devices;
}

}  // namespace vortelpp
