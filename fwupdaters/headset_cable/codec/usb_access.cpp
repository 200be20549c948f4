// The current device, its filters and the control requests (see usb_access.h).
#include "fwupdaters/headset_cable/codec/usb_access.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/usb/usb_service.hpp"

namespace rvc {

namespace usb = hvx::platform::usb;

std::uint16_t g_Vid = 0;
std::uint16_t g_Pid = 0;
std::uint32_t g_UACDevID = 0;
std::uint64_t g_USB_I2CCTRL = 0;
std::uint8_t g_UnitID = 4;
std::uint32_t g_pinnedLocationId = 0;
std::vector<hub_container_id> g_UsbHubContainerID;

namespace {

struct pool_entry {
  std::uint16_t used = 0;
  std::uint16_t vid = 0;
  std::uint16_t pid2 = 0;
  std::uint16_t pid = 0;
};
constexpr std::size_t pool_size = 64;

// The codec bridge in ROM mode, then the maker's six wired headsets.
constexpr pool_entry initial_pool[] = {
    {1, rom_vendor_id, 0, rom_product_id}, {1, maker_vendor_id, 0, 0x0A01}, {1, maker_vendor_id, 0, 0x0A02},
    {1, maker_vendor_id, 0, 0x0A03},       {1, maker_vendor_id, 0, 0x0A04}, {1, maker_vendor_id, 0, 0x0A05},
    {1, maker_vendor_id, 0, 0x0A06},
};

struct state {
  std::shared_ptr<usb::usb_service> service;
  std::unique_ptr<usb::usb_device_handle> handle;
  usb::usb_device device;
  int claimed_interface = -1;
  pool_entry pool[pool_size] = {};
  bool specified_id_in_force = false;
  std::uint16_t specified_vid = 0;
  std::uint16_t specified_pid = 0;
  bool specified_serial_in_force = false;
  char specified_serial[1024] = {};
  bool trace = false;
  state() { std::copy(std::begin(initial_pool), std::end(initial_pool), pool); }
};

state& s() {
  static state instance;
  return instance;
}

usb::usb_service& service() {
  if (!s().service) s().service = usb::shared_usb_service();
  return *s().service;
}

std::uint32_t location_of(const usb::usb_device& device) {
  return device.node.properties.value("locationID", 0u);
}

int property(const usb::usb_device& device, const char* name) { return device.node.properties.value(name, 0); }

int device_class(const usb::usb_device& device) {
  if (device.device_descriptor.size() > 4) return device.device_descriptor[4];
  return property(device, "bDeviceClass");
}

// A platform failure as the platform's status.
std::uint32_t status_of(const usb::transfer_result& r) {
  if (r.ok()) return 0;
  if (r.libusb_code == -7) return kIOReturnTimeout;
  return kIOReturnError;
}

std::uint32_t control(usb::usb_device_handle& handle, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                      std::uint16_t index, std::uint16_t length, std::uint8_t* data, int timeout_ms) {
  usb::control_request setup{type, request, value, index, length};
  std::uint8_t none = 0;
  std::span<std::uint8_t> buffer = length && data ? std::span<std::uint8_t>(data, length) : std::span<std::uint8_t>(&none, 0);
  auto r = handle.control_transfer(setup, buffer, std::chrono::milliseconds(timeout_ms));
  return status_of(r);
}

// The serial-number string of a device through an open handle; -6 when it cannot be read.
int read_serial(usb::usb_device_handle& handle, const usb::usb_device& device, char* out) {
  out[0] = 0;
  if (device.device_descriptor.size() < 18) {
    std::printf("Could not get serial number string index (error: %x)\n", kIOReturnError);
    return -6;
  }
  const std::uint8_t index = device.device_descriptor[16];
  std::uint8_t reply[256] = {};
  if (control(handle, 0x80, 0x06, static_cast<std::uint16_t>(0x0300 | index), 0x0409, 256, reply,
              default_request_timeout_ms) != 0) {
    std::printf("Could not get serial number string using index\n");
    return -6;
  }
  if (index == 0 && reply[2] == 0x09 && reply[3] == 0x04) return 0;
  // UTF-16LE to UTF-8 of bytes 2 .. bLength - 1.
  std::string text;
  const int end = reply[0];
  for (int i = 2; i + 1 < end; i += 2) {
    unsigned code = reply[i] | (reply[i + 1] << 8);
    if (code >= 0xD800 && code <= 0xDBFF && i + 3 < end) {
      const unsigned low = reply[i + 2] | (reply[i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        code = 0xFFFD;
      }
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  if (text.size() > 1023) text.resize(1023);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

// A hub's BOS descriptor: its Container IDs join the hub table.
void record_hub(const usb::usb_device& hub) {
  std::string error;
  auto handle = service().open(hub.node, error);
  if (!handle) return;
  std::uint8_t head[5] = {};
  if (control(*handle, 0x80, 0x06, 0x0F00, 0, 5, head, default_request_timeout_ms) != 0) return;
  const std::uint16_t total = static_cast<std::uint16_t>(head[2] | (head[3] << 8));
  if (total < 5) return;
  std::vector<std::uint8_t> bos(total);
  if (control(*handle, 0x80, 0x06, 0x0F00, 0, total, bos.data(), default_request_timeout_ms) != 0) return;
  collect_container_ids(bos, location_of(hub), g_UsbHubContainerID);
}

int audio_control_interface(const usb::usb_device& device) {
  for (const auto& i : device.interface_descriptors)
    if (i.interface_class == 1 && i.interface_subclass == 1) return i.number;
  return -1;
}

}  // namespace

void set_usb_service_for_testing(std::shared_ptr<usb::usb_service> service) { s().service = std::move(service); }

void reset_usb_state_for_testing() {
  RH_Close();
  auto keep = s().service;
  s() = state();
  s().service = std::move(keep);
  g_Vid = g_Pid = 0;
  g_UACDevID = 0;
  g_USB_I2CCTRL = 0;
  g_UnitID = 4;
  g_pinnedLocationId = 0;
  g_UsbHubContainerID.clear();
}

int rtTrace(const char* format, ...) {
  if (!s().trace) return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vprintf(format, args);
  va_end(args);
  return n;
}

void rtSetTrace(bool on) { s().trace = on; }

void collect_container_ids(std::span<const std::uint8_t> bos, std::uint32_t location_id,
                           std::vector<hub_container_id>& table) {
  if (bos.size() < 5) return;
  const std::size_t total = std::min<std::size_t>(bos.size(), static_cast<std::size_t>(bos[2] | (bos[3] << 8)));
  const int count = bos[4];
  std::size_t at = 5;
  for (int n = 0; n < count && at < total; ++n) {
    const std::size_t length = bos[at];
    if (length == 0 || at + length > total) break;
    if (length >= 20 && bos[at + 2] == 4 && table.size() < max_hub_entries) {
      hub_container_id entry;
      std::memcpy(entry.container_id, &bos[at + 4], 16);
      entry.location_id = location_id;
      table.push_back(entry);
    }
    at += length;
  }
}

bool RH_IsOpen() { return s().handle != nullptr; }

bool RH_Open() {
  g_UsbHubContainerID.clear();
  std::vector<usb::usb_device> devices;
  try {
    devices = service().devices();
  } catch (...) {
    return false;
  }
  for (const auto& device : devices) {
    const int vid = property(device, "idVendor");
    const int pid = property(device, "idProduct");
    const std::uint32_t location = location_of(device);
    rtTrace("%s, devClass=0x%x, vid=%04X, pid=%04X, locID=0x%x, info=0x%x, entryID=%llx\n", "RH_Open",
            device_class(device), vid, pid, location, 0, static_cast<unsigned long long>(device.node.id));
    if (device_class(device) == 9) {
      record_hub(device);
      continue;
    }
    if (!isInVidPidPool(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid))) continue;
    if (s().specified_id_in_force && (s().specified_vid || s().specified_pid) &&
        (vid != s().specified_vid || pid != s().specified_pid))
      continue;
    std::string error;
    auto handle = service().open(device.node, error);
    if (!handle) {
      std::printf("%s, open dev failed:%x\n", "RH_Open", kIOReturnError);
      return false;
    }
    if (s().specified_serial_in_force) {
      char serial[1024] = {};
      const int n = read_serial(*handle, device, serial);
      rtTrace("%s %d, get SN: %s, %d\n", "RH_Open", __LINE__, serial, n);
      const bool both_empty = serial[0] == 0 && s().specified_serial[0] == 0;
      if (!both_empty && std::strcmp(serial, s().specified_serial) != 0) continue;
    }
    rtTrace("%s, LocID=0x%x \n", "RH_Open", location);
    if (location == 0) continue;
    if (g_pinnedLocationId == 0) {
      g_pinnedLocationId = location;
      if (s().specified_serial_in_force) RH_ClearSpecifiedSN();
    } else if (location != g_pinnedLocationId) {
      continue;
    }
    s().handle = std::move(handle);
    s().device = device;
    s().claimed_interface = -1;
    const int ac = audio_control_interface(device);
    if (ac >= 0 && s().handle->claim_interface(ac, error)) s().claimed_interface = ac;
    std::uint8_t unit = 0;
    if (RtsFun_InterfaceDesc_SearchExtUnitId(unit) == 0)
      g_UnitID = unit;
    else
      std::printf("WARN: Extension Unit ID not found!\n");
    const std::uint32_t id = RH_GetDevId();
    switch (id) {
      case 0xB010: case 0xF010: case 0xC010: case 0xD010: case 0xF050: case 0xE010: case 0x1010: case 0x2010:
        g_UACDevID = id;
        break;
      default:
        g_UACDevID = 0;
        std::printf("Unknown UAC Device ID! \n");
    }
    rtTrace("%s, hwVer(Device ID) = %04X\n", "RH_Open", id);
    if (id == 0 || id == 0x7010 || id == 0xB010)
      g_USB_I2CCTRL = 1;
    else if (g_UACDevID != 0)
      g_USB_I2CCTRL = 2;
    else
      g_USB_I2CCTRL = 0;
    g_Vid = static_cast<std::uint16_t>(vid);
    g_Pid = static_cast<std::uint16_t>(pid);
    return true;
  }
  return false;
}

void RH_Close() {
  if (!s().handle) return;
  rtTrace("%s\n", "RH_Close");
  if (s().claimed_interface >= 0) s().handle->release_interface(s().claimed_interface);
  s().handle.reset();
  s().claimed_interface = -1;
  g_Vid = g_Pid = 0;
}

void RH_SetSpecifiedID(std::uint16_t vid, std::uint16_t pid) {
  if (!vid && !pid) return;
  s().specified_vid = vid;
  s().specified_pid = pid;
  s().specified_id_in_force = true;
}

void RH_ClearSpecifiedID() {
  s().specified_id_in_force = false;
  s().specified_vid = s().specified_pid = 0;
}

void RH_SetSpecifiedSN(const char* text) {
  if (!text) {
    std::printf("WARN: %s, fail to set specified SerialNumber: %s\n", "RH_SetSpecifiedSN", "(null)");
    return;
  }
  rtTrace("%s, specifiedSerialNumber: %s\n", "RH_SetSpecifiedSN", text);
  std::memset(s().specified_serial, 0, sizeof s().specified_serial);
  std::strncpy(s().specified_serial, text, sizeof s().specified_serial - 1);
  s().specified_serial_in_force = true;
}

void RH_ClearSpecifiedSN() {
  std::memset(s().specified_serial, 0, sizeof s().specified_serial);
  s().specified_serial_in_force = false;
}

void AssignVidPidDev() {}

void Clear_and_SetVidPidDev(std::uint16_t pid, std::uint16_t vid) {
  for (auto& e : s().pool) e = pool_entry{};
  s().pool[0] = pool_entry{1, vid, 0, pid};
}

bool isInVidPidPool(std::uint16_t vid, std::uint16_t pid) {
  for (const auto& e : s().pool)
    if (e.used == 1 && e.vid == vid && e.pid == pid) return true;
  return false;
}

bool isInVidPidPidPool(std::uint16_t vid, std::uint16_t pid2, std::uint16_t pid) {
  for (const auto& e : s().pool)
    if (e.used == 1 && e.vid == vid && e.pid == pid && e.pid2 == pid2) return true;
  return false;
}

bool IsExistDevice() {
  try {
    for (const auto& d : service().devices())
      if (isInVidPidPool(static_cast<std::uint16_t>(property(d, "idVendor")), static_cast<std::uint16_t>(property(d, "idProduct"))))
        return true;
  } catch (...) {
  }
  return false;
}

std::uint32_t RH_GetDevId() {
  std::uint8_t b[2] = {};
  if (Proxy_SendVendorCmd(0xC0, 0x25, 0, 0xFE21, 2, b, "RH_GetDevId") != 0) return 0;
  return (b[0] & 0xF0u) | ((b[1] & 0xF0u) << 8);
}

bool RH_AssignHubInfo(std::uint32_t location_id, std::uint8_t* out) {
  std::memset(out + 20, 0, 16);
  std::memset(out + 36, 0, 4);
  // Keep every hex digit above the two lowest non-zero ones.
  std::uint32_t hub = location_id;
  int cleared = 0;
  for (int digit = 0; digit < 8 && cleared < 2; ++digit) {
    const std::uint32_t mask = 0xFu << (4 * digit);
    if (hub & mask) {
      hub &= ~mask;
      ++cleared;
    }
  }
  for (const auto& e : g_UsbHubContainerID) {
    if (e.location_id != hub) continue;
    std::memcpy(out + 20, e.container_id, 16);
    std::memcpy(out + 36, &e.location_id, 4);
    return true;
  }
  return false;
}

int RtsFun_ConfigurationDesc_Show() {
  if (!s().handle) {
    std::printf("Error, %s, NOT any opened USB device!\n", "RtsFun_ConfigurationDesc_Show");
    return -19;
  }
  const auto& d = s().device.device_descriptor;
  if (d.size() < 18) {
    std::printf("Could not get number of Config Descriptor (error: %x)\n", kIOReturnError);
    return -6;
  }
  const int count = d[17];
  std::printf("%s, numConfigDesc=%d\n", "RtsFun_ConfigurationDesc_Show", count);
  for (int i = 0; i < count; ++i) {
    std::uint8_t c[9] = {};
    if (control(*s().handle, 0x80, 0x06, static_cast<std::uint16_t>(0x0200 | i), 0, 9, c, default_request_timeout_ms) != 0) {
      std::printf("Could not get Configuration Desc. (error: %x)\n", kIOReturnError);
      continue;
    }
    std::printf("bLength              %02x\n", c[0]);
    std::printf("bDescriptorType      %02x\n", c[1]);
    std::printf("wTotalLength         %04x\n", c[2] | c[3] << 8);
    std::printf("bNumInterfaces       %02x\n", c[4]);
    std::printf("bConfigurationValue  %02x\n", c[5]);
    std::printf("iConfiguration       %02x\n", c[6]);
    std::printf("bmAttributes         %02x\n", c[7]);
    std::printf("MaxPower             %02x\n", c[8]);
  }
  return 0;
}

int RH_GetUSBAudioDevNumber() { return 0; }

bool RH_SetUSBDevHandler(std::uint16_t, std::uint16_t, const std::uint8_t*, std::uint32_t) { return false; }

int RtsFun_getUSBDeviceDesc_SerialNumberString(char* out) {
  if (!s().handle) {
    std::printf("Error, %s, NOT any opened USB device!\n", "RtsFun_getUSBDeviceDesc_SerialNumberString");
    return -19;
  }
  return read_serial(*s().handle, s().device, out);
}

int RtsFun_InterfaceDesc_SearchExtUnitId(std::uint8_t& unit) {
  if (!s().handle) {
    std::printf("Error, %s, NOT any opened USB device!\n", "RtsFun_InterfaceDesc_SearchExtUnitId");
    return -19;
  }
  unit = 0;
  int count = 0;
  for (const auto& i : s().device.interface_descriptors) {
    if (i.interface_class != 1 || i.interface_subclass != 1) continue;
    rtTrace("SearchExtUnitId, Interface count=%d\n", ++count);
    rtTrace("%s, Interface_Protocol=%02x\n", "RtsFun_InterfaceDesc_SearchExtUnitId", i.interface_protocol);
    const int subtype = i.interface_protocol == 0x00 ? 0x08 : i.interface_protocol == 0x20 ? 0x09
                        : i.interface_protocol == 0x30 ? 0x0A : -1;
    std::string error;
    bool found = false;
    hvx::platform::usb::for_each_descriptor(
        i.extra,
        [&](std::span<const std::uint8_t> d) {
          if (d.size() >= 4 && d[1] == 0x24 && d[2] == subtype) {
            unit = d[3];
            found = true;
            return false;
          }
          return true;
        },
        error);
    if (found) {
      rtTrace("%s, UnitID=%02x\n", "RtsFun_InterfaceDesc_SearchExtUnitId", unit);
      return 0;
    }
  }
  return -6;
}

std::uint32_t Proxy_SendVendorCmd(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                  std::uint16_t length, std::uint8_t* data, const char* name) {
  if (!s().handle) return kIOReturnNotFound;
  const std::uint32_t status = control(*s().handle, type, request, value, index, length, data, default_request_timeout_ms);
  if (type & 0x80) {
    if (status == 0 && data && length)
      rtTrace("SendVDCmd -> (%s) ReqType %02X, Req %02X, %04X, %04X, Rbuf[%02X ..], %04X\n", name, type, request, value,
              index, data[0], length);
    else
      rtTrace("SendVDCmd -> (%s) ReqType %02X, Req %02X, %04X, %04X, REQ FAILED!!\n", name, type, request, value, index);
  } else if (data && length) {
    rtTrace("SendVDCmd -> (%s) ReqType %02X, Req %02X, %04X, %04X, Wbuf[%02X ..], %04X\n", name, type, request, value,
            index, data[0], length);
  } else {
    rtTrace("SendVDCmd -> (%s) ReqType %02X, Req %02X, %04X, %04X\n", name, type, request, value, index);
  }
  return status;
}

std::uint32_t Proxy_SendVendorCmd2(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                   std::uint16_t length, std::uint8_t* data) {
  if (!s().handle) return kIOReturnNotFound;
  return control(*s().handle, type, request, value, index, length, data, long_request_timeout_ms);
}

std::uint32_t Proxy_SendClassCmd(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 std::uint16_t length, std::uint8_t* data) {
  if (!s().handle) return kIOReturnNotFound;
  if (s().trace) {
    rtTrace("req.bmRequestType = %02x, bRequest = %02x, wValue = %04x, wIndex = %04x, wLength = %04x\n pdata: ", type,
            request, value, index, length);
    for (int i = 0; data && i < length; ++i) rtTrace("%02x ", data[i]);
    rtTrace("\n");
  }
  return control(*s().handle, type, request, value, index, length, data, default_request_timeout_ms);
}

std::uint32_t Proxy_SendClassCmdTo(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                   std::uint16_t length, std::uint8_t* data) {
  if (!s().handle) return kIOReturnNotFound;
  return control(*s().handle, type, request, value, index, length, data, long_request_timeout_ms);
}

std::uint16_t flash_cmd_value(std::uint32_t addr, std::uint32_t len) {
  return static_cast<std::uint16_t>((((addr >> 16) & 0x0F) | ((len >> 12) & 0xF0)) << 8);
}

namespace {
std::uint16_t expend_value(std::uint32_t addr) { return static_cast<std::uint16_t>(((addr >> 16) & 0xFF) << 8); }
}  // namespace

std::uint32_t RH_HubReset() { return Proxy_SendVendorCmd(0x40, 0x01, 0, 0, 0, nullptr, "RH_HubReset"); }
std::uint32_t RH_VdCmdEnable(std::uint16_t v) { return Proxy_SendVendorCmd(0x40, 0x02, v, 0x0BDA, 0, nullptr, "RH_VdCmdEnable"); }
std::uint32_t RH_Status(std::uint8_t* buf) {
  for (std::uint16_t i = 0; i <= 12; ++i) {
    const std::uint32_t status = Proxy_SendVendorCmd(0xC0, 0x07, i, 0, 8, buf + 8 * i, "RH_Status");
    if (status != 0) return status;
  }
  return 0;
}
std::uint32_t RH_HubResetRom() { return Proxy_SendVendorCmd(0x40, 0x20, 0, 0, 0, nullptr, "RH_HubResetRom"); }
std::uint32_t RH_HubResetRomEx() { return Proxy_SendVendorCmd(0x40, 0x20, 6, 0, 0, nullptr, "RH_HubResetRomEx"); }
std::uint32_t RH_HubResetCode() { return Proxy_SendVendorCmd(0x40, 0x22, 0, 0, 0, nullptr, "RH_HubResetCode"); }
std::uint32_t RH_WriteMem(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len) {
  return Proxy_SendVendorCmd(0x40, 0x24, 0, static_cast<std::uint16_t>(addr), static_cast<std::uint16_t>(len), buf, "RH_WriteMem");
}
std::uint32_t RH_ReadMem(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len) {
  return Proxy_SendVendorCmd(0xC0, 0x25, 0, static_cast<std::uint16_t>(addr), static_cast<std::uint16_t>(len), buf, "RH_ReadMem");
}
std::uint32_t RH_ReadFlash(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len) {
  return Proxy_SendVendorCmd(0xC0, 0x2E, 0, static_cast<std::uint16_t>(addr), static_cast<std::uint16_t>(len), buf, "RH_ReadFlash");
}
std::uint32_t RH_ReadFlash_Cmd(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len) {
  return Proxy_SendVendorCmd(0xC0, 0x2E, flash_cmd_value(addr, len), static_cast<std::uint16_t>(addr & 0xFFFF),
                             static_cast<std::uint16_t>(len & 0xFFFF), buf, "RH_ReadFlash_Cmd");
}
std::uint32_t RH_ReadFlash_expendAddr_5516(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len) {
  return Proxy_SendVendorCmd(0xC0, 0x2E, expend_value(addr), static_cast<std::uint16_t>(addr & 0xFFFF),
                             static_cast<std::uint16_t>(len), buf, "RH_ReadFlash_expendAddr_5516");
}
std::uint32_t RH_WriteFlash(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len) {
  return Proxy_SendVendorCmd(0x40, 0x2F, 0, static_cast<std::uint16_t>(addr), static_cast<std::uint16_t>(len), buf, "RH_WriteFlash");
}
std::uint32_t RH_WriteFlash_Cmd(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len) {
  return Proxy_SendVendorCmd(0x40, 0x2F, flash_cmd_value(addr, len), static_cast<std::uint16_t>(addr & 0xFFFF),
                             static_cast<std::uint16_t>(len & 0xFFFF), buf, "RH_WriteFlash_Cmd");
}
std::uint32_t RH_WriteFlash_expendAddr_5516(std::uint32_t addr, std::uint8_t* buf, std::uint32_t len) {
  return Proxy_SendVendorCmd(0x40, 0x2F, expend_value(addr), static_cast<std::uint16_t>(addr & 0xFFFF),
                             static_cast<std::uint16_t>(len), buf, "RH_WriteFlash_expendAddr_5516");
}
std::uint32_t RH_ReadSr(std::uint8_t* buf) { return Proxy_SendVendorCmd(0xC0, 0x30, 0, 0, 1, buf, "RH_ReadSr"); }
std::uint32_t RH_WriteSr(std::uint8_t* buf) { return Proxy_SendVendorCmd(0x40, 0x31, 0, 0, 1, buf, "RH_WriteSr"); }
std::uint32_t RH_EraseFlash() { return Proxy_SendVendorCmd(0x40, 0x32, 0, 0, 0, nullptr, "RH_EraseFlash"); }
std::uint32_t RH_WriteTag() { return Proxy_SendVendorCmd(0x40, 0x34, 0, 0, 0, nullptr, "RH_WriteTag"); }

}  // namespace rvc
