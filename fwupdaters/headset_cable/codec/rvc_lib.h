// The codec update facade: the ALC5516 update with its two image kinds, the DSP image
// update, the version reads from a device and from a file, and the progress query. It has no
// state of its own: the loaded image, the current device and the progress estimate are the
// library's process-wide state, so one operation runs at a time (the progress query aside).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rvc {

// The codes of an ALC5516 update that are not the device's.
inline constexpr int no_checksum_table_code = -15048;
inline constexpr int dual_bank_image_too_short_code = -14048;

// A dual-bank image holds at least one bank; its checksum lies at 0xFFFE of it.
inline constexpr std::uint32_t dual_bank_size = 0x20000;

class iRvcLib {
 public:
  iRvcLib* init() { return this; }

  int GetUpdateProgress();
  int UpdateFW_ALC5516(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                       const std::string& path, std::uint32_t keep_device_data, int wait_seconds);
  int UpdateDSPBin_ALC5516(const std::vector<std::uint8_t>& dsp);
  int VerifyDSPBin(const std::string& expected, const std::vector<std::uint8_t>& data, int offset);
  int GetFWVerFromDevice(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                         std::optional<std::string>& version);
  int GetOTPDevStatus(void* ignored, std::uint8_t* buffer, int size);
  int GetVidPidFromFile(const std::string& path, std::optional<std::string>& identity);
  int GetFWVerFromFile(const std::string& path, std::optional<std::string>& version);
  std::string GetICTypeFromFile(const std::string& path);
  std::string GetDeviceBootMode(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial);

  // The other update flows.
  int UpdateFW(const std::string& path, std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
               std::uint32_t reset_flag);
  int UpdateExtFlashEqALC4082(std::uint32_t vid, std::uint32_t pid, std::uint32_t flash_address, const std::string& path);
  int ALC5516_DualBank_Update(const std::string& path);
  int UpdateDSP_ALC5516(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                        const std::string& path);

  // Device methods and pass-throughs.
  void EraseSPIFlash();
  int RebootDevice(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial);
  int GetDSPVerFromFile_ALC5516(const std::string& path, std::optional<std::string>& version);
  int GetDSPVerFromDevice_ALC5516(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                                  std::optional<std::string>& version);
  int Update5520DSPFW(std::uint32_t vid, std::uint32_t pid, const std::string& path);
  std::optional<std::string> Get5520FWVerFromDevice(std::uint32_t vid, std::uint32_t pid);
  std::optional<std::string> Get5520FWVerFromBinary(const std::string& path);
  bool EraseExtCodecFlashSector(std::uint8_t slave, std::uint32_t address, std::uint32_t size_kb);
  bool UpdateExtCodecFW(std::uint8_t slave, const std::vector<std::uint8_t>& image);
  bool UpdateCodecFlashMem(std::uint8_t slave, const std::vector<std::uint8_t>& bytes, std::uint32_t address);
  bool GetCodecFlashMem(std::uint8_t slave, std::uint32_t address, std::uint32_t length, std::uint8_t* out);
  bool ReadI2CReg_DSP(std::uint8_t slave, std::uint32_t address, std::uint32_t& value, int width);
  bool WriteI2CReg_DSP(std::uint8_t slave, std::uint32_t address, std::uint32_t value, int width);
  bool ReadI2CReg(std::uint32_t i2c_address, std::uint32_t reg, std::uint8_t* data, int access_type);
  bool WriteI2CReg(std::uint32_t i2c_address, std::uint32_t reg, const std::uint8_t* data, int access_type);
  bool OpenSpecific_UAC(std::uint32_t first, std::uint32_t second);
  bool FWString_Write(int string_id, const std::string& text);
  std::optional<std::string> FWString_Read(int string_id);
  // The byte at the address (0xFF when it cannot be read).
  std::uint8_t Read_Memory(std::uint32_t address);
  bool RTHIDOpenDevice(std::uint16_t vid, std::uint16_t pid);
  int RTHIDUpdateFwMain(const std::string& path);
  int UAC_HID_ss_updateFwMain(const std::string& path);
  int UAC_HID_ss_enterBootloader();
  void RTHIDCloseDevice();
  bool HID_InterruptIn_Open();
  void HID_InterruptIn_Close();
  bool GetHID_SensorData(std::uint8_t* buffer, int length);
  bool UARTWrite(int length, const std::uint8_t* data);
  bool UARTRead(int& length, std::uint8_t* out);
  bool UARTBootLoader(std::uint8_t value);
  // Each entry {"addr": N, "val": N}: 0, -22, -79, 41 (no device) or -1 after a failed access.
  int ALC5685_ReadMemArray(nlohmann::json& list);
  int ALC5685_WriteMemArray(const nlohmann::json& list);
};

// The device selection of the facade's methods: the id filter when either id is non-zero, the
// serial filter for a serial text (the empty one included), none without one.
void select_device(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial);

// The 8-byte version block as its text ("%01X.%01X%02X.%04X-%04X.%04X").
std::string format_version_block(const std::uint8_t* v);
// The identification text of a DSP image from `offset`: 8-byte groups with their characters
// in reverse order, up to the first zero, at most 31 characters; nullopt when the image ends
// before the zero or the text runs longer.
std::optional<std::string> dsp_identification(const std::vector<std::uint8_t>& data, int offset);

// Test seam: every process-wide state of the library as at start.
void reset_library_for_testing();

}  // namespace rvc
