// The protocol device of a Vexo device as the product packager reads it, for as long as the
// connection is open.
#pragma once

#include <memory>

#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/vexo/protocol/hid_device.h"

namespace hvx::devices {

class vexo_device_view : public hvx::packager::vexo_source {
 public:
  explicit vexo_device_view(std::shared_ptr<vexo::IHidDevice> device) : device_(std::move(device)) {}

  bool init() override { return device_->init(); }
  void deinit() override { device_->deinit(); }
  hardware_device::DeviceBus bus() const override { return device_->bus(); }
  std::string path() const override { return device_->path(); }
  std::int32_t vid() const override { return device_->vid(); }
  std::int32_t pid() const override { return device_->pid(); }
  std::int32_t usagePage() const override { return device_->usagePage(); }
  std::int32_t usage() const override { return device_->usage(); }
  hardware_device::ComponentsVersion componentsVersion() override { return device_->componentsVersion(); }
  std::string serialNumber() const override { return device_->serialNumber(); }
  std::string connectorSerialNumber() const override { return device_->connectorSerialNumber(); }
  std::string native_id() const override { return device_->native_id(); }

  std::uint8_t model_variant() const override { return device_->getExtendedModelID(); }
  int connection_kind() const override { return device_->getConnectionType(); }
  std::string device_name() const override { return device_->getDeviceName(); }
  std::string friendly_name() const override { return device_->getFriendlyName(); }
  std::uint8_t battery_level() const override { return device_->getBatteryLevel(); }
  bool in_dfu_mode() const override { return device_->isInDfuMode(); }

 private:
  std::shared_ptr<vexo::IHidDevice> device_;
};

}  // namespace hvx::devices
