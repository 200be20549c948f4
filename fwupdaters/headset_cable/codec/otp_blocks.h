// The codec's one-time-programmable memory: blocks appended behind the last one and recorded in
// a table of 16 virtual-descriptor entries (0x3F70, 5 bytes each: start, length big-endian, flag
// 0x55 code, 0xAA configuration, 0xFF retired), bytes that fail to program repaired through 16
// ECC entries (0x3FC0, 4 bytes each: address big-endian, substitute byte, flag 0x5A), and the
// OTP programming flow that appends an image's code and configuration parts.
#pragma once

#include <cstdint>
#include <vector>

namespace rvc {

inline constexpr std::uint16_t otp_data_end = 0x3F60;
inline constexpr std::uint16_t otp_vd_table = 0x3F70;
inline constexpr std::uint16_t otp_ecc_table = 0x3FC0;

// Queries (the newest used entry is the highest used index).
std::uint32_t MP_OTPGetCodeSizeEx();
std::uint32_t MP_OTPGetCodeAddrEx(std::uint32_t length);
std::uint32_t MP_OTPGetRemainVDBlock();
int MP_GetRemainCodeSize(std::uint32_t bytes_per_update);

// Append operations.
int getVDCodeTypeForDown(int part, const std::vector<std::uint8_t>& image, int ignored);
bool OTPWrite(int ignored, std::uint32_t length, const std::uint8_t* bytes);
bool OTPReadCmd(std::uint32_t address, std::uint32_t length, std::uint8_t* out);
void OTPGetCorrectCodeData(std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
bool OTPWriteBlock(bool is_code, std::uint32_t length);
bool OTPWriteBlockFail(std::uint32_t address, std::uint32_t length);
void OTPFailAction(std::uint32_t length);
void OTPClearCurECC(std::uint32_t address, std::uint32_t length);
void OTPClearECC(bool is_code);
void OTPClearPreVDBlock(bool is_code);
void OTPClearPrePreVDBlock(bool is_code);
bool OTPWriteEnale();
bool OTPBlockValid(std::uint32_t entry_address);
bool OTPBlockValidAndSet(std::uint32_t entry_address, int index);
bool OTPECCBelongToVDCode(std::uint32_t address);
bool OTPECCBelongToVDConfig(std::uint32_t address);
bool BitTest(std::uint8_t byte, int bit);

// The OTP programming flow: 0 or a negative code.
int eepromWrite(std::uint32_t selector, const std::vector<std::uint8_t>& image);
int eepromWriteAssign(std::uint32_t selector, const std::vector<std::uint8_t>& image, bool otp_image);

// The start address of the last append (for tests and the read-back).
std::uint32_t otp_last_start();
void reset_otp_state_for_testing();

}  // namespace rvc
