// The library's 27 exported C functions: each checks the state, logs its entry and hands the
// work to the device object or to an update flow.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "bridge_log.h"
#include "bridge_state.h"
#include "fw_image.h"
#include "iUsbI2cBridge.h"
#include "update_flows.h"

using namespace rts::bridge;

namespace rts::bridge {
namespace {

std::mutex version_file_mutex;
std::string version_file = system_version_file;

std::string local_time_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

// The device object when a device is open; logs `not_open` otherwise.
CRtsHub* opened_hub(const char* not_open) {
  auto& s = state();
  if (s.g_hub && s.g_hub->m_bOpened()) return s.g_hub.get();
  Logger(log_summary, "%s", not_open);
  return nullptr;
}

// The device object when an HID device is open; logs "Invalid Handle." otherwise.
CRtsHub* opened_hid_hub() {
  auto& s = state();
  if (s.g_hub && s.g_hub->m_bOpened() && s.g_hub->m_bDeviceType() == type_hid) return s.g_hub.get();
  Logger(log_summary, "Invalid Handle.\n");
  return nullptr;
}

// The checks every version query makes first.
CRtsHub* hub_for_version(const char* not_open) {
  if (!state().g_hub) {
    Logger(log_summary, "g_hub == NULL\n");
    return nullptr;
  }
  return opened_hub(not_open);
}

// 10 without a device object, 11 without an opened device; the hub otherwise.
CRtsHub* hub_for_update(std::uint32_t& refusal) {
  auto& s = state();
  if (!s.g_hub) {
    refusal = IUSBI2C_UPDATE_NOT_INITIALISED;
    return nullptr;
  }
  if (!s.g_hub->m_bOpened()) {
    Logger(log_summary, "Invalid Handle.\n");
    refusal = IUSBI2C_UPDATE_NOT_OPENED;
    return nullptr;
  }
  return s.g_hub.get();
}

bool is_hub_type(std::uint8_t type) { return type == type_hub_hs || type == type_hub_ss; }

}  // namespace

library_state& state() {
  static library_state s;
  return s;
}

void set_system_version_file(const std::string& path) {
  std::lock_guard lock(version_file_mutex);
  version_file = path;
}

std::string system_version_path() {
  std::lock_guard lock(version_file_mutex);
  return version_file;
}

std::string product_version_of(const std::string& plist) {
  const std::string key = "<key>ProductVersion</key>";
  auto at = plist.find(key);
  if (at == std::string::npos) return {};
  auto open = plist.find("<string>", at + key.size());
  if (open == std::string::npos) return {};
  open += 8;
  auto close = plist.find("</string>", open);
  if (close == std::string::npos) return {};
  return plist.substr(open, close - open);
}

}  // namespace rts::bridge

extern "C" {

int Init(void) {
  auto& s = state();
  Logger(log_detail, "->Init\n");
  s.binit = true;
  std::ifstream in(system_version_path());
  std::stringstream text;
  text << in.rdbuf();
  s.os_version = product_version_of(text.str()).substr(0, 20);
  Logger(log_summary, "\n\nDate: %s\n", local_time_text().c_str());
  Logger(log_summary, "OS version %s\n", s.os_version.c_str());
  s.bbdriver = s.os_version.rfind("13", 0) == 0;
  if (s.bbdriver) Logger(log_detail, "need billboard driver\n");
  if (s.g_hub) {
    Logger(log_summary, " USB2I2C framework has been inited before.\n");
    return 1;
  }
  s.g_hub = std::make_unique<CRtsHub>();
  Logger(log_summary, "Init USB2I2C framework success.\n");
  return 1;
}

void Deinit(void) {
  auto& s = state();
  Logger(log_detail, "->Deinit\n");
  if (s.g_hub) {
    s.g_hub->CloseDevice();
    s.g_hub.reset();
    Logger(log_summary, "Deinit USB2I2C framework success.\n");
  }
  s.binit = false;
}

int SetLogPath(const char* path, int level) {
  Logger(log_detail, "->SetLogPath\n");
  if (state().binit) return 0;
  set_log_target(path, static_cast<std::uint8_t>(level));
  return 1;
}

int ListAvailableDevices(int types[], int locations[], int pids[], int vids[]) {
  Logger(log_detail, "->ListAvailableDevices\n");
  auto& s = state();
  if (!s.binit || !s.g_hub) return 0;
  std::vector<listed_device> all = s.g_hub->HID_List_Device();
  for (auto& d : s.g_hub->RH_List_Device()) all.push_back(d);
  if (s.bbdriver)
    for (auto& d : s.g_hub->BB_List_Device()) all.push_back(d);
  int count = 0;
  for (const auto& d : all) {
    // The arrays carry no length: the interface promises room for this many devices only.
    if (count == IUSBI2C_MAX_DEVICES) {
      Logger(log_summary, "More than %d devices, devtype 0x%x,locationid=0x%x,pid=0x%x,vid=0x%x left out\n",
             IUSBI2C_MAX_DEVICES, d.type, d.location, d.pid, d.vid);
      continue;
    }
    if (types) types[count] = d.type;
    if (locations) locations[count] = static_cast<int>(d.location);
    if (pids) pids[count] = d.pid;
    if (vids) vids[count] = d.vid;
    Logger(log_summary, "List number %d, devtype 0x%x,locationid=0x%x,pid=0x%x,vid=0x%x \n", count, d.type, d.location,
           d.pid, d.vid);
    ++count;
  }
  Logger(log_summary, "Get Available Devices=%d \n", count);
  return count;
}

int OpenDevice(int type, int location) {
  Logger(log_detail, "->OpenDevice\n");
  auto& s = state();
  if (!s.g_hub) {
    Logger(log_summary, "g_hub==NULL, OpenDevice return False\n");
    return 0;
  }
  s.g_hub->CloseDevice();
  const int r = s.g_hub->MP_MultiOpenDevice(static_cast<std::uint8_t>(type), static_cast<std::uint32_t>(location)) ? 1 : 0;
  Logger(log_detail, "<-OpenDevice ret%d\n", r);
  return r;
}

int OpenAndGetInfo(char* text, int, int type, int location) {
  Logger(log_detail, "->OpenAndGetInfo\n");
  if (type == type_hid) {
    Logger(log_summary, "Not support!\n");
    return 0;
  }
  auto& s = state();
  if (!s.g_hub) {
    Logger(log_summary, "g_hub==NULL, OpenDevice return False\n");
    return 0;
  }
  s.g_hub->CloseDevice();
  if (!s.g_hub->MP_MultiOpenDevice(static_cast<std::uint8_t>(type), static_cast<std::uint32_t>(location))) return 0;
  std::uint16_t vid = 0, pid = 0, version = 0, version2 = 0;
  if (!s.g_hub->GetBasicInfo(vid, pid, version, version2)) return 0;
  // No hub index is known here: the caller names the device by type and location only.
  char description[256];
  std::snprintf(description, sizeof description, "Hub %d - USB\\VID_%04X&PID_%04X&Rev_%04x - Location %#x", 0, vid,
                pid, version, static_cast<unsigned>(location));
  s.g_hub->setStrLocation(description);
  if (text) std::strcpy(text, description);
  return 1;
}

int RetrieveDeviceInfo(char* text, int, int* is_super_speed) {
  Logger(log_detail, "->RetrieveDeviceInfo\n");
  auto& s = state();
  if (!opened_hub("Device is not opened!\n")) return 0;
  if (s.g_hub->m_bDeviceType() == type_hid) {
    Logger(log_summary, "Not support!\n");
    return 0;
  }
  std::uint16_t vid = 0, pid = 0, version = 0, version2 = 0;
  if (!s.g_hub->GetBasicInfo(vid, pid, version, version2)) return 0;
  std::uint8_t speed = 0;
  s.g_hub->GetSpeed(speed);
  if (is_super_speed) *is_super_speed = speed == 4 ? 1 : 0;
  char description[256];
  std::snprintf(description, sizeof description, "Hub - USB\\VID_%04X&PID_%04X&Rev_%04x - Location %#x", vid, pid,
                version, s.g_hub->m_dwLocationID());
  s.g_hub->setStrLocation(description);
  if (text) std::strcpy(text, description);
  return 1;
}

int CloseDevice(void) {
  Logger(log_detail, "->CloseDevice\n");
  auto& s = state();
  if (!s.binit || !s.g_hub) return 0;
  const int r = s.g_hub->CloseDevice() ? 1 : 0;
  Logger(log_detail, "<-CloseDevice,ret:%d\n", r);
  return r;
}

int IsBillboard(void) {
  Logger(log_detail, "->IsBillboard\n");
  auto& s = state();
  const int r = s.g_hub && s.g_hub->IsBillboardDevice() ? 1 : 0;
  Logger(log_detail, "<-IsBillboard ret:%d\n", r);
  return r;
}

int GetLocationID(uint32_t* location) {
  Logger(log_detail, "->GetLocationID\n");
  auto& s = state();
  if (!s.g_hub || location == nullptr) return 0;
  return s.g_hub->GetLocation(*location) ? 1 : 0;
}

int SetBusSpeed(uint8_t slave_address, uint8_t address_length, uint8_t speed) {
  Logger(log_detail, "->SetBusSpeed\n");
  CRtsHub* hub = opened_hub("Invalid Handle on set_BusSpeed function .\n");
  return hub && hub->USB2I2C_ConfigAddr(slave_address, address_length, speed) ? 1 : 0;
}

int VendorCmdEnable(uint16_t value) {
  Logger(log_detail, "->VendorCmdEnable\n");
  CRtsHub* hub = opened_hub("Invalid Handle.\n");
  return hub && hub->RsVendorCmdEnbale(value) ? 1 : 0;
}

int ReadI2C(uint32_t register_address, uint8_t* data, int length) {
  Logger(log_detail, "->ReadI2C\n");
  CRtsHub* hub = opened_hub("Invalid Handle.\n");
  return hub && data && hub->USB2I2C_Read(register_address, data, length) ? 1 : 0;
}

int WriteI2C(uint32_t register_address, const uint8_t* data, int length) {
  Logger(log_detail, "->WriteI2C\n");
  CRtsHub* hub = opened_hub("Invalid Handle.\n");
  return hub && (data || length == 0) && hub->USB2I2C_Write(register_address, data, length) ? 1 : 0;
}

int ReadHIDI2C(uint32_t register_address, int address_length, uint8_t* data, int length, int slave_address,
               int speed) {
  Logger(log_detail, "->ReadHIDI2C\n");
  CRtsHub* hub = opened_hid_hub();
  if (!hub) return 0;
  return hub->HID_I2C_Read(register_address, address_length, data, length, slave_address, speed) == 0 ? 1 : 0;
}

int WriteHIDI2C(uint32_t register_address, int address_length, const uint8_t* data, int length, int slave_address,
                int speed) {
  Logger(log_detail, "->WriteHIDI2C\n");
  CRtsHub* hub = opened_hid_hub();
  if (!hub) return 0;
  return hub->HID_I2C_Write2(register_address, address_length, data, length, slave_address, speed) == 0 ? 1 : 0;
}

int GetHubfwVersion(void) {
  Logger(log_detail, "->GetHubfwVersion\n");
  CRtsHub* hub = hub_for_version("Device has not been opened before Get Firmware Version Function.\n");
  if (!hub) return 0;
  std::uint8_t status[20] = {};
  if (hub->m_bDeviceType() == type_hid) {
    if (hub->HID_Status(status, sizeof status) != 0) {
      Logger(log_summary, "HID GetfwVersion fail.\n");
      return 0;
    }
  } else if (hub->Status(hub->hub_pipe(), status, sizeof status) != 0) {
    Logger(log_summary, "Hub GetfwVersion fail.\n");
    return 0;
  }
  return status[10] << 8 | status[11];
}

int GetBBPDfwVersion(void) {
  Logger(log_detail, "->GetBBPDfwVersion\n");
  CRtsHub* hub = hub_for_version("Device has not been opened before Get Firmware Version Function.\n");
  if (!hub) return 0;
  if (hub->m_bDeviceType() != type_billboard) {
    Logger(log_summary, "Not support!.\n");
    return 0;
  }
  std::uint8_t status[16] = {};
  if (hub->ICStatus(hub->hub_pipe(), status, sizeof status) != 0) {
    Logger(log_summary, "BB GetPDfwVersion fail.\n");
    return 0;
  }
  return status[3] << 8 | status[4];
}

int GetPDfwVersion(uint8_t slave_address) {
  Logger(log_detail, "->GetPDfwVersion\n");
  CRtsHub* hub = hub_for_version("Device has not been opened before Get Firmware Version Function.\n");
  if (!hub) return 0;
  if (!is_hub_type(hub->m_bDeviceType())) {
    Logger(log_summary, "Not support!.\n");
    return 0;
  }
  state().m_slaveaddr = slave_address;
  hub->setM_slaveaddr(slave_address);
  std::uint8_t status[32] = {};
  if (hub->RH_SMBUSVdCmdEnable(1) != 0 || hub->RH_SMBUSGetICStatus(status, sizeof status) != 0) {
    Logger(log_summary, "GetPDfwVersion fail.\n");
    return 0;
  }
  return status[3] << 8 | status[4];
}

int GetICVersion(char* text) {
  Logger(log_detail, "->GetICVersion\n");
  CRtsHub* hub = opened_hub("Device has not been opened before Get IC Version Function.\n");
  if (!hub) return 0;
  if (!hub->GetICInfo(text)) {
    Logger(log_summary, "Hub GetICVersion fail.\n");
    return 0;
  }
  return 1;
}

int GetHubBinVersion(const uint8_t* image, int length) {
  Logger(log_detail, "->GetHubBinVersion\n");
  return length > 0 ? hub_bin_version(image, static_cast<std::size_t>(length)) : 0;
}

int GetPDBinVersion(const uint8_t* image) {
  Logger(log_detail, "->GetPDBinVersion\n");
  return pd_bin_version(image);
}

uint32_t UpdateHubFw(const uint8_t* image, uint32_t length, IUsbI2cProgressCallback callback, void* context) {
  Logger(log_detail, "->UpdateHubFw\n");
  std::uint32_t refusal = 0;
  CRtsHub* hub = hub_for_update(refusal);
  if (!hub) return refusal;
  if (hub->m_bDeviceType() == type_hid) return hid_hub_update(*hub, image, length, callback, context);
  return usb_hub_update(*hub, image, length, callback, context);
}

uint32_t UpdateBBPDFw(const uint8_t* image, uint32_t length, IUsbI2cProgressCallback callback, void* context) {
  Logger(log_detail, "->UpdateBBPDFw\n");
  std::uint32_t refusal = 0;
  CRtsHub* hub = hub_for_update(refusal);
  if (!hub) return refusal;
  if (hub->m_bDeviceType() != type_billboard) {
    Logger(log_summary, "Not Support!\n");
    return IUSBI2C_UPDATE_NOT_SUPPORTED;
  }
  return billboard_pd_update(*hub, state().bbdriver ? pipe::driver : pipe::usb, image, length, callback, context);
}

uint32_t UpdatePDFw(const uint8_t* image, uint32_t length, uint8_t slave_address, IUsbI2cProgressCallback callback,
                    void* context) {
  Logger(log_detail, "->UpdatePDFw\n");
  std::uint32_t refusal = 0;
  CRtsHub* hub = hub_for_update(refusal);
  if (!hub) return refusal;
  if (!is_hub_type(hub->m_bDeviceType())) {
    Logger(log_summary, "Not Support!\n");
    return IUSBI2C_UPDATE_NOT_SUPPORTED;
  }
  state().m_slaveaddr = slave_address;
  hub->setM_slaveaddr(slave_address);
  Logger(log_detail, "slaveaddr 0x%x\n", slave_address);
  return smbus_pd_update(*hub, image, length, callback, context);
}

static uint32_t scalar_entry(const uint8_t* image, uint32_t length, const scalar_options& options,
                             IUsbI2cProgressCallback callback, void* context) {
  std::uint32_t refusal = 0;
  CRtsHub* hub = hub_for_update(refusal);
  if (!hub) return refusal;
  if (!is_hub_type(hub->m_bDeviceType())) {
    Logger(log_summary, "Not Support update scalar through HID or BB device!\n");
    return IUSBI2C_UPDATE_NOT_SUPPORTED;
  }
  return scalar_update(*hub, image, length, options, callback, context);
}

uint32_t UpdateScalarFw(const uint8_t* image, uint32_t length, uint32_t write_protect_register, uint32_t gpio_register,
                        uint8_t user_code, uint16_t first_block, uint16_t block_count,
                        IUsbI2cProgressCallback callback, void* context) {
  Logger(log_detail, "->UpdateScalarFw\n");
  return scalar_entry(image, length,
                      {write_protect_register, gpio_register, user_code != 0, first_block, block_count, false, 0},
                      callback, context);
}

uint32_t UpdateScalarFwWithTag(const uint8_t* image, uint32_t length, uint32_t write_protect_register,
                               uint32_t gpio_register, uint8_t user_code, uint16_t first_block, uint16_t block_count,
                               uint16_t tag, IUsbI2cProgressCallback callback, void* context) {
  Logger(log_detail, "->UpdateScalarFwWithTag\n");
  return scalar_entry(image, length,
                      {write_protect_register, gpio_register, user_code != 0, first_block, block_count, true, tag},
                      callback, context);
}

}  // extern "C"
