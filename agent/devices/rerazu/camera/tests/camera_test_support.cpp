// Helpers of the camera family's tests.
#include "camera_test_support.h"

#include "uvc/string_helper.h"

namespace hvx::camera_testing {

// The base class comes first, because the capture writes below the root directory it provides.
// TearDown goes the other way round.
void logged_camera_test::SetUp() {
  cadro_root_test::SetUp();
  log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs", true);
}

void logged_camera_test::TearDown() {
  log_.reset();
  cadro_root_test::TearDown();
}

// Counts messages equal to the whole text, not those containing it, so callers have to include the
// camera id in brackets where a message has one. One trailing newline is ignored.
int logged_camera_test::count_log(const std::string& text) {
  std::string wanted = text;
  if (!wanted.empty() && wanted.back() == '\n') wanted.pop_back();
  int n = 0;
  for (const auto& m : log_->messages()) n += m == wanted;
  return n;
}

// Little-endian bytes of the value: le(300, 2) gives 0x2C, 0x01. Shifting the unsigned form keeps
// negative values well defined, so -1 fills up to eight bytes with 0xFF.
bytes le(std::int64_t value, std::uint8_t length) {
  bytes out(length, 0);
  // Bytes past the eighth of a long control stay zero.
  for (std::uint8_t i = 0; i < length && i < sizeof(value); ++i) {
    out[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
  }
  return out;
}

// platform_ptr does not own its object and still points to it after take() has handed the camera
// on.
camera_rig::camera_rig() : camera(hvx::devices::uvc::testing::make_bound_camera()) {
  platform_ptr = &camera->platform_object();
  platform_ptr->keep_set_values(true);
}

void camera_rig::offer(std::uint8_t unit, std::uint8_t selector, std::uint8_t info, std::uint8_t length,
                       std::int64_t minimum, std::int64_t maximum, std::int64_t resolution, std::int64_t default_value) {
  auto& p = *platform_ptr;
  p.answer(requests::GET_INFO, unit, selector, {info});
  p.answer(requests::GET_LEN, unit, selector, {length});
  p.answer(requests::GET_MIN, unit, selector, le(minimum, length));
  p.answer(requests::GET_MAX, unit, selector, le(maximum, length));
  p.answer(requests::GET_RES, unit, selector, le(resolution, length));
  p.answer(requests::GET_DEF, unit, selector, le(default_value, length));
  // The current value starts as zeros, not as the default. A test that needs another one calls
  // current() afterwards.
  p.answer(requests::GET_CUR, unit, selector, bytes(length, 0));
}

// The value is passed on at its own length, without padding to the control's.
void camera_rig::current(std::uint8_t unit, std::uint8_t selector, bytes value) {
  platform_ptr->answer(requests::GET_CUR, unit, selector, std::move(value));
}

// Gives the SET_CUR requests alone, in the order sent, each as unit:selector=hex.
std::vector<std::string> camera_rig::writes() const {
  std::vector<std::string> out;
  for (const auto& r : platform_ptr->sent) {
    if (r.code != requests::SET_CUR) continue;
    out.push_back(std::to_string(r.unit_id) + ":" + std::to_string(r.selector) + "=" +
                  hvx::devices::uvc::util::to_hex(r.data.data(), r.data.size()));
  }
  return out;
}

// Leaves the rig without a camera, so it can be taken once.
std::unique_ptr<hvx::devices::uvc::camera> camera_rig::take() { return std::move(camera); }

hvx::devices::camera_nameplate plain_row() {
  hvx::devices::camera_nameplate row;
  row.product_id = 0x0101;
  row.codename = "TestCam";
  row.display_name = "Test Cam";
  row.filter_support = false;
  row.anti_flicker_quirk = false;
  return row;
}

}  // namespace hvx::camera_testing
