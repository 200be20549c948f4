// The headset OTA update.
#include "fwupdaters/vortel/updater_0503.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/util/fwu_clock.h"
#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/vortel/adapter.h"
#include "fwupdaters/vortel/fwu_features.h"
#include "hardware_device/log_manager.hpp"

namespace hvx {

namespace {

using hardware_device::LogManager;
using ota_feature = vortelpp::Feature0503iHeadsetOTA;

constexpr int feature_timeout = 5000;
constexpr std::size_t image_request_header = 7;  // sequence, offset (4), length (2)

bool fail(const char* log_line, const std::string& text) {
  LogManager::log(hardware_device::LOG_SEVERITY_ERROR, "%s", log_line);
  std::cerr << "> " << text << std::endl;
  return false;
}

bool file_error(const std::string& path) {
  LogManager::log(hardware_device::LOG_SEVERITY_ERROR, "[Adapter] Error reading FW file: %s\n", path.c_str());
  std::cerr << "> Error reading FW file: " << path << std::endl;
  return false;
}

// The next `count` image bytes from `offset`; false when the file does not hold them.
bool read_exactly(util::firmware_file& file, std::uint64_t offset, std::vector<std::uint8_t>& bytes, std::size_t count) {
  bytes.assign(count, 0);
  return count == 0 || file.read_at(offset, bytes.data(), count);
}

// Waits for the rest of one second (on the scaled clock) that began at `start`.
void end_of_pace(hvx::fwu::clock::time_point start) {
  std::this_thread::sleep_until(start + hvx::fwu::clock::scaled(std::chrono::seconds(1)));
}

}  // namespace

updater_0503::~updater_0503() {
  if (device) device->deinit();
}

bool updater_0503::init(bool reopen) {
  bool reconnected = false;
  device = create_device(nullptr, reopen, reconnected);
  return device != nullptr;
}

bool updater_0503::read_fw_version(std::string& version) {
  version = read_components_version(*device);
  return true;
}

bool updater_0503::run_fw_update(const std::string& firmware, std::function<void(int)> progress) {
  LogManager::log(hardware_device::LOG_SEVERITY_INFO, "[Adapter] Perform OTA update from FW file: %s\n", firmware.c_str());
  if (firmware.empty()) return fail("[Adapter] No file path!\n", "No file path!");
  auto ota = get_feature<ota_feature>(*device, feature_timeout);
  if (!ota) return fail("[Adapter] Error initializing OTA Vortel++ feature!\n", "Error initializing OTA Vortel++ feature!");
  // A regular file only: a folder or a device node is never sent as an all-zero header.
  util::firmware_file file;
  if (!file.open(firmware)) return file_error(firmware);
  std::vector<std::uint8_t> header(header_size, 0);
  const auto present = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), header_size));
  if (!file.read_at(0, header.data(), present)) return file_error(firmware);
  const std::uint32_t image_size = static_cast<std::uint32_t>(header[4]) << 24 | static_cast<std::uint32_t>(header[5]) << 16 |
                                   static_cast<std::uint32_t>(header[6]) << 8 | header[7];
  // The header's size must be there: bytes the file does not hold are never flashed.
  if (file.size() < header_size + static_cast<std::uint64_t>(image_size)) return file_error(firmware);

  ota->abortOTA();
  bool busy = false;
  if (!ota->startOTA(busy)) {
    const std::string why = busy ? "Device is busy!" : "Unknown error!";
    LogManager::log(hardware_device::LOG_SEVERITY_ERROR, "[Adapter] Error starting OTA: %s\n", why.c_str());
    std::cerr << "> Error starting OTA: " << why << std::endl;
    return false;
  }
  bool accepted = false;
  std::uint16_t max_chunk = 0;
  if (!ota->sendFileHeader(static_cast<std::uint8_t>(header_size), 0, header, accepted, max_chunk) || !accepted ||
      max_chunk == 0)
    return fail("[Adapter] Error while sending a header!\n", "Error while sending a header!");

  auto room = static_cast<std::uint16_t>(device->maxWriteLen() - 6);
  if (device->bus() == hardware_device::DeviceBus::BLUETOOTH) room = static_cast<std::uint16_t>(room - 2);
  const std::uint16_t own = room > image_request_header ? static_cast<std::uint16_t>(room - image_request_header) : 0;
  const std::uint16_t chunk = std::min(own, max_chunk);
  // A write length with no room for image bytes would never move the upload on.
  if (chunk == 0) return fail("[Adapter] Error while sending a header!\n", "Error while sending a header!");
  const std::uint32_t full = image_size / chunk;
  const std::uint32_t rest = image_size % chunk;

  int last_progress = -1;
  std::vector<std::uint8_t> data;
  for (std::uint32_t step = 0; step < full; ++step) {
    if (!read_exactly(file, header_size + std::uint64_t{step} * chunk, data, chunk)) return file_error(firmware);
    std::uint8_t echoed = 0;
    const auto sequence = static_cast<std::uint8_t>(step % 255);
    if (!ota->downloadImgData(sequence, step * chunk, data, echoed)) {
      LogManager::log(hardware_device::LOG_SEVERITY_ERROR, "[Adapter] Sending image data to device is failed, step = %d\n",
                      static_cast<int>(step));
      std::cerr << "> Sending image data to device is failed, step = " << step << std::endl;
      return false;
    }
    if (echoed != sequence) {
      LogManager::log(hardware_device::LOG_SEVERITY_ERROR,
                      "[Adapter] Error while sending image data: returned sequence from device is not correct. Expected: "
                      "%d. Actual: %d\n",
                      sequence, echoed);
      std::cerr << "> Error while sending image data: returned sequence from device is not correct. Expected: "
                << static_cast<int>(sequence) << ". Actual: " << static_cast<int>(echoed) << std::endl;
      return false;
    }
    const int p = static_cast<int>(static_cast<double>(step) / full * 100);
    if (p != last_progress) {
      LogManager::log(hardware_device::LOG_SEVERITY_INFO, "[Adapter] OTA reported progress: %d%%\n", p);
      if (progress) progress(p);
      last_progress = p;
    }
  }
  if (!read_exactly(file, header_size + std::uint64_t{full} * chunk, data, rest)) return file_error(firmware);
  std::uint8_t ignored = 0;
  const auto last_sequence = static_cast<std::uint8_t>((full + full / 255 + 1) % 256);
  if (!ota->downloadImgData(last_sequence, full * chunk, data, ignored))
    return fail("[Adapter] Error while sending image data on last part of data!\n",
                "Error while sending image data on last part of data!");
  std::uint8_t reboot_seconds = 0;
  if (!ota->sendEOF(reboot_seconds)) return fail("[Adapter] Error while sending EOF!\n", "Error while sending EOF!");
  const int timeout = reboot_seconds + 30;
  file.close();
  ota.reset();
  device->deinit();
  device.reset();
  LogManager::log(hardware_device::LOG_SEVERITY_INFO, "[Adapter] Rebooting the device with timeout: %d sec\n", timeout);
  if (progress) progress(-1);
  return await_confirmation(timeout);
}

bool updater_0503::await_confirmation(int timeout) {
  bool seen_gone = false;
  bool reconnected = false;
  for (int i = 0; i < timeout; ++i) {
    const auto pace = hvx::fwu::clock::now();
    device = create_device(nullptr, true, reconnected);
    if (!device) {
      LogManager::log(hardware_device::LOG_SEVERITY_INFO, "[Adapter] Device is disconnected\n");
      reconnected = true;
      seen_gone = true;
      end_of_pace(pace);
      continue;
    }
    if (seen_gone) {
      if (auto ota = get_feature<ota_feature>(*device, feature_timeout)) {
        LogManager::log(hardware_device::LOG_SEVERITY_INFO, "[Adapter] Waiting for the confirmation event\n");
        struct one_shot {
          std::mutex mutex;
          std::condition_variable arrived;
          std::optional<std::uint8_t> code;
        };
        auto result = std::make_shared<one_shot>();
        ota->subscribe([result](std::uint8_t code) {
          std::lock_guard guard(result->mutex);
          if (!result->code) result->code = code;
          result->arrived.notify_all();
        });
        std::optional<std::uint8_t> code;
        {
          std::unique_lock guard(result->mutex);
          hvx::fwu::clock::wait_for(result->arrived, guard, std::chrono::seconds(5), [&] { return result->code.has_value(); });
          code = result->code;
        }
        ota->unsubscribe();
        if (code) {
          if (*code == 1) {
            LogManager::log(hardware_device::LOG_SEVERITY_INFO, "[Adapter] OTA is successfully completed!\n");
            return true;
          }
          LogManager::log(hardware_device::LOG_SEVERITY_ERROR, "[Adapter] OTA confirmation failed with event code: %d\n",
                          *code);
          std::cerr << "> OTA confirmation failed with event code: " << static_cast<int>(*code) << std::endl;
          return false;
        }
      }
    }
    device->deinit();
    device.reset();
    end_of_pace(pace);
  }
  return fail("[Adapter] Could not receive the confirmation status!\n", "Could not receive the confirmation status!");
}

}  // namespace hvx
