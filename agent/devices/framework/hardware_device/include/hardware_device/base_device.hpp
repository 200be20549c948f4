// A protocol device speaks one device protocol over one shared transport. BaseDevice starts the
// transport's reading with callbacks bound to its onRead and onReadFail, and answers the
// identity questions from the transport. Each family adds its own model_id() to its own
// interface, since the type of a model id is the family's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hardware_device/hardware_device.hpp"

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

class BaseDevice : public virtual IDevice {
 public:
  explicit BaseDevice(std::shared_ptr<IHardwareDevice> device);

  // Starts reading on the transport, which its owner has initialised; true whatever the transport did.
  bool init() override;
  void deinit() override { m_device->deinit(); }
  DeviceBus bus() const override { return m_device->bus(); }
  std::string path() const override { return m_device->path(); }
  std::int32_t vid() const override { return m_device->vid(); }
  std::int32_t pid() const override { return m_device->pid(); }
  std::int32_t usagePage() const override { return m_device->usage_page(); }
  std::int32_t usage() const override { return m_device->usage(); }
  std::string serialNumber() const override { return connectorSerialNumber(); }
  std::string connectorSerialNumber() const override { return m_device->serial_number(); }
  std::string native_id() const override { return m_device->native_id(); }

  void cleanup() { m_device->cleanup(); }
  const std::string& debug_id() const { return m_debug_id; }

 protected:
  // On the transport's reader thread, one chunk after the other.
  virtual bool onRead(const std::vector<std::uint8_t>& chunk) = 0;
  // Once, on the reader thread, when reading fails unexpectedly.
  virtual void onReadFail() = 0;

  std::shared_ptr<IHardwareDevice> m_device;
  std::string m_debug_id;

 private:
  void setDebugId();
};

}  // namespace hardware_device
