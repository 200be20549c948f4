// The emulated codec bridge of the wired headsets (see codec_bridge.hpp).
#include "personalities/codec_bridge.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <set>
#include <stdexcept>
#include <thread>

#include "descriptors.hpp"
#include "personalities/entry_values.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using entry_values::bool_of;
using entry_values::hex_of;
using entry_values::int_of;
using entry_values::object_of;

constexpr std::size_t flash_size = 0x200000;
constexpr std::size_t otp_size = 0x4000;
constexpr std::uint32_t boot_register = 0xC2A8;
// These are bits 2 to 4, and any one of them blocks writes. The status register defaults to 0x1C,
// so with that default the flash stays locked until a status write clears all three.
constexpr std::uint8_t block_protect_bits = 0x1C;

// Reads two bytes without a bounds check, so callers check the size of the block first. Low byte
// first: 34 12 gives 0x1234.
std::uint16_t le16(const bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// One object holds the whole chip. A reset changes which side is running but leaves flash, OTP,
// chip memory and the status register as they were.
class codec_bridge final : public personality {
 public:
  explicit codec_bridge(const json& entry) {
    const json& spec = object_of(entry, "codec_bridge");
    chip_id_ = spec.contains("chip_id") ? hex_of(spec["chip_id"], "chip_id") : bytes{0x10, 0xD0};
    // memory_byte indexes both bytes unchecked, so the size has to be settled here.
    if (chip_id_.size() != 2) throw std::runtime_error("\"chip_id\" must be two bytes");
    firmware_ = spec.value("boot", std::string("firmware")) != "rom";
    // The starting values follow from how bits are programmed: flash programming can only clear
    // bits, so erased flash is all ones, while OTP programming can only set them, so blank OTP is
    // all zeros.
    flash_.assign(flash_size, 0xFF);
    otp_.assign(otp_size, 0x00);
    // 104 bytes are 13 blocks of 8. The highest block vendor_in accepts is 12, which ends at 8 *
    // 12 + 8 = 104.
    status_.assign(104, 0);
    if (spec.contains("status")) {
      const bytes s = hex_of(spec["status"], "status");
      std::copy_n(s.begin(), std::min<std::size_t>(s.size(), 104), status_.begin());
    }
    for (const auto& [address, value] : object_of(spec, "memory").items()) {
      if (!value.is_number_integer()) throw std::runtime_error("\"memory\" values must be integers");
      // Base 0 lets the key be hex with 0x, octal with a leading 0, or decimal. The value is cut
      // to its low byte, so 0x1FF is stored as 0xFF.
      memory_[static_cast<std::uint32_t>(std::stoul(address, nullptr, 0))] = static_cast<std::uint8_t>(value.get<int>());
    }
    for (const auto& preset : spec.value("flash", json::array())) {
      const std::size_t at = static_cast<std::size_t>(int_of(preset, "address", 0));
      const bytes data = hex_of(preset.value("data", json()), "data");
      if (at + data.size() > flash_.size()) throw std::runtime_error("\"flash\" lies outside the flash");
      // Presets go straight into the array and not through program, so block protection does not
      // stop them and they can set bits as well as clear them.
      std::copy(data.begin(), data.end(), flash_.begin() + static_cast<long>(at));
    }
    for (const auto& s : spec.value("stuck", json::array())) {
      const std::size_t at = static_cast<std::size_t>(int_of(s, "address", 0));
      if (at >= flash_.size()) throw std::runtime_error("\"stuck\" lies outside the flash");
      stuck_[at] = static_cast<std::uint8_t>(int_of(s, "value", 0));
      // Applied after the presets, so a stuck byte wins over preset data at the same address.
      flash_[at] = stuck_[at];
    }
    status_register_ = static_cast<std::uint8_t>(int_of(spec, "status_register", 0x1C));
    wip_reads_ = int_of(spec, "wip_reads", 0);
    reset_ms_ = int_of(spec, "reset_ms", 200);
    verifying_reads_ = int_of(spec, "verifying_reads", 1);
    signature_fails_ = bool_of(spec, "signature_fails", false);
    unit_id_ = int_of(spec, "unit_id", 4);
    write_delay_ms_ = int_of(spec, "write_delay_ms", 0);
    for (const auto& a : spec.value("otp_fails", json::array()))
      if (a.is_number_integer()) otp_fails_.insert(a.get<std::size_t>());
    for (const auto& [address, value] : object_of(spec, "i2c_reads").items())
      i2c_reads_[static_cast<std::uint32_t>(std::stoul(address, nullptr, 0))] = hex_of(value, "i2c_reads");
    const std::string serial = spec.value("otp_serial", std::string());
    // At most 16 bytes are taken and a shorter serial leaves zeros behind it, which keeps the text
    // clear of the table at 0x3F70.
    std::copy_n(serial.begin(), std::min<std::size_t>(serial.size(), 16), otp_.begin() + 0x3F50);
    if (spec.contains("otp_colour")) {
      const bytes c = hex_of(spec["otp_colour"], "otp_colour");
      std::copy_n(c.begin(), std::min<std::size_t>(c.size(), 2), otp_.begin() + 0x3F48);
    }
    if (spec.contains("otp_table")) {
      const bytes t = hex_of(spec["otp_table"], "otp_table");
      std::copy_n(t.begin(), std::min<std::size_t>(t.size(), 80), otp_.begin() + 0x3F70);
    }
  }

  transfer_reply on_control(device_context& ctx, const control_setup& s, const bytes& out) override {
    if (s.request_type == 0x80 && s.request == 0x06) {
      bytes d;
      if (!usb_standard_descriptor(ctx.entry(), s.value, d)) return transfer_reply::stall();
      return transfer_reply::ok(d);
    }
    // The unit id sits in the high byte of wIndex and the low byte must be zero: unit 4 answers on
    // 0x0400 only. Class requests for any other index fall through to the final stall.
    const std::uint16_t unit_index = static_cast<std::uint16_t>(unit_id_ << 8);
    if ((s.request_type == 0x21 || s.request_type == 0xA1) && s.index == unit_index) return unit(ctx, s, out);
    if (s.request_type == 0xC0) return vendor_in(s);
    if (s.request_type == 0x40) return vendor_out(ctx, s, out);
    return transfer_reply::stall();
  }

  std::optional<bytes> firmware_image(device_context&) override { return flash_; }

  json on_command(device_context&, const json& command) override {
    const std::string action = command.value("action", std::string());
    if (action == "stall_next_data") {
      stall_next_data_ = true;
      return nullptr;
    }
    if (action != "state") throw std::runtime_error("unknown action \"" + action + "\"");
    json memory = json::object();
    // Values come through memory_byte, so the chip id and boot status appear as a host would read
    // them. Keys are decimal text: 0xFE21 is reported as "65057".
    for (const auto& a : command.value("addresses", json::array()))
      if (a.is_number_integer()) memory[std::to_string(a.get<int>())] = memory_byte(a.get<std::uint32_t>());
    return {{"boot", firmware_ ? 8 : 0}, {"status_register", status_register_}, {"memory", memory}};
  }

 private:
  // The chip id and boot status are worked out before the map is consulted, so a write to one of
  // those addresses never changes what is read there. An address that was never written reads 0.
  std::uint8_t memory_byte(std::uint32_t address) const {
    if (address == 0xFE21) return chip_id_[0];
    if (address == 0xFE22) return chip_id_[1];
    if (address == boot_register) return firmware_ ? 8 : 0;
    auto it = memory_.find(address);
    return it == memory_.end() ? 0 : it->second;
  }

  // Chip memory; 0x82 into 0xFCE0 starts the SPI master: a sector erase (opcode 0x20 or 0xD7 at
  // 0xFCE8) of the sector at 0xFCE9-0xFCEB, done at once (bit 6).
  void write_memory(std::uint32_t address, std::uint8_t value) {
    if (address == 0xFCE0 && value == 0x82) {
      const std::uint8_t opcode = memory_byte(0xFCE8);
      // The opcode and address bytes must already be in memory when the start byte arrives. For
      // example 34 12 01 at 0xFCE9 gives 0x011234, and the mask below brings it to the sector
      // start 0x011000.
      const std::size_t at = memory_byte(0xFCE9) | memory_byte(0xFCEA) << 8 | static_cast<std::size_t>(memory_byte(0xFCEB)) << 16;
      if (opcode == 0x20 || opcode == 0xD7) erase(at & ~std::size_t{0xFFF}, 0x1000);
      // Stored in place of 0x82, so the host's first poll sees the finished state. This happens
      // for other opcodes and for a protected flash too, where nothing was erased.
      memory_[address] = 0x40;
      return;
    }
    memory_[address] = value;
  }

  // The low byte of wValue is ignored: wValue 0x0100 with wIndex 0xF000 gives 0x01F000.
  static std::size_t flash_address(const control_setup& s) {
    return static_cast<std::size_t>(s.value >> 8) << 16 | s.index;
  }

  bool protected_flash() const { return (status_register_ & block_protect_bits) != 0; }

  // Programming ANDs, as NOR flash does: 0x3C written over 0xF0 leaves 0x30, so a sector needs an
  // erase before new data. A protected flash drops the data without an error, and a host finds out
  // only by reading back.
  void program(std::size_t at, const bytes& data) {
    if (protected_flash()) return;
    for (std::size_t i = 0; i < data.size() && at + i < flash_.size(); ++i) flash_[at + i] &= data[i];
  }

  void erase(std::size_t at, std::size_t length) {
    if (protected_flash()) return;
    for (std::size_t i = at; i < at + length && i < flash_.size(); ++i) {
      auto stuck = stuck_.find(i);
      // Stuck bytes return to their fixed value here. Programming can still clear bits in them
      // until the next erase.
      flash_[i] = stuck == stuck_.end() ? 0xFF : stuck->second;
    }
  }

  // Each read uses up one busy answer, whether it comes by vendor request or through the Extension
  // Unit. With "wip_reads" 2, two reads carry bit 0 and the third does not; a negative count is
  // never decremented, so the flash stays busy.
  std::uint8_t read_status_register() {
    if (wip_left_ != 0) {
      if (wip_left_ > 0) --wip_left_;
      return static_cast<std::uint8_t>(status_register_ | 0x01);
    }
    return status_register_;
  }

  void write_status_register(std::uint8_t value) {
    // Bit 0 is the busy flag and not writable, so it is masked out here and added only while
    // reading. Each write also restarts the busy count.
    status_register_ = static_cast<std::uint8_t>(value & ~0x01);
    wip_left_ = wip_reads_;
  }

  transfer_reply vendor_in(const control_setup& s) {
    switch (s.request) {
      case 0x07: {
        if (s.value > 12) return transfer_reply::stall();
        return transfer_reply::ok(bytes(status_.begin() + 8 * s.value, status_.begin() + 8 * s.value + 8));
      }
      case 0x25: {
        bytes d(s.length);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = memory_byte(static_cast<std::uint32_t>(s.index + i));
        return transfer_reply::ok(d);
      }
      case 0x2E: {
        const std::size_t at = flash_address(s);
        // A range that runs past the end is refused whole, not shortened.
        if (at + s.length > flash_.size()) return transfer_reply::stall();
        return transfer_reply::ok(bytes(flash_.begin() + static_cast<long>(at), flash_.begin() + static_cast<long>(at + s.length)));
      }
      case 0x30: return transfer_reply::ok({read_status_register()});
      case 0x36: return transfer_reply::ok({0x01});
      case 0x37: return transfer_reply::ok({spi_mux_});
      case 0x3D: {
        // The codec behind the bridge: the answer to the register address sent before.
        auto it = i2c_reads_.find(i2c_address_);
        bytes d(s.length, 0);
        // The shorter of the two lengths is copied: a short answer is padded with zeros up to
        // wLength and a long one is cut.
        if (it != i2c_reads_.end()) std::copy_n(it->second.begin(), std::min(it->second.size(), d.size()), d.begin());
        return transfer_reply::ok(d);
      }
      case 0x71: return transfer_reply::ok(bytes(s.length, 0));
      case 0x70: {
        // A poll stalls until a check has been started. Once the busy answers are used up, the
        // result is repeated on every poll until a new start or a vendor reset.
        if (s.value != 6 || !signature_started_) return transfer_reply::stall();
        if (verifying_left_ > 0) {
          --verifying_left_;
          return transfer_reply::ok({0x01});
        }
        return transfer_reply::ok({static_cast<std::uint8_t>(signature_fails_ ? 4 : 2)});
      }
      default: return transfer_reply::stall();
    }
  }

  transfer_reply vendor_out(device_context& ctx, const control_setup& s, const bytes& out) {
    switch (s.request) {
      case 0x01: case 0x20: case 0x22: {
        // Decided from the flash as it is when the request arrives and captured by value, so the
        // delay cannot change the outcome. Request 0x20 ends in the ROM whatever the flash holds.
        const bool to_firmware = s.request != 0x20 && flash_[0xF000] == 0x55;
        ctx.unplug();
        // The boot state changes while the device is unplugged, so a host that enumerates it again
        // already sees the new one. The callback keeps this object and ctx by reference, so both
        // must outlive the delay.
        ctx.after(reset_ms_, [this, &ctx, to_firmware] {
          firmware_ = to_firmware;
          signature_started_ = false;
          ctx.plug();
        });
        return transfer_reply::ok();
      }
      case 0x24:
        // Bytes are written in rising address order. A block that begins at 0xFCE0 therefore
        // starts the SPI master before its own bytes for 0xFCE8 to 0xFCEB have landed.
        for (std::size_t i = 0; i < out.size(); ++i) write_memory(static_cast<std::uint32_t>(s.index + i), out[i]);
        return transfer_reply::ok();
      case 0x2F: {
        const std::size_t at = flash_address(s);
        if (at + out.size() > flash_.size()) return transfer_reply::stall();
        // The flash's own programming time, as the device takes it before it answers.
        if (write_delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(write_delay_ms_));
        program(at, out);
        return transfer_reply::ok();
      }
      case 0x31:
        if (out.empty()) return transfer_reply::stall();
        write_status_register(out[0]);
        return transfer_reply::ok();
      case 0x32: erase(0, flash_.size()); return transfer_reply::ok();
      case 0x37: spi_mux_ = static_cast<std::uint8_t>(s.value >> 8); return transfer_reply::ok();
      // Rounds down to the block start: 0x01F123 erases 0x010000 to 0x01FFFF.
      case 0x35: erase(flash_address(s) & ~std::size_t{0xFFFF}, 0x10000); return transfer_reply::ok();
      case 0x3D:
        // Cleared first because the loop shifts bytes into the old value. 18 00 80 04 becomes
        // 0x18008004, and bytes after the fourth are ignored.
        i2c_address_ = 0;
        for (std::size_t i = 0; i < 4 && i < out.size(); ++i) i2c_address_ = i2c_address_ << 8 | out[i];
        return transfer_reply::ok();
      case 0x3E: case 0x71: return transfer_reply::ok();
      case 0x70:
        if (s.value != 0x0105) return transfer_reply::ok();  // a SPI pass-through write
        signature_started_ = true;
        verifying_left_ = verifying_reads_;
        return transfer_reply::ok();
      default: return transfer_reply::stall();
    }
  }

  // The Extension Unit: command, data blocks, status block.
  transfer_reply unit(device_context& ctx, const control_setup& s, const bytes& out) {
    if (s.length != 8) return transfer_reply::stall();
    const bool set = s.request_type == 0x21 && s.request == 0x01;
    const bool get = s.request_type == 0xA1 && s.request == 0x81;
    if (s.value == 0x0A00 && set) return unit_command(ctx, out);
    if (s.value == 0x0A00 && get) {
      bytes status(8, 0);
      status[0] = unit_status_;
      return transfer_reply::ok(status);
    }
    if (s.value == 0x0B00 && (set || get)) {
      // One shot, used up by a data block in either direction. The cursor does not move, so the
      // host can repeat the block, and status 4 stays readable on selector 0x0A until the next
      // command clears it.
      if (stall_next_data_) {
        stall_next_data_ = false;
        unit_status_ = 4;
        return transfer_reply::stall();
      }
      return set ? unit_data_out(out) : unit_data_in();
    }
    return transfer_reply::stall();
  }

  // Bytes 0-1 are the opcode, then come three little-endian words. For 02 C2 00 F0 08 00 01 00 the
  // flash address is 0x1F000 and the length 8. Read commands fill pending_ at once, so later
  // blocks return the data as it was at this moment; write commands are only remembered and act in
  // unit_data_out.
  transfer_reply unit_command(device_context& ctx, const bytes& c) {
    if (c.size() != 8) return transfer_reply::stall();
    command_ = c;
    cursor_ = 0;
    pending_.clear();
    const std::uint16_t p1 = le16(c, 2), p2 = le16(c, 4), p3 = le16(c, 6);
    const std::uint32_t flash_at = p1 | (static_cast<std::uint32_t>(p3) << 16);
    unit_status_ = 0;
    if (c[0] == 0xFF) return transfer_reply::ok();
    if (c[0] == 0x00 && c[1] == 0xC2) {
      for (std::uint16_t i = 0; i < p2; ++i) pending_.push_back(memory_byte(static_cast<std::uint32_t>(p1 + i)));
    } else if (c[0] == 0x02 && c[1] == 0xD7) {
      for (std::uint16_t i = 0; i < p2; ++i) pending_.push_back(p1 + i < otp_.size() ? otp_[p1 + i] : 0);
    } else if (c[0] == 0x02 && c[1] == 0xC2) {
      // Reads past the end give the erased value, 0xFF here and 0 for the OTP above, and do not
      // fail.
      for (std::uint16_t i = 0; i < p2; ++i) pending_.push_back(flash_at + i < flash_.size() ? flash_[flash_at + i] : 0xFF);
    } else if (c[0] == 0x02 && c[1] == 0xDC) {
      // The program-fail report: the count, up to nine addresses (big-endian), then cleared.
      pending_.assign(19, 0);
      // One failure at 0x3F50 gives 01 3F 50 and then zeros. The 19 bytes take three data blocks,
      // and the last is padded.
      pending_[0] = static_cast<std::uint8_t>(std::min<std::size_t>(otp_failed_.size(), 9));
      for (std::size_t i = 0; i < otp_failed_.size() && i < 9; ++i) {
        pending_[1 + 2 * i] = static_cast<std::uint8_t>(otp_failed_[i] >> 8);
        pending_[2 + 2 * i] = static_cast<std::uint8_t>(otp_failed_[i]);
      }
      otp_failed_.clear();
    } else if (c[0] == 0x00 && (c[1] == 0x07 || c[1] == 0x09)) {
      // Into the download firmware (07) or the ROM (09): back at the same ports.
      ctx.unplug();
      ctx.after(reset_ms_, [this, &ctx] {
        firmware_ = false;
        ctx.plug();
      });
    } else if (c[0] == 0x02 && c[1] == 0x97) {
      // A new programming command starts with an empty failure list, while failures from all data
      // blocks of one command add up.
      otp_failed_.clear();
    } else if (c[0] == 0x02 && c[1] == 0xC1) {
      pending_ = {0xC8, 0x40, 0x15, 0, 0, 0, 0, 0};
    } else if (c[0] == 0x02 && c[1] == 0xC3) {
      // The register is sampled when the command arrives, so a host waiting for the busy bit must
      // send the command again and not just fetch another block.
      pending_ = {read_status_register()};
    } else if (c[0] == 0x02 && c[1] == 0x05) {
      // An unaligned address is refused, unlike the vendor block erase, which rounds down: 0x1800
      // leaves a remainder of 0x800, giving status 7 and a stall.
      if (flash_at % 0x1000) {
        unit_status_ = 7;
        return transfer_reply::stall();
      }
      erase(flash_at, 0x1000);
    } else if (!(c[1] == 0x82 || c[1] == 0x83 || c[1] == 0x97)) {
      unit_status_ = 8;
      return transfer_reply::stall();
    }
    return transfer_reply::ok();
  }

  transfer_reply unit_data_in() {
    bytes block(8, 0);
    // The cursor carries on from block to block: a 10-byte read gives 8 bytes, then 2 bytes and
    // six zeros, and after that only zeros.
    for (std::size_t i = 0; i < 8 && cursor_ < pending_.size(); ++i) block[i] = pending_[cursor_++];
    return transfer_reply::ok(block);
  }

  transfer_reply unit_data_out(const bytes& block) {
    // command_ is empty until the first command arrives, so a data block sent before it stalls
    // here and le16 never reads past the end.
    if (command_.size() != 8 || block.size() != 8) return transfer_reply::stall();
    const std::uint16_t p1 = le16(command_, 2), p2 = le16(command_, 4), p3 = le16(command_, 6);
    if (command_[0] == 0x02 && command_[1] == 0x83) {
      write_status_register(block[0]);
      return transfer_reply::ok();
    }
    // p2 limits the transfer, so padding is not written: with length 10, only the first two bytes
    // of the second block count.
    for (std::size_t i = 0; i < 8 && cursor_ < p2; ++i, ++cursor_) {
      if (command_[0] == 0x00 && command_[1] == 0x82) {
        write_memory(static_cast<std::uint32_t>(p1 + cursor_), block[i]);
      } else if (command_[0] == 0x02 && command_[1] == 0x97) {
        // OTP programming sets bits; an address that fails keeps its byte and is reported.
        const std::size_t at = p1 + cursor_;
        // The loop header still advances the cursor, so bytes beyond the OTP are skipped and the
        // rest keep their places.
        if (at >= otp_.size()) continue;
        if (otp_fails_.count(at)) {
          otp_failed_.push_back(static_cast<std::uint16_t>(at));
        } else {
          otp_[at] |= block[i];
        }
      } else if (command_[0] == 0x02 && command_[1] == 0x82) {
        // Goes through program one byte at a time, so block protection, the flash end and the
        // clear-only rule hold as for vendor writes.
        program((p1 | (static_cast<std::size_t>(p3) << 16)) + cursor_, bytes{block[i]});
      }
    }
    return transfer_reply::ok();
  }

  bytes chip_id_;
  bool firmware_ = true;
  bytes flash_;
  bytes otp_;
  bytes status_;
  std::map<std::uint32_t, std::uint8_t> memory_;
  std::map<std::size_t, std::uint8_t> stuck_;
  std::uint8_t status_register_ = 0x1C;
  int wip_reads_ = 0;
  // Busy reads still to be given; zero means idle and a negative value means busy without end.
  int wip_left_ = 0;
  int reset_ms_ = 200;
  int verifying_reads_ = 1;
  int verifying_left_ = 0;
  bool signature_fails_ = false;
  bool signature_started_ = false;
  int unit_id_ = 4;
  bytes command_;
  bytes pending_;
  // Offset into the current command's data, shared by both directions and set back to 0 by each
  // command.
  std::size_t cursor_ = 0;
  std::uint8_t unit_status_ = 0;
  bool stall_next_data_ = false;
  std::uint8_t spi_mux_ = 1;
  int write_delay_ms_ = 0;
  std::map<std::uint32_t, bytes> i2c_reads_;
  std::set<std::size_t> otp_fails_;
  std::vector<std::uint16_t> otp_failed_;
  std::uint32_t i2c_address_ = 0;
};

// The vendor HID interface of codec devices that take their firmware in reports of id 6.
class codec_hid final : public personality {
 public:
  explicit codec_hid(const json& entry) {
    const json& spec = object_of(entry, "codec_hid");
    erase_ack_ = bool_of(spec, "erase_ack", true);
    content_status_ = static_cast<std::uint8_t>(int_of(spec, "content_status", 0x5A));
  }

  void on_output_report(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    // The payload repeats the report id in its first byte, so the offsets below count from that
    // byte. Anything that does not match is dropped without an answer.
    if (report_id != 0x06 || data.size() < 2 || data[0] != 0x06) return;
    switch (data[1]) {
      case 0x02: bootloader_ = true; return;
      case 0xA2:
        // The image is emptied even when the acknowledgement is turned off.
        image_.clear();
        if (erase_ack_) ack(ctx, 0xA2, 0x5A);
        return;
      case 0xA4: {
        if (data.size() < 8) return;
        const std::size_t at = data[2] | data[3] << 8 | data[4] << 16 | static_cast<std::size_t>(data[5]) << 24;
        // The length byte includes the four offset bytes: 0x34 means 48 data bytes. Values under 4
        // become 0, because the subtraction would otherwise wrap to a huge count.
        const std::size_t n = data[6] >= 4 ? data[6] - 4u : 0u;
        store(at, data, 8, n);
        ack(ctx, 0xA4, content_status_);
        return;
      }
      case 0xA6: case 0xA8: booted_ = true; return;
      default: return;
    }
  }

  transfer_reply on_set_feature(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    if (report_id != 0x06 || data.size() < 9 || data[1] != 0xA4) return transfer_reply::failure("unknown feature report");
    // The same count as in the output report but 16 bits wide: 04 01 is 260, so 256 data bytes.
    const std::size_t n = static_cast<std::size_t>(data[3] | data[4] << 8) >= 4 ? (data[3] | data[4] << 8) - 4u : 0u;
    const std::size_t at = data[5] | data[6] << 8 | data[7] << 16 | static_cast<std::size_t>(data[8]) << 24;
    store(at, data, 9, n);
    // The acknowledgement goes out as an input report, apart from the reply to the feature request
    // itself.
    ack(ctx, 0xA4, content_status_);
    return transfer_reply::ok();
  }

  std::optional<bytes> firmware_image(device_context&) override { return image_; }

  json on_command(device_context&, const json& command) override {
    if (command.value("action", std::string()) != "state") throw std::runtime_error("unknown action");
    return {{"booted", booted_}, {"bootloader", bootloader_}};
  }

 private:
  void store(std::size_t at, const bytes& data, std::size_t from, std::size_t n) {
    // A packet that claims more data than it carries, or ends beyond 4 MiB, is dropped whole. The
    // second limit also keeps a 32-bit offset from growing the image without bound.
    if (from + n > data.size() || at + n > 0x400000) return;
    // Packets may come in any order, with gaps filled as erased flash: 16 bytes at 0x100 into an
    // empty image make it 0x110 long, with 0xFF in front.
    if (image_.size() < at + n) image_.resize(at + n, 0xFF);
    std::copy_n(data.begin() + static_cast<long>(from), n, image_.begin() + static_cast<long>(at));
  }
  static void ack(device_context& ctx, std::uint8_t command, std::uint8_t status) {
    ctx.push_input_report({0x06, command, status, 0, 0, 0, 0, 0});
  }

  bool erase_ack_ = true;
  std::uint8_t content_status_ = 0x5A;
  bytes image_;
  // This flag and the next are only ever set, so "state" tells whether the command has been seen
  // at any time since construction.
  bool booted_ = false;
  bool bootloader_ = false;
};

}  // namespace

// Each factory call builds a new object, so devices share no flash or image. A malformed entry
// throws from the constructor and passes out through the factory.
void register_codec_bridge(personality_registry& registry) {
  registry.add("usb", "codec_bridge", [](const json& entry) { return std::make_unique<codec_bridge>(entry); });
  registry.add("hid", "codec_hid", [](const json& entry) { return std::make_unique<codec_hid>(entry); });
}

}  // namespace hvx::emulator
