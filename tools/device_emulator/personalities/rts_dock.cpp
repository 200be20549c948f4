// The emulated Realtek hub, billboard and dock HID function (see rts_dock.hpp).
#include "personalities/rts_dock.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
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

// Unit in which the two banks interleave in flash. bank_address, erase_bank and the run splitting
// all depend on this one value.
constexpr std::size_t segment = 0x10000;
// Shorter output reports are padded to this size before parsing, so the fixed offsets below stay
// in range, and answers are padded to it too.
constexpr std::size_t report_size = 192;
// The payload follows a 64-byte header, which leaves 192 - 64 = 128 bytes for data. That is why
// the HID writes stop at 128.
constexpr std::size_t report_data = 64;
constexpr int reply_delay_ms = 5;  // a reset's answer goes out before the device leaves

// A missing key yields the fallback, but a key that is present and malformed throws, so a typo in
// an entry shows up at start.
std::pair<int, int> pair_of(const json& object, const char* key, std::pair<int, int> fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() || !(*it)[1].is_number_integer())
    throw std::runtime_error(std::string("\"") + key + "\" must be [major, minor]");
  return {(*it)[0].get<int>(), (*it)[1].get<int>()};
}

std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

// A flash chip: erased bytes read 0xFF.
struct flash_chip {
  bytes cells;
  bool nor = true;  // programming only clears bits; false: a write replaces the bytes
  explicit flash_chip(std::size_t size = 0) : cells(size, 0xFF) {}
  // Comparing n with the space left, instead of adding it to address, keeps a huge address from
  // overflowing. The end of the flash with n = 0 still counts as inside.
  bool inside(std::size_t address, std::size_t n) const { return address <= cells.size() && n <= cells.size() - address; }
  // All or nothing: a range that leaves the chip is refused before any cell changes.
  bool write(std::size_t address, const bytes& data) {
    if (!inside(address, data.size())) return false;
    // With nor set, writing 0x3C over 0xF0 leaves 0x30, since a cleared bit comes back only
    // through an erase. With nor clear the cell becomes 0x3C.
    for (std::size_t i = 0; i < data.size(); ++i) cells[address + i] = nor ? cells[address + i] & data[i] : data[i];
    return true;
  }
  std::optional<bytes> read(std::size_t address, std::size_t n) const {
    if (!inside(address, n)) return std::nullopt;
    return bytes(cells.begin() + static_cast<long>(address), cells.begin() + static_cast<long>(address + n));
  }
  // Unlike read and write, an erase that runs past the end is clipped to the chip instead of
  // failing.
  void erase(std::size_t address, std::size_t n) {
    if (address >= cells.size()) return;
    std::fill_n(cells.begin() + static_cast<long>(address), std::min(n, cells.size() - address), 0xFF);
  }
};

// The PD controller a hub reaches on its SMBus.
struct smbus_pd {
  // -1 stands for no controller, and the SMBus requests then stall.
  int slave = -1;
  std::pair<int, int> version{1, 0};
  int flags = 0;
  int bank = 0;
  int size = 0;
  bool running = true;  // its flash code; false: its ROM code
  int vendor_mode = 0;
  std::size_t written = 0;
  // Four ranges of 64 KiB, one for each entry in the command tables given to smbus_range.
  flash_chip flash{0x40000};
};

// Plays one of three functions chosen by the entry. Hub and billboard requests arrive in
// on_control and go through vendor, the HID function's arrive as output reports and are answered
// by input reports, and both work on the same flash_, vendor_mode_ and active_bank_. Erasing and
// writing the main flash need vendor mode 3 first. A hub passes some requests on to a PD
// controller or a display scaler, while the HID function reaches the MST chip. Resets change the
// state at once and re-enumerate the device a few milliseconds later.
class rts_function : public personality {
 public:
  explicit rts_function(const json& entry) {
    const json& spec = object_of(entry, "rts_dock");
    function_ = spec.value("function", std::string("hub"));
    if (function_ != "hub" && function_ != "billboard" && function_ != "hid")
      throw std::runtime_error("\"rts_dock\": \"function\" must be \"hub\", \"billboard\" or \"hid\"");
    rom_ = spec.value("code", std::string("flash")) == "rom";
    dual_ = bool_of(spec, "dual_bank", false);
    validates_ = bool_of(spec, "validates", false);
    flags_ = int_of(spec, "flags", 0);
    // Either key has the same effect: request 0xD9 stalls over USB and goes unanswered over HID.
    refuse_validation_ = bool_of(spec, "refuse_validation", false) || bool_of(spec, "refuse_verify", false);
    version_ = pair_of(spec, "version", {1, 2});
    flash_pid_ = int_of(entry, "product_id", 0);
    // Without its own ROM id the device keeps the same product id across a reset into ROM code.
    rom_pid_ = int_of(spec, "rom_product_id", flash_pid_);
    bank_ = int_of(spec, "bank", 0);
    bank_size_ = int_of(spec, "size", 0);
    flash_ = flash_chip(static_cast<std::size_t>(int_of(spec, "flash_size", 0x80000)));
    // A billboard that is written without an erase rewrites its flash in place.
    if (function_ == "billboard" && (flags_ & 0x02)) flash_.nor = false;
    if (auto ic = spec.find("ic"); ic != spec.end()) {
      if (!ic->is_array() || ic->size() != 3) throw std::runtime_error("\"ic\" must be [h, l, b6]");
      ic_ = {u8((*ic)[0].get<int>()), u8((*ic)[1].get<int>()), u8((*ic)[2].get<int>())};
    } else {
      // The default identity is the product id split high byte first: 0x1234 gives {0x12, 0x34,
      // 0}.
      ic_ = {u8(flash_pid_ >> 8), u8(flash_pid_), 0};
    }
    if (spec.contains("smbus_pd")) {
      const json& pd = object_of(spec, "smbus_pd");
      // The mere presence of "smbus_pd" attaches a controller, because the slave address then
      // defaults to 0x20 instead of -1.
      pd_.slave = int_of(pd, "slave", 0x20);
      pd_.version = pair_of(pd, "version", {1, 0});
      pd_.flags = int_of(pd, "flags", 0);
      pd_.bank = int_of(pd, "bank", 0);
      pd_.size = int_of(pd, "size", 0);
      pd_.running = bool_of(pd, "running", true);
    }
    if (spec.contains("scalar")) {
      const json& scalar = object_of(spec, "scalar");
      scalar_ = true;
      scalar_bad_block_ = int_of(scalar, "bad_block", -1);
      scalar_flash_ = flash_chip(static_cast<std::size_t>(int_of(scalar, "flash_size", 0x200000)));
    }
    const json& mst = object_of(spec, "mst");
    mst_version_ = pair_of(mst, "version", {3, 7});
    mst_busy_reads_ = int_of(mst, "busy_reads", 1);
    mst_project_address_ = int_of(mst, "project_id_address", 0x10);
    mst_project_length_ = int_of(mst, "project_id_length", 4);
    mst_no_update_mode_ = bool_of(mst, "no_update_mode", false);
  }

  // ---- USB: the hub and the billboard ----

  transfer_reply on_control(device_context& ctx, const control_setup& s, const bytes& out) override {
    // Standard descriptor reads are handled ahead of the vendor requests. An empty result from
    // vendor means an unknown request and ends in the stall below.
    if (s.request_type == 0x80 && s.request == 0x06) return descriptor(ctx, s);
    if (s.request_type == 0x40 || s.request_type == 0xC0) {
      if (auto reply = vendor(ctx, s, out)) return *reply;
    }
    return transfer_reply::stall();
  }

  // ---- HID: the dock's function ----

  void on_output_report(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    // Reports under 11 bytes are dropped without an answer, as are those for another function or a
    // non-zero report id.
    if (function_ != "hid" || report_id != 0 || data.size() < 11) return;
    bytes r(data);
    r.resize(report_size, 0);
    auto answer = [&](bytes a) {
      a.resize(report_size, 0);
      ctx.push_input_report(a);
    };
    const std::uint8_t type = r[0], request = r[1];
    // Header layout: type, request, a four-byte little-endian address, then a two-byte
    // little-endian length. Address bytes 00 00 01 00 mean 0x10000. Some requests reuse these
    // bytes for other values.
    const std::uint32_t address = r[2] | r[3] << 8 | r[4] << 16 | static_cast<std::uint32_t>(r[5]) << 24;
    const std::size_t length = r[6] | r[7] << 8;
    const bytes payload(r.begin() + report_data, r.end());
    if (type == 0x40 && request == 0x02) {
      vendor_mode_ = r[2] | r[3] << 8;
    } else if (type == 0xC0 && request == 0x09) {
      answer(status_bytes());
    } else if (type == 0xC0 && request == 0x0D) {
      answer(bytes(r[7], 0));
    } else if (type == 0x40 && request == 0xE8) {
      if (vendor_mode_ != 3) return;
      // Bytes 00 01 select the whole inactive bank. Otherwise byte 3 is a 4 KiB sector number, so
      // 5 clears 0x5000 to 0x5FFF of the flash.
      if (r[2] == 0x00 && r[3] == 0x01) erase_bank(1 - active_bank_);
      else flash_.erase(static_cast<std::size_t>(r[3]) * 4096, 4096);
    } else if (type == 0x40 && request == 0xC8) {
      // The limit keeps the copy below within the 128 payload bytes. A refused write gets no
      // answer, since HID writes are not acknowledged here.
      if (vendor_mode_ != 3 || length > 128) return;
      hid_written_ += length;
      // Targets the bank that is not running. With a single bank, bank_address ignores the bank
      // number and the address is used as it is.
      write_mapped(address, bytes(payload.begin(), payload.begin() + static_cast<long>(length)), 1 - active_bank_);
    } else if (type == 0xC0 && request == 0xD8) {
      if (length > report_size) return;
      // A range outside the flash is answered with an all-zero report, not with silence.
      answer(read_mapped(address, length, 1 - active_bank_).value_or(bytes{}));
    } else if (type == 0x40 && request == 0x06) {
      clock_ = r[2];
    } else if (type == 0x40 && request == 0xD9) {
      // Success is a report starting with 1. A refusal sends nothing, so the host sees it as a
      // missing answer.
      if (!refuse_validation_) answer({1});
    } else if (type == 0x40 && (request == 0xE9 || request == 0x00 || request == 0x01)) {
      ++resets_;
      // Only 0xE9 swaps the banks. Requests 0x00 and 0x01 restart on the same one, and the HID
      // path swaps whether or not anything was written.
      if (request == 0xE9 && dual_) active_bank_ = 1 - active_bank_;
      // The callback holds ctx by reference, so ctx must still exist when the delay ends.
      ctx.after(reply_delay_ms, [&ctx] { ctx.reboot(); });
    } else if (type == 0x40 && request == 0xD6) {
      // For the I2C requests byte 8 is the slave, byte 9 the length of the register address and
      // byte 6 the data length.
      answer(i2c_read(r[8], address, r[6], r[9]));
    } else if (type == 0x40 && request == 0xC6) {
      i2c_write(r[8], address, bytes(payload.begin(), payload.begin() + std::min<long>(r[6], 128)), r[9]);
    }
  }

  // The hub's flash, or the scaler's when the hub has one.
  std::optional<bytes> firmware_image(device_context&) override { return scalar_ ? scalar_flash_.cells : flash_.cells; }

  // The only action is "state", a snapshot for tests to compare. Anything else throws.
  json on_command(device_context&, const json& command) override {
    const std::string action = command.value("action", std::string());
    if (action != "state") throw std::runtime_error("unknown action \"" + action + "\"");
    return {{"code", rom_ ? "rom" : "flash"},
            {"active_bank", active_bank_},
            {"vendor_mode", vendor_mode_},
            {"flash_mode", flash_mode_},
            {"resets", resets_},
            {"hid_written", hid_written_},
            {"pd_written", pd_.written},
            {"pd_running", pd_.running},
            {"mst_mode", mst_update_mode_},
            {"mst_image", platform::to_hex(mst_image_)},
            {"mst_pieces", mst_pieces_},
            {"mst_commands", mst_commands_}};
  }

 private:
  // ---- descriptors ----

  // From the entry as it is now (a reset may have changed the ids); the hub adds string 0x34.
  transfer_reply descriptor(device_context& ctx, const control_setup& s) {
    const json& entry = ctx.entry();
    bytes d;
    // wValue carries the descriptor type in its high byte and the index in its low byte: 3 is a
    // string, 0x34 its index.
    if (s.value == 0x0334 && function_ == "hub") {
      const std::string text = object_of(entry, "rts_dock").value("string", std::string("RT HUB"));
      // The length counts the two header bytes and two bytes per character, so "RT HUB" gives 2 +
      // 2 * 6 = 14.
      d = {u8(2 + 2 * text.size()), 3};
      for (unsigned char c : text) d.insert(d.end(), {c, 0});
    } else if (!usb_standard_descriptor(entry, s.value, d)) {
      return transfer_reply::stall();
    }
    return transfer_reply::ok(d);
  }

  // ---- state ----

  bytes status_bytes() const {
    // Shared by request 0x09 of both transports, so a change here shows on the hub, the billboard
    // and the HID function alike.
    bytes s(32, 0);
    const int vid = 0x0BDA;
    // The vendor id goes out high byte first, 0B DA, the reverse of its order in a USB device
    // descriptor.
    s[0] = u8(vid >> 8);
    s[1] = u8(vid);
    s[2] = ic_[0];
    s[3] = ic_[1];
    s[4] = ic_[0];
    s[5] = ic_[1];
    s[6] = ic_[2];
    s[7] = dual_ ? 0x80 : 0;
    s[10] = u8(version_.first);
    s[11] = u8(version_.second);
    // Bit 1 is set by "validates" or by the entry's raw flags, whichever has it.
    s[13] = u8(flags_ | (validates_ ? 0x02 : 0));
    // Tells the host which code runs: 0 for ROM, 2 for flash. It follows rom_, which reset_into
    // changes before the device has left the bus.
    s[15] = rom_ ? 0 : 0x02;
    return s;
  }

  // The billboard's answer to 0x0C. Its layout differs from status_bytes: the version sits at
  // bytes 3-4 here, not 10-11.
  bytes ic_status_bytes() const {
    bytes s(32, 0);
    s[0] = u8(bank_);
    s[3] = u8(version_.first);
    s[4] = u8(version_.second);
    s[13] = u8(flags_);
    s[14] = u8(bank_size_);
    return s;
  }

  // The flash address of a bank's address: segments of the two banks interleave.
  std::size_t bank_address(std::size_t address, int bank) const {
    if (!dual_) return address;
    // Bank 0 owns the even segments and bank 1 the odd ones. Address 0x12345 is in segment 1, so
    // bank 1 maps it to segment 2 * 1 + 1 = 3, or 0x32345, and bank 0 to 0x22345.
    return (2 * (address / segment) + static_cast<std::size_t>(bank)) * segment + address % segment;
  }

  // Where a write goes: the inactive bank in flash code; in ROM code bank 0 under flash mode
  // 1, else the flash address itself.
  std::size_t write_address(std::size_t address) const {
    if (!dual_) return address;
    if (!rom_) return bank_address(address, 1 - active_bank_);
    return flash_mode_ == 1 ? bank_address(address, 0) : address;
  }

  // ROM code reads plain flash addresses whatever the flash mode. Data written to 0x10000 under
  // flash mode 1 lands in bank 0's second segment and is read back at 0x20000.
  std::size_t read_address(std::size_t address) const {
    if (!dual_ || rom_) return address;
    return bank_address(address, 1 - active_bank_);
  }

  // The mappings are linear within a 64 KiB segment: data moves in runs that end at one.
  template <class Map>
  bool write_runs(std::size_t address, const bytes& data, Map map) {
    // Each run is mapped by its own start address. If a later run falls outside the flash the call
    // returns false, but the runs before it stay written.
    for (std::size_t done = 0; done < data.size();) {
      const std::size_t a = address + done;
      // A write of 0x40 bytes at 0xFFF0 is split into 0x10 bytes up to the boundary and 0x30 bytes
      // after it, which may land in a segment far from the first.
      const std::size_t run = std::min(data.size() - done, segment - a % segment);
      if (!flash_.write(map(a), bytes(data.begin() + static_cast<long>(done), data.begin() + static_cast<long>(done + run))))
        return false;
      done += run;
    }
    return true;
  }

  // The reading twin of write_runs. One run outside the flash discards the whole result, so
  // callers get all n bytes or nothing.
  template <class Map>
  std::optional<bytes> read_runs(std::size_t address, std::size_t n, Map map) const {
    bytes out;
    for (std::size_t done = 0; done < n;) {
      const std::size_t a = address + done;
      const std::size_t run = std::min(n - done, segment - a % segment);
      auto part = flash_.read(map(a), run);
      if (!part) return std::nullopt;
      out.insert(out.end(), part->begin(), part->end());
      done += run;
    }
    return out;
  }

  // For the HID function, which names the bank itself. The USB requests go through write_address,
  // which also weighs ROM code and flash mode.
  void write_mapped(std::size_t address, const bytes& data, int bank) {
    write_runs(address, data, [&](std::size_t a) { return bank_address(a, bank); });
  }

  std::optional<bytes> read_mapped(std::size_t address, std::size_t n, int bank) const {
    return read_runs(address, n, [&](std::size_t a) { return bank_address(a, bank); });
  }

  void erase_bank(int bank) {
    // A single-bank flash has no spare half, so the bank number is ignored and everything is
    // erased.
    if (!dual_) {
      flash_.erase(0, flash_.cells.size());
      return;
    }
    // Visits every second segment: bank 1 of a 0x80000 flash clears 0x10000, 0x30000, 0x50000 and
    // 0x70000, then stops as the next would be 0x90000.
    for (std::size_t k = 0; bank_address(k * segment, bank) < flash_.cells.size(); ++k)
      flash_.erase(bank_address(k * segment, bank), segment);
  }

  void reset_into(device_context& ctx, bool rom) {
    ++resets_;
    // The old mode must be saved before rom_ is overwritten, since the bank choice below depends
    // on where the reset came from.
    const bool was_rom = rom_;
    rom_ = rom;
    // A dual-bank hub that wrote its other bank in flash code runs that bank now.
    if (!rom && !was_rom && dual_ && bank_written_) active_bank_ = 1 - active_bank_;
    // Leaving ROM code starts bank 0, the bank that ROM writes reach under flash mode 1.
    if (!rom && was_rom) active_bank_ = 0;
    // Cleared on a reset into ROM as well, so an earlier write cannot cause a bank swap later.
    bank_written_ = false;
    // The new product id goes into the entry through reboot, and descriptor reads it from there.
    // The callback copies changes because this local is gone by the time it runs.
    json changes{{"product_id", rom ? rom_pid_ : flash_pid_}};
    ctx.after(reply_delay_ms, [&ctx, changes] { ctx.reboot(changes); });
  }

  // ---- vendor requests of the hub and the billboard ----

  std::optional<transfer_reply> vendor(device_context& ctx, const control_setup& s, const bytes& out) {
    // wValue holds the low 16 address bits and wIndex the high 16: wValue 0x2345 with wIndex 1 is
    // 0x12345. Requests that aren't about flash read the two fields on their own.
    const std::size_t address = s.value | static_cast<std::size_t>(s.index) << 16;
    const bool in = s.request_type == 0xC0;
    if (!in) {
      switch (s.request) {
        case 0x02: vendor_mode_ = s.value; return transfer_reply::ok();
        case 0x00: reset_into(ctx, true); return transfer_reply::ok();
        case 0xE9: reset_into(ctx, false); return transfer_reply::ok();
        // A plain restart: the running code, the active bank and the mark of a written bank all
        // stay as they are.
        case 0x01:
          ++resets_;
          ctx.after(reply_delay_ms, [&ctx] { ctx.reboot(); });
          return transfer_reply::ok();
        case 0x06: clock_ = s.value; return transfer_reply::ok();
        case 0xF8:
          // The flash mode can be set only in a hub's ROM code, the one state in which
          // write_address looks at it.
          if (function_ != "hub" || !rom_) return transfer_reply::stall();
          flash_mode_ = s.value;
          return transfer_reply::ok();
        case 0xE8:
          // Erase and write both stall until request 0x02 has set vendor mode 3.
          if (vendor_mode_ != 3) return transfer_reply::stall();
          // A dual-bank hub in flash code erases only the bank it isn't running from. In ROM code,
          // or as a billboard, the whole flash goes.
          if (function_ == "hub" && dual_ && !rom_) {
            erase_bank(1 - active_bank_);
          } else if (function_ == "hub" && !rom_) {
            return transfer_reply::stall();  // a single bank cannot be erased under its running code
          } else {
            flash_.erase(0, flash_.cells.size());
          }
          return transfer_reply::ok();
        case 0xC8: {
          if (vendor_mode_ != 3 || (function_ == "hub" && !rom_ && !dual_)) return transfer_reply::stall();
          // The hub writes through the bank mapping, the other functions straight to the flash
          // address.
          const bool written = function_ == "hub"
                                   ? write_runs(address, out, [&](std::size_t a) { return write_address(a); })
                                   : flash_.write(address, out);
          if (!written) return transfer_reply::stall();
          // Lets the next reset into flash code swap banks, provided the hub was already in flash
          // code.
          bank_written_ = true;
          return transfer_reply::ok();
        }
        case 0xD9:
          if (refuse_validation_) return transfer_reply::stall();
          return transfer_reply::ok();
        case 0x0E: return transfer_reply::ok();
        case 0xF6:
          // The slave address is the high byte of wValue and stays selected for later 0xC6 and
          // 0xD6 requests, so this has to come before them.
          i2c_slave_ = s.value >> 8;
          return transfer_reply::ok();
        case 0xC6:
          // The empty check matters because scalar_write takes its value from the first byte.
          if (function_ != "hub" || !scalar_ || i2c_slave_ != 0x94 || out.empty()) return transfer_reply::stall();
          scalar_write(static_cast<std::uint8_t>(s.value), out);
          return transfer_reply::ok();
        case 0xDC: return smbus_out(s, out);
        default: return std::nullopt;
      }
    }
    switch (s.request) {
      case 0x09: return transfer_reply::ok(status_bytes());
      case 0x0C:
        if (function_ != "billboard") return transfer_reply::stall();
        return transfer_reply::ok(ic_status_bytes());
      case 0xD8: {
        auto data = function_ == "hub" ? read_runs(address, s.length, [&](std::size_t a) { return read_address(a); })
                                       : flash_.read(address, s.length);
        if (!data) return transfer_reply::stall();
        return transfer_reply::ok(*data);
      }
      case 0x0D: return transfer_reply::ok(bytes(s.length, 0));
      case 0xD6: {
        if (function_ != "hub" || !scalar_ || i2c_slave_ != 0x94) return transfer_reply::stall();
        bytes values(s.length);
        // Returns consecutive registers from the one in wValue. The cast wraps the number, so 0xFF
        // is followed by 0x00 and the array index stays in range.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = scalar_read(static_cast<std::uint8_t>(s.value + i));
        return transfer_reply::ok(values);
      }
      case 0xEC: return smbus_in(s);
      default: return std::nullopt;
    }
  }

  // ---- the SMBus PD behind a hub ----

  static std::size_t smbus_range(int sub, const int (&commands)[4]) {
    // The position in the table picks the 64 KiB range: of the write commands 0x13 is third, so
    // its base is 0x20000. SIZE_MAX reports an unknown command.
    for (int i = 0; i < 4; ++i)
      if (commands[i] == sub) return static_cast<std::size_t>(i) * 0x10000;
    return SIZE_MAX;
  }

  transfer_reply smbus_out(const control_setup& s, const bytes& out) {
    // wValue packs the sub-command in the high byte and the slave in the low byte. A hub answers
    // just for its configured controller.
    const int sub = s.value >> 8, slave = s.value & 0xFF;
    if (function_ != "hub" || pd_.slave < 0 || slave != pd_.slave) return transfer_reply::stall();
    // Control commands carry three bytes: DA 0B, the vendor id low byte first, then a code that
    // must match.
    auto vendor_code = [&](int wanted) { return out.size() == 3 && out[0] == 0xDA && out[1] == 0x0B && out[2] == wanted; };
    static const int write_commands[4] = {0x04, 0x06, 0x13, 0x14};
    switch (sub) {
      case 0x01:
        if (out.size() != 3 || out[0] != 0xDA || out[1] != 0x0B) return transfer_reply::stall();
        pd_.vendor_mode = out[2];
        return transfer_reply::ok();
      case 0x02:
        if (!vendor_code(0x80)) return transfer_reply::stall();
        // Leaves the flash code. From here the 0x3A status starts with 0, until sub-command 0x05
        // sets the controller running again.
        pd_.running = false;
        return transfer_reply::ok();
      case 0x03:
        if (!vendor_code(0x01) || pd_.vendor_mode != 3) return transfer_reply::stall();
        pd_.flash.erase(0, pd_.flash.cells.size());
        return transfer_reply::ok();
      case 0x05:
        if (!vendor_code(0x01)) return transfer_reply::stall();
        pd_.running = true;
        return transfer_reply::ok();
      case 0x10: return transfer_reply::ok();
      case 0x16: return out.size() == 1 && out[0] == 1 ? transfer_reply::ok() : transfer_reply::stall();
      default: break;
    }
    const std::size_t base = smbus_range(sub, write_commands);
    // Data writes are a two-byte offset, a count and the data, and the count must equal what
    // follows. Sub-command 0x06 with 00 10 02 AA BB writes two bytes at 0x10000 + 0x1000 =
    // 0x11000.
    if (base == SIZE_MAX || out.size() < 3 || out[2] != out.size() - 3 || pd_.vendor_mode != 3) return transfer_reply::stall();
    const std::size_t address = base + (out[0] | out[1] << 8);
    if (!pd_.flash.write(address, bytes(out.begin() + 3, out.end()))) return transfer_reply::stall();
    pd_.written += out.size() - 3;
    return transfer_reply::ok();
  }

  transfer_reply smbus_in(const control_setup& s) {
    const int sub = s.value >> 8, slave = s.value & 0xFF;
    if (function_ != "hub" || pd_.slave < 0 || slave != pd_.slave) return transfer_reply::stall();
    if (sub == 0x3A) {
      bytes status(32, 0);
      // Bit 4 marks running flash code beside the bank number, so bank 1 reads 0x11. In ROM code
      // the byte is 0 whatever the bank.
      status[0] = pd_.running ? u8(pd_.bank | 0x10) : 0;
      status[3] = u8(pd_.version.first);
      status[4] = u8(pd_.version.second);
      status[13] = u8(pd_.flags);
      status[14] = u8(pd_.size);
      return transfer_reply::ok(status);
    }
    static const int read_commands[4] = {0x24, 0x26, 0x33, 0x34};
    const std::size_t base = smbus_range(sub, read_commands);
    if (base == SIZE_MAX) return transfer_reply::stall();
    // wIndex is the offset in the range: sub-command 0x33 with wIndex 0x100 reads from 0x20100.
    // Reading needs no vendor mode.
    auto data = pd_.flash.read(base + s.index, s.length);
    if (!data) return transfer_reply::stall();
    return transfer_reply::ok(*data);
  }

  // ---- the display scaler behind the hub's I2C master (slave 0x94) ----

  static std::uint8_t crc8(const std::uint8_t* data, std::size_t n) {
    // CRC-8 with polynomial 0x07, start value 0, high bit first and no final XOR. The single byte
    // 0x01 gives 0x07.
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
      crc = static_cast<std::uint8_t>(crc ^ data[i]);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
  }

  std::size_t scalar_address() const {
    // Registers 0x64 to 0x66 hold the address high byte first: 01 20 00 is 0x012000.
    return static_cast<std::size_t>(scalar_regs_[0x64]) << 16 | scalar_regs_[0x65] << 8 | scalar_regs_[0x66];
  }

  std::uint8_t scalar_read(std::uint8_t reg) const {
    if (reg == 0x6F) return static_cast<std::uint8_t>((scalar_spi_mode_ ? 0x80 : 0) | 0x10);  // ready for data, never busy
    // Bit 0 reads as clear, so a host polling it for the end of a command finds it finished at
    // once.
    if (reg == 0x60) return static_cast<std::uint8_t>(scalar_regs_[0x60] & 0xFE);
    return scalar_regs_[reg];
  }

  void scalar_write(std::uint8_t reg, const bytes& data) {
    ++scalar_writes_;
    // Register 0x70 is the data buffer and takes the whole transfer, replacing what it held. Other
    // registers use only the first byte.
    if (reg == 0x70) {
      scalar_data_ = data;
      return;
    }
    const std::uint8_t value = data[0];
    // Stored before the triggers below run, since they and scalar_address work from the register
    // array.
    scalar_regs_[reg] = value;
    const std::size_t block = 0x10000;
    if (reg == 0x6F && value == 0x80) scalar_spi_mode_ = true;
    if (reg == 0x6F && (value & 0x04)) {  // the CRC of a block
      const std::size_t at = static_cast<std::size_t>(scalar_regs_[0x64]) * block;
      // The result goes to register 0x75. A block that isn't wholly inside the flash reports 0,
      // which also keeps crc8 within the cells.
      scalar_regs_[0x75] = at + block <= scalar_flash_.cells.size() ? crc8(&scalar_flash_.cells[at], block) : 0;
      // Spoils the checksum of the configured block, so a host's verification fails there. The
      // default -1 matches no block.
      if (static_cast<int>(scalar_regs_[0x64]) == scalar_bad_block_) scalar_regs_[0x75] ^= 0x5A;
      scalar_regs_[0x6F] = static_cast<std::uint8_t>(value & ~0x04);
    }
    if (reg == 0x6F && value == 0xA0) {  // program the data register's bytes
      // Register 0x71 holds the count less one, so 0xFF means 256 bytes. The count is capped by
      // what the buffer holds.
      const std::size_t n = std::min<std::size_t>(scalar_data_.size(), scalar_regs_[0x71] + 1u);
      scalar_flash_.write(scalar_address(), bytes(scalar_data_.begin(), scalar_data_.begin() + static_cast<long>(n)));
      scalar_regs_[0x6F] = 0x80;
    }
    // Writing 0xB9 to register 0x60 triggers the erase, so 0x61 and the block number in 0x64 have
    // to be set first. Block 2 clears 0x20000 to 0x2FFFF.
    if (reg == 0x60 && value == 0xB9 && scalar_regs_[0x61] == 0xD8)
      scalar_flash_.erase(static_cast<std::size_t>(scalar_regs_[0x64]) * block, block);
  }

  // ---- the MST chip behind the HID function's I2C master ----

  bytes i2c_read(int slave, std::uint32_t reg, std::size_t n, int address_length) {
    // Whatever isn't recognised reads as zeros of the requested length, including reads before
    // update mode is on.
    bytes out(n, 0);
    if (slave != 0x3A || !mst_update_mode_ || address_length != 1) return out;
    // The version answer comes from register 0x00 and doesn't use up the busy count, which applies
    // to register 0x31.
    if (reg == 0x00 && pending_version_) {
      const bytes v{0x11, u8(mst_version_.first), u8(mst_version_.second), 0, 0, 0, 0};
      std::copy_n(v.begin(), std::min(n, v.size()), out.begin());
      return out;
    }
    if (reg != 0x31 || n == 0) return out;
    // With busy_reads at 1, the first read after a command gives 0xBB and the second 0x11.
    if (busy_left_ > 0) {
      --busy_left_;
      out[0] = 0xBB;
      return out;
    }
    out[0] = 0x11;
    // The project id's location follows the ready byte, address high byte first: the defaults give
    // 11 00 00 00 10 04. Reads under 6 bytes get the ready byte alone.
    if (pending_project_ && n >= 6) {
      const auto a = static_cast<std::uint32_t>(mst_project_address_);
      out[1] = u8(a >> 24);
      out[2] = u8(a >> 16);
      out[3] = u8(a >> 8);
      out[4] = u8(a);
      out[5] = u8(mst_project_length_);
    }
    return out;
  }

  void i2c_write(int slave, std::uint32_t reg, const bytes& data, int address_length) {
    if (address_length != 1) return;
    // Update mode is entered through another slave, 0x6A. Until then slave 0x3A ignores writes,
    // and "no_update_mode" keeps it that way.
    if (slave == 0x6A && reg == 0x31 && data == bytes{0x03}) {
      if (!mst_no_update_mode_) mst_update_mode_ = true;
      return;
    }
    if (slave != 0x3A || !mst_update_mode_ || data.empty()) return;
    if (reg == 0x34) {
      // Data counts only between commands 0x05 and 0x06. Outside them it is dropped, yet the chip
      // still reports busy afterwards.
      if (mst_writing_) {
        mst_image_.insert(mst_image_.end(), data.begin(), data.end());
        mst_pieces_.push_back(data.size());
      }
      busy_left_ = mst_busy_reads_;
      return;
    }
    if (reg != 0x33) return;
    mst_commands_.push_back(platform::to_hex(data));
    // Each command sets both flags afresh, so only the latest one can have an answer waiting.
    pending_version_ = data[0] == 0x04;
    pending_project_ = data[0] == 0x02;
    if (data[0] == 0x05) {
      // A new start discards the previous image and its piece lengths, while the command log keeps
      // growing.
      mst_writing_ = true;
      mst_image_.clear();
      mst_pieces_.clear();
    }
    if (data[0] == 0x06) mst_writing_ = false;
    // Either command ends update mode, and slave 0x3A then reads zeros until it is unlocked again.
    if (data[0] == 0x07 || data[0] == 0x08) mst_update_mode_ = false;
    busy_left_ = mst_busy_reads_;
  }

  std::string function_;
  bool rom_ = false;
  bool dual_ = false;
  bool validates_ = false;
  int flags_ = 0;
  bool refuse_validation_ = false;
  std::pair<int, int> version_;
  int flash_pid_ = 0;
  int rom_pid_ = 0;
  int bank_ = 0;
  int bank_size_ = 0;
  std::array<std::uint8_t, 3> ic_{};
  flash_chip flash_;
  int vendor_mode_ = 0;
  int flash_mode_ = 0;
  int clock_ = 0;
  int active_bank_ = 0;
  // Set by a USB flash write and cleared by reset_into, which uses it to decide on a bank swap.
  bool bank_written_ = false;
  int resets_ = 0;
  std::size_t hid_written_ = 0;
  smbus_pd pd_;
  std::pair<int, int> mst_version_;
  int mst_busy_reads_ = 1;
  int mst_project_address_ = 0;
  int mst_project_length_ = 0;
  bool mst_no_update_mode_ = false;
  bool mst_update_mode_ = false;
  bool mst_writing_ = false;
  bool pending_version_ = false;
  bool pending_project_ = false;
  // Reads of register 0x31 still to be answered as busy, reloaded by each accepted data write or
  // command.
  int busy_left_ = 0;
  bytes mst_image_;
  std::vector<std::size_t> mst_pieces_;  // the length of each data write
  std::vector<std::string> mst_commands_;
  bool scalar_ = false;
  int scalar_bad_block_ = -1;
  bool scalar_spi_mode_ = false;
  int i2c_slave_ = 0;
  // One slot for each possible 8-bit register number, so indexing with a std::uint8_t stays in
  // bounds.
  std::array<std::uint8_t, 256> scalar_regs_{};
  // Kept after programming, so another 0xA0 writes the same bytes again at the address then set.
  bytes scalar_data_;
  flash_chip scalar_flash_;
  std::size_t scalar_writes_ = 0;
};

}  // namespace

void register_rts_dock(personality_registry& registry) {
  // Both buses build the same class. The entry's "function" decides the behaviour, not the bus it
  // is registered under.
  registry.add("usb", "rts_dock", [](const json& entry) { return std::make_unique<rts_function>(entry); });
  registry.add("hid", "rts_dock", [](const json& entry) { return std::make_unique<rts_function>(entry); });
}

}  // namespace hvx::emulator
