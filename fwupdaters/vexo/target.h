// VexoUpdater's target id and the identities it knows: the maker's vendor id, the receivers'
// product ids in normal and in DFU mode, and the HID collections the updater opens.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace hvx::vexo_updater {

struct target_id {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t paired_vid = 0;
  std::uint16_t paired_model_id = 0;
  std::uint8_t device_index = 0;  // receiver slot + 1; 0 for a device not behind a receiver
  std::string identifier;
};

// [VVVV_PPPP_]identifier[_VVVV_MMMM][(:|_)digit]; false when it cannot be read.
bool parse_target_id(std::string text, target_id& target);

inline constexpr std::uint16_t maker_vendor_id = 0x2B9A;

// A receiver's product id in normal mode → in DFU mode, in ascending key order.
const std::map<std::uint16_t, std::uint16_t>& receiver_dfu_pid_table();

// HID collections.
inline constexpr int device_usage_page = 0xFF43;
inline constexpr int device_usage = 0x0202;
inline constexpr int dfu_usage_page = 0xFF00;
inline constexpr int tunnel_usage = 2;
inline constexpr int receiver_usage = 1;

// Vexo connections of the updater.
inline constexpr std::uint8_t software_id = 10;
inline constexpr int device_type = 0;
inline constexpr int feature_timeout_ms = 2000;
inline constexpr int lookup_timeout_ms = 5000;
inline constexpr std::uint8_t default_detection_s = 5;

}  // namespace hvx::vexo_updater

namespace util {

// The identifier holds "USB RECEIVER" in any letter case; the ids play no part.
bool is_dongle_identifier(std::uint16_t vid, std::uint16_t pid, std::string identifier);
// Never true on this platform: the Ventura+ detection extension and its prompt do not apply.
bool is_macos_13_0_or_greater();
// Test seam: what is_macos_13_0_or_greater answers from now on.
void set_macos_13_0_or_greater_for_testing(bool value);
// The path unchanged on this platform.
std::string get_path_for_usage_page(const std::string& path, int usage_page, int usage);

}  // namespace util
