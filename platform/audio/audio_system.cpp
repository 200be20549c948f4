// Audio devices of the device bus; the native backend is in pulse_audio_system.cpp.
#include "platform/audio/audio_system.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "notifier.hpp"

#include "common/util/log.h"
#include "platform/bus/client.hpp"
#include "platform/bus/watch.hpp"

namespace hvx::platform::audio {
namespace {

// Each query goes to the bus anew through the client that m_source has at that moment; no device
// state is kept here. Callers name devices by the "object_id" property, while bus requests need
// the bus's own device name, so the getters and setters first search the device list to turn one
// into the other.
class bus_audio_system final : public audio_system {
 public:
  explicit bus_audio_system(bus::client_source source) : m_source(std::move(source)) {}

  // The list is the bus's, empty while there is no connection.
  bool has_device_list() const override { return true; }

  // Without a connection the answer is an empty list, not nullopt: to the caller that means no
  // devices rather than a list that could not be read. Sorting makes the order independent of the
  // one the bus lists them in.
  std::optional<std::vector<std::uint32_t>> device_list() override {
    auto client = m_source.get();
    if (!client || !client->connected()) return std::vector<std::uint32_t>{};
    std::vector<std::uint32_t> ids;
    for (const auto& d : client->devices("audio")) ids.push_back(object_id(d));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::optional<std::string> device_uid(std::uint32_t id) override {
    auto p = properties(id);
    if (!p) return std::nullopt;
    return bus::text_member(*p, "uid");
  }

  // nullopt means an unknown device or no transport text; a text that is not four characters long
  // still gives a value, 0.
  std::optional<std::uint32_t> transport_type(std::uint32_t id) override {
    auto p = properties(id);
    auto text = p ? bus::text_member(*p, "transport") : std::nullopt;
    if (!text) return std::nullopt;
    return transport_code(*text);
  }

  std::optional<int> stream_count(std::uint32_t id, bool input) override {
    auto p = properties(id);
    if (!p) return std::nullopt;
    // A known device without the count reads as 0 streams; nullopt is kept for an id that no
    // device has.
    return static_cast<int>(bus::int_member(*p, input ? "input_streams" : "output_streams").value_or(0));
  }

  // Without a connection now, the listener waits for one and is then called for each device
  // present (bus::client_source).
  int add_device_list_listener(std::function<void()> changed, watch_ptr& listener) override {
    // The device given to either callback is ignored: the listener learns only that the list
    // changed and reads it again. The token in `listener` owns the watch, so dropping it ends the
    // calls.
    listener = bus::as_watch(m_source.watch_devices("audio", [changed](const bus::bus_device&) { changed(); },
                                                    [changed](const bus::bus_device&) { changed(); }));
    return 0;
  }

  // This asks the bus as a read does and accepts a value of any JSON type, while volume also needs
  // it to be a number.
  bool has_volume(std::uint32_t id, audio::scope scope, std::uint32_t element) override {
    return get(id, "volume", scope, element).has_value();
  }
  std::optional<float> volume(std::uint32_t id, audio::scope scope, std::uint32_t element) override {
    auto v = get(id, "volume", scope, element);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<float>();
  }
  int set_volume(std::uint32_t id, audio::scope scope, std::uint32_t element, float scalar) override {
    return set(id, "volume", scope, element, scalar);
  }
  bool has_mute(std::uint32_t id, audio::scope scope) override { return get(id, "mute", scope, 0).has_value(); }
  std::optional<bool> mute(std::uint32_t id, audio::scope scope) override {
    auto v = get(id, "mute", scope, 0);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  }
  int set_mute(std::uint32_t id, audio::scope scope, bool muted) override { return set(id, "mute", scope, 0, muted); }

  // The bus answers with a device name, which has to be found among the devices to get its object
  // id. A failed request, a missing name and a device not found all give nullopt.
  std::optional<std::uint32_t> default_device(audio::scope scope) override {
    auto client = m_source.get();
    if (!client) return std::nullopt;
    auto a = client->request({{"op", "audio_get_default"}, {"scope", scope_text(scope)}});
    auto name = a.ok() ? bus::text_member(a.data, "device") : std::nullopt;
    if (!name) return std::nullopt;
    auto d = client->find(*name);
    if (!d) return std::nullopt;
    return object_id(*d);
  }
  int set_default_device(audio::scope scope, std::uint32_t id) override {
    auto client = m_source.get();
    auto name = device_name(client, id);
    // device_name also gives nullopt for a null client, so this one check covers both a lost
    // connection and an unknown id, and `client` is set below it.
    if (!name) return no_device;
    auto a = client->request({{"op", "audio_set_default"}, {"device", *name}, {"scope", scope_text(scope)}});
    return status_of(a);
  }

  int add_property_listener(std::uint32_t id, const property_address& address, property_callback changed,
                            watch_ptr& listener) override {
    auto client = m_source.get();
    auto name = device_name(client, id);
    if (!name) return no_device;
    // The gate decides whether the listener may still be called, also for calls already queued.
    // The subscription sits behind a shared pointer so that the token's closure can end it later.
    auto gate = std::make_shared<detail::listener_gate>();
    auto events = std::make_shared<bus::subscription_ptr>();
    // The bus hands events out on its reader thread, where no request may be made: the call
    // moves to the layer's notification thread.
    *events = client->watch_event(
        "audio_changed", [this, gate, id, address, name = *name, changed](const nlohmann::json& event) {
          // The bus name was looked up once, at registration, and events are matched by it; the
          // callback gets back the id the caller registered with.
          if (bus::text_member(event, "device") != name) return;
          property_address seen;
          // Everything but "mute" counts as volume, everything but "input" as output, and a
          // missing element as 0: "mute" with "input" and no element gives {mute, input, 0}.
          seen.selector = bus::text_member(event, "property") == std::optional<std::string>("mute") ? property::mute
                                                                                                    : property::volume;
          seen.scope = bus::text_member(event, "scope") == std::optional<std::string>("input") ? scope::input
                                                                                               : scope::output;
          seen.element = static_cast<std::uint32_t>(bus::int_member(event, "element").value_or(0));
          // The whole address must match, so a listener on element 0 is not called for an event on
          // element 1.
          if (!(seen == address)) return;
          m_notifier.post(gate, [changed, id, address] { changed(id, address); });
        });
    // The token closes the gate before it resets the subscription, so a call that is still queued
    // finds the gate closed and is skipped.
    listener = std::make_unique<detail::gated_watch>(gate, [events] { events->reset(); });
    return 0;
  }

  std::unique_ptr<level_meter> make_level_meter(const std::string& uid, level_callback levels) override;

 private:
  static constexpr int no_device = -1;
  static constexpr int failed = -2;

  static const char* scope_text(audio::scope s) { return s == scope::input ? "input" : "output"; }
  // A failed answer must not read as success: code 5 is passed on as 5, but a failure that carries
  // code 0 becomes -2.
  static int status_of(const bus::answer& a) { return a.ok() ? 0 : (a.code != 0 ? a.code : failed); }

  static std::optional<std::string> device_name(const std::shared_ptr<bus::client>& client, std::uint32_t id) {
    if (!client) return std::nullopt;
    for (const auto& d : client->devices("audio"))
      if (object_id(d) == id) return d.id;
    return std::nullopt;
  }
  // No device, a refused request and an answer without "value" all become nullopt. The value stays
  // JSON because its type depends on the property; callers check it before they convert.
  std::optional<nlohmann::json> get(std::uint32_t id, const char* what, audio::scope scope, std::uint32_t element) {
    auto client = m_source.get();
    auto name = device_name(client, id);
    if (!name) return std::nullopt;
    auto a = client->request(
        {{"op", "audio_get"}, {"device", *name}, {"property", what}, {"scope", scope_text(scope)}, {"element", element}});
    if (!a.ok()) return std::nullopt;
    auto it = a.data.find("value");
    if (it == a.data.end()) return std::nullopt;
    return *it;
  }
  int set(std::uint32_t id, const char* what, audio::scope scope, std::uint32_t element, nlohmann::json value) {
    auto client = m_source.get();
    auto name = device_name(client, id);
    if (!name) return no_device;
    auto a = client->request({{"op", "audio_set"},
                                {"device", *name},
                                {"property", what},
                                {"scope", scope_text(scope)},
                                {"element", element},
                                {"value", std::move(value)}});
    if (!a.ok()) util::log_warn("[Audio] %s of %s not set: %s\n", what, name->c_str(), a.reason().c_str());
    return status_of(a);
  }

  // A device without the property gets id 0.
  static std::uint32_t object_id(const bus::bus_device& d) {
    return static_cast<std::uint32_t>(bus::int_member(d.node.properties, "object_id").value_or(0));
  }

  std::optional<nlohmann::json> properties(std::uint32_t id) {
    auto client = m_source.get();
    if (!client) return std::nullopt;
    for (const auto& d : client->devices("audio"))
      if (object_id(d) == id) return d.node.properties;
    return std::nullopt;
  }

  bus::client_source m_source;
  // Event handlers post here through `this`, so a property listener's token must be dropped before
  // the system is destroyed.
  detail::notifier m_notifier;
};

// A meter on the bus: prepare finds the device by its UID and opens its meter (the capture),
// whose levels move to the meter's own thread and are handed out while it runs; stop keeps the
// capture for the next start.
class bus_level_meter final : public level_meter {
 public:
  bus_level_meter(bus::client_source source, std::string uid, level_callback levels)
      : m_source(std::move(source)), m_uid(std::move(uid)), m_levels(std::move(levels)) {}
  // Closing the gate waits for a levels call that is running on the meter's thread and keeps
  // queued ones from starting. The capture is closed next, while the members its event handler
  // uses still exist.
  ~bus_level_meter() override {
    m_gate->close();
    m_handle.close();
  }

  bool prepare() override {
    if (m_handle) return true;
    auto client = m_source.get();
    if (!client) return false;
    std::string device;
    // The search does not stop at a match, so of two devices with the same UID the last one listed
    // is taken.
    for (const auto& d : client->devices("audio"))
      if (bus::text_member(d.node.properties, "uid") == m_uid) device = d.id;
    if (device.empty()) return false;
    auto gate = m_gate;
    auto on_event = [this, gate](const nlohmann::json& event) {
      if (bus::text_member(event, "event") != std::optional<std::string>("audio_level")) return;
      // A missing or non-numeric level reads as 0, which is silence.
      auto number = [&event](const char* key) {
        auto it = event.find(key);
        return it != event.end() && it->is_number() ? it->get<float>() : 0.0f;
      };
      const float average = number("average");
      const float peak = number("peak");
      if (!m_started) return;  // levels that came while stopped are dropped here
      // The queued call runs under the gate's mutex, so it may read m_running, and levels queued
      // before a stop are dropped there. The handler itself does not hold that mutex, hence the
      // atomic m_started above.
      m_thread.post(gate, [this, average, peak] {
        if (m_running) m_levels(average, peak);
      });
    };
    auto a = client->open({{"op", "audio_meter"}, {"device", device}}, "audio_meter_close", on_event, m_handle);
    if (!a.ok()) {
      util::log_warn("[Audio] meter of %s not opened: %s\n", device.c_str(), a.reason().c_str());
      return false;
    }
    return true;
  }
  // Only the flags change here; without a successful prepare no levels arrive.
  void start() override {
    std::lock_guard lock(m_gate->mutex);
    m_running = true;
    m_started = true;
  }
  // Taking the gate's mutex waits for a levels call that is under way. The mutex is recursive, so
  // the levels callback may itself call stop.
  void stop() override {
    std::lock_guard lock(m_gate->mutex);
    m_running = false;
    m_started = false;
  }

 private:
  bus::client_source m_source;
  std::string m_uid;
  level_callback m_levels;
  std::shared_ptr<detail::listener_gate> m_gate = std::make_shared<detail::listener_gate>();
  bool m_running = false;  // under the gate's mutex
  std::atomic<bool> m_started{false};  // the same, read where the levels arrive
  bus::open_handle m_handle;
  // Declared last and so destroyed first: its thread ends while m_levels and the flags it uses
  // still exist.
  detail::notifier m_thread{"the audio layer's level meter", "its levels"};
};

// No device is looked up here, so an unknown UID still gives a meter, whose prepare then returns
// false.
std::unique_ptr<level_meter> bus_audio_system::make_level_meter(const std::string& uid, level_callback levels) {
  return std::make_unique<bus_level_meter>(m_source, uid, std::move(levels));
}

}  // namespace

// The first character goes into the highest byte, as in four_char_code, so results compare with
// the transport constants: "usb " gives 0x75736220. The casts to unsigned char keep a byte of 0x80
// or more from being sign-extended over the others.
std::uint32_t transport_code(const std::string& text) {
  if (text.size() != 4) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// The result is never null: with a null client the system is still made, and its list stays empty
// while m_source has no connected client.
std::shared_ptr<audio_system> make_bus_audio_system(std::shared_ptr<bus::client> client) {
  if (!client) bus::client::given_or_shared(nullptr, "Audio");  // says so when there is no bus now
  return std::make_shared<bus_audio_system>(bus::client_source(std::move(client)));
}

// The backend is chosen at the first call and kept for the life of the program. Threads that call
// at the same time wait for that one construction; if it throws, the next call tries again.
std::shared_ptr<audio_system> shared_audio_system() {
  static std::once_flag once;
  static std::shared_ptr<audio_system> system;
  std::call_once(once, [] {
    system = chosen_device_backend() == device_backend::bus ? make_bus_audio_system(nullptr) : make_native_audio_system();
  });
  return system;
}

}  // namespace hvx::platform::audio
