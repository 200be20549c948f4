// The MST chip behind a Zubrik dock's HID function: its foreground update mode, status polling,
// version and the background update, over the bridge library's HID I2C functions (the dock's
// HID function must be open).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hvx::zubrik::mst {

// Results: 0 success, 0xFFFFFFFF (-1) a file or transfer failure, 0x4300 the chip stayed busy,
// 0x4301 it answered an error byte, 0x4302 it did not enter the update mode, 0x4303 the project
// id address is wrong.
std::uint32_t ChangToFwUpdateMode();
std::uint32_t PollingStatus();
int GetICFwVersion();
// Sends the image in 128-byte pieces and a shorter last one; progress 0 .. 100.
std::uint32_t UpdateMSTFw(const std::string& path, const std::function<void(int)>& progress);

}  // namespace hvx::zubrik::mst
