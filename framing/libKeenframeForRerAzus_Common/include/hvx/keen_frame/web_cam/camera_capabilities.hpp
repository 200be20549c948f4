// What a camera allows of auto-framing: its firmware version from the device-info extension unit,
// whether it carries the app-settings extension unit, and the operation mode the daemon runs on
// it, taken from the table of supported cameras.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hvx/keen_frame/web_cam/config/settings.hpp"
#include "hvx/usb/usb_id.hpp"
#include "hvx/uvc/control.hpp"

namespace hvx::keen_frame::web_cam {

struct FirmwareVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t build = 0;
  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
  friend auto operator<=>(const FirmwareVersion&, const FirmwareVersion&) = default;
};

// "1.0.313".
std::string ToString(const FirmwareVersion& version);

// The app-settings extension unit, tested for by the capabilities.
extern const Uuid XuAppSettingsUuid;

class CameraCapabilities {
 public:
  virtual ~CameraCapabilities() = default;
  // Empty when the camera has no device-info unit or its reply is unusable (logged).
  virtual std::optional<FirmwareVersion> GetFirmwareVersion() const = 0;
  virtual bool IsSettingsControlSupported() const = 0;
  // PassThrought unless the camera is in the support table with recent enough firmware and has
  // the app-settings unit; reads the firmware afresh on every call.
  virtual config::OperationMode GetSupportedMode() const = 0;

  static std::unique_ptr<CameraCapabilities> Create(UsbId usb_id, std::shared_ptr<uvc::UnitControl> control,
                                                    std::shared_ptr<uvc::UnitInfo> info);
  // The supported cameras' USB ids, in the support table's order.
  static std::span<const UsbId> SupportedCameraIds();
};

}  // namespace hvx::keen_frame::web_cam
