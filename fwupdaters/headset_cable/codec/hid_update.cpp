// Firmware updates over a vendor HID interface (see hid_update.h).
#include "fwupdaters/headset_cable/codec/hid_update.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "common/util/fwu_clock.h"
#include "fwupdaters/headset_cable/codec/fw_image.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "platform/hid/hid_service.hpp"

namespace rvc {

namespace hid = hvx::platform::hid;

namespace {

std::shared_ptr<hid::hid_service> service_override;

hid::hid_service& service() {
  if (service_override) return *service_override;
  static std::shared_ptr<hid::hid_service> shared = hid::shared_hid_service();
  return *shared;
}

std::unique_ptr<hid_handle> hid_device;
std::unique_ptr<hid_handle> ss_hiddev;

int number(const hvx::platform::device_node& node, const char* name) {
  auto it = node.properties.find(name);
  return it != node.properties.end() && it->is_number_integer() ? it->get<int>() : 0;
}

bool good_ack(const std::uint8_t* ack, int got, std::uint8_t command) { return got >= 3 && ack[1] == command && ack[2] == 0x5A; }

// A HID image into a private record: any file with bytes in it (the update record's floor of
// 256 bytes is the flash images'; HID images may be shorter).
bool load_private(const std::string& path, FwInfo& record) {
  FwInit(&record, path);
  return !record.image.empty();
}

}  // namespace

void set_hid_service_for_testing(std::shared_ptr<hid::hid_service> s) {
  hid_device.reset();
  ss_hiddev.reset();
  service_override = std::move(s);
}

std::unique_ptr<hid_handle> RT_hid_open_with_usage_pair(std::uint16_t vid, std::uint16_t pid, std::uint32_t usage_pair) {
  const int want_page = static_cast<int>(usage_pair >> 16), want_usage = static_cast<int>(usage_pair & 0xFFFF);
  std::vector<hvx::platform::device_node> nodes;
  try {
    nodes = service().devices();
  } catch (...) {
    return nullptr;
  }
  for (const auto& node : nodes) {
    const int v = number(node, "VendorID"), p = number(node, "ProductID");
    const bool qualifies = (vid || pid) ? (v == vid && p == pid)
                                        : isInVidPidPool(static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(p));
    auto pairs = node.properties.find("DeviceUsagePairs");
    if (pairs == node.properties.end() || !pairs->is_array()) continue;
    for (const auto& pair : *pairs) {
      const int page = pair.value("DeviceUsagePage", 0), usage = pair.value("DeviceUsage", 0);
      rtTrace("RT: %s, hid->upage=0x%04x, usage=0x%04x, path=%s\n", "RT_hid_open_with_usage_pair", page, usage, node.path.c_str());
      if (!qualifies) continue;
      if (page != want_page || usage != want_usage) {
        std::printf("Usage (%x,%x) NOT match to (%x,%x).. Skip.\n", page, usage, want_page, want_usage);
        continue;
      }
      rtTrace("RT: %s %d, path_to_open: %s\n", "RT_hid_open_with_usage_pair", __LINE__, node.path.c_str());
      std::string error;
      auto connection = service().open(node, error);
      if (!connection) return nullptr;
      return std::make_unique<hid_handle>(std::move(connection));
    }
  }
  return nullptr;
}

std::unique_ptr<hid_handle> hid_open_by_ids(std::uint16_t vid, std::uint16_t pid) {
  std::vector<hvx::platform::device_node> nodes;
  try {
    nodes = service().devices();
  } catch (...) {
    return nullptr;
  }
  for (const auto& node : nodes) {
    const int v = number(node, "VendorID"), p = number(node, "ProductID");
    const bool qualifies = (vid || pid) ? (v == vid && p == pid)
                                        : isInVidPidPool(static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(p));
    if (!qualifies) continue;
    std::string error;
    auto connection = service().open(node, error);
    return connection ? std::make_unique<hid_handle>(std::move(connection)) : nullptr;
  }
  return nullptr;
}

int hid_get_feature_report(hid_handle& h, std::uint8_t report_id, std::uint8_t* data, std::size_t length) {
  std::vector<std::uint8_t> reply;
  std::string error;
  if (!h.connection->get_feature_report(report_id, length, reply, error)) return -1;
  const std::size_t n = std::min(length, reply.size());
  std::memcpy(data, reply.data(), n);
  return static_cast<int>(n);
}

int hid_write(hid_handle& h, const std::uint8_t* data, std::size_t length) {
  if (length == 0) return -1;
  std::string error;
  return h.connection->set_output_report(data[0], std::span<const std::uint8_t>(data, length), error) ? static_cast<int>(length) : -1;
}

int hid_send_feature_report(hid_handle& h, const std::uint8_t* data, std::size_t length) {
  if (length == 0) return -1;
  std::string error;
  return h.connection->set_feature_report(data[0], std::span<const std::uint8_t>(data, length), error) ? static_cast<int>(length) : -1;
}

int hid_read_timeout(hid_handle& h, std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(h.lock);
  hvx::fwu::clock::wait_for(h.arrived, hold, timeout, [&] { return !h.reports.empty() || h.gone; });
  if (h.reports.empty()) return h.gone ? -1 : 0;
  const auto report = std::move(h.reports.front());
  h.reports.pop_front();
  const std::size_t n = std::min(length, report.size());
  std::memcpy(data, report.data(), n);
  return static_cast<int>(n);
}

int HIDOpenDevice(std::uint16_t vid, std::uint16_t pid) {
  if (hid_device) return 0;
  hid_device = RT_hid_open_with_usage_pair(vid, pid, hidUsagePair);
  rtTrace("HID: %s, hiddev: %p\n", "HIDOpenDevice", static_cast<void*>(hid_device.get()));
  return hid_device ? 0 : -19;
}

hid_handle* HIDGetDevice() { return hid_device.get(); }
void HIDCloseDevice() { hid_device.reset(); }

int ss_open_hid_device(std::uint16_t vid, std::uint16_t pid) {
  if (ss_hiddev) return 0;
  ss_hiddev = RT_hid_open_with_usage_pair(vid, pid, ss_hid_usage_pair);
  rtTrace("SS: %s, ss_hiddev: %p\n", "ss_open_hid_device", static_cast<void*>(ss_hiddev.get()));
  return ss_hiddev ? 0 : -19;
}

hid_handle* ss_get_hid_dev() { return ss_hiddev.get(); }
void ss_close_hid_device() { ss_hiddev.reset(); }

int ss_enter_bootloader() {
  if (!ss_hiddev) {
    std::printf("No opened SS HID device!\n");
    return 0;
  }
  std::uint8_t report[10] = {0x06, 0x02, 0x00};
  const int sent = hid_write(*ss_hiddev, report, sizeof report);
  if (sent < 0) return 63;
  rtTrace("SS: %s, Successly sent %d bytes\n", "ss_enter_bootloader", sent);
  return 0;
}

int HIDUpdateFw(const std::string& path) {
  if (!hid_device) return -19;
  FwInfo record;
  if (!load_private(path, record)) return -2;
  std::vector<std::uint8_t> report(72, 0);
  std::uint8_t ack[8] = {};
  hid_handle& h = *hid_device;

  const std::uint8_t erase[8] = {0x06, 0xA2};
  const int erased = hid_write(h, erase, sizeof erase);
  if (erased < 0) {
    std::printf("HID: Error occurred on sending chip-erase cmd: %d\n", erased);
  } else {
    rtTrace("HID: Sent chip-erase cmd report: %d\n", erased);
  }
  const int got = hid_read_timeout(h, ack, sizeof ack, ack_timeout);
  if (good_ack(ack, got, 0xA2))
    rtTrace("HID: Erase Successfully\n");
  else if (got < 3 || (ack[2] == 0x5A && ack[1] != 0xA2))
    std::printf("HID: Failed of hid_read after chip-erase, hr=%d\n", got);
  else
    std::printf("HID: Erase Failed, response=0x%x\n", ack[2]);

  const std::size_t size = record.image.size();
  const std::size_t total = (size + 63) / 64;
  int result = 0;
  std::size_t sent_count = 0;
  for (std::size_t offset = 0; offset < size; offset += 64) {
    const std::size_t n = std::min<std::size_t>(64, size - offset);
    report[0] = 0x06;
    report[1] = 0xA4;
    const std::uint32_t at = static_cast<std::uint32_t>(64 * sent_count);
    std::memcpy(&report[2], &at, 4);
    report[6] = static_cast<std::uint8_t>(n + 4);
    report[7] = 0;
    std::memcpy(&report[8], &record.image[offset], n);
    rtTrace("\n <HID Packet> addr:0x%x length:%d, remain:%d, sent_count:%d\n", at, static_cast<int>(n),
            static_cast<int>(size - offset - n), static_cast<int>(sent_count));
    const int written = hid_write(h, report.data(), report.size());
    if (written < 0) {
      std::printf("\tHID: Error occurred on sending output report in sequence %d! hr=%d\n", static_cast<int>(sent_count), written);
      result = 63;
      break;
    }
    std::printf("\t%d-byte data of output report sent.\n", written);
    if (written < 72)
      std::printf("\t\tHID: WARN: Need to check the output report in sequence %d! hr=%d\n", static_cast<int>(sent_count), written);
    std::memset(ack, 0, 4);
    const int acked = hid_read_timeout(h, ack, sizeof ack, ack_timeout);
    if (acked < 3 || ack[1] != 0xA4) {
      std::printf("\tHID: Error occurred on hid_read in sequence %d, hr=%d\n", static_cast<int>(sent_count), acked);
      result = 62;
      break;
    }
    if (ack[2] != 0x5A)
      std::printf("\tHID: FW Update not Completed due to content response error=0x%x in sequence %d\n", ack[2],
                  static_cast<int>(sent_count));
    ++sent_count;
    std::printf("Successfully sent %d content packets (%0.1f%% complete)\n", static_cast<int>(sent_count),
                100.0 * static_cast<double>(sent_count) / static_cast<double>(total));
  }
  if (result == 0) {
    const std::uint8_t boot[8] = {0x06, 0xA6};
    const int booted = hid_write(h, boot, sizeof boot);
    if (booted < 0) {
      std::printf("HID: Error occurred on the cmd of reboot flash: %d\n", booted);
      result = 63;
    } else {
      rtTrace("HID: Sent cmd of reboot flash report: %d\n", booted);
    }
  }
  return result;
}

int ss_update_Fw_main(const std::string& path) {
  if (!ss_hiddev) return -19;
  FwInfo record;
  if (!load_private(path, record)) return -2;
  std::vector<std::uint8_t> report(521, 0);
  std::uint8_t ack[8] = {};
  hid_handle& h = *ss_hiddev;

  const std::uint8_t erase[10] = {0x06, 0xA2};
  const int erased = hid_write(h, erase, sizeof erase);
  if (erased < 0) {
    std::printf("SS: Error occurred on the cmd of chip-erase: %d\n", erased);
    return 63;
  }
  rtTrace("SS: Sent cmd of chip-erase report: %d\n", erased);
  const int got = hid_read_timeout(h, ack, sizeof ack, ack_timeout);
  if (!good_ack(ack, got, 0xA2)) {
    if (got < 3 || (ack[2] == 0x5A && ack[1] != 0xA2))
      std::printf("SS: Failed of hid_read after chip-erase, hr=%d\n", got);
    else
      std::printf("SS: Erase Failed, response=0x%x\n", ack[2]);
    return 62;
  }
  rtTrace("SS: Erase Successfully\n");
  const std::size_t size = record.image.size();
  const std::size_t total = (size + 511) / 512;
  std::size_t sent_count = 0;
  for (std::size_t offset = 0; offset < size; offset += 512) {
    const std::size_t n = std::min<std::size_t>(512, size - offset);
    std::fill(report.begin(), report.end(), 0);
    report[0] = 0x06;
    report[1] = 0xA4;
    report[2] = 0;
    const std::uint16_t length = static_cast<std::uint16_t>(n + 4);
    std::memcpy(&report[3], &length, 2);
    const std::uint32_t at = static_cast<std::uint32_t>(512 * sent_count);
    std::memcpy(&report[5], &at, 4);
    std::memcpy(&report[9], &record.image[offset], n);
    rtTrace("| content, addr:0x%x length:%d, remain:%d, sent_count:%d\n", at, static_cast<int>(n),
            static_cast<int>(size - offset - n), static_cast<int>(sent_count));
    const int written = hid_send_feature_report(h, report.data(), report.size());
    if (written < 0) {
      std::printf("SS: Error occurred on send_feature_report in sequence %d! hr=%d\n", static_cast<int>(sent_count), written);
      return 64;
    }
    if (written <= 9)
      std::printf("\t\tSS: WARN: Need to check the send_feature_report in sequence %d! hr=%d\n", static_cast<int>(sent_count), written);
    std::memset(ack, 0, 4);
    const int acked = hid_read_timeout(h, ack, sizeof ack, ack_timeout);
    if (acked < 3 || ack[1] != 0xA4) {
      std::printf("SS: Error occurred on hid_read in sequence %d, hr=%d\n", static_cast<int>(sent_count), acked);
      return 62;
    }
    if (ack[2] != 0x5A) {
      std::printf("\nSS: FW Update not Completed due to content response error=0x%x in sequence %d\n", ack[2],
                  static_cast<int>(sent_count));
      return 62;
    }
    ++sent_count;
    std::printf("Successfully sent %d content packets (%0.1f%% complete)\n", static_cast<int>(sent_count),
                100.0 * static_cast<double>(sent_count) / static_cast<double>(total));
  }
  const std::uint8_t boot[8] = {0x06, 0xA8};
  const int booted = hid_write(h, boot, sizeof boot);
  if (booted < 0) {
    std::printf("SS: Error occurred on the cmd of reboot flash: %d\n", booted);
    return 63;
  }
  rtTrace("SS: Sent cmd of reboot flash report: %d\n", booted);
  return 0;
}

}  // namespace rvc
