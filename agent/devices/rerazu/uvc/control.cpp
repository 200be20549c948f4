// Request sequences shared by every UVC control: capability, ranges, value read and write.
#include "uvc/control.h"

#include "uvc/logging.h"

namespace hvx::devices::uvc {
namespace {
constexpr char category[] = "hvx.uvc.controls";
}

control::~control() = default;

capability_info const& control::capability() {
  if (!caps_.queried) {
    if (unit_.present && query_capability()) {
      caps_.queried = true;
    } else {
      caps_.queried = true;
      caps_.info = 0;
    }
  }
  return caps_;
}

void control::disable() {
  caps_.queried = true;
  caps_.info = 0;
}

raw_control::raw_control(platform_impl& platform, unit const& owner, std::uint8_t selector, std::uint8_t length,
                         std::set<requests> supported)
    : control(owner, selector), platform_(platform), supported_(std::move(supported)), length_(length) {}

bool raw_control::send(requests code, bytes& data) {
  if (platform_.interrupted()) return false;
  return platform_.send_raw_request(code, unit_.guid, unit_.id, selector_, data);
}

std::uint8_t raw_control::size() { return length_; }

bool raw_control::resize(std::uint8_t) {
  UVC_LOG_ERROR(category, "Control %d does not support resizing", selector_);
  return false;
}

bool raw_control::query_info() {
  if (caps_.queried && (!unit_.present || caps_.info == 0)) return false;
  bytes answer(1, 0);
  if (!send(requests::GET_INFO, answer)) return false;
  info_from_uvc(answer[0]);
  if (caps_.info == 0) return true;
  if (unit_.query_length && resizable()) {
    bytes length_answer(1, 0);
    if (send(requests::GET_LEN, length_answer) && !resize(length_answer[0])) {
      UVC_LOG_ERROR(category, "Failed to resize control %hhu to size %hhu, disabling", selector_, length_answer[0]);
      disable();
    }
  }
  return true;
}

bool raw_control::query_optional_ranges() {
  struct step {
    requests code;
    bool (raw_control::*run)();
  };
  static constexpr step steps[] = {{requests::GET_MIN, &raw_control::query_min},
                                   {requests::GET_MAX, &raw_control::query_max},
                                   {requests::GET_RES, &raw_control::query_resolution},
                                   {requests::GET_DEF, &raw_control::query_default}};
  for (step const& s : steps) {
    if (supported_.count(s.code) != 0 && !(this->*s.run)()) return false;
  }
  return true;
}

bool raw_control::query_capability() {
  if (!query_info() || caps_.info == 0) return false;
  if (!query_optional_ranges()) return false;
  if (caps_.info & info_bits::set_supported) caps_.modes |= mode_bits::manual;
  return true;
}

bool raw_control::query_into(requests code, void (raw_control::*decoder)(bytes const&)) {
  bytes data(length_, 0);
  if (!send(code, data)) return false;
  (this->*decoder)(data);
  return true;
}

bool raw_control::query_min() { return query_into(requests::GET_MIN, &raw_control::min_from_uvc); }
bool raw_control::query_max() { return query_into(requests::GET_MAX, &raw_control::max_from_uvc); }
bool raw_control::query_resolution() { return query_into(requests::GET_RES, &raw_control::res_from_uvc); }
bool raw_control::query_default() { return query_into(requests::GET_DEF, &raw_control::def_from_uvc); }
bool raw_control::query_value() { return query_into(requests::GET_CUR, &raw_control::value_from_uvc); }

bool raw_control::commit_value() {
  bytes data(length_, 0);
  value_to_uvc(data);
  return send(requests::SET_CUR, data);
}

void raw_control::test_controls_from_descriptor(std::uint32_t bits) {
  if (selector_ == 0 || selector_ > 32 || (bits & (std::uint32_t{1} << (selector_ - 1))) == 0) disable();
}

namespace xu {

extension_unit::extension_unit(char const* unit_name, char const* guid_text) {
  name = unit_name;
  guid = util::guid(guid_text);
  query_length = true;
}

void extension_unit::parse_controls(std::uint32_t bits) {
  for (raw_control* c : controls) c->test_controls_from_descriptor(bits);
}

}  // namespace xu
}  // namespace hvx::devices::uvc
