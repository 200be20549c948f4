// The emulated Realtek camera chip (see rts_camera_chip.hpp).
#include "personalities/rts_camera_chip.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "descriptors.hpp"
#include "personalities/entry_values.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using entry_values::bool_of;
using entry_values::int_of;
using entry_values::object_of;

constexpr int rom_vendor = 0x0BDA;
constexpr int rom_product = 0x5842;
constexpr std::size_t sector = 0x1000;
constexpr int reply_delay_ms = 5;

class camera_chip final : public personality {
 public:
  explicit camera_chip(const json& entry) {
    const json& spec = object_of(entry, "rts_camera_chip");
    chip_id_ = int_of(spec, "chip_id", 0x0081);
    build_ = int_of(spec, "build", 1000);
    running_ = spec.value("code", std::string("flash")) != "rom";
    flash_.assign(static_cast<std::size_t>(int_of(spec, "flash_size", 0x80000)), 0xFF);
    eeprom_.assign(static_cast<std::size_t>(int_of(spec, "eeprom_size", 0x40000)), 0xFF);
    busy_reads_ = int_of(spec, "busy_reads", 0);
    stuck_spi_ = bool_of(spec, "stuck_spi", false);
    refuse_reset_ = bool_of(spec, "refuse_reset", false);
    no_return_ = bool_of(spec, "no_return", false);
    rom_only_reads_ = bool_of(spec, "flash_reads_in_rom_only", false);
    stalled_reads_ = bool_of(spec, "flash_reads_stall", false);
    normal_vendor_ = int_of(entry, "vendor_id", 0);
    normal_product_ = int_of(entry, "product_id", 0);
    if (spec.contains("info")) write_info(object_of(spec, "info"));
    for (const auto& preset : spec.value("preset", json::array())) {
      const std::size_t at = static_cast<std::size_t>(int_of(preset, "address", 0));
      const bytes data = entry_values::hex_of(preset.value("data", json()), "data");
      if (at + data.size() > flash_.size()) throw std::runtime_error("\"preset\" lies outside the flash");
      std::copy(data.begin(), data.end(), flash_.begin() + static_cast<long>(at));
    }
    for (const auto& [address, value] : object_of(spec, "xmem").items()) {
      if (!value.is_number_integer()) throw std::runtime_error("\"xmem\" values must be integers");
      memory_[static_cast<std::uint32_t>(std::stoul(address, nullptr, 0))] = static_cast<std::uint8_t>(value.get<int>());
    }
  }

  transfer_reply on_control(device_context& ctx, const control_setup& s, const bytes& out) override {
    if (s.request_type == 0x80 && s.request == 0x06) return descriptor(ctx, s);
    if (s.request_type == 0x21 && s.request == 0x01 && s.value == 0x0A00 && s.index == 0x0800) return unit_command(out);
    if (s.request_type == 0xA1 && s.request == 0x81 && s.value == 0x0B00 && s.index == 0x0800) return unit_data(s.length);
    if (s.request_type == 0xC0) return vendor_in(s);
    if (s.request_type == 0x40) return vendor_out(ctx, s, out);
    return transfer_reply::stall();
  }

  std::optional<bytes> firmware_image(device_context&) override { return flash_; }

  json on_command(device_context&, const json& command) override {
    const std::string action = command.value("action", std::string());
    if (action != "state") throw std::runtime_error("unknown action \"" + action + "\"");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(eeprom_.data(), eeprom_.size(), digest);
    return {{"running", running_}, {"tagged", tagged_}, {"eeprom_sha256", platform::to_hex(digest)},
            {"status_register", status_register_}};
  }

 private:
  // From the entry as it is now: a restart may have changed the ids.
  transfer_reply descriptor(device_context& ctx, const control_setup& s) {
    bytes d;
    if (!usb_standard_descriptor(ctx.entry(), s.value, d)) return transfer_reply::stall();
    return transfer_reply::ok(d);
  }

  void write_info(const json& info) {
    const std::size_t at = static_cast<std::size_t>(int_of(info, "sector", 0x20000));
    if (at + sector > flash_.size()) throw std::runtime_error("\"info\": \"sector\" lies outside the flash");
    auto put16 = [&](std::size_t offset, int v) {
      flash_[at + offset] = static_cast<std::uint8_t>(v);
      flash_[at + offset + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(256, int_of(info, "vendor_id", 0xFFFF));
    put16(258, int_of(info, "product_id", 0xFFFF));
    flash_[at + 260] = static_cast<std::uint8_t>(int_of(info, "data", 0xFF));
    const json strings = info.value("strings", json::array());
    for (std::size_t i = 0; i < 3 && i < strings.size(); ++i) {
      if (!strings[i].is_string()) continue;
      const std::string text = strings[i].get<std::string>().substr(0, 253);
      const std::size_t slot = at + 512 + 256 * i;
      flash_[slot] = static_cast<std::uint8_t>(text.size() + 2);
      flash_[slot + 1] = 3;
      std::copy(text.begin(), text.end(), flash_.begin() + static_cast<long>(slot + 2));
    }
  }

  std::uint8_t xmem(std::uint32_t address) const {
    if (address == 0xFE21) return static_cast<std::uint8_t>(chip_id_);
    if (address == 0xFE22) return static_cast<std::uint8_t>(chip_id_ >> 8);
    if (address == 0xFEB7) return static_cast<std::uint8_t>(spi_start_ | (stuck_spi_ ? 0 : 0x40));
    auto it = memory_.find(address);
    return it == memory_.end() ? 0 : it->second;
  }

  void write_xmem(std::uint32_t address, std::uint8_t value) {
    if (address == 0xFEB7) {
      spi_start_ = value & 0xBF;
      run_spi();
      return;
    }
    memory_[address] = value;
  }

  // The SPI master runs the command of 0xFEB0 when 0xFEB7 is started.
  void run_spi() {
    const std::uint8_t command = xmem(0xFEB0);
    if (command == 0x06) {
      write_enabled_ = true;
    } else if (command == 0x01) {
      write_enabled_ = false;
    } else if (command == 0x20 && write_enabled_) {
      const std::size_t address = xmem(0xFEB1) | xmem(0xFEB2) << 8 | static_cast<std::size_t>(xmem(0xFEB3)) << 16;
      const std::size_t start = address / sector * sector;
      if (start + sector <= flash_.size()) std::fill_n(flash_.begin() + static_cast<long>(start), sector, 0xFF);
      write_enabled_ = false;
    }
  }

  static std::size_t flash_address(const control_setup& s) {
    return static_cast<std::size_t>(s.value >> 8) << 16 | s.index;
  }
  static std::size_t wide_address(const control_setup& s) { return static_cast<std::size_t>(s.value) << 16 | s.index; }

  transfer_reply vendor_in(const control_setup& s) {
    switch (s.request) {
      case 0x07: {
        if (s.value > 12 || s.length != 8) return transfer_reply::stall();
        bytes block(8, static_cast<std::uint8_t>(s.value * 0x11));
        if (s.value == 8) block[0] = running_ ? 0x01 : 0x00;
        if (s.value == 10) {
          block[0] = static_cast<std::uint8_t>(build_);
          block[1] = static_cast<std::uint8_t>(build_ >> 8);
        }
        return transfer_reply::ok(block);
      }
      case 0x25: {
        bytes data(s.length);
        const std::uint32_t base = static_cast<std::uint32_t>(wide_address(s));
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = xmem(base + static_cast<std::uint32_t>(i));
        return transfer_reply::ok(data);
      }
      case 0x2E: {
        if ((s.value & 0xFF) != 0 && (s.value & 0xFF) != 3) return transfer_reply::stall();
        if ((running_ && rom_only_reads_) || stalled_reads_) return transfer_reply::stall();
        const std::size_t at = flash_address(s);
        if (at + s.length > flash_.size()) return transfer_reply::stall();
        return transfer_reply::ok(bytes(flash_.begin() + static_cast<long>(at), flash_.begin() + static_cast<long>(at + s.length)));
      }
      case 0x30: {
        const bool busy = busy_left_ > 0;
        if (busy) --busy_left_;
        return transfer_reply::ok({static_cast<std::uint8_t>((status_register_ & 0xFE) | (busy ? 1 : 0))});
      }
      case 0x37: {
        const std::size_t at = wide_address(s);
        if (at + s.length > eeprom_.size()) return transfer_reply::stall();
        return transfer_reply::ok(bytes(eeprom_.begin() + static_cast<long>(at), eeprom_.begin() + static_cast<long>(at + s.length)));
      }
      default: return transfer_reply::stall();
    }
  }

  transfer_reply vendor_out(device_context& ctx, const control_setup& s, const bytes& out) {
    switch (s.request) {
      case 0x01:
        if (s.index != 7 || s.value == 1 || s.value > 3 || refuse_reset_) return transfer_reply::stall();
        restart(ctx, false);
        return transfer_reply::ok();
      case 0x22:
        if (refuse_reset_) return transfer_reply::stall();
        restart(ctx, true);
        return transfer_reply::ok();
      case 0x24:
        if (out.size() != 1) return transfer_reply::stall();
        write_xmem(static_cast<std::uint32_t>(wide_address(s)), out[0]);
        return transfer_reply::ok();
      case 0x2F: {
        const std::size_t at = flash_address(s);
        if (at + out.size() > flash_.size()) return transfer_reply::stall();
        for (std::size_t i = 0; i < out.size(); ++i) flash_[at + i] &= out[i];
        return transfer_reply::ok();
      }
      case 0x31:
        if (out.size() != 1) return transfer_reply::stall();
        status_register_ = out[0];
        busy_left_ = busy_reads_;
        return transfer_reply::ok();
      case 0x32:
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        return transfer_reply::ok();
      case 0x34: tagged_ = true; return transfer_reply::ok();
      case 0x38: {
        const std::size_t at = wide_address(s);
        if (at + out.size() > eeprom_.size()) return transfer_reply::stall();
        std::copy(out.begin(), out.end(), eeprom_.begin() + static_cast<long>(at));
        return transfer_reply::ok();
      }
      default: return transfer_reply::stall();
    }
  }

  transfer_reply unit_command(const bytes& out) {
    if (!running_ || out.size() != 8 || out[0] != 0x00 || out[1] != 0xC2) return transfer_reply::stall();
    unit_address_ = static_cast<std::uint32_t>(out[2] | out[3] << 8);
    unit_left_ = out[4] | out[5] << 8;
    return transfer_reply::ok();
  }

  transfer_reply unit_data(std::uint16_t length) {
    if (!running_ || length > 8 || length > unit_left_) return transfer_reply::stall();
    bytes data(length);
    for (auto& b : data) b = xmem(unit_address_++);
    unit_left_ -= length;
    return transfer_reply::ok(data);
  }

  void restart(device_context& ctx, bool into_firmware) {
    running_ = into_firmware;
    spi_start_ = 0;
    write_enabled_ = false;
    json changes = into_firmware ? json{{"vendor_id", normal_vendor_}, {"product_id", normal_product_}}
                                 : json{{"vendor_id", rom_vendor}, {"product_id", rom_product}};
    const bool gone_for_good = no_return_;
    ctx.after(reply_delay_ms, [&ctx, changes, gone_for_good] {
      if (gone_for_good)
        ctx.unplug();
      else
        ctx.reboot(changes);
    });
  }

  int chip_id_ = 0;
  int build_ = 0;
  bool running_ = true;
  bytes flash_;
  bytes eeprom_;
  std::map<std::uint32_t, std::uint8_t> memory_;
  std::uint8_t spi_start_ = 0;
  bool write_enabled_ = false;
  int status_register_ = 0x8C;
  int busy_reads_ = 0;
  int busy_left_ = 0;
  bool stuck_spi_ = false;
  bool refuse_reset_ = false;
  bool no_return_ = false;
  bool rom_only_reads_ = false;
  bool stalled_reads_ = false;
  bool tagged_ = false;
  int normal_vendor_ = 0;
  int normal_product_ = 0;
  std::uint32_t unit_address_ = 0;
  int unit_left_ = 0;
};

}  // namespace

void register_rts_camera_chip(personality_registry& registry) {
  registry.add("usb", "rts_camera_chip", [](const json& entry) { return std::make_unique<camera_chip>(entry); });
}

}  // namespace hvx::emulator
