// A Vexo device for the fuzz targets: every request's reply comes from the fuzz input (a
// length byte and that many bytes after the two header bytes; 0xFF a time-out, 0xFE a device
// error), so that a feature's getter parses what a hostile device could send.
#pragma once

#include <map>
#include <memory>

#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "fuzz_input.h"

namespace hvx::fuzz {

class vexo_device final : public vexo::IHidDevice {
 public:
  explicit vexo_device(input& in) : m_in(in) {}

  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "fuzz"; }
  std::int32_t vid() const override { return 0x1234; }
  std::int32_t pid() const override { return 0x5678; }
  std::int32_t usagePage() const override { return 0xFF43; }
  std::int32_t usage() const override { return 0x0202; }
  hardware_device::ComponentsVersion componentsVersion() override { return {}; }
  std::string serialNumber() const override { return "SN"; }
  std::string connectorSerialNumber() const override { return "SN"; }
  std::string native_id() const override { return "fuzz"; }

  std::shared_ptr<vexo::Command> sendCommand(const std::vector<std::uint8_t>& request, int timeout_ms,
                                             ResponseParser parser) override {
    auto command = std::make_shared<vexo::Command>(request, timeout_ms, parser);
    const std::uint8_t length = m_in.byte();
    if ((m_in.empty() && length == 0) || length == 0xFF || length == 0xFE) {
      command->set_status(vexo::CommandStatus::Failed, length == 0xFE ? 5 : vexo::command_error::Timeout);
      return command;
    }
    std::vector<std::uint8_t> reply{request.size() > 0 ? request[0] : std::uint8_t{0},
                                    request.size() > 1 ? request[1] : std::uint8_t{0}};
    auto data = m_in.bytes(length);
    reply.insert(reply.end(), data.begin(), data.end());
    command->set_response(parser ? parser(reply) : reply);
    command->set_status(vexo::CommandStatus::Completed);
    return command;
  }
  std::uint8_t getSWId() const override { return 0x0A; }
  std::uint32_t getUnitId() const override { return 1; }
  std::uint8_t getExtendedModelID() const override { return 0; }
  vexo::DeviceType getConnectionType() const override { return 0; }
  std::string getDeviceName() const override { return "fuzz"; }
  std::string getFriendlyName() const override { return m_friendly; }
  void setFriendlyName(const std::string& name) override { m_friendly = name; }
  std::uint8_t getBatteryLevel() const override { return m_battery; }
  void setBatteryLevel(std::uint8_t level) override { m_battery = level; }
  bool isInDfuMode() const override { return false; }
  std::shared_ptr<vexo::Feature> fetchExistingFeature(std::uint16_t id) override {
    auto it = m_features.find(id);
    return it == m_features.end() ? nullptr : it->second;
  }
  bool getFeatureIndexById(std::uint16_t, std::uint8_t& index, int) override {
    index = 3;
    return true;
  }
  void markFeatureAsSupported(std::uint16_t id, std::shared_ptr<vexo::Feature> feature) override {
    m_features.emplace(id, std::move(feature));
  }

 private:
  input& m_in;
  std::map<std::uint16_t, std::shared_ptr<vexo::Feature>> m_features;
  std::string m_friendly;
  std::uint8_t m_battery = 0;
};

}  // namespace hvx::fuzz
