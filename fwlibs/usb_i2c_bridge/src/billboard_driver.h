// The billboard driver service "BillboardUpdateDriver": a system extension of the original
// system with no Linux counterpart. The library speaks its call format (method 0, a 4108-byte
// input and a 4098-byte output) through this interface; natively no service is ever offered,
// and tests put a recording fake in its place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace rts::bridge {

inline constexpr std::size_t driver_input_size = 4108;
inline constexpr std::size_t driver_output_size = 4098;
inline constexpr std::size_t driver_data_size = 4096;
inline constexpr std::uint32_t driver_timeout_ms = 10000;
inline constexpr std::uint32_t driver_long_timeout_ms = 50000;

using driver_input = std::array<std::uint8_t, driver_input_size>;
using driver_output = std::array<std::uint8_t, driver_output_size>;

// One open connection to a service: method 0 with the two structures; 0 or an error status.
class billboard_connection {
 public:
  virtual ~billboard_connection() = default;
  virtual std::uint32_t call(const driver_input& input, driver_output& output) = 0;
};

// A service as the service plane offers it: its parent's "locationID".
struct billboard_service {
  std::uint64_t id = 0;
  std::uint32_t parent_location = 0;
};

class billboard_driver {
 public:
  virtual ~billboard_driver() = default;
  // The services matching "BillboardUpdateDriver".
  virtual std::vector<billboard_service> services() = 0;
  // Null with the status in `status` when the service does not open.
  virtual std::unique_ptr<billboard_connection> open(const billboard_service& service, std::uint32_t& status) = 0;
};

// The process's driver: none is offered natively.
billboard_driver& current_billboard_driver();
// Test seam: the driver from now on (null: back to the native one, which offers none).
void set_billboard_driver(std::shared_ptr<billboard_driver> driver);

// The request a call carries, laid out as the service takes it.
driver_input make_driver_input(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                               std::uint16_t length, std::uint32_t timeout_ms, const std::uint8_t* data);

}  // namespace rts::bridge
