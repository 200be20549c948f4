// A Vortel protocol device for the fuzz targets: every request's answer comes from the fuzz
// input (a length byte and that many data bytes; 0xFF a time-out, 0xFE a device error), so
// that a feature's getter parses what a hostile device could send.
#pragma once

#include <map>
#include <memory>

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "fuzz_input.h"

namespace hvx::fuzz {

class vortel_device final : public vortelpp::IVppDevice {
 public:
  explicit vortel_device(input& in) : m_in(in) {}

  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "fuzz"; }
  std::int32_t vid() const override { return 0x1234; }
  std::int32_t pid() const override { return 0x5678; }
  std::int32_t usagePage() const override { return 0; }
  std::int32_t usage() const override { return 0; }
  hardware_device::ComponentsVersion componentsVersion() override { return {}; }
  std::string serialNumber() const override { return "SN"; }
  std::string connectorSerialNumber() const override { return "SN"; }
  std::string native_id() const override { return "fuzz"; }
  hvx::packager::vortelpp_hardware_info hardware_info() const override { return {}; }
  std::uint8_t model_id() const override { return 0; }

  std::shared_ptr<vortelpp::Command> sendCommand(const std::vector<std::uint8_t>& request, std::uint16_t feature_header,
                                                 int timeout, vortelpp::Command::Parser parser,
                                                 std::uint8_t target) override {
    auto command = std::make_shared<vortelpp::Command>(request, feature_header, timeout, parser, target);
    if (!command->is_end_of_sequence()) {
      command->set_status(vortelpp::CommandStatus::Completed, vortelpp::CommandError::NoError);
      return command;
    }
    const std::uint8_t length = m_in.byte();
    if (m_in.empty() && length == 0) {
      command->set_status(vortelpp::CommandStatus::Failed, vortelpp::CommandError::Timeout);
      return command;
    }
    if (length == 0xFF || length == 0xFE) {
      command->set_status(vortelpp::CommandStatus::Failed,
                          length == 0xFF ? vortelpp::CommandError::Timeout : static_cast<vortelpp::CommandError>(5));
      return command;
    }
    std::vector<std::uint8_t> message{request.empty() ? std::uint8_t{0} : request[0],
                                      static_cast<std::uint8_t>(feature_header >> 8),
                                      static_cast<std::uint8_t>(feature_header & 0xFF)};
    auto data = m_in.bytes(length);
    message.insert(message.end(), data.begin(), data.end());
    command->set_response(parser ? parser(message) : message);
    command->set_status(vortelpp::CommandStatus::Completed, vortelpp::CommandError::NoError);
    return command;
  }
  vortelpp::HardwareInfo hardwareInfo() const override { return {}; }
  std::uint8_t getSWId() const override { return 0x0D; }
  std::uint16_t maxWriteLen() const override { return 64; }
  void setBridgeObserver(vortelpp::BridgeObserver*) override {}
  void addPeripheral(std::uint8_t, std::function<bool(const std::vector<std::uint8_t>&)>) override {}
  void addPeripheralInfo(std::uint8_t, const vortelpp::BluetoothInfo&) override {}
  void removePeripheral(std::uint8_t) override {}
  void removePeripheralInfo(std::uint8_t) override {}
  void handlePeripheralMessage(std::uint8_t, std::vector<std::uint8_t>) override {}
  bool handleRoleSwitch(vortelpp::TwsInfo&) override { return false; }
  void stopCommandQueue() override {}
  int validate(int) override { return 0; }
  void assignVidPid(int, int) override {}
  std::shared_ptr<vortelpp::Feature> fetchExistingFeature(std::uint16_t id) override {
    auto it = m_features.find(id);
    return it == m_features.end() ? nullptr : it->second;
  }
  bool getFeatureIndexById(std::uint16_t, std::uint8_t& index, int) override {
    index = 3;
    return true;
  }
  void markFeatureAsSupported(std::uint16_t id, std::shared_ptr<vortelpp::Feature> feature) override {
    m_features.emplace(id, std::move(feature));
  }

 private:
  input& m_in;
  std::map<std::uint16_t, std::shared_ptr<vortelpp::Feature>> m_features;
};

}  // namespace hvx::fuzz
