// What the fuzz targets' protocol devices (Vortel, Vexo) share: the identity of a device, the
// feature table the features register in, and the answers from the fuzz input (a length byte
// and that many data bytes; 0xFF a time-out, 0xFE an error of the device, nothing left a
// time-out).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "hardware_device/base_device.hpp"

namespace hvx::fuzz {

template <class Interface, class Feature>
class protocol_device : public Interface {
 public:
  explicit protocol_device(input& in) : m_in(in) {}

  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "fuzz"; }
  std::int32_t vid() const override { return 0x1234; }
  std::int32_t pid() const override { return 0x5678; }
  std::int32_t usagePage() const override { return 0xFF43; }
  std::int32_t usage() const override { return 0x0202; }
#ifdef HARDWARE_DEVICE_DONGLE_BUILD
  // The dongle build of the updaters' device layer: its version query.
  hardware_device::FirmwareVersion firmwareVersion() override { return {0, 0, 0, 0, 0}; }
#else
  hardware_device::ComponentsVersion componentsVersion() override { return {}; }
#endif
  std::string serialNumber() const override { return "SN"; }
  std::string connectorSerialNumber() const override { return "SN"; }
  std::string native_id() const override { return "fuzz"; }

  std::shared_ptr<Feature> fetchExistingFeature(std::uint16_t id) override {
    auto it = m_features.find(id);
    return it == m_features.end() ? nullptr : it->second;
  }
  bool getFeatureIndexById(std::uint16_t, std::uint8_t& index, int) override {
    index = 3;
    return true;
  }
  void markFeatureAsSupported(std::uint16_t id, std::shared_ptr<Feature> feature) override {
    m_features.emplace(id, std::move(feature));
  }

 protected:
  enum class outcome { answer, timeout, device_error };
  // The next answer's data, or why there is none.
  outcome next_answer(std::vector<std::uint8_t>& data) {
    const std::uint8_t length = m_in.byte();
    if ((m_in.empty() && length == 0) || length == 0xFF) return outcome::timeout;
    if (length == 0xFE) return outcome::device_error;
    data = m_in.bytes(length);
    return outcome::answer;
  }

 private:
  input& m_in;
  std::map<std::uint16_t, std::shared_ptr<Feature>> m_features;
};

}  // namespace hvx::fuzz
