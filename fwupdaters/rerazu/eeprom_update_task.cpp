// The EEPROM task: S-record parsing, the image signature, the brand byte and the byte writes.
#include "fwupdaters/rerazu/eeprom_update_task.h"

#include <cctype>
#include <chrono>

#include "common/util/fwu_clock.h"

namespace hvx::rerazu_updater {

namespace {

using namespace logger;

constexpr char verification_prefix[] = "Failure! EEPROM image verification: ";
constexpr char send_failure[] = "Failure! Unable to update video EEPROM: failed to send image data.";
constexpr std::size_t longest_record = 65534;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field of hexadecimal digits as a number conversion reads it: it must begin with a digit and
// is read up to the first character that is not one.
bool read_hex_field(const std::string& text, std::size_t at, std::size_t width, unsigned& out) {
  if (at >= text.size() || hex_digit(text[at]) < 0) return false;
  out = 0;
  for (std::size_t i = at; i < at + width && i < text.size() && hex_digit(text[i]) >= 0; ++i) {
    out = out * 16 + static_cast<unsigned>(hex_digit(text[i]));
  }
  return true;
}

const char* brand_name(bool varnell) { return varnell ? "Varnell" : "Harvenix"; }

void pause_before_write() { fwu::clock::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace

std::vector<std::string> video_eeprom_update_task::split_binary_into_lines() const {
  std::vector<std::string> lines;
  std::string current;
  for (const std::uint8_t byte : get_image_data()) {
    if (byte < 0x80 && std::isalnum(byte)) {
      current.push_back(static_cast<char>(byte));
    } else if (byte == '\r' || byte == '\n') {
      if (!current.empty()) lines.push_back(std::move(current));
      current.clear();
    } else {
      return {};
    }
  }
  return lines;
}

bool video_eeprom_update_task::parse_s19() {
  const std::vector<std::string> lines = split_binary_into_lines();
  if (lines.empty()) return false;
  m_blocks.clear();
  try {
    s19_block current;
    for (const std::string& line : lines) {
      if (line.size() < 2 || line[0] != 'S' || (line[1] != '0' && line[1] != '1' && line[1] != '9')) return false;
      const char type = line[1];
      if (type == '0') current = s19_block{};
      unsigned count = 0;
      unsigned address = 0;
      if (line.size() < 8 || !read_hex_field(line, 2, 2, count) || !read_hex_field(line, 4, 4, address)) return false;
      const std::string rest = line.substr(8);
      if (static_cast<long>(rest.size()) != 2 * static_cast<long>(count) - 4) return false;
      std::vector<std::uint8_t> data;
      unsigned sum = count + (address & 0xFF) + (address >> 8);
      for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        const int high = hex_digit(rest[i]);
        const int low = hex_digit(rest[i + 1]);
        if (high < 0 || low < 0) return false;
        data.push_back(static_cast<std::uint8_t>(high << 4 | low));
      }
      if (data.empty()) return false;
      const std::uint8_t checksum = data.back();
      data.pop_back();
      for (const std::uint8_t b : data) sum += b;
      if (checksum != static_cast<std::uint8_t>(255 - (sum & 0xFF))) return false;
      if (type == '1') {
        current.records.push_back({static_cast<std::uint16_t>(address), std::move(data)});
      } else if (type == '0') {
        current.header_address = static_cast<std::uint16_t>(address);
        current.header_data = std::move(data);
      } else {
        m_blocks.push_back(current);
      }
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool video_eeprom_update_task::read_image_byte(std::uint16_t address, std::uint8_t& value) const {
  for (const s19_block& block : m_blocks) {
    for (const s19_record& record : block.records) {
      if (record.address <= address && address < record.address + record.data.size()) {
        value = record.data[address - record.address];
        return true;
      }
    }
  }
  return false;
}

std::size_t video_eeprom_update_task::count_image_bytes() const {
  std::size_t total = 0;
  for (const s19_block& block : m_blocks)
    for (const s19_record& record : block.records) total += record.data.size();
  return total;
}

bool video_eeprom_update_task::parse_image() {
  log(info, "Verifying video EEPROM image...");
  if (!parse_s19()) {
    log(error, "%s unable to parse image.", verification_prefix);
    return false;
  }
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  if (!read_image_byte(0x0000, first) || !read_image_byte(0x0001, second)) {
    log(error, "%s unable to read signature.", verification_prefix);
    return false;
  }
  if (first == 0xAA && second == 0x55) {
    log(info, "Video EEPROM image verification succeeded.");
    return true;
  }
  log(error, "%s invalid signature.", verification_prefix);
  return false;
}

void video_eeprom_update_task::requested_varnell_conversion(bool current_is_varnell, bool& target_is_varnell) const {
  const std::string& component = get_update_info().component;
  if (component_name_is_varnell(component)) {
    target_is_varnell = true;
  } else if (component_name_is_harvenix(component)) {
    target_is_varnell = false;
  } else {
    target_is_varnell = current_is_varnell;
  }
  if (target_is_varnell != current_is_varnell) {
    log(info, "Converting device from a %s to a %s.", brand_name(current_is_varnell), brand_name(target_is_varnell));
  }
}

bool video_eeprom_update_task::read_varnell_info() {
  if (!get_product_nameplate().has_region_info) return true;
  log(info, "Reading region specific eeprom information.");
  bool varnell = false;
  if (!get_device()->test_debug.is_varnell(varnell)) {
    log(error, "Failure! Couldn't region specific eeprom information from the device.");
    return false;
  }
  requested_varnell_conversion(varnell, m_target_is_varnell);
  return true;
}

bool video_eeprom_update_task::write_varnell_info() {
  if (!get_product_nameplate().has_region_info) return true;
  log(info, "Restoring region specific eeprom information.");
  if (!open_device()) return false;
  if (!get_device()->test_debug.write_eeprom_byte(brand_address, m_target_is_varnell ? brand_varnell : brand_harvenix)) {
    log(error, "Failure! Couldn't restore region specific eeprom information to the device.");
    return false;
  }
  return true;
}

bool video_eeprom_update_task::send_image() {
  const std::size_t total = count_image_bytes();
  if (total == 0) {
    log(error, "Failure! Video device EEPROM image size is zero.");
    return false;
  }
  log(info, "Sending EEPROM image data.");
  log(debug, "Video device EEPROM image is %d bytes.", static_cast<int>(total));
  auto& unit = get_device()->test_debug;
  std::size_t written = 0;
  for (const s19_block& block : m_blocks) {
    for (const s19_record& record : block.records) {
      if (record.data.size() > longest_record) {
        log(error, "%s", send_failure);
        return false;
      }
      for (std::size_t i = 0; i < record.data.size(); ++i) {
        const auto address = static_cast<std::uint16_t>((record.address + i) % 65536);
        pause_before_write();
        bool written_ok = unit.write_eeprom_byte(address, record.data[i]);
        for (int attempts_left = 2; !written_ok; --attempts_left) {
          const std::string failure = string_helper::format("Failure to write EEPROM byte at address 0x%04x.", address);
          if (attempts_left == 0) {
            log(error, "%s\n%s", failure.c_str(), send_failure);
            return false;
          }
          log(info, "%s Retrying (%d attempts left) ...", failure.c_str(), attempts_left);
          pause_before_write();
          written_ok = unit.write_eeprom_byte(address, record.data[i]);
        }
      }
      written += record.data.size();
      notify_progress(static_cast<int>(static_cast<float>(written) * 90.0f / static_cast<float>(total)));
    }
  }
  log(info, "Done sending EEPROM image data.");
  return true;
}

bool video_eeprom_update_task::do_perform_update() {
  m_progress = 0;
  notify_progress(0);
  if (!open_device() || !parse_image()) return false;
  if (!read_varnell_info()) {
    reboot_device();
    return false;
  }
  const bool sent = send_image();
  const bool rebooted = reboot_device();
  if (!sent || !rebooted) return false;
  if (write_varnell_info()) return true;
  reboot_device();
  return false;
}

}  // namespace hvx::rerazu_updater
