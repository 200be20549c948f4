// See device_address.hpp.
#include "hardware_device/device_address.hpp"

#include <cerrno>
#include <cstdio>

namespace hvx {

namespace {

// Writes device numbers and status codes as text, and turns platform error codes into kern_return
// values. The address overloads build on one another: vendor and product first, then the usage
// part, then an identifier after "_". A negative number is shown as "?" in place of digits.
std::string piece(int value, const char* format) {
  if (value < 0) return "?";
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
  return text;
}

std::string upper_hex(int value) { return piece(value, "%04X"); }
std::string lower_hex(int value) { return piece(value, "%04x"); }
std::string decimal(int value) { return piece(value, "%u"); }

std::string with_identifier(std::string address, const std::string& identifier) {
  if (!identifier.empty()) address += "_" + identifier;
  return address;
}

// A part of a code: decimal up to 32, else hexadecimal with "0x".
std::string part(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, value <= 32 ? "%u" : "0x%x", value);
  return text;
}

const char* system_name(unsigned system) {
  switch (system) {
    case 0x00: return "kernel";
    case 0x01: return "usrlib";
    case 0x02: return "usrsrv";
    case 0x38: return "iokit";
    case 0x3E: return "local";
    default: return "sys";
  }
}

}  // namespace

std::string format_device_address(int vendor_id, int product_id) {
  return upper_hex(vendor_id) + "_" + upper_hex(product_id);
}

std::string format_device_address(int vendor_id, int product_id, const std::string& identifier) {
  return with_identifier(format_device_address(vendor_id, product_id), identifier);
}

std::string format_device_address(int vendor_id, int product_id, int usage_page, int usage) {
  std::string address = format_device_address(vendor_id, product_id);
  // One positive number is enough to write both. Vendor 0x1234, product 0xAB, page 0xFF00 and
  // usage 1 give "1234_00AB:ff00:1"; with usage -1 the end is ":?".
  if (usage_page > 0 || usage > 0) address += ":" + lower_hex(usage_page) + ":" + decimal(usage);
  return address;
}

std::string format_device_address(int vendor_id, int product_id, int usage_page, int usage,
                                  const std::string& identifier) {
  return with_identifier(format_device_address(vendor_id, product_id, usage_page, usage), identifier);
}

std::string format_kern_return_code(int code) {
  if (code == 0) return "0={Success}";
  // Unsigned, so the shifts bring in zeros and not copies of the sign bit. The top 6 bits are the
  // system, the next 12 the subsystem and the low 14 the code: 0xE00002C0 splits into 0x38, 0 and
  // 704, and reads "0xE00002C0={iokit:0x38,common:0,code:704/hex:2C0}".
  const auto value = static_cast<std::uint32_t>(code);
  const unsigned system = value >> 26;
  const unsigned subsystem = (value >> 14) & 0xFFF;
  const unsigned code_part = value & 0x3FFF;
  char head[16];
  std::snprintf(head, sizeof head, "0x%X", value);
  std::string text = std::string(head) + "={" + system_name(system) + ":" + part(system) + ",";
  text += (system == 0x38 && subsystem == 0) ? "common" : "sub";
  text += ":" + part(subsystem) + ",code:" + std::to_string(code_part);
  if (code_part >= 16) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "/hex:%X", code_part);
    text += hex;
  }
  return text + "}";
}

int kern_return::from_platform(int code) {
  if (code == 0) return success;
  // Codes of the system the suite was written for have the top bits set; -errno values are small.
  if (code < -4096) return code;
  // The smallest int has already been returned above, so the negation cannot overflow. -ENODEV
  // becomes no_device, while a positive code matches no case and becomes error.
  switch (-code) {
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN: return no_device;
    case ENOENT: return not_found;
    case ETIMEDOUT: return timeout;
    default: return error;
  }
}

}  // namespace hvx
