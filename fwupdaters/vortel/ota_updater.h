// The base of the Vortel feature updaters: the target's identity, the three ways of opening it
// (USB HID, a peripheral behind a bridge, Bluetooth), its kind, the detector that waits for its
// return after a reboot, and the product tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "fwupdaters/vortel/detectors.h"

namespace hvx {

struct wired_product {
  std::uint16_t vid;
  std::uint16_t pid;
  std::uint8_t model_id;
  std::uint16_t max_write_len;
  std::uint16_t packet_tag;
  bool is_hub;
  std::uint64_t install_duration;
  bool open_without_serial;
};

struct bluetooth_product {
  std::uint16_t vid;
  std::uint16_t pid;
  std::vector<std::uint8_t> channels;
  std::uint8_t model_id;
  bool query_channel;
  bool settle_after_reconnect;
  std::uint64_t install_duration;
};

const std::vector<wired_product>& wired_products();
const std::vector<bluetooth_product>& bluetooth_products();

class generic_updater {
 public:
  virtual ~generic_updater() = default;
  virtual bool init(bool reopen) = 0;
  virtual bool run_fw_update(const std::string& firmware, std::function<void(int)> progress) = 0;
  virtual bool read_fw_version(std::string& version) = 0;
};

// Finds the peripheral of one bridge slot among those the bridge reports.
class AdapterBridgeObserver final : public vortelpp::BridgeObserver {
 public:
  explicit AdapterBridgeObserver(std::string peripheral_id) : m_peripheral_id(std::move(peripheral_id)) {}
  void childDeviceArrival(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                          std::shared_ptr<vortelpp::IVppDevice> device) override;
  void childDeviceRemoval(std::shared_ptr<vortelpp::IVppDevice> device) override;
  std::shared_ptr<vortelpp::IVppDevice> peripheral() const;

 private:
  const std::string m_peripheral_id;
  mutable std::mutex m_mutex;
  std::shared_ptr<vortelpp::IVppDevice> m_peripheral;
};

class ota_updater : public generic_updater {
 public:
  ota_updater(std::uint16_t vid, std::uint16_t pid, std::string identifier, std::string bridge_address);
  ~ota_updater() override;

  std::shared_ptr<vortelpp::IVppDevice> create_device(std::function<void()> on_disconnect, bool reopen, bool& reconnected);
  std::unique_ptr<device_detector> create_detector();
  bool is_bridged() const { return !bridge_address.empty(); }
  bool is_wireless() const;
  bool is_hub() const;
  std::uint64_t expected_install_duration() const { return install_duration; }

  template <class F>
  static std::shared_ptr<F> get_feature(vortelpp::IVppDevice& device, int timeout) {
    if (auto known = device.fetchExistingFeature(F::feature_id)) return std::dynamic_pointer_cast<F>(known);
    std::uint8_t index = 0;
    if (!device.getFeatureIndexById(F::feature_id, index, timeout)) return nullptr;
    auto feature = std::make_shared<F>(device, index);
    device.markFeatureAsSupported(F::feature_id, feature);
    feature->init();
    return feature;
  }

 protected:
  std::uint16_t vid;
  std::uint16_t pid;
  std::string identifier;
  std::string bridge_address;
  std::shared_ptr<vortelpp::IVppDevice> bridge_device;
  std::unique_ptr<AdapterBridgeObserver> bridge_observer;
  bool settle_after_reconnect = false;
  bool query_channel = true;
  std::vector<std::uint8_t> channels;
  std::uint64_t install_duration = 0;

 private:
  std::shared_ptr<vortelpp::IVppDevice> open_bridged();
  std::shared_ptr<vortelpp::IVppDevice> open_usb(std::function<void()> on_disconnect, bool reopen);
  std::shared_ptr<vortelpp::IVppDevice> open_bluetooth(std::function<void()> on_disconnect, bool& reconnected);
  const wired_product* wired_row() const;
  // The channels, channel query, settle wait and install duration of a Bluetooth product.
  void take_bluetooth_row(const bluetooth_product& row);
};

}  // namespace hvx
