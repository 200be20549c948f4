// The PTZ output over the camera's extension units.
#include "hvx/keen_frame/web_cam/ptz_output.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "hvx/core/logger.hpp"
#include "hvx/keen_frame/web_cam/camera_settings_units.hpp"
#include "hvx/uvc/ptz_controls.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

constexpr std::uint8_t pan_tilt_selector = 12;
constexpr std::uint8_t zoom_selector = 6;
constexpr std::uint8_t crop_assist_selector = 0x18;

// Error messages need readable C++ names, and typeid(T).name() is mangled on this ABI. When
// demangling fails, the mangled name is used instead.
template <typename T>
std::string TypeName() {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : typeid(T).name();
  // __cxa_demangle allocates its result with malloc, so it is freed here, after the copy into
  // `text`. On failure the pointer is null, which free accepts.
  std::free(name);
  return text;
}

std::string UnitName(const Uuid& guid) { return "XU " + ToString(guid, Uuid::StringFormat::WithBraces); }

// Reads four little-endian bytes as a signed value; the caller checks that b holds at + 4 bytes.
// The top byte is widened to unsigned first, because a byte of 0x80 or more shifted by 24 does not
// fit an int. Bytes ff ff ff ff give -1.
std::int32_t I32(const uvc::ByteString& b, std::size_t at) {
  return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

template <typename T>
UnitValueControl<T>::UnitValueControl(uvc::UnitControl& control, std::uint8_t unit, const std::string& name,
                                      std::uint8_t selector)
    : control_(&control), unit_(unit), selector_(selector) {
  uvc::ByteString min, max, res, def;
  control.GetUnitParams(min, max, res, def, unit, selector);
  // All four lengths are checked before any copy, so the memcpy calls below cannot read past an
  // answer. The message lists the lengths as res, min, max, def: a 7-byte pan/tilt minimum reads
  // "8, 7, 8, 8".
  for (const auto* answer : {&res, &min, &max, &def}) {
    if (answer->size() != sizeof(T))
      throw uvc::UVCRuntimeError("Provided type '" + TypeName<T>() + "' doesn't match the size of " + name +
                                 ", selector " + std::to_string(selector) + ": " + std::to_string(res.size()) + ", " +
                                 std::to_string(min.size()) + ", " + std::to_string(max.size()) + ", " +
                                 std::to_string(def.size()));
  }
  // The bytes are taken in host order, which agrees with the little-endian layout SetPTZ writes
  // only on a little-endian host.
  std::memcpy(&min_, min.data(), sizeof(T));
  std::memcpy(&max_, max.data(), sizeof(T));
  std::memcpy(&res_, res.data(), sizeof(T));
  std::memcpy(&def_, def.data(), sizeof(T));
}

// The constructor template is defined in this source file, so other files can link only the types
// instantiated here. A control with another value type needs its own line.
template class UnitValueControl<UVCPanTilt>;
template class UnitValueControl<std::uint16_t>;

PTZControl::PTZControl(UnitValueControl<UVCPanTilt> pan_tilt, UnitValueControl<std::uint16_t> zoom)
    : pan_tilt_(std::move(pan_tilt)), zoom_(std::move(zoom)) {}

// Answers from the limits cached at construction and sends the camera no request.
config::PTZConfig PTZControl::GetPTZConfig() const {
  config::PTZConfig c;
  c.pan = {pan_tilt_.min().pan, pan_tilt_.max().pan, pan_tilt_.res().pan, pan_tilt_.def().pan};
  c.tilt = {pan_tilt_.min().tilt, pan_tilt_.max().tilt, pan_tilt_.res().tilt, pan_tilt_.def().tilt};
  c.zoom = {zoom_.min(), zoom_.max(), zoom_.res(), zoom_.def()};
  return c;
}

void PTZControl::SetPTZ(const PTZ& ptz) {
  // Only the low 16 bits are kept: 70000 becomes 70000 - 65536 = 4464 (0x1170), sent low byte
  // first as 70 11.
  const auto zoom = static_cast<std::uint16_t>(ptz.zoom);
  zoom_.control().SetUnit({static_cast<std::uint8_t>(zoom), static_cast<std::uint8_t>(zoom >> 8)}, zoom_.unit(),
                          zoom_.selector());
  uvc::ByteString pan_tilt(8);
  // Unsigned copies keep the bit pattern of negative values, so a pan of -1 goes out as ff ff ff
  // ff. Pan fills bytes 0 to 3 and tilt bytes 4 to 7.
  const auto pan = static_cast<std::uint32_t>(ptz.pan), tilt = static_cast<std::uint32_t>(ptz.tilt);
  for (int i = 0; i < 4; ++i) {
    pan_tilt[i] = static_cast<std::uint8_t>(pan >> (8 * i));
    pan_tilt[4 + i] = static_cast<std::uint8_t>(tilt >> (8 * i));
  }
  // This is a second, separate write: if the zoom write throws, it is not reached, and if this one
  // throws, the new zoom has already been sent.
  pan_tilt_.control().SetUnit(pan_tilt, pan_tilt_.unit(), pan_tilt_.selector());
}

// Asks the camera on every call instead of remembering what SetPTZ sent. Bytes beyond the first 8
// and 2 are ignored.
PTZ PTZControl::GetCurrentPTZ() const {
  const auto pan_tilt = pan_tilt_.control().GetUnit(pan_tilt_.unit(), pan_tilt_.selector());
  if (pan_tilt.size() < 8) throw uvc::UVCRuntimeError("Short PTZ answer: " + std::to_string(pan_tilt.size()) + " bytes");
  const auto zoom = zoom_.control().GetUnit(zoom_.unit(), zoom_.selector());
  if (zoom.size() < 2) throw uvc::UVCRuntimeError("Short PTZ answer: " + std::to_string(zoom.size()) + " bytes");
  return {I32(pan_tilt, 0), I32(pan_tilt, 4), static_cast<std::int64_t>(zoom[0] | zoom[1] << 8)};
}

std::unique_ptr<PTZControl> CreateXuPtzControl(const std::shared_ptr<uvc::Device>& camera) {
  // The shared pointer is not kept, so the caller must hold the camera for as long as it uses the
  // returned control.
  return CreateXuPtzControl(camera->control(), camera->control());
}

std::unique_ptr<PTZControl> CreateXuPtzControl(uvc::UnitControl& control, uvc::UnitInfo& info) {
  // Unit numbers are looked up by GUID, so they are not fixed here. Both lookups come before any
  // range request.
  const std::uint8_t peripheral = info.xu_id(uvc::XUPeripheralControl);
  const std::uint8_t videopipe = info.xu_id(uvc::XUVideoPipeControl);
  // C++ leaves the order of these two arguments open, so nothing may depend on which unit's ranges
  // are read first. If either constructor throws, no PTZControl is made.
  return std::make_unique<PTZControl>(
      UnitValueControl<UVCPanTilt>(control, peripheral, UnitName(uvc::XUPeripheralControl), pan_tilt_selector),
      UnitValueControl<std::uint16_t>(control, videopipe, UnitName(uvc::XUVideoPipeControl), zoom_selector));
}

// The record is fetched anew on each call, so a change in the camera shows at the next one.
bool CropAssistProp::IsEnabled() const {
  const auto record = control_->GetUnit(unit_, selector_);
  return CropAssistControl::FromRawData(std::span<const std::uint8_t>(record.data(), record.size())).enabled();
}

std::unique_ptr<CropAssistProp> CreateCropAssistProp(uvc::Control& control) {
  HVX_LOG_INFO() << "Creating CropAssistProp" << ToString(uvc::XUPeripheralControl, Uuid::StringFormat::WithBraces)
                 << ", XUPeripheralCropAssistProp (0x18)";
  return std::make_unique<CropAssistProp>(control, control.xu_id(uvc::XUPeripheralControl), crop_assist_selector);
}

}  // namespace hvx::keen_frame::web_cam
