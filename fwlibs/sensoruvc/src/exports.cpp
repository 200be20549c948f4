// The exported device and read functions: enumeration, opening and closing, identity and
// location, the build number, chip memory and the device-info sector.
#include <cstdio>
#include <cstring>
#include <new>

#include "rts_access.h"
#include "sensoruvc.h"

using namespace rts::uvc;

namespace {

constexpr int device_array_slots = SENSORUVC_MAX_DEVICES + 1;
constexpr std::size_t info_sector = 4096;
constexpr std::size_t slot_read = 32;  // the running firmware's read of one string slot
constexpr std::size_t max_string = 253;

bool valid_index(int index) { return index >= 0 && index < SENSORUVC_MAX_DEVICES; }

const device_ids& entry(int index) { return state().rts_device_table[static_cast<std::size_t>(index)]; }

// One string slot of the device-info format (length + 2, 3, characters) into a caller's buffer
// of SENSORUVC_INFO_TEXT bytes; a slot whose length byte is below 2 gives "". `room` is how many
// bytes of the slot were read.
bool copy_slot(const std::uint8_t* slot, std::size_t room, char* out) {
  if (slot[1] != 3) return false;
  if (out == nullptr) return true;
  std::size_t n = slot[0] >= 2 ? slot[0] - 2u : 0;
  n = std::min({n, room - 2, max_string});
  std::memcpy(out, slot + 2, n);
  out[n] = '\0';
  return true;
}

void fill_strings(const std::uint8_t* s1, const std::uint8_t* s2, const std::uint8_t* s3, std::size_t room,
                  char* string1, char* string2, char* string3) {
  copy_slot(s1, room, string1);
  copy_slot(s2, room, string2);
  if (!copy_slot(s3, room, string3)) copy_slot(s1, room, string3);
}

// The id field of the device-info format: vendor and product id (little-endian) and the data
// byte, which is given only when the ids are not those of an erased block (both 0xFFFF).
bool take_ids(const std::uint8_t* ids, std::uint16_t* vendor, std::uint16_t* product, std::uint8_t* data) {
  const std::uint16_t vid = static_cast<std::uint16_t>(ids[0] | ids[1] << 8);
  const std::uint16_t pid = static_cast<std::uint16_t>(ids[2] | ids[3] << 8);
  if (vendor) *vendor = vid;
  if (product) *product = pid;
  if (vid == 0xFFFF && pid == 0xFFFF) return false;
  if (data) *data = ids[4];
  return true;
}

int parse_info_sector(rts_device_handle* h, std::uint32_t sector, std::uint16_t* vendor, std::uint16_t* product,
                      std::uint8_t* data, char* string1, char* string2, char* string3) {
  std::vector<std::uint8_t> b(info_sector);
  if (const int r = rts_sf_read(h, sector, info_sector, b.data()); r != 0) {
    rts_log(log_info, "read spi fail!\n");
    return r;
  }
  if (!take_ids(&b[256], vendor, product, data)) return rts_info_empty;
  fill_strings(&b[512], &b[768], &b[1024], 256, string1, string2, string3);
  return rts_ok;
}

}  // namespace

extern "C" {

int Initialize_RealtekCamera(void) { return 0; }

int UnInitialize_RealtekCamera(void) { return 0; }

int DEV_GetCount(int* count, void*** devices) {
  if (count == nullptr || devices == nullptr) return rts_no_handle;
  auto& s = state();
  // The array of the last call goes: the caller never frees it.
  if (s.device_array != nullptr) {
    delete[] s.device_array;
    s.device_array = nullptr;
    count_release(nullptr);
  }
  s.device_array = new (std::nothrow) void*[device_array_slots]();
  if (s.device_array == nullptr) return rts_no_memory;
  count_allocation();
  s.rts_device_table.fill({});
  int found = 0;
  const int r = rts_enumerate(match_table::enumeration, [&](const hvx::platform::usb::usb_device& d) {
    const auto ids = ids_of(d);
    if (found == SENSORUVC_MAX_DEVICES) {
      rts_log(log_info, "More than %d devices: %04x:%04x left out\n", SENSORUVC_MAX_DEVICES, ids.vendor_id,
              ids.product_id);
      return;
    }
    s.rts_device_table[static_cast<std::size_t>(found)] = ids;
    s.device_array[found] = &s.rts_device_table[static_cast<std::size_t>(found)];
    ++found;
  });
  s.table_count = found;
  *devices = s.device_array;
  if (r != 0) return r;
  if (found == 0) {
    rts_log(log_info, "Can't find Realtek's uvc device\n");
    return rts_not_open;
  }
  rts_log(log_info, "Device num : %d\n", found);
  *count = found;
  return rts_ok;
}

int DEV_Open(int index) {
  auto& s = state();
  if (!valid_index(index)) return rts_not_open;
  const device_ids ids = entry(index);
  const int ordinal = rts_device_ordinal(index);
  set_current(nullptr);
  set_current(rts_open_device(ids.vendor_id, ids.product_id, ordinal, open_mode::by_ids));
  rts_find_location_ids(ids.vendor_id, ids.product_id);
  if (s.current == nullptr) return rts_not_open;
  if (ordinal < 0 || ordinal >= static_cast<int>(max_location_ids) || s.locations[static_cast<std::size_t>(ordinal)] == 0) {
    rts_log(log_info, "Get device path fail\n");
    return rts_not_open;
  }
  s.saved_location = s.locations[static_cast<std::size_t>(ordinal)];
  return rts_ok;
}

int DEV_Close(int index) {
  if (const int r = rts_check_open(index); r != 0) return r;
  rts_drop_handle(state().current);
  return rts_ok;
}

int DEV_GetDevID(int index, uint16_t* vendor_id, uint16_t* product_id, uint16_t* bcd_device) {
  if (!valid_index(index)) return rts_ok;
  if (vendor_id) *vendor_id = entry(index).vendor_id;
  if (product_id) *product_id = entry(index).product_id;
  if (bcd_device) *bcd_device = entry(index).bcd_device;
  return rts_ok;
}

int DEV_GetLocationID(int index, uint32_t* location_id) {
  auto& s = state();
  if (valid_index(index)) {
    rts_find_location_ids(entry(index).vendor_id, entry(index).product_id);
    const int ordinal = rts_device_ordinal(index);
    if (ordinal >= 0 && ordinal < static_cast<int>(max_location_ids) && s.locations[static_cast<std::size_t>(ordinal)] != 0) {
      if (location_id) *location_id = s.locations[static_cast<std::size_t>(ordinal)];
      return rts_ok;
    }
  }
  rts_log(log_info, "Get device path fail\n");
  return rts_not_open;
}

int DEV_GetFWBuildVersion(int index, char* text) {
  if (const int r = rts_check_open(index); r != 0) return r;
  auto* h = state().current;
  if (rts_check_reset(h) == 0) {
    rts_log(log_info, "cannot get fw build version in rom mode!\n");
    return rts_ok;
  }
  std::uint8_t area[13 * 8] = {};
  for (int block = 0; block <= 12; ++block) {
    if (rts_read_status_block(h, block, area + 8 * block) != 0) {
      if (text) std::snprintf(text, 6, "%04x", 0);
      return rts_ok;
    }
  }
  if (text) std::snprintf(text, 6, "%04d", area[80] | area[81] << 8);
  return rts_ok;
}

int DEV_ReadMem(int index, int address, uint8_t* buffer, int length) {
  if (const int r = rts_check_open(index); r != 0) return r;
  if (length < 0 || length > 0xFFFF || (length > 0 && buffer == nullptr)) return rts_no_handle;
  auto* h = state().current;
  const auto n = static_cast<std::uint16_t>(length);
  int r = rts_ok;
  if (rts_check_reset(h) == 0) {
    r = rts_read_xmem(h, static_cast<std::uint32_t>(address), n, buffer);
  } else {
    std::uint8_t command[8] = {0x00, 0xC2, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                               static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0x00, 0x00};
    r = rts_send_request(h, {0x21, 0x01, 0x0A00, 0x0800, 8, command});
    for (int piece = 0; r == 0 && piece < n / 8; ++piece)
      r = rts_send_request(h, {0xA1, 0x81, 0x0B00, 0x0800, 8, buffer + 8 * piece});
    if (r == 0 && n % 8 != 0) {
      std::uint8_t tail[8] = {};
      r = rts_send_request(h, {0xA1, 0x81, 0x0B00, 0x0800, static_cast<std::uint16_t>(n % 8), tail});
      if (r == 0) std::memcpy(buffer + n / 8 * 8, tail, n % 8);
    }
  }
  if (r != 0) rts_log(log_info, "Readmem fail!\n");
  return r;
}

int DEV_GetMiroloInfo(int index, uint16_t* vendor_id, uint16_t* product_id, uint8_t* data, char* string1,
                      char* string2, char* string3, int sector_address, int wait_ms) {
  if (const int r = rts_check_open(index); r != 0) return r;
  auto& s = state();
  const auto sector = static_cast<std::uint32_t>(sector_address);
  if (rts_check_reset(s.current) == 0) {
    const int r = parse_info_sector(s.current, sector, vendor_id, product_id, data, string1, string2, string3);
    return r;
  }
  std::uint8_t ids[5] = {};
  if (rts_sf_read_slices(s.current, sector + 256, 5, ids) == 0) {
    if (!take_ids(ids, vendor_id, product_id, data)) return rts_info_empty;
    std::uint8_t slots[3][slot_read] = {};
    for (int i = 0; i < 3; ++i) {
      if (const int r = rts_sf_read_slices(s.current, sector + 512 + 256 * static_cast<std::uint32_t>(i), slot_read, slots[i]);
          r != 0) {
        rts_log(log_info, "read spi fail!\n");
        return r;
      }
    }
    fill_strings(slots[0], slots[1], slots[2], slot_read, string1, string2, string3);
    return rts_ok;
  }
  // The running firmware does not read its flash: read the sector in ROM mode.
  if (const int r = rts_vendor_out(s.current, 0x01, 0, 7); r != 0) {
    rts_log(log_info, "Reset device fail!\n");
    return r;
  }
  pause_ms(1000);
  rts_drop_handle(s.current);
  if (const int r = rts_reopen_current(wait_ms, nullptr); r != 0) return r;
  pause_ms(1000);
  // Whatever the sector gives (its contents, 18 for an erased one, a failed read), the camera
  // goes back to its firmware: it is not left in ROM mode.
  const int parsed = parse_info_sector(s.current, sector, vendor_id, product_id, data, string1, string2, string3);
  if (const int r = rts_vendor_out(s.current, 0x22, 0, 0); r != 0) {
    rts_log(log_error, "reset device fail\n");
    rts_close_device(s.current);
    return r;
  }
  pause_ms(1000);
  rts_drop_handle(s.current);
  if (const int r = rts_reopen_current(wait_ms, nullptr); r != 0) return r;
  return parsed;
}

}  // extern "C"
