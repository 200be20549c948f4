// A transport below a protocol device for the fuzz targets: it keeps the read callbacks the
// device starts reading with, so that the target hands the device's reads to them itself,
// and hands every write to the target's answer function (none: the write is dropped), which
// may answer it with reads at once, as a device answers a request.
#pragma once

#include <functional>

#include "hardware_device/hardware_device.hpp"

namespace hvx::fuzz {

class transport final : public hardware_device::IHardwareDevice {
 public:
  explicit transport(hardware_device::DeviceBus bus) : m_bus(bus) {}

  bool init() override { return true; }
  void deinit() override {}
  void cleanup() override {}
  void start_reading(data_callback data, stop_callback stop) override {
    m_data = std::move(data);
    m_stop = std::move(stop);
  }
  bool write(const std::vector<std::uint8_t>& report) override {
    if (answer) answer(report);
    return true;
  }
  hardware_device::DeviceBus bus() const override { return m_bus; }
  std::string path() const override { return "fuzz"; }
  std::string serial_number() const override { return "SN"; }
  std::int32_t vid() const override { return 0x1234; }
  std::int32_t pid() const override { return 0x5678; }
  std::int32_t usage_page() const override { return 0xFF43; }
  std::int32_t usage() const override { return 0x0202; }
  std::uint16_t max_write_len() const override { return 64; }
  std::string native_id() const override { return "fuzz"; }
  void assign_native_id(const std::string&) override {}
  void assign_vid_pid(std::int32_t, std::int32_t) override {}

  // One read as the device's reader thread hands it over; false without a reader.
  bool deliver(const std::vector<std::uint8_t>& chunk) { return m_data ? m_data(chunk) : false; }

  std::function<void(const std::vector<std::uint8_t>&)> answer;

 private:
  hardware_device::DeviceBus m_bus;
  data_callback m_data;
  stop_callback m_stop;
};

}  // namespace hvx::fuzz
