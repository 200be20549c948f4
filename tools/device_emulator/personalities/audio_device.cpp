// The emulated system audio device; see audio_device.hpp.
#include "personalities/audio_device.hpp"

#include <stdexcept>

namespace hvx::emulator {
namespace {

// Keeps the volumes and mutes of an audio device's two scopes in memory and serves them to bus
// requests and control commands. The constructor fills the scope states from the scenario entry;
// an empty optional means that the device lacks the property. Sets from on_op and on_command both
// pass through address_of and store, which checks the value, writes it and announces a change. Bad
// input throws std::runtime_error: on_op turns it into a failure reply, on_command lets it reach
// its caller. Meter handles stay in m_meters from on_open to on_handle_closed, and pushed levels
// go to them.
constexpr char no_property[] = "no such property";

}  // namespace

audio_device::audio_device(const nlohmann::json& entry) {
  for (const char* name : {"input", "output"}) {
    scope_state& s = scope_of(name);
    auto it = entry.find(name);
    if (it == entry.end() || !it->is_object()) {
      // An entry with "input_streams": 2 and no "input" object gets main volume 1 and mute off;
      // with no streams the scope keeps no properties at all.
      if (entry.value(std::string(name) + "_streams", 0) > 0) {
        s.volume[0] = 1.0;
        s.mute = false;
      }
      continue;
    }
    if (auto v = it->find("volume"); v != it->end() && v->is_number()) s.volume[0] = v->get<double>();
    // Channel i is stored as element i + 1, so [0.504, 0.496] fills elements 1 and 2. A null
    // leaves its element absent, and entries after the second are ignored.
    if (auto c = it->find("channels"); c != it->end() && c->is_array())
      for (std::size_t i = 0; i < c->size() && i < 2; ++i)
        if ((*c)[i].is_number()) s.volume[i + 1] = (*c)[i].get<double>();
    if (auto m = it->find("mute"); m != it->end() && m->is_boolean()) s.mute = m->get<bool>();
  }
}

// Returns a reference into the device, through which store and the constructor write.
audio_device::scope_state& audio_device::scope_of(const std::string& name) {
  if (name == "input") return m_input;
  if (name == "output") return m_output;
  throw std::runtime_error("\"scope\" must be \"input\" or \"output\"");
}

audio_device::address audio_device::address_of(const nlohmann::json& request) {
  address a;
  auto text = [&request](const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) throw std::runtime_error(std::string("missing \"") + key + "\"");
    return it->get<std::string>();
  };
  a.property = text("property");
  a.scope = text("scope");
  if (a.property != "volume" && a.property != "mute")
    throw std::runtime_error("\"property\" must be \"volume\" or \"mute\"");
  if (auto e = request.find("element"); e != request.end()) {
    if (!e->is_number_integer()) throw std::runtime_error("\"element\" must be an integer");
    a.element = e->get<int>();
  }
  // The mute belongs to the whole scope, so whatever element was asked for, the change event names
  // element 0.
  if (a.property == "mute") a.element = 0;
  return a;
}

void audio_device::store(device_context& ctx, const address& a, const nlohmann::json& value) {
  scope_state& s = scope_of(a.scope);
  bool changed = false;
  if (a.property == "volume") {
    // The range test must come first, as it guards the index into the three volumes.
    if (a.element < 0 || a.element > 2 || !s.volume[a.element]) throw std::runtime_error(no_property);
    // All checks come before the write, so a refused set leaves the state as it was and sends no
    // event.
    if (!value.is_number() || value.get<double>() < 0 || value.get<double>() > 1)
      throw std::runtime_error("a volume is a number from 0 to 1");
    // Compared before the old value is overwritten. Setting 0.5 over 0.5 succeeds without an
    // event.
    changed = *s.volume[a.element] != value.get<double>();
    s.volume[a.element] = value.get<double>();
  } else {
    if (!s.mute) throw std::runtime_error(no_property);
    if (!value.is_boolean()) throw std::runtime_error("a mute is true or false");
    changed = *s.mute != value.get<bool>();
    s.mute = value.get<bool>();
  }
  if (changed)
    ctx.broadcast_event({{"event", "audio_changed"},
                         {"device", ctx.entry().value("id", std::string())},
                         {"property", a.property},
                         {"scope", a.scope},
                         {"element", a.element}});
}

op_reply audio_device::on_open(device_context& ctx, int handle) {
  // A refused open returns before the handle is stored, so it gets no levels and is not counted as
  // a meter.
  if (auto code = ctx.take_fault("fail_next_open")) return op_reply::failure("meter refused", *code);
  m_meters.insert(handle);
  return op_reply::done();
}

void audio_device::on_handle_closed(device_context&, int handle) { m_meters.erase(handle); }

op_reply audio_device::on_op(device_context& ctx, int, const std::string& op, const nlohmann::json& request) {
  try {
    if (op == "audio_get") {
      const address a = address_of(request);
      const scope_state& s = scope_of(a.scope);
      if (a.property == "volume") {
        // Tests the same conditions as store, so a get and a set of a lacking property answer with
        // the same text.
        if (a.element < 0 || a.element > 2 || !s.volume[a.element]) return op_reply::failure(no_property);
        return op_reply::done({{"value", *s.volume[a.element]}});
      }
      if (!s.mute) return op_reply::failure(no_property);
      return op_reply::done({{"value", *s.mute}});
    }
    if (op == "audio_set") {
      auto value = request.find("value");
      if (value == request.end()) throw std::runtime_error("missing \"value\"");
      store(ctx, address_of(request), *value);
      return op_reply::done();
    }
  } catch (const std::runtime_error& e) {
    return op_reply::failure(e.what());
  }
  return op_reply::failure("unknown op \"" + op + "\"");
}

nlohmann::json audio_device::describe(const scope_state& s) {
  nlohmann::json out = nlohmann::json::object();
  if (s.volume[0]) out["volume"] = *s.volume[0];
  // A null holds the place of a missing channel: with only element 2 at 0.4 the list is [null,
  // 0.4].
  if (s.volume[1] || s.volume[2])
    out["channels"] = {s.volume[1] ? nlohmann::json(*s.volume[1]) : nlohmann::json(nullptr),
                       s.volume[2] ? nlohmann::json(*s.volume[2]) : nlohmann::json(nullptr)};
  if (s.mute) out["mute"] = *s.mute;
  return out;
}

nlohmann::json audio_device::on_command(device_context& ctx, const nlohmann::json& command) {
  if (auto set = command.find("set"); set != command.end()) {
    if (!set->is_object()) throw std::runtime_error("\"set\" must be an object");
    auto value = set->find("value");
    if (value == set->end()) throw std::runtime_error("missing \"value\"");
    store(ctx, address_of(*set), *value);
    return nullptr;
  }
  if (auto levels = command.find("levels"); levels != command.end()) {
    if (!levels->is_array()) throw std::runtime_error("\"levels\" must be a list");
    // The whole list is checked before anything is sent, so one bad level means that no meter
    // receives any.
    std::vector<std::pair<double, double>> pushed;
    for (const auto& l : *levels) {
      if (l.is_number()) {
        // A lone number is the peak, and half of it serves as the average: 0.8 gives average 0.4
        // and peak 0.8.
        pushed.emplace_back(l.get<double>() / 2, l.get<double>());
      } else if (l.is_object() && l.value("peak", nlohmann::json()).is_number()) {
        pushed.emplace_back(l.value("average", 0.0), l["peak"].get<double>());
      } else {
        throw std::runtime_error("a level is a peak or {\"average\", \"peak\"}");
      }
    }
    // Levels form the outer loop, so every meter gets the first level before any gets the second.
    for (const auto& [average, peak] : pushed)
      for (int handle : m_meters)
        ctx.push_event(handle, {{"event", "audio_level"}, {"average", average}, {"peak", peak}});
    return {{"meters", m_meters.size()}};
  }
  if (command.value("state", false))
    return {{"input", describe(m_input)}, {"output", describe(m_output)}, {"meters", m_meters.size()}};
  throw std::runtime_error("the audio device takes \"set\", \"levels\" or \"state\"");
}

void register_audio_device(personality_registry& registry) {
  auto make = [](const nlohmann::json& entry) { return std::make_unique<audio_device>(entry); };
  registry.add("audio", "generic", make);
  registry.add("audio", "audio", make);
}

}  // namespace hvx::emulator
