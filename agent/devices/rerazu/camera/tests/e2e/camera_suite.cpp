// The camera controls the emulated cameras were asked for.
#include "camera_suite.h"

namespace hvx::camera_e2e {

namespace {

// Filters the emulator's "usb_control" log down to one camera control. The unit is matched in the
// high byte of index and the selector in the high byte of value, so index 0x0402 belongs to unit 4
// whatever its low byte. The plain list of writes is built from the timed one, so both keep the
// same selection and order, while the count takes requests in either direction.
bool is_control(const nlohmann::json& r, int unit, int selector) {
  return r.value("index", 0) >> 8 == unit && r.value("value", 0) >> 8 == selector;
}

}  // namespace

std::vector<timed_write> timed_control_writes(hvx::testing::emulator_process& emulator, int unit, int selector) {
  std::vector<timed_write> out;
  for (const auto& timed : emulator.timed_requests("usb_control")) {
    const auto& r = timed.request;
    // 0x21 is a host-to-device class request to an interface and 0x01 is SET_CUR, so reads of the
    // same control are left out.
    if (r.value("request_type", 0) == 0x21 && r.value("request", 0) == 0x01 && is_control(r, unit, selector)) {
      out.push_back({r.value("data", ""), timed.time_ms});
    }
  }
  return out;
}

std::vector<std::string> control_writes(hvx::testing::emulator_process& emulator, int unit, int selector) {
  std::vector<std::string> out;
  for (auto& w : timed_control_writes(emulator, unit, selector)) out.push_back(std::move(w.data));
  return out;
}

std::size_t control_requests(hvx::testing::emulator_process& emulator, int unit, int selector) {
  std::size_t n = 0;
  for (const auto& r : emulator.requests("usb_control")) n += is_control(r, unit, selector);
  return n;
}

}  // namespace hvx::camera_e2e
