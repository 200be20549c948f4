// The codec's own operations over the current device: the signature check, the ROM and
// firmware resets with the wait for the device, boot status and status block, write
// protection, flash erase and programming, and the time-based progress estimate.
#pragma once

#include <chrono>
#include <cstdint>

namespace rvc {

// Signature (ECDSA) check of a newly written image.
std::uint32_t RsAudio_ECDSA_Write(std::uint8_t command);
std::uint32_t RsAudio_ECDSA_Read(std::uint8_t selector, std::uint8_t* buffer, std::uint16_t length);
std::uint32_t RsAudio_ReadMem_ALC5685(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length);
std::uint32_t RsAudio_WriteMem_ALC5685(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length);
// Sends the start once per process; later calls return 0 without sending.
std::int32_t RH_ECDSA_check_start();
// The status byte (1 verifying, 2 passed, 4 failed), or the failed request's status.
std::int32_t RH_ECDSA_check_status();

// ROM mode, resets, write protection.
bool RtsFun_OpenRomDevice();
bool RtsFun_ResetAndWait(std::uint8_t mode);
bool RtsFun_ResetDev(std::uint8_t mode);
bool RtsFun_ResetDevEx(std::uint8_t mode);
bool RtsFun_IsRomCode();
std::uint8_t RtsFun_BootStatus();
std::uint8_t RtsFun_GetResetMode();
bool RtsFun_GetFwVer(int offset, int length, std::uint8_t* out);
int RtsFun_EraseFlash();
bool RtsFun_DisableWriteProtect();
bool RtsFun_EnableWriteProtect();
void RtsFun_showHWID(std::uint32_t chip_id);

int RsAudio_4044_52_SetSPITarget(int target);
int RsAudio_4044_52_set_SPIConfig(std::uint32_t chip_id);
int RsAudio_4044_52_SetSPIMux(std::uint32_t chip_id, int mux);
std::uint32_t RsAudio_4044_52_GetHWMode(std::uint8_t* out);
// kind 7, 8, 9: class request 0x40 0x20, 0x21, 0x22 with the value; 0x80000003 for any other.
std::uint32_t Vendor2_Reset(std::uint16_t value, int kind);
std::uint32_t RsCam_ResetAndReopenEx(std::uint16_t value, int kind, bool ignored, int limit_ms, int settle_ms);
int UVC_ResetToRom(int ignored, int settle_ms);

// Flash programming.
int VDCmd_eraseFlashBlkFromAddr(std::uint32_t address);
int VDCmd_getBlkEraseStatus();
bool isBlankSec(const std::uint8_t* buffer, std::uint32_t length);

// Progress estimate: one per process, guarded by its lock.
void set_update_predicted_time(int mode);
double predicted_time();
void timing_showProgress(bool step, bool success, double extra_seconds);
void showProgress(double fraction);
void reset_progress(double value);
// The step call of the estimate, with extra seconds.
void progress_tick(double extra_seconds = 0);
// A scaled sleep of seconds (or milliseconds), and the seconds of the updater's own logic since
// a point of the steady clock (real time over the clock's scale).
void sleep_seconds(double seconds);
void sleep_ms(int ms);
double logic_seconds_since(std::chrono::steady_clock::time_point start);  // g_progressState := value
double published_progress();         // nsProgressState, 0.0 published first when none yet

// Test seam: every process-wide state of this file as at start.
void reset_control_state_for_testing();

}  // namespace rvc
