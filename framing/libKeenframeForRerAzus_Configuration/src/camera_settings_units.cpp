/*
 * Reads and writes fixed-size values on the camera's extension units and turns them into typed
 * settings. The Create functions look up a unit id once and hand it to a control object, which
 * keeps the shared UnitControl and sends each request through it with its own selector. Replies
 * are checked for length before a byte is interpreted. The synchroniser sits on top: it builds a
 * payload from the storage, reads the camera's and then writes to at most one of the two sides.
 */
#include "hvx/keen_frame/web_cam/camera_settings_units.hpp"

#include <algorithm>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/uvc/ptz_controls.hpp"

namespace hvx::keen_frame::web_cam {

namespace {

constexpr std::uint8_t settings_selector = 0x01;
constexpr std::uint8_t orientation_selector = 0x0E;

// Built on first use, so it does not depend on the initialisation order of other translation
// units; later calls return the same object.
const Uuid& AppSettingXu() {
  static const Uuid guid = Uuid::FromString("29144C1F-658D-4F47-A40F-0ED339428BF0");
  return guid;
}

// A reply of the wrong length throws, while 30 bytes with a field out of range come back as an
// empty optional. Callers can thus tell a failed exchange from a camera that holds no usable
// settings.
class Kf4RerAzusSettingsControlImpl final : public Kf4RerAzusSettingsControl {
 public:
  Kf4RerAzusSettingsControlImpl(std::shared_ptr<uvc::UnitControl> control, std::uint8_t unit)
      : control_(std::move(control)), unit_(unit) {}

  std::optional<XuKf4RerAzusSettingsControl> Get() const override {
    auto reply = control_->GetUnit(unit_, selector_);
    if (reply.size() != XuKf4RerAzusSettingsControl::size) {
      throw RuntimeErrorWithStackTrace("Got invalid resp data size for Kf4RerAzusSettingsControl XU " +
                                       std::to_string(reply.size()) + ", expected 30");
    }
    return XuKf4RerAzusSettingsControl::FromBytes(reply);
  }

  void Set(const XuKf4RerAzusSettingsControl& payload) override {
    auto bytes = payload.ToBytes();
    control_->SetUnit(uvc::ByteString(bytes.begin(), bytes.end()), unit_, selector_);
  }

 private:
  std::shared_ptr<uvc::UnitControl> control_;
  std::uint8_t unit_;
  std::uint8_t selector_ = settings_selector;
};

class VerticalOrientationControlImpl final : public VerticalOrientationControl {
 public:
  VerticalOrientationControlImpl(std::shared_ptr<uvc::UnitControl> control, std::uint8_t unit)
      : control_(std::move(control)), unit_(unit) {}

  VerticalOrientation Get() const override {
    auto reply = control_->GetUnit(unit_, selector_);
    if (reply.size() != 1) {
      throw RuntimeErrorWithStackTrace("Got invalid resp data size for XU_VIDEO_ORIENTATION " +
                                       std::to_string(reply.size()));
    }
    // The byte is cast without a range check, so a value with no enumerator reaches the caller as
    // it is; ToString prints 7 as "VerticalOrientation(7)".
    return static_cast<VerticalOrientation>(reply[0]);
  }

 private:
  std::shared_ptr<uvc::UnitControl> control_;
  std::uint8_t unit_;
  std::uint8_t selector_ = orientation_selector;
};

}  // namespace

bool XuKf4RerAzusSettingsControl::IsValid(std::span<const std::uint8_t> bytes) {
  // The length test comes first because the indexing after it relies on it. Bytes 01 01 02 00 5A
  // 04 and 24 more pass, since 0x5A is 90; 5B in the fifth place fails.
  return bytes.size() == size && bytes[0] != 0 && bytes[1] <= 1 && bytes[2] <= 2 && bytes[3] <= 2 && bytes[4] <= 90 &&
         bytes[5] <= 4;
}

std::optional<XuKf4RerAzusSettingsControl> XuKf4RerAzusSettingsControl::FromBytes(std::span<const std::uint8_t> bytes) {
  if (!IsValid(bytes)) return std::nullopt;
  XuKf4RerAzusSettingsControl payload;
  payload.version = bytes[0];
  payload.enable_flag = bytes[1];
  payload.framing_speed = static_cast<FramingSpeed>(bytes[2]);
  payload.framing_level = static_cast<FramingLevel>(bytes[3]);
  payload.priority = static_cast<Priority>(bytes[4]);
  payload.application_id = static_cast<ApplicationId>(bytes[5]);
  // Bytes 6 to 29 fill the 24 reserved ones. They are kept as received, so ToBytes gives back the
  // same payload and operator== compares them too.
  std::copy(bytes.begin() + 6, bytes.end(), payload.reserved.begin());
  return payload;
}

// Uses the byte order FromBytes reads, but checks nothing: a default-constructed payload has
// version 0, and IsValid refuses its bytes.
std::array<std::uint8_t, XuKf4RerAzusSettingsControl::size> XuKf4RerAzusSettingsControl::ToBytes() const {
  std::array<std::uint8_t, size> bytes{};
  bytes[0] = version;
  bytes[1] = enable_flag;
  bytes[2] = static_cast<std::uint8_t>(framing_speed);
  bytes[3] = static_cast<std::uint8_t>(framing_level);
  bytes[4] = static_cast<std::uint8_t>(priority);
  bytes[5] = static_cast<std::uint8_t>(application_id);
  std::copy(reserved.begin(), reserved.end(), bytes.begin() + 6);
  return bytes;
}

std::string ToString(const XuKf4RerAzusSettingsControl& payload) {
  return "Version:" + std::to_string(payload.version) +
         ", enable flag:" + (payload.enable_flag == 1 ? "Enabled" : "Disabled") +
         ", framing level:" + config::ToString(payload.framing_level) +
         ", framing speed:" + config::ToString(payload.framing_speed) +
         ", priority:" + config::ToString(payload.priority) +
         ", application id:" + config::ToString(payload.application_id);
}

std::unique_ptr<Kf4RerAzusSettingsControl> Kf4RerAzusSettingsControl::Create(std::shared_ptr<uvc::UnitControl> control,
                                                                              std::shared_ptr<uvc::UnitInfo> info) {
  HVX_LOG_DEBUG() << "Creating Kf4RerAzusSettingsControl" << AppSettingXu() << ", XU_KF4RerAzu_SETTINGS_CONTROL (0x01)";
  auto unit = info->xu_id(AppSettingXu());
  return std::make_unique<Kf4RerAzusSettingsControlImpl>(std::move(control), unit);
}

XuAppSettingsSynchronizer::XuAppSettingsSynchronizer(std::unique_ptr<Kf4RerAzusSettingsControl> control)
    : control_(std::move(control)) {}

void XuAppSettingsSynchronizer::SyncSettingsWithXuAppSettings(ConfigurationStorage& storage) {
  bool enable_flag = storage.GetEnableFlag();
  auto level = storage.GetFramingLevel();
  auto speed = storage.GetFramingSpeed();
  bool client_persisted = storage.GetClientPersisted();

  XuKf4RerAzusSettingsControl current;
  // Version 0 would make the payload invalid when it is read back.
  current.version = 1;
  current.enable_flag = enable_flag ? 1 : 0;
  current.framing_speed = speed;
  current.framing_level = level;
  // Settings once adopted from the camera are offered with the persisted priority, untouched
  // defaults with the default one.
  current.priority = client_persisted ? config::Priority::Persisted_Keenframe : config::Priority::Default_Keenframe;
  current.application_id = config::ApplicationId::Keenframe;

  // A throw here leaves both the storage and the camera unchanged.
  auto camera = control_->Get();
  if (!camera) {
    HVX_LOG_INFO() << "XU_KF4RerAzu_SETTINGS_CONTROL not valid, setting to:" << current;
    control_->Set(current);
    return;
  }
  if (*camera == current) {
    HVX_LOG_INFO() << "Current configuration same as XU_KF4RerAzu_SETTINGS_CONTROL:" << current;
    return;
  }
  HVX_LOG_INFO() << "Current configuration:" << current
                 << "different than XU_KF4RerAzu_SETTINGS_CONTROL. Overwriting configuration to:" << *camera;
  // Only a strictly higher number wins: on a tie or a lower priority the storage keeps its values,
  // and the camera is not written either.
  if (static_cast<std::uint8_t>(camera->priority) > static_cast<std::uint8_t>(current.priority)) {
    storage.SetEnableFlag(camera->enable_flag == 1);
    storage.SetFramingSpeed(camera->framing_speed);
    storage.SetFramingLevel(camera->framing_level);
    // Makes the next synchronisation present these values with the persisted priority.
    storage.SetClientPersisted(true);
  }
}

// The result is a view into the caller's buffer, not a copy, so the buffer must outlive it. All
// members are single bytes, so any start address is aligned; bytes past the fourth are ignored.
const CropAssistControl& CropAssistControl::FromRawData(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sizeof(CropAssistControl)) {
    throw RuntimeErrorWithStackTrace("Invalid data size for CropAssistControl:" + std::to_string(bytes.size()));
  }
  return *reinterpret_cast<const CropAssistControl*>(bytes.data());
}

// Writes through this reference change the caller's buffer directly.
CropAssistControl& CropAssistControl::FromRawData(std::span<std::uint8_t> bytes) {
  if (bytes.size() < sizeof(CropAssistControl)) {
    throw RuntimeErrorWithStackTrace("Invalid data size for CropAssistControl:" + std::to_string(bytes.size()));
  }
  return *reinterpret_cast<CropAssistControl*>(bytes.data());
}

std::unique_ptr<VerticalOrientationControl> VerticalOrientationControl::Create(std::shared_ptr<uvc::UnitControl> control,
                                                                                std::shared_ptr<uvc::UnitInfo> info) {
  HVX_LOG_DEBUG() << "Getting XUHarvenixDeviceInfo" << uvc::XUHarvenixDeviceInfo << ", XU_VIDEO_ORIENTATION (0x0E)";
  auto unit = info->xu_id(uvc::XUHarvenixDeviceInfo);
  return std::make_unique<VerticalOrientationControlImpl>(std::move(control), unit);
}

}  // namespace hvx::keen_frame::web_cam
