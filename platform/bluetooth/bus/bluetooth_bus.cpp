// Bluetooth devices of the device bus: classic devices with SDP and RFCOMM, and LE
// peripherals behind a GATT central with its own serial queue.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio.hpp>

#include "common/util/log.h"
#include "common/util/strings.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/bus/client.hpp"
#include "platform/bus/watch.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::platform::bluetooth {
namespace {

using hvx::util::to_lower;

constexpr long long default_mtu = 990;  // the emulator's too, for an answer without one

// The platform's code of a refused request: the emulator's, or the general error.
int code_of(const bus::answer& a) { return a.code ? a.code : general_error; }

// A property that is missing or not text reads as an empty string, so the comparisons with
// addresses and identifiers below need no check of their own.
std::string property_text(const bus::bus_device& d, const char* key) {
  return bus::text_member(d.node.properties, key).value_or("");
}

// A device that gives no "connected" property is connected while it is on the bus.
bool connected_property(const bus::bus_device& d) {
  auto it = d.node.properties.find("connected");
  // Only an explicit false means disconnected; a value of another type, such as the text "false",
  // counts as connected too.
  return it == d.node.properties.end() || !it->is_boolean() || it->get<bool>();
}

// The "services" of an LE peripheral's description: the objects of the list, if it is one.
std::vector<nlohmann::json> services_of(const bus::bus_device& d) {
  std::vector<nlohmann::json> services;
  auto list = d.node.properties.find("services");
  if (list == d.node.properties.end() || !list->is_array()) return services;
  for (const auto& s : *list)
    if (s.is_object()) services.push_back(s);
  return services;
}

// Address and name are copies from the moment the object was made, while the connected state is
// looked up on the bus at each call. The object keeps its client alive and sends all its requests
// through that one, even when the service has moved on to another connection.
class bus_classic_device final : public classic_device {
 public:
  bus_classic_device(std::shared_ptr<bus::client> client, std::string id, std::string address, std::string name)
      : m_client(std::move(client)), m_id(std::move(id)), m_address(std::move(address)), m_name(std::move(name)) {}

  const std::string& id() const { return m_id; }
  std::string address_string() const override { return m_address; }

  // A refused request gives no value at all. A record that lacks one of the two ids still gives a
  // result, with -1 in that place.
  std::optional<pnp_information> cached_pnp_information() override {
    auto a = m_client->request({{"op", "bt_sdp_record"}, {"device", m_id}, {"service", "pnp"}});
    if (!a.ok()) return std::nullopt;
    return pnp_information{static_cast<int>(bus::int_member(a.data, "vendor_id").value_or(-1)),
                           static_cast<int>(bus::int_member(a.data, "product_id").value_or(-1))};
  }

  std::optional<std::uint8_t> cached_serial_port_channel() override {
    auto a = m_client->request({{"op", "bt_sdp_record"}, {"device", m_id}, {"service", "serial_port"}});
    auto channel = a.ok() ? bus::int_member(a.data, "channel") : std::nullopt;
    if (!channel) return std::nullopt;
    return static_cast<std::uint8_t>(*channel);
  }

  int perform_sdp_query(std::function<void(int)> done) override {
    // Held over the watch's exchange and the request together, so that two callers cannot mix: the
    // refusal of one would otherwise drop the watch of the other.
    std::lock_guard lock(m_mutex);
    std::string id = m_id;
    // One query at a time per object; the watch ends with the object.
    m_query_watch = m_client->watch_event("sdp_query_complete", [id, done](const nlohmann::json& e) {
      // The event is heard for every device on the bus, hence the comparison of ids. A completion
      // without a status counts as 0, success.
      if (bus::text_member(e, "device") == id && done) done(static_cast<int>(bus::int_member(e, "status").value_or(0)));
    });
    auto a = m_client->request({{"op", "bt_sdp_query"}, {"device", m_id}});
    if (!a.ok()) {
      // The return value alone tells of a refused query; without the watch, a later completion for
      // this device does not call done as well.
      m_query_watch.reset();
      return code_of(a);
    }
    return 0;
  }

  std::string name() const override { return m_name; }
  bool is_connected() const override {
    // A device that has left the bus is not found and so counts as disconnected, as does an id
    // that now belongs to another kind of device.
    auto d = m_client->find(m_id);
    return d && d->kind == "bluetooth" && connected_property(*d);
  }
  int open_connection() override { return code_or_zero(m_client->request({{"op", "bt_connect"}, {"device", m_id}})); }
  int close_connection() override { return code_or_zero(m_client->request({{"op", "bt_disconnect"}, {"device", m_id}})); }

 private:
  static int code_or_zero(const bus::answer& a) { return a.ok() ? 0 : code_of(a); }

  std::shared_ptr<bus::client> m_client;
  std::string m_id;
  std::string m_address;
  std::string m_name;
  std::mutex m_mutex;
  bus::subscription_ptr m_query_watch;
};

// An open channel owns its handle: is_open() follows the handle, and close() ends it while the
// object itself can live on. Incoming data and the closing are not seen here; they go to the event
// callback that open_rfcomm() gave to the client.
class bus_rfcomm_channel final : public rfcomm_channel {
 public:
  bus_rfcomm_channel(std::shared_ptr<bus::client> client, bus::open_handle handle, std::uint16_t mtu)
      : m_client(std::move(client)), m_handle(std::move(handle)), m_mtu(mtu) {}

  std::uint16_t mtu() const override { return m_mtu; }
  int write_sync(std::span<const std::uint8_t> piece) override { return write_sync(piece, nullptr); }
  int write_sync(std::span<const std::uint8_t> piece, const abandon_check& abandoned) override {
    nlohmann::json request{{"op", "rfcomm_write"}, {"handle", m_handle.number()}, {"data", to_hex(piece)}};
    // What the device sends back before the write's answer is taken on this thread when the
    // user allows it, else by the reader thread.
    auto a = m_deliver_on_writer ? m_client->request_and_read(std::move(request), bus::client::default_timeout,
                                                              m_handle.number(), abandoned)
                                 : m_client->request(std::move(request), bus::client::default_timeout, abandoned);
    // A refusal without a code of its own becomes general_error, so a failed write cannot be
    // mistaken for 0.
    return a.ok() ? 0 : code_of(a);
  }
  void deliver_on_writer(bool on) override { m_deliver_on_writer = on; }
  bool is_open() const override { return static_cast<bool>(m_handle); }
  void close() override { m_handle.close(); }

 private:
  std::shared_ptr<bus::client> m_client;
  bus::open_handle m_handle;
  std::uint16_t m_mtu;
  // Atomic because the choice may be changed on one thread while another is writing; each write
  // reads it once, at its start.
  std::atomic<bool> m_deliver_on_writer{false};
};

class bus_classic_service final : public classic_service {
 public:
  explicit bus_classic_service(bus::client_source source) : m_source(std::move(source)) {}

  // Without a connection now, the watch waits for one and then announces every connected device
  // (bus::client_source).
  watch_ptr register_connect(device_callback on_connect) override {
    // The watch is in place before the present devices are listed below, so one that arrives in
    // between is not missed. Such a device can be announced twice, but object_for() then names the
    // same object both times.
    auto watch = m_source.watch_devices_with_client(
        "bluetooth",
        [this, on_connect](const std::shared_ptr<bus::client>& c, const bus::bus_device& d) {
          if (connected_property(d)) on_connect(object_for(c, d));
        },
        nullptr);
    if (auto client = current()) {
      for (const auto& d : client->devices("bluetooth"))
        if (connected_property(d)) on_connect(object_for(client, d));
    }
    return bus::as_watch(std::move(watch));
  }

  watch_ptr register_disconnect(const classic_device_ptr& device, device_callback on_disconnect) override {
    auto* bus_device = dynamic_cast<bus_classic_device*>(device.get());
    auto client = current();
    // Without a connection, or for a null device or one of another implementation, the caller
    // still gets a token, but no watch stands behind it.
    if (!client || !bus_device) return std::make_unique<watch_token>();
    // Held weakly, so that waiting for the disconnect does not keep the device object alive.
    std::weak_ptr<classic_device> weak = device;
    std::string id = bus_device->id();
    return bus::as_watch(client->watch_devices("bluetooth", nullptr, [this, weak, id, on_disconnect](const bus::bus_device& d) {
      if (d.id != id) return;
      // The service's own reference goes first, so on_disconnect runs only if someone else still
      // holds the object. A device that comes back later gets a new object, with its address and
      // name read afresh.
      forget(d.node.id);
      if (auto object = weak.lock()) on_disconnect(object);
    }));
  }

  // The bus knows devices by id, so the address is first looked up among the present ones, and the
  // first match is taken. Every failure returns a nonzero code before channel is assigned, which
  // leaves the caller's pointer as it was.
  int open_rfcomm(const std::string& address, std::uint8_t channel_id, rfcomm_events events,
                  std::unique_ptr<rfcomm_channel>& channel) override {
    auto client = current();
    if (!client) return general_error;
    std::string id;
    for (const auto& d : client->devices("bluetooth"))
      if (same_address(property_text(d, "address"), address)) {
        id = d.id;
        break;
      }
    if (id.empty()) return general_error;
    bus::open_handle handle;
    auto a = client->open({{"op", "rfcomm_open"}, {"device", id}, {"channel", channel_id}}, "rfcomm_close",
                            [events](const nlohmann::json& e) {
                              // One handler takes all events of the handle and tells them apart by
                              // name. Data that cannot be read as bytes is dropped, other events
                              // are ignored, and either callback may be empty.
                              const std::string name = bus::text_member(e, "event").value_or("");
                              if (name == "rfcomm_data") {
                                auto bytes = bus::bytes_member(e, "data");
                                if (bytes && events.data) events.data(std::move(*bytes));
                              } else if (name == "closed") {
                                if (events.closed) events.closed();
                              }
                            },
                            handle);
    if (!a.ok()) return code_of(a);
    // The clamp comes before the cast to 16 bits, so the value cannot wrap: 70000 becomes 65535
    // where the cast alone would give 4464. An answer of 0 becomes 1, so a writer that splits its
    // data by the MTU still has pieces to send.
    auto mtu = std::clamp<long long>(bus::int_member(a.data, "mtu").value_or(default_mtu), 1, UINT16_MAX);
    channel = std::make_unique<bus_rfcomm_channel>(client, std::move(handle), static_cast<std::uint16_t>(mtu));
    return 0;
  }

  // Gives the object that the connect notifications name, or makes and keeps it if there is none
  // yet. The connected property is not looked at.
  classic_device_ptr device_with_address(const std::string& address) override {
    auto client = current();
    if (!client) return nullptr;
    for (const auto& d : client->devices("bluetooth"))
      if (same_address(property_text(d, "address"), address)) return object_for(client, d);
    return nullptr;
  }

 private:
  // The connection of this call; the objects of devices seen through an earlier one are forgotten.
  std::shared_ptr<bus::client> current() {
    auto client = m_source.get();
    std::lock_guard lock(m_mutex);
    // Each object holds the client it was made with, so a kept one would go on talking to the old
    // connection. Because m_last owns the earlier client, a new one cannot have the same pointer
    // by chance.
    if (client != m_last) {
      m_objects.clear();
      m_last = client;
    }
    return client;
  }
  // One object per present bus device, so repeated notifications name the same object.
  classic_device_ptr object_for(const std::shared_ptr<bus::client>& client, const bus::bus_device& d) {
    // The search and the insertion share one lock; otherwise two threads that see the same device
    // at once could each make an object for it.
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(d.node.id);
    if (it != m_objects.end()) return it->second;
    auto object = std::make_shared<bus_classic_device>(client, d.id, property_text(d, "address"), property_text(d, "name"));
    m_objects[d.node.id] = object;
    return object;
  }
  void forget(std::uint64_t node_id) {
    std::lock_guard lock(m_mutex);
    m_objects.erase(node_id);
  }

  bus::client_source m_source;
  // Guards m_last and m_objects. It is not held while a user's callback runs, so a callback may
  // call back into the service.
  std::mutex m_mutex;
  std::shared_ptr<bus::client> m_last;
  // Keyed by the bus node's number, not by the device id. The entries own their objects until the
  // device's disconnect watch or a change of connection removes them.
  std::map<std::uint64_t, classic_device_ptr> m_objects;
};

// All calls to the delegate are tasks in m_queue, which a single thread runs, so they come one at
// a time and in the order they were posted. Bus callbacks only post. Connecting and discovery run
// whole on the queue, while scan, notify and write requests go out on the caller's thread.
class bus_gatt_central final : public gatt_central {
 public:
  // A null client is allowed: the state is then unsupported, lists are empty, connecting fails
  // through the delegate and writes return false. The work guard keeps run() from returning
  // whenever the queue is empty.
  bus_gatt_central(std::shared_ptr<bus::client> client, central_delegate& delegate)
      : m_client(std::move(client)), m_delegate(delegate), m_work(boost::asio::make_work_guard(m_queue)) {
    nlohmann::json hello = m_client ? m_client->hello() : nlohmann::json::object();
    // When the greeting has no "bluetooth" part, or there is no client, this is an empty object
    // and the defaults below apply.
    nlohmann::json bt = hello.contains("bluetooth") ? hello["bluetooth"] : nlohmann::json::object();
    m_state = m_client ? static_cast<central_state>(bus::int_member(bt, "state").value_or(5)) : central_state::unsupported;
    m_authorization = static_cast<authorization>(bus::int_member(bt, "authorization").value_or(3));
    // While the system refuses the queue's thread, the delegate's calls wait in the queue.
    using outcome = hvx::util::thread_start_retry::outcome;
    m_start = std::make_unique<hvx::util::thread_start_retry>(
        "the Bluetooth LE central's queue", "its calls", [this](std::string& refusal) {
          std::lock_guard lock(m_start_mutex);
          // Checked under the lock that close() takes to set the flag, so a late attempt cannot
          // start a thread after close() has gone on to join.
          if (m_closed) return outcome::unwanted;
          return hvx::util::try_start_thread(m_thread, [this] { m_queue.run(); }, &refusal) ? outcome::started
                                                                                              : outcome::refused;
        });
    // Posted and not called directly, so the delegate is not entered from within the constructor.
    // As the first task in the queue, it comes before any other call to the delegate.
    post([this] { m_delegate.on_state(m_state); });
  }

  ~bus_gatt_central() override {
    // First ends the queue, so no task works on the links while they are cleared. The scan watch
    // must end here as well, before the members go, since its callback posts into m_queue.
    close();
    // Declared outside the block, so the watch ends after the lock is released.
    bus::subscription_ptr scan;
    {
      std::lock_guard lock(m_mutex);
      m_links.clear();
      scan = std::move(m_scan_watch);
    }
  }

  // May be called again, as the destructor does: each step then finds nothing left to do. It must
  // not be called from a delegate call, because the queue's thread would then have to join itself.
  void close() override {
    {
      // Released before the retry is ended below, since an attempt to start the thread takes the
      // same lock.
      std::lock_guard lock(m_start_mutex);
      m_closed = true;
    }
    // The retry goes before the join, so that nothing else touches m_thread from here on.
    m_start.reset();
    m_work.reset();
    m_queue.stop();  // queued delegate calls are dropped; a running one ends first
    if (m_thread.joinable()) m_thread.join();
  }

  authorization authorization_status() const override { return m_authorization; }
  central_state state() const override { return m_state; }

  // An empty list of services matches no device here, unlike in discover_services(), where it asks
  // for all. UUIDs are compared without regard to case, and a device that offers several of the
  // wanted services is listed once.
  std::vector<std::string> retrieve_connected_peripherals(const std::vector<std::string>& services) override {
    std::vector<std::string> result;
    if (!m_client) return result;
    for (const auto& d : m_client->devices("ble")) {
      bool offers = false;
      for (const auto& s : services_of(d))
        for (const auto& wanted : services) offers |= to_lower(bus::text_member(s, "uuid").value_or("")) == to_lower(wanted);
      if (offers) result.push_back(property_text(d, "identifier"));
    }
    return result;
  }

  // The emulator's advertisements while the scan runs: its present LE devices that advertise,
  // then each one that arrives.
  void scan(const std::vector<std::string>& services) override {
    if (!m_client) return;
    {
      std::lock_guard lock(m_mutex);
      // The watch is set before the request, since the present devices may advertise as soon as
      // the scan starts. A second scan keeps the watch it finds and only sends its own list of
      // services, so one advertisement does not reach the delegate twice.
      if (!m_scan_watch)
        m_scan_watch = m_client->watch_event("ble_advertisement", [this](const nlohmann::json& e) {
          std::string peripheral = bus::text_member(e, "identifier").value_or("");
          std::string name = bus::text_member(e, "name").value_or("");
          // Moves the call from the bus's thread to the queue; an advertisement without an
          // identifier is dropped, as nothing could connect to it.
          if (!peripheral.empty()) post([this, peripheral, name] { m_delegate.on_discovered(peripheral, name); });
        });
    }
    auto a = m_client->request({{"op", "ble_scan"}, {"services", services}});
    if (!a.ok()) util::log_debug("[GATT bus] scan not taken: %s\n", a.error.c_str());
  }

  // A discovery that was already posted when the watch ends stays in the queue, so the delegate
  // can still hear of a peripheral after this returns.
  void stop_scan() override {
    if (!m_client) return;
    m_client->request({{"op", "ble_stop_scan"}});
    bus::subscription_ptr gone;  // ended outside the lock: it waits for a running callback
    {
      std::lock_guard lock(m_mutex);
      gone = std::move(m_scan_watch);
    }
  }

  void connect(const std::string& peripheral) override {
    // The caller does not wait for the connection: its outcome reaches the delegate as either
    // on_connected or on_connect_failed. Without a client, find() gives nothing, so m_client is
    // not used below.
    post([this, peripheral] {
      auto device = find(peripheral);
      if (!device) {
        m_delegate.on_connect_failed(peripheral);
        return;
      }
      bus::open_handle handle;
      // Events may arrive before the handle is stored. They are only posted, and the queue is busy
      // with this task, so a notification or a closing is handled after the link is in m_links and
      // on_connected has been told.
      auto a = m_client->open({{"op", "gatt_connect"}, {"device", device->id}}, "gatt_close",
                              [this, peripheral](const nlohmann::json& e) { on_event(peripheral, e); }, handle);
      if (!a.ok()) {
        m_delegate.on_connect_failed(peripheral);
        return;
      }
      bus::open_handle replaced;  // closed outside the lock
      {
        std::lock_guard lock(m_mutex);
        // For a first connection the map makes an empty handle here, and that is what comes out.
        // For a repeated one it is the earlier link, which the new one replaces in a single step.
        replaced = std::exchange(m_links[peripheral], std::move(handle));
      }
      m_delegate.on_connected(peripheral);
    });
  }

  // Answered from the device's description on the bus, without a request to the device. A
  // peripheral that is gone gives an empty list, so the delegate gets its answer in any case.
  void discover_services(const std::string& peripheral, const std::vector<std::string>& services) override {
    post([this, peripheral, services] {
      std::vector<std::string> found;
      if (auto device = find(peripheral))
        for (const auto& s : services_of(*device)) {
          std::string uuid = bus::text_member(s, "uuid").value_or("");
          if (services.empty()) found.push_back(uuid);  // an empty list asks for all
          // The device's own spelling is reported, not the caller's: wanted "180f" finds and
          // returns "180F". A UUID given twice in the list is reported twice.
          for (const auto& wanted : services)
            if (to_lower(uuid) == to_lower(wanted)) found.push_back(uuid);
        }
      m_delegate.on_services(peripheral, found);
    });
  }

  void discover_characteristics(const std::string& peripheral, const std::string& service,
                                const std::vector<std::string>& characteristics) override {
    post([this, peripheral, service, characteristics] {
      std::vector<characteristic_info> found;
      if (auto device = find(peripheral))
        for (const auto& s : services_of(*device)) {
          // No break after a match: if the description holds the same service twice, the
          // characteristics of both go into one answer.
          if (to_lower(bus::text_member(s, "uuid").value_or("")) != to_lower(service)) continue;
          auto list = s.find("characteristics");
          if (list == s.end() || !list->is_array()) continue;
          for (const auto& c : *list) {
            // Entries that are not text are skipped, and as with the services an empty list asks
            // for all of them.
            if (c.is_string() && characteristics.empty()) found.push_back({c.get<std::string>(), false});
            for (const auto& wanted : characteristics)
              if (c.is_string() && to_lower(c.get<std::string>()) == to_lower(wanted)) found.push_back({c.get<std::string>(), false});
          }
        }
      m_delegate.on_characteristics(peripheral, service, found);
    });
  }

  // Sent at once, so requests to one peripheral reach it in the order they were made.
  void set_notify(const std::string& peripheral, const std::string& characteristic, bool enabled) override {
    int handle = handle_of(peripheral);
    // Links come only from a successful connect, so without a client there is none and m_client is
    // not reached. The same check protects the write below.
    if (handle < 0) return;
    m_client->request({{"op", "gatt_notify"}, {"handle", handle}, {"characteristic", characteristic}, {"enable", enabled}});
  }

  bool write_without_response(const std::string& peripheral, const std::string& characteristic,
                              std::span<const std::uint8_t> value) override {
    return write_without_response(peripheral, characteristic, value, nullptr);
  }
  // False means only that there is no link to the peripheral. A write that the bus refuses or that
  // is abandoned is logged and still returns true, since this kind of write promises no
  // confirmation.
  bool write_without_response(const std::string& peripheral, const std::string& characteristic,
                              std::span<const std::uint8_t> value, const abandon_check& abandoned) override {
    int handle = handle_of(peripheral);
    if (handle < 0) return false;
    auto a = m_client->request(
        {{"op", "gatt_write"}, {"handle", handle}, {"characteristic", characteristic}, {"data", to_hex(value)}},
        bus::client::default_timeout, abandoned);
    if (!a.ok()) util::log_debug("[GATT bus] write not taken: %s\n", a.error.c_str());
    return true;
  }

 private:
  // Never runs the task inside the call, not even on the queue's own thread. A delegate can
  // therefore ask for a connection or a discovery from within one of its calls without being
  // entered again.
  void post(std::function<void()> task) { boost::asio::post(m_queue, std::move(task)); }

  std::optional<bus::bus_device> find(const std::string& peripheral) {
    if (!m_client) return std::nullopt;
    for (auto& d : m_client->devices("ble"))
      if (property_text(d, "identifier") == peripheral) return d;
    return std::nullopt;
  }

  // Gives -1 for a peripheral without a link. The number is copied out under the lock, so the
  // request that uses it runs without holding up the queue's tasks.
  int handle_of(const std::string& peripheral) {
    std::lock_guard lock(m_mutex);
    auto it = m_links.find(peripheral);
    return it == m_links.end() ? -1 : it->second.number();
  }

  // Takes the texts and bytes out of the event before posting, because the event is only lent for
  // the time of this call.
  void on_event(const std::string& peripheral, const nlohmann::json& e) {
    const std::string name = bus::text_member(e, "event").value_or("");
    if (name == "gatt_notification") {
      auto bytes = bus::bytes_member(e, "data");
      if (!bytes) return;
      std::string characteristic = bus::text_member(e, "characteristic").value_or("");
      post([this, peripheral, characteristic, value = std::move(*bytes)] { m_delegate.on_value(peripheral, characteristic, value); });
    } else if (name == "closed") {
      post([this, peripheral] {
        // Declared outside the lock, so the handle is destroyed after it is released. It stays
        // empty if the link is no longer in the map, and the delegate hears of the disconnect all
        // the same.
        bus::open_handle gone;
        {
          std::lock_guard lock(m_mutex);
          if (auto it = m_links.find(peripheral); it != m_links.end()) {
            gone = std::move(it->second);
            m_links.erase(it);
          }
        }
        gone.forget();  // the emulator closed it already
        m_delegate.on_disconnected(peripheral);
      });
    }
  }

  std::shared_ptr<bus::client> m_client;
  // Not owned: the delegate must live until close() has returned, as a queued call may use it
  // until then.
  central_delegate& m_delegate;
  // The state and the authorization are set in the constructor and not changed later, so any
  // thread can read them without a lock.
  central_state m_state;
  authorization m_authorization;
  boost::asio::io_context m_queue;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::mutex m_start_mutex;  // over the thread's start and the close
  bool m_closed = false;
  std::thread m_thread;
  std::unique_ptr<hvx::util::thread_start_retry> m_start;
  // Over m_links and m_scan_watch. It is held for short steps only, not during a request or a call
  // to the delegate.
  std::mutex m_mutex;
  std::map<std::string, bus::open_handle> m_links;
  bus::subscription_ptr m_scan_watch;
};

class bus_bluetooth_system final : public bluetooth_system {
 public:
  explicit bus_bluetooth_system(const bus::client_source& source)
      : m_source(source), m_classic(std::make_shared<bus_classic_service>(source)) {}
  // Every caller shares one service, so they also share its device objects.
  std::shared_ptr<classic_service> classic() override { return m_classic; }
  // A central works through the connection in place when it is made.
  std::unique_ptr<gatt_central> make_central(central_delegate& delegate) override {
    // Unlike the classic service, a central does not move to a later connection. If there is none
    // at this moment, it reports the unsupported state for its whole life.
    return std::make_unique<bus_gatt_central>(m_source.get(), delegate);
  }

 private:
  bus::client_source m_source;
  std::shared_ptr<classic_service> m_classic;
};

}  // namespace

std::shared_ptr<bluetooth_system> make_bus_bluetooth_system(std::shared_ptr<bus::client> client) {
  // The result is dropped: the call is made for its message alone, and the system below still gets
  // a source built from the null client.
  if (!client) bus::client::given_or_shared(nullptr, "Bluetooth");  // says so when there is no bus now
  return std::make_shared<bus_bluetooth_system>(bus::client_source(std::move(client)));
}

}  // namespace hvx::platform::bluetooth
