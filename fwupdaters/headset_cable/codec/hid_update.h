// Firmware updates over a vendor HID interface: the "HID" variant (72-byte output reports with
// 64 image bytes) and the "SS" variant (521-byte feature reports with 512 bytes, and a command
// into the boot loader). Each acknowledgement is an input report: byte 1 the command, byte 2
// 0x5A. HID goes through platform/hid (hidraw, or the device bus).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid/hid_service.hpp"

namespace rvc {

inline constexpr std::uint32_t hidUsagePair = 0xFF530404;
inline constexpr std::uint32_t ss_hid_usage_pair = 0xFFC00001;

// An open HID interface whose input reports queue up for hid_read_timeout.
class hid_handle {
 public:
  explicit hid_handle(std::unique_ptr<hvx::platform::hid::hid_connection> c) : connection(std::move(c)) {
    connection->start(
        [this](std::vector<std::uint8_t> report) {
          std::lock_guard<std::mutex> hold(lock);
          reports.push_back(std::move(report));
          arrived.notify_all();
        },
        [this] {
          std::lock_guard<std::mutex> hold(lock);
          gone = true;
          arrived.notify_all();
        });
  }
  ~hid_handle() { connection->stop(); }

  std::unique_ptr<hvx::platform::hid::hid_connection> connection;
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<std::vector<std::uint8_t>> reports;
  bool gone = false;
};


// Test seam: the HID service the library uses (default: the process's shared one).
void set_hid_service_for_testing(std::shared_ptr<hvx::platform::hid::hid_service> service);

// The first HID interface with the ids (both 0: any of the device pool) whose usage page and
// usage are the pair's; none when no entry matches.
std::unique_ptr<hid_handle> RT_hid_open_with_usage_pair(std::uint16_t vid, std::uint16_t pid, std::uint32_t usage_pair);
// The first HID interface with the ids (both 0: any of the device pool), whatever its usages.
std::unique_ptr<hid_handle> hid_open_by_ids(std::uint16_t vid, std::uint16_t pid);
// A feature report of that id into `data` (the id byte first): its length, or -1.
int hid_get_feature_report(hid_handle& handle, std::uint8_t report_id, std::uint8_t* data, std::size_t length);
// hidapi's shape: bytes written or read, -1 on failure; a read waits at most `timeout`
// (scaled) and gives 0 when nothing came.
int hid_write(hid_handle& handle, const std::uint8_t* data, std::size_t length);
int hid_send_feature_report(hid_handle& handle, const std::uint8_t* data, std::size_t length);
int hid_read_timeout(hid_handle& handle, std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout);

int HIDOpenDevice(std::uint16_t vid, std::uint16_t pid);
hid_handle* HIDGetDevice();
void HIDCloseDevice();
int HIDUpdateFw(const std::string& path);
int ss_open_hid_device(std::uint16_t vid, std::uint16_t pid);
hid_handle* ss_get_hid_dev();
void ss_close_hid_device();
int ss_enter_bootloader();
int ss_update_Fw_main(const std::string& path);

// How long an acknowledgement may take.
inline constexpr std::chrono::milliseconds ack_timeout{2000};

}  // namespace rvc
