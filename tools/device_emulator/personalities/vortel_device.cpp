// The emulated Vortel device (see vortel_device.hpp), written from the protocol's packet,
// fragment and feature tables; it shares nothing with the agent's Vortel library.
#include "personalities/vortel_device.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

#include "personalities/entry_values.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using namespace entry_values;

// builtin() switches on these ids. On the wire a feature is addressed by the index in its
// feature_row, which the host learns by asking the root feature, found at index 0.
constexpr std::uint16_t root_id = 0x0000;
constexpr std::uint16_t bridge_id = 0x0003;
constexpr std::uint16_t info_id = 0x0100;
constexpr std::uint16_t name_id = 0x0101;
constexpr std::uint16_t dfu_id = 0x010A;
constexpr std::uint16_t ota_id = 0x0503;
constexpr std::uint16_t speakerphone_id = 0x0306;
constexpr std::uint16_t role_switch_id = 0x0614;
// Stands in an error message where an answer has the feature index, so the host can tell the two
// apart by that byte.
constexpr std::uint8_t error_marker = 0xFF;
// The RFCOMM header has twelve bits for the length, four of them in the low nibble of the second
// tag byte, so a fragment cannot be longer than this.
constexpr std::size_t largest_bt_payload = 0x0FFF;

// CRC-16/MCRF4XX, one table entry per byte value.
const std::array<std::uint16_t, 256>& crc_table() {
  // Built on the first call and kept for the process. Each entry is its byte value pushed through
  // eight shifts of the reflected polynomial: value 1 goes 8408, 4204, 2102, 1081, 8C48, 4624,
  // 2312 and ends as 1189.
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
      unsigned r = v;
      for (int i = 0; i < 8; ++i) r = (r >> 1) ^ ((r & 1u) ? 0x8408u : 0u);
      t[v] = static_cast<std::uint16_t>(r);
    }
    return t;
  }();
  return table;
}

// Covers the first count bytes, so a received packet can be checked without cutting off its own
// CRC; count must not exceed the size of data. The register starts at 0xFFFF with no final
// inversion. Senders here append the result low byte first.
std::uint16_t crc_of(const bytes& data, std::size_t count) {
  unsigned crc = 0xFFFF;
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ crc_table()[(crc ^ data[i]) & 0xFF];
  return static_cast<std::uint16_t>(crc);
}

// Reads the digits high byte first, so "0614" gives 0x0614. A text of any other length than two
// bytes throws, which stops a scenario with a mistyped id early.
std::uint16_t id_of(const json& value, const char* what) {
  bytes id = hex_of(value, what);
  if (id.size() != 2) throw std::runtime_error(std::string("\"") + what + "\" must be four hexadecimal digits");
  return static_cast<std::uint16_t>(id[0] << 8 | id[1]);
}

// Big-endian, like the other multi-byte fields of the messages; the CRC is the exception and is
// appended low byte first. Bits above the sixteenth are dropped.
void put16(bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put32(bytes& out, std::uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xFFFF);
}

std::string hex_text(const bytes& data) { return platform::to_hex(data); }

// One message that leaves a device: an answer (which faults apply to) or an event.
struct outgoing {
  // Byte 0 is a place kept for the fragment control byte, which fragments_of() fills in. The
  // feature index is byte 1, and the function with the low nibble is byte 2.
  bytes message;
  // An event leaves armed framing faults untouched; they wait for the next message that has this
  // set.
  bool answer = false;
};
using sink = std::function<void(const outgoing&)>;

// Cuts a message into fragments of at most `room` payload bytes each.
std::vector<bytes> fragments_of(const bytes& message, std::size_t room) {
  std::vector<bytes> out;
  // The size includes the place for the control byte, so a message of exactly room bytes still
  // goes out whole, with control byte 0.
  if (message.size() <= room) {
    out.push_back(message);
    out.back()[0] = 0x00;
    return out;
  }
  // Starts behind the placeholder, since each piece gets a control byte of its own. With room 61,
  // a message of 130 bytes has 129 to carry: pieces of 60, 60 and 9 bytes with control bytes 0x01,
  // 0x03 and 0x04.
  std::size_t at = 1;
  unsigned sequence = 0;
  while (at < message.size() || out.empty()) {
    bytes piece;
    const std::size_t take = std::min(room - 1, message.size() - at);
    piece.push_back(0);
    piece.insert(piece.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                 message.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    const bool more = at < message.size();
    piece[0] = static_cast<std::uint8_t>(((sequence << 1) & 0xFE) | (more ? 1 : 0));
    out.push_back(std::move(piece));
    ++sequence;
  }
  return out;
}

// Joins incoming fragments by their more-fragments flag. Bits 1-7 of the control byte count a
// message's fragments from 0: a first fragment drops what is left of a message a host never
// finished (it went away mid-message), and a later one without its start is dropped.
class fragment_joiner {
 public:
  // Returns the whole message once a fragment without the more flag arrives, and nothing until
  // then. The result keeps the first fragment's control byte at position 0, so the feature index
  // stays at position 1 whether the message came in one piece or in several.
  std::optional<bytes> add(const bytes& fragment) {
    if (fragment.empty()) return std::nullopt;
    if ((fragment[0] >> 1) == 0) {
      m_message = fragment;
    } else if (m_message.empty()) {
      return std::nullopt;
    } else {
      m_message.insert(m_message.end(), fragment.begin() + 1, fragment.end());
    }
    if (fragment[0] & 0x01) return std::nullopt;
    bytes whole = std::move(m_message);
    // A moved-from vector has no promised content, so it is cleared explicitly; the emptiness test
    // above relies on it to recognise a fragment without a start.
    m_message.clear();
    return whole;
  }

 private:
  bytes m_message;
};

// Links a feature's id with its wire index. Lookups take the first match, and configure() puts the
// root row first, so a scenario row with index 0 cannot take the root's place.
struct feature_row {
  std::uint16_t id = 0;
  std::uint8_t index = 0;
  std::uint8_t type = 0;
  std::uint8_t version = 0;
};

// An event a function's answer is followed by, that long after it.
struct later_event {
  int after_ms = 0;
  std::uint8_t event = 0;
  bytes data;
};

// A scripted answer to one function. handle() looks at the members in a fixed order: silent, then
// the later events, error, stores, value, answer. A row with none of the last four still lets
// builtin() answer, with its later events added.
struct function_row {
  std::optional<bytes> answer;
  std::vector<later_event> then;
  // The number of the function, in the same feature, whose value the request's parameters replace.
  // A row for function 2 that stores 1 makes a write to function 2 visible in what function 1
  // answers.
  std::optional<int> stores;
  // Sent with the written parameters as its data, and only from a row that also has stores.
  std::optional<int> event;
  std::optional<int> error;
  bool silent = false;
  bool has_value = false;
};

using function_key = std::pair<std::uint16_t, std::uint8_t>;

// The protocol side of a device, free of its transport: fragments go in through receive(), and
// whole messages leave through a sink whose owner frames them. handle() tries the scenario's
// function rows before the built-in features. A bridged peripheral is another node of this class,
// reached through its parent, so nested devices share the same code. attach() should come before
// requests that lead to a reboot, because until then the reboot action does nothing.
class vortel_node {
 public:
  // The image the generic DFU received, else the headset OTA's file.
  const bytes& received_image() const { return m_image.empty() && !m_ota_image.empty() ? m_ota_image : m_image; }
  explicit vortel_node(const json& config) { configure(config); }

  // A fragment arrived from the host.
  void receive(const bytes& fragment, const sink& out) {
    // Nothing happens until the joiner has a complete message. One shorter than three bytes lacks
    // the feature index or the function byte that handle() reads, and is dropped without an
    // answer.
    auto message = m_joiner.add(fragment);
    if (!message || message->size() < 3) return;
    // With "after" set to 2 the counter goes 2, 1, 0 over two messages that are handled normally;
    // the third is lost and the counter returns to -1.
    if (m_ignore_after == 0) {  // lost on the way: neither handled nor answered
      m_ignore_after = -1;
      return;
    }
    if (m_ignore_after > 0) --m_ignore_after;
    handle(*message, out);
  }

  json command(const json& command, const sink& out);

  // Faults armed for the next answer: no_answer and error act here, the others where the
  // answer is framed.
  bool take_fault(const std::string& name) {
    // Takes the first entry with that name wherever it stands in the queue and removes it, so a
    // fault armed twice hits two answers, and faults of different names do not block each other.
    auto it = std::find(m_faults.begin(), m_faults.end(), name);
    if (it == m_faults.end()) return false;
    m_faults.erase(it);
    return true;
  }
  int split_blocks() const { return m_split_blocks; }

  std::uint16_t tag() const { return m_tag; }

  // What the device around the node does for it: actions later on the emulator's thread, the
  // sink its own events go to when no request is being answered, and its reboot (a bus device
  // leaves the bus with its companions, a bridged peripheral leaves its slot).
  using scheduler = std::function<void(int, std::function<void()>)>;
  // Hands the surroundings on to the peripherals, so their delayed events and reboots run on the
  // same scheduler. A peripheral gets a sink that wraps its messages into bridge events, and a
  // reboot that only takes it off the bridge.
  void attach(scheduler after, sink out, std::function<void()> reboot, int reboot_ms) {
    m_after = std::move(after);
    m_out = std::move(out);
    m_reboot = std::move(reboot);
    m_reboot_ms = reboot_ms;
    for (auto& [index, p] : m_peripherals) {
      // A plain copy, because a C++17 lambda cannot capture a structured binding.
      const std::uint8_t slot = index;
      p.device->attach(m_after, peripheral_sink(slot, m_out), [this, slot] { reboot_peripheral(slot); }, reboot_ms);
    }
  }
  // The device has started again after an install: the new firmware's version, the state of an
  // installed image, and the install event once the host looks the feature up.
  void back_from_reboot() {
    // The two update paths are kept apart: after the headset OTA neither the reported firmware
    // version nor the generic DFU state changes.
    if (m_ota_rebooting) {  // after the headset OTA: its confirmation once the host asks
      m_ota_rebooting = false;
      m_ota_confirmation_due = true;
      return;
    }
    if (m_version_after_update) {
      // Builds the version list when the scenario gave none, so that entity 0 has a place to write
      // to. The version is stored as hexadecimal text because the info feature parses it as such
      // when asked.
      if (!m_info.contains("firmware") || !m_info["firmware"].is_array() || m_info["firmware"].empty())
        m_info["firmware"] = json::array({""});
      m_info["firmware"][0] = hex_text(*m_version_after_update);
    }
    m_dfu_state = 5;
    m_install_event_due = true;
  }
  const std::vector<std::string>& companions() const { return m_companions; }
  const json& reboot_changes() const { return m_reboot_changes; }

 private:
  struct peripheral {
    bool connected = false;
    // Held by pointer because the class is still incomplete at this point, and because callbacks
    // capture the node's address, which must stay the same.
    std::unique_ptr<vortel_node> device;
  };
  struct slot {
    bytes record;
  };

  void configure(const json& config);
  void handle(const bytes& message, const sink& out);
  bool builtin(std::uint16_t feature, std::uint8_t function, const bytes& params, const bytes& header, const sink& out);
  // Success answers pass through here, so this is where "no_answer" and "error" are used up; a
  // request refused through error() leaves both armed. The two header bytes are echoed, which lets
  // the host match the answer to its request by feature, function and low nibble.
  void answer(const bytes& header, const bytes& data, const sink& out) {
    if (take_fault("no_answer")) return;
    if (take_fault("error")) {
      error(header, static_cast<std::uint8_t>(m_fault_code), out);
      return;
    }
    bytes message{0x00, header[0], header[1]};
    message.insert(message.end(), data.begin(), data.end());
    out({message, true});
  }
  void error(const bytes& header, std::uint8_t code, const sink& out) {
    // The low nibble of the request is the only part echoed: a request 05 1A refused with code 2
    // gives 00 FF 00 0A 02. It is marked as an answer, so the framing faults apply to it too.
    out({{0x00, error_marker, 0x00, static_cast<std::uint8_t>(header[1] & 0x0F), code}, true});
  }
  // The low nibble of the function byte stays 0 in an event. A feature missing from the device's
  // list has no index to send under, so its event is dropped silently.
  void event(std::uint16_t feature, std::uint8_t function, const bytes& data, const sink& out) {
    auto row = find_feature(feature);
    if (!row) return;
    bytes message{0x00, row->index, static_cast<std::uint8_t>(function << 4)};
    message.insert(message.end(), data.begin(), data.end());
    out({message, false});
  }
  std::optional<feature_row> find_feature(std::uint16_t id) const {
    for (const auto& row : m_features)
      if (row.id == id) return row;
    return std::nullopt;
  }
  std::optional<feature_row> feature_at(std::uint8_t index) const {
    for (const auto& row : m_features)
      if (row.index == index) return row;
    return std::nullopt;
  }

  // 0x0101
  bool name_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out);
  // 0x0003
  std::uint16_t connected_mask() const {
    // Bit n stands for peripheral n: peripherals 0 and 2 connected give 0x0005. Indexes are
    // limited to 15 on loading, which keeps the mask within 16 bits.
    std::uint16_t mask = 0;
    for (const auto& [index, p] : m_peripherals)
      if (p.connected) mask = static_cast<std::uint16_t>(mask | (1u << index));
    return mask;
  }
  void bridge_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out);
  sink peripheral_sink(std::uint8_t index, const sink& out);
  // 0x0306
  void speakerphone_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out);
  // Computed from m_slots on each call, so a slot must be added or erased before the event that
  // reports it. Slot numbers stay below 32, which keeps the shift defined.
  std::uint32_t paired_mask() const {
    std::uint32_t mask = 0;
    for (const auto& [n, s] : m_slots) mask |= 1u << n;
    return mask;
  }
  // Sends nine bytes: the pairing state, the mask of all paired slots and the mask of those that
  // changed. A change of state alone passes 0 for the last.
  void pairing_event(std::uint32_t changed, const sink& out) {
    bytes data{m_pairing_state};
    put32(data, paired_mask());
    put32(data, changed);
    event(speakerphone_id, 3, data, out);
  }
  void connection_event(std::uint32_t changed, const sink& out) {
    bytes data;
    put32(data, m_connected_slots);
    put32(data, changed);
    event(speakerphone_id, 2, data, out);
  }
  // 0x0503
  bool ota_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out);
  // 0x010A
  void dfu_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out);
  // The host pads its last chunk with 0xFF (a whole chunk when the image fills its last one);
  // the image is what the digest names, the received bytes less up to one chunk of that padding.
  bool image_matches_digest() const {
    // Tries the full length first, then drops one trailing 0xFF at a time and stops at the first
    // other byte. With chunks of 256, an image of 300 bytes arrives as 512, and the digest matches
    // after 212 cuts. An image that itself ends in 0xFF still matches, since the hash is tested
    // before each further cut.
    std::size_t length = m_image.size();
    for (std::size_t cut = 0; cut <= m_chunk_size && cut <= m_image.size(); ++cut) {
      if (cut > 0 && m_image[m_image.size() - cut] != 0xFF) break;
      length = m_image.size() - cut;
      std::array<std::uint8_t, 32> digest{};
      SHA256(m_image.data(), length, digest.data());
      if (bytes(digest.begin(), digest.end()) == m_digest) return true;
    }
    return false;
  }
  std::array<std::uint8_t, 32> image_digest() const {
    std::array<std::uint8_t, 32> digest{};
    SHA256(m_image.data(), m_image.size(), digest.data());
    return digest;
  }
  void role_switch(const sink& out);
  // A bridged peripheral reboots: it leaves its slot and comes back after the reboot time.
  void reboot_peripheral(std::uint8_t index) {
    // Runs twice over one reboot: the host sees a connection event without the peripheral, then
    // one with it. The parent stays on its bus and keeps answering. Requests bridged to the
    // peripheral in between are refused because it is not connected.
    auto p = m_peripherals.find(index);
    if (p == m_peripherals.end()) return;
    p->second.connected = false;
    bytes mask;
    put16(mask, connected_mask());
    event(bridge_id, 0, mask, m_out);
    m_after(m_reboot_ms, [this, index] {
      auto back = m_peripherals.find(index);
      // The node's version and state are renewed before the bit is set and the event sent, so a
      // host that reacts to the event finds the new firmware.
      back->second.device->back_from_reboot();
      back->second.connected = true;
      bytes now;
      put16(now, connected_mask());
      event(bridge_id, 0, now, m_out);
    });
  }

  std::uint16_t m_tag = 0;
  std::vector<feature_row> m_features;
  // The code for an unknown feature index, a function nobody answers and malformed parameters; the
  // scenario can choose it.
  int m_absent_error = 2;
  bytes m_protocol{0x00, 0x00};
  // Kept as JSON and parsed per request, because a reboot rewrites the version in it and a role
  // switch exchanges the whole object with another node.
  json m_info = json::object();
  // 0x0101: the user-defined name the device keeps, and the longest it takes.
  std::optional<bytes> m_name;
  std::uint8_t m_name_room = 0;
  std::map<function_key, function_row> m_functions;
  // Rows that answer only a request with exactly these parameters; they come first.
  std::map<std::pair<function_key, bytes>, function_row> m_param_functions;
  // Separate from the rows, so that a write to one function can change what another answers and
  // the "set" command can replace a value while the row stays.
  std::map<function_key, bytes> m_values;
  fragment_joiner m_joiner;
  std::deque<std::string> m_faults;
  int m_ignore_after = -1;  // messages to take before the one that is lost; -1 none
  int m_fault_code = 1;
  int m_split_blocks = 2;
  // 0x0003
  std::uint16_t m_mtu = 64;
  int m_transport = 0;
  // Decides whether the bridge information answer ends with the transport number or stops after
  // the mask.
  bool m_transport_byte = true;
  std::map<std::uint8_t, peripheral> m_peripherals;
  // 0x0306
  bytes m_speakerphone_info{0x00, 0x00, 0x00};
  std::map<unsigned, slot> m_slots;
  std::vector<bytes> m_scan_results;
  // One bit per slot, independent of m_slots: the "slots" command can set it to any mask without
  // changing the pairings.
  std::uint32_t m_connected_slots = 0;
  std::uint8_t m_pairing_state = 0;
  // 0x010A
  std::uint16_t m_chunk_size = 256;
  std::uint8_t m_preparation_time = 20;
  bool m_unanswered_chunks = false;  // chunks are neither kept nor answered
  std::uint8_t m_signature_type = 1;
  // Steps as the requests move it: 0 idle, 1 prepared, 2 receiving chunks, 3 verified, 4
  // installing, 5 installed. The requests for chunks, verification and installation check it and
  // are refused out of order.
  std::uint8_t m_dfu_state = 0;
  bytes m_digest = bytes(32, 0);
  bytes m_image;
  std::uint8_t m_install_time = 0;
  std::vector<std::string> m_companions;
  json m_reboot_changes;
  std::optional<bytes> m_version_after_update;
  std::deque<std::uint8_t> m_reported_states;  // states the next state answers carry
  std::optional<std::size_t> m_corrupt_offset;  // the received byte kept with its bits inverted
  int m_chunk_delay_ms = 0;
  int m_event_delay_ms = 50;
  // Set by the restart and cleared when the host looks up the DFU feature, so the event is sent
  // once and not before the host knows the feature's index.
  bool m_install_event_due = false;
  bool m_reboots = true;
  // 0x0503
  bool m_ota_busy = false;
  bool m_ota_started = false;
  std::uint16_t m_ota_max_chunk = 200;
  std::uint8_t m_ota_reboot_seconds = 10;
  std::uint8_t m_ota_confirmation = 1;
  std::optional<bytes> m_eof_marker;
  bytes m_ota_image;  // the header and the image bytes at their offsets
  bool m_ota_rebooting = false;
  bool m_ota_confirmation_due = false;
  // The device around the node.
  scheduler m_after = [](int, std::function<void()> action) { action(); };
  // Until attach() is called, events without a request go nowhere and scheduled actions run at
  // once.
  sink m_out = [](const outgoing&) {};
  std::function<void()> m_reboot = [] {};
  int m_reboot_ms = 1000;
  // 0x0614
  std::optional<std::uint8_t> m_secondary;
};

// Reads the scenario once and throws on a malformed member, so that a bad entry fails when the
// device is created rather than during a request. Members left out keep their defaults.
void vortel_node::configure(const json& config) {
  if (!config.is_object()) throw std::runtime_error("\"vortel\" must be an object");
  if (config.contains("tag")) m_tag = id_of(config["tag"], "tag");
  m_features.push_back({root_id, 0, 0, 0});
  std::uint8_t next = 1;
  if (config.contains("features")) {
    if (!config["features"].is_array()) throw std::runtime_error("\"features\" must be a list");
    for (const auto& f : config["features"]) {
      if (!f.is_object()) throw std::runtime_error("a feature must be an object");
      feature_row row;
      row.id = id_of(f.value("id", json()), "id");
      // Without an index a feature takes the one after the row before it: entries with none, 5 and
      // none get 1, 5 and 6.
      row.index = static_cast<std::uint8_t>(int_of(f, "index", next));
      row.type = static_cast<std::uint8_t>(int_of(f, "type", 0));
      row.version = static_cast<std::uint8_t>(int_of(f, "version", 0));
      next = static_cast<std::uint8_t>(row.index + 1);
      m_features.push_back(row);
    }
  }
  m_absent_error = int_of(config, "absent_error", 2);
  if (config.contains("protocol")) {
    const auto& p = config["protocol"];
    if (!p.is_array() || p.size() != 2) throw std::runtime_error("\"protocol\" must be two numbers");
    m_protocol = {static_cast<std::uint8_t>(p[0].get<int>()), static_cast<std::uint8_t>(p[1].get<int>())};
  }
  m_info = object_of(config, "info");
  if (config.contains("name")) {
    const json& name = object_of(config, "name");
    const int room = int_of(name, "max_length", 0);
    if (room < 0 || room > 255) throw std::runtime_error("a name's \"max_length\" must be 0 to 255");
    const json text = name.value("text", json(""));
    if (!text.is_string()) throw std::runtime_error("a name's \"text\" must be a text");
    const std::string kept = text.get<std::string>();
    // The same limit that a write by the host must keep, so the stored size fits the one-byte
    // length field of the answer.
    if (kept.size() > static_cast<std::size_t>(room)) throw std::runtime_error("a name's \"text\" is longer than its \"max_length\"");
    m_name_room = static_cast<std::uint8_t>(room);
    m_name = bytes(kept.begin(), kept.end());
  }
  if (config.contains("functions")) {
    if (!config["functions"].is_array()) throw std::runtime_error("\"functions\" must be a list");
    for (const auto& f : config["functions"]) {
      if (!f.is_object()) throw std::runtime_error("a function must be an object");
      const function_key key{id_of(f.value("feature", json()), "feature"),
                             static_cast<std::uint8_t>(int_of(f, "function", 0))};
      function_row row;
      if (f.contains("answer")) row.answer = hex_of(f["answer"], "answer");
      if (f.contains("value")) {
        m_values[key] = hex_of(f["value"], "value");
        row.has_value = true;
      }
      if (f.contains("stores")) row.stores = int_of(f, "stores", 0);
      if (f.contains("event")) row.event = int_of(f, "event", 0);
      if (f.contains("error")) row.error = int_of(f, "error", 0);
      row.silent = bool_of(f, "silent", false);
      if (f.contains("then")) {
        if (!f["then"].is_array()) throw std::runtime_error("\"then\" must be a list of events");
        for (const auto& e : f["then"]) {
          if (!e.is_object()) throw std::runtime_error("\"then\" must be a list of events");
          row.then.push_back({int_of(e, "after_ms", 0), static_cast<std::uint8_t>(int_of(e, "event", 0)),
                              hex_of(e.value("data", json("")), "data")});
        }
      }
      if (f.contains("params")) {
        if (row.has_value) throw std::runtime_error("a row with \"params\" answers, it keeps no value");
        m_param_functions[{key, hex_of(f["params"], "params")}] = row;
        // Keeps the row out of m_functions; otherwise it would answer requests with other
        // parameters as well.
        continue;
      }
      m_functions[key] = row;
    }
  }
  const json& bridge = object_of(config, "bridge");
  m_mtu = static_cast<std::uint16_t>(int_of(bridge, "mtu", 64));
  m_transport = int_of(bridge, "transport", 0);
  m_transport_byte = bool_of(bridge, "transport_byte", true);
  if (bridge.contains("peripherals")) {
    for (const auto& p : bridge["peripherals"]) {
      const int index = int_of(p, "index", -1);
      if (index < 0 || index > 15) throw std::runtime_error("a peripheral's \"index\" must be 0 to 15");
      peripheral entry;
      entry.connected = bool_of(p, "connected", true);
      // The peripheral's own "vortel" object goes through this same method, so it has its own
      // features, faults and update state.
      entry.device = std::make_unique<vortel_node>(object_of(p, "vortel"));
      m_peripherals[static_cast<std::uint8_t>(index)] = std::move(entry);
    }
  }
  const json& phone = object_of(config, "speakerphone");
  if (phone.contains("info")) m_speakerphone_info = hex_of(phone["info"], "info");
  if (phone.contains("slots")) {
    for (const auto& s : phone["slots"]) {
      const int n = int_of(s, "slot", -1);
      if (n < 0 || n > 31) throw std::runtime_error("a slot must be 0 to 31");
      m_slots[static_cast<unsigned>(n)] = {hex_of(s.value("record", json()), "record")};
      if (bool_of(s, "connected", false)) m_connected_slots |= 1u << n;
    }
  }
  if (phone.contains("scan_results"))
    for (const auto& r : phone["scan_results"]) m_scan_results.push_back(hex_of(r, "scan_results"));
  const json& dfu = object_of(config, "dfu");
  m_chunk_size = static_cast<std::uint16_t>(int_of(dfu, "chunk_size", 256));
  m_preparation_time = static_cast<std::uint8_t>(int_of(dfu, "preparation_time", 20));
  m_unanswered_chunks = dfu.is_object() && dfu.value("unanswered_chunks", false);
  m_signature_type = static_cast<std::uint8_t>(int_of(dfu, "signature_type", 1));
  m_install_time = static_cast<std::uint8_t>(int_of(dfu, "install_time", 0));
  if (dfu.contains("companions")) {
    if (!dfu["companions"].is_array()) throw std::runtime_error("\"companions\" must be a list of device ids");
    for (const auto& id : dfu["companions"]) {
      if (!id.is_string()) throw std::runtime_error("\"companions\" must be a list of device ids");
      m_companions.push_back(id.get<std::string>());
    }
  }
  if (dfu.contains("reboot_changes")) {
    if (!dfu["reboot_changes"].is_object()) throw std::runtime_error("\"reboot_changes\" must be an object");
    m_reboot_changes = dfu["reboot_changes"];
  }
  if (dfu.contains("version_after_update")) m_version_after_update = hex_of(dfu["version_after_update"], "version_after_update");
  // A scenario can start in the middle of an update, for example with state 1 so that chunks are
  // accepted without a preparation.
  m_dfu_state = static_cast<std::uint8_t>(int_of(dfu, "state", 0));
  if (dfu.contains("digest")) {
    m_digest = hex_of(dfu["digest"], "digest");
    if (m_digest.size() != 32) throw std::runtime_error("\"digest\" must be 32 bytes");
  }
  if (dfu.contains("reported_states")) {
    if (!dfu["reported_states"].is_array()) throw std::runtime_error("\"reported_states\" must be a list");
    for (const auto& v : dfu["reported_states"]) m_reported_states.push_back(static_cast<std::uint8_t>(v.get<int>()));
  }
  if (dfu.contains("corrupt_offset")) m_corrupt_offset = static_cast<std::size_t>(int_of(dfu, "corrupt_offset", 0));
  m_chunk_delay_ms = int_of(dfu, "chunk_delay_ms", 0);
  m_event_delay_ms = int_of(dfu, "event_delay_ms", 50);
  m_reboots = bool_of(dfu, "reboots", true);
  const json& ota = object_of(config, "ota");
  m_ota_busy = bool_of(ota, "busy", false);
  m_ota_max_chunk = static_cast<std::uint16_t>(int_of(ota, "max_chunk", 200));
  m_ota_reboot_seconds = static_cast<std::uint8_t>(int_of(ota, "reboot_seconds", 10));
  m_ota_confirmation = static_cast<std::uint8_t>(int_of(ota, "confirmation", 1));
  if (ota.contains("eof_marker")) {
    if (!ota["eof_marker"].is_string()) throw std::runtime_error("\"eof_marker\" must be a text");
    const std::string marker = ota["eof_marker"].get<std::string>();
    m_eof_marker = bytes(marker.begin(), marker.end());
  }
  const json& buds = object_of(config, "earbuds");
  if (buds.contains("secondary")) m_secondary = static_cast<std::uint8_t>(int_of(buds, "secondary", 0));
}

// Resolves the wire index to a feature and looks for a scripted row, first for these exact
// parameters and then for the function in general. A row without a reply of its own, or no row at
// all, leads to builtin(). The caller has made sure of the three leading bytes.
void vortel_node::handle(const bytes& message, const sink& out) {
  const bytes header{message[1], message[2]};
  const bytes params(message.begin() + 3, message.end());
  const auto row = feature_at(message[1]);
  if (!row) {
    error(header, static_cast<std::uint8_t>(m_absent_error), out);
    return;
  }
  const std::uint8_t function = message[2] >> 4;
  const function_key key{row->id, function};
  const auto by_params = m_param_functions.find({key, params});
  auto described = m_functions.find(key);
  if (by_params != m_param_functions.end() || described != m_functions.end()) {
    const function_row& f = by_params != m_param_functions.end() ? by_params->second : described->second;
    if (f.silent) return;
    for (const auto& later : f.then) {
      const std::uint16_t feature = row->id;
      // Captures the event by value: the row may be changed by a command before the time comes.
      // The request's sink is kept too, so the event leaves by the same way as the answer, through
      // the bridge if the request came through it.
      m_after(later.after_ms, [this, feature, later, out] { event(feature, later.event, later.data, out); });
    }
    if (f.error) {
      error(header, static_cast<std::uint8_t>(*f.error), out);
      return;
    }
    if (f.stores) {
      // Stored before the answer and the event go out, so a read that follows either of them sees
      // the new value. The parameters are kept whole, without a length check.
      m_values[{row->id, static_cast<std::uint8_t>(*f.stores)}] = params;
      answer(header, f.answer.value_or(bytes{}), out);
      if (f.event) event(row->id, static_cast<std::uint8_t>(*f.event), params, out);
      return;
    }
    if (f.has_value) {
      answer(header, m_values[{row->id, function}], out);
      return;
    }
    if (f.answer) {
      answer(header, *f.answer, out);
      return;
    }
  }
  if (!builtin(row->id, function, params, header, out)) error(header, static_cast<std::uint8_t>(m_absent_error), out);
}

// Returns false when the request is not answered here, and handle() then sends the error. Branches
// that have sent an error themselves return true, so a request does not get two replies.
bool vortel_node::builtin(std::uint16_t feature, std::uint8_t function, const bytes& params, const bytes& header,
                          const sink& out) {
  switch (feature) {
    case root_id:
      if (function == 0 && params.size() >= 2) {
        // The id comes high byte first. Asking for a feature the device lacks ends in the absent
        // error, not in an answer with index 0.
        auto asked = find_feature(static_cast<std::uint16_t>(params[0] << 8 | params[1]));
        if (!asked) return false;
        answer(header, {asked->index, asked->type, asked->version}, out);
        if (asked->id == ota_id && m_ota_confirmation_due) {
          // Cleared before the event is scheduled, so a second lookup does not cause a second
          // confirmation. The delay puts the event behind the answer that tells the host the
          // index.
          m_ota_confirmation_due = false;
          m_after(m_event_delay_ms, [this, out] { event(ota_id, 0, {m_ota_confirmation}, out); });
        }
        if (asked->id == dfu_id && m_install_event_due) {
          // The host learns the feature anew after the reboot; the install event follows.
          m_install_event_due = false;
          m_after(m_event_delay_ms, [this, out] { event(dfu_id, 3, {0x00}, out); });
        }
        return true;
      }
      if (function == 1 && !params.empty()) {
        // Echoes the host's byte behind the version, so the host can tell this answer from one to
        // an earlier ping.
        answer(header, {m_protocol[0], m_protocol[1], params[0]}, out);
        return true;
      }
      return false;
    case info_id:
      if (function == 0 && m_info.contains("hardware")) {
        answer(header, hex_of(m_info["hardware"], "hardware"), out);
        return true;
      }
      if (function == 1 && m_info.contains("firmware")) {
        const auto& firmware = m_info["firmware"];
        // A request without parameters asks for entity 0. An entity past the end of the list is
        // refused, so a host can count upward until it gets an error.
        const std::size_t entity = params.empty() ? 0 : params[0];
        if (!firmware.is_array() || entity >= firmware.size()) return false;
        answer(header, hex_of(firmware[entity], "firmware"), out);
        return true;
      }
      if (function == 2) {
        // The first byte tells whether a serial follows: 00 alone for none, 01 and the text
        // otherwise.
        bytes data{0x00};
        if (m_info.contains("serial") && m_info["serial"].is_string()) {
          const std::string serial = m_info["serial"].get<std::string>();
          data = {0x01};
          data.insert(data.end(), serial.begin(), serial.end());
        }
        answer(header, data, out);
        return true;
      }
      if (function == 4) {
        answer(header, {}, out);
        return true;
      }
      return false;
    case name_id:
      return m_name && name_request(function, params, header, out);
    case bridge_id:
      if (function > 1) return false;
      bridge_request(function, params, header, out);
      return true;
    case speakerphone_id:
      if (function > 12) return false;
      speakerphone_request(function, params, header, out);
      return true;
    case dfu_id:
      if (function > 7) return false;
      dfu_request(function, params, header, out);
      return true;
    case ota_id:
      return ota_request(function, params, header, out);
    case role_switch_id:
      if (function != 2) return false;
      answer(header, {}, out);
      return true;
    default:
      return false;
  }
}

// The name is read as [longest][length][text] and written as [length][text][00]; a length
// past the parameters or past the room the device has is refused and nothing is kept.
bool vortel_node::name_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out) {
  constexpr std::uint8_t refused = 4;
  switch (function) {
    case 0: {
      // With room for 20 bytes and the name "Desk" the answer is 14 04 44 65 73 6B.
      bytes data{m_name_room, static_cast<std::uint8_t>(m_name->size())};
      data.insert(data.end(), m_name->begin(), m_name->end());
      answer(header, data, out);
      return true;
    }
    case 1: {
      // The emptiness test has to come first, because the next two read the length byte. The last
      // one counts that byte as well: a length of 4 needs at least 5 parameters.
      if (params.empty() || params[0] > m_name_room || params.size() < 1u + params[0]) {
        error(header, refused, out);
        return true;
      }
      // Takes exactly the announced length, so a closing 00 or further bytes are not stored as
      // part of the name. A length of 0 stores an empty name.
      m_name = bytes(params.begin() + 1, params.begin() + 1 + params[0]);
      answer(header, {}, out);
      return true;
    }
    case 3:
      answer(header, {m_name_room}, out);
      return true;
    default:
      return false;
  }
}

// Function 0 describes the bridge and function 1 carries a message to a peripheral. The carried
// bytes are one fragment of the inner protocol, with its own control byte, and the peripheral's
// joiner puts them together apart from the parent's.
void vortel_node::bridge_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out) {
  if (function == 0) {
    bytes data;
    put16(data, m_mtu);
    put16(data, connected_mask());
    if (m_transport_byte) data.push_back(static_cast<std::uint8_t>(m_transport));
    answer(header, data, out);
    return;
  }
  if (params.size() < 2) {
    error(header, static_cast<std::uint8_t>(m_absent_error), out);
    return;
  }
  // The first two bytes hold the peripheral in the high nibble and a 12-bit length in the rest: 21
  // 04 means peripheral 2 and 260 bytes.
  const std::uint8_t index = params[0] >> 4;
  const std::size_t length = static_cast<std::size_t>(params[0] & 0x0F) << 8 | params[1];
  auto p = m_peripherals.find(index);
  // The length must match what arrived exactly, and a peripheral that is configured but
  // disconnected is refused like an unknown one.
  if (length != params.size() - 2 || p == m_peripherals.end() || !p->second.connected) {
    error(header, static_cast<std::uint8_t>(m_absent_error), out);
    return;
  }
  bytes frame(params.begin() + 2, params.end());
  bytes unwrapped;
  if (m_transport == 0) {
    // A frame is 13, then A0 with the high length bits, the low length byte, the payload and a CRC
    // with its low byte first. Five bytes of framing surround n of payload, so n = 4 needs a frame
    // of 9. Too short a frame gives n = 0 here and then fails the size test.
    const std::size_t n = frame.size() >= 3 ? (static_cast<std::size_t>(frame[1] & 0x0F) << 8 | frame[2]) : 0;
    const bool framed = frame.size() >= 5 && frame[0] == 0x13 && (frame[1] & 0xF0) == 0xA0 && n + 5 == frame.size() &&
                        crc_of(frame, frame.size() - 2) == (frame[frame.size() - 2] | frame[frame.size() - 1] << 8);
    if (!framed) {
      std::fprintf(stderr, "device-emulator: vortel: bad SPP frame for peripheral %u\n", index);
      error(header, static_cast<std::uint8_t>(m_absent_error), out);
      return;
    }
    unwrapped.assign(frame.begin() + 3, frame.end() - 2);
  } else {
    unwrapped = frame;
  }
  // The bridge takes the message first; the peripheral's answer comes after, as an event.
  answer(header, {}, out);
  // The wrapped sink turns whatever the peripheral sends, errors included, into events of the
  // bridge feature.
  p->second.device->receive(unwrapped, peripheral_sink(index, out));
}

sink vortel_node::peripheral_sink(std::uint8_t index, const sink& out) {
  return [this, index, out](const outgoing& message) {
    vortel_node& device = *m_peripherals.at(index).device;
    // The framing takes five of the bytes the MTU allows: with 64, pieces are at most 59 bytes and
    // a full frame is 64 again. The event built around it may be cut once more by the outer
    // transport, so fragments can be nested.
    const std::size_t room = m_transport == 0 ? m_mtu - 5u : m_mtu;
    for (auto& piece : fragments_of(message.message, room)) {
      bytes wrapped;
      if (m_transport == 0) {
        wrapped = {0x13, static_cast<std::uint8_t>(0xA0 | ((piece.size() >> 8) & 0x0F)), static_cast<std::uint8_t>(piece.size())};
        wrapped.insert(wrapped.end(), piece.begin(), piece.end());
        const std::uint16_t crc = crc_of(wrapped, wrapped.size());
        wrapped.push_back(static_cast<std::uint8_t>(crc));
        wrapped.push_back(static_cast<std::uint8_t>(crc >> 8));
        // The fault is taken from the peripheral, not from the parent, and spoils the inner frame
        // only; the outer packet stays valid. When the answer has several pieces, one armed fault
        // hits the first.
        if (message.answer && device.take_fault("flip_crc")) wrapped[wrapped.size() - 2] ^= 0xFF;
      } else {
        wrapped = piece;
      }
      // The same two-byte prefix that bridge_request() reads: peripheral in the high nibble, then
      // twelve bits of length.
      bytes data{static_cast<std::uint8_t>(index << 4 | ((wrapped.size() >> 8) & 0x0F)), static_cast<std::uint8_t>(wrapped.size())};
      data.insert(data.end(), wrapped.begin(), wrapped.end());
      event(bridge_id, 1, data, out);
    }
  };
}

// Cases that cannot be served break out of the switch and share the error at the end; the others
// return. Answers go out before the events they cause, so the host sees its request accepted
// first.
void vortel_node::speakerphone_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out) {
  auto slot_of = [&]() -> std::optional<unsigned> {
    if (params.empty()) return std::nullopt;
    // Drops the top bit and keeps the slot number. Callers check it against m_slots before
    // shifting by it, and that map holds slots 0 to 31 only.
    return params[0] & 0x7Fu;
  };
  switch (function) {
    case 0: answer(header, m_speakerphone_info, out); return;
    case 1: answer(header, {0x00, 0x00}, out); return;
    case 2: {
      bytes data;
      put32(data, m_connected_slots);
      // A read reports the current mask with no changes, in the same layout as the event.
      put32(data, 0);
      answer(header, data, out);
      return;
    }
    case 3: {
      bytes data{m_pairing_state};
      put32(data, paired_mask());
      put32(data, 0);
      answer(header, data, out);
      return;
    }
    case 5:
      answer(header, {}, out);
      m_pairing_state = 2;
      pairing_event(0, out);
      // The scripted scan results all follow at once, so the host finds them in the order of the
      // scenario.
      for (const auto& result : m_scan_results) event(speakerphone_id, 1, result, out);
      return;
    case 6: {
      if (params.size() < 6) break;
      const bytes address(params.begin(), params.begin() + 6);
      const bytes* found = nullptr;
      // The search runs to the end, so of several results with the same address the last one is
      // used. Results shorter than 14 bytes are skipped, which also covers the 10 bytes copied
      // below.
      for (const auto& result : m_scan_results)
        if (result.size() >= 14 && bytes(result.begin(), result.begin() + 6) == address) found = &result;
      // The lowest gap is filled: with slots 0, 1 and 3 taken the new pairing gets 2. Past slot 31
      // the 32-bit masks have no bit left, and the request is refused.
      unsigned free_slot = 0;
      while (m_slots.count(free_slot)) ++free_slot;
      if (!found || free_slot > 31) break;
      // The paired record: address, ids, then the scanned name.
      bytes record(found->begin(), found->begin() + 10);
      // Bytes 10 to 13 of the scan result are left out of the record. A result of exactly 14 bytes
      // has no name, and its record ends after the first ten.
      if (found->size() >= 15) record.insert(record.end(), found->begin() + 14, found->end());
      m_slots[free_slot] = {record};
      answer(header, {}, out);
      m_pairing_state = 0;
      pairing_event(1u << free_slot, out);
      return;
    }
    case 4:
    case 7:
      answer(header, {}, out);
      return;
    case 8:
      answer(header, {}, out);
      m_pairing_state = 0;
      pairing_event(0, out);
      return;
    case 9:
    case 10: {
      auto n = slot_of();
      if (!n || !m_slots.count(*n)) break;
      answer(header, {}, out);
      const std::uint32_t bit = 1u << *n;
      const std::uint32_t before = m_connected_slots;
      m_connected_slots = function == 9 ? (m_connected_slots | bit) : (m_connected_slots & ~bit);
      // The exclusive or leaves just the bits that differ, so connecting a slot that is already
      // connected still sends an event, with a changed mask of 0.
      connection_event(before ^ m_connected_slots, out);
      return;
    }
    case 11: {
      auto n = slot_of();
      if (!n || !m_slots.count(*n)) break;
      answer(header, {}, out);
      // Erased first, so the mask in the pairing event no longer has the slot. A connected slot is
      // also reported as disconnected before the pairing event.
      m_slots.erase(*n);
      if (m_connected_slots & (1u << *n)) {
        m_connected_slots &= ~(1u << *n);
        connection_event(1u << *n, out);
      }
      pairing_event(1u << *n, out);
      return;
    }
    case 12: {
      auto n = slot_of();
      if (!n || !m_slots.count(*n)) break;
      answer(header, m_slots[*n].record, out);
      return;
    }
    default: break;
  }
  error(header, static_cast<std::uint8_t>(m_absent_error), out);
}

// The generic update in its usual order: 0 prepares, 1 takes chunks, 2 verifies, 3 installs; 4 and
// 5 go back to idle and 7 reports progress. A request out of order gets the refused code, while a
// malformed preparation or an unknown function gets the absent error.
void vortel_node::dfu_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out) {
  constexpr std::uint8_t refused = 4;
  switch (function) {
    case 0: {
      // One leading 00 and the 32 bytes of the digest. Preparing again at any point drops the
      // bytes received so far and starts over.
      if (params.size() != 33 || params[0] != 0x00) break;
      m_digest.assign(params.begin() + 1, params.end());
      m_image.clear();
      m_dfu_state = 1;
      bytes data{m_preparation_time};
      put16(data, m_chunk_size);
      answer(header, data, out);
      event(dfu_id, 0, {0x00}, out);
      return;
    }
    case 1: {
      if (m_unanswered_chunks) return;
      if (m_dfu_state != 1 && m_dfu_state != 2) {
        error(header, refused, out);
        return;
      }
      const std::size_t at = m_image.size();
      m_image.insert(m_image.end(), params.begin(), params.end());
      // Chunks carry no offset, so the position is the count of bytes so far. The byte is inverted
      // when the chunk that holds it arrives: offset 300 with chunks of 256 falls in the second
      // one. Verification against a digest then fails unless the digest names the altered bytes.
      if (m_corrupt_offset && *m_corrupt_offset >= at && *m_corrupt_offset < m_image.size())
        m_image[*m_corrupt_offset] = static_cast<std::uint8_t>(~m_image[*m_corrupt_offset]);
      m_dfu_state = 2;
      if (m_chunk_delay_ms > 0) {
        // The chunk is already stored and counted; only its acknowledgement waits.
        m_after(m_chunk_delay_ms, [this, header, out] { answer(header, {}, out); });
      } else {
        answer(header, {}, out);
      }
      return;
    }
    case 2: {
      if (m_dfu_state != 2) {
        error(header, refused, out);
        return;
      }
      // A hub prepares with a digest of zeros, which names no image to check.
      const bool good = m_digest == bytes(32, 0) || image_matches_digest();
      // The request itself succeeds whatever the check says; the verdict follows as an event, 00
      // for a match and 01 for none. After a mismatch the state stays at 2, so an installation is
      // refused until a check succeeds.
      answer(header, {0x00}, out);
      event(dfu_id, 1, {static_cast<std::uint8_t>(good ? 0x00 : 0x01)}, out);
      if (good) {
        m_dfu_state = 3;
        event(dfu_id, 5, {0x01, 0x00}, out);
      }
      return;
    }
    case 3:
      if (m_dfu_state != 3) {
        error(header, refused, out);
        return;
      }
      // Installing: the device answers how long it may take and starts again shortly after.
      m_dfu_state = 4;
      answer(header, {m_install_time}, out);
      if (m_reboots) {
        // The delay lets the answer leave before the reboot takes the device off its bus.
        m_after(20, [this] { m_reboot(); });
      } else {  // installed without a reboot: the event at once
        m_dfu_state = 5;
        event(dfu_id, 3, {0x00}, out);
      }
      return;
    case 4:
    case 5:
      m_dfu_state = 0;
      // Function 4 keeps the received bytes and function 5 discards them; both need a new
      // preparation before chunks are taken again, and that clears the bytes too.
      if (function == 5) m_image.clear();
      answer(header, {}, out);
      return;
    case 6: answer(header, {0x00, 0x00, m_signature_type}, out); return;
    case 7: {
      bytes data{m_dfu_state};
      // Scripted states replace the reported byte one answer at a time; the real state that the
      // other requests check is not changed by them.
      if (!m_reported_states.empty()) {
        data[0] = m_reported_states.front();
        m_reported_states.pop_front();
      }
      // The number of bytes received, padding and all, which is where the next chunk will be
      // placed.
      put32(data, static_cast<std::uint32_t>(m_image.size()));
      put16(data, m_chunk_size);
      data.insert(data.end(), m_digest.begin(), m_digest.end());
      answer(header, data, out);
      return;
    }
    default: break;
  }
  error(header, static_cast<std::uint8_t>(m_absent_error), out);
}

// The headset's own transfer: 0 starts, 1 takes the file header, 2 the data, 3 finishes and 4
// cancels. It has its own buffer and flags, so the generic DFU state is not involved. Returning
// false leaves the error to handle().
bool vortel_node::ota_request(std::uint8_t function, const bytes& params, const bytes& header, const sink& out) {
  constexpr std::uint8_t busy = 9;
  constexpr std::uint8_t header_size = 20;
  switch (function) {
    case 0:
      if (m_ota_busy) {
        error(header, busy, out);
        return true;
      }
      m_ota_started = true;
      m_ota_image.clear();
      answer(header, {}, out);
      return true;
    case 1: {
      // [first][second][length][data]: the file's header.
      if (params.size() < 3 || params[2] != params.size() - 3 || params[2] != header_size || !m_ota_started) {
        // A bad header, or one without a start, is turned down by an ordinary answer of 00 instead
        // of an error; a good one gets 01 and the largest chunk.
        answer(header, {0x00}, out);
        return true;
      }
      // Replaces the buffer, so the header is at its front and data requests, which need those 20
      // bytes present, can follow.
      m_ota_image.assign(params.begin() + 3, params.end());
      bytes data{0x01};
      put16(data, m_ota_max_chunk);
      answer(header, data, out);
      return true;
    }
    case 2: {
      // [sequence][offset, 4][length, 2][data], echoed by its sequence.
      if (params.size() < 7 || m_ota_image.size() < header_size) break;
      const std::size_t offset = static_cast<std::size_t>(params[1]) << 24 | static_cast<std::size_t>(params[2]) << 16 |
                                 static_cast<std::size_t>(params[3]) << 8 | params[4];
      const std::size_t length = static_cast<std::size_t>(params[5]) << 8 | params[6];
      if (length != params.size() - 7 || length > m_ota_max_chunk) break;
      // Offsets count from the end of the header: offset 16 is written at position 36. The buffer
      // grows when needed and gaps are filled with zeros, so chunks may come out of order, and a
      // repeated one overwrites itself.
      const std::size_t at = header_size + offset;
      if (m_ota_image.size() < at + length) m_ota_image.resize(at + length, 0x00);
      std::copy(params.begin() + 7, params.end(), m_ota_image.begin() + static_cast<std::ptrdiff_t>(at));
      answer(header, {params[0]}, out);
      return true;
    }
    case 3:
      // Without an "eof_marker" in the scenario any parameters end the transfer; with one they
      // must equal its text byte for byte.
      if (!m_ota_started || (m_eof_marker && params != *m_eof_marker)) break;
      m_ota_started = false;
      answer(header, {m_ota_reboot_seconds}, out);
      // Tells back_from_reboot() which update caused the restart. It has to be set before the
      // reboot runs.
      m_ota_rebooting = true;
      m_after(20, [this] { m_reboot(); });
      return true;
    case 4:
      m_ota_started = false;
      answer(header, {}, out);
      return true;
    default: return false;
  }
  error(header, static_cast<std::uint8_t>(m_absent_error), out);
  return true;
}

// Models the switch by exchanging what the two earbuds say about themselves, while connections and
// features stay where they are. The side in the event is read after the exchange, so it belongs to
// the earbud that now answers as the primary. Hardware information of fewer than five bytes counts
// as left.
void vortel_node::role_switch(const sink& out) {
  if (!m_secondary) throw std::runtime_error("the device has no secondary earbud");
  auto other = m_peripherals.find(*m_secondary);
  if (other == m_peripherals.end()) throw std::runtime_error("no peripheral is the secondary earbud");
  std::swap(m_info, other->second.device->m_info);
  bool right = false;
  if (m_info.contains("hardware")) {
    const bytes hardware = hex_of(m_info["hardware"], "hardware");
    right = hardware.size() > 4 && (hardware[4] & 0x01);
  }
  event(role_switch_id, 0, {static_cast<std::uint8_t>(right ? 1 : 0)}, out);
}

// Carries out a scenario command and returns its result, or null when there is nothing to report.
// Errors are thrown, so a misspelt action or fault name does not pass unnoticed.
json vortel_node::command(const json& command, const sink& out) {
  const std::string action = command.value("action", std::string());
  if (command.contains("peripheral")) {
    const int index = int_of(command, "peripheral", -1);
    auto p = m_peripherals.find(static_cast<std::uint8_t>(index));
    if (index < 0 || p == m_peripherals.end()) throw std::runtime_error("no peripheral " + std::to_string(index));
    json forwarded = command;
    // Removed so that the peripheral treats the command as its own; left in, it would look for a
    // peripheral of its own. What it sends passes through the bridge sink.
    forwarded.erase("peripheral");
    return p->second.device->command(forwarded, peripheral_sink(static_cast<std::uint8_t>(index), out));
  }
  if (action == "event") {
    const std::uint16_t feature = id_of(command.value("feature", json()), "feature");
    if (!find_feature(feature)) throw std::runtime_error("the device has no feature " + command["feature"].get<std::string>());
    event(feature, static_cast<std::uint8_t>(int_of(command, "function", 0)), hex_of(command.value("data", json("")), "data"), out);
    return nullptr;
  }
  if (action == "set") {
    const function_key key{id_of(command.value("feature", json()), "feature"),
                           static_cast<std::uint8_t>(int_of(command, "function", 0))};
    m_values[key] = hex_of(command.value("value", json()), "value");
    // Makes a row when the function had none, so a value can be set for a function that the
    // scenario did not describe.
    m_functions[key].has_value = true;
    if (command.contains("event")) event(key.first, static_cast<std::uint8_t>(int_of(command, "event", 0)), m_values[key], out);
    return nullptr;
  }
  if (action == "connect" || action == "disconnect") {
    const int index = int_of(command, "index", -1);
    auto p = m_peripherals.find(static_cast<std::uint8_t>(index));
    if (index < 0 || p == m_peripherals.end()) throw std::runtime_error("no peripheral " + std::to_string(index));
    p->second.connected = action == "connect";
    bytes mask;
    put16(mask, connected_mask());
    event(bridge_id, 0, mask, out);
    return nullptr;
  }
  if (action == "slots") {
    const auto connected = static_cast<std::uint32_t>(command.value("connected", 0u));
    // The event names only the slots that differ: going from mask 3 to 6 reports 5 as changed.
    const std::uint32_t changed = connected ^ m_connected_slots;
    m_connected_slots = connected;
    connection_event(changed, out);
    return nullptr;
  }
  if (action == "role_switch") {
    role_switch(out);
    return nullptr;
  }
  if (action == "fault") {
    const std::string fault = command.value("fault", std::string());
    static const char* known[] = {"no_answer", "error", "flip_crc", "wrong_tag", "split", "ignore"};
    if (std::find(std::begin(known), std::end(known), fault) == std::end(known))
      throw std::runtime_error("unknown fault \"" + fault + "\"");
    if (fault == "ignore") {
      // Uses the counter instead of the queue, so arming it again replaces the earlier setting
      // rather than adding a second loss.
      m_ignore_after = std::max(0, int_of(command, "after", 0));
      return nullptr;
    }
    // One code is shared by all queued "error" faults; arming another before the first is used
    // changes both.
    if (fault == "error") m_fault_code = int_of(command, "code", 1);
    if (fault == "split") m_split_blocks = std::max(2, int_of(command, "blocks", 2));
    m_faults.push_back(fault);
    return nullptr;
  }
  if (action == "dfu_state") {
    // Hashes every byte received, with any padding of the last chunk, so it can differ from the
    // digest of an image that verified.
    const auto digest = image_digest();
    return {{"dfu",
             {{"state", m_dfu_state},
              {"offset", m_image.size()},
              {"digest", hex_text(m_digest)},
              {"image_sha256", hex_text(bytes(digest.begin(), digest.end()))}}}};
  }
  throw std::runtime_error("unknown action \"" + action + "\"");
}

// The device on its transport: HID reports or RFCOMM blocks.
class vortel_device : public personality {
 public:
  // Builds the node from the "vortel" member and frames its messages for HID or RFCOMM. On HID a
  // report must have room for the tag, the length and some payload, which is why a small
  // "report_size" is refused.
  vortel_device(const json& entry, bool bluetooth)
      : m_node(object_of(entry, "vortel")),
        m_bluetooth(bluetooth),
        m_report_size(static_cast<std::size_t>(int_of(entry, "report_size", 63))) {
    if (!entry.contains("vortel")) throw std::runtime_error("a vortel device needs its \"vortel\" member");
    if (!bluetooth && m_report_size < 4) throw std::runtime_error("\"report_size\" is too small for a packet");
  }

  void on_output_report(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    bytes packet;
    // Without report ids the tag's high byte is not in the data, so a 0 is put in front; a tag
    // such as 0x0011 then matches in the same way as one whose high byte is a real report id.
    if (report_id == 0) packet.push_back(0);
    packet.insert(packet.end(), data.begin(), data.end());
    const std::uint16_t tag = m_node.tag();
    if (packet.size() < 3 || packet[0] != (tag >> 8) || packet[1] != (tag & 0xFF)) return;
    const std::size_t length = packet[2];
    // The length byte decides where the fragment ends: bytes after it are padding and are ignored,
    // and a length beyond the report drops it.
    if (packet.size() < 3 + length) return;
    m_node.receive(bytes(packet.begin() + 3, packet.begin() + 3 + static_cast<std::ptrdiff_t>(length)), out(ctx));
  }

  // RFCOMM is a byte stream, so a write may hold part of a packet or several. Bytes gather in
  // m_received, complete packets are taken out in a loop, and the rest waits for the next write.
  void on_rfcomm_write(device_context& ctx, const bytes& data) override {
    m_received.insert(m_received.end(), data.begin(), data.end());
    const std::uint16_t tag = m_node.tag();
    while (m_received.size() >= 3) {
      // The low nibble of the second byte belongs to the length and is left out of the comparison.
      // On a mismatch a single byte is dropped, so a packet that starts inside the garbage is
      // still found.
      if (m_received[0] != (tag >> 8) || (m_received[1] & 0xF0) != (tag & 0xF0)) {
        m_received.erase(m_received.begin());  // find the next packet
        continue;
      }
      const std::size_t length = static_cast<std::size_t>(m_received[1] & 0x0F) << 8 | m_received[2];
      // Three bytes of header, the payload and two of CRC: a header ending in 01 04 announces 260
      // bytes, or 265 in all.
      const std::size_t total = 3 + length + 2;
      if (m_received.size() < total) return;
      bytes packet(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(total));
      // Removed before the CRC is checked, so a packet that fails it is skipped whole and the loop
      // still moves on.
      m_received.erase(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(total));
      if (crc_of(packet, total - 2) != (packet[total - 2] | packet[total - 1] << 8)) {
        std::fprintf(stderr, "device-emulator: vortel: packet with a wrong CRC dropped\n");
        continue;
      }
      m_node.receive(bytes(packet.begin() + 3, packet.end() - 2), out(ctx));
    }
  }

  void on_added(device_context& ctx) override {
    // The callbacks keep a reference to the context, and the node stores them for later events, so
    // the context must live as long as this device does.
    m_node.attach([&ctx](int ms, std::function<void()> action) { ctx.after(ms, std::move(action)); }, out(ctx),
                  [this, &ctx] { reboot(ctx); }, ctx.reboot_ms());
  }

  json on_command(device_context& ctx, const json& command) override { return m_node.command(command, out(ctx)); }
  // The bytes the firmware transfer received, as they were written.
  std::optional<bytes> firmware_image(device_context&) override { return m_node.received_image(); }

 private:
  sink out(device_context& ctx) {
    return [this, &ctx](const outgoing& message) { m_bluetooth ? send_rfcomm(ctx, message) : send_hid(ctx, message); };
  }

  // The device and its companions (its USB device, the dongle's interface, its audio devices)
  // leave the bus and come back after the reboot time, the device with its new firmware.
  void reboot(device_context& ctx) {
    const auto companions = m_node.companions();
    // A companion id that matches no device is skipped, both here and when the devices come back.
    for (const auto& id : companions)
      if (auto* other = ctx.other_device(id)) other->unplug();
    ctx.unplug();
    ctx.after(ctx.reboot_ms(), [this, &ctx, companions] {
      // The node takes on its new version and state before the device is plugged in again, so the
      // first request after it meets the new firmware. The companions follow the device itself.
      m_node.back_from_reboot();
      ctx.plug(m_node.reboot_changes());
      for (const auto& id : companions)
        if (auto* other = ctx.other_device(id)) other->plug();
    });
  }

  void send_hid(device_context& ctx, const outgoing& message) {
    const std::uint16_t tag = m_node.tag();
    // Taken once for the whole message, so all fragments of the answer carry the wrong tag and not
    // just the first.
    const bool wrong_tag = message.answer && m_node.take_fault("wrong_tag");
    // A report has the fixed size plus the first tag byte, less three bytes of tag and length:
    // with 63 that leaves 61 for a fragment, its control byte included.
    for (const auto& piece : fragments_of(message.message, m_report_size - 2)) {
      bytes report{static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>((tag & 0xFF) ^ (wrong_tag ? 0xFF : 0)),
                   static_cast<std::uint8_t>(piece.size())};
      report.insert(report.end(), piece.begin(), piece.end());
      // Reports have one length, so short fragments are filled with zeros; the length byte tells
      // the host where the content ends.
      report.resize(m_report_size + 1, 0x00);
      ctx.push_input_report(report);
    }
  }

  // Puts all packets of one message into a single stream first, so that "split" can cut at any
  // byte, inside a header or across two packets. An event does not use up any of the three faults.
  void send_rfcomm(device_context& ctx, const outgoing& message) {
    const std::uint16_t tag = m_node.tag();
    const bool wrong_tag = message.answer && m_node.take_fault("wrong_tag");
    const bool flip = message.answer && m_node.take_fault("flip_crc");
    const bool split = message.answer && m_node.take_fault("split");
    bytes stream;
    for (const auto& piece : fragments_of(message.message, largest_bt_payload)) {
      const std::size_t n = piece.size();
      bytes packet{static_cast<std::uint8_t>((tag >> 8) ^ (wrong_tag ? 0xFF : 0)),
                   static_cast<std::uint8_t>(n >= 256 ? ((tag & 0xF0) | ((n >> 8) & 0x0F)) : (tag & 0xFF)),
                   static_cast<std::uint8_t>(n)};
      packet.insert(packet.end(), piece.begin(), piece.end());
      const std::uint16_t crc = crc_of(packet, packet.size());
      // One inverted bit is enough to make the packet fail the host's check, while its length
      // stays right and the next packet can still be found.
      packet.push_back(static_cast<std::uint8_t>(crc ^ (flip ? 0x01 : 0)));
      packet.push_back(static_cast<std::uint8_t>(crc >> 8));
      stream.insert(stream.end(), packet.begin(), packet.end());
    }
    if (!split) {
      ctx.push_rfcomm_data(stream);
      return;
    }
    // Limited to the stream's size, so that no block is empty.
    const std::size_t blocks = std::min<std::size_t>(static_cast<std::size_t>(m_node.split_blocks()), stream.size());
    std::size_t at = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      // Spreads the bytes evenly and lets the last block run to the end: 11 bytes in 3 blocks end
      // at 3, 7 and 11.
      const std::size_t end = b + 1 == blocks ? stream.size() : (stream.size() * (b + 1)) / blocks;
      ctx.push_rfcomm_data(bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(end)));
      at = end;
    }
  }

  vortel_node m_node;
  bool m_bluetooth;
  std::size_t m_report_size;
  bytes m_received;
};

}  // namespace

void register_vortel_device(personality_registry& registry) {
  // Both transports share one class; the flag chooses how messages are framed on the way out.
  registry.add("hid", "vortel", [](const json& entry) { return std::make_unique<vortel_device>(entry, false); });
  registry.add("bluetooth", "vortel", [](const json& entry) { return std::make_unique<vortel_device>(entry, true); });
}

}  // namespace hvx::emulator
