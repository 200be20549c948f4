// The emulated Vexo receiver (see vexo_receiver.hpp), written from the receiver's register and
// notification tables; it shares nothing with the agent's receiver code.
#include "personalities/vexo_receiver.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "personalities/entry_values.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using namespace entry_values;

constexpr std::uint8_t short_id = 0x10, long_id = 0x11, own_index = 0xFF;
constexpr std::uint8_t set_short = 0x80, get_short = 0x81, set_long = 0x82, get_long = 0x83;
constexpr int dfu_switch_delay_ms = 5;
// The bootloader's interface: one vendor collection 0xFF00/2 with the short (0x10) and long
// (0x11) reports in and out.
constexpr const char* dfu_descriptor =
    "0600ff0a0200a101"
    "8510750895061500"
    "26ff000901810009019100"
    "85119513090181000901"
    "9100c0";

struct slot_state {
  int slot = 0;
  int protocol = 16;
  int id = 0;
  int device_type = 0;
  int extended_model_id = 0;
  std::string name;
  bool paired = true;
  bool connected = true;
  json vexo;
  std::unique_ptr<personality> device;     // the paired device, made at its first request
  std::unique_ptr<device_context> context;  // its view of the child interface
};

struct advertised {
  int packet_id = 1, device_type = 0, product_id = 0, extended_model_id = 0, authentication = 0;
  bytes address;
  std::string name;
};

// What the two interfaces of one receiver share.
struct receiver_state {
  device_context* parent = nullptr;
  device_context* child = nullptr;
  // The entry the DFU-mode device appears as when the receiver's "dfu" names a "node" (the
  // bootloader under another node path), with the DFU-mode device's view of it.
  device_context* dfu_node = nullptr;
  std::string dfu_node_id;
  std::unique_ptr<device_context> dfu_node_view;
  bool zintra = true;
  int firmware[2] = {0x1205, 0x0043};
  int receiver_firmware[2] = {0x0301, 0x0002};
  int extended_model_id = 0;
  int enumeration_misses = 0;
  int validation_misses = 0;  // reads of register 0x00 left unanswered
  std::string passkey;
  std::vector<advertised> advertising;
  std::vector<std::unique_ptr<slot_state>> slots;
  bytes register0{0, 0, 0};
  // The firmware entities of register 0xF4 in place of the two words' (5 bytes each).
  std::vector<bytes> entities;
  // DFU mode: the control register 0xF5 (Zintra), the markers, and the DFU-mode device that
  // the parent interface becomes under its DFU product id.
  bool dfu_enabled = false;
  int dfu_timeout = 10;
  int dfu_action = 0;
  bytes zintra_marker{'Z', 'D', 'F'};
  bytes plexor_marker{'P', 'D', 'F'};
  int dfu_product_id = 0;
  json dfu_vexo;
  bool in_dfu = false;
  std::unique_ptr<personality> dfu_device;
  std::vector<int> unpaired;
  int resets = 0;

  slot_state* find(int slot) {
    for (auto& s : slots)
      if (s->slot == slot) return s.get();
    return nullptr;
  }
  void to_parent(bytes report, std::size_t size) {
    report.resize(size, 0);
    if (parent) parent->push_input_report(report);
  }
  void short_reply(std::uint8_t address, bytes value) {
    bytes r{short_id, own_index, get_short, address};
    r.insert(r.end(), value.begin(), value.end());
    to_parent(r, 7);
  }
  void long_reply(std::uint8_t address, bytes value) {
    bytes r{long_id, own_index, get_long, address};
    r.insert(r.end(), value.begin(), value.end());
    to_parent(r, 20);
  }
  void notify_short(bytes r) { to_parent(std::move(r), 7); }
  void notify_long(bytes r) { to_parent(std::move(r), 20); }
  void connection(const slot_state& s, bool lost) {
    notify_short({short_id, static_cast<std::uint8_t>(s.slot + 1), 0x41, static_cast<std::uint8_t>(s.protocol),
                  static_cast<std::uint8_t>(lost ? 0x40 : 0x00), static_cast<std::uint8_t>(s.id & 0xFF),
                  static_cast<std::uint8_t>(s.id >> 8 & 0xFF)});
  }
  void removal(int slot) { notify_short({short_id, static_cast<std::uint8_t>(slot + 1), 0x40}); }
  void unpair(int slot) {
    if (auto* s = find(slot)) {
      s->paired = false;
      s->connected = false;
    }
    unpaired.push_back(slot);
    removal(slot);
  }
  int paired_count() const {
    int n = 0;
    for (const auto& s : slots) n += s->paired ? 1 : 0;
    return n;
  }
};

std::map<std::string, std::shared_ptr<receiver_state>>& receivers() {
  static std::map<std::string, std::shared_ptr<receiver_state>> all;
  return all;
}

// A paired device's view of the child interface: its answers leave with byte 1 = slot + 1.
class slot_context : public device_context {
 public:
  slot_context(receiver_state& state, int slot, json entry) : state_(state), slot_(slot), entry_(std::move(entry)) {}
  const json& entry() const override { return entry_; }
  void push_input_report(const bytes& report) override {
    if (!state_.child || report.size() < 2) return;
    bytes r = report;
    r[1] = static_cast<std::uint8_t>(slot_ + 1);
    state_.child->push_input_report(r);
  }
  void push_rfcomm_data(const bytes&) override {}
  void push_gatt_notification(const std::string&, const bytes&) override {}
  void after(int ms, std::function<void()> action) override {
    if (state_.child) state_.child->after(ms, std::move(action));
  }
  void at(std::chrono::steady_clock::time_point when, std::function<void()> action) override {
    if (state_.child) state_.child->at(when, std::move(action));
  }
  void push_event(int handle, json event) override {
    if (state_.child) state_.child->push_event(handle, std::move(event));
  }
  void broadcast_event(json event) override {
    if (state_.child) state_.child->broadcast_event(std::move(event));
  }
  std::optional<int> take_fault(const std::string& name) override {
    return state_.child ? state_.child->take_fault(name) : std::nullopt;
  }

 private:
  receiver_state& state_;
  int slot_;
  json entry_;
};

void read_words(const json& spec, const char* key, int (&out)[2]) {
  auto it = spec.find(key);
  if (it == spec.end()) return;
  if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() || !(*it)[1].is_number_integer())
    throw std::runtime_error(std::string("\"") + key + "\" must be [version word, build word]");
  out[0] = (*it)[0].get<int>();
  out[1] = (*it)[1].get<int>();
}

void configure(receiver_state& state, const json& spec) {
  const std::string technology = spec.value("technology", std::string("zintra"));
  if (technology != "zintra" && technology != "plexor")
    throw std::runtime_error("\"technology\" must be \"zintra\" or \"plexor\"");
  state.zintra = technology == "zintra";
  read_words(spec, "firmware", state.firmware);
  read_words(spec, "receiver_firmware", state.receiver_firmware);
  state.extended_model_id = int_of(spec, "extended_model_id", 0);
  state.enumeration_misses = int_of(spec, "enumeration_misses", 0);
  state.validation_misses = int_of(spec, "validation_misses", 0);
  state.passkey = spec.value("passkey", std::string("123456"));
  for (const auto& a : spec.value("advertising", json::array())) {
    advertised d;
    d.packet_id = int_of(a, "packet_id", 1);
    d.device_type = int_of(a, "device_type", 0);
    d.product_id = int_of(a, "product_id", 0);
    d.extended_model_id = int_of(a, "extended_model_id", 0);
    d.authentication = int_of(a, "authentication", 0);
    d.address = hex_of(a.value("address", json("000000000000")), "address");
    if (d.address.size() != 6) throw std::runtime_error("\"address\" must be six bytes");
    d.name = a.value("name", std::string());
    state.advertising.push_back(d);
  }
  for (const auto& e : spec.value("entities", json::array())) {
    bytes entity = hex_of(e, "entities");
    if (entity.size() != 5) throw std::runtime_error("an entity of \"entities\" is five bytes");
    state.entities.push_back(entity);
  }
  const json dfu = spec.value("dfu", json::object());
  state.dfu_enabled = dfu.value("enabled", false);
  state.dfu_timeout = int_of(dfu, "timeout", 10);
  state.dfu_action = int_of(dfu, "action", 0);
  for (const auto& [key, marker] : {std::pair{"zintra_marker", &state.zintra_marker}, {"plexor_marker", &state.plexor_marker}}) {
    if (!dfu.contains(key)) continue;
    const std::string text = dfu[key].get<std::string>();
    if (text.size() != 3) throw std::runtime_error(std::string("\"") + key + "\" is three characters");
    marker->assign(text.begin(), text.end());
  }
  state.dfu_product_id = int_of(dfu, "product_id", 0);
  state.dfu_vexo = dfu.value("vexo", json::object());
  state.dfu_node_id = dfu.value("node", std::string());
  for (const auto& s : spec.value("slots", json::array())) {
    auto slot = std::make_unique<slot_state>();
    slot->slot = int_of(s, "slot", 0);
    slot->protocol = int_of(s, "protocol", 16);
    slot->id = int_of(s, "id", 0);
    slot->device_type = int_of(s, "device_type", 2);
    slot->extended_model_id = int_of(s, "extended_model_id", 0);
    slot->name = s.value("name", std::string());
    slot->connected = bool_of(s, "connected", true);
    slot->vexo = s.value("vexo", json::object());
    state.slots.push_back(std::move(slot));
  }
}

// The DFU-mode device's view of the entry it appears as: the entry's own bus, except that the
// device's restart (leaving the bus, then coming back) brings the receiver's two interfaces back
// in place of the entry.
class dfu_node_context : public device_context {
 public:
  dfu_node_context(receiver_state& state, device_context& node) : state_(state), node_(node) {}
  const json& entry() const override { return node_.entry(); }
  void push_input_report(const bytes& report) override { node_.push_input_report(report); }
  void push_rfcomm_data(const bytes& data) override { node_.push_rfcomm_data(data); }
  void push_gatt_notification(const std::string& c, const bytes& v) override { node_.push_gatt_notification(c, v); }
  void after(int ms, std::function<void()> action) override { node_.after(ms, std::move(action)); }
  void at(std::chrono::steady_clock::time_point when, std::function<void()> action) override {
    node_.at(when, std::move(action));
  }
  void push_event(int handle, json event) override { node_.push_event(handle, std::move(event)); }
  void broadcast_event(json event) override { node_.broadcast_event(std::move(event)); }
  std::optional<int> take_fault(const std::string& name) override { return node_.take_fault(name); }
  void unplug() override { node_.unplug(); }
  bool plug(const json&) override {
    state_.in_dfu = false;
    const bool back = state_.parent && state_.parent->plug();
    if (state_.child) state_.child->plug();
    return back;
  }
  bool is_present() const override { return node_.is_present(); }
  device_context* other_device(const std::string& id) override { return node_.other_device(id); }

 private:
  receiver_state& state_;
  device_context& node_;
};

class vexo_receiver : public personality {
 public:
  vexo_receiver(const json& entry, const personality_registry& registry) : registry_(registry) {
    const json& spec = object_of(entry, "vexo_receiver");
    const std::string name = spec.value("receiver", std::string());
    if (name.empty()) throw std::runtime_error("\"receiver\" names the receiver both interfaces belong to");
    const std::string interface = spec.value("interface", std::string());
    if (interface != "parent" && interface != "child" && interface != "dfu")
      throw std::runtime_error("\"interface\" must be \"parent\", \"child\" or \"dfu\"");
    parent_ = interface == "parent";
    dfu_node_ = interface == "dfu";
    auto& shared = receivers()[name];
    if (!shared) shared = std::make_shared<receiver_state>();
    state_ = shared;
    if (parent_) configure(*state_, spec);
  }

  void on_added(device_context& ctx) override {
    (parent_ ? state_->parent : dfu_node_ ? state_->dfu_node : state_->child) = &ctx;
  }

  void on_output_report(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    if (dfu_node_) {
      if (state_->in_dfu && state_->dfu_device && state_->dfu_node_view)
        state_->dfu_device->on_output_report(*state_->dfu_node_view, report_id, data);
      return;
    }
    (parent_ ? state_->parent : state_->child) = &ctx;
    if (parent_ && dfu_mode_report(ctx, report_id, data)) return;
    if (data.size() < 4) return;
    if (parent_) {
      if (data[0] == short_id && data[1] == own_index) request(data[2], data[3], bytes(data.begin() + 4, data.end()));
      return;
    }
    if (data[0] != long_id) return;
    if (data[1] == own_index) {
      request(data[2], data[3], bytes(data.begin() + 4, data.end()));
      return;
    }
    auto* slot = state_->find(data[1] - 1);
    if (!slot || !slot->paired) return;
    if (!slot->device) {
      json inner = {{"kind", "hid"}, {"personality", "vexo"}, {"vexo", slot->vexo}};
      slot->device = registry_.make("hid", "vexo", inner);
      slot->context = std::make_unique<slot_context>(*state_, slot->slot, inner);
    }
    if (!slot->device) return;
    bytes forwarded = data;
    forwarded[1] = own_index;
    slot->device->on_output_report(*slot->context, long_id, forwarded);
  }

  std::optional<bytes> firmware_image(device_context& ctx) override {
    if (!(parent_ || dfu_node_) || !state_->dfu_device) return std::nullopt;
    return state_->dfu_device->firmware_image(ctx);
  }

  json on_command(device_context& ctx, const json& command) override {
    if (parent_) state_->parent = &ctx;
    const std::string action = command.value("action", std::string());
    auto slot_of = [&]() -> slot_state& {
      auto* s = state_->find(int_of(command, "slot", -1));
      if (!s) throw std::runtime_error("the receiver has no such slot");
      return *s;
    };
    if (action == "notify") {
      bytes r = hex_of(command.value("data", json("")), "data");
      if (r.empty()) throw std::runtime_error("\"data\" must not be empty");
      if (state_->parent) state_->parent->push_input_report(r);
    } else if (action == "connect") {
      auto& s = slot_of();
      s.paired = true;
      s.connected = !bool_of(command, "lost", false);
      state_->connection(s, !s.connected);
    } else if (action == "disconnect") {
      auto& s = slot_of();
      s.connected = false;
      state_->removal(s.slot);
    } else if (action == "paired") {
      auto& s = slot_of();
      state_->notify_short({short_id, own_index, 0x54, 0x02, 0x00});
      s.paired = true;
      s.connected = true;
      state_->connection(s, false);
    } else if (action == "passkey_request") {
      bytes r{long_id, own_index, 0x4E, static_cast<std::uint8_t>(int_of(command, "code", 0))};
      const bytes address = hex_of(command.value("address", json("000000000000")), "address");
      r.insert(r.end(), address.begin(), address.end());
      state_->notify_long(r);
    } else if (action == "state") {
      return {{"registers", platform::to_hex(state_->register0)}, {"unpaired", state_->unpaired},
              {"resets", state_->resets}};
    } else {
      throw std::runtime_error("unknown action \"" + action + "\"");
    }
    return nullptr;
  }

 private:
  void request(std::uint8_t sub_id, std::uint8_t address, const bytes& p) {
    auto& s = *state_;
    auto param = [&](std::size_t i) -> std::uint8_t { return i < p.size() ? p[i] : 0; };
    if (sub_id == get_short) {
      if (address == 0x00) {
        if (s.validation_misses > 0) {
          --s.validation_misses;
          return;
        }
        s.short_reply(0x00, s.register0);
      } else if (address == 0x02) {
        s.short_reply(0x02, {0x00, static_cast<std::uint8_t>(s.paired_count()), 0x00});
      } else if (address == 0xF1 && !s.zintra) {
        const int which = param(0);
        if (which == 1 || which == 2) {
          const int word = which == 1 ? s.firmware[0] : s.firmware[1];
          s.short_reply(0xF1, {static_cast<std::uint8_t>(which), static_cast<std::uint8_t>(word >> 8),
                               static_cast<std::uint8_t>(word)});
        }
      }
    } else if (sub_id == set_short) {
      if (address == 0x00) {
        s.register0 = {param(0), param(1), param(2)};
      } else if (address == 0x02 && param(0) == 0x02) {
        if (s.enumeration_misses > 0) {
          --s.enumeration_misses;
          return;
        }
        for (const auto& slot : s.slots)
          if (slot->paired && slot->connected) s.connection(*slot, false);
      } else if (address == 0xC0 && s.zintra) {
        if (param(1) == 0x01) {
          s.notify_short({short_id, own_index, 0x53, 0x00, 0x00});
          for (const auto& d : s.advertising) advertise(d);
        } else if (param(1) == 0x02) {
          s.notify_short({short_id, own_index, 0x53, 0x01, 0x00});
        }
      } else if (address == 0xB2 && !s.zintra) {
        if (param(0) == 0x01) s.notify_short({short_id, own_index, 0x4A, 0x01, 0x00});
        if (param(0) == 0x03) s.unpair(param(1) - 1);
      } else if (address == 0xF2) {
        ++s.resets;
      } else if (address == 0xF0 && !s.zintra && bytes(p.begin(), p.begin() + std::min<std::size_t>(3, p.size())) ==
                                                        s.plexor_marker) {
        enter_dfu_mode();
      }
    } else if (sub_id == get_long) {
      long_register(address, p);
    } else if (sub_id == set_long && address == 0xF5 && s.zintra) {
      if (p.size() >= 7 && bytes(p.begin() + 4, p.begin() + 7) == s.zintra_marker) {
        s.dfu_enabled = p[0] == 1;
        if (s.dfu_enabled) enter_dfu_mode();
      }
    } else if (sub_id == set_long && address == 0xC1 && s.zintra) {
      if (param(0) == 0x01 && p.size() >= 8) {
        const bytes wanted(p.begin() + 2, p.begin() + 8);
        s.notify_short({short_id, own_index, 0x54, 0x00, 0x00});
        bytes data{long_id, own_index, 0x4D, static_cast<std::uint8_t>(s.passkey.size())};
        for (std::size_t i = 0; i < 6; ++i) data.push_back(i < s.passkey.size() ? s.passkey[i] : 0);
        data.insert(data.end(), wanted.begin(), wanted.end());
        s.notify_long(data);
        bytes start{long_id, own_index, 0x4E, 0x00};
        start.insert(start.end(), wanted.begin(), wanted.end());
        s.notify_long(start);
      } else if (param(0) == 0x02) {
        s.notify_short({short_id, own_index, 0x54, 0x01, 0x00});
      } else if (param(0) == 0x03) {
        s.unpair(param(1) - 1);
      }
    }
  }

  // The receiver leaves for its bootloader: the child interface goes away and the parent comes
  // back under the DFU product id as the DFU-mode Vexo device on 0xFF00/2.
  void enter_dfu_mode() {
    auto& s = *state_;
    if (!s.dfu_node_id.empty()) return enter_dfu_mode_at_node();
    if (!s.parent || s.dfu_product_id == 0) return;
    device_context* parent = s.parent;
    device_context* child = s.child;
    parent->after(dfu_switch_delay_ms, [this, parent, child] {
      auto& st = *state_;
      json inner = {{"kind", "hid"},
                    {"personality", "vexo"},
                    {"vendor_id", parent->entry().value("vendor_id", 0)},
                    {"product_id", parent->entry().value("product_id", 0)},
                    {"usages", parent->entry().value("usages", json())},
                    {"report_descriptor", parent->entry().value("report_descriptor", json())},
                    {"vexo", st.dfu_vexo}};
      st.dfu_device = registry_.make("hid", "vexo", inner);
      st.in_dfu = static_cast<bool>(st.dfu_device);
      if (child) child->unplug();
      parent->reboot({{"product_id", st.dfu_product_id}, {"usages", nullptr}, {"report_descriptor", dfu_descriptor}});
    });
  }

  // The bootloader under a node path of its own: both interfaces go away and the "node" entry
  // comes as the DFU-mode Vexo device, with that entry's ids and report descriptor.
  void enter_dfu_mode_at_node() {
    auto& s = *state_;
    device_context* parent = s.parent;
    if (!parent) return;
    parent->after(dfu_switch_delay_ms, [this, parent] {
      auto& st = *state_;
      device_context* node = parent->other_device(st.dfu_node_id);
      if (!node || node != st.dfu_node) {
        std::fprintf(stderr, "vexo_receiver: no DFU node \"%s\" of this receiver\n", st.dfu_node_id.c_str());
        return;
      }
      const json& e = node->entry();
      json inner = {{"kind", "hid"},
                    {"personality", "vexo"},
                    {"vendor_id", e.value("vendor_id", 0)},
                    {"product_id", e.value("product_id", 0)},
                    {"usages", e.value("usages", json())},
                    {"report_descriptor", e.value("report_descriptor", json())},
                    {"vexo", st.dfu_vexo}};
      st.dfu_device = registry_.make("hid", "vexo", inner);
      st.dfu_node_view = std::make_unique<dfu_node_context>(st, *node);
      st.in_dfu = static_cast<bool>(st.dfu_device);
      if (st.child) st.child->unplug();
      parent->unplug();
      node->plug();
    });
  }

  // In DFU mode the parent's reports belong to the DFU-mode device; once that device has
  // restarted the receiver (back under its own product id), the receiver answers again.
  bool dfu_mode_report(device_context& ctx, std::uint8_t report_id, const bytes& data) {
    auto& s = *state_;
    if (!s.in_dfu) return false;
    if (ctx.entry().value("product_id", 0) != s.dfu_product_id) {
      s.in_dfu = false;
      if (s.child && !s.child->is_present()) s.child->plug();
      return false;
    }
    s.dfu_device->on_output_report(ctx, report_id, data);
    return true;
  }

  void advertise(const advertised& d) {
    auto& s = *state_;
    bytes part0{long_id, own_index, 0x4F, static_cast<std::uint8_t>(d.packet_id), static_cast<std::uint8_t>(d.packet_id >> 8),
                0x00, 0x00, static_cast<std::uint8_t>(d.device_type & 0x0F), static_cast<std::uint8_t>(d.product_id),
                static_cast<std::uint8_t>(d.product_id >> 8)};
    part0.insert(part0.end(), d.address.begin(), d.address.end());
    part0.push_back(0x00);
    part0.push_back(static_cast<std::uint8_t>(d.extended_model_id));
    part0.push_back(static_cast<std::uint8_t>(d.authentication));
    s.notify_long(part0);
    // Part 1 carries the length and the first 13 characters, later parts 14 each.
    std::size_t sent = 0;
    for (std::uint8_t part = 1; part == 1 || sent < d.name.size(); ++part) {
      bytes r{long_id, own_index, 0x4F, static_cast<std::uint8_t>(d.packet_id), static_cast<std::uint8_t>(d.packet_id >> 8),
              part};
      if (part == 1) r.push_back(static_cast<std::uint8_t>(d.name.size()));
      while (r.size() < 20 && sent < d.name.size()) r.push_back(static_cast<std::uint8_t>(d.name[sent++]));
      s.notify_long(r);
    }
  }

  void long_register(std::uint8_t address, const bytes& p) {
    auto& s = *state_;
    auto param = [&](std::size_t i) -> std::uint8_t { return i < p.size() ? p[i] : 0; };
    auto word = [](int w) { return bytes{static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)}; };
    if (address == 0xF5 && s.zintra) {
      s.long_reply(0xF5, {static_cast<std::uint8_t>(s.dfu_enabled ? 1 : 0), static_cast<std::uint8_t>(s.dfu_timeout),
                          static_cast<std::uint8_t>(s.dfu_action)});
    } else if (address == 0xF4 && s.zintra && !s.entities.empty()) {
      const std::size_t index = param(0);
      s.long_reply(0xF4, index < s.entities.size() ? s.entities[index] : bytes{0xFE, 0, 0, 0, 0});
    } else if (address == 0xF4 && s.zintra) {
      const int index = param(0);
      bytes value;
      if (index == 0) {
        value = {0x00};
        for (auto b : word(s.firmware[0])) value.push_back(b);
        for (auto b : word(s.firmware[1])) value.push_back(b);
      } else if (index == 1) {
        value = {0x05};
        for (auto b : word(s.receiver_firmware[0])) value.push_back(b);
        for (auto b : word(s.receiver_firmware[1])) value.push_back(b);
      } else {
        value = {0xFE, 0, 0, 0, 0};
      }
      s.long_reply(0xF4, value);
    } else if (address == 0xFC && s.zintra) {
      s.long_reply(0xFC, {0x03, static_cast<std::uint8_t>(s.extended_model_id), 0x00});
    } else if (address == 0xB5) {
      const std::uint8_t page = param(0);
      if (s.zintra && page >= 0x51 && page < 0x61) {
        auto* slot = s.find(page - 0x51);
        if (!slot || !slot->paired) return;
        s.long_reply(0xB5, {page, static_cast<std::uint8_t>(slot->device_type & 0x0F), static_cast<std::uint8_t>(slot->id),
                            static_cast<std::uint8_t>(slot->id >> 8), 0, 0, 0, 0, 0,
                            static_cast<std::uint8_t>(slot->extended_model_id)});
      } else if (s.zintra && page >= 0x61 && page < 0x71) {
        auto* slot = s.find(page - 0x61);
        if (!slot || !slot->paired) return;
        const std::uint8_t part = param(1);
        bytes value{page, part};
        std::size_t from = 0;
        if (part == 1) {
          value.push_back(static_cast<std::uint8_t>(slot->name.size()));
        } else {
          from = 13 + static_cast<std::size_t>(part - 2) * 14;
        }
        for (std::size_t i = from; i < slot->name.size() && value.size() < 16; ++i)
          value.push_back(static_cast<std::uint8_t>(slot->name[i]));
        s.long_reply(0xB5, value);
      } else if (!s.zintra && page >= 0x20 && page < 0x30) {
        auto* slot = s.find(page - 0x20);
        if (!slot || !slot->paired) return;
        s.long_reply(0xB5, {page, 0, 0, static_cast<std::uint8_t>(slot->id >> 8), static_cast<std::uint8_t>(slot->id), 0,
                            0, static_cast<std::uint8_t>(slot->device_type)});
      } else if (!s.zintra && page >= 0x40 && page < 0x50) {
        auto* slot = s.find(page - 0x40);
        if (!slot || !slot->paired) return;
        bytes value{page, static_cast<std::uint8_t>(slot->name.size())};
        for (std::size_t i = 0; i < slot->name.size() && i < 14; ++i) value.push_back(static_cast<std::uint8_t>(slot->name[i]));
        s.long_reply(0xB5, value);
      }
    }
  }

  const personality_registry& registry_;
  bool parent_ = true;
  bool dfu_node_ = false;
  std::shared_ptr<receiver_state> state_;
};

}  // namespace

void register_vexo_receiver(personality_registry& registry) {
  registry.add("hid", "vexo_receiver",
               [&registry](const json& entry) { return std::make_unique<vexo_receiver>(entry, registry); });
}

}  // namespace hvx::emulator
