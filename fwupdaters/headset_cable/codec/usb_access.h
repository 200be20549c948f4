// The codec library's lowest layer: the one current USB device of the process, the filters
// that choose it, and the vendor and class control requests that every upper layer sends.
// Statuses are the platform's 32-bit codes (0 success).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hvx::platform::usb {
class usb_service;
}

namespace rvc {

// Platform statuses.
inline constexpr std::uint32_t kIOReturnNotFound = 0xE00002F0;  // also: no device open
inline constexpr std::uint32_t kIOReturnError = 0xE00002BC;
inline constexpr std::uint32_t kIOReturnTimeout = 0xE00002D6;
inline constexpr std::uint32_t kIOReturnUnsupported = 0xE00002C7;
inline constexpr std::uint32_t kIOReturnBadArgument = 0xE00002C2;

// The maker's own vendor id and the six product ids of its wired headsets.
inline constexpr std::uint16_t maker_vendor_id = 0x2B9A;
inline constexpr std::uint16_t rom_vendor_id = 0x0BDA;
inline constexpr std::uint16_t rom_product_id = 0x4050;

// Time-outs: a request without one gets the default, the time-out variants their own.
inline constexpr int default_request_timeout_ms = 5000;
inline constexpr int long_request_timeout_ms = 10000;

// Process-wide device state read by the upper layers.
extern std::uint16_t g_Vid;
extern std::uint16_t g_Pid;
extern std::uint32_t g_UACDevID;
extern std::uint64_t g_USB_I2CCTRL;
extern std::uint8_t g_UnitID;
extern std::uint32_t g_pinnedLocationId;

// One hub's Container ID as the open walk records it.
struct hub_container_id {
  std::uint8_t container_id[16] = {};
  std::uint32_t location_id = 0;
};
inline constexpr std::size_t max_hub_entries = 50;
extern std::vector<hub_container_id> g_UsbHubContainerID;

// Test seam: the USB service the library uses (default: the process's shared one), and a
// fresh process state (no device, pool as at start, no filters, nothing pinned, unit id 4).
void set_usb_service_for_testing(std::shared_ptr<hvx::platform::usb::usb_service> service);
void reset_usb_state_for_testing();

// Tracing (off at start; this program never turns it on).
int rtTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void rtSetTrace(bool on);

// The Container ID capabilities of a BOS descriptor block, appended to `table` with the
// hub's location; stops at a capability of length 0 or one that runs past the block's total
// length, and keeps at most max_hub_entries entries.
void collect_container_ids(std::span<const std::uint8_t> bos, std::uint32_t location_id,
                           std::vector<hub_container_id>& table);

bool RH_Open();
void RH_Close();
bool RH_IsOpen();
void RH_SetSpecifiedID(std::uint16_t vid, std::uint16_t pid);
void RH_ClearSpecifiedID();
void RH_SetSpecifiedSN(const char* text);
void RH_ClearSpecifiedSN();
void AssignVidPidDev();
void Clear_and_SetVidPidDev(std::uint16_t pid, std::uint16_t vid);
bool isInVidPidPool(std::uint16_t vid, std::uint16_t pid);
bool isInVidPidPidPool(std::uint16_t vid, std::uint16_t pid2, std::uint16_t pid);
bool IsExistDevice();
std::uint32_t RH_GetDevId();
bool RH_AssignHubInfo(std::uint32_t location_id, std::uint8_t* out_record);

// The current device's configurations, one field a line: 0, -19 (no device) or -6.
int RtsFun_ConfigurationDesc_Show();
// The audio-device table: nothing fills it, so there are none and none is made current.
int RH_GetUSBAudioDevNumber();
bool RH_SetUSBDevHandler(std::uint16_t vid, std::uint16_t pid, const std::uint8_t* container_id, std::uint32_t location);

// The serial-number string of the current device (UTF-8) into a 1024-byte buffer: its
// length, or -19 (no device) or -6.
int RtsFun_getUSBDeviceDesc_SerialNumberString(char* out);
// The Extension Unit id of the current device's audio-control interface: 0, -19, -6.
int RtsFun_InterfaceDesc_SearchExtUnitId(std::uint8_t& unit);

std::uint32_t Proxy_SendVendorCmd(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                  std::uint16_t length, std::uint8_t* data, const char* name);
std::uint32_t Proxy_SendVendorCmd2(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                   std::uint16_t length, std::uint8_t* data);
std::uint32_t Proxy_SendClassCmd(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 std::uint16_t length, std::uint8_t* data);
std::uint32_t Proxy_SendClassCmdTo(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                   std::uint16_t length, std::uint8_t* data);

std::uint32_t RH_HubReset();
std::uint32_t RH_VdCmdEnable(std::uint16_t v);
std::uint32_t RH_Status(std::uint8_t* buf);  // 104 bytes
std::uint32_t RH_HubResetRom();
std::uint32_t RH_HubResetRomEx();
std::uint32_t RH_HubResetCode();
std::uint32_t RH_WriteMem(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len);
std::uint32_t RH_ReadMem(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len);
std::uint32_t RH_ReadFlash(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len);
std::uint32_t RH_ReadFlash_Cmd(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len);
std::uint32_t RH_ReadFlash_expendAddr_5516(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len);
std::uint32_t RH_WriteFlash(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len);
std::uint32_t RH_WriteFlash_Cmd(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len);
std::uint32_t RH_WriteFlash_expendAddr_5516(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len);
std::uint32_t RH_ReadSr(std::uint8_t* buf);
std::uint32_t RH_WriteSr(std::uint8_t* buf);
std::uint32_t RH_EraseFlash();
std::uint32_t RH_WriteTag();

// The value's high byte of the chunked flash requests: address bits 16-19 in its low nibble
// and length bits 16-19 in its high nibble.
std::uint16_t flash_cmd_value(std::uint32_t addr, std::uint32_t len);

}  // namespace rvc
