// A Vexo device for the fuzz targets: every request's reply comes from the fuzz input (its
// bytes after the two header bytes), so that a feature's getter parses what a hostile device
// could send.
#pragma once

#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "fakes/protocol_device.h"

namespace hvx::fuzz {

// Settles each request inside sendCommand itself: the command is created, marked failed or
// completed and returned, with nothing left pending. The outcome and the reply's data come from
// next_answer, and a normal answer carries the request's own first two bytes in front. The
// friendly name and battery level hold what was last set; the other getters return constants.
class vexo_device final : public protocol_device<vexo::IHidDevice, vexo::Feature> {
 public:
  using protocol_device::protocol_device;

  std::shared_ptr<vexo::Command> sendCommand(const std::vector<std::uint8_t>& request, int timeout_ms,
                                             ResponseParser parser) override {
    auto command = std::make_shared<vexo::Command>(request, timeout_ms, parser);
    std::vector<std::uint8_t> data;
    switch (next_answer(data)) {
      case outcome::timeout: command->set_status(vexo::CommandStatus::Failed, vexo::command_error::Timeout); return command;
      case outcome::device_error: command->set_status(vexo::CommandStatus::Failed, 5); return command;
      case outcome::answer: break;
    }
    std::vector<std::uint8_t> reply;
    reply.reserve(2 + data.size());
    // A request shorter than two bytes gets zeros in their place, so the parser is handed at least
    // two bytes even when data is empty: request {0x08} with data {0x01} gives {0x08, 0x00, 0x01}.
    reply.push_back(request.size() > 0 ? request[0] : std::uint8_t{0});
    reply.push_back(request.size() > 1 ? request[1] : std::uint8_t{0});
    reply.insert(reply.end(), data.begin(), data.end());
    // Set before the status, so that a command marked Completed already has its response; without
    // a parser that is the whole reply, leading two bytes included.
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

 private:
  std::string m_friendly;
  std::uint8_t m_battery = 0;
};

}  // namespace hvx::fuzz
