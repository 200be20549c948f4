// Typed unit values and the raw pan/tilt/zoom texts.
#include "hvx/uvc/unit_value.hpp"

#include <cstring>
#include <typeinfo>

namespace hvx {

// Turns raw pan/tilt/zoom values into text, and reads a UVC control's minimum, maximum, step and
// default into typed values that are checked for size when the control object is built.
std::string ToString(const UVCPanTilt& value) {
  return "(" + std::to_string(value.pan) + ", " + std::to_string(value.tilt) + ")";
}

std::string ToString(const UVCPTZ& value) {
  return "(" + std::to_string(value.pan) + ", " + std::to_string(value.tilt) + ", z" + std::to_string(value.zoom) + ")";
}

}  // namespace hvx

namespace hvx::uvc {

// Reads the limits once, so later changes in the device go unseen. Only a pointer to control is
// kept, and it must outlive this object.
template <typename T>
UnitValueControl<T>::UnitValueControl(UnitControl& control, std::uint8_t unit, const std::string& name,
                                      std::uint8_t selector)
    : control_(&control), unit_(unit), selector_(selector) {
  ByteString min, max, res, def;
  control.GetUnitParams(min, max, res, def, unit, selector);
  // Catches a wrong T early: a one-byte control opened as int16_t throws here instead of leaving
  // half-filled limits.
  if (min.size() != sizeof(T) || max.size() != sizeof(T) || res.size() != sizeof(T) || def.size() != sizeof(T)) {
    throw UVCRuntimeError(std::string("Provided type '") + typeid(T).name() + "' doesn't match the size of " + name +
                          ", selector " + std::to_string(selector) + ": " + std::to_string(res.size()) + ", " +
                          std::to_string(min.size()) + ", " + std::to_string(max.size()) + ", " +
                          std::to_string(def.size()));
  }
  std::memcpy(&min_, min.data(), sizeof(T));
  std::memcpy(&max_, max.data(), sizeof(T));
  std::memcpy(&res_, res.data(), sizeof(T));
  std::memcpy(&def_, def.data(), sizeof(T));
}

// The constructor's body is visible only here, so a new value type needs its own line or it will
// not link.
template class UnitValueControl<std::int16_t>;
template class UnitValueControl<std::uint8_t>;
template class UnitValueControl<std::uint16_t>;
template class UnitValueControl<UVCPanTilt>;

}  // namespace hvx::uvc
