// The six exported functions: a fresh facade per call, the operation on the global queue, and
// the calling thread polling progress and delivering the events.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/system_log/system_log.h"
#include "tarsk/libtarsk.h"
#include "tarsk/ota.hpp"

#define TARSK_EXPORT __attribute__((visibility("default")))

namespace {

using callback_type = void (*)(int, void*);

std::atomic<callback_type> event_callback{nullptr};
std::mutex current_mutex;
std::shared_ptr<tarsk::ZV_HID_FWU> current_updater;
std::atomic<int> spp_progress{0};

std::shared_ptr<tarsk::ZV_HID_FWU> new_facade() {
  auto facade = std::make_shared<tarsk::ZV_HID_FWU>();
  std::shared_ptr<tarsk::ZV_HID_FWU> previous;
  {
    std::lock_guard lock(current_mutex);
    previous = std::exchange(current_updater, facade);
  }
  return facade;
}

void emit(int event, void* data) {
  if (auto cb = event_callback.load()) cb(event, data);
}

std::string text_of(const char* id) { return id ? std::string(id) : std::string(); }

static_assert(aw_largest_image_file == tarsk::ReadImageFile::largest_file_size);

// The library's copy of the caller's file. A file larger than any flash is not copied: the
// facade refuses it by its length alone.
std::shared_ptr<std::vector<std::uint8_t>> copy_of(const void* image, unsigned long length) {
  auto copy = std::make_shared<std::vector<std::uint8_t>>();
  if (length > 0 && image && length <= aw_largest_image_file)
    copy->assign(static_cast<const std::uint8_t*>(image), static_cast<const std::uint8_t*>(image) + length);
  return copy;
}

void unpack(long long version, unsigned char* major, unsigned char* minor, unsigned short* build) {
  const auto v = static_cast<std::uint32_t>(version);
  if (major) *major = static_cast<unsigned char>(v >> 24);
  if (minor) *minor = static_cast<unsigned char>(v >> 16);
  if (build) *build = static_cast<unsigned short>(v & 0xFFFF);
}

int run_update(const char* id, const void* image, unsigned long length, bool bluetooth) {
  try {
    auto facade = new_facade();
    const std::string target = text_of(id);
    auto copy = copy_of(image, length);
    // The task's own result cell: a late task never writes another call's.
    auto result = std::make_shared<std::atomic<int>>(-5);
    auto update_running = std::make_shared<std::atomic<bool>>(true);
    if (bluetooth) spp_progress = 0;
    // The caller's length, also for a file that was not copied.
    const auto size = static_cast<long long>(std::min<unsigned long>(length, std::numeric_limits<long long>::max()));
    tarsk::post_global([facade, target, copy, size, result, bluetooth, update_running] {
      hvx::platform::system_log::syslog(LOG_NOTICE, bluetooth ? "aw_bt_spp_start_fwu" : "call aw_hid_ota_start_fwu");
      int code = -1;
      try {
        code = static_cast<int>(bluetooth ? facade->zv_bt_spp_start_fwu(target, copy->data(), size)
                                          : facade->zv_hid_ota_start_fwu(target, copy->data(), size));
      } catch (...) {
      }
      result->store(code);
      // The Bluetooth caller waits running the main queue, the dongle's caller polls the flag.
      if (bluetooth)
        tarsk::post_main([update_running] { *update_running = false; });
      else
        *update_running = false;
    });
    hvx::platform::system_log::syslog(LOG_NOTICE, "call getProgress");
    int last = -1;
    while (*update_running) {
      if (bluetooth) {
        tarsk::run_main_for(std::chrono::milliseconds(100));
        spp_progress = facade->getProgressSPP();
        const int now = spp_progress;
        if (now > last) {
          int shown = now;
          emit(1, &shown);
          last = now;
        }
      } else {
        tarsk::sleep_ms(100);
        int now = facade->getProgressHID();
        if (now > last) {
          emit(1, &now);
          last = now;
        }
      }
    }
    const int code = result->load();
    if (code == 0) emit(2, nullptr);
    return code;
  } catch (...) {
    return -1;
  }
}

}  // namespace

TARSK_EXPORT int aw_set_event_callback_via_bt(void (*callback)(int, void*)) {
  event_callback = callback;
  return 0;
}

TARSK_EXPORT int aw_set_event_callback_via_dongle(void (*callback)(int, void*)) {
  event_callback = callback;
  return 0;
}

TARSK_EXPORT int aw_start_fwu_via_dongle(const char* id, void* image, unsigned long length) {
  return run_update(id, image, length, false);
}

TARSK_EXPORT int aw_start_fwu_via_bt(const char* id, void* image, unsigned long length) {
  return run_update(id, image, length, true);
}

TARSK_EXPORT int aw_get_firmware_version_via_dongle(const char* id, unsigned char* major, unsigned char* minor, unsigned short* build) {
  try {
    auto facade = new_facade();
    const long long version = facade->zv_hid_get_device_minversion(text_of(id));
    if (version == -1) return -1;
    unpack(version, major, minor, build);
    return 0;
  } catch (...) {
    return -1;
  }
}

TARSK_EXPORT int aw_get_firmware_version_via_bt(const char* id, unsigned char* major, unsigned char* minor, unsigned short* build) {
  try {
    auto facade = new_facade();
    // The task keeps its facade and its own result and flag: one that outlives the wait writes
    // nothing a later call reads.
    auto result = std::make_shared<std::atomic<long long>>(-1);
    auto pending = std::make_shared<std::atomic<bool>>(true);
    const std::string target = text_of(id);
    tarsk::post_global([facade, target, result, pending] {
      result->store(facade->zv_spp_get_device_minversion(target));
      tarsk::post_main([pending] { *pending = false; });
    });
    for (int i = 0; i < 300 && *pending; ++i) tarsk::run_main_for(std::chrono::milliseconds(100));
    const long long version = result->load();
    if (version == -1) return -1;
    unpack(version, major, minor, build);
    return 0;
  } catch (...) {
    return -1;
  }
}
