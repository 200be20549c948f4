// See tarsk_headset.hpp.
#include "personalities/tarsk_headset.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;

// Emulates a headset that a host reaches through a dongle's HID reports, RFCOMM or GATT. The entry
// points strip the transport's wrapping and hand one request packet to take(), which records it,
// acts on it and passes the answer through send(), which wraps it again for the same front.
// Loading is stateful: 0x36 sets the length, 0x37 appends blocks, 0x38 or 0x3D checks them and
// 0x39 moves them into the flash. A storage read likewise starts with 0x23 and is drained by 0x24
// requests. Faults are counters in one map, consulted along the way.
constexpr std::uint32_t chip_id_address = 0x4001E688;

// CRC-16/IBM-3740 and CRC-32/MPEG-2, bit by bit, as the headset computes them.
std::uint16_t crc16_of(const bytes& data, std::size_t n) {
  // The request's n is bounded by the data held, so an oversized length covers just what is there;
  // with n = 0 the result is the start value 0xFFFF.
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n && i < data.size(); ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}
std::uint32_t crc32_of(const bytes& data, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n && i < data.size(); ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A field that does not fit yields 0 instead of an error, so a truncated request acts as one with
// length or address 0. The top byte is widened first because shifting it as an int could reach the
// sign bit.
std::uint32_t le32(const bytes& b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void put_le(bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length field counts task, level and rest, hence the 2. A status-only answer to sequence 5 of
// task 6 is 50 49 01 C0 00 00 00 00 03 00 06 05 00, 13 bytes. For events the callers pass the
// command code as task and a zero status as level.
bytes frame(std::uint8_t type, std::uint8_t task, std::uint8_t level, const bytes& rest) {
  bytes f{0x50, 0x49, type, 0xC0, 0, 0, 0, 0};
  put_le(f, 2 + rest.size(), 2);
  f.push_back(task);
  f.push_back(level);
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

// The front is fixed at construction and decides both which entry point accepts data and how
// send() cuts answers. A restart clears none of the load or storage-read state; it only changes
// whether the device answers or is on the bus.
class tarsk_headset final : public personality {
 public:
  explicit tarsk_headset(const json& entry) {
    const json t = entry.value("tarsk_headset", json::object());
    const std::string kind = entry.value("kind", std::string());
    // A bluetooth or ble kind overrides the "front" member, which therefore matters only for the
    // other kind, hid.
    front_ = kind == "bluetooth" ? "spp" : kind == "ble" ? "ble" : t.value("front", std::string("a"));
    split_ = t.value("split", false);
    level_bit_ = t.value("level_bit", false);
    // Text that is not valid hex becomes an empty value, which 0x34 treats like a missing member
    // and falls back to the version table.
    ble_version_ = t.contains("ble_version") ? platform::from_hex(t["ble_version"].get<std::string>()).value_or(bytes{}) : bytes{};
    part_word_ = t.value("part_word", 0x20u);
    if (kind == "ble")
      for (const auto& s : entry.value("services", json::array()))
        for (const auto& c : s.value("characteristics", json::array()))
          if (c.is_string() && c.get<std::string>().find("B512") != std::string::npos) notify_ = c.get<std::string>();
    chip_id_ = t.value("chip_id", 0x01234567u);
    feature_index_ = static_cast<std::uint8_t>(t.value("feature_index", 5));
    erase_by_feature_ = t.value("erase_by_feature", false);
    fd_after_power_off_ = t.value("fd_after_power_off", false);
    // The default depends on front_, so front_ has to be settled before this line.
    reconnects_ = t.value("reconnects", front_ == "b");
    // The storage the reads see: the chip id and the part-number words, and "storage" regions
    // by their address (hex text) on top; anything else reads as erased flash.
    put_storage(chip_id_address, chip_id_);
    put_storage(0x4001CEE0, part_word_);
    put_storage(0x4001CEEC, part_word_);
    if (t.contains("storage") && t["storage"].is_object())
      for (const auto& [at, hex] : t["storage"].items()) {
        // Base 0 lets the prefix choose the radix: "0x10" is 16, "10" is ten and "010" is eight.
        const std::uint32_t address = static_cast<std::uint32_t>(std::stoul(at, nullptr, 0));
        const bytes b = platform::from_hex(hex.get<std::string>()).value_or(bytes{});
        // Written after the chip id and part words, so a region that overlaps them wins byte by
        // byte.
        for (std::size_t i = 0; i < b.size(); ++i) storage_[address + static_cast<std::uint32_t>(i)] = b[i];
      }
    // At least 1, since a chunk of 0 would make each 0x24 answer empty while bytes are still owed.
    storage_chunk_ = std::max(1, t.value("storage_chunk", 32));
    // Negative means no limit; 0 is a real limit and makes reads deliver nothing.
    storage_limit_ = t.value("storage_limit", -1);
    storage_delay_ms_ = t.value("storage_delay_ms", 0);
    load_more_data_ = t.contains("load_more_data") ? platform::from_hex(t["load_more_data"].get<std::string>()).value_or(bytes{}) : bytes{};
    // 0x34 looks these up by a two-character signature, so a name of another length is never
    // found.
    if (t.contains("versions") && t["versions"].is_object())
      for (const auto& [name, v] : t["versions"].items()) versions_[name] = v.get<std::uint32_t>();
    // Seeding the names here also defines which ones the fault command accepts, as on_command()
    // rejects a name not yet in the map.
    for (const char* f : {"silent", "hfp", "no_return", "storage_refused"}) faults_[f] = t.value(f, false) ? 1 : 0;
    faults_["crc_mismatch"] = t.value("crc_mismatch", 0);
    faults_["unplug_after_blocks"] = t.value("unplug_after_blocks", 0);
    faults_["silent_after_blocks"] = t.value("silent_after_blocks", 0);
  }

  void on_output_report(device_context& ctx, std::uint8_t, const bytes& report) override {
    // The dongle's bootloader switch, 06 01 03 to enter and 06 08 03 to leave: acknowledged by a
    // report of the dongle's header that carries nothing.
    if (report.size() >= 3 && report[0] == 0x06 && report[2] == 0x03 && (report[1] == 0x01 || report[1] == 0x08)) {
      bootloader_.push_back(report[1] == 0x01 ? "enter" : "exit");
      if (!faults_["silent"]) send(ctx, front_ == "b" ? bytes{0x01, 0x11, 0x00} : bytes{0x08, 0x80, 0x00}, true);
      return;
    }
    if (front_ == "a") {
      if (report.size() < 3 || report[0] != 0x08 || report[1] != 0x80) return;
      const std::size_t n = report[2];
      // The declared length must fit in the report that arrived; otherwise the packet is dropped
      // before the iterators below could run past its end.
      if (3 + n > report.size()) return;
      take(ctx, bytes(report.begin() + 3, report.begin() + 3 + static_cast<long>(n)));
    } else if (front_ == "b") {
      if (report.size() < 8 || report[0] != 0x01 || report[1] != 0x11) return;
      if (report[4] == 0x00 && report[5] == 0x0F) {  // the root feature: which index OTA traffic takes
        send(ctx, bytes{0x01, 0x11, 0x06, 0x00, 0x00, 0x0F, feature_index_, 0x00, 0x00}, true);
        return;
      }
      const std::size_t n = report[7];
      // Byte 7 counts the packet alone, which starts after the 8 header bytes; padding behind it
      // is cut off here.
      if (report[4] != feature_index_ || report[5] != 0x1F || 8 + n > report.size()) return;
      take(ctx, bytes(report.begin() + 8, report.begin() + 8 + static_cast<long>(n)));
    }
  }

  void on_rfcomm_write(device_context& ctx, const bytes& data) override {
    if (front_ == "spp") take(ctx, data);
  }

  void on_gatt_write(device_context& ctx, const std::string& characteristic, const bytes& data) override {
    if (front_ == "ble" && characteristic.find("B511") != std::string::npos) take(ctx, data);
  }

  transfer_reply on_get_feature(device_context&, std::uint8_t report_id, std::uint16_t) override {
    if (report_id != 6) return transfer_reply::failure("no such feature report");
    bytes r(64, 0);
    r[0] = 6;
    // Each fetch removes one queued report, oldest first. Byte 0 holds the report id and byte 63
    // the count, leaving 62 bytes. An erase answer of 13 bytes plus its 8-byte header gives a
    // count of 21; with nothing queued the count is 0, which tells a polling host to ask again.
    if (!pending_features_.empty()) {
      bytes d = pending_features_.front();
      pending_features_.erase(pending_features_.begin());
      const std::size_t n = std::min<std::size_t>(d.size(), 62);
      std::copy(d.begin(), d.begin() + static_cast<long>(n), r.begin() + 1);
      r[63] = static_cast<std::uint8_t>(n);
    }
    return transfer_reply::ok(r);
  }

  std::optional<bytes> firmware_image(device_context&) override {
    bytes all;
    for (const auto& image : flash_) all.insert(all.end(), image.begin(), image.end());
    return all;
  }

  json on_command(device_context&, const json& command) override {
    if (command.contains("fault")) {
      const std::string name = command["fault"].get<std::string>();
      if (!faults_.count(name)) throw std::runtime_error("unknown fault \"" + name + "\"");
      // Without "value" the fault is set to 1; a value of 0 switches it off.
      faults_[name] = command.value("value", 1);
      return nullptr;
    }
    if (command.value("action", std::string()) == "state") {
      json requests = json::array();
      for (const auto& r : requests_) requests.push_back(platform::to_hex(r));
      json tracer = json::array();
      for (const auto& t : tracer_) tracer.push_back(t);
      return {{"requests", requests}, {"images", flash_.size()}, {"blocks", blocks_}, {"remote", remote_}, {"tracer", tracer},
              {"bootloader", bootloader_}, {"mmi", mmi_}, {"storage_writes", storage_writes_}};
    }
    throw std::runtime_error("unknown command");
  }

 private:
  // One request packet from the host.
  void take(device_context& ctx, const bytes& p) {
    if (p.size() < 6 || p[0] != 0x50 || p[1] != 0x41) return;
    // Recorded before the silence check, so "requests" also lists packets that got no answer.
    // Packets with a wrong header are not listed.
    requests_.push_back(p);
    if (faults_["silent"] || asleep_) return;
    const std::uint8_t task = p[2], seq = p[3], cmd = p.size() > 6 ? p[6] : 0;
    // The min keeps the start within a 6-byte packet, which has no command; its payload is then
    // empty and its command reads as 0.
    const bytes payload(p.begin() + std::min<long>(7, static_cast<long>(p.size())), p.end());
    if (task == 0x07 && p.size() >= 8 && p[4] == 0x03 && p[5] == 0x08) {  // power-off
      power_off(ctx);
      return;
    }
    if (task == 0x0E) {  // remote commands: the mode switch answers as a response, the queries as events
      const std::uint8_t code = p[5];
      if (code == 0xE1) {
        // The mode changes even under "hfp"; only the reported status differs.
        remote_ = p.size() > 6 && p[6] == 1;
        send(ctx, frame(0x01, 0x0E, seq, bytes{static_cast<std::uint8_t>(faults_["hfp"] ? 0xFD : 0x00)}));
      } else if (code == 0xE0 || code == 0xE3) {
        send(ctx, frame(0x0E, code, 0x00, bytes{static_cast<std::uint8_t>(code == 0xE0 ? (remote_ ? 1 : 0) : 1)}));
      }
      return;
    }
    if (task == 0x03 && p.size() >= 7 && p[5] == 0xFD) {  // the MMI state reports on (01) or off (00)
      mmi_ = p[6] == 1;
      send(ctx, frame(0x01, 0x03, seq, bytes{static_cast<std::uint8_t>(faults_["hfp"] ? 0xFD : 0x00)}));
      return;
    }
    if (task == 0x02) {  // a tracer line: its response names the sequence with bit 7 set
      // The text starts at byte 5, and the size check above guarantees at least one character.
      tracer_.emplace_back(p.begin() + 5, p.end());
      send(ctx, frame(0x01, 0x02, static_cast<std::uint8_t>(seq | 0x80), bytes{0x00}));
      return;
    }
    // Requests for other tasks stay in the record but get no answer.
    if (task != 0x06) return;
    const std::uint8_t ok = faults_["hfp"] ? 0xFD : 0x00;
    // With level_bit_ a request of sequence 0x05 is answered as 0x85.
    const std::uint8_t level = static_cast<std::uint8_t>(level_bit_ ? seq | 0x80 : seq);
    // It captures locals by reference, so it may only be called before take() returns; the delayed
    // storage answer builds its frame itself for that reason.
    auto respond = [&](const bytes& data) {
      bytes rest{ok};
      rest.insert(rest.end(), data.begin(), data.end());
      send(ctx, frame(0x01, 0x06, level, rest));
    };
    switch (cmd) {
      case 0x25:  // read max length: the length asked, back
        // The first 8 payload bytes are skipped and the rest echoed; a shorter payload leaves the
        // status alone.
        respond(bytes(payload.begin() + std::min<std::size_t>(payload.size(), 8), payload.end()));
        break;
      case 0x30:
      case 0x39: {  // the response and the event that ends the command, in one delivery
        bytes both = frame(0x01, 0x06, level, bytes{ok});
        const bytes event = frame(0x06, cmd, 0x00, {});
        both.insert(both.end(), event.begin(), event.end());
        // The image is cut to the length announced by 0x36, which drops filler in the last block:
        // 100 announced and two blocks of 64 loaded give a 100-byte image. Clearing the buffer
        // keeps a repeated 0x39 from adding the image twice.
        if (cmd == 0x39 && !loading_.empty()) {
          flash_.push_back(bytes(loading_.begin(), loading_.begin() + static_cast<long>(std::min<std::size_t>(load_length_, loading_.size()))));
          loading_.clear();
        }
        send(ctx, both);
        break;
      }
      case 0x35:
        loading_.clear();
        // Raised only around this one respond(), so send() queues the erase answer while later
        // answers go out as input reports again.
        by_feature_ = erase_by_feature_;  // only fetched by feature report 6 when asked so
        respond({});
        by_feature_ = false;
        break;
      case 0x36:
        // The length follows the type byte at offset 0.
        load_length_ = le32(payload, 1);
        loading_.clear();
        respond({});
        break;
      case 0x37:
        loading_.insert(loading_.end(), payload.begin(), payload.end());
        // Counts blocks over the device's whole life, not per image, so the block faults compare
        // against the running total.
        ++blocks_;
        if (faults_["unplug_after_blocks"] > 0 && blocks_ >= faults_["unplug_after_blocks"]) {
          // Reset so that the fault fires once; otherwise each block after the device's return
          // would unplug it again. The block itself is already loaded but stays unanswered.
          faults_["unplug_after_blocks"] = 0;
          ctx.after(0, [&ctx] { ctx.unplug(); });
          return;
        }
        if (faults_["silent_after_blocks"] > 0 && blocks_ >= faults_["silent_after_blocks"]) {
          faults_["silent_after_blocks"] = 0;
          // Stays set until a fault command puts "silent" back to 0.
          faults_["silent"] = 1;  // the radio link is gone; the dongle stays
          return;
        }
        respond(load_more_data_);
        break;
      case 0x38:
      case 0x3D: {
        const std::size_t n = le32(payload, 0);
        std::uint32_t crc = cmd == 0x38 ? crc16_of(loading_, n) : crc32_of(loading_, n);
        if (faults_["crc_mismatch"] > 0) {
          // The value is a count: 2 spoils the next two CRC answers. Adding 1 also changes a
          // CRC-16 of 0xFFFF, since the low two bytes of 0x10000 are 00 00.
          --faults_["crc_mismatch"];
          crc += 1;
        }
        bytes data;
        put_le(data, crc, cmd == 0x38 ? 2 : 4);
        respond(data);
        break;
      }
      case 0x34: {
        if (front_ == "ble" && !ble_version_.empty()) {  // chip kind and the six version bytes
          respond(ble_version_);
          break;
        }
        if (payload.size() < 3) return;
        // The two signature characters sit at payload bytes 1 and 2; a payload too short for them
        // is left unanswered.
        const std::string signature{static_cast<char>(payload[1]), static_cast<char>(payload[2])};
        auto it = versions_.find(signature);
        if (it == versions_.end()) {  // no such image: the response without status or data
          send(ctx, frame(0x01, 0x06, level, {}));
          break;
        }
        const std::uint32_t v = it->second;
        // Most significant byte first, unlike the other numbers here: 0x01020304 goes out as 01 02
        // 03 04.
        respond(bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v)});
        break;
      }
      case 0x22:  // a storage write: kept, its data are not part of the request
        storage_writes_.push_back({{"flag", payload.empty() ? 0 : payload[0]}, {"address", le32(payload, 1)}, {"length", le32(payload, 5)}});
        respond({});
        break;
      case 0x23:  // a storage read: the bytes come with the following more-frame requests
        if (faults_["storage_refused"]) {
          // A refusal returns before the read position is touched, so an earlier read could still
          // be continued by 0x24.
          bytes refused{0x02};
          send(ctx, frame(0x01, 0x06, level, refused));
          break;
        }
        storage_address_ = le32(payload, 1);
        storage_left_ = le32(payload, 5);
        storage_given_ = 0;
        respond({});
        break;
      case 0x24: {  // the next chunk of the read, empty once it is all given
        // A read of 100 bytes with chunks of 32 gives 32, 32, 32, 4 and then empty answers. With a
        // limit of 40 it gives 32, 8 and then empty ones.
        std::size_t n = std::min<std::size_t>(storage_left_, static_cast<std::size_t>(storage_chunk_));
        if (storage_limit_ >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(0, storage_limit_ - static_cast<int>(storage_given_))));
        bytes data;
        // Uses the count given so far, so the counters may advance only after this loop.
        for (std::size_t i = 0; i < n; ++i) data.push_back(storage_byte(storage_address_ + static_cast<std::uint32_t>(storage_given_ + i)));
        storage_given_ += n;
        storage_left_ -= n;
        if (storage_delay_ms_ > 0) {
          bytes rest{ok};
          rest.insert(rest.end(), data.begin(), data.end());
          // Built now and copied into the callback, so the late answer keeps this request's
          // sequence number and bytes even if another request arrives meanwhile.
          const bytes late = frame(0x01, 0x06, level, rest);
          ctx.after(storage_delay_ms_, [this, &ctx, late] { send(ctx, late); });
        } else {
          respond(data);
        }
        break;
      }
      default:
        // An unknown command of task 6 is acknowledged with the plain status, not refused.
        respond({});
    }
  }

  // The headset restarts: behind a dongle that stays it is silent for reboot_ms; a dongle that
  // re-enumerates with it, and a Bluetooth headset, leave the bus for that time (a Bluetooth
  // headset comes back connected). Without a return it stays silent or away.
  void power_off(device_context& ctx) {
    if (fd_after_power_off_) faults_["hfp"] = 1;  // back in a call
    const bool leaves = front_ == "spp" || front_ == "ble" || reconnects_;
    // Read at the moment of power-off; changing "no_return" afterwards does not affect a restart
    // under way.
    const bool back = !faults_["no_return"];
    if (!leaves) {
      asleep_ = true;
      if (back) ctx.after(ctx.reboot_ms(), [this] { asleep_ = false; });
      return;
    }
    ctx.after(0, [this, &ctx, back] {
      ctx.unplug();
      // The reboot time runs from the unplug, not from the request.
      if (back) ctx.after(ctx.reboot_ms(), [this, &ctx] { ctx.plug(front_ == "spp" ? json{{"connected", true}} : json(nullptr)); });
    });
  }

  // One answer, cut into the front's reports.
  void send(device_context& ctx, const bytes& answer, bool raw = false) {
    if (front_ == "ble") {  // one notification, or its first six bytes and then the rest
      // An answer of six bytes or fewer is not split, which avoids an empty second notification.
      const std::size_t cut = split_ && answer.size() > 6 ? 6 : answer.size();
      ctx.push_gatt_notification(notify_, bytes(answer.begin(), answer.begin() + static_cast<long>(cut)));
      if (cut < answer.size()) ctx.push_gatt_notification(notify_, bytes(answer.begin() + static_cast<long>(cut), answer.end()));
      return;
    }
    if (front_ == "spp") {
      ctx.push_rfcomm_data(answer);
      return;
    }
    if (raw) {
      ctx.push_input_report(pad(answer, 64));
      return;
    }
    // What a 64-byte report leaves after the header: 3 bytes for class A, 8 for class B.
    const std::size_t room = front_ == "a" ? 61 : 56;
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(room, answer.size() - at);
      const bool more = front_ == "a" && n == 61;  // a full report: more of the answer follows
      bytes r;
      if (front_ == "a") {
        r = {0x08, 0x80, static_cast<std::uint8_t>(more ? 0x3D : n)};
      } else {
        // n + 5 counts the five header bytes that follow it plus the data.
        r = {0x01, 0x11, static_cast<std::uint8_t>(n + 5), 0x00, feature_index_, 0x10, 0x00, static_cast<std::uint8_t>(n)};
      }
      r.insert(r.end(), answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(at + n));
      // Queued without padding, because on_get_feature() takes the report's size as the count it
      // returns.
      if (by_feature_)
        pending_features_.push_back(r);  // fetched by feature report 6
      else
        ctx.push_input_report(pad(r, 64));
      at += n;
      // For class A a full report promises more, so an answer that ends exactly on 61 bytes needs
      // an empty report to close it. 61 bytes go out as 61 and 0, while 70 go out as 61 and 9.
      if (more && at == answer.size()) ctx.push_input_report(pad(bytes{0x08, 0x80, 0x00}, 64));
    } while (at < answer.size());
  }

  void put_storage(std::uint32_t address, std::uint32_t word) {
    // Low byte first, the order le32() reads: 0x20 is stored as 20 00 00 00.
    for (int i = 0; i < 4; ++i) storage_[address + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
  }
  std::uint8_t storage_byte(std::uint32_t address) const {
    auto it = storage_.find(address);
    return it == storage_.end() ? 0xFF : it->second;
  }

  static bytes pad(bytes r, std::size_t n) {
    // Only ever lengthens; a longer report passes through uncut.
    if (r.size() < n) r.resize(n, 0);
    return r;
  }

  std::string front_;
  std::uint32_t chip_id_;
  std::uint8_t feature_index_;
  bool erase_by_feature_ = false;
  bool fd_after_power_off_ = false;
  bool by_feature_ = false;
  bool reconnects_ = false;
  bool split_ = false;
  bool level_bit_ = false;
  bytes ble_version_;
  std::uint32_t part_word_ = 0x20;
  // Stays empty if no listed characteristic contains "B512"; if several do, the last one counts.
  std::string notify_;
  // Set only behind a dongle that stays on the bus; take() then records packets without answering.
  bool asleep_ = false;
  bool remote_ = false;
  std::vector<std::string> tracer_;
  std::vector<std::string> bootloader_;
  std::map<std::string, std::uint32_t> versions_;
  std::map<std::string, int> faults_;
  std::vector<bytes> requests_;
  std::vector<bytes> flash_;
  std::vector<bytes> pending_features_;
  // Blocks since the last erase or load information, not yet part of the flash.
  bytes loading_;
  std::size_t load_length_ = 0;
  std::uint32_t storage_address_ = 0;
  std::size_t storage_left_ = 0;
  std::size_t storage_given_ = 0;
  std::map<std::uint32_t, std::uint8_t> storage_;
  int storage_chunk_ = 32;
  int storage_limit_ = -1;
  int storage_delay_ms_ = 0;
  bytes load_more_data_;
  bool mmi_ = false;
  nlohmann::json storage_writes_ = nlohmann::json::array();
  int blocks_ = 0;
};

}  // namespace

// One class serves the three kinds; its constructor reads the kind from the entry again to pick
// the front.
void register_tarsk_headset(personality_registry& registry) {
  auto make = [](const json& entry) { return std::make_unique<tarsk_headset>(entry); };
  registry.add("hid", "tarsk_headset", make);
  registry.add("bluetooth", "tarsk_headset", make);
  registry.add("ble", "tarsk_headset", make);
}

}  // namespace hvx::emulator
