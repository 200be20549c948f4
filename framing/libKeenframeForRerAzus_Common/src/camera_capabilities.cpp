/*
 * Decides which framing mode a camera may run by reading its firmware version over USB and
 * comparing it with a fixed table. The version query goes through the unit control, while the unit
 * info tells which extension units exist and under which id. A failed check ends in pass-through
 * with a log line, so callers of the mode query get a usable mode when the version cannot be read.
 * Nothing is cached: each mode query talks to the camera again.
 */
#include "hvx/keen_frame/web_cam/camera_capabilities.hpp"

#include <array>
#include <exception>

#include "hvx/core/logger.hpp"
#include "hvx/uvc/ptz_controls.hpp"

namespace hvx::keen_frame::web_cam {

namespace {

// One row of the support table; the minimum version is inclusive.
struct SupportedCamera {
  UsbId usb_id;
  FirmwareVersion min_firmware_version;
  config::OperationMode mode;
};

// The maker's vendor id and the webcam catalog's auto-framing cameras, in catalog order.
constexpr std::uint16_t vendor_id = 0x2B9A;
constexpr std::array<SupportedCamera, 6> supported_cameras{{
    {{vendor_id, 0x0150}, {1, 0, 313}, config::OperationMode::Sniff},
    {{vendor_id, 0x0151}, {1, 0, 313}, config::OperationMode::Sniff},
    {{vendor_id, 0x0152}, {1, 0, 313}, config::OperationMode::Sniff},
    {{vendor_id, 0x0153}, {1, 0, 167}, config::OperationMode::Sniff},
    {{vendor_id, 0x0154}, {1, 0, 167}, config::OperationMode::Sniff},
    {{vendor_id, 0x0155}, {1, 0, 167}, config::OperationMode::Sniff},
}};

// Written out by index, so a new table row needs an entry here too; otherwise its mode is found
// but its id is not listed.
constexpr std::array<UsbId, 6> supported_cameras_ids{{
    supported_cameras[0].usb_id,
    supported_cameras[1].usb_id,
    supported_cameras[2].usb_id,
    supported_cameras[3].usb_id,
    supported_cameras[4].usb_id,
    supported_cameras[5].usb_id,
}};

constexpr std::uint8_t firmware_version_selector = 0x01;

class CameraCapabilitiesImpl final : public CameraCapabilities {
 public:
  // Holds shared ownership, so the control and the info live at least as long as this object.
  CameraCapabilitiesImpl(UsbId usb_id, std::shared_ptr<uvc::UnitControl> control, std::shared_ptr<uvc::UnitInfo> info)
      : usb_id_(usb_id), control_(std::move(control)), info_(std::move(info)) {}

  std::optional<FirmwareVersion> GetFirmwareVersion() const override {
    // A missing unit returns empty without a log line here; GetSupportedMode logs the absent
    // version itself.
    if (!info_->HasXU(uvc::XUHarvenixDeviceInfo)) return std::nullopt;
    try {
      auto reply = control_->GetUnit(info_->xu_id(uvc::XUHarvenixDeviceInfo), firmware_version_selector);
      // The size is checked before any byte is indexed. The reply 00 01 39 01 (hex) reads as major
      // 1, minor 0, build 0x0139 = 313.
      if (reply.size() != 4) {
        HVX_LOG_ERROR() << "XU FirmwareVersion response size is invalid: got" << reply.size() << "expected" << 4;
        return std::nullopt;
      }
      // Minor first, then major, then the build little-endian.
      return FirmwareVersion{reply[1], reply[0], static_cast<std::uint16_t>(reply[2] | (reply[3] << 8))};
    } catch (const std::exception& e) {
      // A failed transfer becomes an empty result, so it does not reach the caller as an
      // exception.
      HVX_LOG_ERROR() << "Error retrieving firmware version:" << e.what();
      return std::nullopt;
    }
  }

  bool IsSettingsControlSupported() const override { return info_->HasXU(XuAppSettingsUuid); }

  config::OperationMode GetSupportedMode() const override {
    auto version = GetFirmwareVersion();
    if (!version) {
      HVX_LOG_ERROR() << "Could not get camera FW version: unable to perform further check for Keenframe support";
      return config::OperationMode::PassThrought;
    }
    if (!IsSettingsControlSupported()) {
      HVX_LOG_WARNING() << "Keenframe is not supported for camera: XU AppSettings control not found";
      return config::OperationMode::PassThrought;
    }
    for (const auto& row : supported_cameras) {
      // Versions compare by major, then minor, then build: against 1.0.313, 1.0.312 fails and
      // 1.1.0 passes. A known camera with old firmware falls through to the same warning as an
      // unknown one.
      if (row.usb_id == usb_id_ && *version >= row.min_firmware_version) return row.mode;
    }
    HVX_LOG_WARNING() << "Keenframe is not supported for camera: no such camera in support list or firmware is outdated";
    return config::OperationMode::PassThrought;
  }

 private:
  UsbId usb_id_;
  std::shared_ptr<uvc::UnitControl> control_;
  std::shared_ptr<uvc::UnitInfo> info_;
};

}  // namespace

const Uuid XuAppSettingsUuid = Uuid::FromString("29144C1F-658D-4F47-A40F-0ED339428BF0");

std::string ToString(const FirmwareVersion& version) {
  // to_string widens the byte-sized fields to int, so they print as numbers and not as characters.
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build);
}

std::unique_ptr<CameraCapabilities> CameraCapabilities::Create(UsbId usb_id, std::shared_ptr<uvc::UnitControl> control,
                                                               std::shared_ptr<uvc::UnitInfo> info) {
  return std::make_unique<CameraCapabilitiesImpl>(usb_id, std::move(control), std::move(info));
}

// The span points at a static array, so it stays valid for the whole run.
std::span<const UsbId> CameraCapabilities::SupportedCameraIds() { return supported_cameras_ids; }

}  // namespace hvx::keen_frame::web_cam
