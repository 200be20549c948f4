// The Halvo dongle updater's target id, its table of dongle identities (application and DFU
// mode of each family) and the check of the firmware file it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hvx {

// The maker's vendor id and the product ids of the six dongle families in both modes.
inline constexpr std::uint16_t kHalvoVendorId = 0x2B9A;
struct dongle_family_ids {
  std::uint16_t application;
  std::uint16_t dfu;
};
inline constexpr dongle_family_ids kHalvoDongleFamilies[] = {
    {0xA101, 0xA111}, {0xA102, 0xA112}, {0xA103, 0xA113},
    {0xA104, 0xA114}, {0xA105, 0xA115}, {0xA106, 0xA116},
};
inline constexpr std::uint16_t kApplicationUsagePage = 0xFFA0;
inline constexpr std::uint16_t kDfuUsagePage = 0xFF00;
inline constexpr std::uint16_t kDongleUsage = 0x0001;

enum device_op_mode : std::int32_t { application_mode = 0, dfu_mode = 1 };

struct usage_record {
  device_op_mode mode;
  std::uint16_t product;
  std::uint16_t usagePage;
  std::uint16_t usage;
};
struct device_usages {
  std::uint16_t vendor;
  std::vector<usage_record> records;
};

// The built-in table, made on first use.
const std::vector<device_usages>& dongle_usage_table();

// VVVV_PPPP_<id>[_<action>[_...]]; throws std::invalid_argument with the texts the parent shows.
void parse_hvx_device_target_id(const std::string& target, std::uint16_t& vendor, std::uint16_t& product,
                                std::string& id, std::string& action);
// 0 to 0xFFFF, or -1 for text that is not a 16-bit hexadecimal number ("0x" and white space allowed).
int parse_hex_id_to_ushort(const char* text);

// Throw std::invalid_argument "Unknown device for given vendor + product id." when nothing fits.
usage_record usage_of(std::uint16_t vendor, std::uint16_t product);
usage_record find_usage(device_op_mode mode, std::uint16_t vendor, std::uint16_t product);

// Returns the path of a present, regular, non-empty file of at most the updaters' firmware file
// limit; throws std::invalid_argument otherwise ("File is too big." past the limit).
std::string validate_firmware_file(const std::string& path);

namespace util {
std::uint32_t get_file_size(const std::string& path);
}  // namespace util

}  // namespace hvx
