// The camera's settings on its UVC extension units: the 30-byte app-settings payload that the
// suite's applications write with their priority, its control and the one-shot synchroniser that
// settles who wins when a service starts; the crop-assist record; the vertical orientation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hvx/keen_frame/web_cam/configuration.hpp"
#include "hvx/uvc/control.hpp"

namespace hvx::keen_frame::web_cam {

struct XuKf4RerAzusSettingsControl {
  using FramingSpeed = config::FramingSpeed;
  using FramingLevel = config::FramingLevel;
  using Priority = config::Priority;
  using ApplicationId = config::ApplicationId;

  std::uint8_t version = 0;
  std::uint8_t enable_flag = 0;
  FramingSpeed framing_speed = FramingSpeed::Slower;
  FramingLevel framing_level = FramingLevel::Closer;
  Priority priority = Priority::Invalid;
  ApplicationId application_id = ApplicationId::Invalid;
  std::array<std::uint8_t, 24> reserved{};

  static constexpr std::size_t size = 30;
  // Every field within its range: version not 0, enable flag 0 or 1, speed and level 0..2,
  // priority 0..90, application id 0..4.
  static bool IsValid(std::span<const std::uint8_t> bytes);
  // The 30 bytes of a valid payload; empty otherwise.
  static std::optional<XuKf4RerAzusSettingsControl> FromBytes(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, size> ToBytes() const;

  friend bool operator==(const XuKf4RerAzusSettingsControl&, const XuKf4RerAzusSettingsControl&) = default;
};

// "Version:1, enable flag:Disabled, framing level:Normal, framing speed:Normal, priority:..., application id:...".
std::string ToString(const XuKf4RerAzusSettingsControl& payload);

class Kf4RerAzusSettingsControl {
 public:
  virtual ~Kf4RerAzusSettingsControl() = default;
  // Throws RuntimeErrorWithStackTrace on a reply that is not 30 bytes; empty for an invalid payload.
  virtual std::optional<XuKf4RerAzusSettingsControl> Get() const = 0;
  virtual void Set(const XuKf4RerAzusSettingsControl& payload) = 0;

  static std::unique_ptr<Kf4RerAzusSettingsControl> Create(std::shared_ptr<uvc::UnitControl> control,
                                                           std::shared_ptr<uvc::UnitInfo> info);
};

// Settles the camera's app settings against the service's once: the daemon's own payload is
// written where the camera holds none, and the camera's is adopted from a writer of higher
// priority.
class XuAppSettingsSynchronizer {
 public:
  explicit XuAppSettingsSynchronizer(std::unique_ptr<Kf4RerAzusSettingsControl> control);
  void SyncSettingsWithXuAppSettings(ConfigurationStorage& storage);

 private:
  std::unique_ptr<Kf4RerAzusSettingsControl> control_;
};

// A view of the first 4 bytes of a crop-assist control value; byte 0 is the flag.
struct CropAssistControl {
  std::uint8_t crop_assist;
  std::uint8_t unused[3];
  bool enabled() const { return crop_assist != 0; }
  // Throw RuntimeErrorWithStackTrace "Invalid data size for CropAssistControl:<n>" below 4 bytes.
  static const CropAssistControl& FromRawData(std::span<const std::uint8_t> bytes);
  static CropAssistControl& FromRawData(std::span<std::uint8_t> bytes);
};
static_assert(sizeof(CropAssistControl) == 4);

// The camera's vertical orientation on the device-info unit, selector 0x0E.
class VerticalOrientationControl {
 public:
  virtual ~VerticalOrientationControl() = default;
  // Throws RuntimeErrorWithStackTrace on a reply that is not one byte.
  virtual VerticalOrientation Get() const = 0;

  static std::unique_ptr<VerticalOrientationControl> Create(std::shared_ptr<uvc::UnitControl> control,
                                                            std::shared_ptr<uvc::UnitInfo> info);
};

}  // namespace hvx::keen_frame::web_cam
