// The bridge library's one device object: finds the Realtek hubs, billboards and dock HID
// functions, opens one of them and carries the vendor requests, HID commands, SMBus and
// I2C-master pass-through that the update flows are built from.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "billboard_driver.h"
#include "platform/hid/hid_service.hpp"
#include "platform/usb/usb_service.hpp"

namespace rts::bridge {

inline constexpr std::uint16_t realtek_vendor_id = 0x0BDA;
inline constexpr std::uint16_t maker_vendor_id = 0x2B9A;

// Device types.
inline constexpr std::uint8_t type_hid = 1;
inline constexpr std::uint8_t type_hub_hs = 2;
inline constexpr std::uint8_t type_hub_ss = 3;
inline constexpr std::uint8_t type_billboard = 4;

// Request statuses as the original system reports them; 0 is success.
inline constexpr std::uint32_t status_no_device = 0xE00002F0;
inline constexpr std::uint32_t status_error = 0xE00002BC;
inline constexpr std::uint32_t status_stalled = 0xE000404F;
inline constexpr std::uint32_t status_timed_out = 0xE0004051;

inline constexpr std::size_t hid_report_size = 192;
inline constexpr std::size_t hid_data_offset = 64;
inline constexpr std::size_t hid_max_write = 128;
inline constexpr std::size_t hid_max_read = 192;
inline constexpr std::size_t flash_piece = 4096;

struct vendor_request {
  std::uint8_t type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

// Where a hub or billboard request goes: the USB device's default pipe or the billboard
// driver service.
enum class pipe { usb, driver };

struct listed_device {
  std::uint8_t type = 0;
  std::uint32_t location = 0;
  std::uint16_t pid = 0;
  std::uint16_t vid = 0;
};

// Hub level and port of a location id: six port nibbles below the bus byte.
struct level_port {
  int level = 0;
  int port = 0;
};
level_port level_and_port(std::uint32_t location);

class CRtsHub {
 public:
  CRtsHub();
  ~CRtsHub();
  CRtsHub(const CRtsHub&) = delete;
  CRtsHub& operator=(const CRtsHub&) = delete;

  bool m_bOpened() const { return opened_; }
  void setM_bOpened(bool v) { opened_ = v; }
  std::uint8_t m_bDeviceType() const { return device_type_; }
  void setM_bDeviceType(std::uint8_t v) { device_type_ = v; }
  std::uint32_t m_dwLocationID() const { return location_; }
  void setM_dwLocationID(std::uint32_t v) { location_ = v; }
  int m_MemAddrLen() const { return mem_addr_len_; }
  std::uint8_t m_slaveaddr() const { return slave_; }
  void setM_slaveaddr(std::uint8_t v) { slave_ = v; }
  const std::string& m_pStrLocation() const { return str_location_; }
  void setStrLocation(const std::string& text) { str_location_ = text; }

  // Discovery, in the order ListAvailableDevices reports them.
  std::vector<listed_device> HID_List_Device();
  std::vector<listed_device> RH_List_Device();
  std::vector<listed_device> BB_List_Device();

  // Opening and closing.
  bool MP_MultiOpenDevice(std::uint8_t type, std::uint32_t location);
  bool CloseDevice();
  // Lets go of the device without disabling vendor commands (it is resetting).
  void release();

  // Information about the open device.
  bool GetBasicInfo(std::uint16_t& vid, std::uint16_t& pid, std::uint16_t& version, std::uint16_t& version2);
  bool GetSpeed(std::uint8_t& speed);
  bool GetICInfo(char* text);
  bool GetLocation(std::uint32_t& location);
  bool IsBillboardDevice();
  bool RsVendorCmdEnbale(std::uint16_t value);
  bool SetGPIO(int gpio, bool high, bool restore);
  void PrintNormalLog(const char* text);
  // Whether hub and billboard requests of the open device go through the driver service.
  pipe hub_pipe() const { return g_connection ? pipe::driver : pipe::usb; }

  // I2C through the hub.
  bool USB2I2C_ConfigAddr(std::uint8_t slave, std::uint8_t address_length, std::uint8_t speed);
  bool USB2I2C_Write(std::uint32_t reg, const std::uint8_t* data, int length);
  bool USB2I2C_Read(std::uint32_t reg, std::uint8_t* data, int length);
  // HID I2C: 0 on success, -1 for a request beyond the report's room, else the failed status.
  int HID_I2C_Read(std::uint32_t reg, int address_length, std::uint8_t* data, int length, int slave, int speed);
  int HID_I2C_Write2(std::uint32_t reg, int address_length, const std::uint8_t* data, int length, int slave,
                     int speed);
  int HID_I2C_Write(const std::uint8_t* data, int length, int slave, int speed);

  // Hub and billboard vendor requests; each returns 0 or the failed request's status.
  std::uint32_t VdCmdEnable(pipe p, std::uint16_t value);
  std::uint32_t HubReset(pipe p);
  std::uint32_t HubResetRom(pipe p);
  std::uint32_t HubResetCode(pipe p, std::uint8_t a, std::uint8_t b);
  std::uint32_t HubChangeMCUClk(pipe p, std::uint16_t value);
  std::uint32_t HubChangeMCUClk2(pipe p, std::uint8_t value);
  std::uint32_t RH_HubSetFlashMode(std::uint16_t mode);
  std::uint32_t EraseFlash(pipe p, std::uint32_t address);
  std::uint32_t WriteFlash(pipe p, std::uint32_t address, const std::uint8_t* data, std::uint16_t length);
  std::uint32_t ReadFlash(pipe p, std::uint32_t address, std::uint8_t* data, std::uint16_t length);
  std::uint32_t Status(pipe p, std::uint8_t* data, std::uint16_t length);
  std::uint32_t ICStatus(pipe p, std::uint8_t* data, std::uint16_t length);
  std::uint32_t ISPValidation(pipe p, std::uint16_t value);
  std::uint32_t RH_ReadMem(std::uint16_t address, std::uint8_t* data, std::uint16_t length);
  std::uint32_t RH_WriteMem(std::uint16_t address, const std::uint8_t* data, std::uint16_t length);
  std::uint32_t RH_SetDLSlaveAddr(std::uint8_t a, std::uint8_t b);
  // The scalar's I2C master: slave 0x94, speed code 0x80.
  std::uint32_t MP_I2C_SetSlaveAddr(std::uint8_t address_length, std::uint8_t data_length);
  std::uint32_t MP_I2C_Write(std::uint32_t reg, const std::uint8_t* data, std::uint16_t length);
  std::uint32_t MP_I2C_Read(std::uint32_t reg, std::uint8_t* data, std::uint16_t length);
  std::uint32_t MP_I2C_SetDataPort(std::uint16_t port);

  // SMBus pass-through to the PD controller at m_slaveaddr.
  std::uint32_t RH_SMBUSVdCmdEnable(std::uint8_t value);
  std::uint32_t RH_SMBUSResetRom(std::uint8_t value);
  std::uint32_t RH_SMBUSEraseFlash(std::uint8_t value);
  std::uint32_t RH_SMBUSWriteFlash(std::uint32_t address, const std::uint8_t* data, std::uint8_t length);
  std::uint32_t RH_SMBUSResetFlash();
  std::uint32_t RH_SMBUSSetDLMode(const std::uint8_t bytes[3]);
  std::uint32_t RH_SmbusISPValid(std::uint8_t value);
  std::uint32_t RH_SMBUSReadFlash(std::uint32_t address, std::uint8_t* data, std::uint8_t length);
  std::uint32_t RH_SMBUSGetICStatus(std::uint8_t* data, std::uint16_t length);

  // HID commands of a dock's HID function.
  std::uint32_t HID_VdCmdEnable(std::uint16_t value);
  std::uint32_t HID_Status(std::uint8_t* data, std::size_t length);
  std::uint32_t HID_ReadMem(std::uint32_t address, std::uint8_t* data, std::uint8_t length);
  std::uint32_t HID_WriteMem(std::uint32_t address, const std::uint8_t* data, std::uint8_t length);
  std::uint32_t HID_EraseFlash(std::uint8_t sector);
  std::uint32_t HID_ErasePareBank();
  std::uint32_t HID_WriteFlash(std::uint32_t address, const std::uint8_t* data, std::uint16_t length);
  std::uint32_t HID_ReadFlash(std::uint32_t address, std::uint8_t* data, std::uint16_t length);
  std::uint32_t HID_HubReset();
  std::uint32_t HID_HubResetRom();
  std::uint32_t HID_HubResetCode(std::uint8_t a, std::uint8_t b);
  std::uint32_t HID_EnableHighClockMode(std::uint8_t value);
  std::uint32_t HID_VerifyUpdateFW(std::uint8_t& answer);

  // A PD controller (SMBus slave 0xAC) and a scalar reached through the HID I2C channel.
  bool PD_VdCmdEnable(std::uint8_t value);
  bool PD_Status(std::uint8_t* data, std::size_t length);
  bool PD_WriteFlash(bool first, std::uint32_t address, const std::uint8_t* data, std::uint8_t length);
  bool PD_SmbusISPValid();
  bool PD_Reset2Flash();
  bool Scalar_Reset2Flash();
  bool Scalar_Set2ISPMode();
  // Reads one byte of the slave until it is non-zero, for at most 50 s; nullopt otherwise.
  std::optional<std::uint8_t> wait_smbusready();

 private:
  struct hid_head {
    std::uint8_t type = 0;
    std::uint8_t request = 0;
    std::array<std::uint8_t, 6> fields{};
  };
  struct i2c_fields {
    std::uint8_t slave = 0;
    std::uint8_t address_length = 0;
    std::uint8_t speed = 0;
  };

  bool RH_Open(std::uint8_t type, std::uint32_t location);
  bool HID_Open(std::uint32_t location);
  bool BB_Open(std::uint32_t location);
  bool isRealtekHub(hvx::platform::usb::usb_device_handle& handle, const hvx::platform::usb::usb_device& device);
  static bool isRealtekBillboard(const hvx::platform::usb::usb_device& device);
  static bool isRealtekHID(const hvx::platform::device_node& node);

  std::uint32_t send(pipe p, const vendor_request& r, std::uint8_t* data, bool long_wait = false);
  std::uint32_t send_usb(const vendor_request& r, std::uint8_t* data, bool long_wait);
  std::uint32_t send_driver(const vendor_request& r, std::uint8_t* data, bool long_wait);
  std::uint32_t smbus_out(std::uint8_t sub_command, std::vector<std::uint8_t> data);
  // One HID command report; with `answer` the reply's first bytes are copied into it.
  std::uint32_t hid_command(const hid_head& head, const i2c_fields& i2c, const std::uint8_t* data, std::size_t length,
                            std::uint8_t* answer, std::size_t answer_length);
  bool pd_write(std::vector<std::uint8_t> bytes);

  bool opened_ = false;
  std::uint8_t device_type_ = 0;
  std::uint32_t location_ = 0;
  int mem_addr_len_ = 0;
  int mp_data_len_ = 0;
  std::string str_location_;
  std::uint8_t slave_ = 0;

  // At most one of the three transports is in use.
  std::shared_ptr<hvx::platform::usb::usb_service> usb_;
  std::shared_ptr<hvx::platform::hid::hid_service> hid_;
  std::unique_ptr<hvx::platform::usb::usb_device_handle> g_Dev;
  hvx::platform::usb::usb_device dev_info_;
  std::unique_ptr<hvx::platform::hid::hid_connection> g_HIDDev;
  hvx::platform::device_node hid_info_;
  std::array<std::uint8_t, hid_report_size> RtHIDCmdBuf{};
  std::mutex input_mutex_;
  std::condition_variable input_cv_;
  std::deque<std::vector<std::uint8_t>> input_;
  std::unique_ptr<billboard_connection> g_connection;
  std::uint32_t connection_location_ = 0;
  std::uint16_t connection_vid_ = 0;
  std::uint16_t connection_pid_ = 0;
};

}  // namespace rts::bridge
