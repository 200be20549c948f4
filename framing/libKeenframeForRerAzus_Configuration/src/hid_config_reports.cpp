/*
 * Takes 32-byte HID interrupt reports from a camera and turns them into setter calls on a
 * ConfigurationManager. The device's callback copies a report into an event; on the event loop the
 * parser checks the two header bytes and gives the other 30 to the serializer. The serializer
 * decodes bytes and knows nothing of the manager, while the parser decides whether the camera's
 * values outrank the manager's own. Replacing the manager or the error callback also goes through
 * the event loop, so these members change where the report and error events read them.
 */
#include "hvx/keen_frame/web_cam/hid_config_reports.hpp"

#include <stdexcept>
#include <vector>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/hid/hid_device.hpp"
#include "hvx/keen_frame/web_cam/camera_settings_units.hpp"

namespace hvx::keen_frame::web_cam {

namespace {

constexpr std::size_t report_size = 32;
// What is left of a report after the report ID in byte 0 and the source in byte 1: 32 - 2 = 30.
constexpr std::size_t payload_size = 30;
constexpr std::uint8_t config_report_id = 0x0A;
constexpr std::uint8_t settings_control_source = 1;
constexpr std::uint8_t zoom_settings_control_source = 2;
constexpr std::uint8_t settings_change_source = 3;
// Has the same value as settings_change_source but a different place: this one is a segment's ID
// inside the payload, the other is byte 1 of the report.
constexpr std::uint8_t orientation_data_id = 3;
constexpr std::uint16_t config_usage_page = 0xFF01;

std::uint8_t At(std::span<const std::byte> bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

class HidConfigReportSerializerImpl final : public HidConfigReportSerializer {
 public:
  // Decodes bytes 0 to 5 in the order version, enable flag, speed, level, priority, application
  // ID. For example 01 01 02 00 5A 01 gives version 1, enabled, speed 2, level 0, priority 90 and
  // application 1.
  std::optional<SettingsControl> DeserializeSettingsControl(std::span<const std::byte> payload) const override {
    // Must come first, because the indexing below has no bounds check.
    if (!IsReportSizeValid(payload)) return std::nullopt;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    // The enum casts below check no range, so a payload with unacceptable values has to be stopped
    // here.
    if (!XuKf4RerAzusSettingsControl::IsValid(bytes)) {
      HVX_LOG_WARNING() << "Unable to create XuKf4RerAzusSettingsControl from data received";
      return std::nullopt;
    }
    SettingsControl control;
    control.version = bytes[0];
    control.enable_flag = bytes[1] == 1;
    control.framing_speed = static_cast<config::FramingSpeed>(bytes[2]);
    control.framing_level = static_cast<config::FramingLevel>(bytes[3]);
    control.priority = static_cast<config::Priority>(bytes[4]);
    control.application_id = static_cast<config::ApplicationId>(bytes[5]);
    return control;
  }

  std::optional<bool> DeserializeZoomSettingsControl(std::span<const std::byte>) const override { return std::nullopt; }

  // Walks a list of segments (ID, length, data) until it meets the orientation. A malformed list
  // gives nullopt; a well-formed one without orientation gives an empty SettingsChange, which the
  // parser counts as success. With 05 02 AA BB 03 01 01 the first segment is skipped, the offset
  // becomes 4, and the orientation is read from byte 6 as 1.
  std::optional<SettingsChange> DeserializeSettingsChange(std::span<const std::byte> payload) const override {
    if (!IsReportSizeValid(payload)) return std::nullopt;
    std::size_t offset = 0;
    auto segment = ReadSettingsChangeSegment(payload, offset);
    // An ID of 0 in first place means that the report names no setting, which is an error; a 0
    // after other segments just ends the list.
    if (segment.data_id == 0) {
      HVX_LOG_WARNING() << "Received XU_SETTINGS_CHANGED without DataID set";
      return std::nullopt;
    }
    // A walk that reaches the payload's end, or a segment running past it, ends the list.
    while (!segment.past_end && segment.data_id != 0 && segment.data_id != orientation_data_id) {
      // The reader leaves the offset in place for a zero length, so going on would read the same
      // segment forever.
      if (segment.length == 0) return std::nullopt;
      segment = ReadSettingsChangeSegment(payload, offset);
    }
    // Tested before the length, so an orientation segment that runs past the payload counts as no
    // orientation, not as an error.
    if (segment.past_end || segment.data_id == 0) return SettingsChange{};
    if (segment.length != 1) {
      HVX_LOG_WARNING() << "Received SettingsChange with unexpected camera orientation length" << int(segment.length);
      return std::nullopt;
    }
    return SettingsChange{static_cast<VerticalOrientation>(At(payload, segment.data_offset))};
  }

 private:
  struct Segment {
    std::uint8_t data_id = 0;
    std::uint8_t length = 0;
    // Counted from the start of the payload, not of the segment.
    std::size_t data_offset = 0;
    bool past_end = false;  // the payload ends before the segment does
  };

  static bool IsReportSizeValid(std::span<const std::byte> payload) {
    if (payload.size() == payload_size) return true;
    HVX_LOG_WARNING() << "Payload of invalid size received:" << payload.size();
    return false;
  }

  // The segment at offset; the offset moves past it.
  static Segment ReadSettingsChangeSegment(std::span<const std::byte> payload, std::size_t& offset) {
    Segment segment;
    // Reached when the previous segment ended exactly at the payload's end, such as a first one of
    // length 28: 2 + 28 = 30.
    if (offset >= payload.size()) {
      segment.past_end = true;
      return segment;
    }
    segment.data_id = At(payload, offset);
    if (segment.data_id == 0) return segment;
    // An ID in the last byte has no room left for its length.
    if (offset + 1 >= payload.size()) {
      segment.past_end = true;
      return segment;
    }
    segment.length = At(payload, offset + 1);
    segment.data_offset = offset + 2;
    if (segment.length == 0) {
      HVX_LOG_DEBUG() << "Invalid length (0)";
      return segment;
    }
    // Ending exactly at the payload's end is allowed: data at 28 with length 2 gives 30, which
    // fits.
    if (segment.data_offset + segment.length > payload.size()) {
      segment.past_end = true;
      return segment;
    }
    HVX_LOG_DEBUG() << "Read settings change segment" << int(segment.data_id) << ", length:" << int(segment.length);
    // Two header bytes plus the data. The offset moves here alone; the early returns above leave
    // it where it was, so callers must stop on them.
    offset += segment.length + 2;
    return segment;
  }
};

class HidDeviceImpl final : public HidDevice {
 public:
  // The device is opened from the parameter, not from serial_number_, because device_ is
  // initialized first and the member does not exist yet. A failed search throws, so a constructed
  // object has its device.
  HidDeviceImpl(UsbId usb_id, const std::string& serial_number) : device_(OpenConfigHid(usb_id, serial_number)),
                                                                  serial_number_(serial_number) {}

  void SetInterruptReportCallback(std::function<void(std::span<const std::uint8_t>)> on_report,
                                  std::function<void(std::string_view)> on_error) override {
    device_.SetInterruptReportCallback(std::move(on_report), std::move(on_error));
  }
  std::string_view DeviceSerialNumber() const override { return serial_number_; }

 private:
  // Opens the first listed interface whose serial number matches byte for byte. The two exceptions
  // let a caller tell a device that was not found from one that may be there but could not be
  // listed.
  static hid::Device OpenConfigHid(UsbId usb_id, const std::string& serial_number) {
    hid::DeviceEnumerator enumerator(usb_id, config_usage_page, 0);
    for (const auto& info : enumerator) {
      auto serial = info.serial_number();
      // Equal sizes keep the index into serial_number in range in the loop below.
      if (serial.size() != serial_number.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < serial.size() && same; ++i) {
        same = static_cast<std::uint8_t>(serial[i]) == static_cast<std::uint8_t>(serial_number[i]);
      }
      if (!same) continue;
      HVX_LOG_TRACE() << serial_number + ":" << "HidConfigReportHandler: found matching HID interface";
      return hid::Device(info.path());
    }
    // Looked at after the search has failed, so an unreachable interface does not matter when the
    // wanted one was found.
    if (!enumerator.Unreachable().empty()) {
      throw DevicesUnreachableError("HidConfigReportHandler: HID interfaces cannot be listed now (" +
                                    enumerator.Unreachable() + ") for device with serial number " + serial_number);
    }
    throw std::runtime_error("HidConfigReportHandler: Cannot find matching HID interface for device with serial number " +
                             serial_number);
  }

  hid::Device device_;
  std::string serial_number_;
};

}  // namespace

std::unique_ptr<HidConfigReportSerializer> HidConfigReportSerializer::Create() {
  return std::make_unique<HidConfigReportSerializerImpl>();
}

HidConfigReportParser::HidConfigReportParser(std::unique_ptr<HidConfigReportSerializer> serializer)
    : serializer_(std::move(serializer)) {}

// Returns true when the report was understood, even if it changed nothing, and false when it was
// rejected.
bool HidConfigReportParser::ParseConfigReport(ConfigurationManager& manager, std::span<const std::byte> report) const {
  // Makes the reads of bytes 0 and 1 valid and fixes the payload at the 30 bytes the serializer
  // demands.
  if (report.size() != report_size) {
    HVX_LOG_TRACE() << "Received report of invalid size:" << report.size();
    return false;
  }
  if (At(report, 0) != config_report_id) {
    HVX_LOG_WARNING().Printf("Received unexpected report ID: 0x%x", At(report, 0));
    return false;
  }
  auto source = At(report, 1);
  if (source != settings_control_source && source != zoom_settings_control_source && source != settings_change_source) {
    HVX_LOG_WARNING() << "Received unexpected report ID:" << int(source);
    return false;
  }
  auto payload = report.subspan(2);
  if (source == settings_control_source) {
    HVX_LOG_DEBUG() << "Received settings control";
    auto control = serializer_->DeserializeSettingsControl(payload);
    if (!control) {
      HVX_LOG_WARNING() << "Unable to parse settings control";
      return false;
    }
    // Having adopted camera settings before raises the manager's own rank, so a later report needs
    // a higher priority to win.
    auto own = manager.GetClientPersisted() ? config::Priority::Persisted_Keenframe : config::Priority::Default_Keenframe;
    // A tie keeps the manager's values. A report of priority Persisted_Keenframe is adopted the
    // first time and ignored once the persisted flag is set.
    if (static_cast<std::uint8_t>(control->priority) <= static_cast<std::uint8_t>(own)) return true;
    manager.SetFramingSpeed(control->framing_speed);
    manager.SetFramingLevel(control->framing_level);
    manager.SetEnableFlag(control->enable_flag);
    manager.SetClientPersisted(true);
    return true;
  }
  if (source == zoom_settings_control_source) {
    serializer_->DeserializeZoomSettingsControl(payload);
    HVX_LOG_WARNING() << "Unable to parse zoom settings control";
    return false;
  }
  auto change = serializer_->DeserializeSettingsChange(payload);
  if (!change) {
    HVX_LOG_WARNING() << "Unable to parse settings change";
    return false;
  }
  // Without an orientation in the report the manager keeps the one it has.
  if (change->camera_orientation) manager.SetCameraOrientation(*change->camera_orientation);
  return true;
}

std::unique_ptr<HidDevice> HidDevice::Create(UsbId usb_id, const std::string& serial_number) {
  return std::make_unique<HidDeviceImpl>(usb_id, serial_number);
}

// Callbacks are registered in the body, when the members they reach through this are already
// initialized. The device must not be null here.
HidConfigReportHandler::HidConfigReportHandler(EventLoop& event_loop, std::unique_ptr<HidDevice> device,
                                               std::shared_ptr<ConfigurationManager> manager)
    : parser_(HidConfigReportSerializer::Create()),
      event_loop_(event_loop),
      device_(std::move(device)),
      manager_(std::move(manager)) {
  device_->SetInterruptReportCallback([this](std::span<const std::uint8_t> report) { OnHidConfigReport(report); },
                                      [this](std::string_view error) { OnHidError(error); });
}

HidConfigReportHandler::~HidConfigReportHandler() {
  // No report may reach this handler once it is gone.
  if (device_) device_->SetInterruptReportCallback(nullptr, nullptr);
}

// A null manager is accepted: reports handled after that are dropped until another manager is set.
void HidConfigReportHandler::SetConfigurationManager(std::shared_ptr<ConfigurationManager> manager) {
  event_loop_.QueueEvent([this, manager = std::move(manager)]() mutable { manager_ = std::move(manager); });
}

void HidConfigReportHandler::SetHidErrorCallback(std::function<void(std::string_view)> callback) {
  event_loop_.QueueEvent([this, callback = std::move(callback)]() mutable { on_hid_error_ = std::move(callback); });
}

std::string_view HidConfigReportHandler::DeviceSerialNumber() const { return device_->DeviceSerialNumber(); }

void HidConfigReportHandler::OnHidConfigReport(std::span<const std::uint8_t> report) {
  HVX_LOG_TRACE() << "OnHidConfigReport called";
  // The span is borrowed from the caller while the event runs later, so the event needs its own
  // copy of the bytes.
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(report.data()),
                               reinterpret_cast<const std::byte*>(report.data()) + report.size());
  event_loop_.QueueEvent([this, bytes = std::move(bytes)] {
    if (manager_) parser_.ParseConfigReport(*manager_, bytes);
  });
}

void HidConfigReportHandler::OnHidError(std::string_view error) {
  HVX_LOG_TRACE() << "OnHidError called";
  // Copies the text for the same reason as the report's bytes: the view may be gone when the event
  // runs.
  event_loop_.QueueEvent([this, text = std::string(error)] {
    if (on_hid_error_) on_hid_error_(text);
  });
}

}  // namespace hvx::keen_frame::web_cam
