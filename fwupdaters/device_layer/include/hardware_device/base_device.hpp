// A protocol device over one shared transport: BaseDevice starts the transport's reading with
// callbacks bound to onRead and onReadFail and answers the identity questions from it. The
// model id is each family's own (its type differs between them), so each family's interface
// adds it.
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
  virtual int vid() const = 0;
  virtual int pid() const = 0;
  virtual int usagePage() const = 0;
  virtual int usage() const = 0;
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  virtual ComponentsVersion componentsVersion() = 0;
#else
  virtual FirmwareVersion firmwareVersion() = 0;
#endif
  virtual std::string serialNumber() const = 0;
  virtual std::string connectorSerialNumber() const = 0;
  virtual std::string native_id() const = 0;
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  virtual void assignVidPid(int vid, int pid) = 0;
#endif
  virtual ~IDevice() = default;
};

class BaseDevice : public virtual IDevice {
 public:
  explicit BaseDevice(std::shared_ptr<IHardwareDevice> device);

  // Starts reading on the transport, which must already be initialised; true.
  bool init() override;
  void deinit() override { m_device->deinit(); }
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  void cleanup() { m_device->cleanup(); }
  // The transport takes the new ids and the debug id follows them.
  void assignVidPid(int vid, int pid) override;
#else
  std::uint16_t maxWriteLen() const { return m_device->max_write_len(); }
#endif
  DeviceBus bus() const override { return m_device->bus(); }
  std::string path() const override { return m_device->path(); }
  int vid() const override { return m_device->vid(); }
  int pid() const override { return m_device->pid(); }
  int usagePage() const override { return m_device->usage_page(); }
  int usage() const override { return m_device->usage(); }
  std::string serialNumber() const override { return connectorSerialNumber(); }
  std::string connectorSerialNumber() const override { return m_device->serial_number(); }
  std::string native_id() const override { return m_device->native_id(); }

  const std::string& debugId() const { return m_debug_id; }

 protected:
  // On the transport's read thread, one message after the other.
  virtual bool onRead(const std::vector<std::uint8_t>& message) = 0;
  // Once, on the read thread, when the read loop ended on a failure.
  virtual void onReadFail() = 0;

  void setDebugId();

  std::shared_ptr<IHardwareDevice> m_device;
  std::string m_debug_id;
};

}  // namespace hardware_device
