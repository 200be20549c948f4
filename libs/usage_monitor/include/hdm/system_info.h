// The questions the monitor asks of the system, on Linux: the USB identity
// parsers, the machine's processor, memory, model and serial number, the
// console user and whether it is an administrator, and the path and name of
// a process. None keeps state; each gives its answer or a plain fallback.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#define HDM_EXPORT __attribute__((visibility("default")))

inline constexpr char hdm_unknown[] = "<unknown>";

// A USB camera's unique identifier: "0x" and the location in hexadecimal,
// then four hexadecimal digits each of vendor and product.
HDM_EXPORT bool ParseFromUSBCameraUniqueID(const std::string& unique_id, std::uint32_t& vendor, std::uint32_t& product,
                                           std::uint32_t& location);
// "AppleUSBAudioEngine:<maker>:<product>:<serial or location>:..."
HDM_EXPORT bool ParseFromUSBMicrophoneUniqueID(const std::string& unique_id, std::string& product_name,
                                               std::string& fourth_field);
// The USB location number of a device on a bus and port chain: the bus in the
// top byte, then one hexadecimal digit per port ("2-1.3": 0x02130000).
HDM_EXPORT std::uint32_t UsbLocationID(unsigned bus, const std::string& port_chain);
// The serial number of the USB device at that location, from sysfs; "" when none.
HDM_EXPORT std::string ReadFromUSBCamera(std::uint32_t location);

HDM_EXPORT bool IsCPUAppleSilicon();
HDM_EXPORT std::string GetCPUBrand();
HDM_EXPORT std::string GetModelName();
HDM_EXPORT std::string GetSerialNumber();
HDM_EXPORT std::string GetPhysicalRamSize();
// The bytes as the start line gives them ("%.0f Gb" ...); "<unknown>" below 1 MiB.
HDM_EXPORT std::string PhysicalRamText(std::uint64_t bytes);
HDM_EXPORT uid_t GetConsoleUserID();
HDM_EXPORT bool HasAdminPrivilege();
HDM_EXPORT std::string GetProcessPath(std::uint32_t pid);
HDM_EXPORT std::string GetProcessName(const std::string& path);
HDM_EXPORT std::string GetValueOrUnknown(const std::optional<std::string>& text);

// The administrators' group on this platform.
inline constexpr char hdm_admin_group[] = "sudo";
