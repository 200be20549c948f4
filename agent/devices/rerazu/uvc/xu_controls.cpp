// Decoding and encoding of the extension-unit value controls.
#include "uvc/xu_controls.h"

namespace hvx::devices::uvc::xu {

// The getter serves every version control, since only value_from_uvc differs between them. When
// the query fails, out keeps what the caller had in it.
bool version_control::get_value(version& out) {
  if (!query_value()) return false;
  out = value_;
  return true;
}

void firmware_version::value_from_uvc(bytes const& data) {
  // The minor number comes first on the wire: bytes 02 01 34 12 read as major 1, minor 2, build
  // 0x1234.
  value_ = version{byte_at(data, 1), byte_at(data, 0), read_le<std::uint16_t>(data, 2), std::nullopt};
}

void eeprom_version::value_from_uvc(bytes const& data) {
  value_ = version{byte_at(data, 1), byte_at(data, 0), std::nullopt, std::nullopt};
}

void tevrin_firmware_version::value_from_uvc(bytes const& data) {
  // Here the major number comes first, and the build is a single byte widened to 16 bits: 05 02 07
  // reads as 5.2, build 7.
  value_ = version{byte_at(data, 0), byte_at(data, 1), std::uint16_t{byte_at(data, 2)}, std::nullopt};
}

void lenovo_firmware_version::value_from_uvc(bytes const& data) {
  // The third byte of the answer is not read. The build stays empty, which does not compare equal
  // to a build of 0.
  value_ = version{byte_at(data, 1), byte_at(data, 0), std::nullopt, std::nullopt};
}

void sensor_information::value_from_uvc(bytes const& data) {
  first = byte_at(data, 0);
  second = byte_at(data, 1);
}

bool sensor_information::get_value(std::uint8_t& a, std::uint8_t& b) {
  if (!query_value()) return false;
  a = first;
  b = second;
  return true;
}

void video_status::value_from_uvc(bytes const& data) {
  // Bit 0 alone decides: 0x03 reads as streaming, 0x02 does not.
  streaming = (byte_at(data, 0) & 1) != 0;
  byte_1 = byte_at(data, 1);
  word_2 = read_le<std::uint16_t>(data, 2);
  word_4 = read_le<std::uint16_t>(data, 4);
}

bool video_status::get_value(bool& flag, std::uint8_t& b1, std::uint16_t& w2, std::uint16_t& w4) {
  if (!query_value()) return false;
  flag = streaming;
  b1 = byte_1;
  w2 = word_2;
  w4 = word_4;
  return true;
}

void auto_framing::value_from_uvc(bytes const& data) {
  // Only exactly 1 reads as on; a 2 reads as off and would be written back as 0.
  enabled = byte_at(data, 0) == 1;
  framing_size = byte_at(data, 1);
  framing_sensitivity = byte_at(data, 2);
}

void auto_framing::value_to_uvc(bytes& data) const {
  // Nothing is resized here, so data must already hold the control's three bytes.
  data[0] = enabled ? 1 : 0;
  data[1] = framing_size;
  data[2] = framing_sensitivity;
}

bool auto_framing::get_value(bool& on, std::uint8_t& size_code, std::uint8_t& sensitivity_code) {
  if (!query_value()) return false;
  on = enabled;
  size_code = framing_size;
  sensitivity_code = framing_sensitivity;
  return true;
}

// The three values travel in one write, so a caller changing one must pass the current values of
// the other two.
bool auto_framing::set_value(bool on, std::uint8_t size_code, std::uint8_t sensitivity_code) {
  enabled = on;
  framing_size = size_code;
  framing_sensitivity = sensitivity_code;
  return commit_value();
}

audio_lib::settings audio_lib::decode(bytes const& data) {
  settings s;
  s.first_flag = byte_at(data, 0) == 1;
  s.stereo = byte_at(data, 2) == 1;
  // Value 0 sits at byte 4 and value 6 at byte 16, so the last one ends the 18-byte record.
  for (std::size_t i = 0; i < s.values.size(); ++i) s.values[i] = read_le<std::uint16_t>(data, 4 + 2 * i);
  return s;
}

void audio_lib::encode(settings const& in, bytes& data) {
  // A short buffer grows to the full record; a longer one keeps its size and its bytes past 17.
  if (data.size() < record_length) data.resize(record_length, 0);
  data[0] = in.first_flag ? 1 : 0;
  data[1] = 0;
  data[2] = in.stereo ? 1 : 0;
  data[3] = 0;
  for (std::size_t i = 0; i < in.values.size(); ++i) write_le<std::uint16_t>(data, in.values[i], 4 + 2 * i);
}

namespace {
// decoded refers to the member that the query refills, so the copy must come after the query.
// Passed by value, it would hand back the previous answer.
bool read_range(raw_control& c, bool (raw_control::*query)(), audio_lib::settings const& decoded,
                audio_lib::settings& out) {
  if (!(c.*query)()) return false;
  out = decoded;
  return true;
}
}  // namespace

bool audio_lib::get_value(settings& out) { return read_range(*this, &raw_control::query_value, current, out); }
bool audio_lib::get_minimum(settings& out) { return read_range(*this, &raw_control::query_min, minimum, out); }
bool audio_lib::get_maximum(settings& out) { return read_range(*this, &raw_control::query_max, maximum, out); }
bool audio_lib::get_resolution(settings& out) {
  return read_range(*this, &raw_control::query_resolution, resolution, out);
}
bool audio_lib::get_default(settings& out) {
  return read_range(*this, &raw_control::query_default, default_settings, out);
}

bool audio_lib::set_value(settings const& in) {
  current = in;
  return commit_value();
}

void lenovo_chip_version::value_from_uvc(bytes const& data) {
  // Bytes 3 and 45 give 345. The second byte may exceed 99 and carry over: 1 and 150 give 250, as
  // 2 and 50 do.
  value = static_cast<std::uint32_t>(byte_at(data, 1)) * 100 + byte_at(data, 2);
}

bool lenovo_chip_version::get_value(std::uint32_t& out) {
  if (!query_value()) return false;
  out = value;
  return true;
}

}  // namespace hvx::devices::uvc::xu
