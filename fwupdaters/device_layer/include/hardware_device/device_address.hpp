// Uniform texts for the updaters' messages about devices and system calls: a device named by
// its ids, usage and identifier in one token, and a kernel return code spelled out. Also the
// kernel return codes that the platform layer's failures stand for.
#pragma once

#include <cstdint>
#include <string>

namespace hvx {

// "1A2B_00C4", "1A2B_00C4_abc", "1A2B_00C4:ff00:1", "1A2B_00C4:ff00:1_abc"; a negative number
// is "?".
std::string format_device_address(int vendor_id, int product_id);
std::string format_device_address(int vendor_id, int product_id, const std::string& identifier);
std::string format_device_address(int vendor_id, int product_id, int usage_page, int usage);
std::string format_device_address(int vendor_id, int product_id, int usage_page, int usage,
                                  const std::string& identifier);

// "0={Success}", "0xE00002ED={iokit:0x38,common:0,code:749/hex:2ED}".
std::string format_kern_return_code(int code);

namespace kern_return {
inline constexpr int success = 0;
inline constexpr int error = static_cast<int>(0xE00002BC);
inline constexpr int no_device = static_cast<int>(0xE00002C0);
inline constexpr int timeout = static_cast<int>(0xE00002D6);
inline constexpr int not_open = static_cast<int>(0xE00002D9);
inline constexpr int not_found = static_cast<int>(0xE00002F0);

// A failure code of the platform layer as the code the updaters report: a code the device bus
// answered in this form stays; the kernel's -errno becomes no device (ENODEV, ENXIO,
// ESHUTDOWN), not found (ENOENT), time-out (ETIMEDOUT) or else the general error.
int from_platform(int code);
}  // namespace kern_return

}  // namespace hvx
