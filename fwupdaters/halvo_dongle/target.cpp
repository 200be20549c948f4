// Target id parsing, the dongle identity table and the firmware file check.
#include "fwupdaters/halvo_dongle/target.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "fwupdaters/common/firmware_file.h"

namespace hvx {

const std::vector<device_usages>& dongle_usage_table() {
  static const std::vector<device_usages> table = [] {
    std::vector<device_usages> t;
    for (const auto& family : kHalvoDongleFamilies)
      t.push_back({kHalvoVendorId,
                   {{application_mode, family.application, kApplicationUsagePage, kDongleUsage},
                    {dfu_mode, family.dfu, kDfuUsagePage, kDongleUsage}}});
    return t;
  }();
  return table;
}

int parse_hex_id_to_ushort(const char* text) {
  if (text == nullptr) return -1;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  while (*text == '0') ++text;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 16);
  if (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) return -1;
  if (errno == ERANGE || value >= 0x10000) return -1;
  return static_cast<int>(value);
}

void parse_hvx_device_target_id(const std::string& target, std::uint16_t& vendor, std::uint16_t& product,
                                std::string& id, std::string& action) {
  if (target.empty()) throw std::invalid_argument("Parameter target_id is NULL.");
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < target.size()) {
    const std::size_t sep = target.find('_', start);
    if (sep == std::string::npos) {
      fields.push_back(target.substr(start));
      break;
    }
    fields.push_back(target.substr(start, sep - start));
    start = sep + 1;
  }
  if (fields.size() < 3) throw std::invalid_argument("Unexpected target_id format.");
  const int v = parse_hex_id_to_ushort(fields[0].c_str());
  const int p = parse_hex_id_to_ushort(fields[1].c_str());
  if (v < 0 || p < 0) throw std::invalid_argument("Invalid vendor or product in targetId: " + target + ".");
  vendor = static_cast<std::uint16_t>(v);
  product = static_cast<std::uint16_t>(p);
  id = fields[2];
  if (fields.size() > 3) action = fields[3];
  if (vendor != kHalvoVendorId)
    throw std::invalid_argument("Requested vendor ID " + std::to_string(vendor) + " is not hvx.");
}

namespace {

const device_usages* entry_with_product(std::uint16_t vendor, std::uint16_t product) {
  for (const auto& entry : dongle_usage_table()) {
    if (entry.vendor != vendor) continue;
    for (const auto& r : entry.records)
      if (r.product == product) return &entry;
  }
  throw std::invalid_argument("Unknown device for given vendor + product id.");
}

}  // namespace

usage_record usage_of(std::uint16_t vendor, std::uint16_t product) {
  for (const auto& r : entry_with_product(vendor, product)->records)
    if (r.product == product) return r;
  throw std::invalid_argument("Unknown device for given vendor + product id.");
}

usage_record find_usage(device_op_mode mode, std::uint16_t vendor, std::uint16_t product) {
  for (const auto& r : entry_with_product(vendor, product)->records)
    if (r.mode == mode) return r;
  throw std::invalid_argument("Unknown device for given vendor + product id.");
}

// Bounded as every updater bounds its firmware file, so that a file the download could never
// take is refused before the dongle is switched into DFU mode.
std::uint32_t util::get_file_size(const std::string& path) {
  ::util::firmware_file file;
  if (!file.open(path, ::util::firmware_file_limit)) {
    if (file.failure() == ::util::firmware_file_failure::too_large) throw std::invalid_argument("File is too big.");
    throw std::invalid_argument("Cannot open file.");
  }
  return static_cast<std::uint32_t>(file.size());
}

std::string validate_firmware_file(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) throw std::invalid_argument("Path to firmware file is empty.");
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::none || status.type() == fs::file_type::not_found)
    throw std::invalid_argument("Firmware file does not exist.");
  if (status.type() != fs::file_type::regular) throw std::invalid_argument("Path to firmware is not a regular file.");
  if (util::get_file_size(path) == 0) throw std::invalid_argument("Firmware file is empty.");
  return path;
}

}  // namespace hvx
