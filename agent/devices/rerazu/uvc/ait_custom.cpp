// Version commands and firmware update steps of the AIT custom unit.
#include "uvc/ait_custom.h"

#include <map>
#include <utility>
#include <vector>

#include "uvc/extension_units.h"
#include "uvc/logging.h"
#include "uvc/string_helper.h"

namespace hvx::devices::uvc::xu {
namespace {

constexpr char category[] = "hvx.uvc.xu";
constexpr std::uint8_t command_failed = 0x80;
constexpr std::uint8_t finalize_busy_answer = 0x82;

// A 64-bit result read little-endian; fields are nibbles or bytes of it.
using decoder = version (*)(std::uint64_t r);

version bytes_2_to_5(std::uint64_t r) {
  return version{static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 24),
                 static_cast<std::uint16_t>((r >> 32) & 0xFF), static_cast<std::uint16_t>((r >> 40) & 0xFF)};
}

template <int Major, int Minor, int Build, int Revision>
version nibbles(std::uint64_t r) {
  return version{static_cast<std::uint8_t>((r >> Major) & 0xF), static_cast<std::uint8_t>((r >> Minor) & 0xF),
                 static_cast<std::uint16_t>((r >> Build) & 0xF), static_cast<std::uint16_t>((r >> Revision) & 0xF)};
}

struct version_recipe {
  std::vector<std::uint64_t> commands;
  decoder decode;
};

std::map<std::pair<std::uint16_t, std::uint16_t>, version_recipe> const& version_recipes() {
  static std::map<std::pair<std::uint16_t, std::uint16_t>, version_recipe> const table{
      {{0x1532, 0x0003}, {{0x11FF, 0x0B}, &bytes_2_to_5}},
      {{0x1532, 0x0005}, {{0x103C0}, &bytes_2_to_5}},
      {{0x1532, 0x0008}, {{0x103C0}, &bytes_2_to_5}},
      {{0x1532, 0x000B}, {{0x103C0}, &bytes_2_to_5}},
      {{0x413C, 0xC015}, {{0xF1FE}, &nibbles<52, 48, 60, 56>}},
      {{0x413C, 0xC022}, {{0xF0FE}, &nibbles<20, 16, 28, 24>}},
      {{0x413C, 0xC03E}, {{0xF0FE}, &nibbles<20, 16, 28, 24>}},
  };
  return table;
}

bytes le_bytes(std::uint64_t value) {
  bytes out(8, 0);
  write_le<std::uint64_t>(out, value);
  return out;
}

std::string hex_of(bytes const& b) { return util::to_hex(b.data(), b.size()); }

}  // namespace

ait_custom::ait_custom(platform_impl& p)
    : extension_unit("AIT Custom", unit_guids::ait_custom),
      version_command(p, *this),
      version_result(p, *this),
      data_chunk(p, *this),
      update_command(p, *this),
      update_result(p, *this) {
  controls = {&version_command, &version_result, &data_chunk, &update_command, &update_result};
}

bool ait_custom::get_firmware_version(version& out, std::uint16_t vid, std::uint16_t pid) {
  if (!present || version_command.capability().info == 0 || version_result.capability().info == 0) return false;
  auto const found = version_recipes().find({vid, pid});
  if (found == version_recipes().end()) {
    UVC_LOG_TRACE(category, "Firmware version command not known for VID:PID = %04X:%04X", vid, pid);
    return false;
  }
  for (std::uint64_t const command : found->second.commands) {
    version_command.data = le_bytes(command);
    std::string const command_text = hex_of(version_command.data);
    if (!version_command.commit_value()) {
      UVC_LOG_WARNING(category, "Failed to send firmware version command '%s' for VID:PID = %04X:%04X",
                      command_text.c_str(), vid, pid);
      return false;
    }
    if (!version_result.query_value()) {
      UVC_LOG_WARNING(category, "Failed to get firmware version result for command '%s' for VID:PID = %04X:%04X",
                      command_text.c_str(), vid, pid);
      return false;
    }
    if (version_result.data[0] == command_failed) {
      UVC_LOG_ERROR(category, "Command '%s' failed with '%s'", command_text.c_str(),
                    hex_of(version_result.data).c_str());
      return false;
    }
  }
  out = found->second.decode(read_le<std::uint64_t>(version_result.data));
  return true;
}

std::uint8_t ait_custom::get_data_chunk_size() { return data_chunk.size(); }

bool ait_custom::new_protocol_size_ok(std::uint32_t image_size) {
  std::uint8_t const chunk = data_chunk.size();
  if (chunk == 0) {
    UVC_LOG_ERROR(category, "Camera does not report valid chunk size");
    return false;
  }
  if (image_size % chunk != 0) {
    UVC_LOG_ERROR(category, "Firmware size must be a multiple of %u bytes for new protocol", unsigned{chunk});
    return false;
  }
  return true;
}

// step 0: init, step 1: finalize. The old protocol marks init with 0x01 at byte 3 and
// sends no size; the new one marks both with 0x03 at byte 2 and sends the size.
bool ait_custom::write_update_command(std::uint8_t step, std::uint32_t image_size, bool new_protocol) {
  bytes command(8, 0);
  command[0] = 0x01;
  command[1] = step;
  if (new_protocol) {
    command[2] = 0x03;
    write_le<std::uint32_t>(command, image_size, 4);
  } else if (step == 0) {
    command[3] = 0x01;
  }
  update_command.data = command;
  return update_command.commit_value();
}

bool ait_custom::init_update(std::uint32_t image_size, bool new_protocol) {
  if (new_protocol && !new_protocol_size_ok(image_size)) return false;
  if (!write_update_command(0, image_size, new_protocol)) {
    UVC_LOG_ERROR(category, "Failed to send FW init command");
    return false;
  }
  if (!update_result.query_value()) {
    UVC_LOG_ERROR(category, "Failed to get FW init command result");
    return false;
  }
  return update_result.data[0] == 0;
}

bool ait_custom::send_data(bytes const& chunk) {
  std::uint8_t const expected = data_chunk.size();
  if (chunk.size() != expected) {
    UVC_LOG_ERROR("hvx.uvc.controls", "Expected data of size %hhu, but got %zu", expected, chunk.size());
    return false;
  }
  data_chunk.data = chunk;
  return data_chunk.commit_value();
}

bool ait_custom::start_update_finalize(std::uint32_t image_size, bool new_protocol) {
  if (new_protocol && !new_protocol_size_ok(image_size)) return false;
  return write_update_command(1, image_size, new_protocol);
}

std::uint8_t ait_custom::check_update_finalize() {
  if (!update_result.query_value()) return not_read;
  if (update_result.data[0] == 0) return finished;
  if (update_result.data[0] == finalize_busy_answer) return busy;
  return other_answer;
}

}  // namespace hvx::devices::uvc::xu
