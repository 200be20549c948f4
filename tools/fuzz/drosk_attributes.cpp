// The dock's attribute replies (41-byte 0x29 reports on its TDE interface: ready flag, serial
// number, STM firmware version, SoC Android version, colour, service provider) as the
// attributes read them (`device_attributes::get_attribute_from_device`), through the
// library's HID access over an interface whose fetched reports come from the fuzz input.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device_attributes.hpp"
#include "fuzz_input.h"
#include "hid_access.hpp"

namespace {

using namespace hvx::drosk;

class fuzzed_handle final : public hid_handle {
 public:
  explicit fuzzed_handle(hvx::fuzz::input& in) : m_in(in) {}
  int write(const std::uint8_t*, std::size_t length) override { return static_cast<int>(length); }
  int get_input_report(std::uint8_t* data, std::size_t length) override {
    const std::uint8_t first = m_in.byte();
    if (first == 0xFF) return -1;
    auto report = m_in.chunk();
    const std::size_t n = std::min(report.size(), length);
    if (n > 0) std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
  }
  int read_timeout(std::uint8_t*, std::size_t, int) override { return 0; }
  std::wstring error() override { return L"fuzz"; }
  bool wait_for_input() override { return true; }  // the timed read tells: nothing came
  void wake_reader() override {}

 private:
  hvx::fuzz::input& m_in;
};

class fuzzed_api final : public hid_api {
 public:
  explicit fuzzed_api(hvx::fuzz::input& in) : m_in(in) {}
  int init() override { return 0; }
  int exit() override { return 0; }
  std::vector<hid_entry> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override {
    return {{"tde", vendor_id, product_id, L"D1", 0xFF00, 1}, {"soc", vendor_id, product_id, L"D1", 0xFF01, 1}};
  }
  std::unique_ptr<hid_handle> open_path(const std::string&) override { return std::make_unique<fuzzed_handle>(m_in); }
  std::wstring error() override { return L"fuzz"; }

 private:
  hvx::fuzz::input& m_in;
};

constexpr std::uint16_t commands[] = {attribute_command::soc_ready,    attribute_command::serial_number,
                                      attribute_command::stm_fw_version, attribute_command::soc_android_version,
                                      attribute_command::color,        attribute_command::service_provider};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  timings t;
  t.ready_pause = std::chrono::milliseconds(0);
  hid_access hid(std::make_unique<fuzzed_api>(in), t);
  if (hid.open(TDE) != status_ok) return 0;
  device_attributes attributes(&hid, nullptr, t);
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    attributes.get_attribute_from_device(op < 0xF0 ? commands[op % 6] : in.u16());
  }
  hid.close(TDE);
  return 0;
}
