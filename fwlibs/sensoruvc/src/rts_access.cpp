// See rts_access.h: transfers, memory and flash primitives, matching, enumeration, opening,
// closing, location ids and the re-enumeration wait.
#include "rts_access.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/util/fwu_clock.h"
#include "platform/devices/device_node.hpp"

namespace rts::uvc {

namespace usb = hvx::platform::usb;
namespace fwu = hvx::fwu::clock;

namespace {

constexpr std::uint16_t max_transfer = 4096;
constexpr std::uint32_t sf_piece = 65528;
constexpr std::uint32_t sf_slice = 255;
constexpr std::uint32_t eeprom_piece = 4096;
constexpr auto control_timeout = std::chrono::milliseconds(5000);
constexpr int reenumeration_step_ms = 200;

// {1229A78C-47B4-4094-B0CE-DB07386FB938} as a descriptor holds it.
constexpr std::uint8_t realtek_unit_guid[16] = {0x8C, 0xA7, 0x29, 0x12, 0xB4, 0x47, 0x94, 0x40,
                                               0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38};
constexpr int fallback_unit_ids[] = {4, 5, 2, 3, 1, 6, 7, 8, 9, 10};

std::mutex root_mutex;
std::string usb_root = "/sys/bus/usb/devices";

// A row of a match table.
struct match_row {
  std::uint16_t flags = 0;
  std::uint16_t vendor = 0, product = 0, bcd_low = 0, bcd_high = 0;
  std::uint8_t device_class = 0, device_subclass = 0, device_protocol = 0;
  std::uint8_t interface_class = 0, interface_subclass = 0, interface_protocol = 0;
};

enum : std::uint16_t {
  match_vendor = 0x001,
  match_product = 0x002,
  match_bcd_low = 0x004,
  match_bcd_high = 0x008,
  match_device_class = 0x010,
  match_device_subclass = 0x020,
  match_device_protocol = 0x040,
  match_interface_class = 0x080,
  match_interface_subclass = 0x100,
  match_interface_protocol = 0x200,
  match_interface = 0x380,
};

constexpr std::uint16_t maker_vendor_id = 0x2B9A;
constexpr std::uint16_t maker_camera_product_id = 0x0181;

std::vector<match_row> ids_rows(bool reenumeration) {
  std::vector<match_row> rows;
  auto add = [&](std::uint16_t vendor, std::initializer_list<std::uint16_t> products) {
    for (auto p : products) rows.push_back({match_vendor | match_product, vendor, p});
  };
  add(0x0BDA, {0x5800, 0x5801, 0x5803, 0x5820, 0x5821, 0x5822, 0x5827, 0x5828, 0x5840, 0x58FF});
  add(0x13D3, {0x5108, 0x5109});
  add(0x1FEA, {0x002D, 0x002E, 0x002F, 0x0030, 0x0031});
  add(0x05C8, {0x0403});
  if (reenumeration) {
    add(maker_vendor_id, {maker_camera_product_id});
    add(0x1133, {0x2327});
  }
  for (std::uint8_t protocol : {0, 1}) {
    match_row r;
    r.flags = match_interface;
    r.interface_class = 0x0E;
    r.interface_subclass = 0x01;
    r.interface_protocol = protocol;
    rows.push_back(r);
  }
  return rows;
}

const std::vector<match_row>& rows_of(match_table table) {
  static const std::vector<match_row> enumeration = ids_rows(false);
  static const std::vector<match_row> reenumeration = ids_rows(true);
  return table == match_table::enumeration ? enumeration : reenumeration;
}

int property(const usb::usb_device& d, const char* key) {
  auto it = d.node.properties.find(key);
  return it != d.node.properties.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::uint32_t location_of(const usb::usb_device& d) {
  auto it = d.node.properties.find("locationID");
  return it != d.node.properties.end() && it->is_number() ? it->get<std::uint32_t>() : 0;
}

// Whether the device's configuration descriptor was read and parses (the USB layer has taken its
// interfaces from it).
bool configuration_reads(const usb::usb_device& d) {
  if (!d.interface_descriptors.empty()) return true;
  if (d.configuration_descriptor.empty()) return false;
  std::string error;
  return usb::parse_configuration(d.configuration_descriptor, error).has_value();
}

bool row_matches(const match_row& r, const usb::usb_device& d) {
  const device_ids ids = ids_of(d);
  const auto& desc = d.device_descriptor;
  const int device_class = desc.size() > 4 ? desc[4] : property(d, "bDeviceClass");
  const int device_subclass = desc.size() > 5 ? desc[5] : 0;
  const int device_protocol = desc.size() > 6 ? desc[6] : 0;
  if ((r.flags & match_vendor) && ids.vendor_id != r.vendor) return false;
  if ((r.flags & match_product) && ids.product_id != r.product) return false;
  if ((r.flags & match_bcd_low) && ids.bcd_device < r.bcd_low) return false;
  if ((r.flags & match_bcd_high) && ids.bcd_device > r.bcd_high) return false;
  if ((r.flags & match_device_class) && device_class != r.device_class) return false;
  if ((r.flags & match_device_subclass) && device_subclass != r.device_subclass) return false;
  if ((r.flags & match_device_protocol) && device_protocol != r.device_protocol) return false;
  if (!(r.flags & match_interface)) return true;
  if (device_class == 0xFF && !(r.flags & match_vendor)) return false;
  // Without a configuration that reads the device fields alone decide; one that reads but holds
  // no interface has none that could match.
  if (!configuration_reads(d)) return true;
  for (const auto& i : d.interface_descriptors) {
    if (i.alternate != 0) continue;
    if ((r.flags & match_interface_class) && i.interface_class != r.interface_class) continue;
    if ((r.flags & match_interface_subclass) && i.interface_subclass != r.interface_subclass) continue;
    if ((r.flags & match_interface_protocol) && i.interface_protocol != r.interface_protocol) continue;
    return true;
  }
  return false;
}

// The unit id of the Realtek extension unit in the device's video-control descriptors.
std::optional<int> extension_unit_of(const usb::usb_device& d) {
  for (const auto& i : d.interface_descriptors) {
    if (i.alternate != 0 || i.interface_subclass != 0x01 || i.extra.size() < 3) continue;
    const auto& extra = i.extra;
    for (std::size_t at = 0; at + 2 < extra.size();) {
      const std::size_t length = extra[at];
      if (length == 0) break;  // a descriptor that gives no length ends the walk
      if (length >= 20 && at + length <= extra.size() && extra[at + 1] == 0x24 && extra[at + 2] == 0x06 &&
          std::memcmp(&extra[at + 4], realtek_unit_guid, 16) == 0)
        return extra[at + 3];
      at += length;
    }
  }
  return std::nullopt;
}

// The camera's folder in the system's USB device tree: the entry of its bus whose "devnum"
// holds its address.
std::string find_system_directory(const usb::usb_device& d) {
  const std::string root = system_usb_root();
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) {
    rts_log(log_info, "opendir %s fail error:%s\n", root.c_str(), std::strerror(errno));
    return {};
  }
  const unsigned bus = location_of(d) >> 24;
  const int address = property(d, "USB Address");
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) continue;
    unsigned char entry_bus = 0;
    if (std::sscanf(name.c_str(), "%hhi-", &entry_bus) != 1 || entry_bus != bus) continue;
    const std::string devnum = root + "/" + name + "/devnum";
    std::FILE* f = std::fopen(devnum.c_str(), "r");
    if (f == nullptr) {
      rts_log(log_info, "cannot open %s error:%s\n", devnum.c_str(), std::strerror(errno));
      continue;
    }
    unsigned char number = 0;
    const bool read = std::fscanf(f, "%hhi", &number) == 1;
    std::fclose(f);
    if (read && number == address) {
      found = root + "/" + name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool read_hex_file(const std::string& path, unsigned& value) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  const bool ok = std::fscanf(f, "%04x", &value) == 1;
  std::fclose(f);
  return ok;
}

int piecewise(std::uint32_t address, std::uint32_t length, std::uint32_t piece,
              const std::function<int(std::uint32_t, std::uint32_t, std::uint32_t)>& one) {
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t n = std::min(piece, length - done);
    if (one(address + done, done, n) != 0) return rts_read_failed;
    done += n;
  }
  return rts_ok;
}

int sf_request(rts_device_handle* h, std::uint8_t type, std::uint8_t request, std::uint8_t low, std::uint32_t address,
               std::uint32_t n, std::uint8_t* data) {
  rts_request r{type, request, static_cast<std::uint16_t>(((address >> 16) & 0xFF) << 8 | low),
                static_cast<std::uint16_t>(address & 0xFFFF), static_cast<std::uint16_t>(n), data};
  return rts_send_request(h, r);
}

}  // namespace

std::uint16_t rts_device_handle::vendor_id() const { return ids_of(device).vendor_id; }
std::uint16_t rts_device_handle::product_id() const { return ids_of(device).product_id; }

library_state& state() {
  static library_state s;
  return s;
}

void pause_ms(int ms) { fwu::sleep_for(std::chrono::milliseconds(ms)); }

void set_system_usb_root(const std::string& folder) {
  std::lock_guard lock(root_mutex);
  usb_root = folder;
}

std::string system_usb_root() {
  std::lock_guard lock(root_mutex);
  return usb_root;
}

device_ids ids_of(const usb::usb_device& d) {
  const auto& desc = d.device_descriptor;
  if (desc.size() >= 14)
    return {static_cast<std::uint16_t>(desc[8] | desc[9] << 8), static_cast<std::uint16_t>(desc[10] | desc[11] << 8),
            static_cast<std::uint16_t>(desc[12] | desc[13] << 8)};
  return {static_cast<std::uint16_t>(property(d, "idVendor")), static_cast<std::uint16_t>(property(d, "idProduct")),
          static_cast<std::uint16_t>(property(d, "bcdDevice"))};
}

// ---- transfers ----

int rts_usb_control(rts_device_handle* h, const rts_request& r) {
  if (h->transport != transport_usb) return rts_wrong_transport;
  if (!h->usb) return rts_no_device;
  const usb::control_request setup{r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength};
  const auto timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(fwu::scaled(control_timeout)),
                                std::chrono::milliseconds(1));
  auto result = h->usb->control_transfer(setup, std::span<std::uint8_t>(r.data, r.data ? r.wLength : 0), timeout);
  return result.ok() && result.length == r.wLength ? rts_ok : rts_transfer_failed;
}

int rts_send_request(rts_device_handle* h, const rts_request& r) {
  if (h == nullptr) return rts_no_handle;
  if ((h->transport == transport_usb && !h->usb) || (h->transport == transport_video && h->descriptor < 1))
    return rts_no_device;
  if (h->unit_id < 0) return rts_no_unit;
  if (r.wLength != 0 && r.data == nullptr) return rts_no_unit;
  if (h->transfer == nullptr) return rts_no_function;
  std::lock_guard lock(h->lock);
  if (r.wLength <= max_transfer) return h->transfer(h, r);
  std::uint32_t address = static_cast<std::uint32_t>(r.wValue >> 8) << 16 | r.wIndex;
  for (std::uint32_t done = 0; done < r.wLength;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(max_transfer, r.wLength - done));
    rts_request piece{r.bmRequestType, r.bRequest,
                      static_cast<std::uint16_t>(((address >> 16) & 0xFF) << 8 | (r.wValue & 0xFF)),
                      static_cast<std::uint16_t>(address & 0xFFFF), n, r.data + done};
    if (const int result = h->transfer(h, piece); result != 0) return result;
    done += n;
    address += n;
  }
  return rts_ok;
}

int rts_vendor_out(rts_device_handle* h, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                   std::uint8_t* data, std::uint16_t length) {
  return rts_send_request(h, {0x40, request, value, index, length, data});
}

// ---- memory and flash ----

int rts_read_status_block(rts_device_handle* h, int block, std::uint8_t* out8) {
  return rts_send_request(h, {0xC0, 0x07, static_cast<std::uint16_t>(block), 0, 8, out8});
}

int rts_check_reset(rts_device_handle* h) {
  std::uint8_t status[8] = {};
  if (const int r = rts_read_status_block(h, 8, status); r != 0) {
    rts_log(log_info, "get status fail:%d, at %s\n", r, "rts_check_reset");
    return rts_status_failed;
  }
  return (status[0] & 0x01) ? rts_running : rts_ok;
}

static int plain_xmem_read(rts_device_handle* h, std::uint32_t address, std::uint16_t length, std::uint8_t* buffer) {
  return rts_send_request(h, {0xC0, 0x25, static_cast<std::uint16_t>(address >= 0x10000 ? address >> 16 : 0),
                              static_cast<std::uint16_t>(address & 0xFFFF), length, buffer});
}

int rts_read_xmem(rts_device_handle* h, std::uint32_t address, std::uint16_t length, std::uint8_t* buffer) {
  if (h == nullptr) return rts_no_handle;
  unsigned vid = 0, pid = 0;
  if (h->system_directory.empty() || !read_hex_file(h->system_directory + "/idVendor", vid) ||
      !read_hex_file(h->system_directory + "/idProduct", pid))
    return plain_xmem_read(h, address, length, buffer);
  std::uint8_t probe[8] = {};
  const bool wide = vid == 0x0BDA && (pid == 0x5855 || pid == 0x5850);
  if (const int r = plain_xmem_read(h, wide ? 0x40100000u : 0xFE21u, 8, probe); r != 0) return r;
  const std::uint16_t word = static_cast<std::uint16_t>(probe[0] | probe[1] << 8);
  if (length % 8 != 0 && ((word & 0xFEFF) == 0x9010 || word == 0xC011)) {
    const std::uint16_t rounded = static_cast<std::uint16_t>((length + 7) / 8 * 8);
    std::vector<std::uint8_t> scratch(rounded);
    if (const int r = plain_xmem_read(h, address, rounded, scratch.data()); r != 0) return r;
    std::memcpy(buffer, scratch.data(), length);
    return rts_ok;
  }
  return plain_xmem_read(h, address, length, buffer);
}

int rts_write_xmem(rts_device_handle* h, std::uint32_t address, std::uint8_t value) {
  return rts_send_request(h, {0x40, 0x24, 0, static_cast<std::uint16_t>(address & 0xFFFF), 1, &value});
}

void rts_modify_xmem(rts_device_handle* h, std::uint32_t address, std::uint8_t mask, bool set) {
  if (h == nullptr) return;
  std::lock_guard lock(h->lock);
  std::uint8_t value = 0;
  if (rts_read_xmem(h, address, 1, &value) != 0) return;
  rts_write_xmem(h, address, static_cast<std::uint8_t>(set ? value | mask : value & ~mask));
}

int rts_sf_read(rts_device_handle* h, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
  return piecewise(address, length, sf_piece, [&](std::uint32_t a, std::uint32_t at, std::uint32_t n) {
    return sf_request(h, 0xC0, 0x2E, 0, a, n, buffer + at);
  });
}

int rts_sf_read_slices(rts_device_handle* h, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
  return piecewise(address, length, sf_slice, [&](std::uint32_t a, std::uint32_t at, std::uint32_t n) {
    return sf_request(h, 0xC0, 0x2E, 3, a, n, buffer + at);
  });
}

int rts_sf_write(rts_device_handle* h, std::uint32_t address, std::uint32_t length, const std::uint8_t* buffer) {
  return piecewise(address, length, sf_piece, [&](std::uint32_t a, std::uint32_t at, std::uint32_t n) {
    return sf_request(h, 0x40, 0x2F, 0, a, n, const_cast<std::uint8_t*>(buffer) + at);
  });
}

// EEPROM requests carry the address's bits 16 and up in wValue itself, which the transfer
// layer's splitting would misplace: they go out in transfers of their own size.
static int eeprom_request(rts_device_handle* h, std::uint8_t type, std::uint8_t request, std::uint32_t address,
                          std::uint32_t length, std::uint8_t* buffer) {
  return piecewise(address, length, eeprom_piece, [&](std::uint32_t a, std::uint32_t at, std::uint32_t n) {
    return rts_send_request(h, {type, request, static_cast<std::uint16_t>(a >= 0x10000 ? a >> 16 : 0),
                                static_cast<std::uint16_t>(a & 0xFFFF), static_cast<std::uint16_t>(n), buffer + at});
  });
}

int rts_eeprom_read(rts_device_handle* h, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
  return eeprom_request(h, 0xC0, 0x37, address, length, buffer);
}

int rts_eeprom_write(rts_device_handle* h, std::uint32_t address, std::uint32_t length, const std::uint8_t* buffer) {
  return eeprom_request(h, 0x40, 0x38, address, length, const_cast<std::uint8_t*>(buffer));
}

// ---- devices ----

bool rts_matches(match_table table, const usb::usb_device& device) {
  for (const auto& row : rows_of(table))
    if (row_matches(row, device)) return true;
  return false;
}

int rts_enumerate(match_table table, const device_sink& sink) {
  auto service = usb::shared_usb_service();
  for (const auto& device : service->devices()) {
    std::string error;
    auto handle = service->open(device.node, error);
    if (!handle) continue;
    if (rts_matches(table, device)) sink(device);
  }
  return rts_ok;
}

int rts_list_devices(int& count, std::array<listed_device, SENSORUVC_MAX_DEVICES>& list) {
  int found = 0;
  const int r = rts_enumerate(match_table::reenumeration, [&](const usb::usb_device& d) {
    if (found == SENSORUVC_MAX_DEVICES) return;
    const auto ids = ids_of(d);
    list[static_cast<std::size_t>(found++)] = {ids.vendor_id, ids.product_id};
  });
  if (r != 0) return r;
  if (found != 0) {
    count = found;
    rts_log(log_info, "Device num : %d\n", found);
  } else {
    rts_log(log_info, "Can't find Realtek's uvc device\n");
  }
  for (int i = 0; i < found; ++i) rts_log(log_info, "%04x:%04x\n", list[i].vendor_id, list[i].product_id);
  return rts_ok;
}

int rts_find_location_ids(std::uint16_t vendor_id, std::uint16_t product_id) {
  std::fprintf(stderr, "Looking for devices matching vendor ID=0x%04x and product ID=0x%04x.\n", vendor_id, product_id);
  auto& s = state();
  s.locations.fill(0);
  std::size_t n = 0;
  for (const auto& device : usb::shared_usb_service()->devices()) {
    const auto ids = ids_of(device);
    if (ids.vendor_id != vendor_id || ids.product_id != product_id) continue;
    std::fputs("Device added.\n", stdout);
    auto name = device.node.properties.find("kUSBProductString");
    std::fprintf(stderr, "deviceName: %s\n",
                 name != device.node.properties.end() && name->is_string() ? name->get<std::string>().c_str()
                                                                           : device.node.path.c_str());
    const std::uint32_t location = location_of(device);
    std::fprintf(stderr, "Location ID: 0x%x\n\n", location);
    if (n == max_location_ids) continue;  // room for eleven and the ending 0
    s.locations[n++] = location;
  }
  std::fflush(stdout);
  return rts_ok;
}

int rts_device_ordinal(int index) {
  auto& s = state();
  if (index < 0 || index >= SENSORUVC_MAX_DEVICES) return -1;
  const auto& wanted = s.rts_device_table[static_cast<std::size_t>(index)];
  int same = 0;
  for (int i = 0; i <= index; ++i) {
    const auto& e = s.rts_device_table[static_cast<std::size_t>(i)];
    if (e.vendor_id == wanted.vendor_id && e.product_id == wanted.product_id) ++same;
  }
  return same - 1;
}

int rts_locate_device(int count, const std::array<listed_device, SENSORUVC_MAX_DEVICES>& list, int& ordinal) {
  auto& s = state();
  for (int p = 0; p < count && p < SENSORUVC_MAX_DEVICES;) {
    rts_find_location_ids(list[static_cast<std::size_t>(p)].vendor_id, list[static_cast<std::size_t>(p)].product_id);
    if (s.locations[0] == 0) return -1;
    int held = 0;
    for (; held < static_cast<int>(max_location_ids) && s.locations[static_cast<std::size_t>(held)] != 0; ++held) {
      if (s.locations[static_cast<std::size_t>(held)] == s.saved_location) {
        // The list was taken before the lookup: a camera that came back in between is found
        // by the lookup alone and is located at the next attempt.
        const int position = p + held;
        if (position >= count || list[static_cast<std::size_t>(position)].vendor_id != list[static_cast<std::size_t>(p)].vendor_id ||
            list[static_cast<std::size_t>(position)].product_id != list[static_cast<std::size_t>(p)].product_id)
          return -1;
        ordinal = held;
        return position;
      }
    }
    p += held;
  }
  return -1;
}

located rts_wait_reenumeration(int wait_ms) {
  located out;
  if (wait_ms < reenumeration_step_ms) {
    rts_log(log_info, "Lost device after reset!\n");
    out.code = rts_lost;
    return out;
  }
  for (int attempt = 0; attempt < wait_ms / reenumeration_step_ms; ++attempt) {
    int count = 0;
    std::array<listed_device, SENSORUVC_MAX_DEVICES> list{};
    if (const int r = rts_list_devices(count, list); r < 0) {
      rts_log(log_info, "List device fail!\n");
      out.code = r;
      return out;
    }
    int ordinal = 0;
    const int position = rts_locate_device(count, list, ordinal);
    pause_ms(reenumeration_step_ms);
    if (position >= 0) {
      out.ids = list[static_cast<std::size_t>(position)];
      out.ordinal = ordinal;
      return out;
    }
  }
  out.code = rts_lost;
  return out;
}

rts_device_handle* rts_open_located(const located& where) {
  return rts_open_device(where.ids.vendor_id, where.ids.product_id, where.ordinal, open_mode::by_ids);
}

int rts_reopen_current(int wait_ms, const char* list_failure) {
  const located where = rts_wait_reenumeration(wait_ms);
  if (where.code != 0 && where.code != rts_lost) {
    if (list_failure != nullptr) rts_log(log_error, "%s", list_failure);
    return where.code;
  }
  if (where.code != 0) {
    if (wait_ms >= reenumeration_step_ms) rts_log(log_info, "Lost device after reset!\n");
    return rts_lost;
  }
  rts_device_handle* h = rts_open_located(where);
  if (h == nullptr) {
    rts_log(log_info, "Open device after reset fail!\n");
    return rts_lost;
  }
  set_current(h);
  return rts_ok;
}

int rts_check_open(int index) {
  auto& s = state();
  if (s.current == nullptr) {
    std::fputs("NULL point, invalid handle\n", stderr);
    return rts_not_open;
  }
  if (index < 0 || index >= SENSORUVC_MAX_DEVICES ||
      s.current->vendor_id() != s.rts_device_table[static_cast<std::size_t>(index)].vendor_id ||
      s.current->product_id() != s.rts_device_table[static_cast<std::size_t>(index)].product_id) {
    rts_log(log_info, "The device is not open!\n");
    return rts_not_open;
  }
  return rts_ok;
}

rts_device_handle* rts_open_device(std::uint16_t id, std::uint16_t id2, int ordinal, open_mode mode) {
  auto* handle = new (std::nothrow) rts_device_handle;
  if (handle == nullptr) return nullptr;
  count_allocation();
  handle->transport = transport_usb;
  auto service = usb::shared_usb_service();
  for (const auto& device : service->devices()) {
    std::string error;
    auto usb_handle = service->open(device.node, error);
    if (!usb_handle) continue;
    bool qualifies = false;
    if (mode == open_mode::by_ids) {
      const auto ids = ids_of(device);
      qualifies = ids.vendor_id == id && ids.product_id == id2;
    } else {
      std::uint8_t chip[2] = {};
      const usb::control_request setup{0xC0, 0x25, 0, 0xFE21, 2};
      auto r = usb_handle->control_transfer(setup, chip, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             fwu::scaled(control_timeout)));
      if (r.ok() && r.length == 2) {
        qualifies = (chip[0] | chip[1] << 8) == id;
        if (!qualifies) rts_log(log_info, "cmp xmem fail after reopen\n");
      }
    }
    if (!qualifies || --ordinal >= 0) continue;
    rts_log(log_info, "got handle\n");
    handle->usb = std::move(usb_handle);
    handle->device = device;
    break;
  }
  if (!handle->usb) {
    rts_log(log_info, "open usb device fail\n");
    rts_log(log_info, "open device failed\n");
    count_release(handle);
    delete handle;
    return nullptr;
  }
  handle->transfer = rts_usb_control;
  if (hvx::platform::chosen_device_backend() == hvx::platform::device_backend::native)
    handle->system_directory = find_system_directory(handle->device);
  if (auto unit = extension_unit_of(handle->device)) {
    handle->unit_id = *unit;
    return handle;
  }
  for (int unit : fallback_unit_ids) {
    handle->unit_id = unit;
    std::uint8_t status[8] = {};
    if (rts_read_status_block(handle, 8, status) == 0) return handle;
  }
  handle->unit_id = no_unit_found;
  rts_log(log_info, "get xu id fail\n");
  rts_log(log_info, "open device failed\n");
  rts_close_device(handle);
  return nullptr;
}

static void release_handle(rts_device_handle* handle, bool full) {
  if (handle == nullptr) return;
  // The library never claims the interface (control requests go to the default pipe), so the
  // full form's release finds nothing to hand back to the system driver.
  if (full && handle->usb) handle->usb->release_interface(0);
  handle->usb.reset();
  if (state().current == handle) state().current = nullptr;
  count_release(handle);
  delete handle;
}

void rts_close_device(rts_device_handle* handle) { release_handle(handle, true); }
void rts_drop_handle(rts_device_handle* handle) { release_handle(handle, false); }

void set_current(rts_device_handle* handle) {
  auto& s = state();
  if (s.current != nullptr && s.current != handle) rts_drop_handle(s.current);
  s.current = handle;
}

}  // namespace rts::uvc
