// The emulated Drosk dock's two interfaces.
#include "personalities/drosk_dock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

// CRC-16/CCITT-FALSE by table: poly 0x1021, init 0xFFFF, no reflection, no final XOR.
const std::array<std::uint16_t, 256>& crc_table() {
  // Built once, on the first call. Only bit 15 decides each step, and the bits shifted above it
  // are dropped by the cast: entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the
  // eighth gives 0x11021, stored as 0x1021.
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = i << 8;
      for (int b = 0; b < 8; ++b) v = (v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1;
      t[i] = static_cast<std::uint16_t>(v);
    }
    return t;
  }();
  return table;
}

// Covers the bytes from "from" up to but not including "to", which must not exceed the data's
// size. An empty range gives 0xFFFF.
std::uint16_t ccitt(const bytes& data, std::size_t from, std::size_t to) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = from; i < to; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ crc_table()[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

// Appends the low byte first and drops what lies above 16 bits: 0x1234 becomes 34 12.
void le16(bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void le32(bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Neither this nor rd32() checks bounds; the caller has to know that the bytes are there.
unsigned rd16(const bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

std::uint32_t rd32(const bytes& b, std::size_t at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A dock-side transport packet: id, status, HID ID, length, payload, CRC (not over the id).
bytes frame(std::uint8_t report_id, std::uint8_t status, std::uint8_t hid_id, const bytes& payload) {
  bytes p{report_id, status, hid_id};
  le16(p, static_cast<unsigned>(payload.size()));
  p.insert(p.end(), payload.begin(), payload.end());
  // The size is taken before the CRC is appended, so the sum covers status, HID ID, length and
  // payload. An empty payload gives a frame of 7 bytes, the least that
  // drosk_soc::on_output_report() accepts.
  le16(p, ccitt(p, 1, p.size()));
  return p;
}

bytes bytes_of(const std::string& text) { return bytes(text.begin(), text.end()); }

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// A null value is refused like any other non-string, which is how "send_raw" without "data" fails.
bytes hex_or_throw(const nlohmann::json& v, const char* what) {
  if (!v.is_string()) throw std::runtime_error(std::string("\"") + what + "\" must be hexadecimal bytes");
  auto b = platform::from_hex(v.get<std::string>());
  if (!b) throw std::runtime_error(std::string("\"") + what + "\" must be hexadecimal bytes");
  return *b;
}

int int_or(const nlohmann::json& o, const char* key, int fallback, int lo, int hi) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  // The range is tested on the wide value, so a number too big for int is refused before it is
  // narrowed. The fallback is returned without a range test.
  if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi)
    throw std::runtime_error(std::string("\"") + key + "\" must be an integer from " + std::to_string(lo) + " to " +
                             std::to_string(hi));
  return it->get<int>();
}

std::string text_or(const nlohmann::json& o, const char* key, const std::string& fallback) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

std::array<int, 3> triple_or(const nlohmann::json& o, const char* key, std::array<int, 3> fallback) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  if (!it->is_array() || it->size() != 3) throw std::runtime_error(std::string("\"") + key + "\" must be three integers");
  std::array<int, 3> v{};
  for (int i = 0; i < 3; ++i) {
    if (!(*it)[i].is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" must be three integers");
    v[i] = (*it)[i].get<int>();
  }
  return v;
}

// Both interfaces: the report log.
class drosk_interface : public personality {
 public:
  drosk_interface(const nlohmann::json& spec, std::string name) : m_name(std::move(name)) {
    std::string path = text_or(spec, "report_log", "");
    if (!path.empty()) {
      // Append mode puts each write at the end of the file, so two interfaces given the same path
      // do not overwrite each other's lines.
      m_log_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (m_log_fd < 0) throw std::runtime_error("cannot write the report log " + path);
    }
  }
  ~drosk_interface() override {
    if (m_log_fd >= 0) ::close(m_log_fd);
  }

 protected:
  // The report is kept in memory whether or not a log file is open; a failed write to the file is
  // ignored and raises no error.
  void record(const char* dir, const bytes& report) {
    std::string hex = platform::to_hex(report);
    m_reports.push_back({{"iface", m_name}, {"dir", dir}, {"data", hex}});
    if (m_log_fd >= 0) {
      std::string line = m_name + " " + dir + " " + hex + "\n";
      [[maybe_unused]] auto n = ::write(m_log_fd, line.data(), line.size());  // one write: whole lines
    }
  }
  void push(device_context& ctx, const bytes& report) {
    record("dock", report);
    ctx.push_input_report(report);
  }
  // The commands both interfaces take; nullopt for one of the interface's own.
  std::optional<nlohmann::json> common_command(const std::string& action, const nlohmann::json& command) {
    if (action != "reports") return std::nullopt;
    // The answer takes its copy before "clear" empties the list, so the caller still gets the
    // reports being dropped.
    nlohmann::json answer{{"reports", m_reports}};
    if (command.value("clear", false)) m_reports = nlohmann::json::array();
    return answer;
  }

 private:
  std::string m_name;
  int m_log_fd = -1;
  nlohmann::json m_reports = nlohmann::json::array();
};

// A request and its reply are two separate steps: output report 0x28 makes answer() build the
// reply into m_pending, and on_get_input() hands it out as report 0x29. Only the "notify" action
// pushes a report without being asked.
class drosk_tde final : public drosk_interface {
 public:
  static constexpr std::uint8_t request = 0x28, reply = 0x29, notice = 0x2A;
  static constexpr std::size_t reply_size = 41;

  drosk_tde(const nlohmann::json& entry, const nlohmann::json& spec) : drosk_interface(spec, "tde") {
    m_serial = text_or(spec, "serial_number", entry.value("serial", std::string()));
    m_stm = triple_or(spec, "stm_fw_version", {1, 0, 1});
    m_android = triple_or(spec, "soc_android_version", {13, 0, 0});
    m_color = int_or(spec, "color", 1, 0, 255);
    m_provider = text_or(spec, "service_provider", "");
    m_ready_after = int_or(spec, "ready_after", 0, -1, 1000000);
    if (auto it = spec.find("replies"); it != spec.end()) {
      if (!it->is_object()) throw std::runtime_error("\"replies\" must be an object of command id to hexadecimal bytes");
      // The key is read as a decimal number, so "24" replaces the reply to command 0x18.
      for (const auto& [id, value] : it->items()) m_raw[std::stoi(id)] = hex_or_throw(value, "replies");
    }
  }

  void on_output_report(device_context&, std::uint8_t report_id, const bytes& data) override {
    record("host", data);
    // The reply is fixed at this moment: a "set" that comes before the fetch does not change it,
    // while a newer request replaces it.
    if (report_id == request && data.size() >= 2) m_pending = answer(data[1]);
  }

  // The reply waiting for its fetch goes with the host's handle and with the dock's power.
  void on_handle_closed(device_context&, int) override { m_pending.reset(); }
  void on_unplugged(device_context&) override { m_pending.reset(); }

  transfer_reply on_get_input(device_context&, std::uint8_t report_id, std::uint16_t) override {
    if (report_id != reply) return transfer_reply::failure("no such input report");
    // A refused read leaves m_pending as it was, so a host that tries again after the last armed
    // error gets its reply.
    if (m_read_errors > 0) {
      --m_read_errors;
      return transfer_reply::failure("input report refused");
    }
    // The reply is not used up, so reading again gives the same bytes. With nothing pending the
    // host gets 41 bytes, all zero but the report id.
    bytes r = m_pending.value_or(bytes(reply_size, 0));
    r[0] = reply;
    record("dock", r);
    return transfer_reply::ok(r);
  }

  nlohmann::json on_command(device_context& ctx, const nlohmann::json& command) override {
    std::string action = text_or(command, "action", "");
    if (auto common = common_command(action, command)) return *common;
    if (action == "notify") {
      // By default the notice names command 0x1A, the one for which answer() gives m_provider, and
      // goes out as 2A 1A 00.
      int id = int_or(command, "command_id", 0x1A, 0, 0xFFFF);
      push(ctx, {notice, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)});
    } else if (action == "set") {
      std::string attribute = text_or(command, "attribute", "");
      const nlohmann::json& value = command.contains("value") ? command["value"] : nlohmann::json();
      // The value is wrapped in an object under its own name so that the constructor's helpers can
      // check it and name it in their errors. As the key is present, their fallbacks are not used:
      // a missing "value" is null here and is refused.
      nlohmann::json one{{attribute, value}};
      if (attribute == "serial_number") m_serial = text_or(one, "serial_number", "");
      else if (attribute == "service_provider") m_provider = text_or(one, "service_provider", "");
      else if (attribute == "color") m_color = int_or(one, "color", 0, 0, 255);
      else if (attribute == "ready_after") m_ready_after = int_or(one, "ready_after", 0, -1, 1000000);
      else if (attribute == "stm_fw_version") m_stm = triple_or(one, "stm_fw_version", {});
      else if (attribute == "soc_android_version") m_android = triple_or(one, "soc_android_version", {});
      else throw std::runtime_error("unknown attribute \"" + attribute + "\"");
    } else if (action == "read_error") {
      m_read_errors = int_or(command, "count", 1, 0, 1000000);
    } else {
      throw std::runtime_error("unknown dock action \"" + action + "\"");
    }
    return nlohmann::json::object();
  }

 private:
  bytes answer(std::uint8_t command) {
    bytes payload;
    // A configured reply wins over the built-in ones. For command 0x18 that also means that
    // m_ready_reads does not advance.
    if (auto raw = m_raw.find(command); raw != m_raw.end()) {
      payload = raw->second;
    } else {
      switch (command) {
        case 0x18: {
          // With m_ready_after at 2, two requests answer 0 and the third answers 1; 0 is ready at
          // once and -1 never is. The count goes on when "set" changes the limit: after three
          // requests, a new limit of 5 gives two more zeros.
          bool ready = m_ready_after >= 0 && m_ready_reads >= m_ready_after;
          ++m_ready_reads;
          payload = {static_cast<std::uint8_t>(ready ? 1 : 0)};
          break;
        }
        case 0x16: payload = bytes_of(m_serial); break;
        case 0x01:  // build (u16), minor, major
          // The array holds major, minor, build, so it is sent from its end: the default {1, 0, 1}
          // becomes 01 00 00 01.
          le16(payload, static_cast<unsigned>(m_stm[2]));
          payload.push_back(static_cast<std::uint8_t>(m_stm[1]));
          payload.push_back(static_cast<std::uint8_t>(m_stm[0]));
          break;
        case 0x1B:  // patch (u16), minor (u16), major
          // Sent in reverse like the version above, but with a wider minor: {13, 0, 0} becomes 00
          // 00 00 00 0D.
          le16(payload, static_cast<unsigned>(m_android[2]));
          le16(payload, static_cast<unsigned>(m_android[1]));
          payload.push_back(static_cast<std::uint8_t>(m_android[0]));
          break;
        case 0x19: payload = {static_cast<std::uint8_t>(m_color)}; break;
        case 0x1A: payload = bytes_of(m_provider); break;
        default: break;  // unknown command: no payload
      }
    }
    bytes r(reply_size, 0);
    r[0] = reply;
    r[1] = command;
    // The first five bytes are the reply's head, which leaves 36 for the payload. A longer payload
    // is cut there and a shorter one is followed by zeros.
    std::size_t n = std::min(payload.size(), reply_size - 5);
    r[4] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.begin() + static_cast<long>(n), r.begin() + 5);
    return r;
  }

  std::string m_serial;
  std::array<int, 3> m_stm{};
  std::array<int, 3> m_android{};
  int m_color = 1;
  std::string m_provider;
  int m_ready_after = 0;
  int m_ready_reads = 0;
  int m_read_errors = 0;
  std::map<int, bytes> m_raw;
  std::optional<bytes> m_pending;
};

// Speaks two layers: transport frames with a CRC, and inside them session packets that carry
// chunks or ACKs. Host frames come in through on_output_report(), which sends handshakes to
// on_host_handshake() and data to accept(). Dock packets wait in m_outgoing, are offered one at a
// time by kick() and read by on_get_input(), and leave the queue when the host's handshake
// arrives. A chunk also waits for the session ACK of the one before it.
class drosk_soc final : public drosk_interface {
 public:
  static constexpr std::uint8_t host_packet = 0x40, fetched = 0x41, interrupt = 0x42;
  static constexpr std::size_t fetch_size = 1025;
  // The head of a session packet: id 2 bytes, kind 1, total 4, current 4 and one zero.
  // ack_packet() fills the same 12 bytes in another layout.
  static constexpr std::size_t header = 12;
  // The largest piece that fits one fetch: 1006 bytes, 12 of session head and 7 of transport frame
  // make 1025.
  static constexpr std::size_t chunk = 1006;

  drosk_soc(const nlohmann::json&, const nlohmann::json& spec) : drosk_interface(spec, "soc") {
    m_echo = spec.value("echo", false);
    if (auto it = spec.find("answers"); it != spec.end()) {
      if (!it->is_array()) throw std::runtime_error("\"answers\" must be a list of {\"command\", \"reply\"}");
      for (const auto& a : *it) {
        if (!a.is_object()) throw std::runtime_error("\"answers\" must be a list of {\"command\", \"reply\"}");
        m_answers.emplace_back(text_or(a, "command", ""), text_or(a, "reply", ""));
      }
    }
  }

  void on_output_report(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    record("host", data);
    if (report_id != host_packet || data.size() < 7) return;
    std::size_t length = rd16(data, 3);
    // The size test comes first and keeps the two reads after it in bounds. For a length of 3 the
    // CRC covers bytes 1 to 7 and is stored in bytes 8 and 9, so at least 10 bytes are needed;
    // padding after them is allowed.
    bool crc_ok = data.size() >= length + 7 && ccitt(data, 1, 5 + length) == rd16(data, 5 + length);
    std::uint8_t status = data[1], hid_id = data[2];
    if (status & 0x01) {
      // A handshake with a bad CRC counts as a NACK. It gets no reply frame of its own, unlike a
      // bad data frame.
      on_host_handshake(ctx, crc_ok && !(status & 0x02));
      return;
    }
    if (!crc_ok) {
      push(ctx, frame(interrupt, 0x03, hid_id, {}));
      return;
    }
    bytes payload(data.begin() + 5, data.begin() + 5 + static_cast<long>(length));
    // The faults are tried in this order and the first to fire ends the handling, so those after
    // it are not spent. Handshakes and frames with a bad CRC have returned before this point and
    // use up none.
    if (take("no_ack")) return;
    if (take("nack")) {
      push(ctx, frame(interrupt, 0x03, hid_id, {}));
      return;
    }
    if (take("wrong_hid_id")) {
      push(ctx, frame(interrupt, 0x01, static_cast<std::uint8_t>(hid_id + 1), {}));
      return;
    }
    // Once m_holding is set, take() is no longer called, so a whole run of packets spends one
    // firing. Holding lasts until the "release" action.
    if (m_holding || take("hold_ack")) {
      m_holding = true;
      m_held = {hid_id, payload};  // a packet sent again replaces the one held
      return;
    }
    accept(ctx, hid_id, payload);
  }

  // The session goes with the host's handle and with the dock's power: a packet offered and
  // never fetched, the queues and a message half joined. Left behind, an offer still out would
  // keep the dock from offering the next session's packets.
  void on_handle_closed(device_context&, int) override { end_session(); }
  void on_unplugged(device_context&) override { end_session(); }

  transfer_reply on_get_input(device_context&, std::uint8_t report_id, std::uint16_t) override {
    if (report_id != fetched) return transfer_reply::failure("no such input report");
    if (take("read_error")) return transfer_reply::failure("input report refused");
    // Reading does not remove the packet: the head stays until the host's handshake, so a host may
    // fetch it again. An empty queue gives a head of zeros without a CRC.
    bytes r = m_outgoing.empty() ? bytes{fetched, 0, 0, 0, 0} : frame(fetched, 0x00, 0x01, m_outgoing.front());
    // The last byte belongs to the CRC only until the padding below is added, so the flip has to
    // come first. The queued packet is untouched and a second fetch can succeed; with an empty
    // queue the fault is not spent.
    if (!m_outgoing.empty() && take("bad_crc")) r.back() ^= 0xFF;
    r.resize(fetch_size, 0);
    record("dock", r);
    return transfer_reply::ok(r);
  }

  nlohmann::json on_command(device_context& ctx, const nlohmann::json& command) override {
    std::string action = text_or(command, "action", "");
    if (auto common = common_command(action, command)) return *common;
    if (action == "fault") {
      std::string fault = text_or(command, "fault", "");
      static const std::set<std::string> known{"no_ack",     "nack",           "wrong_hid_id",      "hold_ack",
                                               "bad_crc",    "read_error",     "wrong_session_ack", "stale_session_ack",
                                               "no_session_ack"};
      if (!known.count(fault)) throw std::runtime_error("unknown dock fault \"" + fault + "\"");
      m_faults[fault] = int_or(command, "count", 1, -1, 1000000);
    } else if (action == "clear") {
      m_faults.clear();
    } else if (action == "release") {
      if (m_holding) {
        m_holding = false;
        // end_session() drops the held packet but leaves m_holding set, so there may be nothing to
        // accept here.
        if (m_held) accept(ctx, m_held->first, m_held->second);
        m_held.reset();
      }
    } else if (action == "send") {
      bytes message = command.contains("data") ? hex_or_throw(command["data"], "data") : bytes_of(text_or(command, "text", ""));
      int id = int_or(command, "message_id", -1, -1, 0xFFFF);
      queue_message(message, id < 0 ? next_message_id() : static_cast<std::uint16_t>(id));
      kick(ctx);
    } else if (action == "send_chunks") {
      auto it = command.find("chunks");
      if (it == command.end() || !it->is_array()) throw std::runtime_error("\"chunks\" must be a list");
      // The whole list is parsed before anything is queued, so a bad chunk throws and leaves
      // m_chunks_waiting unchanged.
      std::vector<bytes> packets;
      for (const auto& c : *it) {
        if (!c.is_object()) throw std::runtime_error("every chunk must be an object");
        bytes data = c.contains("data") ? hex_or_throw(c["data"], "data") : bytes{};
        // The numbers are taken as given, with no check against each other or against the length
        // of the list, so a scenario can send chunks out of order or with gaps.
        packets.push_back(data_packet(static_cast<std::uint16_t>(int_or(c, "message_id", 1, 0, 0xFFFF)),
                                      static_cast<std::uint32_t>(int_or(c, "total", 1, 0, 0x7FFFFFFF)),
                                      static_cast<std::uint32_t>(int_or(c, "current", 1, 0, 0x7FFFFFFF)), data));
      }
      for (auto& p : packets) m_chunks_waiting.push_back(std::move(p));
      kick(ctx);
    } else if (action == "send_raw") {
      // The bytes stand in for a whole session packet: they get no session head, but
      // on_get_input() still puts them in a transport frame. They go ahead of any chunk still
      // waiting.
      m_outgoing.push_back(hex_or_throw(command.contains("data") ? command["data"] : nlohmann::json(), "data"));
      kick(ctx);
    } else if (action == "state") {
      nlohmann::json received = nlohmann::json::array();
      for (const auto& m : m_received) received.push_back(platform::to_hex(m));
      return {{"received", received}, {"holding", m_holding}};
    } else {
      throw std::runtime_error("unknown dock action \"" + action + "\"");
    }
    return nlohmann::json::object();
  }

 private:
  // The faults armed, the answers and what the dock has joined so far stay: they are the
  // scenario's and the test's, not the dock's.
  void end_session() {
    m_held.reset();
    m_outgoing.clear();
    m_notice_out = false;
    m_chunks_waiting.clear();
    m_chunk_in_flight = false;
    m_joining.clear();
  }

  bool take(const std::string& fault) {
    auto it = m_faults.find(fault);
    if (it == m_faults.end()) return false;
    // A positive count is used up one firing at a time and its entry removed with the last; with
    // -1 the entry stays until "clear".
    if (it->second > 0 && --it->second == 0) m_faults.erase(it);
    return true;
  }

  std::uint16_t next_message_id() {
    // Ids run from 1 to 0x7FFE and then start again at 1, so 0 is never given. The first one after
    // the initial 0x0100 is 0x0101.
    m_message_id = static_cast<std::uint16_t>(m_message_id % 0x7FFE + 1);
    return m_message_id;
  }

  // Total stands at offset 3, current at 7 and the data from 12; accept(), kick() and
  // on_host_handshake() read at these offsets, so they must change together.
  static bytes data_packet(std::uint16_t id, std::uint32_t total, std::uint32_t current, const bytes& data) {
    bytes p;
    le16(p, id);
    p.push_back(2);
    le32(p, total);
    le32(p, current);
    p.push_back(0);
    p.insert(p.end(), data.begin(), data.end());
    return p;
  }

  // The acknowledged id stands at offset 4 and the chunk number at 6, where accept() also looks in
  // the host's own ACKs. The packet's own id is fixed at 1.
  static bytes ack_packet(std::uint16_t acked_id, std::uint32_t number) {
    bytes p;
    le16(p, 0x0001);
    p.push_back(1);
    p.push_back(1);
    le16(p, acked_id);
    le32(p, number);
    p.push_back(0);
    p.push_back(0);
    return p;
  }

  void queue_message(const bytes& message, std::uint16_t id) {
    // An empty message still makes one chunk, with no data, so that the host sees it. 2500 bytes
    // make three chunks of 1006, 1006 and 488 bytes, numbered from 1.
    auto total = static_cast<std::uint32_t>(message.size() <= chunk ? 1 : (message.size() + chunk - 1) / chunk);
    for (std::uint32_t i = 0; i < total; ++i) {
      std::size_t from = i * chunk;
      std::size_t to = std::min(message.size(), from + chunk);
      m_chunks_waiting.push_back(
          data_packet(id, total, i + 1, bytes(message.begin() + static_cast<long>(from), message.begin() + static_cast<long>(to))));
    }
  }

  // A host data packet the dock takes: its transport ACK, then the session work.
  void accept(device_context& ctx, std::uint8_t hid_id, const bytes& session) {
    // The transport ACK confirms only the frame, so it goes out even when the session packet is
    // too short to be used.
    push(ctx, frame(interrupt, 0x01, hid_id, {}));
    if (session.size() < header) return;
    std::uint16_t id = static_cast<std::uint16_t>(rd16(session, 0));
    if (session[2] == 1) {
      // The host's session ACK of the chunk the dock sent last: the next one may go.
      if (m_chunk_in_flight && rd16(session, 4) == m_in_flight_id && rd32(session, 6) == m_in_flight_number) {
        // The session ACK can come before the handshake for the same chunk. kick() then does
        // nothing, as the notice is still out, and on_host_handshake() offers the next chunk
        // later.
        m_chunk_in_flight = false;
        kick(ctx);
      }
      return;
    }
    std::uint32_t total = rd32(session, 3), current = rd32(session, 7);
    bytes piece(session.begin() + header, session.end());
    // The stale ACK carries the id before this one and is queued ahead of the right one, so the
    // host meets it first.
    if (take("stale_session_ack")) m_outgoing.push_back(ack_packet(static_cast<std::uint16_t>(id - 1), current));
    // "wrong_session_ack" is tried only when an ACK is sent at all, so "no_session_ack" does not
    // use it up. The wrong ACK has the right id and a chunk number one too high.
    if (!take("no_session_ack")) m_outgoing.push_back(ack_packet(id, take("wrong_session_ack") ? current + 1 : current));
    // A first chunk drops whatever was left of an unfinished message. Later chunks are joined in
    // the order they arrive.
    if (current == 1) m_joining.clear();
    m_joining.insert(m_joining.end(), piece.begin(), piece.end());
    if (current == total) {
      m_received.push_back(m_joining);
      // The reply waits in m_chunks_waiting while the ACK is already in m_outgoing, so the host
      // gets the ACK of its command before the reply.
      if (auto reply = reply_to(m_joining)) queue_message(*reply, next_message_id());
      m_joining.clear();
    }
    kick(ctx);
  }

  std::optional<bytes> reply_to(const bytes& command) {
    std::string text = text_of(command);
    // The whole message must equal the expected text, and the first match wins. A configured
    // answer goes before the echo.
    for (const auto& [expected, reply] : m_answers)
      if (expected == text) return bytes_of(reply);
    if (m_echo) return command;
    return std::nullopt;
  }

  // The host's ACK or NACK of the packet it fetched. A NACKed packet is given up, and with it
  // the rest of its message: the dock does not offer it again.
  void on_host_handshake(device_context& ctx, bool ack) {
    // A handshake counts only while an offer is out, so a repeated one cannot remove a packet the
    // host has not been offered.
    if (!m_notice_out) return;
    m_notice_out = false;
    if (!m_outgoing.empty()) {
      bytes done = std::move(m_outgoing.front());
      m_outgoing.pop_front();
      // Tells the chunk in flight from a session ACK or a raw packet at the head. An acknowledged
      // chunk stays in flight, as it still needs its session ACK; a refused one must be released
      // here or no further chunk would go.
      bool chunk = m_chunk_in_flight && done.size() >= header && done[2] == 2 && rd16(done, 0) == m_in_flight_id &&
                   rd32(done, 7) == m_in_flight_number;
      if (!ack && chunk) {
        m_chunk_in_flight = false;
        // Chunks are matched by message id alone, so all those waiting under this id go, while
        // messages with other ids stay.
        std::erase_if(m_chunks_waiting, [&](const bytes& c) { return rd16(c, 0) == m_in_flight_id; });
      }
    }
    kick(ctx);
  }

  // Offers the next packet: the head of the outgoing queue, else the next chunk of a message
  // once the one before it has its session ACK.
  void kick(device_context& ctx) {
    // One offer at a time: callers may call this freely after queueing, and the handshake calls it
    // again for what still waits.
    if (m_notice_out) return;
    // A chunk moves up only when m_outgoing is empty, so session ACKs and raw packets go before
    // it.
    if (m_outgoing.empty() && !m_chunk_in_flight && !m_chunks_waiting.empty()) {
      bytes next = std::move(m_chunks_waiting.front());
      m_chunks_waiting.pop_front();
      m_in_flight_id = static_cast<std::uint16_t>(rd16(next, 0));
      m_in_flight_number = rd32(next, 7);
      m_chunk_in_flight = true;
      m_outgoing.push_back(std::move(next));
    }
    if (m_outgoing.empty()) return;
    m_notice_out = true;
    // The notice has no payload; it only tells the host to fetch. The flag is set before it is
    // pushed.
    push(ctx, frame(interrupt, 0x04, 0x01, {}));
  }

  bool m_echo = false;
  std::vector<std::pair<std::string, std::string>> m_answers;
  std::map<std::string, int> m_faults;  // fault -> firings left (-1: until cleared)
  bool m_holding = false;
  std::optional<std::pair<std::uint8_t, bytes>> m_held;
  std::deque<bytes> m_outgoing;        // session packets to be fetched, in order
  bool m_notice_out = false;           // the head was offered and is not acknowledged yet
  std::deque<bytes> m_chunks_waiting;  // chunks of dock messages, each after the one before's ACK
  bool m_chunk_in_flight = false;
  std::uint16_t m_in_flight_id = 0;
  std::uint32_t m_in_flight_number = 0;
  std::uint16_t m_message_id = 0x0100;
  bytes m_joining;
  std::vector<bytes> m_received;
};

// Each interface is an object of its own, chosen by "interface", so the two share no queues,
// faults or report list.
std::unique_ptr<personality> make_drosk(const nlohmann::json& entry) {
  auto spec = entry.find("drosk");
  if (spec == entry.end() || !spec->is_object()) throw std::runtime_error("\"drosk\" must be an object");
  std::string interface = text_or(*spec, "interface", "");
  if (interface == "tde") return std::make_unique<drosk_tde>(entry, *spec);
  if (interface == "soc") return std::make_unique<drosk_soc>(entry, *spec);
  throw std::runtime_error("\"drosk\".\"interface\" must be \"tde\" or \"soc\"");
}

}  // namespace

void register_drosk_dock(personality_registry& registry) { registry.add("hid", "drosk_dock", make_drosk); }

}  // namespace hvx::emulator
