// A Vortel protocol device for the fuzz targets: every request's answer comes from the fuzz
// input, so that a feature's getter parses what a hostile device could send.
#pragma once

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "fakes/protocol_device.h"

namespace hvx::fuzz {

// Completes or fails each command before sendCommand returns it, so a caller has nothing to wait
// for. A request's last fragment draws an outcome and data from next_answer, and the data goes to
// the caller's parser behind a three-byte start rebuilt from the request. The other overrides
// return fixed or empty values or do nothing, so no call changes the state of this class itself.
class vortel_device final : public protocol_device<vortelpp::IVppDevice, vortelpp::Feature> {
 public:
  using protocol_device::protocol_device;

#ifndef HVX_FWU_BUILD
  hvx::packager::vortelpp_hardware_info hardware_info() const override { return {}; }
#endif
  std::uint8_t model_id() const override { return 0; }
  std::shared_ptr<vortelpp::Command> sendCommand(const std::vector<std::uint8_t>& request, std::uint16_t feature_header,
                                                 int timeout, vortelpp::Command::Parser parser, std::uint8_t target,
                                                 vortelpp::Command::AbandonCheck) override {
    using vortelpp::CommandError;
    using vortelpp::CommandStatus;
    auto command = std::make_shared<vortelpp::Command>(request, feature_header, timeout, parser, target);
    // Only the last fragment of a request is answered.
    if (!command->is_end_of_sequence()) {
      // Earlier fragments succeed with no response set and return before next_answer, so a request
      // sent in three fragments draws one outcome, not three.
      command->set_status(CommandStatus::Completed, CommandError::NoError);
      return command;
    }
    std::vector<std::uint8_t> data;
    switch (next_answer(data)) {
      case outcome::timeout: command->set_status(CommandStatus::Failed, CommandError::Timeout); return command;
      case outcome::device_error: command->set_status(CommandStatus::Failed, static_cast<CommandError>(5)); return command;
      case outcome::answer: break;
    }
    std::vector<std::uint8_t> message;
    message.reserve(3 + data.size());
    // The message starts with the request's first byte, or zero for an empty request, then the
    // feature header, high byte first: first byte 0x05, header 0x1234 and data {0xAA} give {0x05,
    // 0x12, 0x34, 0xAA}. With no data the parser still gets these three bytes.
    message.push_back(request.empty() ? std::uint8_t{0} : request[0]);
    message.push_back(static_cast<std::uint8_t>(feature_header >> 8));
    message.push_back(static_cast<std::uint8_t>(feature_header & 0xFF));
    message.insert(message.end(), data.begin(), data.end());
    // The response goes in ahead of the Completed status; without a parser it is the raw message,
    // its first three bytes included.
    command->set_response(parser ? parser(message) : message);
    command->set_status(CommandStatus::Completed, CommandError::NoError);
    return command;
  }
  vortelpp::HardwareInfo hardwareInfo() const override { return {}; }
  std::uint8_t getSWId() const override { return 0x0D; }
  std::uint16_t maxWriteLen() const override { return 64; }
  void setBridgeObserver(vortelpp::BridgeObserver*) override {}
  void addPeripheral(std::uint8_t, vortelpp::PeripheralWrite) override {}
  void addPeripheralInfo(std::uint8_t, const vortelpp::BluetoothInfo&) override {}
  void removePeripheral(std::uint8_t) override {}
  void removePeripheralInfo(std::uint8_t) override {}
  void handlePeripheralMessage(std::uint8_t, std::vector<std::uint8_t>) override {}
  bool handleRoleSwitch(vortelpp::TwsInfo&) override { return false; }
  void stopCommandQueue() override {}
#ifndef HVX_FWU_BUILD
  int validate(int) override { return 0; }
#endif
  void assignVidPid(int, int) override {}
};

}  // namespace hvx::fuzz
