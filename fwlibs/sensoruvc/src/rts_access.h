// The camera chip library's access layer: the device handle and the process-wide state, the
// request table and transfer layer, memory and flash primitives, the run-state check, device
// matching and enumeration, opening and closing, the location lookup and the re-enumeration
// wait. The exported functions and the downloads are built from these alone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/usb_service.hpp"
#include "sensoruvc.h"

namespace rts::uvc {

// Result codes.
inline constexpr int rts_ok = 0;
inline constexpr int rts_not_open = 1;
inline constexpr int rts_info_empty = 18;
inline constexpr int rts_lost = -1;
inline constexpr int rts_no_handle = -10;
inline constexpr int rts_no_memory = -11;
inline constexpr int rts_no_unit = -21;
inline constexpr int rts_wrong_transport = -22;
inline constexpr int rts_open_failed = -24;
inline constexpr int rts_no_device = -26;
inline constexpr int rts_status_failed = -27;
inline constexpr int rts_usb_failed = -30;
inline constexpr int rts_write_failed = -33;
inline constexpr int rts_read_failed = -34;
inline constexpr int rts_short_file = -36;
inline constexpr int rts_wait_failed = -37;
inline constexpr int rts_transfer_failed = -43;
inline constexpr int rts_no_function = -46;
inline constexpr int rts_running = -60;
inline constexpr int rts_erase_failed = -61;
inline constexpr int rts_reset_failed = -62;
inline constexpr int rts_digest_mismatch = -64;

inline constexpr int transport_video = 1;
inline constexpr int transport_usb = 2;
inline constexpr int no_unit_found = -15;

// The USB setup packet and the data of one request.
struct rts_request {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
  std::uint8_t* data = nullptr;
};

struct rts_device_handle;
using transfer_function = int (*)(rts_device_handle* handle, const rts_request& request);

// One opened camera.
struct rts_device_handle {
  int transport = 0;
  int descriptor = 0;
  int unit_id = 0;
  char name[128] = {};
  std::string system_directory;  // the camera's folder in the system's USB device tree, if any
  std::unique_ptr<hvx::platform::usb::usb_device_handle> usb;
  hvx::platform::usb::usb_device device;
  transfer_function transfer = nullptr;
  // The LED thread sends on the download's handle: each request, and each read-modify-write,
  // holds this lock.
  std::recursive_mutex lock;

  std::uint16_t vendor_id() const;
  std::uint16_t product_id() const;
};

struct device_ids {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t bcd_device = 0;
};

// ---- process-wide state ----

struct library_state {
  rts_device_handle* current = nullptr;
  std::array<device_ids, SENSORUVC_MAX_DEVICES> rts_device_table{};
  int table_count = 0;
  // The location ids of the devices of one vendor and product id, then 0.
  std::array<std::uint32_t, 12> locations{};
  std::uint32_t saved_location = 0;
  SensorUvcProgress progress = nullptr;
  void* progress_context = nullptr;
  std::atomic<bool> led_on{false};
  void** device_array = nullptr;
};
library_state& state();
inline constexpr std::size_t max_location_ids = 11;

// ---- memory report ----

// Blocks the library allocates for its own use are counted; signal 44 prints the count.
void count_allocation();
void count_release(const void* block);
unsigned long memory_used_count();

// ---- log ----

inline constexpr int log_info = 1;
inline constexpr int log_error = 4;
inline constexpr int log_trace = 8;
void rts_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- transfers ----

int rts_send_request(rts_device_handle* handle, const rts_request& request);
int rts_usb_control(rts_device_handle* handle, const rts_request& request);

// ---- memory and flash ----

int rts_read_status_block(rts_device_handle* handle, int block, std::uint8_t* out8);
int rts_read_xmem(rts_device_handle* handle, std::uint32_t address, std::uint16_t length, std::uint8_t* buffer);
int rts_write_xmem(rts_device_handle* handle, std::uint32_t address, std::uint8_t value);
void rts_modify_xmem(rts_device_handle* handle, std::uint32_t address, std::uint8_t mask, bool set);
int rts_sf_read(rts_device_handle* handle, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
int rts_sf_read_slices(rts_device_handle* handle, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
int rts_sf_write(rts_device_handle* handle, std::uint32_t address, std::uint32_t length, const std::uint8_t* buffer);
int rts_eeprom_read(rts_device_handle* handle, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
int rts_eeprom_write(rts_device_handle* handle, std::uint32_t address, std::uint32_t length, const std::uint8_t* buffer);
int rts_vendor_out(rts_device_handle* handle, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                   std::uint8_t* data = nullptr, std::uint16_t length = 0);
int rts_check_reset(rts_device_handle* handle);

// ---- devices ----

// Each matching device of the enumeration walk, with the table row that matched it.
using device_sink = std::function<void(const hvx::platform::usb::usb_device& device)>;
enum class match_table { enumeration, reenumeration };
int rts_enumerate(match_table table, const device_sink& sink);
bool rts_matches(match_table table, const hvx::platform::usb::usb_device& device);
device_ids ids_of(const hvx::platform::usb::usb_device& device);

struct listed_device {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
};
int rts_list_devices(int& count, std::array<listed_device, SENSORUVC_MAX_DEVICES>& list);
int rts_find_location_ids(std::uint16_t vendor_id, std::uint16_t product_id);
int rts_locate_device(int count, const std::array<listed_device, SENSORUVC_MAX_DEVICES>& list, int& ordinal);
int rts_device_ordinal(int index);

enum class open_mode { by_ids = 0, by_chip_id = 1 };
rts_device_handle* rts_open_device(std::uint16_t id, std::uint16_t id2, int ordinal, open_mode mode);
void rts_close_device(rts_device_handle* handle);
void rts_drop_handle(rts_device_handle* handle);
// Replaces the current handle (dropping the one it held).
void set_current(rts_device_handle* handle);

// After a restart: up to wait / 200 times, 200 ms apart, lists the cameras and looks for the
// one at the saved location; below 200 ms it fails at once. The located camera's ids and
// ordinal come out with code 0; -1 when it was not found, a failed list's code otherwise.
struct located {
  int code = 0;
  listed_device ids;
  int ordinal = 0;
};
located rts_wait_reenumeration(int wait_ms);
// Opens the camera the wait located (by its ids and ordinal).
rts_device_handle* rts_open_located(const located& where);
// After a restart: the wait, then the located camera opened as the new current handle. A
// failed list logs `list_failure` (when given) and gives its code; -1 when the camera is lost
// ("Lost device after reset!") or does not open ("Open device after reset fail!").
int rts_reopen_current(int wait_ms, const char* list_failure);
// The not-open check of every function on the current handle: it must belong to the table
// entry's device; 1 otherwise ("NULL point, invalid handle" on stderr without a handle).
int rts_check_open(int index);

// The folder of the system's USB device tree that the native backend walks; none on the bus.
void set_system_usb_root(const std::string& folder);
std::string system_usb_root();

// Sleeps through the firmware clock.
void pause_ms(int ms);

}  // namespace rts::uvc
