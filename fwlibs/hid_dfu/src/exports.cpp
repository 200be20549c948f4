// libHidDfu's C functions: the target, the DFU file with its suffix, the log and the download.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "HidDfu.h"
#include "common/util/utf8_text.h"
#include "dfu_transfer.h"
#include "fwupdaters/common/device_id.h"
#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/common/log_file.h"
#include "fwupdaters/halvo_dongle/hid_dfu/dfu_firmware.h"
#include "platform/usb/usb_service.hpp"

int SUPPLIER_RESULT_SUCCESS = 0;

namespace {

struct library_state {
  std::mutex mutex;
  std::FILE* log = nullptr;
};

library_state& state() {
  static library_state s;
  return s;
}

// Shown printable: a line may carry a path or a device's serial number.
void log_line(const std::string& line) {
  std::lock_guard lock(state().mutex);
  if (state().log == nullptr) return;
  std::fprintf(state().log, "hid_dfu: %s\n", hvx::util::printable_line(line).c_str());
  std::fflush(state().log);
}

bool parse_target(const char* text, hid_dfu::target& out) {
  if (text == nullptr) return false;
  unsigned short vendor = 0, product = 0;
  std::string serial;
  if (!util::parse_device_id(text, vendor, product, serial)) return false;
  out = {vendor, product, serial};
  return true;
}

// The DFU device the target names on the USB service; logs when there is none.
std::optional<hid_dfu::found_device> find_target_device(hvx::platform::usb::usb_service* usb, const hid_dfu::target& t,
                                                        const char* target, bool also_in_dfu_mode) {
  auto found = usb ? hid_dfu::find_device(*usb, t, also_in_dfu_mode) : std::nullopt;
  if (!found) log_line(std::string("no DFU device ") + target);
  return found;
}

// Foundation code never throws past the C interface: anything escaping becomes the code given.
template <typename Body>
int guarded(int failure, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    log_line(std::string("failed: ") + e.what());
  } catch (...) {
    log_line("failed");
  }
  return failure;
}

}  // namespace

extern "C" {

int supplier_init(const char* log_path) {
  return guarded(SUPPLIER_RESULT_FILE, [&] {
    std::lock_guard lock(state().mutex);
    if (state().log) {
      std::fclose(state().log);
      state().log = nullptr;
    }
    if (log_path == nullptr || *log_path == '\0') return SUPPLIER_RESULT_SUCCESS;
    state().log = util::open_log_stream(log_path);
    return state().log ? SUPPLIER_RESULT_SUCCESS : SUPPLIER_RESULT_FILE;
  });
}

int supplier_read_fw_version(const char* target, char* buffer, int size) {
  return guarded(SUPPLIER_RESULT_DEVICE, [&] {
    hid_dfu::target t;
    if (!parse_target(target, t) || buffer == nullptr || size < 5) return SUPPLIER_RESULT_TARGET;
    auto usb = hvx::platform::usb::shared_usb_service();
    auto found = find_target_device(usb.get(), t, target, false);
    if (!found) return SUPPLIER_RESULT_DEVICE;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%x.%02x", found->bcd_device >> 8, found->bcd_device & 0xFF);
    return SUPPLIER_RESULT_SUCCESS;
  });
}

int supplier_firmware_update(const char* target, const char* firmware_path, supplier_progress_callback progress) {
  return guarded(SUPPLIER_RESULT_TRANSFER, [&] {
    hid_dfu::target t;
    if (!parse_target(target, t)) return SUPPLIER_RESULT_TARGET;
    util::firmware_file opened;
    if (firmware_path == nullptr || !opened.open(firmware_path, bk::DfuFirmware::kMaxFileSize) ||
        opened.size() < bk::DfuFirmware::kSuffixSize) {
      log_line(std::string("cannot read the DFU file ") + (firmware_path ? firmware_path : ""));
      return SUPPLIER_RESULT_FILE;
    }
    // The suffix and its CRC are checked before anything is sent.
    bk::DfuFirmware file;
    if (!file.load(opened, false)) {
      log_line(std::string("the DFU suffix of ") + firmware_path + " is wrong");
      return SUPPLIER_RESULT_SUFFIX;
    }
    // A file of its suffix alone holds nothing to download: the device is not detached for it.
    if (file.size() == 0) {
      log_line(std::string("the DFU file ") + firmware_path + " holds no firmware");
      return SUPPLIER_RESULT_FILE;
    }
    const std::vector<std::uint8_t> payload(file.data(), file.data() + file.size());
    auto usb = hvx::platform::usb::shared_usb_service();
    // An update also takes the target's device where an update cut short left it in DFU mode.
    auto found = find_target_device(usb.get(), t, target, true);
    if (!found) return SUPPLIER_RESULT_DEVICE;
    return hid_dfu::download(*usb, *found, payload, [progress](int p) { if (progress) progress(p); }, log_line);
  });
}

}  // extern "C"
