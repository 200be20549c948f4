// The updater base: product tables, the opening paths and the detector choice.
#include "fwupdaters/vortel/ota_updater.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <set>

#include "agent/devices/vortel/protocol/bridge_feature.h"
#include "agent/devices/vortel/protocol/speakerphone_feature.h"
#include "agent/devices/vortel/protocol/vpp_device.h"
#include "agent/devices/vortel/vortelpp_products.h"
#include "common/util/fwu_clock.h"
#include "hardware_device/bluetooth_device.hpp"
#include "hardware_device/hid_device.hpp"

namespace hvx {

namespace {

namespace products = hvx::devices::vortelpp_products;

constexpr std::uint8_t software_id = 0x0A;
constexpr int feature_timeout = 5000;

wired_product headset(const products::product& p, std::uint8_t model) {
  return {products::maker_vid, p.pid[0], model, 64, 0x5023, false, 30, true};
}

wired_product hub(const products::product& p) { return {products::maker_vid, p.pid[0], p.model[0], 64, 0x0111, true, 0, false}; }

bluetooth_product fixed_channel(const products::product& p) {
  return {products::bt_company_id, p.pid[0], {1}, p.model[0], false, true, 0};
}

bluetooth_product queried_channel(const products::product& p) {
  return {products::bt_company_id, p.pid[0], {}, p.model[0], true, false, 35};
}

}  // namespace

const std::vector<wired_product>& wired_products() {
  static const std::vector<wired_product> rows{headset(products::hollin, products::hollin.model[0]),
                                               headset(products::fennow, products::fennow.model[0]),
                                               headset(products::gorrick, products::gorrick.model[0]),
                                               hub(products::zubrik), hub(products::zubrik_teams)};
  return rows;
}

const std::vector<bluetooth_product>& bluetooth_products() {
  static const std::vector<bluetooth_product> rows{
      fixed_channel(products::trevvan),   fixed_channel(products::trevvan_plus), fixed_channel(products::quillo),
      fixed_channel(products::tovalk),    fixed_channel(products::tarsk),        fixed_channel(products::kestin),
      queried_channel(products::lorvel),  queried_channel(products::pashen),     queried_channel(products::sovrak),
      queried_channel(products::tamsin),  queried_channel(products::ulver),      queried_channel(products::quenzal)};
  return rows;
}

void AdapterBridgeObserver::childDeviceArrival(std::shared_ptr<hardware_device::IHardwareDevice>,
                                               std::shared_ptr<vortelpp::IVppDevice> device) {
  std::cout << "childDeviceArrival " << m_peripheral_id << " " << device->native_id() << std::endl;
  if (device->native_id() != m_peripheral_id) return;
  std::lock_guard lock(m_mutex);
  m_peripheral = std::move(device);
}

void AdapterBridgeObserver::childDeviceRemoval(std::shared_ptr<vortelpp::IVppDevice> device) {
  std::cout << "childDeviceRemoval " << m_peripheral_id << " " << device->native_id() << std::endl;
  if (device->native_id() != m_peripheral_id) return;
  std::lock_guard lock(m_mutex);
  m_peripheral.reset();
}

std::shared_ptr<vortelpp::IVppDevice> AdapterBridgeObserver::peripheral() const {
  std::lock_guard lock(m_mutex);
  return m_peripheral;
}

ota_updater::ota_updater(std::uint16_t vid, std::uint16_t pid, std::string identifier, std::string bridge_address)
    : vid(vid), pid(pid), identifier(std::move(identifier)), bridge_address(std::move(bridge_address)) {}

ota_updater::~ota_updater() {
  if (bridge_device) {
    bridge_device->setBridgeObserver(nullptr);
    bridge_device->deinit();
  }
}

const wired_product* ota_updater::wired_row() const {
  for (const auto& row : wired_products()) {
    if (row.vid == vid && row.pid == pid) return &row;
  }
  return nullptr;
}

bool ota_updater::is_wireless() const { return wired_row() == nullptr; }

bool ota_updater::is_hub() const {
  if (is_bridged()) return false;
  const auto* row = wired_row();
  return row && row->is_hub;
}

std::shared_ptr<vortelpp::IVppDevice> ota_updater::create_device(std::function<void()> on_disconnect, bool reopen,
                                                                  bool& reconnected) {
  std::shared_ptr<vortelpp::IVppDevice> device;
  if (is_bridged()) {
    device = open_bridged();
  } else if (vid != 0 && pid != 0) {
    device = open_usb(std::move(on_disconnect), reopen);
  } else {
    device = open_bluetooth(std::move(on_disconnect), reconnected);
  }
  if (!device) {
    std::cout << "> failed attempt to create device vid: " << vid << ", pid: " << pid << ", identifier: " << identifier
              << std::endl;
  }
  return device;
}

std::shared_ptr<vortelpp::IVppDevice> ota_updater::open_bridged() {
  if (!bridge_observer) {
    auto transport = std::make_shared<hardware_device::HIDDevice>(vid, pid, 0xFFA0, 1, identifier, 62);
    if (!transport->init()) return nullptr;
    auto bridge = vortelpp::VppDeviceFactory::create(transport, software_id, 0x0111, true, nullptr);
    if (!bridge->init()) return nullptr;
    auto relay = get_feature<vortelpp::Feature0003iVortelPPBridge>(*bridge, feature_timeout);
    auto speakerphone = get_feature<vortelpp::Feature0306iBTSpeakerPhone>(*bridge, feature_timeout);
    if (!relay || !speakerphone) return nullptr;
    for (std::uint8_t slot = 0; slot < 16; ++slot) {
      vortelpp::BluetoothInfo info;
      if (!speakerphone->getPairedDeviceInfo(0, slot, info)) continue;
      if (!same_bluetooth_address(info.address.to_string(), bridge_address)) continue;
      bridge_device = bridge;
      bridge_observer = std::make_unique<AdapterBridgeObserver>(std::to_string(slot));
      bridge_device->setBridgeObserver(bridge_observer.get());
      bridge_device->addPeripheralInfo(slot, info);
      break;
    }
    if (!bridge_observer) return nullptr;
  }
  auto peripheral = bridge_observer->peripheral();
  if (!peripheral || !peripheral->init()) return nullptr;
  const std::uint8_t model = peripheral->model_id();
  for (const auto& row : bluetooth_products()) {
    if (row.model_id == model) install_duration = row.install_duration;
  }
  return peripheral;
}

std::shared_ptr<vortelpp::IVppDevice> ota_updater::open_usb(std::function<void()> on_disconnect, bool reopen) {
  const auto* row = wired_row();
  int usage_page = 0xFF53;
  int usage = 0x0404;
  std::uint16_t max_write_len = 62;
  std::uint16_t packet_tag = 0x22F1;
  bool hub_flag = false;
  std::string serial = identifier;
  if (row) {
    usage_page = 0xFFA0;
    usage = 1;
    max_write_len = row->max_write_len;
    packet_tag = row->packet_tag;
    hub_flag = row->is_hub;
    if (reopen && row->open_without_serial) serial.clear();
  }
  auto transport = std::make_shared<hardware_device::HIDDevice>(vid, pid, usage_page, usage, serial, max_write_len);
  if (!transport->init()) return nullptr;
  auto device = vortelpp::VppDeviceFactory::create(transport, software_id, packet_tag, hub_flag, std::move(on_disconnect));
  if (!device->init()) return nullptr;
  const std::uint8_t model = device->model_id();
  for (const auto& bt : bluetooth_products()) {
    if (bt.model_id == model) install_duration = bt.install_duration;
  }
  for (const auto& wired : wired_products()) {
    if (wired.model_id == model) install_duration = wired.install_duration;
  }
  return device;
}

std::shared_ptr<vortelpp::IVppDevice> ota_updater::open_bluetooth(std::function<void()> on_disconnect, bool& reconnected) {
  if (identifier.empty()) return nullptr;
  bool known = false;
  if (channels.empty()) {
    std::uint16_t found_vid = 0;
    std::uint16_t found_pid = 0;
    if (hardware_device::get_vid_pid(identifier, found_vid, found_pid)) {
      if (found_vid == 0xFFFF || found_pid == 0xFFFF) {
        query_channel = true;
      } else {
        known = true;
        for (const auto& row : bluetooth_products()) {
          if (row.vid != found_vid || row.pid != found_pid) continue;
          take_bluetooth_row(row);
          break;
        }
      }
    }
  }
  std::vector<std::uint8_t> candidates;
  std::uint8_t reported = 0;
  if (query_channel && hardware_device::get_bt_channel_id(identifier, reported)) {
    std::cout << "Reported bluetooth dynamic ChannelID: " << static_cast<int>(reported) << std::endl;
    candidates.push_back(reported);
  }
  for (const auto channel : channels)
    if (channel != reported) candidates.push_back(channel);
  if (candidates.empty()) {
    std::set<std::uint8_t> all;
    for (const auto& row : bluetooth_products()) all.insert(row.channels.begin(), row.channels.end());
    candidates.assign(all.begin(), all.end());
  }
  std::string line = "Possible BT channels:";
  for (const auto channel : candidates) line += " " + std::to_string(channel);
  std::cout << line << std::endl;
  auto transport = std::make_shared<hardware_device::BluetoothDevice>(identifier, candidates, 0, 0);
  if (!transport->init()) return nullptr;
  if (settle_after_reconnect && reconnected) {
    reconnected = false;
    hvx::fwu::clock::sleep_for(std::chrono::seconds(5));
  }
  auto device = vortelpp::VppDeviceFactory::create(transport, software_id, 0x13A0, false, std::move(on_disconnect));
  if (!device->init()) return nullptr;
  if (known) return device;
  const std::uint8_t model = device->model_id();
  for (const auto& row : bluetooth_products()) {
    if (row.model_id != model) continue;
    take_bluetooth_row(row);
    device->assignVidPid(row.vid, row.pid);
    return device;
  }
  device->deinit();
  return nullptr;
}

void ota_updater::take_bluetooth_row(const bluetooth_product& row) {
  channels = row.channels;
  query_channel = row.query_channel;
  settle_after_reconnect = row.settle_after_reconnect;
  install_duration = row.install_duration;
}

std::unique_ptr<device_detector> ota_updater::create_detector() {
  if (is_bridged()) return create_bridged_audio_detector(bridge_observer.get());
  if (vid != 0 && pid != 0) {
    hid_info info{vid, pid, 0xFFA0, 1, identifier};
    if (const auto* row = wired_row()) {
      if (row->open_without_serial) info.serial.clear();
      return create_wired_audio_detector(info);
    }
    return create_dongle_audio_detector(info);
  }
  return create_wireless_audio_detector(identifier);
}

}  // namespace hvx
