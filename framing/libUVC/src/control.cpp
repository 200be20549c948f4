// UVC control access: descriptor facts and unit requests turned into class requests.
#include "hvx/uvc/control.hpp"

#include <algorithm>

namespace hvx::uvc {

UVCRuntimeError::UVCRuntimeError(const char* message) : RuntimeErrorWithStackTrace(message) {}
UVCRuntimeError::UVCRuntimeError(const std::string& message) : RuntimeErrorWithStackTrace(message) {}
UVCRuntimeError::~UVCRuntimeError() = default;

UnitControl::~UnitControl() = default;
UnitInfo::~UnitInfo() = default;

namespace details {
namespace {

// Fixed lengths of camera-terminal selectors 1 to 20 (UVC 1.5), never asked of the device.
constexpr std::uint16_t terminal_lengths[21] = {0, 1, 1, 1, 4, 1, 2, 2, 1, 2, 1, 2, 3, 8, 4, 2, 2, 1, 1, 12, 10};
// The bmControls bit of camera-terminal selectors 1 to 20.
constexpr int terminal_bits[21] = {-1, 0, 1, 2, 3, 4, 5, 6, 17, 7, 8, 9, 10, 11, 12, 13, 14, 18, 19, 20, 21};

}  // namespace

// The range check keeps the index inside the 21-entry table, whose entry 0 is only a filler.
// Selector 13 yields 8, while selector 0 and everything from 21 up yield 0.
std::uint16_t CameraTerminalControlLength(std::uint8_t selector) {
  return selector >= 1 && selector <= 20 ? terminal_lengths[selector] : 0;
}

UvcInfo::~UvcInfo() = default;

bool UvcInfo::IsCameraTerminalSelectorSupported(std::uint8_t selector) const {
  // This must come before the shift: entry 0 of the bit table is -1, and shifting by a negative
  // count is undefined.
  if (selector < 1 || selector > 20) return false;
  // Bits don't simply follow the selector numbers, hence the table: selector 7 tests bit 6,
  // selector 8 bit 17 and selector 9 bit 7.
  return (terminal_controls >> terminal_bits[selector]) & 1u;
}

// Searches in the order the descriptors were parsed, so the first unit wins if two carry the same
// GUID. A missing unit throws; HasXU answers the same question without an exception.
std::uint8_t UvcInfo::xu_id(const Uuid& guid) const {
  for (const ExtensionUnit& xu : extension_units)
    if (xu.guid == guid) return xu.unit_id;
  throw UVCRuntimeError("Extension unit " + ToString(guid, Uuid::StringFormat::WithBraces) + " not found");
}

bool UvcInfo::HasXU(const Uuid& guid) const {
  return std::any_of(extension_units.begin(), extension_units.end(), [&](const ExtensionUnit& xu) { return xu.guid == guid; });
}

bool UvcInfo::IsXU(std::uint8_t unit_id) const {
  return std::any_of(extension_units.begin(), extension_units.end(),
                     [&](const ExtensionUnit& xu) { return xu.unit_id == unit_id; });
}

// A default-constructed Uuid doubles as the "not found" result here, and xu_uuid below turns
// exactly that value into an exception.
Uuid UvcInfo::xu_uuid_or_null(std::uint8_t unit_id) const {
  for (const ExtensionUnit& xu : extension_units)
    if (xu.unit_id == unit_id) return xu.guid;
  return Uuid();
}

Uuid UvcInfo::xu_uuid(std::uint8_t unit_id) const {
  Uuid guid = xu_uuid_or_null(unit_id);
  if (guid == Uuid()) throw UVCRuntimeError("Extension unit ID " + std::to_string(unit_id) + " not found");
  return guid;
}

}  // namespace details

Control::Control() = default;
Control::~Control() = default;

// Every Control is a ControlImpl, which carries the unit operations out.
ByteString Control::GetUnit(std::uint8_t unit, std::uint8_t selector) const {
  // The cast is unchecked. A class derived from Control without going through ControlImpl would
  // make this call, and the two like it below, undefined behaviour.
  return static_cast<const details::ControlImpl*>(this)->DoGetUnit(unit, selector);
}

void Control::SetUnit(const ByteString& data, std::uint8_t unit, std::uint8_t selector) {
  static_cast<details::ControlImpl*>(this)->DoSetUnit(data, unit, selector);
}

void Control::GetUnitParams(ByteString& min, ByteString& max, ByteString& res, ByteString& def, std::uint8_t unit,
                            std::uint8_t selector) {
  static_cast<details::ControlImpl*>(this)->DoGetUnitParams(min, max, res, def, unit, selector);
}

std::uint8_t Control::camera_terminal_id() const {
  // A terminal id of 0 means that no camera terminal was recorded.
  // ParseRawVideoInterfaceDescriptor sets the id only after a camera input terminal has passed its
  // length check.
  if (info_.terminal_id == 0) throw UVCRuntimeError("Current UVC device does not report Camera Terminal Unit");
  return info_.terminal_id;
}

bool Control::IsCameraTerminalSelectorSupported(std::uint8_t selector) const {
  return info_.IsCameraTerminalSelectorSupported(selector);
}
std::uint8_t Control::xu_id(const Uuid& guid) const { return info_.xu_id(guid); }
bool Control::HasXU(const Uuid& guid) const { return info_.HasXU(guid); }
bool Control::IsXU(std::uint8_t unit_id) const { return info_.IsXU(unit_id); }

namespace details {

ControlImpl::ControlImpl() = default;
ControlImpl::~ControlImpl() = default;

// Gives the byte count of a control, which DoGetUnit and DoGetUnitParams use to size their
// buffers. Camera-terminal selectors 1 to 20 are answered from the table without any transfer;
// everything else costs a GET_LEN request, which may throw.
std::uint16_t ControlImpl::GetLen(std::uint8_t unit, std::uint8_t selector) const {
  if (unit == uvc_info().terminal_id && selector >= 1 && selector <= 20) return CameraTerminalControlLength(selector);
  std::uint8_t length[2] = {0, 0};
  std::uint16_t count = GetData(unit, selector, requests::GET_LEN, length, 2);
  // GET_LEN is answered with a 16-bit number, so any other count means that the two bytes can't be
  // trusted as a length.
  if (count != 2) throw UVCRuntimeError("Failed to determine UVC control data size: " + std::to_string(count) + " != 2");
  // The low byte comes first: 08 00 gives 8. Going through a signed 16-bit type makes lengths from
  // 0x8000 up negative, so FF FF becomes -1 and is refused below; the largest length accepted is
  // 32767.
  auto value = static_cast<std::int16_t>(length[0] | length[1] << 8);
  if (value < 0) throw UVCRuntimeError("Got negative size for UVC control data: " + std::to_string(value));
  return static_cast<std::uint16_t>(value);
}

// This and the five wrappers after it differ only in the request code and direction. GetData and
// SetData come from the derived class, and their result is the number of bytes moved, which may be
// less than the length asked for.
std::uint16_t ControlImpl::GetCur(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer,
                                  std::uint16_t length) const {
  return GetData(unit, selector, requests::GET_CUR, buffer, length);
}
std::uint16_t ControlImpl::SetCur(std::uint8_t unit, std::uint8_t selector, const std::uint8_t* buffer,
                                  std::uint16_t length) {
  return SetData(unit, selector, requests::SET_CUR, buffer, length);
}
std::uint16_t ControlImpl::GetMin(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer,
                                  std::uint16_t length) const {
  return GetData(unit, selector, requests::GET_MIN, buffer, length);
}
std::uint16_t ControlImpl::GetMax(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer,
                                  std::uint16_t length) const {
  return GetData(unit, selector, requests::GET_MAX, buffer, length);
}
std::uint16_t ControlImpl::GetRes(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer,
                                  std::uint16_t length) const {
  return GetData(unit, selector, requests::GET_RES, buffer, length);
}
std::uint16_t ControlImpl::GetDef(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer,
                                  std::uint16_t length) const {
  return GetData(unit, selector, requests::GET_DEF, buffer, length);
}

ByteString ControlImpl::DoGetUnit(std::uint8_t unit, std::uint8_t selector) const {
  // The buffer is sized and zeroed before the request, because GetCur writes into storage that
  // must already exist.
  ByteString value(GetLen(unit, selector), 0);
  // A short answer leaves the tail zero.
  GetCur(unit, selector, value.data(), static_cast<std::uint16_t>(value.size()));
  return value;
}

void ControlImpl::DoSetUnit(const ByteString& data, std::uint8_t unit, std::uint8_t selector) {
  // The size of the data goes out as the transfer length without being compared with GetLen, so
  // the caller must pass exactly as many bytes as the control has. It is narrowed to 16 bits, and
  // the returned count is dropped.
  SetCur(unit, selector, data.data(), static_cast<std::uint16_t>(data.size()));
}

void ControlImpl::DoGetUnitParams(ByteString& min, ByteString& max, ByteString& res, ByteString& def,
                                  std::uint8_t unit, std::uint8_t selector) {
  // Emptied before GetLen, which may throw: the caller then finds four empty strings instead of
  // values left from an earlier call.
  min.clear();
  max.clear();
  res.clear();
  def.clear();
  const std::uint16_t n = GetLen(unit, selector);
  min.assign(n, 0);
  max.assign(n, 0);
  res.assign(n, 0);
  def.assign(n, 0);
  // The four requests run in turn and their counts are not looked at, so a short answer leaves
  // zeros at the end. If one throws, the outputs before it are filled and the later ones hold n
  // zero bytes.
  GetMin(unit, selector, min.data(), n);
  GetMax(unit, selector, max.data(), n);
  GetRes(unit, selector, res.data(), n);
  GetDef(unit, selector, def.data(), n);
}

}  // namespace details

}  // namespace hvx::uvc
