// Identifies a Mirolo-family camera in update mode: every model shows its sensor chip's own
// identity then, so the helper loads the sensor-chip library "libsensoruvc" by path, finds
// the chip at the arriving device's USB location and reads the model identity, serial
// number, colour code and chip variant from the chip's information block.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/util/non_copyable.h"

namespace hvx::devices {

struct mirolo_chip_info {
  std::uint16_t vendor_id = 0;   // in normal operation
  std::uint16_t product_id = 0;  // in normal operation
  std::uint8_t color_code = 0;
  std::string serial_number;
  bool is_pelcan = false;
};

class mirolo_helper {
 public:
  virtual ~mirolo_helper() = default;
  // The chip of the arriving device (its vendor id, product id and USB native id); false
  // leaves out untouched.
  virtual bool query(int vendor_id, int product_id, const std::string& native_id, mirolo_chip_info& out) = 0;
};

// Held for each use of the library, from its initialisation to its de-initialisation.
std::mutex& mirolo_library_mutex();

inline constexpr const char* sensor_library_file_name = "libsensoruvc.dylib";

// On the library in the application's executables folder, loaded at the first query.
std::unique_ptr<mirolo_helper> make_mirolo_helper();

}  // namespace hvx::devices
