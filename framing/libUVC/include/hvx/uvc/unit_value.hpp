// One selector of one UVC unit bound to a fixed-size value type, with the minimum, maximum,
// resolution and default read once at construction. A selector whose length is not the type's
// size is refused there.
#pragma once

#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"
#include "hvx/uvc/control.hpp"

namespace hvx {

// The raw absolute pan/tilt value of UVC: arc-seconds, little-endian on the wire.
struct HVX_API UVCPanTilt {
  std::int32_t pan = 0;
  std::int32_t tilt = 0;
  friend bool operator==(const UVCPanTilt&, const UVCPanTilt&) = default;
};

struct HVX_API UVCPTZ {
  std::int32_t pan = 0;
  std::int32_t tilt = 0;
  std::uint16_t zoom = 0;
};

// "(3600, -7200)" and "(0, 0, z100)".
HVX_API std::string ToString(const UVCPanTilt& value);
HVX_API std::string ToString(const UVCPTZ& value);

}  // namespace hvx

namespace hvx::uvc {

// Instances exist for std::int16_t, std::uint8_t, std::uint16_t and hvx::UVCPanTilt.
template <typename T>
class HVX_API UnitValueControl {
 public:
  // Throws what the requests throw, or UVCRuntimeError when the selector's length is not
  // sizeof(T); `name` only names the control in that message.
  UnitValueControl(UnitControl& control, std::uint8_t unit, const std::string& name, std::uint8_t selector);

  UnitControl& control() const { return *control_; }
  std::uint8_t unit() const { return unit_; }
  std::uint8_t selector() const { return selector_; }
  const T& min() const { return min_; }
  const T& max() const { return max_; }
  const T& res() const { return res_; }
  const T& def() const { return def_; }

 private:
  UnitControl* control_;
  std::uint8_t unit_;
  std::uint8_t selector_;
  T min_{};
  T max_{};
  T res_{};
  T def_{};
};

extern template class UnitValueControl<std::int16_t>;
extern template class UnitValueControl<std::uint8_t>;
extern template class UnitValueControl<std::uint16_t>;
extern template class UnitValueControl<UVCPanTilt>;

}  // namespace hvx::uvc
