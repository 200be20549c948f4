// The HID calls the library makes, shaped like hidapi's: init and exit, enumeration by vendor
// and product id with each interface's usage page, shared opening by path, output reports,
// input reports fetched by GET_REPORT, timed interrupt reads, closing, and error texts. Two
// backends, chosen as every device layer of the suite chooses (the device bus when
// CADRO_DEVICE_BUS is set): Debian's hidapi (hidraw), or the device bus through the platform's
// HID layer. Results follow hidapi: byte counts, or -1 on error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hvx::platform::hid {
class hid_service;
}

namespace hvx::drosk {

struct hid_entry {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::wstring serial_number;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
};

// One open interface; destroying it closes it.
class hid_handle {
 public:
  virtual ~hid_handle() = default;
  // The first byte is the report id (0: the device uses none, and it is not sent).
  virtual int write(const std::uint8_t* data, std::size_t length) = 0;
  // data[0] names the report; the report comes back in place, its id first.
  virtual int get_input_report(std::uint8_t* data, std::size_t length) = 0;
  // One interrupt input report, waiting at most `milliseconds`; 0 when none came.
  virtual int read_timeout(std::uint8_t* data, std::size_t length, int milliseconds) = 0;
  virtual std::wstring error() = 0;
  // Sleeps until an interrupt input report is there for read_timeout (true: one is, or the
  // interface failed and the read will tell), or until wake_reader (false). Called on a thread
  // of its own, beside the other calls; it reads nothing.
  virtual bool wait_for_input() = 0;
  // Ends the wait_for_input in progress and every later one at once: the reader is stopping or
  // the interface is closing.
  virtual void wake_reader() = 0;
  // Ends the write or input-report fetch in progress, and every later one, at once as failed:
  // the library is shutting down and waits for the dock no longer. Only the device bus's
  // interfaces can; a hidraw transfer ends by the kernel's own time-out.
  virtual void abandon_transfers() {}
};

class hid_api {
 public:
  virtual ~hid_api() = default;
  virtual int init() = 0;
  virtual int exit() = 0;
  // One entry per interface (top-level collection) of every device with these ids.
  virtual std::vector<hid_entry> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) = 0;
  // Opened without exclusive access; null on failure, with the reason in error().
  virtual std::unique_ptr<hid_handle> open_path(const std::string& path) = 0;
  // The last error that belongs to no open interface.
  virtual std::wstring error() = 0;
};

std::unique_ptr<hid_api> make_native_hid_api();
// Null service: the process's own HID layer on the bus.
std::unique_ptr<hid_api> make_bus_hid_api(std::shared_ptr<platform::hid::hid_service> service = nullptr);
std::unique_ptr<hid_api> make_chosen_hid_api();

}  // namespace hvx::drosk
