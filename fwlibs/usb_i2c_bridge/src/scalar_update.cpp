// Programming a display scaler's serial flash through the hub's I2C master: register
// sequences of the scaler's SPI bridge, block erase with blank checks, piecewise writes.
#include <algorithm>
#include <array>

#include "bridge_log.h"
#include "common/util/fwu_clock.h"
#include "progress.h"
#include "update_flows.h"

namespace rts::bridge {

namespace fwu = hvx::fwu::clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t fail_slave = 0xA227;
constexpr std::uint32_t fail_initial = 0xA228;
constexpr std::uint32_t fail_scalar_write = 0xA229;
constexpr std::uint32_t fail_user_code = 0xA22F;
constexpr std::uint32_t fail_scalar_image = 0xA231;
constexpr std::uint32_t fail_block_crc = 0xA232;
constexpr std::uint32_t block_size = 0x10000;
constexpr std::uint32_t user_code_address = 0x1FF8FE;
constexpr std::uint32_t isp_tag_address = 0x01F000;
constexpr std::uint8_t blank_block_crc = 0xDE;  // CRC-8 of 65536 bytes of 0xFF

class scalar {
 public:
  explicit scalar(CRtsHub& hub) : hub_(hub) {}

  bool write(std::uint8_t reg, std::uint8_t value) { return hub_.MP_I2C_Write(reg, &value, 1) == 0; }
  bool read(std::uint8_t reg, std::uint8_t& value) { return hub_.MP_I2C_Read(reg, &value, 1) == 0; }
  bool writes(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> sequence) {
    for (auto [reg, value] : sequence)
      if (!write(reg, value)) return false;
    return true;
  }

  // Reads the register every 10 ms until (value AND mask) equals `value`; false for a failed
  // read and for a time-out.
  bool MP_I2C_Wait(std::uint8_t reg, std::uint8_t mask, std::uint8_t value, int timeout_ms) {
    for (int i = 0; i < std::max(1, timeout_ms / 10); ++i) {
      std::uint8_t v = 0;
      if (!read(reg, v)) return false;
      if ((v & mask) == value) return true;
      fwu::sleep_for(10ms);
    }
    return false;
  }

  bool set_bit(std::uint8_t reg, std::uint8_t bit) {
    std::uint8_t v = 0;
    return read(reg, v) && write(reg, static_cast<std::uint8_t>(v | bit));
  }

  bool MP_EnterSPIMode() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!write(0x6F, 0x80)) {
        fwu::sleep_for(2ms);
        continue;
      }
      if (!MP_I2C_Wait(0x6F, 0x80, 0x80, 5000)) return false;
      return writes({{0xF4, 0x9F}, {0xF5, 0x06}, {0xF4, 0xA0}, {0xF5, 0x74}});
    }
    return false;
  }

  bool MP_Set_DefaultValue() {
    return writes({{0x6A, 0x03}, {0x6B, 0x0B}, {0x6C, 0x00}, {0x62, 0x06}, {0x63, 0x50}, {0xED, 0x88}, {0xEE, 0x04}});
  }

  bool MP_Disable_FlashHWProtect(std::uint32_t wp, std::uint32_t gpio) {
    const auto gpio_high = static_cast<std::uint8_t>(gpio >> 8), gpio_low = static_cast<std::uint8_t>(gpio);
    if (!writes({{0xF4, 0x9F}, {0xF5, gpio_high}, {0xF4, gpio_low}})) return false;
    std::uint8_t v = 0;
    if (read(0xF5, v) && !writes({{0xF4, gpio_low}, {0xF5, static_cast<std::uint8_t>((v & 0xF8) | 1)}})) return false;
    return writes({{0xF4, 0x9F}, {0xF5, static_cast<std::uint8_t>(wp >> 8)}, {0xF4, static_cast<std::uint8_t>(wp)},
                   {0xF5, 0x01}});
  }

  bool MP_Disable_FlashSWProtect() {
    return writes({{0x60, 0x68}, {0x61, 0x01}, {0x64, 0x00}, {0x60, 0x69}}) && MP_I2C_Wait(0x60, 0x01, 0, 5000);
  }

  // The scaler's CRC-8 of one 64 KiB flash block.
  bool block_crc(std::uint8_t block, std::uint8_t& crc) {
    return writes({{0x64, block}, {0x65, 0}, {0x66, 0}, {0x72, block}, {0x73, 0xFF}, {0x74, 0xFF}}) &&
           set_bit(0x6F, 0x04) && MP_I2C_Wait(0x6F, 0x04, 0, 5000) && read(0x75, crc);
  }

  bool erase_and_check(std::uint8_t block) {
    if (!writes({{0x64, block}, {0x65, 0}, {0x66, 0}, {0x60, 0xB8}, {0x61, 0xD8}, {0x60, 0xB9}}) ||
        !MP_I2C_Wait(0x60, 0x01, 0, 5000))
      return false;
    std::uint8_t crc = 0;
    if (block_crc(block, crc) && crc == blank_block_crc) return true;
    fwu::sleep_for(1ms);
    return false;
  }

  bool MP_I2C_BlockErase(std::uint32_t first, std::uint32_t count) {
    bool all = true;
    for (std::uint32_t b = first; b < first + count; ++b) all = erase_and_check(static_cast<std::uint8_t>(b)) && all;
    if (first >= 32) all = erase_and_check(31) && all;
    return all;
  }

  bool MP_I2C_WriteInitalize(std::uint32_t n) { return writes({{0x6D, 0x02}, {0x71, static_cast<std::uint8_t>(n - 1)}}); }

  bool MP_I2C_WriteSerialFlash(std::uint32_t address, const std::uint8_t* data, std::uint16_t n) {
    if (!writes({{0x64, static_cast<std::uint8_t>(address >> 16)},
                 {0x65, static_cast<std::uint8_t>(address >> 8)},
                 {0x66, static_cast<std::uint8_t>(address)}}) ||
        !MP_I2C_Wait(0x6F, 0x10, 0x10, 5000))
      return false;
    if (hub_.MP_I2C_Write(0x70, data, n) != 0) return false;
    return write(0x6F, 0xA0) && MP_I2C_Wait(0x6F, 0x20, 0, 2000);
  }

  // The tag value and 0x55 programmed into block 1.
  bool MP_I2C_WriteISPAreaTag(std::uint16_t tag) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(tag), 0x55};
    return MP_I2C_BlockErase(1, 1) && MP_I2C_WriteInitalize(2) && MP_I2C_WriteSerialFlash(isp_tag_address, bytes, 2);
  }

  bool MP_I2C_Reset() {
    return writes({{0x60, 0x68}, {0x61, 0x01}, {0x64, 0xFF}, {0x60, 0x69}}) && MP_I2C_Wait(0x60, 0x01, 0, 2000) &&
           write(0xEE, 0x02);
  }

 private:
  CRtsHub& hub_;
};

}  // namespace

std::uint8_t crc8_smbus(const std::uint8_t* data, std::size_t length) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

std::uint32_t scalar_update(CRtsHub& hub, const std::uint8_t* image, std::uint32_t length, const scalar_options& o,
                            progress_callback cb, void* context) {
  if (length == 0 || image == nullptr) {
    Logger(log_summary, "Wrong Fw file \n");
    return fail_scalar_image;
  }
  if (o.with_tag && o.user_code && length <= block_size) return fail_scalar_image;
  if (hub.MP_I2C_SetSlaveAddr(1, 1) != 0) {
    Logger(log_summary, "Fail To I2C SetSlaveAddr\n");
    return fail_slave;
  }
  std::array<std::uint8_t, 32> status{};
  const std::uint16_t hub_version =
      hub.Status(hub.hub_pipe(), status.data(), status.size()) == 0 ? static_cast<std::uint16_t>(status[10] << 8 | status[11]) : 0;

  scalar s(hub);
  const std::uint32_t blocks = o.user_code ? o.block_count : (length + block_size - 1) / block_size;
  if (!s.MP_EnterSPIMode() || !s.MP_Set_DefaultValue() || !s.MP_Disable_FlashHWProtect(o.write_protect, o.gpio) ||
      !s.MP_Disable_FlashSWProtect() || !s.MP_I2C_BlockErase(o.first_block, blocks)) {
    Logger(log_summary, "Fail To I2C Initial\n");
    return fail_initial;
  }
  fwu::sleep_for(10ms);
  const std::uint16_t piece_size = o.with_tag || hub_version == 0x0200 || hub_version < 0x0125 ? 128 : 256;
  progress p(cb, context);
  p.set(20);
  s.MP_I2C_WriteInitalize(piece_size);
  const std::uint32_t base = o.user_code ? o.first_block * block_size : 0;
  for (std::uint32_t offset = 0; offset < length;) {
    const auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(piece_size, length - offset));
    if (!s.MP_I2C_WriteSerialFlash(base + offset, image + offset, piece)) {
      Logger(log_summary, "Fail To I2C WriteSerialFlash\n");
      return fail_scalar_write;
    }
    offset += piece;
    p.set(offset * 80.0 / length + 20);
    if (o.with_tag && offset % block_size == 0) {
      const auto block = static_cast<std::uint8_t>(offset / block_size + o.first_block - 1);
      std::uint8_t crc = 0;
      if (!s.block_crc(block, crc) || crc != crc8_smbus(image + offset - block_size, block_size)) return fail_block_crc;
    }
  }
  if (o.user_code && !o.with_tag) {
    const std::uint8_t mark[2] = {0xAA, 0x55};
    if (!s.MP_I2C_WriteSerialFlash(user_code_address, mark, 2)) {
      Logger(log_summary, "Failed to I2C WriteSerialFlash for Scalar UserCode \n");
      return fail_user_code;
    }
  }
  if (o.user_code && o.with_tag && !s.MP_I2C_WriteISPAreaTag(o.tag)) {
    Logger(log_summary, "Failed to I2C WriteISPAreaTag for Scalar UserCode \n");
    return fail_scalar_image;
  }
  fwu::sleep_for(40ms);
  s.MP_I2C_Reset();
  p.set(100);
  return 0;
}

}  // namespace rts::bridge
