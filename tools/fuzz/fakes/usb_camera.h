// A USB layer for the fuzz targets with one camera on it: its vendor interface 2 has bulk IN
// endpoint 0x81; every bulk read takes the next piece of the fuzz input (a two-byte length and
// that many bytes; nothing left reads as a stall), control transfers succeed.
#pragma once

#include <algorithm>
#include <memory>

#include "fuzz_input.h"
#include "platform/devices/hex.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx::fuzz {

class usb_camera_handle final : public platform::usb::usb_device_handle {
 public:
  explicit usb_camera_handle(input& in) : m_in(in) {}
  platform::usb::transfer_result control_transfer(const platform::usb::control_request& r, std::span<std::uint8_t> data,
                                                  std::chrono::milliseconds) override {
    if (r.device_to_host()) std::fill_n(data.begin(), std::min<std::size_t>(r.length, data.size()), 0);
    return {platform::usb::transfer_status::success, r.length, {}};
  }
  platform::usb::transfer_result bulk_transfer(std::uint8_t, std::span<std::uint8_t> data,
                                               std::chrono::milliseconds) override {
    if (m_in.empty()) return {platform::usb::transfer_status::stall, 0, {}, 32, -9};
    // 0xFFFF: the rest of the input, for payloads of more than 64 KiB.
    const std::uint16_t length = m_in.u16();
    const auto piece = m_in.bytes(length == 0xFFFF ? m_in.left() : length);
    const std::size_t n = std::min(piece.size(), data.size());
    std::copy_n(piece.begin(), n, data.begin());
    return {platform::usb::transfer_status::success, n, {}};
  }
  bool clear_halt(std::uint8_t, std::string&) override { return true; }
  bool claim_interface(int, std::string&) override { return true; }
  void release_interface(int) override {}
  platform::usb::usb_speed speed() const override { return platform::usb::usb_speed::high; }

 private:
  input& m_in;
};

class usb_camera final : public platform::usb::usb_service {
 public:
  explicit usb_camera(input& in) : m_in(in) {
    platform::usb::usb_device d;
    d.node.id = 1;
    d.node.path = "fuzz/1";
    d.node.properties = {{"idVendor", 0x2b9a}, {"idProduct", 0x0150}, {"kUSBProductString", "Fuzz Cam"},
                         {"kUSBSerialNumberString", "FZ1"}};
    d.configuration_descriptor = *platform::from_hex(
        "0902" "2b00" "030100803209040000000e01000009040100000e02000009040200" "01ff000000" "07058102000200");
    platform::usb::add_interfaces(d);
    m_device = d;
  }
  std::vector<platform::usb::usb_device> devices() override { return {m_device}; }
  platform::watch_ptr watch(device_callback, device_callback) override { return nullptr; }
  std::unique_ptr<platform::usb::usb_device_handle> open(const platform::device_node&, std::string&) override {
    return std::make_unique<usb_camera_handle>(m_in);
  }

 private:
  input& m_in;
  platform::usb::usb_device m_device;
};

}  // namespace hvx::fuzz
