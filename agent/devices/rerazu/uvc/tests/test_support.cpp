// Shared helpers of the UVC library tests.
#include "test_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "uvc/string_helper.h"

namespace hvx::devices::uvc::testing {

log_recorder::log_recorder() {
  util::logging::set_log_callback(
      [this](util::logging::log_level level, std::string const& category, std::string const& message) {
        lines.push_back({level, category, message});
      });
}

log_recorder::~log_recorder() { util::logging::set_log_callback({}); }

bool log_recorder::contains(util::logging::log_level level, std::string const& text) const {
  for (log_line const& l : lines) {
    if (l.level == level && l.message.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string run_command(std::string const& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  std::array<char, 512> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  int const status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

namespace {
void push_bits(bytes& d, std::uint32_t bits, std::uint8_t count) {
  for (std::uint8_t i = 0; i < count; ++i) d.push_back(static_cast<std::uint8_t>(i < 4 ? bits >> (8 * i) : 0));
}
}  // namespace

bytes camera_terminal_descriptor(std::uint8_t id, std::uint32_t caps, std::uint8_t control_size) {
  bytes d{static_cast<std::uint8_t>(15 + control_size), 0x24, 0x02, id, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
          control_size};
  push_bits(d, caps, control_size);
  return d;
}

bytes processing_unit_descriptor(std::uint8_t id, std::uint32_t caps, std::uint8_t control_size) {
  bytes d{static_cast<std::uint8_t>(10 + control_size), 0x24, 0x05, id, terminal_id, 0, 0, control_size};
  push_bits(d, caps, control_size);
  d.push_back(0);  // iProcessing
  d.push_back(0);  // bmVideoStandards
  return d;
}

bytes extension_unit_descriptor(std::uint8_t id, util::guid const& guid, std::uint32_t bits,
                                std::uint8_t control_size, std::uint8_t pins) {
  bytes d(4 + guid.bytes.size());
  d[0] = static_cast<std::uint8_t>(24 + pins + control_size);
  d[1] = 0x24;
  d[2] = 0x06;
  d[3] = id;
  std::copy(guid.bytes.begin(), guid.bytes.end(), d.begin() + 4);
  d.push_back(8);     // bNumControls
  d.push_back(pins);  // bNrInPins
  for (std::uint8_t i = 0; i < pins; ++i) d.push_back(processing_id);
  d.push_back(control_size);
  push_bits(d, bits, control_size);
  d.push_back(0);  // iExtension
  return d;
}

bytes vc_header_descriptor(std::uint16_t total_length) {
  return bytes{13, 0x24, 0x01, 0x10, 0x01, static_cast<std::uint8_t>(total_length & 0xFF),
               static_cast<std::uint8_t>(total_length >> 8), 0x00, 0x6C, 0xDC, 0x02, 0x01, 0x01};
}

bytes concat(std::vector<bytes> const& parts) {
  bytes out;
  for (bytes const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bytes full_control_block() {
  std::pair<std::uint8_t, char const*> const units[] = {
      {xu_ids::device_information, xu::unit_guids::device_information},
      {xu_ids::videopipe, xu::unit_guids::videopipe},
      {xu_ids::peripheral, xu::unit_guids::peripheral},
      {xu_ids::app_settings, xu::unit_guids::app_settings},
      {xu_ids::video_statistics, xu::unit_guids::video_statistics},
      {xu_ids::test_debug, xu::unit_guids::test_debug},
      {xu_ids::ait_custom, xu::unit_guids::ait_custom},
      {xu_ids::microsoft, xu::unit_guids::microsoft},
      {xu_ids::elgato, xu::unit_guids::elgato},
      {xu_ids::realtek, xu::unit_guids::realtek},
      {xu_ids::tevrin_camera, xu::unit_guids::tevrin_camera},
      {xu_ids::lenovo_smart, xu::unit_guids::lenovo_smart},
      {xu_ids::huddly_iq, xu::unit_guids::huddly_iq}};
  std::vector<bytes> parts{camera_terminal_descriptor(terminal_id, 0xFFFFFF),
                           processing_unit_descriptor(processing_id, 0xFFFFFF)};
  for (auto const& [id, g] : units) parts.push_back(extension_unit_descriptor(id, util::guid(g), 0xFFFFFFFF));
  bytes body = concat(parts);
  bytes block = vc_header_descriptor(static_cast<std::uint16_t>(13 + body.size()));
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

std::unique_ptr<fake_camera> make_bound_camera(bytes const& control_block) {
  auto cam = std::make_unique<fake_camera>();
  cam->platform_object().control_block = control_block;
  EXPECT_TRUE(cam->init(std::make_shared<fake_native_handle>()));
  return cam;
}

std::string hex(bytes const& b) { return util::to_hex(b.data(), b.size()); }

std::string packet_hex(recorded_request const& r) {
  auto const packet = r.setup.packet();
  return util::to_hex(packet.data(), packet.size());
}

}  // namespace hvx::devices::uvc::testing
