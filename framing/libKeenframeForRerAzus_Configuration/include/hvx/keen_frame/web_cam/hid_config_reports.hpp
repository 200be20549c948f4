// The camera's configuration reports on its vendor HID interface (usage page 0xFF01): 32 bytes,
// report id 0x0A, a source id (1 settings control, 2 zoom settings control, 3 settings change)
// and a 30-byte payload. The handler receives them on the HID interrupt thread and parses them on
// the controller service's event loop into the configuration manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hvx/keen_frame/web_cam/configuration.hpp"
#include "hvx/keen_frame/web_cam/event_loop.hpp"
#include "hvx/usb/usb_id.hpp"

namespace hvx::hid {
class Device;
}

namespace hvx::keen_frame::web_cam {

struct SettingsControl {
  std::uint8_t version = 0;
  config::FramingSpeed framing_speed = config::FramingSpeed::Normal;
  config::FramingLevel framing_level = config::FramingLevel::Normal;
  bool enable_flag = false;
  config::Priority priority = config::Priority::Invalid;
  config::ApplicationId application_id = config::ApplicationId::Invalid;
};

struct SettingsChange {
  std::optional<VerticalOrientation> camera_orientation;
};

class HidConfigReportSerializer {
 public:
  virtual ~HidConfigReportSerializer() = default;
  // Each takes the 30-byte payload.
  virtual std::optional<SettingsControl> DeserializeSettingsControl(std::span<const std::byte> payload) const = 0;
  // No layout is known: always empty.
  virtual std::optional<bool> DeserializeZoomSettingsControl(std::span<const std::byte> payload) const = 0;
  virtual std::optional<SettingsChange> DeserializeSettingsChange(std::span<const std::byte> payload) const = 0;

  static std::unique_ptr<HidConfigReportSerializer> Create();
};

class HidConfigReportParser {
 public:
  explicit HidConfigReportParser(std::unique_ptr<HidConfigReportSerializer> serializer);
  // True when the report was well formed and understood, whether or not it changed anything.
  bool ParseConfigReport(ConfigurationManager& manager, std::span<const std::byte> report) const;

 private:
  std::unique_ptr<HidConfigReportSerializer> serializer_;
};

// The camera's configuration HID interface, found by USB id and serial number.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual void SetInterruptReportCallback(std::function<void(std::span<const std::uint8_t>)> on_report,
                                          std::function<void(std::string_view)> on_error) = 0;
  virtual std::string_view DeviceSerialNumber() const = 0;

  // Throws std::runtime_error when no interface of the camera has the serial number.
  static std::unique_ptr<HidDevice> Create(UsbId usb_id, const std::string& serial_number);
};

class HidConfigReportHandler {
 public:
  HidConfigReportHandler(EventLoop& event_loop, std::unique_ptr<HidDevice> device,
                         std::shared_ptr<ConfigurationManager> manager);
  ~HidConfigReportHandler();
  HidConfigReportHandler(const HidConfigReportHandler&) = delete;
  HidConfigReportHandler& operator=(const HidConfigReportHandler&) = delete;

  // Both take effect on the event loop, in order with the reports queued before.
  void SetConfigurationManager(std::shared_ptr<ConfigurationManager> manager);
  void SetHidErrorCallback(std::function<void(std::string_view)> callback);
  std::string_view DeviceSerialNumber() const;

  // Called on the HID interrupt thread.
  void OnHidConfigReport(std::span<const std::uint8_t> report);
  void OnHidError(std::string_view error);

 private:
  HidConfigReportParser parser_;
  EventLoop& event_loop_;
  std::unique_ptr<HidDevice> device_;
  std::shared_ptr<ConfigurationManager> manager_;
  std::function<void(std::string_view)> on_hid_error_;
};

}  // namespace hvx::keen_frame::web_cam
