// UVC requests over the uvcvideo driver's ioctls.
#include "uvc/native/uvcvideo_bridge.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>

#include "uvc/families.h"
#include "uvc/standard_units.h"

namespace hvx::devices::uvc::native {
namespace {

// Answers UVC control requests in place of raw USB transfers. The public entry splits a setup
// packet into unit and selector, then picks a path by the unit's GUID: extension units go to the
// driver's query as they are, while the two standard units are looked up in a table that gives the
// V4L2 control id and the way its value is converted. Each standard request first fetches the
// control's range, because the disabled flag, the signedness and the GET_MIN to GET_DEF answers
// come from it. Values then move between 32-bit integers and little-endian bytes in the caller's
// buffer. Failures come back as a transfer_result that carries an errno value.
enum class kind { plain, exposure_mode, pan_tilt };

// One row ties a UVC control selector to a V4L2 control id. The selectors are the same numbers the
// controls in standard_units.h carry as template arguments, so the two must stay in step.
struct v4l2_mapping {
  std::uint8_t selector;
  std::uint32_t id;
  // Rows that leave this out get a plain one-to-one value copy; only exposure mode and pan/tilt
  // need another layout.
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

// Kept apart from the terminal table because selectors are unique only within a unit: 4 is
// exposure time there and gain here.
constexpr v4l2_mapping processing_controls[] = {
    {1, V4L2_CID_BACKLIGHT_COMPENSATION}, {2, V4L2_CID_BRIGHTNESS},
    {3, V4L2_CID_CONTRAST},               {4, V4L2_CID_GAIN},
    {5, V4L2_CID_POWER_LINE_FREQUENCY},   {6, V4L2_CID_HUE},
    {7, V4L2_CID_SATURATION},             {8, V4L2_CID_SHARPNESS},
    {9, V4L2_CID_GAMMA},                  {10, V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    {11, V4L2_CID_AUTO_WHITE_BALANCE},    {16, V4L2_CID_HUE_AUTO},
};

// The driver's exposure menu index for each UVC exposure-mode bit, by index.
constexpr std::uint8_t exposure_mode_bits[] = {raw_auto_exposure_mode::mode_auto, raw_auto_exposure_mode::mode_manual,
                                               raw_auto_exposure_mode::mode_shutter_priority,
                                               raw_auto_exposure_mode::mode_aperture_priority};

// EPIPE is the errno Linux uses for a stalled control transfer, so it alone becomes a stall; every
// other errno stays a plain error. The errno is kept in both cases.
transfer_result failed(int error) {
  if (error == EPIPE) return {transfer_status::stall, error};
  return {transfer_status::error, error};
}

transfer_result not_offered() { return {transfer_status::error, ENOTSUP}; }

// An index outside 0 to 3 gives 0, meaning no mode bit, so an unknown menu entry is never used to
// index the table.
std::uint8_t mode_bit_of(std::int32_t index) {
  return index >= 0 && index < 4 ? exposure_mode_bits[index] : 0;
}

// Needs exactly one known mode bit. Zero or a combination of bits matches no entry and gives -1,
// which SET_CUR turns into EINVAL.
std::int32_t mode_index_of(std::uint8_t bit) {
  for (std::int32_t i = 0; i < 4; ++i) {
    if (exposure_mode_bits[i] == bit) return i;
  }
  return -1;
}

// The V4L2 flags say what is forbidden and the UVC info bits what is allowed, so each test is
// inverted: flags of 0 give both get and set, a read-only control gives get alone.
std::uint8_t info_of(v4l2_range const& r) {
  std::uint8_t info = 0;
  if ((r.flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0) info |= info_bits::get_supported;
  if ((r.flags & V4L2_CTRL_FLAG_READ_ONLY) == 0) info |= info_bits::set_supported;
  return info;
}

// A request value from the UVC bytes: sign-extended for controls whose range goes below 0.
std::int32_t value_of(bytes const& data, std::size_t offset, std::size_t width, bool is_signed) {
  std::uint32_t raw = 0;
  for (std::size_t i = 0; i < width && i < 4; ++i) raw |= static_cast<std::uint32_t>(byte_at(data, offset + i)) << (8 * i);
  // With width 2, bytes F6 FF give raw 0xFFF6; bit 15 is set, so the upper 16 bits are filled and
  // the result is -10. The width checks come first because a shift by 32 bits or by a negative
  // count would be undefined.
  if (is_signed && width < 4 && width > 0 && (raw & (1u << (8 * width - 1)))) raw |= ~0u << (8 * width);
  return static_cast<std::int32_t>(raw);
}

// Writes the low byte first and stops at the end of the buffer, so a short buffer receives just
// the low bytes of the value.
void put(bytes& data, std::size_t offset, std::size_t width, std::int32_t value) {
  for (std::size_t i = 0; i < width && offset + i < data.size(); ++i) {
    data[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
  }
}

}  // namespace

// The unit id sits in the high byte of the setup index and the selector in the high byte of its
// value: index 0x0300 and value 0x0200 mean unit 3, selector 2. The unit id is passed on only for
// extension units; standard controls are found by GUID and selector.
transfer_result uvcvideo_bridge::carry(control_setup const& setup, util::guid const& unit_guid, bytes& data) {
  auto const code = static_cast<requests>(setup.request);
  auto const unit_id = static_cast<std::uint8_t>(setup.index >> 8);
  auto const selector = static_cast<std::uint8_t>(setup.value >> 8);
  static util::guid const terminal_guid(units::camera_terminal_guid);
  static util::guid const processing_guid(units::processing_unit_guid);
  if (unit_guid == terminal_guid) return standard_control(true, code, selector, data);
  if (unit_guid == processing_guid) return standard_control(false, code, selector, data);
  return extension_unit(code, unit_id, selector, data);
}

transfer_result uvcvideo_bridge::extension_unit(requests code, std::uint8_t unit_id, std::uint8_t selector,
                                                bytes& data) {
  int error = 0;
  if (code == requests::GET_LEN) {
    // The driver answers GET_LEN only into its full two bytes.
    bytes length(2, 0);
    if (!device_->query_extension_unit(unit_id, selector, static_cast<std::uint8_t>(code), length, error)) {
      return failed(error);
    }
    // The caller's buffer may be shorter or longer than two bytes, so only the overlap is copied
    // and any further bytes keep their content.
    std::copy_n(length.begin(), std::min(data.size(), length.size()), data.begin());
    return {};
  }
  if (!device_->query_extension_unit(unit_id, selector, static_cast<std::uint8_t>(code), data, error)) {
    return failed(error);
  }
  return {};
}

transfer_result uvcvideo_bridge::standard_control(bool terminal, requests code, std::uint8_t selector, bytes& data) {
  auto const* begin = terminal ? std::begin(terminal_controls) : std::begin(processing_controls);
  auto const* end = terminal ? std::end(terminal_controls) : std::end(processing_controls);
  auto const* m = std::find_if(begin, end, [&](v4l2_mapping const& x) { return x.selector == selector; });
  // Both standard units set query_length to false, and a length request for them ends here before
  // the driver is asked.
  if (m == end || code == requests::GET_LEN) return not_offered();

  int error = 0;
  v4l2_range range;
  if (!device_->query_control(m->id, range, error)) return failed(error);
  if (range.flags & V4L2_CTRL_FLAG_DISABLED) return not_offered();
  v4l2_range tilt;
  // Tilt is a separate V4L2 control, though UVC carries both axes in one request. Its range is
  // fetched up front, so a failure here leaves the buffer untouched and nothing written to the
  // camera.
  if (m->how == kind::pan_tilt && !device_->query_control(V4L2_CID_TILT_ABSOLUTE, tilt, error)) return failed(error);

  // The sign is taken from the driver's range: a minimum of -180 makes the bytes read as signed, a
  // minimum of 0 keeps 0xFFFF as 65535.
  bool const is_signed = range.minimum < 0;
  // Pan fills bytes 0 to 3 and tilt bytes 4 to 7; other controls use the whole buffer for one
  // value.
  std::size_t const width = m->how == kind::pan_tilt ? 4 : data.size();
  // Clears the answer so that bytes no branch writes read as zero. SET_CUR is left out because its
  // buffer holds the value to send.
  if (code != requests::SET_CUR) std::fill(data.begin(), data.end(), 0);

  auto const range_value = [&](v4l2_range const& r) -> std::int32_t {
    switch (code) {
      case requests::GET_MIN: return r.minimum;
      case requests::GET_MAX: return r.maximum;
      case requests::GET_RES: return r.step;
      default: return r.default_value;
    }
  };

  switch (code) {
    case requests::GET_INFO: put(data, 0, 1, info_of(range)); return {};
    case requests::GET_MIN:
    case requests::GET_MAX:
    case requests::GET_RES:
    case requests::GET_DEF:
      if (m->how == kind::exposure_mode) {
        if (code == requests::GET_RES) {
          std::uint8_t supported = 0;
          // For exposure mode the resolution answer is a bitmap of supported modes, not a step.
          // With a range of 0 to 3 and menu entries at 1 and 3 only, it holds the manual and
          // aperture-priority bits.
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
    case requests::GET_CUR: {
      std::int32_t value = 0;
      if (!device_->get_control(m->id, value, error)) return failed(error);
      if (m->how == kind::exposure_mode) {
        put(data, 0, 1, mode_bit_of(value));
      } else {
        put(data, 0, width, value);
      }
      if (m->how == kind::pan_tilt) {
        if (!device_->get_control(V4L2_CID_TILT_ABSOLUTE, value, error)) return failed(error);
        // The pan value is already in the buffer by now, so the same variable can be reused for
        // tilt.
        put(data, 4, 4, value);
      }
      return {};
    }
    case requests::SET_CUR: {
      std::int32_t value = value_of(data, 0, width, is_signed);
      if (m->how == kind::exposure_mode) {
        value = mode_index_of(byte_at(data, 0));
        if (value < 0) return {transfer_status::error, EINVAL};
      }
      if (!device_->set_control(m->id, value, error)) return failed(error);
      // Pan is written before tilt; when the tilt write fails, the error is returned with pan
      // already changed.
      if (m->how == kind::pan_tilt && !device_->set_control(V4L2_CID_TILT_ABSOLUTE, value_of(data, 4, 4, true), error)) {
        return failed(error);
      }
      return {};
    }
    case requests::GET_LEN: break;
  }
  // Reached by GET_LEN and by request bytes that match no enumerator, since the code is cast from
  // the raw setup field.
  return not_offered();
}

}  // namespace hvx::devices::uvc::native
