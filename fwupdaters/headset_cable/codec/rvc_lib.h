// The codec update facade: the ALC5516 update with its two image kinds, the DSP image
// update, the version reads from a device and from a file, and the progress query. It has no
// state of its own: the loaded image, the current device and the progress estimate are the
// library's process-wide state, so one operation runs at a time (the progress query aside).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rvc {

// The codes of an ALC5516 update that are not the device's.
inline constexpr int no_checksum_table_code = -15048;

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
};

// The 8-byte version block as its text ("%01X.%01X%02X.%04X-%04X.%04X").
std::string format_version_block(const std::uint8_t* v);
// The identification text of a DSP image from `offset`: 8-byte groups with their characters
// in reverse order, up to the first zero, at most 31 characters; nullopt when the image ends
// before the zero or the text runs longer.
std::optional<std::string> dsp_identification(const std::vector<std::uint8_t>& data, int offset);

// Test seam: every process-wide state of the library as at start.
void reset_library_for_testing();

}  // namespace rvc
