// Pan/tilt, zoom, focus and motor-speed controls over UVC unit selectors.
#include "hvx/uvc/ptz_controls.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "hvx/core/number_text.hpp"
#include "hvx/uvc/device.hpp"

namespace hvx::uvc {

// Steers pan, tilt, zoom, focus and motor speed by exchanging short byte strings with a camera,
// addressed by unit and selector. The raw pan/tilt and zoom classes round a value to the device's
// step before writing it, and the degree and zoom factor classes wrap them and convert both ways.
// A unit is either the camera terminal or an extension unit looked up by GUID. The functions at
// the end choose between these by USB id and bundle pan/tilt with zoom.
const Uuid XUHarvenixTestDebug = Uuid::FromString("1f5d4ca9-de11-4487-840d-50933c8ec8d1");
const Uuid XUHarvenixDeviceInfo = Uuid::FromString("69678ee4-410f-40db-a850-7420d7d8240e");
const Uuid XUAitCustom = Uuid::FromString("23e49ed0-1178-4f31-ae52-d2fb8a8d3b48");
const Uuid XUPeripheralControl = Uuid::FromString("ffe52d21-8030-4e2c-82d9-f587d00540bd");
const Uuid XUVideoPipeControl = Uuid::FromString("49E40215-F434-47fe-B158-0E885023E51B");

namespace {

// The maker's cameras that are steered through their extension units (configuration).
constexpr UsbId extension_unit_ptz_cameras[] = {{0x2B9A, 0x0170}, {0x2B9A, 0x0172}};

constexpr std::int64_t int32_top = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int32_bottom = std::numeric_limits<std::int32_t>::min();

// The name ends up in the error text when the unit's value sizes do not fit; a null control leaves
// the unit number alone.
std::string StandardName(std::uint8_t unit, const char* control) {
  std::string name = "Standard Camera Unit " + std::to_string(unit);
  if (control) name += std::string(" ") + control;
  return name;
}

std::string XUName(const Uuid& guid) { return "XU " + ToString(guid, Uuid::StringFormat::WithBraces); }

// Degrees times 3600 in single precision, truncated toward zero, held within the signed 32-bit
// range (a NaN sends 0).
std::int32_t ArcSeconds(float degrees) {
  float value = degrees * 3600.0f;
  if (std::isnan(value)) return 0;
  // Compared with 2^31 because the largest 32-bit integer has no exact float, and converting a
  // float outside the range is undefined. In range, 10.5 degrees become 37800.
  if (value >= 2147483648.0f) return static_cast<std::int32_t>(int32_top);
  if (value <= -2147483648.0f) return static_cast<std::int32_t>(int32_bottom);
  return static_cast<std::int32_t>(value);
}

// The nearest multiple of r, halves away from zero, never past the multiples of r that a signed
// 32-bit value holds.
std::int32_t RoundToResolution(std::int32_t v, std::int32_t resolution) {
  // Done in 64 bits, since neither the magnitude of the lowest 32-bit value nor the sum below need
  // fit in 32. A step of 0 counts as 1.
  std::int64_t r = resolution == 0 ? 1 : std::abs(static_cast<std::int64_t>(resolution));
  std::int64_t h = r / 2;
  std::int64_t s = v > 0 ? 1 : v < 0 ? -1 : 0;
  // Moves half a step away from zero, and the remainder then cuts back toward zero, so both signs
  // mirror each other. With a step of 3600, 5400 becomes 7200, -5400 becomes -7200 and 5399
  // becomes 3600.
  std::int64_t t = static_cast<std::int64_t>(v) + s * h;
  std::int64_t rounded = t - t % r;
  const std::int64_t top = int32_top / r * r;
  const std::int64_t bottom = -(-int32_bottom / r * r);
  // With a step of 1000, 2147483647 rounds to 2147484000, which no longer fits, so it drops to
  // 2147483000.
  if (rounded > top) rounded = top;
  if (rounded < bottom) rounded = bottom;
  return static_cast<std::int32_t>(rounded);
}

// The same for raw zoom, unsigned, never past the largest multiple of r within 65535.
std::uint16_t RoundZoom(std::uint16_t z, std::uint16_t resolution) {
  std::uint32_t r = resolution == 0 ? 1 : resolution;
  if (z == 0) return 0;
  // Needs 32 bits: with a step of 10, 65535 rounds up to 65540 and is then held at 65530.
  std::uint32_t rounded = (static_cast<std::uint32_t>(z) + r / 2) / r * r;
  const std::uint32_t top = 65535u / r * r;
  return static_cast<std::uint16_t>(rounded > top ? top : rounded);
}

// Missing bytes read as zero and extra ones are ignored, so a short reply does not throw. Like
// BytesOf, it copies in the host's byte order, which matches UVC's little-endian fields only on a
// little-endian machine.
template <typename T>
T FirstBytes(const ByteString& value) {
  T out{};
  std::memcpy(&out, value.data(), std::min(value.size(), sizeof(T)));
  return out;
}

template <typename T>
ByteString BytesOf(const T& value) {
  ByteString out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

}  // namespace

bool IsExtensionUnitPTZCamera(UsbId id) {
  for (const UsbId& known : extension_unit_ptz_cameras)
    if (known == id) return true;
  return false;
}

// Raw pan/tilt.

RawPanTiltControl::~RawPanTiltControl() = default;

// Returns the value that was written, which may differ from the one asked for. Only the step is
// applied here; the device's minimum and maximum are not.
UVCPanTilt RawPanTiltControl::Set(UVCPanTilt value) {
  const UVCPanTilt r = Res();
  UVCPanTilt rounded{RoundToResolution(value.pan, r.pan), RoundToResolution(value.tilt, r.tilt)};
  DoSet(rounded);
  return rounded;
}

StandardUvcPanTiltControl::StandardUvcPanTiltControl(UnitControl& control, UnitInfo& info)
    : value_(control, info.camera_terminal_id(), StandardName(info.camera_terminal_id(), "PanTilt Absolute"),
             CT_PANTILT_ABSOLUTE_CONTROL) {}
// Control serves as both the unit access and the unit lookup, so the one object is passed twice.
StandardUvcPanTiltControl::StandardUvcPanTiltControl(Control& control)
    : StandardUvcPanTiltControl(control, control) {}
StandardUvcPanTiltControl::StandardUvcPanTiltControl(UnitControl& control, UnitInfo& info, const Uuid& guid,
                                                     std::uint8_t selector)
    : value_(control, info.xu_id(guid), XUName(guid), selector) {}
StandardUvcPanTiltControl::StandardUvcPanTiltControl(Control& control, const Uuid& guid, std::uint8_t selector)
    : StandardUvcPanTiltControl(control, control, guid, selector) {}
StandardUvcPanTiltControl::~StandardUvcPanTiltControl() = default;

UVCPanTilt StandardUvcPanTiltControl::Get() const {
  return FirstBytes<UVCPanTilt>(value_.control().GetUnit(value_.unit(), value_.selector()));
}

void StandardUvcPanTiltControl::DoSet(UVCPanTilt value) {
  value_.control().SetUnit(BytesOf(value), value_.unit(), value_.selector());
}

// Pan/tilt in degrees.

namespace {
// The raw unit is 1/3600 of a degree.
PanTilt Degrees(UVCPanTilt v) { return {static_cast<float>(v.pan) / 3600.0f, static_cast<float>(v.tilt) / 3600.0f}; }
}  // namespace

PanTiltControl::PanTiltControl(UnitControl& control, UnitInfo& info) : raw_(control, info) {}
PanTiltControl::PanTiltControl(Control& control) : raw_(control) {}
PanTiltControl::PanTiltControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector)
    : raw_(control, info, guid, selector) {}
PanTiltControl::PanTiltControl(Control& control, const Uuid& guid, std::uint8_t selector)
    : raw_(control, guid, selector) {}
PanTiltControl::~PanTiltControl() = default;

PanTilt PanTiltControl::Get() const { return Degrees(raw_.Get()); }
// The result is the position after rounding: 1.5 degrees are 5400 raw, and a step of 3600 turns
// that into 7200, so 2.0 is returned.
PanTilt PanTiltControl::Set(PanTilt value) { return Degrees(raw_.Set({ArcSeconds(value.pan), ArcSeconds(value.tilt)})); }
PanTilt PanTiltControl::Min() const { return Degrees(raw_.Min()); }
PanTilt PanTiltControl::Max() const { return Degrees(raw_.Max()); }
PanTilt PanTiltControl::Default() const { return Degrees(raw_.Default()); }

// Raw zoom.

RawZoomControl::~RawZoomControl() = default;

// As with pan/tilt, the rounded value is returned and the device's limits are not applied.
std::uint16_t RawZoomControl::Set(std::uint16_t value) {
  std::uint16_t rounded = RoundZoom(value, Res());
  DoSet(rounded);
  return rounded;
}

StandardUvcZoomControl::StandardUvcZoomControl(UnitControl& control, UnitInfo& info)
    : value_(control, info.camera_terminal_id(), StandardName(info.camera_terminal_id(), "Zoom Absolute"),
             CT_ZOOM_ABSOLUTE_CONTROL) {}
StandardUvcZoomControl::StandardUvcZoomControl(Control& control) : StandardUvcZoomControl(control, control) {}
StandardUvcZoomControl::StandardUvcZoomControl(UnitControl& control, UnitInfo& info, const Uuid& guid,
                                               std::uint8_t selector)
    : value_(control, info.xu_id(guid), XUName(guid), selector) {}
StandardUvcZoomControl::StandardUvcZoomControl(Control& control, const Uuid& guid, std::uint8_t selector)
    : StandardUvcZoomControl(control, control, guid, selector) {}
StandardUvcZoomControl::~StandardUvcZoomControl() = default;

std::uint16_t StandardUvcZoomControl::Get() const {
  ByteString value = value_.control().GetUnit(value_.unit(), value_.selector());
  // Put together low byte first, whatever the host's byte order; a missing byte counts as zero.
  return static_cast<std::uint16_t>((value.size() > 0 ? value[0] : 0) | (value.size() > 1 ? value[1] << 8 : 0));
}

void StandardUvcZoomControl::DoSet(std::uint16_t value) {
  value_.control().SetUnit({static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)},
                           value_.unit(), value_.selector());
}

// Zoom factor.

ZoomControl::ZoomControl(UnitControl& control, UnitInfo& info) : raw_(control, info) {}
ZoomControl::ZoomControl(Control& control) : raw_(control) {}
ZoomControl::ZoomControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector)
    : raw_(control, info, guid, selector) {}
ZoomControl::ZoomControl(Control& control, const Uuid& guid, std::uint8_t selector) : raw_(control, guid, selector) {}
ZoomControl::~ZoomControl() = default;

// The raw minimum stands for a factor of 1, so a raw range of 100 to 1000 reads as 1.0 to 10.0. A
// minimum of 0 would divide by zero, so raw values are then used as they are.
float ZoomControl::Unit() const { return raw_.Min() == 0 ? 1.0f : static_cast<float>(raw_.Min()); }
float ZoomControl::Get() const { return static_cast<float>(raw_.Get()) / Unit(); }
float ZoomControl::Min() const { return 1.0f; }
float ZoomControl::Max() const { return static_cast<float>(raw_.Max()) / Unit(); }
float ZoomControl::Default() const { return static_cast<float>(raw_.Default()) / Unit(); }

float ZoomControl::Set(float value) {
  float z = value * Unit();
  std::uint16_t raw = 0;
  // Limited before the cast, which is undefined for floats outside 16 bits. Zero, negative and NaN
  // factors send raw 0.
  if (z >= 65535.0f) {
    raw = 65535;
  } else if (z > 0.0f) {  // also false for a NaN
    raw = static_cast<std::uint16_t>(z);
  }
  // Reports the factor after rounding: with a minimum and a step of 100, 2.5 gives raw 250, which
  // is sent as 300 and returned as 3.0.
  return static_cast<float>(raw_.Set(raw)) / Unit();
}

// Focus.

FocusControl::FocusControl(UnitControl& control, UnitInfo& info)
    : value_(control, info.camera_terminal_id(), StandardName(info.camera_terminal_id(), nullptr),
             CT_FOCUS_ABSOLUTE_CONTROL) {}
FocusControl::FocusControl(Control& control) : FocusControl(control, control) {}
FocusControl::FocusControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector)
    : value_(control, info.xu_id(guid), XUName(guid), selector) {}
FocusControl::FocusControl(Control& control, const Uuid& guid, std::uint8_t selector)
    : FocusControl(control, control, guid, selector) {}
FocusControl::~FocusControl() = default;

// Asks the same unit as the focus value but under its own selector. Unlike Get, it throws on a
// reply that is not exactly one byte.
bool FocusControl::IsAuto() const {
  ByteString value = value_.control().GetUnit(value_.unit(), CT_FOCUS_AUTO_CONTROL);
  if (value.size() != 1) throw UVCRuntimeError("Unexpected Auto focus control value size: " + std::to_string(value.size()));
  return value[0] != 0;
}

void FocusControl::SetAuto(bool on) {
  value_.control().SetUnit({static_cast<std::uint8_t>(on ? 1 : 0)}, value_.unit(), CT_FOCUS_AUTO_CONTROL);
}

std::int16_t FocusControl::Get() const {
  return FirstBytes<std::int16_t>(value_.control().GetUnit(value_.unit(), value_.selector()));
}

std::int16_t FocusControl::Set(std::int16_t value) {
  // Auto focus goes off first, because a camera that focuses by itself would not hold a position
  // set by hand. If the second write throws, auto focus stays off.
  value_.control().SetUnit({0}, value_.unit(), CT_FOCUS_AUTO_CONTROL);
  value_.control().SetUnit(BytesOf(value), value_.unit(), value_.selector());
  return value;
}

// Motor speed.

SpeedControl::SpeedControl(UnitControl& control, UnitInfo& info, const Uuid& guid, std::uint8_t selector)
    : value_(control, info.xu_id(guid), "Motor Speed " + XUName(guid), selector) {}
SpeedControl::SpeedControl(Control& control, const Uuid& guid, std::uint8_t selector)
    : SpeedControl(control, control, guid, selector) {}
SpeedControl::~SpeedControl() = default;

float SpeedControl::Get() const {
  ByteString value = value_.control().GetUnit(value_.unit(), value_.selector());
  // Only the first byte counts, and an empty reply reads as 0.
  return value.empty() ? 0.0f : static_cast<float>(value[0]);
}
float SpeedControl::Min() const { return static_cast<float>(value_.min()); }
float SpeedControl::Max() const { return static_cast<float>(value_.max()); }
float SpeedControl::Default() const { return static_cast<float>(value_.def()); }

float SpeedControl::Set(float value) {
  // Written as a negated range test so that a NaN, which fails both comparisons, is refused too.
  if (!(value >= Min() && value <= Max())) {
    throw UVCRuntimeError("Motor speed is out of range, value is " + FloatToStringImpl(value, 2) + ", allowed range is [" +
                          FloatToStringImpl(Min(), 2) + ";" + FloatToStringImpl(Max(), 2) + "]");
  }
  // The speed travels as one whole byte, so the fraction is dropped: 3.7 is sent as 3.
  value_.control().SetUnit({static_cast<std::uint8_t>(static_cast<int>(value) & 0xFF)}, value_.unit(), value_.selector());
  return value;
}

// The factory.

StandardPTZControl MakePTZControlFor(Device& device) {
  const DeviceInfo& info = device.info();
  // Listed cameras go straight to their extension units, and an error raised there reaches the
  // caller without the text added below.
  if (IsExtensionUnitPTZCamera(info.usb_id)) {
    auto pan_tilt = std::make_shared<PanTiltControl>(device.control(), XUPeripheralControl, XU_PERIPHERAL_PANTILT_CONTROL);
    auto zoom = std::make_shared<ZoomControl>(device.control(), XUVideoPipeControl, XU_VIDEO_PIPE_ZOOM_CONTROL);
    return StandardPTZControl(pan_tilt, zoom);
  }
  std::shared_ptr<PanTiltControl> pan_tilt;
  std::shared_ptr<ZoomControl> zoom;
  const std::string reason_head = "Standard PTZ Control isn't available for Camera '" + info.name + "' " +
                                  ToVenDevString(info.usb_id) + ". Reason: ";
  try {
    // Building a control already reads its limits from the camera, so this is also the test for
    // support. Both must succeed: a camera with zoom but no pan/tilt gets the exception, not half
    // a control.
    pan_tilt = std::make_shared<PanTiltControl>(device.control());
    zoom = std::make_shared<ZoomControl>(device.control());
  } catch (const std::exception& e) {
    throw UVCRuntimeError(reason_head + e.what());
  } catch (...) {
    throw UVCRuntimeError(reason_head + "Unknown exception");
  }
  return StandardPTZControl(pan_tilt, zoom);
}

// Does not keep the device alive: the controls point into it, so the caller must hold it for as
// long as the result is used.
std::shared_ptr<StandardPTZControl> PTZControlFor(Device& device) {
  return std::make_shared<StandardPTZControl>(MakePTZControlFor(device));
}

namespace {
struct PTZControlWithDevice {
  // Declared before control so that it is destroyed after it; the controls hold pointers into the
  // device.
  std::shared_ptr<Device> device;
  StandardPTZControl control;
};
}  // namespace

std::shared_ptr<StandardPTZControl> PTZControlForShared(std::shared_ptr<Device> device) {
  if (!device) return nullptr;
  StandardPTZControl control = MakePTZControlFor(*device);
  auto both = std::make_shared<PTZControlWithDevice>(PTZControlWithDevice{device, std::move(control)});
  // The pointer leads to the control but shares ownership of the whole pair, so the device lives
  // until the last copy is gone. A null device gave null above.
  return std::shared_ptr<StandardPTZControl>(both, &both->control);
}

}  // namespace hvx::uvc
