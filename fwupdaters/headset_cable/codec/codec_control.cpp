// The codec's own operations (see codec_control.h).
#include "fwupdaters/headset_cable/codec/codec_control.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "common/util/fwu_clock.h"
#include "fwupdaters/headset_cable/codec/extension_unit.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"

namespace rvc {

namespace {

namespace clock = hvx::fwu::clock;

// Sends the codec's USB vendor and class requests for resets, ROM mode, write protection, erase
// and the signature check, and keeps the time estimate behind the progress bar. Small wrappers
// send one request; the methods built on them add retries, pauses and polling, and turn the
// outcome into a bool, a raw request status or a small negative code, so check which one a method
// returns. The chip id read from register 0xFE21 picks the registers and the command path. The
// signature flag, the SPI target and the progress record last for the whole process; the progress
// record is guarded by its own lock.
bool ecdsa_started = false;

// One estimate per process. The times are in the updater's own seconds (see now_seconds), and
// state is a fraction from 0 to 1 that grows by elapsed time over predicted time.
struct progress_state {
  std::mutex lock;
  // False means that the next timing_showProgress call just starts the step clock.
  bool timing = false;
  double step_start = 0;
  double last_tick = 0;
  double state = 0;
  double predicted = 10.0;
  // The value handed to readers outside. It stays empty until a step or end call publishes state,
  // or until published_progress fills in 0.0.
  std::optional<double> published;
};

progress_state& progress() {
  static progress_state p;
  return p;
}

// Seconds of the updater's own logic: real seconds over the scale, so that a scaled test
// moves the bar as a real run would.
double now_seconds() {
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // The scale is found by scaling a known 1000 s: at 1 percent this gives 10 s, a scale of 0.01,
  // so 0.05 real seconds count as 5.
  const double scale = std::chrono::duration<double>(clock::scaled(std::chrono::seconds(1000))).count() / 1000.0;
  // A scale of zero would divide by zero, so real time is used then.
  return scale > 0 ? real / scale : real;
}

// Two register addresses and the bit they share. Releasing protection sets the bit in both a and
// b; restoring it sets the bit in a and clears it in b.
struct pins {
  std::uint16_t a, b;
  std::uint8_t bit;
};

// Expects chip in the form read_chip builds, with both low nibbles cleared. Ids without a row of
// their own fall to the default pair 0xFEA0 and 0xFEA6.
pins pins_of(std::uint32_t chip, std::uint16_t raw) {
  if (chip == 0xF050 || chip == 0x8050 || raw == 0x56FF) return {0x0404, 0x0406, 0x01};
  switch (chip) {
    case 0x7010: return {0x0650, 0x0652, 0x01};
    case 0xE010: return {0x0505, 0x0507, 0x01};
    case 0x1010: return {0x050C, 0x0512, 0x10};
    case 0xB010: case 0xF010: case 0xC010: case 0xD010: return {0xFEC0, 0xFEC6, 0x01};
    case 0x2010: return {0x0516, 0x0522, 0x02};
    default: return {0xFEA0, 0xFEA6, 0x01};
  }
}

// The two outputs order the bytes differently. Bytes 0x13 0x24 give chip 0x10 | 0x2000 = 0x2010,
// with the low nibbles dropped so that ids differing there share a case, and raw 0x1324 with every
// bit kept. Neither output is touched when the read fails.
bool read_chip(std::uint32_t& chip, std::uint16_t& raw) {
  std::uint8_t b[2] = {};
  if (RH_ReadMem(0xFE21, b, 2) != 0) return false;
  rtTrace("%s, byICTypeData[2]=[%2X %2X]\n", "RtsFun_WriteProtect", b[0], b[1]);
  chip = (b[0] & 0xF0u) | ((b[1] & 0xF0u) << 8);
  raw = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  rtTrace("%s, hwVer=%x, hw56=%x\n", "RtsFun_WriteProtect", chip, raw);
  return true;
}

bool write_byte(std::uint16_t address, std::uint8_t value) { return RH_WriteMem(address, &value, 1) == 0; }
bool read_byte(std::uint16_t address, std::uint8_t& value) { return RH_ReadMem(address, &value, 1) == 0; }

int set_spi_mux(std::uint32_t chip, int mux) {
  switch (mux) {
    // The unsigned request status becomes an int here, so a status with its top bit set turns
    // negative, which is what RtsFun_DisableWriteProtect tests for.
    case 1: return static_cast<int>(Proxy_SendVendorCmd(0x40, 0x37, 0x0101, 0, 0, nullptr, "4044/52 set spi mux"));
    case 4:
      if (chip == 0x2010) return static_cast<int>(Proxy_SendVendorCmd(0x40, 0x37, 0x0401, 0, 0, nullptr, "4044/52 set spi mux"));
      std::printf("Wrong flash mode!\n");
      return 234;
    case 2: std::printf("Wrong flash mode!\n"); return 234;
    case 5: return 0;
    default: return -45;
  }
}

// Set through RsAudio_4044_52_SetSPITarget and read by the next set_spi_config, so the target has
// to be chosen before write protection is released on chip 0x2010.
int spi_flash_target = 1;

int set_spi_config(std::uint32_t chip) {
  rtTrace("%s, SPI target %d\n", "RsAudio_4044_52_set_SPIConfig", spi_flash_target);
  if (spi_flash_target == 0 || spi_flash_target == 1) {
    // Sent in list order. The first failed write ends the sequence with -1 and leaves the earlier
    // registers changed.
    const std::pair<std::uint16_t, std::uint8_t> writes[] = {{0x0511, 0x01}, {0x0512, 0x11}, {0x0513, 0x10},
                                                             {0x0519, 0x80}, {0x0525, 0x80}, {0x0525, 0x80}};
    for (const auto& [a, v] : writes)
      if (!write_byte(a, v)) return -1;
  } else {
    if (spi_flash_target != 4) return -45;
    std::uint8_t v = 0;
    // Read, change, write: the high nibble is kept and the low one becomes 5, so 0x3C turns into
    // 0x35. The write to 0x0504 below clears the low nibble instead, giving 0x30.
    if (!read_byte(0x0502, v) || !write_byte(0x0502, static_cast<std::uint8_t>((v & 0xF0) | 5))) return -1;
    if (!read_byte(0x0500, v) || !write_byte(0x0500, static_cast<std::uint8_t>((v & 0xF0) | 5))) return -1;
    if (!write_byte(0x0501, 0x66)) return -1;
    if (!read_byte(0x0504, v) || !write_byte(0x0504, static_cast<std::uint8_t>(v & 0xF0))) return -1;
  }
  return set_spi_mux(chip, spi_flash_target);
}

// Polls the status register while bit 0 (write in progress) stays set: 0 when it cleared,
// the time-out status after 20 polls, or the failed read's status.
std::uint32_t wait_write_done(bool class_path, const char* timeout_text) {
  // The status must be read over the same path that wrote it, so the caller's choice between class
  // and vendor command is carried in here.
  auto read = [&](std::uint8_t& sr) {
    return class_path ? CExtUnitBase_SPI_SF_ReadSr(sr) : RH_ReadSr(&sr);
  };
  std::uint8_t sr = 0;
  std::uint32_t status = read(sr);
  // One read comes before the countdown, so there are up to 21 reads over 20 scaled seconds.
  int countdown = 20;
  while (status == 0 && countdown > 0 && (sr & 0x01)) {
    std::printf("Waiting for SPI_SF_WriteSr\n");
    sleep_ms(1000);
    status = read(sr);
    --countdown;
  }
  // The busy bit is tested again because the last poll may have found the write finished, which is
  // a success even with the countdown at 0.
  if (status == 0 && countdown == 0 && (sr & 0x01)) {
    std::printf("%s", timeout_text);
    status = kIOReturnTimeout;
  }
  // This logs the polls left, not the polls used: 20 means that the first read already found the
  // write done.
  if (status == 0) rtTrace("Waiting Time count: %d\n", countdown);
  return status;
}

}  // namespace

void reset_control_state_for_testing() {
  ecdsa_started = false;
  spi_flash_target = 1;
  std::lock_guard<std::mutex> hold(progress().lock);
  progress().timing = false;
  progress().step_start = progress().last_tick = 0;
  progress().state = 0;
  progress().predicted = 10.0;
  progress().published.reset();
}

// Sends nothing. Values 0 to 7 are accepted, but set_spi_config has no settings for 2, 3, 5, 6 and
// 7 and answers those with -45.
int RsAudio_4044_52_SetSPITarget(int target) {
  if (target < 0 || target > 7) return -45;
  spi_flash_target = target;
  return 0;
}

int RsAudio_4044_52_set_SPIConfig(std::uint32_t chip_id) { return set_spi_config(chip_id); }
int RsAudio_4044_52_SetSPIMux(std::uint32_t chip_id, int mux) { return set_spi_mux(chip_id, mux); }

std::uint32_t RsAudio_4044_52_GetHWMode(std::uint8_t* out) {
  return Proxy_SendVendorCmd(0xC0, 0x37, 0, 0, 1, out, "4044/52 get hw mode");
}

std::uint32_t Vendor2_Reset(std::uint16_t value, int kind) {
  if (kind < 7 || kind > 9) return 0x80000003;
  const std::uint32_t status =
      Proxy_SendClassCmd(0x40, static_cast<std::uint8_t>(0x20 + (kind - 7)), value, 0, 0, nullptr);
  if (status == 0)
    rtTrace("Vendor_Reset success\n");
  else
    rtTrace("Failed to Vendor_Reset: %d \n", static_cast<int>(status));
  return status;
}

// Repeats the reset until the device accepts it, then waits for it to settle. It does not open the
// device again; that is left to the caller. A limit_ms of 0 or less retries without end.
std::uint32_t RsCam_ResetAndReopenEx(std::uint16_t value, int kind, bool, int limit_ms, int settle_ms) {
  std::uint8_t b[2] = {};
  RH_ReadMem(0xFE21, b, 2);
  // Read before the reset, while the device still answers. Unlike read_chip this keeps the whole
  // first byte, so 0x13 0xB0 gives 0xB013 and can be told from 0xB014 below.
  const std::uint32_t formed = b[0] | ((b[1] & 0xF0u) << 8);
  std::uint8_t one = 1;
  RH_WriteMem(0xFF92, &one, 1);
  int waited = 0;
  while (true) {
    const std::uint32_t status = Vendor2_Reset(value, kind);
    if (status == 0) break;
    // Only the pauses count against the limit.
    if (limit_ms > 0 && waited > limit_ms) return status;
    // With a limit of 15000 the total first exceeds it after 51 pauses (15300), so the 52nd failed
    // reset is the one that returns.
    sleep_ms(300);
    waited += 300;
  }
  sleep_ms(settle_ms);
  if (formed == 0xB013 || formed == 0xB014) sleep_ms(2000);
  return 0;
}

// Kind 9 with value 0 and a limit of 15 s. The device is closed here just on failure; after a
// success the caller still has to deal with the old handle.
int UVC_ResetToRom(int, int settle_ms) {
  const std::uint32_t result = RsCam_ResetAndReopenEx(0, 9, false, 15000, settle_ms);
  if (result == 0) return 0;
  RH_Close();
  std::printf("Return Value: %lu.\n", static_cast<unsigned long>(result));
  return -1;
}

// The command goes into the high byte of the value over a fixed 0x05: command 1 is sent as 0x0105.
std::uint32_t RsAudio_ECDSA_Write(std::uint8_t command) {
  return Proxy_SendVendorCmd(0x40, 0x70, static_cast<std::uint16_t>((command << 8) | 0x05), 0, 0, nullptr, "RsAudio_ECDSA_Write");
}

std::uint32_t RsAudio_ECDSA_Read(std::uint8_t selector, std::uint8_t* buffer, std::uint16_t length) {
  return Proxy_SendVendorCmd(0xC0, 0x70, selector, 0, length, buffer, "RsAudio_ECDSA_Read");
}

// The low 16 bits of the address travel in the index, so 0x1F000 sends 0xF000 there. The length
// field is 16 bits wide too, so length must stay below 0x10000.
std::uint32_t RsAudio_ReadMem_ALC5685(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
  return Proxy_SendVendorCmd(0xC0, 0x25, flash_cmd_value(address, length), static_cast<std::uint16_t>(address & 0xFFFF),
                             static_cast<std::uint16_t>(length & 0xFFFF), buffer, "RsAudio_ReadMem_ALC5685");
}

std::uint32_t RsAudio_WriteMem_ALC5685(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
  return Proxy_SendVendorCmd(0x40, 0x24, flash_cmd_value(address, length), static_cast<std::uint16_t>(address & 0xFFFF),
                             static_cast<std::uint16_t>(length & 0xFFFF), buffer, "RsAudio_WriteMem_ALC5685");
}

std::int32_t RH_ECDSA_check_start() {
  if (ecdsa_started) return 0;
  // Set before the request goes out, so a start that failed also counts as sent and later calls
  // return 0.
  ecdsa_started = true;
  return static_cast<std::int32_t>(RsAudio_ECDSA_Write(1));
}

// Asks once and does not wait: on 1 the caller has to ask again later.
std::int32_t RH_ECDSA_check_status() {
  std::uint8_t b = 0;
  const std::uint32_t status = RsAudio_ECDSA_Read(6, &b, 1);
  if (status) {
    rtTrace("Failed to send RSA check cmd: 0x%x\n", status);
    return static_cast<std::int32_t>(status);
  }
  switch (b) {
    case 1: rtTrace("ECDSA check result: Verfying\n"); break;
    case 2: rtTrace("ECDSA check result: OK\n"); break;
    case 4: rtTrace("ECDSA check result: Failed\n"); break;
    default: rtTrace("ECDSA check result: Unknown (%d)\n", b);
  }
  return b;
}

bool RtsFun_ResetDevEx(std::uint8_t mode) {
  // A mode other than 0x00, 0x21 and 0x22 sends nothing and leaves this at 0, so the call closes
  // the device and reports success.
  std::uint32_t status = 0;
  if (mode == 0x00)
    status = RH_HubReset();
  else if (mode == 0x21)
    status = RH_HubResetRomEx();
  else if (mode == 0x22)
    status = RH_HubResetCode();
  // Closed whatever the result, since a USB device that resets leaves the bus and its old handle
  // is of no more use.
  RH_Close();
  return status == 0;
}

bool RtsFun_ResetDev(std::uint8_t mode) {
  for (int i = 0; i < 3; ++i) {
    if (i) sleep_ms(128);
    if (RtsFun_ResetDevEx(mode)) return true;
  }
  return false;
}

// On true the device is open again, on a new handle. The wait is up to 20 tries, 40 scaled
// seconds.
bool RtsFun_ResetAndWait(std::uint8_t mode) {
  if (!RtsFun_ResetDev(mode)) return false;
  for (int i = 0; i < 20; ++i) {
    // The pause comes before the open, so that the device has time to go away and return before it
    // is looked for.
    sleep_ms(2000);
    if (RH_Open()) return true;
  }
  return false;
}

bool RtsFun_IsRomCode() {
  const std::uint32_t chip = RH_GetDevId();
  // These two ids report the running code in the low nibble of status byte 64; the others use the
  // boot register at 0xC2A8. Zero means ROM in both.
  if (chip == 0x0000 || chip == 0x7010) {
    std::uint8_t block[104] = {};
    if (RH_Status(block) != 0) return false;
    return (block[64] & 0x0F) == 0;
  }
  std::uint8_t boot = 0xFF;
  // Zero would mean ROM, so a failed read is forced to a value that does not.
  if (RH_ReadMem(0xC2A8, &boot, 1) != 0) boot = 0xFF;
  return boot == 0;
}

// The device must open first, because the reset request needs a handle; RtsFun_ResetAndWait then
// opens it anew. On true it is left open in ROM mode, and when the ROM check fails it is closed.
bool RtsFun_OpenRomDevice() {
  if (!RH_Open()) {
    rtTrace("%s, RH_Open failed\n", "RtsFun_OpenRomDevice");
    return false;
  }
  if (!RtsFun_ResetAndWait(0x21)) {
    rtTrace("%s, RtsFun_ResetAndWait failed\n", "RtsFun_OpenRomDevice");
    return false;
  }
  if (RtsFun_IsRomCode()) return true;
  RH_Close();
  rtTrace("%s, RtsFun_IsRomCode failed\n", "RtsFun_OpenRomDevice");
  return false;
}

// 0xFF stands both for a failed read and for a boot value outside 0, 8, 16, 24 and 32.
std::uint8_t RtsFun_BootStatus() {
  std::uint8_t boot = 0;
  if (RH_ReadMem(0xC2A8, &boot, 1) != 0) return 0xFF;
  switch (boot) {
    case 0: case 8: case 16: case 24: case 32: return boot;
    default: return 0xFF;
  }
}

std::uint8_t RtsFun_GetResetMode() {
  std::uint8_t block[104] = {};
  if (RH_Status(block) != 0) return 0;
  // A block byte of 0 looks the same to the caller as a failed status request.
  return block[13];
}

bool RtsFun_GetFwVer(int offset, int length, std::uint8_t* out) {
  // The status block has 104 bytes: offset 100 with length 4 passes, with length 5 it is refused
  // before a request is sent.
  if (offset < 0 || length < 0 || offset + length > 104) return false;
  std::uint8_t block[104] = {};
  if (RH_Status(block) != 0) return false;
  std::copy(block + offset, block + offset + length, out);
  return true;
}

int RtsFun_EraseFlash() {
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t status = RH_EraseFlash();
    // The pause follows a successful erase as well, so the next request does not come right behind
    // it.
    sleep_ms(128);
    if (status == 0) return 0;
  }
  return -6;
}

// Order matters: the SPI setup for chip 0x2010 comes first, then the pins, and then the status
// register write, which is polled until the flash has finished it. Success is reported after that
// poll.
bool RtsFun_DisableWriteProtect() {
  std::uint32_t chip = 0;
  std::uint16_t raw = 0;
  if (!read_chip(chip, raw)) return false;
  if (chip == 0x2010 && set_spi_config(chip) < 0) {
    std::printf("Set ALC4044/4052 flash failed!\n");
    return false;
  }
  const pins p = pins_of(chip, raw);
  std::uint8_t a = 0, b = 0;
  if (!read_byte(p.a, a) || !read_byte(p.b, b)) return false;
  // Both registers were read before either is written, and the OR leaves their other bits alone.
  if (!write_byte(p.a, static_cast<std::uint8_t>(a | p.bit)) || !write_byte(p.b, static_cast<std::uint8_t>(b | p.bit))) return false;
  const bool class_path = g_Vid == maker_vendor_id && chip == 0xD010;
  std::uint32_t status;
  if (class_path) {
    rtTrace("%s, Use class cmd to writeSr\n", "RtsFun_DisableWriteProtect");
    status = CExtUnitBase_SPI_SF_WriteSr(0x00);
  } else {
    rtTrace("%s, Use vd cmd to writeSr\n", "RtsFun_DisableWriteProtect");
    std::uint8_t sr = 0x00;
    status = RH_WriteSr(&sr);
  }
  if (status) {
    std::printf("%s writeSr failed: %x\n", "RtsFun_DisableWriteProtect", status);
    return false;
  }
  if (wait_write_done(class_path, "Waiting Time Out\n") == 0) return true;
  std::printf("Waiting for failed\n");
  return false;
}

bool RtsFun_EnableWriteProtect() {
  std::uint32_t chip = 0;
  std::uint16_t raw = 0;
  if (!read_chip(chip, raw)) return false;
  const pins p = pins_of(chip, raw);
  std::uint8_t a = 0, b = 0;
  if (!read_byte(p.a, a) || !read_byte(p.b, b)) return false;
  // Clearing the bit in b is the difference from the release: with bit 0x01, a value of 0x03
  // becomes 0x02.
  if (!write_byte(p.a, static_cast<std::uint8_t>(a | p.bit)) ||
      !write_byte(p.b, static_cast<std::uint8_t>(b & ~p.bit)))
    return false;
  std::uint8_t sr = 0x8C;
  if (RH_WriteSr(&sr) != 0) {
    std::printf("Waiting for failed\n");
    return false;
  }
  if (wait_write_done(false, "Waiting for failed\n") == 0) return true;
  std::printf("Waiting for failed\n");
  return false;
}

void RtsFun_showHWID(std::uint32_t chip_id) {
  rtTrace("%s, hwID=%x\n", "RtsFun_showHWID", chip_id);
  switch (chip_id) {
    case 0x1010: rtTrace("RT_USBD_4080_82_ID\n"); break;
    case 0xB010: rtTrace("RT_USBD_4040_ID\n"); break;
    case 0xC010: rtTrace("RT_USBD_4042_B_ID\n"); break;
    case 0xD010: rtTrace("RT_USBD_4050_ID\n"); break;
    case 0xE010: rtTrace("RT_USBD_4032_ID\n"); break;
    case 0xF010: rtTrace("RT_USBD_4042_ID\n"); break;
    case 0xF050: rtTrace("RT_USBD_5686_ID"); break;
    default: rtTrace("Unknown USBD_ID\n");
  }
}

// Address bits 16 to 23 go into the high byte of the value and the low 16 bits into the index:
// 0x1F000 sends 0x0100 and 0xF000. A result of 0 means the request was taken;
// VDCmd_getBlkEraseStatus tells how the erase went.
int VDCmd_eraseFlashBlkFromAddr(std::uint32_t address) {
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t status =
        Proxy_SendVendorCmd(0x40, 0x35, static_cast<std::uint16_t>(((address >> 16) & 0xFF) << 8),
                            static_cast<std::uint16_t>(address & 0xFFFF), 0, nullptr, "VDCmd_eraseFlashBlkFromAddr");
    sleep_ms(128);
    if (status == 0) return 0;
  }
  return -6;
}

int VDCmd_getBlkEraseStatus() {
  std::uint8_t status = 0;
  int polls = 0;
  for (; polls < 5; ++polls) {
    sleep_ms(300);
    if (Proxy_SendVendorCmd(0xC0, 0x36, 0, 0, 1, &status, "VDCmd_getBlkEraseStatus") != 0) return -6;
    rtTrace("Erase block status: %x. Retry:%d\n", status, polls);
    if (status == 1) {
      ++polls;
      break;
    }
  }
  // A status of 1 ends the polling early. Another non-zero value is polled up to five times and
  // then accepted; a last status of 0 is the failure.
  if (status != 0) return 0;
  std::printf("\nErase block failed. Retry:%d\n", polls);
  return -6;
}

// Erased flash reads 0xFF, so such a chunk needs no programming. A length of 0 counts as blank.
bool isBlankSec(const std::uint8_t* buffer, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i)
    if (buffer[i] != 0xFF) return false;
  return true;
}

void set_update_predicted_time(int mode) {
  double value;
  switch (mode) {
    case 2: value = 7.0; break;
    case 3: value = 15.0; break;
    case 4: value = 45.0; break;
    case 5: value = 12.0; break;
    case 6: value = 27.0; break;
    case 7: value = 57.0; break;
    case 8: case 9: value = 5.0; break;
    // An unknown mode keeps the prediction set before.
    default: return;
  }
  std::lock_guard<std::mutex> hold(progress().lock);
  progress().predicted = value;
}

double predicted_time() {
  std::lock_guard<std::mutex> hold(progress().lock);
  return progress().predicted;
}

void showProgress(double fraction) {
  const double capped = fraction > 1.0 ? 1.0 : fraction < 0 ? 0 : fraction;
  const int percent = static_cast<int>(capped * 100);
  // The bar has 60 columns: 0.5 prints 50%, 30 bars and 30 spaces. Both casts round down, so 100%
  // appears at a full 1.0.
  const int bar = static_cast<int>(60 * capped);
  static const char bars[] = "||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||";
  std::printf("\r%3d%% [%.*s%*s]", percent, bar, bars, 60 - bar, "");
  std::fflush(stdout);
  if (fraction >= 1.0) std::printf("\n");
}

// The first call starts the clock and draws nothing. Each step call then adds its time to state,
// and the end call (step false) stops the clock, so the following call starts afresh. State itself
// carries over until reset_progress sets it.
void timing_showProgress(bool step, bool success, double extra_seconds) {
  auto& p = progress();
  std::lock_guard<std::mutex> hold(p.lock);
  if (!p.timing) {
    p.step_start = now_seconds();
    p.timing = true;
    return;
  }
  if (step) {
    p.last_tick = now_seconds();
    // With a prediction of 10, a step of 2 s and 1 extra second adds 0.3.
    p.state += (p.last_tick - p.step_start + extra_seconds) / p.predicted;
    // A run slower than predicted holds at 99% until success is reported.
    if (p.state >= 1.0 && !success) p.state = 0.99;
    showProgress(p.state);
    p.step_start = now_seconds();
  } else {
    p.timing = false;
    sleep_ms(1);
    if (success) {
      p.state = 1.0;
      showProgress(p.state);
    }
  }
  p.published = p.state;
}

void progress_tick(double extra_seconds) { timing_showProgress(true, false, extra_seconds); }

void sleep_ms(int ms) { clock::sleep_for(std::chrono::milliseconds(ms)); }

void sleep_seconds(double seconds) {
  clock::sleep_for(std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds)));
}

double logic_seconds_since(std::chrono::steady_clock::time_point start) {
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double scale = std::chrono::duration<double>(clock::scaled(std::chrono::seconds(1000))).count() / 1000.0;
  return scale > 0 ? real / scale : real;
}

// Changes the running fraction alone: published_progress keeps its old value until the next step
// or end call.
void reset_progress(double value) {
  std::lock_guard<std::mutex> hold(progress().lock);
  progress().state = value;
}

double published_progress() {
  std::lock_guard<std::mutex> hold(progress().lock);
  if (!progress().published) progress().published = 0.0;
  return *progress().published;
}

}  // namespace rvc
