// The native audio backend on libpulse (PulseAudio, or PipeWire's pulse server). Sinks are the
// output devices and sources other than monitors the input devices: a sink's object id is twice
// its index, a source's twice its index plus one. Volume scalars are volume / PA_VOLUME_NORM
// (the main element the loudest channel, elements 1 and 2 the first two channels). Every query
// is one operation on the main loop's thread (pulse_loop.hpp) that the calling thread waits for;
// the server's change events go to the layer's notification thread, which reads the device again
// and calls the listeners of what changed. The meter is a peak-detecting record stream.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/util/log.h"
#include "notifier.hpp"
#include "platform/audio/audio_system.hpp"
#include "platform/audio/pulse_loop.hpp"
#include "platform/audio/usb_strings.hpp"

namespace hvx::platform::audio {
namespace {

// One device as the server describes it.
struct device_info {
  bool output = true;  // a sink
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  // Holds one value per channel; only the first `channels` entries of its array count.
  pa_cvolume volume{};
  bool mute = false;
  // Copied out of libpulse's list, which lasts only as long as the callback that delivers it.
  std::map<std::string, std::string> properties;
};

// The server numbers sinks and sources separately, so sink 3 and source 3 can both exist; they
// become 6 and 7. find undoes this with id / 2 and id % 2, and on_event repeats the same formula.
std::uint32_t object_id(const device_info& d) { return d.output ? d.index * 2 : d.index * 2 + 1; }

std::map<std::string, std::string> properties_of(const pa_proplist* list) {
  std::map<std::string, std::string> out;
  void* state = nullptr;
  // The iteration starts from a null state and ends with a null key. Values that are not text come
  // back null and are left out.
  while (const char* key = pa_proplist_iterate(list, &state))
    if (const char* value = pa_proplist_gets(list, key)) out[key] = value;
  return out;
}

// A missing key and an empty value look the same, so callers need only test for empty text.
std::string property_of(const device_info& d, const char* key) {
  auto it = d.properties.find(key);
  return it == d.properties.end() ? std::string() : it->second;
}

// The connection to the server: the main loop and its context. While the system refuses the
// loop's thread the server is tried for again; meanwhile there are no devices, and once the
// server is ready, late, `ready` tells the owner.
class connection {
 public:
  connection() = default;
  // Connects; `ready` runs on the loop's thread, under its lock, when the server is ready: before
  // open returns while the loop has its thread, else when its thread came late.
  void open(std::function<void(pa_context*, bool late)> ready) {
    // No lock is needed yet, because the loop's thread starts only further down.
    m_on_ready = std::move(ready);
    // On failure m_context stays null and m_ready false, so run refuses every operation and the
    // system simply has no devices.
    m_context = pa_context_new(m_loop.api(), "Cadro");
    if (!m_context) {
      util::log_error("[Audio] cannot start the sound server's main loop\n");
      return;
    }
    // Set before connecting, so that no state change is missed.
    pa_context_set_state_callback(m_context, &connection::on_state, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      util::log_warn("[Audio] no sound server: %s; no audio devices\n", pa_strerror(pa_context_errno(m_context)));
      // The loop's thread is not started in this case, and later queries fail at once instead of
      // waiting for an answer.
      return;
    }
    // False means that the thread was refused for now. Waiting for the server would then block for
    // as long as the refusal lasts, so open returns; m_late is set before the loop's first turn,
    // so on_state passes late = true when the server gets ready.
    if (!m_loop.start("the audio layer's link to the sound server", "the audio devices and their listeners' calls",
                      [this] { m_late = true; }))
      return;
    // Each state change signals, also those on the way to ready, so both flags are checked again
    // after every wake. The wait gives up the lock, without which the loop's thread could not run
    // its callbacks.
    std::unique_lock held(m_loop.lock());
    while (!m_ready && !m_failed) m_loop.wait(held);
  }
  ~connection() {
    // The thread ends first; from then on the context is used here alone, without the lock. The
    // callbacks are cleared before the disconnect because that changes the state and would call
    // on_state again. The context is released in this body, before the loop it runs on is
    // destroyed.
    m_loop.stop();
    if (!m_context) return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
  }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Tells that the server was reached once; nothing sets it back. An operation that can no longer
  // start is caught in run.
  bool ready() const { return m_ready.load(); }
  pulse_loop& loop() { return m_loop; }
  pa_context* context() const { return m_context; }
  // Under the loop's lock: the owner goes, and hears nothing more.
  void forget_owner() {
    // Both callbacks hold a pointer to the owner, and a level meter may keep this connection alive
    // after the owner is gone.
    m_on_ready = nullptr;
    if (m_context) pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
  }

  // Starts an operation under the loop's lock and waits for its end; false when there is no
  // server (yet) or the operation could not start.
  template <class Start>
  bool run(Start start) {
    // Must not be called on the loop's thread, which has to deliver the answer, nor with the
    // loop's lock already held: the wait gives up only one level of the recursive lock, and the
    // loop could not go on.
    if (!m_ready) return false;
    // Held from the start of the operation to the wait, so that its end cannot be signalled
    // between the check of its state and the wait.
    std::unique_lock held(m_loop.lock());
    pa_operation* op = start(m_context);
    if (op == nullptr) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) m_loop.wait(held);
    // A cancelled operation also ends the wait, so true means ended, not succeeded; callers judge
    // success by their reply. As run returns only after the end, the reply and the captured
    // arguments can live on the caller's stack.
    pa_operation_unref(op);
    return true;
  }
  void signal() { m_loop.signal(); }

 private:
  // On the loop's thread, under its lock.
  static void on_state(pa_context* context, void* raw) {
    auto* self = static_cast<connection*>(raw);
    const pa_context_state_t state = pa_context_get_state(context);
    // The check of m_ready makes the owner's callback run once.
    if (state == PA_CONTEXT_READY && !self->m_ready) {
      self->m_ready = true;
      if (self->m_on_ready) self->m_on_ready(context, self->m_late);
    } else if (!PA_CONTEXT_IS_GOOD(state) && !self->m_ready && !self->m_failed) {
      // Told once, and only for a server that was never reached; this flag is what ends the wait
      // in open.
      self->m_failed = true;
      util::log_warn("[Audio] no sound server: %s; no audio devices\n", pa_strerror(pa_context_errno(context)));
    }
    // Signalled on each state change, also after ready: when the connection is lost, threads
    // waiting in run have to wake and see that their operations have ended.
    self->signal();
  }

  pulse_loop m_loop;
  pa_context* m_context = nullptr;
  std::function<void(pa_context*, bool late)> m_on_ready;  // under the loop's lock
  // Atomic because ready and run read it without the loop's lock.
  std::atomic<bool> m_ready{false};
  bool m_failed = false;  // under the loop's lock, as m_late
  bool m_late = false;
};

// What an info or success callback fills, and the connection it wakes.
template <class T>
struct reply {
  connection* conn;
  // Callbacks get the reply as a void pointer and cast it back, so T must be the type the callback
  // names: int for fill_success, a pair of strings for fill_server.
  T value{};
};

// One entry of a sink or source list (monitors left out), or its end.
template <class Info>
void fill_device(const Info* info, int eol, void* data, bool output) {
  auto* r = static_cast<reply<std::vector<device_info>>*>(data);
  // eol is 0 for an entry, positive at the end of the list and negative on an error, such as an
  // index that does not exist; an error therefore leaves the list as it is.
  if (eol == 0 && info) {
    bool monitor = false;
    // Only pa_source_info has this field, so the test must not be compiled for sinks. A monitor
    // source replays what a sink plays and is no input device.
    if constexpr (std::is_same_v<Info, pa_source_info>) monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    if (!monitor) {
      device_info d;
      d.output = output;
      d.index = info->index;
      // A std::string must not be made from a null pointer.
      d.name = info->name ? info->name : "";
      d.volume = info->volume;
      d.mute = info->mute != 0;
      d.properties = properties_of(info->proplist);
      r->value.push_back(std::move(d));
    }
  }
  // Only the end or an error wakes the caller, not each entry. The caller gets the lock back only
  // after this callback, when the loop gives it up to poll.
  if (eol != 0) r->conn->signal();
}

void fill_sink(pa_context*, const pa_sink_info* info, int eol, void* data) { fill_device(info, eol, data, true); }
void fill_source(pa_context*, const pa_source_info* info, int eol, void* data) { fill_device(info, eol, data, false); }

void fill_success(pa_context*, int success, void* data) {
  auto* r = static_cast<reply<int>*>(data);
  r->value = success;
  r->conn->signal();
}

void fill_server(pa_context*, const pa_server_info* info, void* data) {
  auto* r = static_cast<reply<std::pair<std::string, std::string>>*>(data);
  // Without an answer both names stay empty; a default the server does not name is empty too.
  if (info) r->value = {info->default_sink_name ? info->default_sink_name : "",
                        info->default_source_name ? info->default_source_name : ""};
  r->conn->signal();
}

class pulse_level_meter;

// Three kinds of threads meet here: callers, the loop's thread, which only posts events, and the
// notification thread, which runs on_change. m_mutex guards the listener lists and m_known; it is
// never held while a listener runs or the server is asked, since listeners may call back into this
// class.
class pulse_audio_system final : public audio_system {
 public:
  // Connected once all it calls back into is made; the connection goes last, when no call that
  // waits for the server runs any more.
  pulse_audio_system() : m_connection(std::make_shared<connection>()) {
    m_connection->open([this](pa_context* context, bool late) { on_ready(context, late); });
  }
  ~pulse_audio_system() override {
    // Callbacks run under this lock, so taking it waits for one under way, and after forget_owner
    // no new event reaches this object. Then the members go in reverse order: the notifier first,
    // which ends its thread, and the connection last.
    std::lock_guard held(m_connection->loop().lock());
    m_connection->forget_owner();
  }

  bool has_device_list() const override { return true; }

  std::optional<std::vector<std::uint32_t>> device_list() override {
    // No server means no devices, an empty list; nullopt is kept for a query that could not be
    // run.
    if (!m_connection->ready()) return std::vector<std::uint32_t>{};
    auto devices = all_devices();
    if (!devices) return std::nullopt;
    std::vector<std::uint32_t> ids;
    for (const auto& d : *devices) ids.push_back(object_id(d));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::optional<std::string> device_uid(std::uint32_t id) override {
    auto d = find(id);
    if (!d) return std::nullopt;
    const std::string bus = property_of(*d, "device.bus");
    if (bus == "bluetooth") {
      std::string address = property_of(*d, "api.bluez5.address");
      // device.string is used only when the first key is missing.
      if (address.empty()) address = property_of(*d, "device.string");
      std::replace(address.begin(), address.end(), ':', '-');
      for (auto& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Colons become dashes and letters upper case, so an address "a0:1f" gives "A0-1F:output"
      // for a sink. The suffix tells apart the sink and the source of one headset, which share the
      // address.
      return address + (d->output ? ":output" : ":input");
    }
    if (bus == "usb") {
      // The strings of the USB device itself, as the USB layer reports them, when the card's
      // sysfs folder is known; else the server's own (its serial is udev's longer text).
      usb_strings strings{property_of(*d, "device.vendor.name"), property_of(*d, "device.product.name"),
                          property_of(*d, "device.serial")};
      // The server gives the path relative to /sys, with its leading slash. When no USB device is
      // found above it, the server's own strings stay.
      if (const std::string sysfs = property_of(*d, "sysfs.path"); !sysfs.empty())
        if (auto found = usb_strings_above("/sys" + sysfs)) strings = *found;
      // Maker "A", product "B", serial "C" and index 4 end in "A:B:C:4" after the prefix; a
      // missing string leaves its field empty but keeps the colon. The UID changes when the server
      // gives the device another index.
      return "AppleUSBAudioEngine:" + strings.manufacturer + ":" + strings.product + ":" + strings.serial + ":" +
             std::to_string(d->index);
    }
    return d->name;
  }

  std::optional<std::uint32_t> transport_type(std::uint32_t id) override {
    auto d = find(id);
    if (!d) return std::nullopt;
    const std::string bus = property_of(*d, "device.bus");
    // The bus is tested before the form factor, so a USB device that calls itself internal still
    // counts as USB. Whatever matches nothing, such as a device without a bus, is virtual.
    if (bus == "usb") return transport_usb;
    if (bus == "bluetooth") return transport_bluetooth;
    if (bus == "pci" || property_of(*d, "device.form_factor") == "internal") return transport_built_in;
    return transport_virtual;
  }

  std::optional<int> stream_count(std::uint32_t id, bool input) override {
    auto d = find(id);
    if (!d) return std::nullopt;
    // A device has one stream in its own direction and none in the other: a sink asked for outputs
    // compares true with true and gives 1, asked for inputs true with false and gives 0.
    return d->output == !input ? 1 : 0;
  }

  int add_device_list_listener(std::function<void()> changed, watch_ptr& listener) override {
    auto gate = std::make_shared<detail::listener_gate>();
    {
      std::lock_guard lock(m_mutex);
      // This needs no server, so a listener can register early and is called when a late server
      // brings its devices.
      m_list_listeners.emplace_back(gate, std::move(changed));
    }
    // The entry is found by its gate because functions cannot be compared. The closure uses
    // `this`, so the token must be dropped before the system is destroyed.
    listener = std::make_unique<detail::gated_watch>(gate, [this, gate] {
      std::lock_guard lock(m_mutex);
      std::erase_if(m_list_listeners, [&](const auto& l) { return l.first == gate; });
    });
    return 0;
  }

  bool has_volume(std::uint32_t id, audio::scope scope, std::uint32_t element) override {
    auto d = find(id);
    // Elements count from 0 for the whole device and from 1 for channels, so a stereo device has
    // 0, 1 and 2.
    return d && in_scope(*d, scope) && element <= d->volume.channels;
  }
  std::optional<float> volume(std::uint32_t id, audio::scope scope, std::uint32_t element) override {
    auto d = find(id);
    // The bound also protects scalar_of, which reads values[element - 1] without a check of its
    // own.
    if (!d || !in_scope(*d, scope) || element > d->volume.channels) return std::nullopt;
    return scalar_of(d->volume, element);
  }
  int set_volume(std::uint32_t id, audio::scope scope, std::uint32_t element, float scalar) override {
    auto d = find(id);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!d || !in_scope(*d, scope) || element > d->volume.channels || !(scalar >= 0 && scalar <= 1)) return -1;
    const pa_volume_t v = static_cast<pa_volume_t>(std::lround(scalar * PA_VOLUME_NORM));
    // Starting from the current volume leaves the other channels as they are when only one is set.
    pa_cvolume cv = d->volume;
    if (element == main_element) {
      // The main element sets all channels alike, so 1.0 and 0.5 set to 0.5 become 0.5 and 0.5;
      // the balance between them is not kept.
      pa_cvolume_set(&cv, cv.channels, v);
    } else {
      cv.values[element - 1] = v;
    }
    // Starts as 0, so an operation that ends without its callback counts as failed.
    reply<int> r{m_connection.get(), 0};
    const bool output = d->output;
    const std::uint32_t index = d->index;
    bool sent = m_connection->run([&](pa_context* c) {
      return output ? pa_context_set_sink_volume_by_index(c, index, &cv, fill_success, &r)
                    : pa_context_set_source_volume_by_index(c, index, &cv, fill_success, &r);
    });
    return sent && r.value ? 0 : -1;
  }

  bool has_mute(std::uint32_t id, audio::scope scope) override {
    auto d = find(id);
    // Each sink and source has a mute switch, so only the direction has to match.
    return d && in_scope(*d, scope);
  }
  std::optional<bool> mute(std::uint32_t id, audio::scope scope) override {
    auto d = find(id);
    if (!d || !in_scope(*d, scope)) return std::nullopt;
    return d->mute;
  }
  int set_mute(std::uint32_t id, audio::scope scope, bool muted) override {
    auto d = find(id);
    if (!d || !in_scope(*d, scope)) return -1;
    reply<int> r{m_connection.get(), 0};
    const bool output = d->output;
    const std::uint32_t index = d->index;
    bool sent = m_connection->run([&](pa_context* c) {
      return output ? pa_context_set_sink_mute_by_index(c, index, muted, fill_success, &r)
                    : pa_context_set_source_mute_by_index(c, index, muted, fill_success, &r);
    });
    return sent && r.value ? 0 : -1;
  }

  std::optional<std::uint32_t> default_device(audio::scope scope) override {
    reply<std::pair<std::string, std::string>> r{m_connection.get(), {}};
    if (!m_connection->run([&](pa_context* c) { return pa_context_get_server_info(c, fill_server, &r); }))
      return std::nullopt;
    // The server names its defaults by device name, not by index, hence the second query to find
    // the object id.
    const std::string& name = scope == scope::output ? r.value.first : r.value.second;
    auto devices = all_devices();
    if (!devices) return std::nullopt;
    // all_devices leaves monitors out, so nullopt is also the answer when the default source is a
    // monitor.
    for (const auto& d : *devices)
      if (d.name == name && in_scope(d, scope)) return object_id(d);
    return std::nullopt;
  }
  int set_default_device(audio::scope scope, std::uint32_t id) override {
    auto d = find(id);
    if (!d || !in_scope(*d, scope)) return -1;
    reply<int> r{m_connection.get(), 0};
    const std::string name = d->name;
    bool sent = m_connection->run([&](pa_context* c) {
      return scope == scope::output ? pa_context_set_default_sink(c, name.c_str(), fill_success, &r)
                                    : pa_context_set_default_source(c, name.c_str(), fill_success, &r);
    });
    return sent && r.value ? 0 : -1;
  }

  int add_property_listener(std::uint32_t id, const property_address& address, property_callback changed,
                            watch_ptr& listener) override {
    // Asked before m_mutex is taken, because find waits for the server.
    auto d = find(id);
    if (!d || !in_scope(*d, address.scope)) return -1;
    auto gate = std::make_shared<detail::listener_gate>();
    {
      std::lock_guard lock(m_mutex);
      // try_emplace keeps values already stored for this device. Overwriting them could hide a
      // change from earlier listeners whose event is still waiting in the queue.
      m_known.try_emplace(id, *d);
      m_listeners.push_back({id, address, std::move(changed), gate});
    }
    listener = std::make_unique<detail::gated_watch>(gate, [this, gate] {
      std::lock_guard lock(m_mutex);
      std::erase_if(m_listeners, [&](const property_listener& l) { return l.gate == gate; });
    });
    return 0;
  }

  std::unique_ptr<level_meter> make_level_meter(const std::string& uid, level_callback levels) override;

  // The input device's source name for a UID, or empty.
  std::string source_of(const std::string& uid) {
    // Each device_uid below is a further query to the server, so this must not run under the
    // loop's lock.
    auto devices = all_devices();
    if (!devices) return {};
    for (const auto& d : *devices)
      if (!d.output && device_uid(object_id(d)) == uid) return d.name;
    return {};
  }

 private:
  struct property_listener {
    std::uint32_t id;
    property_address address;
    property_callback changed;
    std::shared_ptr<detail::listener_gate> gate;
  };

  // A sink belongs to the output scope and a source to the input scope; no device here has both.
  static bool in_scope(const device_info& d, audio::scope scope) { return d.output == (scope == scope::output); }
  static float scalar_of(const pa_cvolume& v, std::uint32_t element) {
    const pa_volume_t raw = element == main_element ? pa_cvolume_max(&v) : v.values[element - 1];
    // The server allows volumes above PA_VOLUME_NORM; they are capped, so 1.5 times the norm reads
    // as 1.0.
    return std::min(1.0f, static_cast<float>(raw) / PA_VOLUME_NORM);
  }

  std::optional<std::vector<device_info>> all_devices() {
    // Both queries append to the same reply: sinks first, then sources. If either cannot be run
    // there is no list at all, rather than half of one.
    reply<std::vector<device_info>> r{m_connection.get(), {}};
    if (!m_connection->run([&](pa_context* c) { return pa_context_get_sink_info_list(c, fill_sink, &r); }))
      return std::nullopt;
    if (!m_connection->run([&](pa_context* c) { return pa_context_get_source_info_list(c, fill_source, &r); }))
      return std::nullopt;
    return std::move(r.value);
  }

  std::optional<device_info> find(std::uint32_t id) {
    reply<std::vector<device_info>> r{m_connection.get(), {}};
    // Id 7 is odd and gives source 3; id 6 is even and gives sink 3.
    const std::uint32_t index = id / 2;
    const bool output = id % 2 == 0;
    if (!m_connection->run([&](pa_context* c) {
          return output ? pa_context_get_sink_info_by_index(c, index, fill_sink, &r)
                        : pa_context_get_source_info_by_index(c, index, fill_source, &r);
        }))
      return std::nullopt;
    // Empty when the server knows no such index, and also for a monitor, which fill_device leaves
    // out.
    if (r.value.empty()) return std::nullopt;
    return r.value.front();
  }

  // On the main loop's thread, under its lock, once the server is ready: its changes are followed
  // from now; a server that came late changes the device list from none to its own.
  void on_ready(pa_context* context, bool late) {
    pa_context_set_subscribe_callback(context, &pulse_audio_system::on_event, this);
    // The operation is not waited for: this runs on the loop's thread, which would wait for
    // itself. Dropping the reference does not cancel it.
    pa_operation* op = pa_context_subscribe(
        context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE), nullptr,
        nullptr);
    if (op) pa_operation_unref(op);
    // For a new device on_change does not use the id, so 0 is only a placeholder; the call makes
    // the list listeners read the list again.
    if (late) m_notifier.post(m_events, [this] { on_change(PA_SUBSCRIPTION_EVENT_NEW, 0); });
  }

  // On the main loop's thread: the work moves to the notification thread.
  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
    auto* system = static_cast<pulse_audio_system*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Only sinks and sources are subscribed to, so whatever is no sink is a source.
    const std::uint32_t id = facility == PA_SUBSCRIPTION_EVENT_SINK ? index * 2 : index * 2 + 1;
    // on_change asks the server and waits for the answer, which on this thread would never come.
    system->m_notifier.post(system->m_events, [system, kind, id] { system->on_change(kind, id); });
  }

  void on_change(unsigned kind, std::uint32_t id) {
    if (kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
      std::vector<std::pair<std::shared_ptr<detail::listener_gate>, std::function<void()>>> list;
      {
        std::lock_guard lock(m_mutex);
        // Old values must not be compared with those of a later device that gets the same id.
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) m_known.erase(id);
        // Copied under the mutex and called without it, so that a listener can add or drop
        // listeners, which takes m_mutex. One dropped in between is held back by its closed gate.
        list = m_list_listeners;
      }
      for (auto& [gate, changed] : list) gate->call(changed);
      return;
    }
    // The values are read now, not when the event was sent. If the volume goes from 0.2 to 0.3 to
    // 0.4 before the first event is handled, the first call sees 0.4 and tells the listeners; the
    // second finds no difference.
    auto now = find(id);
    if (!now) return;
    std::vector<property_listener> due;
    {
      std::lock_guard lock(m_mutex);
      auto known = m_known.find(id);
      if (known == m_known.end()) return;  // nobody listens to this device
      const device_info before = known->second;
      // Stored even when no listener is concerned, so that the next event is compared with these
      // values.
      known->second = *now;
      for (const auto& l : m_listeners) {
        if (l.id != id) continue;
        bool differs = false;
        if (l.address.selector == property::mute) {
          differs = before.mute != now->mute;
        } else if (l.address.element == main_element) {
          // Only the loudest channel counts here: going from 0.8 and 0.5 to 0.8 and 0.3 calls a
          // listener of element 2 but none of element 0.
          differs = pa_cvolume_max(&before.volume) != pa_cvolume_max(&now->volume);
        } else if (l.address.element <= now->volume.channels) {
          // A channel the device did not have before counts as changed; testing that first keeps
          // the comparison off an entry that was not valid. An element beyond the present channels
          // is not told.
          differs = l.address.element > before.volume.channels ||
                    before.volume.values[l.address.element - 1] != now->volume.values[l.address.element - 1];
        }
        if (differs) due.push_back(l);
      }
    }
    // Called without m_mutex, for the same reason as the list listeners; `due` holds copies, so
    // entries erased meanwhile do no harm.
    for (auto& l : due) l.gate->call([&] { l.changed(l.id, l.address); });
  }

  // Shared with the meters, which need it to release their streams. Declared first and so
  // destroyed last.
  std::shared_ptr<connection> m_connection;
  std::mutex m_mutex;
  std::vector<std::pair<std::shared_ptr<detail::listener_gate>, std::function<void()>>> m_list_listeners;
  std::vector<property_listener> m_listeners;
  std::map<std::uint32_t, device_info> m_known;  // the last values seen of listened devices
  // Nothing closes this gate; the notifier needs one for each call, and the listeners' own gates
  // decide who is reached.
  std::shared_ptr<detail::listener_gate> m_events = std::make_shared<detail::listener_gate>();
  // Declared last and so destroyed first: its thread ends while the lists and the connection that
  // on_change uses still exist.
  detail::notifier m_notifier;

  friend class pulse_level_meter;
};

// A peak-detecting record stream on the input device: prepared corked, uncorked by start; its
// blocks of peaks move to the meter's own thread.
class pulse_level_meter final : public level_meter {
 public:
  // The meter shares the connection but only refers to the system, which prepare uses to find its
  // source; prepare therefore needs the system alive.
  pulse_level_meter(pulse_audio_system& system, std::string uid, level_callback levels)
      : m_system(system), m_connection(system.m_connection), m_uid(std::move(uid)), m_levels(std::move(levels)) {}
  ~pulse_level_meter() override {
    // Closed before the loop's lock is taken. A levels callback runs under the gate's mutex and
    // may call stop, which takes the loop's lock; taking the two in the other order here could
    // deadlock.
    m_gate->close();
    if (!m_stream) return;
    std::lock_guard held(m_connection->loop().lock());
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
  }

  bool prepare() override {
    if (m_stream) return true;
    if (!m_connection->ready()) return false;
    // Looked up before the loop's lock is taken, since source_of runs queries that wait for the
    // server.
    const std::string source = m_system.source_of(m_uid);
    if (source.empty()) return false;
    // One channel of floats at 25 a second: with peak detection each sample is the peak of 40 ms
    // of sound.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 25, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Fragments of one sample make the server send each peak as it comes instead of gathering
    // many. The maximum length above is left to the server.
    attr.fragsize = sizeof(float);
    std::unique_lock held(m_connection->loop().lock());
    m_stream = pa_stream_new(m_connection->context(), "Cadro level meter", &spec, nullptr);
    bool ready = false;
    if (m_stream) {
      pa_stream_set_state_callback(m_stream, &pulse_level_meter::on_state, this);
      pa_stream_set_read_callback(m_stream, &pulse_level_meter::on_read, this);
      // Corked from the start, the stream delivers nothing until start; it is also kept from being
      // moved to another source, so the levels stay those of this device.
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                        PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
      if (pa_stream_connect_record(m_stream, source.c_str(), &attr, flags) >= 0) {
        for (;;) {
          const pa_stream_state_t state = pa_stream_get_state(m_stream);
          if (state == PA_STREAM_READY) {
            ready = true;
            break;
          }
          if (!PA_STREAM_IS_GOOD(state)) break;
          // on_state signals each change of the stream's state; the wait gives up the lock so that
          // the loop can bring it.
          m_connection->loop().wait(held);
        }
      }
      if (!ready) {
        util::log_warn("[Audio] level meter of %s not opened: %s\n", source.c_str(),
                       pa_strerror(pa_context_errno(m_connection->context())));
        // Callbacks go before the disconnect, which changes the state once more. The null pointer
        // lets a later prepare try again and keeps the destructor from releasing the stream twice.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
      }
    }
    return ready;
  }

  void start() override {
    if (!m_stream) return;
    {
      // The flags are set before the stream is uncorked, so that its first block is not dropped.
      // The gate's mutex is released before cork takes the loop's lock.
      std::lock_guard lock(m_gate->mutex);
      m_running = true;
      m_started = true;
    }
    cork(false);
  }
  void stop() override {
    {
      // Once the flags are down no level is handed out, also not from blocks that arrive before
      // the server has corked the stream.
      std::lock_guard lock(m_gate->mutex);
      m_running = false;
      m_started = false;
    }
    if (m_stream) cork(true);
  }

 private:
  void cork(bool corked) {
    std::lock_guard held(m_connection->loop().lock());
    // Not waited for, so this does not block on the server; releasing the operation leaves it
    // running.
    if (pa_operation* op = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
  }
  static void on_state(pa_stream*, void* self) { static_cast<pulse_level_meter*>(self)->m_connection->signal(); }
  static void on_read(pa_stream* stream, std::size_t, void* self) {
    auto* meter = static_cast<pulse_level_meter*>(self);
    const void* data = nullptr;
    std::size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &length) < 0) return;
      // Length 0 means that the buffer is empty, and then there is nothing to drop.
      if (length == 0) break;
      // Null data with a length is a gap in the recording: it gives no level but must still be
      // dropped, or the next peek would return it again.
      if (data != nullptr) {
        const auto* samples = static_cast<const float*>(data);
        const std::size_t n = length / sizeof(float);
        float peak = 0;
        float sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
          // Samples may be negative, and levels are amplitudes: a block of 0.2 and -0.6 gives a
          // peak of 0.6 and an average of 0.4.
          const float a = std::fabs(samples[i]);
          peak = std::max(peak, a);
          sum += a;
        }
        const float average = n ? sum / static_cast<float>(n) : 0;
        if (n && meter->m_started) {
          // Runs later under the gate's mutex, where m_running tells whether the meter was stopped
          // since; m_started above only keeps needless calls out of the queue.
          meter->m_thread.post(meter->m_gate, [meter, average, peak] {
            if (meter->m_running) meter->m_levels(average, peak);
          });
        }
      }
      pa_stream_drop(stream);
    }
  }

  pulse_audio_system& m_system;
  std::shared_ptr<connection> m_connection;
  std::string m_uid;
  level_callback m_levels;
  pa_stream* m_stream = nullptr;
  std::shared_ptr<detail::listener_gate> m_gate = std::make_shared<detail::listener_gate>();
  bool m_running = false;  // under the gate's mutex
  std::atomic<bool> m_started{false};  // the same, read where the samples arrive
  detail::notifier m_thread{"the audio layer's level meter", "its levels"};
};

std::unique_ptr<level_meter> pulse_audio_system::make_level_meter(const std::string& uid, level_callback levels) {
  return std::make_unique<pulse_level_meter>(*this, uid, std::move(levels));
}

}  // namespace

// The constructor waits until the server is ready or has failed, unless the loop's thread is
// refused. Without a server the result is still a system, one with no devices.
std::shared_ptr<audio_system> make_native_audio_system() { return std::make_shared<pulse_audio_system>(); }

}  // namespace hvx::platform::audio
