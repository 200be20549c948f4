// Interim copy of the protocol-side device interface (see ../detection/records.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "hardware_device/device_types.hpp"

namespace hardware_device {

class IDevice {
 public:
  virtual bool init() = 0;
  virtual void deinit() = 0;
  virtual DeviceBus bus() const = 0;
  virtual std::string path() const = 0;
  virtual std::int32_t vid() const = 0;
  virtual std::int32_t pid() const = 0;
  virtual std::int32_t usagePage() const = 0;
  virtual std::int32_t usage() const = 0;
  virtual ComponentsVersion componentsVersion() = 0;
  virtual std::string serialNumber() const = 0;
  virtual std::string connectorSerialNumber() const = 0;
  virtual std::string native_id() const = 0;
  virtual ~IDevice() = default;
};

}  // namespace hardware_device
