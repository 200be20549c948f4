// One object per control selector of one unit, and the unit record they point to.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "uvc/guid.h"
#include "uvc/platform_impl.h"

namespace hvx::devices::uvc {

struct unit {
  std::string name;         // for logs
  bool present = false;     // found in the camera's descriptors
  std::uint8_t id = 0;      // bUnitID / bTerminalID, the high byte of wIndex
  util::guid guid;          // extension-unit GUID, or the standard unit's fixed identifier
  bool query_length = false;  // resizable controls ask GET_LEN
};

struct capability_info {
  std::uint8_t info = 0;  // bit 0: GET supported, bit 1: SET_CUR supported; 0: unsupported
  std::int64_t minimum = -1;
  std::int64_t maximum = -1;
  std::int64_t resolution = -1;
  std::int64_t default_value = -1;
  std::uint8_t modes = 0;  // bit 0: a manual value can be written, bit 1: an automatic mode exists
  bool queried = false;    // the device was asked, or the control was disabled
};

namespace info_bits {
inline constexpr std::uint8_t get_supported = 0x01;
inline constexpr std::uint8_t set_supported = 0x02;
}  // namespace info_bits

namespace mode_bits {
inline constexpr std::uint8_t manual = 0x01;
inline constexpr std::uint8_t automatic = 0x02;
}  // namespace mode_bits

class control {
 public:
  control(unit const& owner, std::uint8_t selector) : unit_(owner), selector_(selector) {}
  control(control const&) = default;
  control& operator=(control const&) = delete;
  virtual ~control() = 0;

  virtual bool query_capability() = 0;
  virtual bool query_value() = 0;
  virtual bool commit_value() = 0;

  // Asks the device once; a failed first query leaves the control unsupported for good.
  capability_info const& capability();
  void disable();
  void info_from_uvc(std::uint8_t b) { caps_.info = b & 3; }

  std::uint8_t selector() const { return selector_; }
  unit const& owner() const { return unit_; }

 protected:
  unit const& unit_;
  std::uint8_t selector_;
  capability_info caps_;
};

class raw_control : public control {
 public:
  raw_control(platform_impl& platform, unit const& owner, std::uint8_t selector, std::uint8_t length,
              std::set<requests> supported);
  raw_control(raw_control const&) = default;

  bool query_capability() override;
  bool query_value() override;
  bool commit_value() override;
  virtual std::uint8_t size();
  virtual bool resize(std::uint8_t new_length);
  virtual bool resizable() const { return false; }
  virtual void value_from_uvc(bytes const&) {}
  virtual void value_to_uvc(bytes&) const {}
  virtual void min_from_uvc(bytes const&) {}
  virtual void max_from_uvc(bytes const&) {}
  virtual void res_from_uvc(bytes const&) {}
  virtual void def_from_uvc(bytes const&) {}

  bool query_info();
  bool query_min();
  bool query_max();
  bool query_resolution();
  bool query_default();
  // Disables the control when bit (selector - 1) is clear.
  void test_controls_from_descriptor(std::uint32_t bits);

 protected:
  bool send(requests code, bytes& data);
  // GET of `length` bytes handed to the decoder on success.
  bool query_into(requests code, void (raw_control::*decoder)(bytes const&));
  bool query_optional_ranges();

  platform_impl& platform_;
  std::set<requests> supported_;
  std::uint8_t length_;
};

namespace xu {

class extension_unit : public unit {
 public:
  extension_unit(char const* unit_name, char const* guid_text);
  extension_unit(extension_unit const&) = default;

  // Disables every control whose descriptor bit is clear.
  void parse_controls(std::uint32_t bits);

  std::vector<raw_control*> controls;  // non-owning, in construction order
};

}  // namespace xu
}  // namespace hvx::devices::uvc
