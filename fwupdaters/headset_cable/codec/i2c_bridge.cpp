// The bridge's I2C and SPI pass-through and the external DSP codec (see i2c_bridge.h).
#include "fwupdaters/headset_cable/codec/i2c_bridge.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fwupdaters/headset_cable/codec/codec_control.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"

namespace rvc {

namespace {

constexpr std::uint8_t dsp_slave = 0x5A;
constexpr std::uint32_t transfer_limit = 64;
constexpr std::uint32_t data_limit = 60;

bool alc5520 = false;

struct template_entry {
  std::uint8_t type, request;
};
template_entry entry_of(int index) {
  switch (index) {
    case 36: return {0x40, 0x3D};
    case 37: return {0xC0, 0x3D};
    case 38: return {0x40, 0x3E};
    case 54: return {0x40, 0x70};
    case 55: return {0x40, 0x71};
    case 56: return {0xC0, 0x71};
    default: return {0, 0};
  }
}

void put_be32(std::uint8_t* b, std::uint32_t v) {
  b[0] = static_cast<std::uint8_t>(v >> 24);
  b[1] = static_cast<std::uint8_t>(v >> 16);
  b[2] = static_cast<std::uint8_t>(v >> 8);
  b[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_be32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 | static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// One 16-bit mailbox register: address bytes 0x00, n, then the value most significant first.
int mailbox(std::uint8_t slave, std::uint8_t reg, std::uint16_t value) {
  std::uint8_t buf[10] = {0, 2, 0x00, reg, 0, 0, 0, 0, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return CVendorRequestV2_I2CSuperWrite(slave, sizeof buf, buf) == 0 ? 0 : -60;
}

int read_mailbox(std::uint8_t slave, std::uint8_t reg, std::uint16_t& value) {
  std::uint8_t buf[8] = {0, 2, 0x00, reg, 0, 0, 0, 0};
  if (CVendorRequestV2_I2CSuperRead(slave, 2, buf) != 0) return -61;
  value = static_cast<std::uint16_t>(buf[0] << 8 | buf[1]);
  return 0;
}

int write_enable(std::uint32_t base, int final_pause) {
  if (writeDspWord(dsp_slave, 4, base + 0x10, 4, 1, 0) || writeDspWord(dsp_slave, 4, base + 0x00, 4, 0x06, 0) ||
      writeDspWord(dsp_slave, 4, base + 0x14, 4, 1, 1) || writeDspWord(dsp_slave, 4, base + 0x14, 4, 0, final_pause))
    return -60;
  return 0;
}

// A SPI master's transmit: length, data, go 1, go 0 (registers at base: data +0, length +0x10, go +0x14).
int transmit(std::uint32_t base, std::uint32_t length, std::uint32_t data, int go_pause, int end_pause, int data_pause = 0) {
  if (writeDspWord(dsp_slave, 4, base + 0x10, 4, length, 0) || writeDspWord(dsp_slave, 4, base + 0x00, 4, data, data_pause) ||
      writeDspWord(dsp_slave, 4, base + 0x14, 4, 1, go_pause) || writeDspWord(dsp_slave, 4, base + 0x14, 4, 0, end_pause))
    return -60;
  return 0;
}

constexpr std::uint32_t master_a = 0x18001110;
constexpr std::uint32_t master_b = 0x58001110;

}  // namespace

void reset_i2c_state_for_testing() { alc5520 = false; }

int CVendorRequestV2_SendRequestI2CRW(int entry, std::uint8_t slave, std::uint32_t sub_length, std::uint8_t* buf,
                                      std::uint32_t data_length, std::uint8_t flag) {
  const auto t = entry_of(entry);
  std::uint16_t value = static_cast<std::uint16_t>((slave >> 1) & 0xFF);
  if (flag) value = static_cast<std::uint16_t>(value | (flag << 8));
  const std::uint32_t status =
      Proxy_SendClassCmd(t.type, t.request, value, static_cast<std::uint16_t>((data_length & 0xFF) << 8),
                         static_cast<std::uint16_t>((sub_length + data_length) & 0xFFFF), buf);
  if (status) {
    rtTrace("CVendorRequestV2 SendRequest failed: %08x\n", status);
    return 1;
  }
  return 0;
}

int CVendorRequestV2_I2CSuperRead(std::uint8_t slave, std::uint32_t read_length, std::uint8_t* buf) {
  std::uint8_t scratch[128] = {};
  const std::uint32_t n = buf[1];
  if (n > 6 || read_length > sizeof scratch - n) return -61;
  std::memcpy(scratch, buf + 2, n);
  if (CVendorRequestV2_SendRequestI2CRW(36, slave, n, scratch, read_length, 0)) return -61;
  if (CVendorRequestV2_SendRequestI2CRW(37, slave, n, scratch, read_length, 0)) return -61;
  std::memcpy(buf, scratch, read_length);
  return 0;
}

int CVendorRequestV2_I2CSuperWrite(std::uint8_t slave, std::uint32_t size, std::uint8_t* buf) {
  std::uint8_t scratch[128] = {};
  const std::uint32_t n = buf[1];
  if (n > 6 || size < 8 || n + (size - 8) > sizeof scratch) return -60;
  std::memcpy(scratch, buf + 2, n);
  std::memcpy(scratch + n, buf + 8, size - 8);
  return CVendorRequestV2_SendRequestI2CRW(38, slave, n, scratch, size - 8, 0) ? -60 : 0;
}

std::uint32_t CVendorRequestV2_I2CLongWrite(std::uint8_t slave, std::uint32_t total, std::uint8_t* buf, std::uint8_t flag) {
  return static_cast<std::uint32_t>(CVendorRequestV2_SendRequestI2CRW(38, slave, 4, buf, total - 4, flag));
}

std::uint32_t CVendorRequestV2_I2CLongRead(std::uint8_t slave, std::uint32_t, std::uint32_t total, std::uint8_t* buf,
                                           std::uint8_t flag, std::uint32_t length) {
  if (CVendorRequestV2_SendRequestI2CRW(36, slave, 4, buf, total - 4, flag)) return 1;
  return static_cast<std::uint32_t>(CVendorRequestV2_SendRequestI2CRW(37, slave, 4, buf, flag ? length : total - 4, flag));
}

std::uint32_t CVendorRequestV2_I2CGenWrite() { return kIOReturnUnsupported; }

int CVendorRequestV2_SPICmdWrite(std::uint32_t header_length, std::uint32_t data_length, std::uint8_t* buf, bool four_byte) {
  const std::uint32_t total = header_length + data_length;
  const std::uint16_t value = static_cast<std::uint16_t>(((four_byte ? 0x13 : 0x03) << 8) | 0x0F);
  const auto t = entry_of(54);
  return Proxy_SendClassCmd(t.type, t.request, value, static_cast<std::uint16_t>((header_length & 0xFF) << 8),
                            static_cast<std::uint16_t>(total & 0xFF), buf)
             ? -2
             : 0;
}

int CVendorRequestV2_SPICmdRead(std::uint32_t header_length, std::uint32_t data_length, std::uint8_t* buf, bool four_byte) {
  const std::uint32_t total = header_length + data_length;
  const std::uint16_t value = static_cast<std::uint16_t>(((four_byte ? 0x12 : 0x02) << 8) | 0x0F);
  const auto t = entry_of(55);
  if (Proxy_SendClassCmd(t.type, t.request, value, static_cast<std::uint16_t>((header_length & 0xFF) << 8),
                         static_cast<std::uint16_t>(total & 0xFF), buf))
    return -3;
  std::memset(buf, 0, total);
  const auto r = entry_of(56);
  return Proxy_SendClassCmd(r.type, r.request, static_cast<std::uint16_t>((0x02 << 8) | 0x0F),
                            static_cast<std::uint16_t>((header_length & 0xFF) << 8), static_cast<std::uint16_t>(total & 0xFF), buf)
             ? -3
             : 0;
}

namespace {

int address_bytes(int access_type) {
  switch (access_type) {
    case 1: case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    default: return 0;
  }
}

// Words between host order and the wire's big-endian order.
void swap_words(std::uint8_t* data, std::uint32_t length, int access_type) {
  const int word = access_type == 4 ? 4 : (access_type == 2 || access_type == 3) ? 2 : 1;
  if (word == 1) return;
  for (std::uint32_t at = 0; at < length; at += static_cast<std::uint32_t>(word))
    for (int i = 0; i < word / 2; ++i) std::swap(data[at + static_cast<std::uint32_t>(i)], data[at + static_cast<std::uint32_t>(word - 1 - i)]);
}

}  // namespace

int RsAudio_WriteMem_ALC4042(std::uint8_t slave, std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
                             int access_type) {
  const int n = address_bytes(access_type);
  if (n == 0) {
    std::printf("%s, accessType error ... \n", "RsAudio_WriteMem_ALC4042");
    return -60;
  }
  if (length > data_limit || n + length > transfer_limit) {
    std::printf("%s, buffer length is too long ... \n", "RsAudio_WriteMem_ALC4042");
    return -60;
  }
  std::uint8_t buf[transfer_limit + 4] = {};
  for (int i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(address >> (8 * i));
  std::memcpy(buf + n, data, length);
  swap_words(buf + n, length, access_type);
  return static_cast<int>(Proxy_SendClassCmd(0x40, 0x3E, static_cast<std::uint16_t>(slave >> 1),
                                             static_cast<std::uint16_t>(length << 8), static_cast<std::uint16_t>(n + length), buf));
}

int RsAudio_ReadMem_ALC4042(std::uint8_t slave, std::uint32_t address, std::uint8_t* buffer, std::uint32_t count,
                            int access_type) {
  const int n = address_bytes(access_type);
  if (n == 0) {
    std::printf("%s, accessType error ... \n", "RsAudio_ReadMem_ALC4042");
    return -61;
  }
  if (count < static_cast<std::uint32_t>(n)) {
    std::printf("%s, buffer length is too short ... \n", "RsAudio_ReadMem_ALC4042");
    return -61;
  }
  if (count > data_limit || n + count > transfer_limit) {
    std::printf("%s, buffer length is too long ... \n", "RsAudio_ReadMem_ALC4042");
    return -61;
  }
  std::uint8_t buf[transfer_limit + 4] = {};
  for (int i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(address >> (8 * i));
  const std::uint16_t value = static_cast<std::uint16_t>(slave >> 1);
  Proxy_SendClassCmd(0x40, 0x3D, value, static_cast<std::uint16_t>(count << 8), static_cast<std::uint16_t>(count + n), buf);
  const std::uint32_t status =
      Proxy_SendClassCmd(0xC0, 0x3D, value, static_cast<std::uint16_t>(count << 8), static_cast<std::uint16_t>(count + n), buf);
  if (status) return static_cast<int>(status);
  swap_words(buf, count, access_type);
  std::memcpy(buffer, buf, count);
  return 0;
}

int writeDspBytes(std::uint8_t slave, int address_length, std::uint32_t address, std::uint32_t length, const std::uint8_t* bytes) {
  if (address_length < 1 || address_length > 4) return -22;
  std::vector<std::uint8_t> buf(8 + length, 0);
  buf[1] = static_cast<std::uint8_t>(address_length);
  for (int i = 0; i < address_length; ++i) buf[2 + i] = static_cast<std::uint8_t>(address >> (8 * (address_length - 1 - i)));
  std::memcpy(buf.data() + 8, bytes, length);
  return CVendorRequestV2_I2CSuperWrite(slave, static_cast<std::uint32_t>(buf.size()), buf.data()) == 0 ? 0 : -60;
}

int writeDspWord(std::uint8_t slave, int address_length, std::uint32_t address, int value_length, std::uint32_t value,
                 int pause_ms) {
  if (address_length < 1 || address_length > 4) return -22;
  std::uint8_t v[4];
  put_be32(v, value);
  const int r = writeDspBytes(slave, address_length, address, static_cast<std::uint32_t>(value_length), v + (4 - value_length));
  sleep_ms(pause_ms);
  return r;
}

int ReadI2CSuperRegister(std::uint8_t slave, int, int address_length, std::uint32_t address, std::uint32_t length,
                         std::uint8_t* out) {
  rtTrace("%s, uAddrLength is %d\n", "ReadI2CSuperRegister", address_length);
  rtTrace("\tdReadAddr is %x\n", address);
  rtTrace("\tuLen is %d\n", length);
  if (address_length < 1 || address_length > 4) return -22;
  std::uint8_t buf[128] = {};
  if (length > sizeof buf) return -22;
  buf[1] = static_cast<std::uint8_t>(address_length);
  for (int i = 0; i < address_length; ++i) buf[2 + i] = static_cast<std::uint8_t>(address >> (8 * (address_length - 1 - i)));
  if (CVendorRequestV2_I2CSuperRead(slave, length, buf) != 0) return -61;
  std::memcpy(out, buf, length);
  return 0;
}

int WriteI2CRegister_DSP(std::uint8_t slave, std::uint32_t address, std::uint32_t value, int width) {
  if (mailbox(slave, 1, static_cast<std::uint16_t>(address)) || mailbox(slave, 2, static_cast<std::uint16_t>(address >> 16)) ||
      mailbox(slave, 3, static_cast<std::uint16_t>(value)) ||
      mailbox(slave, 4, static_cast<std::uint16_t>(width == 4 ? value >> 16 : value)) ||
      mailbox(slave, 0, width == 4 ? 3 : 1))
    return -60;
  return 0;
}

int ReadI2CRegister_DSP(std::uint8_t slave, std::uint32_t address, std::uint32_t& out, int width) {
  if (mailbox(slave, 1, static_cast<std::uint16_t>(address)) || mailbox(slave, 2, static_cast<std::uint16_t>(address >> 16)))
    return -60;
  const int status = mailbox(slave, 0, 2);
  if (status) return status;
  std::uint16_t low = 0, high = 0;
  read_mailbox(slave, 3, low);
  read_mailbox(slave, 4, high);
  out = width == 4 ? (static_cast<std::uint32_t>(high) << 16 | low) : low;
  return 0;
}

int EraseCodecFlashSector(std::uint8_t slave, std::uint32_t address) {
  const std::uint32_t word = 0x20u | ((address >> 16) & 0xFF) << 8 | ((address >> 8) & 0xFF) << 16 | (address & 0xFF) << 24;
  const std::pair<std::uint32_t, std::uint32_t> first[] = {{0x1800950C, 8}, {0x18009510, 0x06}, {0x18009520, 1}, {0x18009524, 1},
                                                          {0x18009510, word}, {0x18009520, 4}, {0x18009524, 1}};
  for (const auto& [reg, value] : first)
    if (WriteI2CRegister_DSP(slave, reg, value, 4)) return -60;
  sleep_ms(100);
  return WriteI2CRegister_DSP(slave, 0x1800950C, 0, 4) ? -60 : 0;
}

int initExtALC5520() {
  struct step {
    std::uint32_t address, value;
    int pause;
  };
  static const step table[] = {
      {0x180080FC, 0x00000001, 0}, {0x18009004, 0x80000011, 2}, {0x18009000, 0x80001C10, 5}, {0x18009000, 0x80000C10, 2},
      {0x18008340, 0x00000008, 0}, {0x18008434, 0x0000003C, 0}, {0x18009120, 0x00A600C1, 0}, {0x18000164, 0x0123E000, 0},
      {0x18000148, 0x00000091, 8}, {0x18000D30, 0x00000002, 0}, {0x18000D10, 0x00000000, 0}, {0x180081A0, 0x00000000, 0},
      {0x180081AC, 0x00000000, 0}, {0x180081C4, 0x00000070, 0}, {0x18001130, 0x00000001, 0}, {0x18000000, 0x00000001, 0},
      {0x18004100, 0x00000003, 0}, {0x18000108, 0x00000016, 0}, {0x18000118, 0x00000016, 0}, {0x18004308, 0x00000016, 0},
      {0x18004318, 0x00000016, 0}, {0x18008420, 0x00111111, 0}, {0x180081A4, 0x01100000, 0}, {0x18008208, 0x00000400, 0},
      {0x18008210, 0x00000400, 0}, {0x180082F4, 0x0000000A, 0}};
  for (const auto& s : table)
    if (writeDspWord(dsp_slave, 4, s.address, 4, s.value, s.pause)) return -60;
  return 0;
}

int disableDspFlashProtection() {
  if (write_enable(master_a, 1) || transmit(master_a, 2, 0x6011, 1, 5)) return -60;
  if (write_enable(master_b, 5) || transmit(master_a, 2, 0x0201, 2, 10)) return -60;
  if (write_enable(master_b, 5) || transmit(master_b, 0x11, 0x05, 1, 10)) return -60;
  return 0;
}

int EraseCodecFlash(std::uint8_t slave) {
  rtTrace("%s, I2C slave: %X\n", "EraseCodecFlash", slave);
  if (!alc5520) {
    WriteI2CRegister_DSP(slave, 0x1800C0FE, 0x03330333, 2);
    sleep_ms(1000);
    WriteI2CRegister_DSP(slave, 0x18009508, 1, 4);
    sleep_ms(2000);
    int poll = 0;
    for (; poll < 100; ++poll) {
      std::uint32_t v = 1;
      if (mailbox(slave, 1, 0x9508) == 0 && mailbox(slave, 2, 0x1800) == 0 && mailbox(slave, 0, 2) == 0) {
        std::uint16_t low = 1, high = 1;
        read_mailbox(slave, 3, low);
        read_mailbox(slave, 4, high);
        v = static_cast<std::uint32_t>(high) << 16 | low;
      }
      if (v == 0) break;
      sleep_ms(500);
    }
    if (poll == 100) std::printf("Erase Flash Fail !\n");
    return -6;
  }
  bool unprotected = false;
  for (int retry = 0; retry < 3 && !unprotected; ++retry) {
    const int disabled = disableDspFlashProtection();
    std::uint8_t s[4] = {};
    ReadI2CSuperRegister(dsp_slave, 0, 4, 0x58001128, 4, s);
    rtTrace("%s %d, iretry=%d, 0x58001128[4] = {%02X, %02X, %02X, %02X}, disable_result = 0x%08X\n", "EraseCodecFlash", __LINE__,
            retry, s[0], s[1], s[2], s[3], disabled);
    unprotected = s[3] == 0 || s[3] == 2;
  }
  if (!unprotected) {
    std::printf("Disable ALC5520 Flash protection.. Failed..\n");
    return -1;
  }
  rtTrace("Disable ALC5520 Flash protection.. Succeeded!\n");
  if (writeDspWord(dsp_slave, 4, 0x18001108, 4, 1, 0)) return -6;
  for (int retry = 0; retry < 30; ++retry) {
    std::uint8_t s[4] = {1, 1, 1, 1};
    ReadI2CSuperRegister(dsp_slave, 0, 4, 0x18001108, 4, s);
    rtTrace("Check the erase status: {%02X %02X %02X %02X}\n", s[0], s[1], s[2], s[3]);
    if (get_be32(s) == 0) {
      rtTrace("Erase ALC5520 Flash.. Succeeded!\n");
      return 0;
    }
    rtTrace("Wait to erase ALC5520 Flash.. iretry=%d\n", retry);
    sleep_ms(1000);
  }
  rtTrace("Erase ALC5520 Flash.. Failed..");
  return -6;
}

bool spiProgramBytes(std::uint32_t address, int header_length, const std::uint8_t* bytes, std::uint32_t length, bool four_byte) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(header_length) + length);
  for (int i = 0; i < header_length; ++i) buf[i] = static_cast<std::uint8_t>(address >> (8 * (header_length - 1 - i)));
  std::memcpy(buf.data() + header_length, bytes, length);
  return CVendorRequestV2_SPICmdWrite(static_cast<std::uint32_t>(header_length), length, buf.data(), four_byte) == 0;
}

bool spiReadBackBytes(std::uint32_t address, int header_length, std::uint8_t* bytes, std::uint32_t length, bool four_byte) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(header_length) + length + 2);
  for (int i = 0; i < header_length; ++i) buf[i] = static_cast<std::uint8_t>(address >> (8 * (header_length - 1 - i)));
  if (CVendorRequestV2_SPICmdRead(static_cast<std::uint32_t>(header_length), length, buf.data(), four_byte) != 0) return false;
  if (four_byte && (buf[header_length + length] != 0 || buf[header_length + length + 1] != 0)) return false;
  std::memcpy(bytes, buf.data() + header_length, length);
  return true;
}

int UpdateCodecFlash(std::uint8_t slave, const std::uint8_t* image, std::uint32_t size, std::uint32_t address, bool alive_check) {
  rtTrace("%s, I2C slave: %X\n", "UpdateCodecFlash", slave);
  if (!alc5520) return 0;
  std::uint8_t id = 0;
  RH_ReadMem(0xFE21, &id, 1);
  auto burst_mode_ok = [](const char* where) {
    if (g_USB_I2CCTRL == 1 || g_USB_I2CCTRL == 2) return true;
    std::printf("Unknown USB-I2C control: %lu\n", static_cast<unsigned long>(g_USB_I2CCTRL));
    (void)where;
    return false;
  };
  if (id == 0x56 && g_UACDevID == 0xF050) {
    if (g_Pid == 0x5566) {
      std::uint32_t at = 0;
      for (; at + 60 <= size; at += 60, address += 60) {
        bool blank = true;
        for (std::uint32_t i = 0; i < 60; ++i) blank = blank && image[at + i] == 0xFF;
        if (blank) continue;
        std::uint8_t buf[64];
        put_be32(buf, address);
        for (int w = 0; w < 15; ++w)
          for (int k = 0; k < 4; ++k) buf[4 + 4 * w + k] = image[at + 4 * static_cast<std::uint32_t>(w) + 3 - static_cast<std::uint32_t>(k)];
        if (!burst_mode_ok("burst")) return -22;
        if (g_USB_I2CCTRL == 2 && CVendorRequestV2_I2CLongWrite(dsp_slave, 64, buf, 0)) {
          std::printf("Write dwWriteAddr 0x%08lx fail\n", static_cast<unsigned long>(address));
          return -60;
        }
      }
      for (std::uint32_t w = 0; w < (size % 60) / 4; ++w, at += 4, address += 4) {
        std::uint8_t buf[8];
        put_be32(buf, address);
        for (int k = 0; k < 4; ++k) buf[4 + k] = image[at + 3 - static_cast<std::uint32_t>(k)];
        rtTrace("Write Addr 0x%08x\n", address);
        if (!burst_mode_ok("word")) return -22;
        if (g_USB_I2CCTRL == 2 && CVendorRequestV2_I2CLongWrite(dsp_slave, 8, buf, 0)) {
          std::printf("Write dwWriteAddr 0x%08lx fail\n", static_cast<unsigned long>(address));
          return -60;
        }
      }
      return 0;
    }
    if (g_Pid != 0x5684) {
      for (std::uint32_t at = 0; at + 4 <= size; at += 4, address += 4) {
        if (image[at] == 0xFF && image[at + 1] == 0xFF && image[at + 2] == 0xFF && image[at + 3] == 0xFF) continue;
        const std::uint8_t word[4] = {image[at + 3], image[at + 2], image[at + 1], image[at]};
        if (!spiProgramBytes(address, 4, word, 4, false)) {
          std::printf("Write dwWriteAddr 0x%08lx fail\n", static_cast<unsigned long>(address));
          return -60;
        }
      }
    }
  } else {
    rtTrace("%s %d\n", "UpdateCodecFlash", __LINE__);
    if (writeDspWord(dsp_slave, 4, 0x1800C500, 4, 0x00A0A641, 10)) {
      std::printf("Failed in %s, %d\n", "UpdateCodecFlash", __LINE__);
      return -60;
    }
    const std::uint32_t sections = size / 32;
    std::uint32_t at = 0;
    for (std::uint32_t s = 0; s < sections; ++s, at += 32) {
      rtTrace("Write Addr 0x%08x, TotalSection=0x%x, Current=0x%x ,g_USB_I2CCTRL=%d", address + at, sections, s,
              static_cast<int>(g_USB_I2CCTRL));
      bool blank = true;
      for (std::uint32_t i = 0; i < 32; ++i) blank = blank && image[at + i] == 0xFF;
      if (blank) {
        rtTrace("  Blank FW content.. Skip!\n");
        continue;
      }
      rtTrace("  Non-Blank content.. Write.");
      std::uint8_t buf[64];
      for (int w = 0; w < 8; ++w) {
        put_be32(buf + 8 * w, address + at + 4 * static_cast<std::uint32_t>(w));
        for (int k = 0; k < 4; ++k) buf[8 * w + 4 + k] = image[at + 4 * static_cast<std::uint32_t>(w) + 3 - static_cast<std::uint32_t>(k)];
      }
      if (!burst_mode_ok("burst")) return -22;
      if (g_USB_I2CCTRL == 2 && CVendorRequestV2_I2CLongWrite(dsp_slave, 64, buf, 2)) {
        std::printf("Write dwWriteAddr 0x%08lx.. Failed.\n", static_cast<unsigned long>(address + at));
        return -60;
      }
    }
    for (std::uint32_t w = 0; w < (size / 4) % 8; ++w, at += 4) {
      rtTrace("Write Addr 0x%08x, LeftSection=0x%x, Current=0x%x, g_USB_I2CCTRL=%d\n", address + at, (size / 4) % 8, w,
              static_cast<int>(g_USB_I2CCTRL));
      std::uint8_t buf[8];
      put_be32(buf, address + at);
      for (int k = 0; k < 4; ++k) buf[4 + k] = image[at + 3 - static_cast<std::uint32_t>(k)];
      if (!burst_mode_ok("word")) return -22;
      if (g_USB_I2CCTRL == 2 && CVendorRequestV2_I2CLongWrite(dsp_slave, 8, buf, 2)) {
        std::printf("Write dwWriteAddr 0x%08lx.. Failed.\n", static_cast<unsigned long>(address + at));
        return -60;
      }
    }
    if (writeDspWord(dsp_slave, 4, 0x1800C500, 4, 0x0050A641, 10)) {
      std::printf("Failed in %s, %d\n", "UpdateCodecFlash", __LINE__);
      return -60;
    }
  }
  if (g_Pid == 0x5566) return 0;
  rtTrace("%s %d\n", "UpdateCodecFlash", __LINE__);
  if (write_enable(master_a, 1) || transmit(master_a, 2, 0x1E01, 1, 5, 1) ||
      (alive_check && writeDspWord(dsp_slave, 4, 0x180082FC, 4, 0x13131313, 0)) ||
      writeDspWord(dsp_slave, 4, 0xFAFAFAFA, 4, 0x40, 10) || writeDspWord(dsp_slave, 4, 0xFAFAFAFA, 4, 0, 10)) {
    std::printf("Failed in %s, %d\n", "UpdateCodecFlash", __LINE__);
    return -60;
  }
  if (!alive_check) return 0;
  for (int retry = 0; retry < 10; ++retry) {
    std::uint8_t s[4] = {};
    ReadI2CSuperRegister(dsp_slave, 0, 4, 0x180082FC, 4, s);
    rtTrace("CheckDSP: %s, iRetry=%d, dwReadData=0x%x\n", "UpdateCodecFlash", retry, get_be32(s));
    if (get_be32(s) == 0x52525252) return 0;
    sleep_ms(1000);
  }
  return -1;
}

int UpdateExtCodecFW(std::uint8_t slave, const std::uint8_t* image, std::uint32_t size) {
  rtTrace("%s, bySlaveAddr:%2X, dwBinDataSize=%d\n", "UpdateExtCodecFW", slave, size);
  if (!RH_Open()) {
    std::printf("%s opend failed\n", "UpdateExtCodecFW");
    return -1;
  }
  std::uint8_t v[4] = {};
  ReadI2CSuperRegister(slave, 0, 4, 0x18008004, 4, v);
  rtTrace("%s, vendor data: {0x%02X 0x%02X 0x%02X 0x%02X}\n", "UpdateExtCodecFW", v[0], v[1], v[2], v[3]);
  rtTrace("%s, vendorID: %X\n", "UpdateExtCodecFW", get_be32(v));
  if ((get_be32(v) >> 16) == 0x10EC) alc5520 = true;
  int result = 0;
  if (alc5520 && initExtALC5520()) {
    std::printf("%s, initExtALC5520 failed\n", "UpdateExtCodecFW");
    result = -7000;
  } else if (EraseCodecFlash(slave)) {
    std::printf("%s, EraseCodecFlash failed\n", "UpdateExtCodecFW");
    result = -8000;
  } else if (UpdateCodecFlash(slave, image, size, 0x70000000, true)) {
    std::printf("%s, UpdateCodecFlash failed\n", "UpdateExtCodecFW");
    result = -9000;
  }
  RH_Close();
  return result;
}

bool UpdateCodecFlashMemory(int, std::uint8_t slave, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t address) {
  auto sequence = [&](std::uint8_t* out, std::uint32_t at, std::uint32_t addr) {
    const std::uint8_t a[4] = {static_cast<std::uint8_t>(addr), static_cast<std::uint8_t>(addr >> 8),
                               static_cast<std::uint8_t>(addr >> 16), static_cast<std::uint8_t>(addr >> 24)};
    const std::uint8_t seq[20] = {0x00, 0x01, a[1], a[0], 0x00, 0x02, a[3], a[2], 0x00, 0x03,
                                  bytes[at + 1], bytes[at], 0x00, 0x04, bytes[at + 3], bytes[at + 2], 0x00, 0x00, 0x00, 0x03};
    std::memcpy(out, seq, sizeof seq);
  };
  std::uint32_t at = 0;
  for (; at + 12 <= size; at += 12, address += 12) {
    std::uint8_t buf[60];
    for (std::uint32_t w = 0; w < 3; ++w) sequence(buf + 20 * w, at + 4 * w, address + 4 * w);
    if (CVendorRequestV2_I2CLongWrite(slave, 60, buf, 1)) return false;
  }
  for (std::uint32_t w = 0; w < (size % 12) / 4; ++w, at += 4, address += 4) {
    std::uint8_t buf[20];
    sequence(buf, at, address);
    if (CVendorRequestV2_I2CLongWrite(slave, 20, buf, 1)) return false;
  }
  return true;
}

bool GetCodecFlashMemory(int, std::uint8_t slave, std::uint32_t address, std::uint32_t length, std::uint8_t* out) {
  if (length > data_limit) return false;
  // The request's 28 bytes go out, the reply (4 address bytes and `length` data bytes) comes
  // back into the same buffer: it is sized for the larger of the two.
  std::uint8_t buf[4 + data_limit] = {};
  const std::uint8_t a[4] = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                             static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
  const std::uint8_t request[28] = {a[0], a[1], a[2], a[3], 0x00, 0x01, a[1], a[0], 0x00, 0x02, a[3], a[2], 0x00, 0x00,
                                    0x00, 0x02, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                    0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
  std::memcpy(buf, request, sizeof request);
  if (CVendorRequestV2_I2CLongRead(slave, 0, 28, buf, 1, length)) return false;
  std::memcpy(out, buf, length);
  return true;
}

}  // namespace rvc
