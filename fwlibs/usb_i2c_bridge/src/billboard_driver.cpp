// See billboard_driver.h.
#include "billboard_driver.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace rts::bridge {
namespace {

class no_billboard_driver final : public billboard_driver {
 public:
  std::vector<billboard_service> services() override { return {}; }
  std::unique_ptr<billboard_connection> open(const billboard_service&, std::uint32_t& status) override {
    status = 0xE00002C0;  // no such device
    return nullptr;
  }
};

std::mutex driver_mutex;
std::shared_ptr<billboard_driver> driver = std::make_shared<no_billboard_driver>();

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

billboard_driver& current_billboard_driver() {
  std::lock_guard lock(driver_mutex);
  return *driver;
}

void set_billboard_driver(std::shared_ptr<billboard_driver> d) {
  std::lock_guard lock(driver_mutex);
  driver = d ? std::move(d) : std::make_shared<no_billboard_driver>();
}

driver_input make_driver_input(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                               std::uint16_t length, std::uint32_t timeout_ms, const std::uint8_t* data) {
  driver_input in{};
  in[0] = type;
  in[1] = request;
  put16(&in[2], value);
  put16(&in[4], index);
  put16(&in[6], length);
  for (int i = 0; i < 4; ++i) in[8 + i] = static_cast<std::uint8_t>(timeout_ms >> (8 * i));
  if (data != nullptr && !(type & 0x80)) std::memcpy(&in[12], data, std::min<std::size_t>(length, driver_data_size));
  return in;
}

}  // namespace rts::bridge
