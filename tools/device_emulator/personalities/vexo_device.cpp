// The emulated Vexo device (see vexo_device.hpp), written from the protocol's message layout
// and feature tables; it shares nothing with the agent's Vexo library.
#include "personalities/vexo_device.hpp"
#include "personalities/vexo_features.hpp"
#include "personalities/vexo_wheels.hpp"
#include "personalities/vexo_pointer_models.hpp"
#include "personalities/vexo_presenter_model.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "personalities/entry_values.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using namespace entry_values;

// Incoming requests must be long reports; send uses the short one for messages of up to five
// bytes.
constexpr std::uint8_t short_report = 0x10;
constexpr std::uint8_t long_report = 0x11;
constexpr std::uint8_t receiver_index = 0xFF;  // the device index of a directly connected device
constexpr std::size_t short_message = 5;       // 7-byte report minus id and device index
constexpr std::size_t long_message = 18;       // 20-byte report minus id and device index
// Shorter BLE messages are padded with zeros to this size.
constexpr std::size_t ble_minimum = 5;
// Stands where a feature index would be in an error message, which is why read_features refuses it
// as an index.
constexpr std::uint8_t error_index = 0xFF;
// The code sent when a request is malformed or unsupported and no scripted error applies.
constexpr std::uint8_t undescribed_error = 2;

// The root feature is fixed at index 0 and is not part of the feature list.
constexpr std::uint16_t root_id = 0x0000;
constexpr std::uint16_t firmware_info_id = 0x0003;
constexpr std::uint16_t device_name_id = 0x0005;
constexpr std::uint16_t dfu_control_id = 0x00C2;
constexpr std::uint16_t dfu_control3_id = 0x00C3;
constexpr std::uint16_t dfu_mode_id = 0x00D0;
constexpr std::uint16_t resumable_dfu_id = 0x00D1;
constexpr std::uint16_t special_keys_id = 0x1B04;

// Resumable transfer statuses.
constexpr std::uint8_t dfu_not_started = 1;
// Carries the block wanted next in two bytes. dfu_wait carries the waiting time in the same form,
// and dfu_packet_ack the packets counted in the current block, in four bytes.
constexpr std::uint8_t dfu_ready = 2;
constexpr std::uint8_t dfu_wait = 3;
constexpr std::uint8_t dfu_complete = 4;
constexpr std::uint8_t dfu_apply_pending = 5;
constexpr std::uint8_t dfu_packet_ack = 6;
// From here on the statuses refuse a request. They travel in an ordinary answer, not in an error
// message.
constexpr std::uint8_t dfu_invalid_identifier = 128;
constexpr std::uint8_t dfu_invalid_entity = 129;
constexpr std::uint8_t dfu_state_error = 133;
// What a long message has left after the feature index and the function byte: 18 - 2.
constexpr std::size_t dfu_packet = 16;

// The packet transfer's statuses: send the packet named, wait for an event, complete.
constexpr std::uint8_t raw_send = 1;
constexpr std::uint8_t raw_complete = 2;
constexpr std::uint8_t raw_wait = 3;
constexpr std::uint8_t restart_to_normal = 0xFF;
// The DFU mode's interface: one vendor collection 0xFF00/2 with the short (0x10, 6 bytes after
// the id) and long (0x11, 19 bytes) reports in and out.
constexpr const char* dfu_mode_descriptor =
    "0600ff0a0200a101"
    "8510750895061500"
    "26ff000901810009019100"
    "85119513090181000901"
    "9100c0";
// How long after its answer the device leaves for the other mode.
constexpr int switch_delay_ms = 5;

// The first byte is the high one: "1B04" gives 0x1B04.
std::uint16_t feature_id_of(const json& value) {
  bytes id = hex_of(value, "feature");
  if (id.size() != 2) throw std::runtime_error("a feature id is four hexadecimal digits");
  return static_cast<std::uint16_t>(id[0] << 8 | id[1]);
}

// Four decimal digits as two BCD bytes.
bytes bcd_of(const json& value, const char* what) {
  // The length test comes first because the digits are indexed directly below. "0123" becomes the
  // bytes 01 23.
  if (!value.is_string() || value.get<std::string>().size() != 4)
    throw std::runtime_error(std::string("\"") + what + "\" must be four decimal digits");
  const std::string digits = value.get<std::string>();
  for (char c : digits)
    if (c < '0' || c > '9') throw std::runtime_error(std::string("\"") + what + "\" must be four decimal digits");
  return {static_cast<std::uint8_t>((digits[0] - '0') << 4 | (digits[1] - '0')),
          static_cast<std::uint8_t>((digits[2] - '0') << 4 | (digits[3] - '0'))};
}

// What the root feature reports about one feature. The index is how requests name it, and the id
// is how the code here finds its behaviour.
struct feature_row {
  std::uint16_t id = 0;
  std::uint8_t index = 0;
  std::uint8_t type = 0;
  std::uint8_t version = 0;
};

// A scripted reply to one function of one feature. handle checks the members in the order silent,
// error, stores, value, answer, and the first that is set decides.
struct function_row {
  std::optional<bytes> answer;
  std::optional<bytes> value;  // answered; a "stores" function replaces it
  std::optional<int> stores;   // the function whose value this one's parameters become
  std::optional<int> error;
  std::optional<bytes> header;
  bool silent = false;
  int delay_ms = 0;
};

// One programmable control of the special-keys feature and its reporting.
struct control_row {
  std::uint16_t cid = 0;
  std::uint16_t task = 0;
  std::uint8_t flags = 0;       // bit 4 reprogrammable, bit 5 divertable
  std::uint8_t position = 0;
  std::uint8_t group = 0;
  std::uint8_t group_mask = 0;
  std::uint8_t additional = 0;  // bit 0 raw XY, bit 3 raw wheel
  // The reporting: divert, flag1, raw XY, flag3 in the even bits of the
  // first byte; flag4 and raw wheel in bits 0 and 2 of the second.
  std::uint8_t reporting_a = 0;
  // Set requests interleave each of these value bits with a change mark in the odd bit above it;
  // the marks are not stored.
  std::uint8_t reporting_b = 0;
  // Starts as the control's own cid and returns to it on a reset.
  std::uint16_t remap = 0;
};

// One firmware entity as firmware_info reports it: a three-character prefix, with number and build
// as two BCD bytes each.
struct entity_row {
  std::uint8_t type = 0;
  bytes prefix;
  bytes number;
  bytes build;
  bool flag = false;
};

// Answers feature requests over HID or BLE. Both entry points strip their framing and call handle,
// which tries scripted functions, then the feature models, then the built-in features; replies
// leave through answer or fail and are framed in send. Two update paths, the resumable one and the
// packet transfer of DFU mode, keep their progress in m_dfu and m_raw. Scheduled callbacks hold
// this object and the context by reference, so both must still exist when they run.
class vexo_device : public personality {
 public:
  // The four model members each read the same "vexo" object for themselves, before the body checks
  // that it is an object.
  vexo_device(const json& entry, bool ble) : m_ble(ble), m_models(entry.value("vexo", json::object())), m_wheels(entry.value("vexo", json::object())),
        m_pointer(entry.value("vexo", json::object())), m_presenter(entry.value("vexo", json::object())) {
    const json spec = entry.value("vexo", json::object());
    if (!spec.is_object()) throw std::runtime_error("\"vexo\" must be an object");
    // Must run before read_update_mode, which copies the finished feature list as that of the
    // normal mode.
    read_features(spec);
    if (auto p = spec.find("protocol"); p != spec.end()) {
      if (!p->is_array() || p->size() != 2) throw std::runtime_error("\"protocol\" must be [major, minor]");
      m_protocol = {static_cast<std::uint8_t>((*p)[0].get<int>()), static_cast<std::uint8_t>((*p)[1].get<int>())};
    }
    m_ping_misses = int_of(spec, "ping_misses", 0);
    m_ping_delays_ms = spec.value("ping_delays_ms", std::vector<int>{});
    m_silent = spec.value("silent", false);
    read_info(spec.value("info", json::object()));
    const std::string name = spec.value("name", std::string("Vexo Device"));
    m_name.assign(name.begin(), name.end());
    m_name_chunk = static_cast<std::size_t>(int_of(spec, "name_chunk", 16));
    // 16 bytes is the payload room of a long message; a zero chunk would answer name reads with
    // nothing and the host would not advance.
    if (m_name_chunk == 0 || m_name_chunk > 16) throw std::runtime_error("\"name_chunk\" must be 1 to 16");
    m_device_type = static_cast<std::uint8_t>(int_of(spec, "device_type", 0));
    // Uses the same parser as the "function" command, so startup scripting and later changes
    // follow one format.
    for (const auto& f : spec.value("functions", json::array())) set_function(f);
    read_dfu(spec.value("dfu", json::object()));
    read_update_mode(entry, spec);
    read_special_keys(spec.value("special_keys", json::object()));
  }

  // Over HID only the 20-byte long report addressed to the device itself is taken; anything else
  // is logged and gets no answer.
  void on_output_report(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    // The report as the host wrote it, its id first.
    if (report_id != long_report || data.size() != 2 + long_message || data[0] != long_report || data[1] != receiver_index) {
      std::fprintf(stderr, "device-emulator: vexo device ignores output report %u of %zu bytes\n", report_id, data.size());
      return;
    }
    // Dropping the id and the device index leaves 18 bytes, the same index-first form that a BLE
    // write has.
    handle(ctx, bytes(data.begin() + 2, data.end()));
  }

  void on_gatt_write(device_context& ctx, const std::string& characteristic, const bytes& data) override {
    // Replies notify on the characteristic last written. It is remembered even when the write is
    // too short to be a request.
    m_characteristic = characteristic;
    // handle reads the first two bytes without testing for them.
    if (data.size() < 2) return;
    handle(ctx, data);
  }

  // The packet transfer's image has precedence. An unfinished image is returned as far as it has
  // come: stored packets for the first, complete blocks for the second.
  std::optional<bytes> firmware_image(device_context&) override {
    if (!m_raw.image.empty()) return m_raw.image;
    if (!m_dfu.image.empty()) return m_dfu.image;
    return std::nullopt;
  }

  json on_command(device_context& ctx, const json& command) override {
    const std::string action = command.value("action", std::string());
    if (action == "event") {
      // The lookup uses the feature list of the current mode, so a feature of the normal mode may
      // be missing while the device is in DFU mode.
      const auto index = index_of(feature_id_of(command.at("feature")));
      if (!index) throw std::runtime_error("the device has no such feature");
      // The event number fills the high nibble and the low one stays zero, so event 1 gives 0x10.
      bytes message{*index, static_cast<std::uint8_t>((int_of(command, "event", 0) & 0x0F) << 4)};
      append(message, hex_of(command.value("data", json("")), "data"));
      send(ctx, message);
    } else if (action == "external") {
      const auto index = index_of(feature_id_of(command.at("feature")));
      if (!index) throw std::runtime_error("the device has no such feature");
      // Unlike an event, this carries a swid in the low nibble: function 2 with swid 1 gives 0x21.
      bytes message{*index, static_cast<std::uint8_t>((int_of(command, "function", 0) & 0x0F) << 4 |
                                                      (int_of(command, "swid", 1) & 0x0F))};
      append(message, hex_of(command.value("data", json("")), "data"));
      send(ctx, message);
    } else if (action == "message") {
      // The bytes are sent as given, without a feature lookup, so malformed messages can be
      // produced; send still pads or cuts them.
      send(ctx, hex_of(command.at("data"), "data"));
    } else if (action == "silent") {
      m_silent = command.at("on").get<bool>();
    } else if (action == "function") {
      set_function(command);
    } else if (action == "special_keys") {
      return special_keys_command(ctx, command);
    } else if (action == "power_cycle") {
      // Off and on again: into DFU mode when DFU control was enabled for it.
      const bool to_dfu = m_control3.enabled && !m_in_dfu;
      // The comma makes the return value a JSON null after the switch is scheduled. The feature
      // list changes a few milliseconds later, in the callback.
      if (to_dfu) return switch_mode(ctx, true), nullptr;
      ctx.reboot();
    } else if (action == "dfu_state") {
      return {{"dfu",
               {{"started", m_dfu.started},
                {"block", m_dfu.block},
                {"packet", m_dfu.packet},
                {"complete", m_dfu.complete},
                {"applied", m_dfu.applied},
                {"image", platform::to_hex(m_dfu.image)},
                {"answers_due", m_answers_due}}}};
    } else if (auto answer = m_wheels.command(models_port(ctx), action, command)) {
      return *answer;
    } else if (auto answer = m_models.command(models_port(ctx), action, command)) {
      // The models' answer holds the common state, and the wheels, pointer and presenter add their
      // parts to it before it is returned.
      if (action == "state") {
        m_wheels.add_state((*answer)["state"]);
        (*answer)["state"]["pointer"] = m_pointer.state();
        (*answer)["state"]["presenter"] = m_presenter.state();
      }
      return *answer;
    } else {
      throw std::runtime_error("unknown vexo action \"" + action + "\"");
    }
    return nullptr;
  }

 private:
  // Configuration and progress of the resumable update. A start with a new identifier resets the
  // progress members and leaves the configuration alone.
  struct dfu_state {
    std::uint8_t entity = 0;
    std::size_t image_size = 65536;
    std::size_t block_packets = 64;
    std::uint8_t capabilities = 0x07;
    std::vector<int> wait_at_blocks;
    int wait_ms = 20;
    int transfer_delay_ms = 0;  // how late every transfer is answered
    std::optional<int> start_code;   // a start answered with this status code instead
    std::optional<int> status_code;  // a status query answered with this code instead
    // Blocks that have already answered with a wait, so each does it once per image.
    std::vector<int> waited;
    bool started = false;
    bytes identifier;
    int block = 0;
    int packet = 0;
    bytes image;    // the complete blocks
    bytes pending;  // the packets of the block being sent
    bool complete = false;
    bool applied = false;
  };

  static void append(bytes& to, const bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

  void read_features(const json& spec) {
    // Without a "features" list the device offers firmware information and the device name.
    const json list = spec.value("features", json::array({"0003", "0005"}));
    if (!list.is_array()) throw std::runtime_error("\"features\" must be a list");
    // Indexes count up from 1, and an explicit index moves the counter: "0003", then "0005" at
    // index 7, then "1B04" gives 1, 7 and 8.
    std::uint8_t next = 1;
    for (const auto& f : list) {
      feature_row row;
      if (f.is_string()) {
        row.id = feature_id_of(f);
        row.index = next;
      } else if (f.is_object()) {
        row.id = feature_id_of(f.at("id"));
        row.index = static_cast<std::uint8_t>(int_of(f, "index", next));
        row.type = static_cast<std::uint8_t>(int_of(f, "type", 0));
        row.version = static_cast<std::uint8_t>(int_of(f, "version", 0));
      } else {
        throw std::runtime_error("a feature is an id or an object");
      }
      // 0 belongs to the root feature and 0xFF marks error messages, so a feature there could not
      // be addressed unambiguously.
      if (row.index == 0 || row.index == error_index) throw std::runtime_error("feature indexes are 1 to 254");
      next = static_cast<std::uint8_t>(row.index + 1);
      m_features.push_back(row);
    }
    // Added after the listed features, so their indexes do not shift when the packet transfer is
    // offered in normal mode too.
    if (spec.value("dfu_mode", false)) m_features.push_back({dfu_mode_id, next, 0, 0});
  }

  void read_info(const json& info) {
    if (info.contains("unit_id")) m_unit_id = hex_of(info["unit_id"], "unit_id");
    // firmware_info joins these fields without lengths, so a wrong size would shift everything
    // after it.
    if (m_unit_id.size() != 4) throw std::runtime_error("\"unit_id\" must be 4 bytes");
    if (info.contains("model_ids")) m_model_ids = hex_of(info["model_ids"], "model_ids");
    if (m_model_ids.size() != 8) throw std::runtime_error("\"model_ids\" must be 8 bytes");
    m_extended_model = static_cast<std::uint8_t>(int_of(info, "extended_model_id", 0));
    if (info.contains("serial")) {
      const std::string serial = info["serial"].get<std::string>();
      m_serial = bytes(serial.begin(), serial.end());
    }
    // A device described without entities still reports one of type 0, the type that an update
    // later gives its new version.
    const json entities =
        info.value("entities", json::array({{{"type", 0}, {"prefix", "RBM"}, {"number", "0100"}, {"build", "0001"}}}));
    for (const auto& e : entities) {
      entity_row row;
      row.type = static_cast<std::uint8_t>(int_of(e, "type", 0));
      const std::string prefix = e.value("prefix", std::string("   "));
      if (prefix.size() != 3) throw std::runtime_error("an entity's \"prefix\" is 3 characters");
      row.prefix.assign(prefix.begin(), prefix.end());
      row.number = bcd_of(e.value("number", json("0000")), "number");
      row.build = bcd_of(e.value("build", json("0000")), "build");
      row.flag = e.value("flag", false);
      m_entities.push_back(row);
    }
  }

  void read_dfu(const json& dfu) {
    m_dfu.entity = static_cast<std::uint8_t>(int_of(dfu, "entity", 0));
    m_dfu.image_size = static_cast<std::size_t>(int_of(dfu, "image_size", 65536));
    m_dfu.block_packets = static_cast<std::size_t>(int_of(dfu, "block_packets", 64));
    // A block ends when the packet count, already raised by one, equals this number, so a block of
    // zero packets would never end.
    if (m_dfu.block_packets == 0) throw std::runtime_error("\"block_packets\" must be positive");
    m_dfu.capabilities = static_cast<std::uint8_t>(int_of(dfu, "capabilities", 7));
    m_dfu.wait_at_blocks = dfu.value("wait_at_blocks", std::vector<int>{});
    m_dfu.wait_ms = int_of(dfu, "wait_ms", 20);
    m_dfu.transfer_delay_ms = int_of(dfu, "transfer_delay_ms", 0);
    // Left unset when absent, so that transfers report their real status; a value of 0 is still an
    // override.
    if (dfu.contains("start_code")) m_dfu.start_code = int_of(dfu, "start_code", 0);
    if (dfu.contains("status_code")) m_dfu.status_code = int_of(dfu, "status_code", 0);
  }

  void read_special_keys(const json& spec) {
    if (!spec.is_object()) throw std::runtime_error("\"special_keys\" must be an object");
    m_reset_capable = spec.value("reset_capable", true);
    for (const auto& c : spec.value("controls", json::array())) {
      control_row row;
      bytes cid = hex_of(c.at("cid"), "cid");
      if (cid.size() != 2) throw std::runtime_error("a control id is four hexadecimal digits");
      row.cid = static_cast<std::uint16_t>(cid[0] << 8 | cid[1]);
      row.task = static_cast<std::uint16_t>(int_of(c, "task", 0));
      // The default sets bits 4 and 5, making the control both reprogrammable and divertable.
      row.flags = static_cast<std::uint8_t>(int_of(c, "flags", 0x30));
      row.position = static_cast<std::uint8_t>(int_of(c, "position", 0));
      row.group = static_cast<std::uint8_t>(int_of(c, "group", 0));
      row.group_mask = static_cast<std::uint8_t>(int_of(c, "group_mask", 0));
      row.additional = static_cast<std::uint8_t>(int_of(c, "additional", 0));
      row.remap = row.cid;
      m_controls.push_back(row);
    }
  }

  // The pointer leads into m_controls, which is filled at construction and does not grow
  // afterwards. Null means no such control.
  control_row* control_of(std::uint16_t cid) {
    for (auto& c : m_controls)
      if (c.cid == cid) return &c;
    return nullptr;
  }

  static bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

  // Six bytes: cid, first reporting byte, remap, second reporting byte. Function 3 takes its
  // parameters in the same order, so a set is answered in the form it was sent.
  bytes reporting_of(const control_row& c) const {
    bytes b = be16(c.cid);
    b.push_back(c.reporting_a);
    append(b, be16(c.remap));
    b.push_back(c.reporting_b);
    return b;
  }

  // A byte of value and change-mark pairs: each value whose mark is set.
  static std::uint8_t apply_marked(std::uint8_t current, std::uint8_t request, int pairs) {
    // With current 0x01, request 0x0C sets the second pair and gives 0x05, since the first pair's
    // mark is clear. Request 0x02 marks the first value as zero and clears it.
    for (int p = 0; p < pairs; ++p) {
      const std::uint8_t value = static_cast<std::uint8_t>(1u << (2 * p));
      const std::uint8_t mark = static_cast<std::uint8_t>(1u << (2 * p + 1));
      if (!(request & mark)) continue;
      current = static_cast<std::uint8_t>((current & ~value) | (request & value));
    }
    // The mask keeps the even bits, which hold the values.
    return static_cast<std::uint8_t>(current & 0x55);
  }

  // A case that finds its parameters unusable breaks out of the switch to the common error at the
  // end; each success returns inside its case.
  void special_keys(device_context& ctx, const bytes& request, int function, const bytes& params) {
    switch (function) {
      case 0: return answer(ctx, request, {static_cast<std::uint8_t>(m_controls.size())});
      case 1: {
        if (params.empty() || params[0] >= m_controls.size()) break;
        const control_row& c = m_controls[params[0]];
        bytes payload = be16(c.cid);
        append(payload, be16(c.task));
        // Makes nine bytes in all: two each for cid and task, then five single ones.
        payload.insert(payload.end(), {c.flags, c.position, c.group, c.group_mask, c.additional});
        return answer(ctx, request, payload);
      }
      case 2: {
        if (params.size() < 2) break;
        control_row* c = control_of(static_cast<std::uint16_t>(params[0] << 8 | params[1]));
        if (!c) break;
        return answer(ctx, request, reporting_of(*c));
      }
      case 3: {
        if (params.size() < 6) break;
        control_row* c = control_of(static_cast<std::uint16_t>(params[0] << 8 | params[1]));
        if (!c) break;
        c->reporting_a = apply_marked(c->reporting_a, params[2], 4);
        // The second byte has two value and mark pairs, in its low four bits.
        c->reporting_b = apply_marked(c->reporting_b, static_cast<std::uint8_t>(params[5] & 0x0F), 2);
        c->remap = static_cast<std::uint16_t>(params[3] << 8 | params[4]);
        // Counts accepted writes, so that the "state" command can show whether the host configured
        // anything.
        ++m_reporting_writes;
        return answer(ctx, request, reporting_of(*c));
      }
      case 4: return answer(ctx, request, {static_cast<std::uint8_t>(m_reset_capable ? 1 : 0)});
      case 5:
        for (auto& c : m_controls) {
          // Returns each control to undiverted reporting and its own function; the write counter
          // is kept.
          c.reporting_a = c.reporting_b = 0;
          c.remap = c.cid;
        }
        ++m_resets;
        return answer(ctx, request, {});
      default: break;
    }
    fail(ctx, request, undescribed_error);
  }

  // "event": "pressed" with "cids" (hex ids, at most four), "raw_xy" with
  // "dx" and "dy", "raw_wheel" with "delta" (and "high_resolution",
  // "count"); "state": every control's reporting.
  json special_keys_command(device_context& ctx, const json& command) {
    const auto index = index_of(special_keys_id);
    // Handled before the index is checked, so the state can be read even when the current mode has
    // no special-keys feature.
    if (command.contains("state")) {
      json controls = json::array();
      for (const auto& c : m_controls) {
        controls.push_back({{"cid", platform::to_hex(be16(c.cid))},
                            {"divert", (c.reporting_a & 0x01) != 0},
                            {"raw_xy", (c.reporting_a & 0x10) != 0},
                            {"raw_wheel", (c.reporting_b & 0x04) != 0},
                            {"remap", platform::to_hex(be16(c.remap))}});
      }
      return {{"controls", controls}, {"writes", m_reporting_writes}, {"resets", m_resets}};
    }
    if (!index) throw std::runtime_error("the device has no special-keys feature");
    const std::string event = command.value("event", std::string());
    bytes message{*index};
    if (event == "pressed") {
      message.push_back(0x00);
      std::size_t n = 0;
      for (const auto& cid : command.value("cids", json::array())) {
        bytes id = hex_of(cid, "cid");
        // The counter rises only for a well-formed id, and the fifth one throws.
        if (id.size() != 2 || ++n > 4) throw std::runtime_error("at most four control ids of four hexadecimal digits");
        append(message, id);
      }
      // Room for four ids is always sent, with zeros in the unused places; no ids at all gives
      // eight zero bytes.
      message.resize(2 + 8, 0);
    } else if (event == "raw_xy") {
      message.push_back(0x10);
      // The value passes through a signed 16-bit type first, so -1 is sent as FF FF.
      append(message, be16(static_cast<std::uint16_t>(static_cast<std::int16_t>(int_of(command, "dx", 0)))));
      append(message, be16(static_cast<std::uint16_t>(static_cast<std::int16_t>(int_of(command, "dy", 0)))));
    } else if (event == "raw_wheel") {
      message.push_back(0x40);
      // Bit 4 tells the resolution and the low four bits hold the count: high resolution with
      // count 3 gives 0x13.
      message.push_back(static_cast<std::uint8_t>((int_of(command, "high_resolution", 0) & 1) << 4 |
                                                  (int_of(command, "count", 1) & 0x0F)));
      append(message, be16(static_cast<std::uint16_t>(static_cast<std::int16_t>(int_of(command, "delta", 0)))));
    } else {
      throw std::runtime_error("unknown special-keys event \"" + event + "\"");
    }
    send(ctx, message);
    return nullptr;
  }

  // Builds a fresh row and replaces the old one whole, so a value stored by earlier requests is
  // lost when its function is scripted again.
  void set_function(const json& f) {
    function_row row;
    if (f.contains("answer")) row.answer = hex_of(f["answer"], "answer");
    if (f.contains("value")) row.value = hex_of(f["value"], "value");
    if (f.contains("stores")) row.stores = int_of(f, "stores", 0);
    if (f.contains("error")) row.error = int_of(f, "error", 0);
    if (f.contains("header")) {
      row.header = hex_of(f["header"], "header");
      // answer takes exactly two bytes from it, in place of the index and function bytes of the
      // request.
      if (row.header->size() != 2) throw std::runtime_error("\"header\" must be 2 bytes");
    }
    row.silent = f.value("silent", false);
    row.delay_ms = int_of(f, "delay_ms", 0);
    m_functions[{feature_id_of(f.at("feature")), int_of(f, "function", 0)}] = row;
  }

  // Returns nothing for a feature the current mode lacks. The root is answered without the list
  // because it is not in it.
  std::optional<std::uint8_t> index_of(std::uint16_t id) const {
    if (id == root_id) return 0;
    for (const auto& f : m_features)
      if (f.id == id) return f.index;
    return std::nullopt;
  }

  // The reverse lookup. Index 0 gives null as well, so handle treats the root separately.
  const feature_row* feature_at(std::uint8_t index) const {
    for (const auto& f : m_features)
      if (f.index == index) return &f;
    return nullptr;
  }

  // One message out, framed the way the device frames its answers.
  void send(device_context& ctx, bytes message) {
    // A BLE message has no report id or device index in front, and is not cut here.
    if (m_ble) {
      if (message.size() < ble_minimum) message.resize(ble_minimum, 0);
      // Before the first write there is no characteristic to reply on, so an event sent that early
      // uses the first one in the entry.
      ctx.push_gatt_notification(m_characteristic.empty() ? first_characteristic(ctx) : m_characteristic, message);
      return;
    }
    const bool fits_short = message.size() <= short_message;
    if (message.size() > long_message) message.resize(long_message);
    bytes report{fits_short ? short_report : long_report, receiver_index};
    append(report, message);
    // A three-byte message becomes 10 FF, its bytes and two zeros, seven in all; one of six bytes
    // already needs the 20-byte report.
    report.resize(2 + (fits_short ? short_message : long_message), 0);
    ctx.push_input_report(report);
  }

  static std::string first_characteristic(device_context& ctx) {
    // Characteristics given as objects are passed over. The result is an empty string when none is
    // a plain string.
    for (const auto& service : ctx.entry().value("services", json::array()))
      for (const auto& c : service.value("characteristics", json::array()))
        if (c.is_string()) return c.get<std::string>();
    return {};
  }

  void answer(device_context& ctx, const bytes& request, const bytes& payload, int delay_ms = 0,
              const std::optional<bytes>& header = std::nullopt) {
    // Repeating the first two request bytes lets the host pair the answer with its request. A
    // scripted header replaces both, to imitate an answer that does not match.
    bytes message{header ? (*header)[0] : request[0], header ? (*header)[1] : request[1]};
    append(message, payload);
    if (delay_ms > 0) return send_later(ctx, delay_ms, std::move(message));
    send(ctx, message);
  }

  // A late answer goes to whoever has the device open when it is due, as a device's input
  // report does; until then it counts among the answers still due.
  void send_later(device_context& ctx, int delay_ms, bytes message) {
    // Raised when the answer is scheduled and lowered just before it is sent, so dfu_state can
    // show answers still on their way.
    ++m_answers_due;
    // The callback owns the message, because the caller's buffer is gone by then.
    ctx.after(delay_ms, [this, &ctx, message = std::move(message)] {
      --m_answers_due;
      send(ctx, message);
    });
  }

  void fail(device_context& ctx, const bytes& request, int code, int delay_ms = 0) {
    // The request's index and function byte move one place back to make room for the error mark,
    // so the host can still tell which request failed.
    bytes message{error_index, request[0], request[1], static_cast<std::uint8_t>(code)};
    if (delay_ms > 0) return send_later(ctx, delay_ms, std::move(message));
    send(ctx, message);
  }

  // Needs at least two bytes. Each request gets one reply or none; functions that restart the
  // device or send an event later schedule that separately.
  void handle(device_context& ctx, const bytes& request) {
    // Stops before anything is evaluated, so a request during silence changes no state and uses up
    // no ping.
    if (m_silent) return;
    const std::uint8_t index = request[0];
    // The low nibble of this byte is not interpreted; it goes back to the host in the reply.
    const int function = request[1] >> 4;
    const bytes params(request.begin() + 2, request.end());
    const feature_row* feature = feature_at(index);
    // 0xFFFF is a placeholder for an unknown index, and the next line answers that case with an
    // error before the id is used.
    const std::uint16_t id = index == 0 ? root_id : feature ? feature->id : 0xFFFF;
    if (index != 0 && !feature) return fail(ctx, request, undescribed_error);
    // Scripted functions come first and so can replace any behaviour below, including the root's.
    // They are keyed by feature id, so they hold whatever index the feature has.
    if (auto it = m_functions.find({id, function}); it != m_functions.end()) {
      function_row& row = it->second;
      if (row.silent) return;
      if (row.error) return fail(ctx, request, *row.error, row.delay_ms);
      bytes payload;
      if (row.stores) {
        // May insert a new row. References into a std::map survive insertion, so row stays valid.
        auto& target = m_functions[{id, *row.stores}];
        // The stored value keeps the length the device answers with.
        bytes value(params.begin(), params.end());
        // A long report brings 16 parameter bytes; with a 3-byte value in the target, only the
        // first three are stored and echoed. A target without a value keeps all of them.
        if (target.value && value.size() > target.value->size()) value.resize(target.value->size());
        target.value = value;
        payload = value;
      } else if (row.value) {
        payload = *row.value;
      } else if (row.answer) {
        payload = *row.answer;
      }
      return answer(ctx, request, payload, row.delay_ms, row.header);
    }
    // The models are asked in turn: presenter, pointer, general models, wheels. An empty reply
    // means the model does not handle the request, and the first that does ends the search.
    if (auto reply = m_presenter.handle(id, function, params)) {
      if (reply->error) return fail(ctx, request, *reply->error);
      // A reply without payload is still an answer, made of the two header bytes.
      return answer(ctx, request, reply->payload.value_or(bytes{}));
    }
    if (auto reply = m_pointer.handle(id, function, params)) {
      if (reply->error) return fail(ctx, request, *reply->error);
      return answer(ctx, request, reply->payload.value_or(bytes{}));
    }
    if (auto reply = m_models.handle(models_port(ctx), id, function, params)) {
      if (reply->error) return fail(ctx, request, *reply->error);
      return answer(ctx, request, reply->payload.value_or(bytes{}));
    }
    if (auto reply = m_wheels.handle(models_port(ctx), id, function, params)) {
      if (reply->error) return fail(ctx, request, *reply->error);
      return answer(ctx, request, reply->payload.value_or(bytes{}));
    }
    // Reached only when neither a script nor a model took the request.
    switch (id) {
      case root_id: return root(ctx, request, function, params);
      case firmware_info_id: return firmware_info(ctx, request, function, params);
      case device_name_id: return device_name(ctx, request, function, params);
      case resumable_dfu_id: return resumable_dfu(ctx, request, function, params);
      case dfu_control_id: return dfu_control(ctx, request, function, params);
      case dfu_control3_id: return dfu_control3(ctx, request, function, params);
      case dfu_mode_id: return raw_transfer(ctx, request, function, params);
      case special_keys_id: return special_keys(ctx, request, function, params);
      default: return fail(ctx, request, undescribed_error);
    }
  }

  void root(device_context& ctx, const bytes& request, int function, const bytes& params) {
    if (function == 0 && params.size() >= 2) {
      // The high byte comes first. The index returned for this id is what the host puts in later
      // requests.
      const auto wanted = static_cast<std::uint16_t>(params[0] << 8 | params[1]);
      bytes payload{0, 0, 0};  // a feature the device lacks
      for (const auto& f : m_features)
        if (f.id == wanted) payload = {f.index, f.type, f.version};
      return answer(ctx, request, payload);
    }
    if (function == 1 && params.size() >= 3) {
      // The first pings go unanswered as a device still waking up would leave them, and they do
      // not use up an entry of the delay list.
      if (m_ping_misses > 0) {
        --m_ping_misses;
        return;
      }
      // With two misses and delays of 50 and 0, the third ping is answered after 50 ms and the
      // fourth at once. Past the end of the list there is no delay.
      const int delay = m_pings < m_ping_delays_ms.size() ? m_ping_delays_ms[m_pings] : 0;
      ++m_pings;
      // The third parameter is echoed so that the host can match the answer to its own ping.
      return answer(ctx, request, {m_protocol[0], m_protocol[1], params[2]}, delay);
    }
    fail(ctx, request, undescribed_error);
  }

  void firmware_info(device_context& ctx, const bytes& request, int function, const bytes& params) {
    if (function == 0) {
      // One byte for the entity count, four for the unit, eight for the models, then the extended
      // model and the serial flag: 15 bytes.
      bytes payload{static_cast<std::uint8_t>(m_entities.size())};
      append(payload, m_unit_id);
      append(payload, m_model_ids);
      payload.push_back(m_extended_model);
      payload.push_back(m_serial ? 0x01 : 0x00);
      return answer(ctx, request, payload);
    }
    if (function == 1 && !params.empty() && params[0] < m_entities.size()) {
      const entity_row& e = m_entities[params[0]];
      bytes payload{e.type};
      append(payload, e.prefix);
      append(payload, e.number);
      append(payload, e.build);
      payload.push_back(e.flag ? 0x01 : 0x00);
      return answer(ctx, request, payload);
    }
    // A device without a serial falls through to the error, in agreement with the flag in function
    // 0.
    if (function == 2 && m_serial) return answer(ctx, request, *m_serial);
    fail(ctx, request, undescribed_error);
  }

  void device_name(device_context& ctx, const bytes& request, int function, const bytes& params) {
    if (function == 0) return answer(ctx, request, {static_cast<std::uint8_t>(m_name.size())});
    if (function == 1 && !params.empty() && params[0] < m_name.size()) {
      const std::size_t from = params[0];
      // A 20-character name with chunks of 16 is read as 16 bytes from offset 0 and 4 from offset
      // 16; offset 20 is an error.
      const std::size_t to = std::min(m_name.size(), from + m_name_chunk);
      return answer(ctx, request, bytes(m_name.begin() + static_cast<std::ptrdiff_t>(from),
                                        m_name.begin() + static_cast<std::ptrdiff_t>(to)));
    }
    if (function == 2) return answer(ctx, request, {m_device_type});
    fail(ctx, request, undescribed_error);
  }

  bytes dfu_status(std::uint8_t entity, std::uint8_t status, std::optional<std::uint32_t> value = std::nullopt,
                   bool wide = false) const {
    // The value is big-endian and may be absent. Block 1 is sent as 00 01, while packet 3 in the
    // wide form is 00 00 00 03.
    bytes payload{entity, status};
    if (value) {
      if (wide) {
        payload.push_back(static_cast<std::uint8_t>(*value >> 24));
        payload.push_back(static_cast<std::uint8_t>(*value >> 16));
      }
      payload.push_back(static_cast<std::uint8_t>(*value >> 8));
      payload.push_back(static_cast<std::uint8_t>(*value));
    }
    return payload;
  }

  bytes current_dfu_status() const {
    // The order matters: an applied image is also complete, so the later stage must be tested
    // first.
    if (m_dfu.applied) return dfu_status(m_dfu.entity, dfu_apply_pending);
    if (m_dfu.complete) return dfu_status(m_dfu.entity, dfu_complete);
    if (!m_dfu.started) return dfu_status(m_dfu.entity, dfu_not_started);
    // Zero packets means the device stands at a block boundary and names the block it wants.
    if (m_dfu.packet == 0) return dfu_status(m_dfu.entity, dfu_ready, static_cast<std::uint32_t>(m_dfu.block));
    return dfu_status(m_dfu.entity, dfu_packet_ack, static_cast<std::uint32_t>(m_dfu.packet), true);
  }

  void resumable_dfu(device_context& ctx, const bytes& request, int function, const bytes& params) {
    auto& d = m_dfu;
    switch (function) {
      case 0: return answer(ctx, request, {d.capabilities});
      case 1: {  // start: entity, identifier
        if (params.empty()) return fail(ctx, request, undescribed_error);
        // The refusal names the entity that was asked for, not the device's own.
        if (params[0] != d.entity) return answer(ctx, request, dfu_status(params[0], dfu_invalid_entity));
        bytes identifier(params.begin() + 1, params.end());
        while (!identifier.empty() && identifier.back() == 0) identifier.pop_back();  // report padding
        if (identifier.empty()) return answer(ctx, request, dfu_status(d.entity, dfu_invalid_identifier));
        // The same identifier resumes. After two full blocks and five packets of the third, a new
        // start keeps the two blocks and answers ready for block 2.
        if (!d.started || identifier != d.identifier) {
          // A new image starts from nothing; the device's configuration stays.
          d.waited.clear();
          d.image.clear();
          d.block = 0;
          d.complete = false;
          d.applied = false;
          d.identifier = identifier;
        }
        // Set on every valid start, including a resumed one, since transfers are refused without
        // it.
        d.started = true;
        d.pending.clear();  // a block cut short is sent again
        d.packet = 0;
        // The override replaces just the answer; the start has already taken effect.
        if (d.start_code) return answer(ctx, request, dfu_status(d.entity, static_cast<std::uint8_t>(*d.start_code)));
        return answer(ctx, request, current_dfu_status());
      }
      case 2:
        if (params.empty()) return fail(ctx, request, undescribed_error);
        if (params[0] != d.entity) return answer(ctx, request, dfu_status(params[0], dfu_invalid_entity));
        if (d.status_code) return answer(ctx, request, dfu_status(d.entity, static_cast<std::uint8_t>(*d.status_code)));
        return answer(ctx, request, current_dfu_status());
      case 3:
        if (params.empty()) return fail(ctx, request, undescribed_error);
        if (params[0] != d.entity) return answer(ctx, request, dfu_status(params[0], dfu_invalid_entity));
        // An image can be applied only once all its bytes have arrived.
        if (!d.complete) return answer(ctx, request, dfu_status(d.entity, dfu_state_error));
        // Records the request and changes the reported status; the device is not restarted here.
        d.applied = true;
        return answer(ctx, request, dfu_status(d.entity, dfu_apply_pending));
      case 4: return transfer(ctx, request, params);
      default: return fail(ctx, request, undescribed_error);
    }
  }

  void transfer(device_context& ctx, const bytes& request, const bytes& params) {
    auto& d = m_dfu;
    // Data after the last byte is refused like data before a start, so a finished image cannot
    // grow.
    if (!d.started || d.complete) return answer(ctx, request, dfu_status(d.entity, dfu_state_error));
    // A wait is given only at the start of a listed block and once for each.
    if (d.packet == 0 && std::find(d.wait_at_blocks.begin(), d.wait_at_blocks.end(), d.block) != d.wait_at_blocks.end() &&
        std::find(d.waited.begin(), d.waited.end(), d.block) == d.waited.end()) {
      d.waited.push_back(d.block);
      // The packet is not stored, so the host must send it again after waiting.
      return answer(ctx, request, dfu_status(d.entity, dfu_wait, static_cast<std::uint32_t>(d.wait_ms)), d.transfer_delay_ms);
    }
    // A packet is 16 bytes; the report's zero padding of a shorter last packet is not data.
    const std::size_t wanted = std::min(dfu_packet, d.image_size - d.image.size() - d.pending.size());
    // A BLE write may carry fewer bytes than wanted, hence the second limit.
    d.pending.insert(d.pending.end(), params.begin(), params.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, params.size())));
    ++d.packet;
    // Tested before the block end, so the last block may be shorter than the others.
    if (d.image.size() + d.pending.size() >= d.image_size) {
      append(d.image, d.pending);
      d.pending.clear();
      d.complete = true;
      return answer(ctx, request, dfu_status(d.entity, dfu_complete), d.transfer_delay_ms);
    }
    if (static_cast<std::size_t>(d.packet) == d.block_packets) {
      // Only now does the block count as received; until here a restart would have thrown its
      // packets away. With 64 packets, a block is 1024 bytes.
      append(d.image, d.pending);
      d.pending.clear();
      ++d.block;
      d.packet = 0;
      return answer(ctx, request, dfu_status(d.entity, dfu_ready, static_cast<std::uint32_t>(d.block)), d.transfer_delay_ms);
    }
    answer(ctx, request, dfu_status(d.entity, dfu_packet_ack, static_cast<std::uint32_t>(d.packet), true), d.transfer_delay_ms);
  }

  // The identities and feature lists of the two modes, and the packet transfer's faults.
  void read_update_mode(const json& entry, const json& spec) {
    // What the two modes change of the entry; a member the entry lacks is removed again.
    m_normal_identity = {{"product_id", entry.value("product_id", 0)},
                         {"usages", entry.value("usages", json())},
                         {"report_descriptor", entry.value("report_descriptor", json())}};
    // By default the DFU identity has the next product id, no usages and the DFU descriptor; the
    // null is what removes a member.
    m_dfu_identity = spec.value("dfu_identity", json{{"product_id", entry.value("product_id", 0) + 1},
                                                    {"usages", nullptr},
                                                    {"report_descriptor", dfu_mode_descriptor}});
    if (!m_dfu_identity.is_object()) throw std::runtime_error("\"dfu_identity\" must be an object");
    const std::string marker = spec.value("dfu_marker", std::string("DFU"));
    if (marker.size() != 3) throw std::runtime_error("\"dfu_marker\" is three characters");
    m_marker.assign(marker.begin(), marker.end());
    // The normal list must be saved here, because switch_mode overwrites m_features.
    m_normal_features = m_features;
    std::uint8_t next = 1;
    // The DFU list has its own numbering from 1, so a feature may have a different index in each
    // mode and the host must look it up again.
    for (const auto& f : spec.value("dfu_features", json::array({"0003", "00D0"}))) {
      m_dfu_features.push_back({feature_id_of(f), next, 0, 0});
      ++next;
    }
    const json control = spec.value("dfu_control", json::object());
    m_control3.unavailable = control.value("unavailable", false);
    m_control3.enabled = control.value("enabled", false);
    m_control3.parameter = static_cast<std::uint8_t>(int_of(control, "parameter", 0));
    m_control3.timeout = static_cast<std::uint8_t>(int_of(control, "timeout", 20));
    // A nonzero action makes the switch wait for a power cycle; 0 lets dfu_control3 start it by
    // itself.
    m_control3.action = static_cast<std::uint8_t>(int_of(control, "action", 1));
    if (spec.contains("version_after_update")) {
      const json& v = spec["version_after_update"];
      m_version_after = {bcd_of(v.value("number", json("0000")), "number"), bcd_of(v.value("build", json("0000")), "build")};
    }
    const json dfu = spec.value("dfu", json::object());
    // Both update paths read their image size from the same "dfu" object, but track their progress
    // separately.
    m_raw.image_size = static_cast<std::size_t>(int_of(dfu, "image_size", 65536));
    m_raw.wait_at_packets = dfu.value("wait_at_packets", std::vector<int>{});
    m_raw.wait_ms = int_of(dfu, "wait_ms", 20);
    m_raw.event = !dfu.value("no_event", false);
    if (dfu.contains("repeat_packet")) m_raw.repeat_packet = int_of(dfu, "repeat_packet", 0);
    if (dfu.contains("status_at_packet")) {
      const json& f = dfu["status_at_packet"];
      // Without a packet number the fault applies to the start of the transfer.
      m_raw.fault_packet = int_of(f, "packet", -1);
      m_raw.fault_status = static_cast<std::uint8_t>(int_of(f, "status", 0));
    }
  }

  bool marker_ok(const bytes& params) const {
    // The marker is in parameter bytes 4 to 6. The size test also covers the callers' reads of
    // bytes 0 and 1.
    return params.size() >= 7 && bytes(params.begin() + 4, params.begin() + 7) == m_marker;
  }

  // Leaves the bus and comes back in the other mode, under that mode's identity.
  void switch_mode(device_context& ctx, bool to_dfu) {
    // The delay lets the answer reach the host first. Everything changes inside the callback, so
    // requests arriving before then still meet the old feature list.
    ctx.after(switch_delay_ms, [this, &ctx, to_dfu] {
      m_in_dfu = to_dfu;
      m_features = to_dfu ? m_dfu_features : m_normal_features;
      // Otherwise the next power cycle would send the device straight back into DFU mode.
      if (!to_dfu) m_control3.enabled = false;
      // The identity decides what the host finds when the device returns; both objects name the
      // same members by default, so each undoes the other.
      ctx.reboot(to_dfu ? m_dfu_identity : m_normal_identity);
    });
  }

  // 0x00C2: the DFU status (bit 0 of byte 2: not available) and the start into DFU mode.
  void dfu_control(device_context& ctx, const bytes& request, int function, const bytes& params) {
    if (function == 0) return answer(ctx, request, {0x00, 0x00, static_cast<std::uint8_t>(m_control3.unavailable ? 1 : 0)});
    if (function == 1 && marker_ok(params)) {
      // Answered even when no switch follows, for example while the DFU is unavailable.
      answer(ctx, request, {});
      if (params[0] == 1 && !m_control3.unavailable) switch_mode(ctx, true);
      return;
    }
    fail(ctx, request, undescribed_error);
  }

  // 0x00C3: enabled, parameter, time-out and the action the user must take; set enables, and
  // a power cycle then takes the device into DFU mode (at once when no action is needed).
  void dfu_control3(device_context& ctx, const bytes& request, int function, const bytes& params) {
    auto& c = m_control3;
    if (function == 0)
      return answer(ctx, request, {static_cast<std::uint8_t>(c.enabled ? 1 : 0), c.parameter, c.timeout, c.action, 0, 0, 0});
    if (function == 1 && marker_ok(params)) {
      // A first byte other than 1 disables again, so one function serves both ways.
      c.enabled = params[0] == 1;
      c.parameter = params[1];
      answer(ctx, request, {});
      if (c.enabled && c.action == 0) switch_mode(ctx, true);
      return;
    }
    fail(ctx, request, undescribed_error);
  }

  void raw_answer(device_context& ctx, const bytes& request, std::uint32_t packet, std::uint8_t status) {
    // The packet number is four bytes, high byte first, followed by the status.
    answer(ctx, request, {static_cast<std::uint8_t>(packet >> 24), static_cast<std::uint8_t>(packet >> 16),
                          static_cast<std::uint8_t>(packet >> 8), static_cast<std::uint8_t>(packet), status});
  }

  // The status that follows once the device has `have` bytes and wants packet `next`.
  void raw_ask(device_context& ctx, const bytes& request, int received_packet) {
    auto& r = m_raw;
    // The fault comes before the completion test, so it can strike on the last packet too. A start
    // has no packet number and is reported as packet 0.
    if (r.fault_packet && *r.fault_packet == received_packet)
      return raw_answer(ctx, request, static_cast<std::uint32_t>(std::max(received_packet, 0)), r.fault_status);
    if (r.image.size() >= r.image_size)
      return raw_answer(ctx, request, static_cast<std::uint32_t>(std::max(received_packet, 0)), raw_complete);
    int next = received_packet + 1;
    // Holds the host at one packet: with a repeat of 2, storing packet 2 asks for packet 2 again
    // instead of 3.
    if (r.repeat_packet && next > *r.repeat_packet) next = *r.repeat_packet;
    // Saved before a possible wait, so the host's packet is accepted once the event has asked for
    // it.
    r.expected = next;
    const auto p = static_cast<std::uint32_t>(next);
    if (std::find(r.wait_at_packets.begin(), r.wait_at_packets.end(), next) != r.wait_at_packets.end() &&
        std::find(r.waited.begin(), r.waited.end(), next) == r.waited.end()) {
      r.waited.push_back(next);
      raw_answer(ctx, request, p, raw_wait);
      // Without the event the host is left waiting, which exercises its time-out.
      if (!r.event) return;
      // Copied because the request no longer exists when the callback runs.
      const std::uint8_t index = request[0];
      ctx.after(r.wait_ms, [this, &ctx, index, p] {
        // An event of the same feature, with a zero function byte, that now asks for the packet
        // put off before.
        send(ctx, {index, 0x00, static_cast<std::uint8_t>(p >> 24), static_cast<std::uint8_t>(p >> 16),
                   static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p), raw_send});
      });
      return;
    }
    raw_answer(ctx, request, p, raw_send);
  }

  void raw_store(std::size_t offset, const bytes& params) {
    auto& r = m_raw;
    if (offset >= r.image_size) return;
    // Only the bytes the image still lacks; the report's zero padding is no data.
    const std::size_t take = std::min({dfu_packet, params.size(), r.image_size - offset});
    // The image only grows, so a repeated packet overwrites its own bytes without shortening what
    // follows.
    if (r.image.size() < offset + take) r.image.resize(offset + take, 0);
    std::copy(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(take),
              r.image.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  // 0x00D0: the start with the first 16 bytes (function 4), packet p with function
  // (p + 1) mod 4, the restart (function 5) back into normal mode.
  void raw_transfer(device_context& ctx, const bytes& request, int function, const bytes& params) {
    auto& r = m_raw;
    if (function == 4) {
      // A start discards all earlier data; this transfer does not resume.
      r.image.clear();
      r.waited.clear();
      r.started = true;
      raw_store(0, params);
      return raw_ask(ctx, request, -1);
    }
    // The function number works as a sequence check: packet 0 must use function 1, packet 3
    // function 0. Any other number is an error and stores nothing.
    if (function >= 0 && function <= 3 && r.started && r.expected >= 0 && function == (r.expected + 1) % 4) {
      const int packet = r.expected;
      // The start already filled bytes 0 to 15, so packet 0 goes to offset 16.
      raw_store((static_cast<std::size_t>(packet) + 1) * dfu_packet, params);
      return raw_ask(ctx, request, packet);
    }
    if (function == 5 && !params.empty()) {
      answer(ctx, request, {});
      // Other values are acknowledged and change nothing.
      if (params[0] != restart_to_normal) return;
      // The new version appears only after a full image; a restart in mid-transfer returns with
      // the old one.
      if (r.image.size() >= r.image_size && m_version_after) {
        for (auto& e : m_entities)
          if (e.type == 0) {
            e.number = m_version_after->first;
            e.build = m_version_after->second;
          }
      }
      r.started = false;
      // Together with the cleared flag, this refuses packets until a new start.
      r.expected = -1;
      return switch_mode(ctx, false);
    }
    fail(ctx, request, undescribed_error);
  }

  // Shared by both DFU control features, so a device offering either has one set of settings.
  struct dfu_control_state {
    bool unavailable = false;  // 0x00C2's status bit
    bool enabled = false;
    std::uint8_t parameter = 0;
    std::uint8_t timeout = 20;
    std::uint8_t action = 1;
  };
  // Configuration and progress of the packet transfer. A start clears the image and the waits
  // already given; the rest of the configuration stays.
  struct raw_state {
    std::size_t image_size = 65536;
    std::vector<int> wait_at_packets;
    std::vector<int> waited;
    int wait_ms = 20;
    bool event = true;
    std::optional<int> repeat_packet;
    std::optional<int> fault_packet;  // -1: the start
    std::uint8_t fault_status = 0;
    bool started = false;
    int expected = -1;  // the packet asked for
    bytes image;
  };


  // The models' view of the device; rebuilt for each call around the device's context,
  // which lives as long as the device.
  vexo_feature_models::port& models_port(device_context& ctx) {
    // The callables look things up when they are called, so the models see the feature list of the
    // current mode.
    m_port.index_of = [this](std::uint16_t id) { return index_of(id); };
    m_port.send = [this, &ctx](bytes message) { send(ctx, std::move(message)); };
    m_port.after = [&ctx](int ms, std::function<void()> action) { ctx.after(ms, std::move(action)); };
    return m_port;
  }

  const bool m_ble;
  vexo_feature_models m_models;
  vexo_wheel_models m_wheels;
  vexo_pointer_models m_pointer;
  vexo_presenter_model m_presenter;
  vexo_feature_models::port m_port;
  std::string m_characteristic;
  std::vector<feature_row> m_features;
  std::map<std::pair<std::uint16_t, int>, function_row> m_functions;
  std::vector<control_row> m_controls;
  bool m_reset_capable = true;
  int m_reporting_writes = 0;
  int m_resets = 0;
  std::array<std::uint8_t, 2> m_protocol{4, 2};
  int m_ping_misses = 0;
  std::vector<int> m_ping_delays_ms;  // of the answered pings, in order
  // Counts answered pings and is the position in the delay list.
  std::size_t m_pings = 0;
  bool m_silent = false;
  bytes m_unit_id{0x00, 0x00, 0x00, 0x00};
  bytes m_model_ids = bytes(8, 0);
  std::uint8_t m_extended_model = 0;
  std::optional<bytes> m_serial;
  std::vector<entity_row> m_entities;
  bytes m_name;
  std::size_t m_name_chunk = 16;
  std::uint8_t m_device_type = 0;
  dfu_state m_dfu;
  int m_answers_due = 0;  // late answers not yet sent
  bool m_in_dfu = false;
  json m_normal_identity;
  json m_dfu_identity;
  bytes m_marker;
  std::vector<feature_row> m_normal_features;
  std::vector<feature_row> m_dfu_features;
  dfu_control_state m_control3;
  raw_state m_raw;
  std::optional<std::pair<bytes, bytes>> m_version_after;  // number and build of the main entity
};

}  // namespace

// Both transports share one class and one personality name; the flag chooses the framing in send.
void register_vexo_device(personality_registry& registry) {
  registry.add("hid", "vexo", [](const json& entry) { return std::make_unique<vexo_device>(entry, false); });
  registry.add("ble", "vexo", [](const json& entry) { return std::make_unique<vexo_device>(entry, true); });
}

}  // namespace hvx::emulator
