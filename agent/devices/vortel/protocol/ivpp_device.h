// The interface of a Vortel protocol device, through which its features send their requests and
// its owner starts, checks and stops it, and through which a bridge keeps its peripherals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#ifndef HVX_FWU_BUILD
#include "agent/devices/framework/core/packager/item_entries.h"
#endif
#include "agent/devices/vortel/protocol/command.h"
#include "agent/devices/vortel/protocol/records.h"
#include "hardware_device/base_device.hpp"

namespace vortelpp {

class Feature;

// Told when a bridge's peripherals come and go; called with the registry's lock held, so an
// observer must not call back into the registry or the bridge's peripheral operations.
class BridgeObserver {
 public:
  virtual ~BridgeObserver() = default;
#ifdef HVX_FWU_BUILD
  virtual void childDeviceArrival(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                  std::shared_ptr<class IVppDevice> device) = 0;
  virtual void childDeviceRemoval(std::shared_ptr<class IVppDevice> device) = 0;
#else
  virtual void onPeripheralAdded(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                 std::shared_ptr<class IVppDevice> device, std::uint16_t vid, std::uint16_t pid) = 0;
  virtual void onPeripheralRemoved(std::shared_ptr<class IVppDevice> device, std::uint16_t vid, std::uint16_t pid) = 0;
#endif
};

// A peripheral's packet, written through its bridge: given up once `abandoned` holds while it is
// on its way (when given: the peripheral's own write is given up).
using PeripheralWrite = std::function<bool(const std::vector<std::uint8_t>&, const Command::AbandonCheck& abandoned)>;

// Derives from the packager's view of a Vortel device, whose identity interface it shares; the
// updater's build from the device layer's device alone.
#ifdef HVX_FWU_BUILD
class IVppDevice : public virtual hardware_device::IDevice {
#else
class IVppDevice : public hvx::packager::vortelpp_source {
#endif
 public:
  ~IVppDevice() override = default;

  // The first byte of the hardware information.
  virtual std::uint8_t model_id() const = 0;
  // Queues the request and returns its command at once; the caller waits on it. The command is
  // given up once `abandoned` holds (may be empty: never), which the caller keeps askable until
  // the command has ended.
  virtual std::shared_ptr<Command> sendCommand(const std::vector<std::uint8_t>& request, std::uint16_t feature_header,
                                               int timeout, Command::Parser parser, std::uint8_t target,
                                               Command::AbandonCheck abandoned) = 0;
  // The same, returning once the command has ended.
  virtual std::shared_ptr<Command> sendCommandAndWait(const std::vector<std::uint8_t>& request, std::uint16_t feature_header,
                                                      int timeout, Command::Parser parser, std::uint8_t target,
                                                      Command::AbandonCheck abandoned) {
    auto command = sendCommand(request, feature_header, timeout, std::move(parser), target, std::move(abandoned));
    command->wait_until_complete();
    return command;
  }
  virtual HardwareInfo hardwareInfo() const = 0;
  virtual std::uint8_t getSWId() const = 0;
  virtual std::uint16_t maxWriteLen() const = 0;
  virtual void setBridgeObserver(BridgeObserver* observer) = 0;
  virtual void addPeripheral(std::uint8_t index, PeripheralWrite write) = 0;
  virtual void addPeripheralInfo(std::uint8_t index, const BluetoothInfo& info) = 0;
  virtual void removePeripheral(std::uint8_t index) = 0;
  virtual void removePeripheralInfo(std::uint8_t index) = 0;
  virtual void handlePeripheralMessage(std::uint8_t index, std::vector<std::uint8_t> message) = 0;
  virtual bool handleRoleSwitch(TwsInfo& info) = 0;
  virtual void stopCommandQueue() = 0;
#ifndef HVX_FWU_BUILD
  // 0 when the device answered its ping and its identity was read, else the failure's code.
  virtual int validate(int timeout) = 0;
  virtual void assignVidPid(int vid, int pid) = 0;
#endif
  virtual std::shared_ptr<Feature> fetchExistingFeature(std::uint16_t feature_id) = 0;
  virtual bool getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int timeout) = 0;
  // The first registration of an id stays.
  virtual void markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) = 0;
  // Asked before each packet is written: while it holds, the command fails at once as cancelled
  // (the owner's opening is to end: the device went, or the host is leaving). Empty: never. The
  // owner empties it before it lets the device go.
  virtual void set_interruption(std::function<bool()> interrupted) { (void)interrupted; }
};

}  // namespace vortelpp
