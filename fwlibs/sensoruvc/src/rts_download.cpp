// The three downloads: firmware into the serial flash keeping the device-info sector (with the
// LED blinking), a whole image into serial flash or EEPROM, and the device-info sector itself.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fwupdaters/common/firmware_file.h"
#include "rts_flash.h"
#include "sensoruvc.h"

namespace rts::uvc {
namespace {

constexpr std::uint32_t min_image = 0x21000;
constexpr std::uint32_t digest_offset = 0x20FE0;
constexpr std::uint32_t kept_sector = 0x1F000;
constexpr std::uint32_t sector_size = 0x1000;

// Chips that need no write to 0xFF92 before a download.
bool download_ready_chip(std::uint16_t id) {
  return id == 0x0080 || id == 0x0081 || (id >= 0x0083 && id <= 0x0088) || (id >= 0x1000 && id <= 0x1002) ||
         (id >= 0x3000 && id <= 0x3002) || (id >= 0x6000 && id <= 0x6002) || id == 0x7000;
}

// An image buffer the library counts as its own.
struct image_buffer {
  std::vector<std::uint8_t> bytes;
  image_buffer() { count_allocation(); }
  ~image_buffer() { count_release(this); }
};

void report(int percent) {
  auto& s = state();
  if (s.progress != nullptr) s.progress(s.progress_context, percent);
}

bool sha256(const std::uint8_t* data, std::size_t length, std::uint8_t out[32]) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  unsigned n = 0;
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 && EVP_DigestUpdate(ctx, data, length) == 1 &&
                  EVP_DigestFinal_ex(ctx, out, &n) == 1 && n == 32;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Reads the firmware file whole and checks its length and digest. It runs before the camera is
// reset into ROM mode, so that a file that is no firmware leaves a running camera as it was,
// found under its own ids by the next run.
int rts_load_fw_file(const char* path, image_buffer& image, bool& eeprom) {
  // A regular file only (a folder has no size to read); its size bounded before the buffer.
  ::util::firmware_file file;
  if (path == nullptr || !file.open(path) || file.size() == 0) {
    if (file.failure() == ::util::firmware_file_failure::too_large)
      rts_log(log_info, "cannot alloc mem in, at %s\n", "rts_fetch_fw_bin");
    else
      rts_log(log_error, "get file size fail, at %s\n", "rts_fetch_fw_bin");
    rts_log(log_info, "fetch firmware file fail\n");
    return rts_status_failed;
  }
  try {
    image.bytes.resize(static_cast<std::size_t>(file.size()));
  } catch (const std::bad_alloc&) {
    rts_log(log_info, "cannot alloc mem in, at %s\n", "rts_fetch_fw_bin");
    rts_log(log_info, "fetch firmware file fail\n");
    return rts_status_failed;
  }
  if (!file.read_at(0, image.bytes.data(), image.bytes.size())) {
    rts_log(log_info, "fetch firmware file fail\n");
    return rts_status_failed;
  }
  auto& bin = image.bytes;
  if (bin.size() < 15) {
    rts_log(log_error, "invalid fw length");
    return rts_short_file;
  }
  eeprom = bin[0] == 0x12 && bin[1] == 0xA5 && bin[12] == 3 && bin[13] == 8 && bin[14] == 9;
  if (bin.size() < min_image) {
    rts_log(log_error, "invalid fw length");
    return rts_short_file;
  }
  std::uint8_t saved[32], digest[32];
  std::memcpy(saved, &bin[digest_offset], 32);
  std::memset(&bin[digest_offset], 0xFF, 32);
  if (!sha256(bin.data(), bin.size(), digest) || std::memcmp(saved, digest, 32) != 0) {
    rts_log(log_error, "crc error");
    return rts_digest_mismatch;
  }
  return rts_ok;
}

// The loaded image's way into the chip: with a running camera resets it into download mode
// (result 0), in ROM mode leaves it there (result 1); negative on failure.
int rts_fetch_fw_bin(rts_device_handle* h, bool eeprom, std::uint16_t* chip_id) {
  std::uint16_t id = 0;
  if (const int r = rts_read_chip_id(h, id); r != 0) {
    rts_log(log_info, "dlfw reset fail, ret:%d\n", r);
    return r;
  }
  if (!download_ready_chip(id) && rts_write_xmem(h, reg_download, 1) != 0) {
    rts_log(log_info, "dlfw reset fail, ret:%d\n", rts_write_failed);
    return rts_write_failed;
  }
  if (chip_id != nullptr) {
    if (const int r = rts_read_chip_id(h, id); r != 0) {
      rts_log(log_info, "read mem fail, ret%d\n", r);
      return r;
    }
    *chip_id = id;
  }
  const int run = rts_check_reset(h);
  if (run == rts_status_failed) return rts_status_failed;
  if (run == rts_ok) {
    rts_log(log_error, "run at rom code, don't need reset\n");
    return 1;
  }
  return rts_vendor_out(h, 0x01, eeprom ? 3 : 2, 7) == 0 ? 0 : rts_reset_failed;
}

// Resets a running camera into ROM mode (reporting the two values), forgets its handle and
// waits until the camera is listed again at its location.
int enter_rom_mode(int wait_ms, int after_reset, int after_drop, bool& reset_sent, located& where) {
  auto& s = state();
  reset_sent = false;
  if (rts_check_reset(s.current) != 0) {
    if (const int r = rts_vendor_out(s.current, 0x01, 0, 7); r != 0) {
      rts_log(log_info, "Reset device fail!\n");
      return r;
    }
    reset_sent = true;
    report(after_reset);
    pause_ms(1000);
    rts_drop_handle(s.current);
    report(after_drop);
  }
  where = rts_wait_reenumeration(wait_ms);
  if (where.code == rts_lost && wait_ms >= 200) rts_log(log_info, "Lost device after reset!\n");
  return where.code;
}

// The start of every download once its camera passed the not-open check: the progress slot,
// ROM mode and the camera located again.
int begin_download(SensorUvcProgress progress, void* context, int wait_ms, int after_reset,
                   int after_drop, bool& reset_sent, located& where) {
  state().progress = progress;
  state().progress_context = context;
  return enter_rom_mode(wait_ms, after_reset, after_drop, reset_sent, where);
}

// The final restart's wait and reopening, the new current handle.
int reopen_after_restart(int wait_ms, const char* list_failure) {
  pause_ms(1000);
  return rts_reopen_current(wait_ms, list_failure);
}

}  // namespace

}  // namespace rts::uvc

using namespace rts::uvc;

extern "C" {

int DEV_DownloadReserveMiroloInfo(int index, const char* firmware_path, int sector_address, int wait_ms,
                                  SensorUvcProgress progress, void* context) {
  if (const int r = rts_check_open(index); r != 0) return r;
  image_buffer image;
  bool eeprom = false;
  if (const int r = rts_load_fw_file(firmware_path, image, eeprom); r < 0) {
    rts_log(log_info, "download pre process fail.\n");
    return r;
  }
  bool reset_sent = false;
  located where;
  if (const int r = begin_download(progress, context, wait_ms, 20, 25, reset_sent, where); r != 0) return r;
  report(30);
  rts_device_handle* dl = rts_open_located(where);
  if (dl == nullptr) {
    rts_log(log_info, "Open device after reset fail!\n");
    return rts_lost;
  }
  std::uint8_t light = 0;
  if (rts_read_xmem(dl, reg_white_light, 1, &light) != 0) light = 0;
  if (const int r = rts_write_xmem(dl, reg_white_light, static_cast<std::uint8_t>(light & ~0x01)); r != 0) {
    rts_log(log_info, "turn off white light fail.\n");
    rts_close_device(dl);
    return r;
  }
  led_blinker led;
  led.start(dl);
  auto fail = [&](int code) {
    led.stop();
    rts_close_device(dl);
    return code;
  };
  if (const int r = rts_fetch_fw_bin(dl, eeprom, nullptr); r < 0) {
    rts_log(log_info, "download pre process fail.\n");
    return fail(r);
  }
  if (const int r = rts_spi_sf_disable_wp(dl); r < 0) {
    std::printf("disable wp fail,ret = %d\n", r);
    std::fflush(stdout);
    return fail(r);
  }
  const auto& bin = image.bytes;
  const auto length = static_cast<std::uint32_t>(bin.size());
  const auto info = static_cast<std::uint32_t>(sector_address);
  int percent = 35;
  report(percent);
  for (std::uint32_t sector = 0; sector < length; sector += sector_size) {
    if (sector == info || sector == kept_sector) continue;
    rts_sf_erase_sector(dl, sector);  // the final verification catches a failed erase
    report(++percent);
  }
  const std::uint32_t rest = info + sector_size;
  if (rts_sf_write(dl, 0, kept_sector, bin.data()) != 0 ||
      (rest < length && rts_sf_write(dl, rest, length - rest, bin.data() + rest) != 0)) {
    rts_log(log_error, "write sector fail\n");
    return fail(rts_write_failed);
  }
  if (rts_vendor_out(dl, 0x34, 0, 0) != 0) {
    rts_log(log_error, "write tag fail\n");
    return fail(rts_write_failed);
  }
  if (const int r = rts_spi_sf_enable_wp(dl); r != 0) {
    rts_log(log_error, "enable wp fail\n");
    return fail(r);
  }
  report(95);
  {
    image_buffer readback;
    int r = rts_ok;
    try {
      readback.bytes.resize(length);
    } catch (const std::bad_alloc&) {
      r = rts_no_memory;
    }
    if (r == 0 && rts_sf_read_slices(dl, 0, length, readback.bytes.data()) != 0) r = rts_read_failed;
    if (r == 0) {
      auto expected = bin;
      for (std::uint32_t keep : {kept_sector, info}) {
        if (keep >= length) continue;
        const std::uint32_t n = std::min(sector_size, length - keep);
        std::memset(&expected[keep], 0xFF, n);
        std::memset(&readback.bytes[keep], 0xFF, n);
      }
      if (expected != readback.bytes) r = rts_running;
    }
    if (r != 0) {
      rts_log(log_error, "verify data fail\n");
      return fail(r);
    }
  }
  if (const int r = rts_vendor_out(dl, 0x22, 0, 0); r != 0) {
    rts_log(log_error, "reset device fail\n");
    return fail(r);
  }
  if (const int r = reopen_after_restart(wait_ms, "list device fail\n"); r != 0) return fail(r);
  led.stop();
  rts_close_device(dl);
  report(100);
  return rts_ok;
}

int DEV_Download(int index, const char* firmware_path, int wait_ms, SensorUvcProgress progress, void* context) {
  if (const int r = rts_check_open(index); r != 0) return r;
  image_buffer image;
  bool eeprom = false;
  if (const int r = rts_load_fw_file(firmware_path, image, eeprom); r < 0) {
    rts_log(log_error, "download pre process fail\n");
    std::fputs("----:Download fw fail\n", stdout);
    std::fflush(stdout);
    rts_log(log_info, "Download FW fail!\n");
    return r;
  }
  bool reset_sent = false;
  located where;
  if (const int r = begin_download(progress, context, wait_ms, 30, 40, reset_sent, where); r != 0) return r;
  report(reset_sent ? 50 : 20);
  std::fputs("----:Download firmware begin\n", stdout);
  std::fflush(stdout);
  rts_log(log_info, "open device by vid and pid\n");
  rts_device_handle* h = rts_open_located(where);
  if (h == nullptr) {
    rts_log(log_error, "open device fail\n");
    rts_log(log_info, "Download FW fail!\n");
    return rts_open_failed;
  }
  std::uint16_t chip = 0;
  int result = rts_fetch_fw_bin(h, eeprom, &chip);
  if (result < 0) {
    rts_log(log_error, "download pre process fail\n");
  } else if (result == 0) {
    rts_drop_handle(h);
    h = nullptr;
    pause_ms(1000);
    std::fputs("--Reset to Download mode\n", stdout);
    std::fflush(stdout);
    for (int attempt = 0; attempt < 52 && h == nullptr; ++attempt) {
      h = rts_open_device(chip, 0, 0, open_mode::by_chip_id);
      if (h == nullptr) pause_ms(1000);
    }
    if (h != nullptr) {
      rts_log(log_info, "open update success\n");
    } else {
      rts_log(log_error, "open device fail\n");
      result = rts_open_failed;
    }
  }
  auto& bin = image.bytes;
  if (result >= 0) {
    result = rts_ok;
    rts_log(log_info, eeprom ? "i2c eeprom\n" : "spi sf flash\n");
    const auto length = static_cast<std::uint32_t>(bin.size());
    auto write = [&](std::uint32_t n, const std::uint8_t* data) {
      return eeprom ? rts_eeprom_write(h, 0, n, data) : rts_sf_write(h, 0, n, data);
    };
    auto read = [&](std::uint32_t n, std::uint8_t* data) {
      return eeprom ? rts_eeprom_read(h, 0, n, data) : rts_sf_read(h, 0, n, data);
    };
    int waited = 0;
    while (waited < 52 && rts_check_reset(h) != 0) {
      pause_ms(300);
      ++waited;
    }
    if (waited == 52) {
      rts_log(log_error, "check reset status fail\n");
      result = rts_wait_failed;
    }
    if (result == 0) {
      result = eeprom ? rts_eeprom_disable_wp(h) : rts_spi_sf_disable_wp(h);
      if (result != 0) rts_log(log_error, "disable wp fail\n");
    }
    if (result == 0 && !eeprom && rts_vendor_out(h, 0x32, 0, 0) != 0) {
      rts_log(log_error, "erase sf chip fail\n");
      result = rts_erase_failed;
    }
    if (result == 0) {
      bin[0xFFE] = bin[0xFFF] = 0xFF;
      if (write(length, bin.data()) != 0) {
        rts_log(log_error, "write %s fail\n", eeprom ? "eeprom" : "spi sf");
        result = rts_write_failed;
      }
    }
    if (result == 0) {
      image_buffer readback;
      readback.bytes.resize(length);
      if (read(length, readback.bytes.data()) != 0)
        result = rts_read_failed;
      else if (readback.bytes != bin)
        result = rts_running;
      if (result != 0) rts_log(log_error, "download verify fail\n");
    }
    if (result == 0) {
      std::uint8_t tag = 0x12;
      if ((eeprom ? rts_eeprom_write(h, 0, 1, &tag) : rts_vendor_out(h, 0x34, 0, 0)) != 0) {
        rts_log(log_error, "write tag fail\n");
        result = rts_write_failed;
      }
    }
    if (result == 0) {
      result = eeprom ? rts_eeprom_enable_wp(h) : rts_spi_sf_enable_wp(h);
      if (result != 0) rts_log(log_error, "enable wp fail\n");
    }
    if (result == 0 && rts_vendor_out(h, 0x22, 0, 0) != 0) {
      rts_log(log_error, "reset to rom fail\n");
      result = rts_reset_failed;
    }
  }
  if (h != nullptr) rts_close_device(h);
  if (result != 0) {
    std::fputs("----:Download fw fail\n", stdout);
    std::fflush(stdout);
    rts_log(log_info, "Download FW fail!\n");
    return result;
  }
  std::fputs("----:Download fw success\n", stdout);
  std::fflush(stdout);
  report(100);
  return reopen_after_restart(wait_ms, "list device fail\n");
}

int DEV_DownloadMiroloInfo(int index, int vendor_id, int product_id, int data, const char* string1,
                           const char* string2, const char* string3, int sector_address, int wait_ms,
                           SensorUvcProgress progress, void* context) {
  if (const int r = rts_check_open(index); r != 0) return r;
  bool reset_sent = false;
  located where;
  if (const int r = begin_download(progress, context, wait_ms, 30, 40, reset_sent, where); r != 0) return r;
  report(50);
  std::fputs("----:Download mirolo info begin\n", stdout);
  std::fflush(stdout);
  rts_log(log_info, "open device by vid and pid\n");
  rts_device_handle* h = rts_open_located(where);
  auto failed = [&](int code, const char* line) {
    if (line != nullptr) rts_log(log_error, "%s", line);
    rts_log(log_info, "Download mirolo info fail!\n");
    if (h != nullptr) rts_close_device(h);
    return code;
  };
  if (h == nullptr) return failed(rts_open_failed, "open device fail\n");
  const auto address = static_cast<std::uint32_t>(sector_address);
  image_buffer sector;
  sector.bytes.resize(sector_size);
  if (rts_sf_read(h, address, sector_size, sector.bytes.data()) != 0) return failed(rts_read_failed, "read sector fail\n");
  if (const int r = rts_spi_sf_disable_wp(h); r != 0) {
    std::printf("disable wp fail,ret = %d\n", r);
    std::fflush(stdout);
    return failed(rts_erase_failed, "erase sector fail\n");
  }
  if (rts_sf_erase_sector(h, address) != 0 || rts_spi_sf_enable_wp(h) != 0)
    return failed(rts_erase_failed, "erase sector fail\n");
  auto& b = sector.bytes;
  b[256] = static_cast<std::uint8_t>(vendor_id);
  b[257] = static_cast<std::uint8_t>(vendor_id >> 8);
  b[258] = static_cast<std::uint8_t>(product_id);
  b[259] = static_cast<std::uint8_t>(product_id >> 8);
  b[260] = static_cast<std::uint8_t>(data);
  const char* strings[3] = {string1, string2, string3};
  for (int i = 0; i < 3; ++i) {
    const std::size_t n = strings[i] ? std::strlen(strings[i]) : 0;
    if (n == 0) continue;
    const std::size_t slot = 512 + 256 * static_cast<std::size_t>(i);
    const std::size_t kept = std::min<std::size_t>(n, 253);
    b[slot] = static_cast<std::uint8_t>(kept + 2);
    b[slot + 1] = 3;
    std::memcpy(&b[slot + 2], strings[i], kept);
  }
  if (rts_sf_write(h, address, sector_size, b.data()) != 0)
    return failed(rts_write_failed, "write sector fail\n");
  image_buffer readback;
  readback.bytes.resize(sector_size);
  if (rts_sf_read(h, address, sector_size, readback.bytes.data()) != 0) return failed(rts_read_failed, "read sector fail\n");
  if (readback.bytes != b) return failed(rts_erase_failed, "verify sector fail\n");
  if (rts_vendor_out(h, 0x22, 0, 0) != 0) {
    rts_log(log_error, "reset to rom fail\n");
    std::fputs("----:Download mirolo info fail\n", stdout);
    std::fflush(stdout);
    return failed(rts_reset_failed, nullptr);
  }
  rts_close_device(h);
  h = nullptr;
  std::fputs("----:Download mirolo info success\n", stdout);
  std::fflush(stdout);
  report(100);
  return reopen_after_restart(wait_ms, "List device fail!\n");
}

}  // extern "C"
