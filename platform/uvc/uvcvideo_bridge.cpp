// UVC requests over the uvcvideo driver's ioctls.
#include "platform/uvc/uvcvideo_bridge.hpp"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace hvx::platform::uvc {

// Fills the setup packet for a request sent over USB itself. SET_CUR is the one code that goes out
// to the device; the others read. Zoom (selector 11) on unit 1, interface 0 gives value 0x0B00 and
// index 0x0100.
usb::control_request make_setup(const request& r, std::uint8_t interface_number, std::uint16_t length) {
  usb::control_request s;
  s.request_type = r.code == set_cur ? class_interface_out : class_interface_in;
  s.request = r.code;
  s.value = static_cast<std::uint16_t>(r.selector << 8);
  s.index = static_cast<std::uint16_t>(r.unit_id << 8 | interface_number);
  s.length = length;
  return s;
}

namespace {

// The exposure-mode bits of the UVC auto-exposure mode control, and GET_INFO's support bits.
constexpr std::uint8_t mode_manual = 1;
constexpr std::uint8_t mode_auto = 2;
constexpr std::uint8_t mode_shutter_priority = 4;
constexpr std::uint8_t mode_aperture_priority = 8;
constexpr std::uint8_t info_get_supported = 0x01;
constexpr std::uint8_t info_set_supported = 0x02;

// How a control's payload maps to V4L2: plain is one integer over the whole payload, exposure_mode
// one byte holding a mode bit that stands for a menu index, pan_tilt two 4-byte integers kept in
// two V4L2 controls.
enum class kind { plain, exposure_mode, pan_tilt };

struct v4l2_mapping {
  std::uint8_t selector;
  std::uint32_t id;
  kind how = kind::plain;
};

// Roll and contrast auto have no V4L2 control in the driver: they count as not offered.
constexpr v4l2_mapping terminal_controls[] = {
    {2, V4L2_CID_EXPOSURE_AUTO, kind::exposure_mode},
    {3, V4L2_CID_EXPOSURE_AUTO_PRIORITY},
    {4, V4L2_CID_EXPOSURE_ABSOLUTE},
    {6, V4L2_CID_FOCUS_ABSOLUTE},
    {8, V4L2_CID_FOCUS_AUTO},
    {9, V4L2_CID_IRIS_ABSOLUTE},
    {11, V4L2_CID_ZOOM_ABSOLUTE},
    {13, V4L2_CID_PAN_ABSOLUTE, kind::pan_tilt},
};

// Selector numbers repeat between the two tables: 11 is zoom above and automatic white balance
// here. The unit kind has to choose the table before the selector is looked up.
constexpr v4l2_mapping processing_controls[] = {
    {1, V4L2_CID_BACKLIGHT_COMPENSATION}, {2, V4L2_CID_BRIGHTNESS},
    {3, V4L2_CID_CONTRAST},               {4, V4L2_CID_GAIN},
    {5, V4L2_CID_POWER_LINE_FREQUENCY},   {6, V4L2_CID_HUE},
    {7, V4L2_CID_SATURATION},             {8, V4L2_CID_SHARPNESS},
    {9, V4L2_CID_GAMMA},                  {10, V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    {11, V4L2_CID_AUTO_WHITE_BALANCE},    {16, V4L2_CID_HUE_AUTO},
};

// The driver's exposure menu index for each UVC exposure-mode bit, by index.
constexpr std::uint8_t exposure_mode_bits[] = {mode_auto, mode_manual, mode_shutter_priority, mode_aperture_priority};

// EPIPE is what a stalled control request gives, so it gets its own status and callers can tell a
// refused request from a failed one. Other errno values stay plain failures.
result failed(int error, const char* what) {
  if (error == EPIPE) return {status::stall, error, what};
  return result::failure(error, what);
}

result not_offered() { return result::failure(ENOTSUP, "no such control in the uvcvideo driver"); }

// Bytes past the end read as 0, so a short payload decodes as if padded with zeros.
std::uint8_t byte_at(std::span<const std::uint8_t> data, std::size_t i) { return i < data.size() ? data[i] : 0; }

std::uint8_t mode_bit_of(std::int32_t index) {
  return index >= 0 && index < 4 ? exposure_mode_bits[index] : 0;
}

// Compares for equality, so a byte with no bit or several bits set gives -1. Bit 8 gives index 3;
// 9 (8 | 1) gives -1.
std::int32_t mode_index_of(std::uint8_t bit) {
  for (std::int32_t i = 0; i < 4; ++i) {
    if (exposure_mode_bits[i] == bit) return i;
  }
  return -1;
}

// Derived from the flags alone: a control with neither flag gives 3, a read-only one 1, a
// write-only one 2.
std::uint8_t info_of(v4l2_range const& r) {
  std::uint8_t info = 0;
  if ((r.flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0) info |= info_get_supported;
  if ((r.flags & V4L2_CTRL_FLAG_READ_ONLY) == 0) info |= info_set_supported;
  return info;
}

// A request value from the UVC bytes: sign-extended for controls whose range goes below 0.
std::int32_t value_of(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width, bool is_signed) {
  std::uint32_t raw = 0;
  for (std::size_t i = 0; i < width && i < 4; ++i) raw |= static_cast<std::uint32_t>(byte_at(data, offset + i)) << (8 * i);
  // Copies the sign bit into the bytes above the payload: f6 ff with width 2 is 0xFFF6, bit 15 is
  // set, and the result is -10. Widths 0 and 4 are kept out because the shifts would be out of
  // range; four bytes already carry their sign.
  if (is_signed && width < 4 && width > 0 && (raw & (1u << (8 * width - 1)))) raw |= ~0u << (8 * width);
  return static_cast<std::int32_t>(raw);
}

// Writes the low byte first and stops at the end of data, so a shorter buffer keeps the low bytes.
// The cast to unsigned makes the shift bring in zeros for negative values too.
void put(std::span<std::uint8_t> data, std::size_t offset, std::size_t width, std::int32_t value) {
  for (std::size_t i = 0; i < width && offset + i < data.size(); ++i) {
    data[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
  }
}

}  // namespace

result uvcvideo_bridge::carry(const request& r, std::span<std::uint8_t> data) {
  if (r.kind == unit_kind::extension_unit) return extension_unit(r, data);
  return standard_control(r, data);
}

// Passes the request to the driver with unit, selector and code unchanged. Apart from GET_LEN, the
// driver works on the caller's own buffer, whose size becomes the query's size.
result uvcvideo_bridge::extension_unit(const request& r, std::span<std::uint8_t> data) {
  int error = 0;
  if (r.code == get_len) {
    // The driver answers GET_LEN only into its full two bytes.
    std::uint8_t length[2] = {0, 0};
    if (!device_->query_extension_unit(r.unit_id, r.selector, r.code, length, error)) {
      return failed(error, "UVCIOC_CTRL_QUERY");
    }
    std::copy_n(length, std::min<std::size_t>(data.size(), 2), data.begin());
    return {};
  }
  if (!device_->query_extension_unit(r.unit_id, r.selector, r.code, data, error)) {
    return failed(error, "UVCIOC_CTRL_QUERY");
  }
  return {};
}

// Looks the selector up, asks the driver for the control's range, then answers from that range or
// with a get or set of the value. GET_LEN is refused before the driver is asked.
result uvcvideo_bridge::standard_control(const request& r, std::span<std::uint8_t> data) {
  const bool terminal = r.kind == unit_kind::camera_terminal;
  const auto* begin = terminal ? std::begin(terminal_controls) : std::begin(processing_controls);
  const auto* end = terminal ? std::end(terminal_controls) : std::end(processing_controls);
  const auto* m = std::find_if(begin, end, [&](const v4l2_mapping& x) { return x.selector == r.selector; });
  if (m == end || r.code == get_len) return not_offered();

  int error = 0;
  v4l2_range range;
  if (!device_->query_control(m->id, range, error)) return failed(error, "VIDIOC_QUERYCTRL");
  if (range.flags & V4L2_CTRL_FLAG_DISABLED) return not_offered();
  v4l2_range tilt;
  // Tilt is checked here for sets as well, so a camera without a tilt control fails the request
  // before pan is moved.
  if (m->how == kind::pan_tilt && !device_->query_control(V4L2_CID_TILT_ABSOLUTE, tilt, error)) {
    return failed(error, "VIDIOC_QUERYCTRL");
  }

  const bool is_signed = range.minimum < 0;
  // A plain control takes its width from the caller's buffer, so that buffer must have the
  // control's UVC length; pan and tilt have 4 bytes apiece.
  const std::size_t width = m->how == kind::pan_tilt ? 4 : data.size();
  // Clears what a GET does not write itself. For SET_CUR the buffer holds the payload and has to
  // survive.
  if (r.code != set_cur) std::fill(data.begin(), data.end(), 0);

  const auto range_value = [&](const v4l2_range& x) -> std::int32_t {
    switch (r.code) {
      case get_min: return x.minimum;
      case get_max: return x.maximum;
      case get_res: return x.step;
      // Reached for GET_DEF: the lambda is called under the four range requests only.
      default: return x.default_value;
    }
  };

  switch (r.code) {
    case get_info: put(data, 0, 1, info_of(range)); return {};
    case get_min:
    case get_max:
    case get_res:
    case get_def:
      if (m->how == kind::exposure_mode) {
        if (r.code == get_res) {
          std::uint8_t supported = 0;
          // GET_RES on the exposure mode answers a bitmap of the supported modes. A menu may have
          // gaps between its minimum and maximum, so each index is asked for: entries 1 and 3 give
          // 1 | 8 = 9.
          for (std::int32_t i = range.minimum; i <= range.maximum && i < 4; ++i) {
            if (i >= 0 && device_->query_menu(m->id, static_cast<std::uint32_t>(i))) supported |= mode_bit_of(i);
          }
          put(data, 0, 1, supported);
        } else {
          put(data, 0, 1, mode_bit_of(range_value(range)));
        }
      } else {
        put(data, 0, width, range_value(range));
        if (m->how == kind::pan_tilt) put(data, 4, 4, range_value(tilt));
      }
      return {};
    case get_cur: {
      std::int32_t value = 0;
      if (!device_->get_control(m->id, value, error)) return failed(error, "VIDIOC_G_CTRL");
      if (m->how == kind::exposure_mode) {
        put(data, 0, 1, mode_bit_of(value));
      } else {
        put(data, 0, width, value);
      }
      if (m->how == kind::pan_tilt) {
        // value is reused for tilt, which is possible because pan has already been written to the
        // first four bytes.
        if (!device_->get_control(V4L2_CID_TILT_ABSOLUTE, value, error)) return failed(error, "VIDIOC_G_CTRL");
        put(data, 4, 4, value);
      }
      return {};
    }
    case set_cur: {
      std::int32_t value = value_of(data, 0, width, is_signed);
      if (m->how == kind::exposure_mode) {
        // Replaces the number decoded above with the menu index: bit 1 (manual) becomes 1, bit 2
        // (automatic) becomes 0. A byte without an index is refused before the driver sees it.
        value = mode_index_of(byte_at(data, 0));
        if (value < 0) return result::failure(EINVAL, "no exposure mode of that bit");
      }
      if (!device_->set_control(m->id, value, error)) return failed(error, "VIDIOC_S_CTRL");
      // Pan goes first, and its failure returns before tilt is sent. The sign argument has no
      // effect at a width of 4.
      if (m->how == kind::pan_tilt && !device_->set_control(V4L2_CID_TILT_ABSOLUTE, value_of(data, 4, 4, true), error)) {
        return failed(error, "VIDIOC_S_CTRL");
      }
      return {};
    }
    default: break;
  }
  return not_offered();
}

}  // namespace hvx::platform::uvc
