// The native Bluetooth backend. Classic devices are BlueZ's Device1 objects on the system bus
// (address, name, connected state, Connect and Disconnect, the PnP identity of its Modalias);
// SDP records are read and RFCOMM channels opened with libbluetooth's sockets; the GATT central
// works on BlueZ's GATT objects. A machine without BlueZ or without an adapter has no devices,
// and its central reports Bluetooth as unsupported, without a word in the log.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <systemd/sd-bus.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/util/asking_wait.h"
#include "common/util/log.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hvx::platform::bluetooth {

// Both texts are folded character by character: '-' becomes ':' and letters become lower case, so
// "AA-0B" equals "aa:0b". The length check comes first, so a form without separators does not
// match one that has them. Empty texts do not match even each other, which keeps an object without
// an address from being taken for a device. The form of the address itself is not checked here;
// parse_address does that.
bool same_address(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] == '-' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    const char y = b[i] == '-' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return false;
  }
  return true;
}

namespace {

// The well-known bus name that the method calls are sent to and that the signal matches use as
// sender.
constexpr const char* bluez = "org.bluez";
constexpr const char* device_interface = "org.bluez.Device1";
// The largest piece a caller may hand to write_sync, as mtu() reports it. It is a fixed number,
// not one read from the socket, and write_sync itself does not check the size.
constexpr std::uint16_t rfcomm_mtu = 990;

// The address in libbluetooth's form; false for a text that is not six hexadecimal fields.
bool parse_address(const std::string& text, bdaddr_t& address) {
  // libbluetooth's text functions take ':' between the fields, so the dashes are replaced in a
  // copy first. The length must be 17, six fields of two digits and five separators, before bachk
  // looks at the shape.
  std::string colons = text;
  for (char& c : colons)
    if (c == '-') c = ':';
  if (colons.size() != 17 || bachk(colons.c_str()) < 0) return false;
  return str2ba(colons.c_str(), &address) == 0;
}

// One connection to the system bus per call: the calls are rare and come from any thread.
struct system_bus {
  // Null when the bus could not be opened. Callers test the object through operator bool before
  // they use this pointer, and the destructor skips the close then.
  sd_bus* bus = nullptr;
  system_bus() {
    if (sd_bus_open_system(&bus) < 0) bus = nullptr;
  }
  ~system_bus() {
    // Flushes what is still queued, closes the connection and drops the reference, so messages and
    // slots made on this bus must not be used after the scope ends.
    if (bus) sd_bus_flush_close_unref(bus);
  }
  explicit operator bool() const { return bus != nullptr; }
};

// One property value of a BlueZ object, of the types the layer reads.
struct value {
  // Stays 0 when the variant had a type that read_variant skips. The property is then still
  // present in the map with empty contents, so a reader that depends on the contents checks this
  // first, as on_change does for 'b' and on_properties_changed for 'y'.
  char type = 0;  // 's', 'o', 'b', 'a' (as) or 'y' (ay)
  std::string text;
  bool flag = false;
  std::vector<std::string> texts;
  std::vector<std::uint8_t> bytes;
};
using properties = std::map<std::string, value>;
// One entry of BlueZ's object listing: the object path and, by interface name, the properties of
// each interface it has. One path can carry several interfaces.
struct bluez_object {
  std::string path;
  std::map<std::string, properties> interfaces;
  // Null when the object lacks the interface. The pointer goes into this object's map, so it is
  // valid just as long as the object is; callers use it inside the loop over the listing.
  const properties* interface(const char* name) const {
    auto it = interfaces.find(name);
    return it == interfaces.end() ? nullptr : &it->second;
  }
};

// A missing key gives the empty text, the same as a property that is present but empty. Callers
// treat both as "not known".
std::string text_of(const properties& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() ? std::string() : it->second.text;
}
// A missing key counts as false, so a device that lists no "Connected" property is taken as not
// connected.
bool flag_of(const properties& p, const char* key) {
  auto it = p.find(key);
  return it != p.end() && it->second.flag;
}

// Reads one variant of a type the layer knows; skips any other.
int read_variant(sd_bus_message* m, value& v) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  const std::string type = contents ? contents : "";
  if (type == "s" || type == "o") {
    const char* text = nullptr;
    if ((r = sd_bus_message_read(m, "v", type.c_str(), &text)) < 0) return r;
    v.type = type[0];
    // `text` points into the message and lives as long as the message does, so it is copied here.
    v.text = text;
  } else if (type == "b") {
    int flag = 0;
    if ((r = sd_bus_message_read(m, "v", "b", &flag)) < 0) return r;
    v.type = 'b';
    v.flag = flag != 0;
  } else if (type == "as") {
    if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0) return r;
    char** list = nullptr;
    if ((r = sd_bus_message_read_strv(m, &list)) < 0) return r;
    // sd_bus_message_read_strv hands the array and each string in it to the caller; both levels
    // are freed here after the copy.
    for (char** it = list; it && *it; ++it) {
      v.texts.emplace_back(*it);
      std::free(*it);
    }
    std::free(list);
    v.type = 'a';
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  } else if (type == "ay") {
    if ((r = sd_bus_message_enter_container(m, 'v', "ay")) < 0) return r;
    const void* data = nullptr;
    size_t size = 0;
    if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0) return r;
    v.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    v.type = 'y';
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  } else {
    // Skipping leaves `v` untouched with type 0 but still moves the read position past the
    // variant, so the properties after it are read correctly.
    return sd_bus_message_skip(m, "v");
  }
  return 0;
}

// An a{sv} of properties.
int read_properties(sd_bus_message* m, properties& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Entering a container gives a positive number for an entry, 0 at the end of the array and a
  // negative one for an error. The loop ends on both of the last two, so the sign is tested again
  // after it.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    value v;
    if ((r = read_variant(m, v)) < 0) return r;
    // The key is stored even when its value was skipped as an unknown type. on_device_changed
    // relies on this: it tests whether "RSSI" is present, though RSSI is a 16-bit integer that
    // read_variant does not read.
    out[key] = std::move(v);
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Every object BlueZ has, with its interfaces' properties; empty without BlueZ.
std::vector<bluez_object> bluez_objects(sd_bus* bus) {
  std::vector<bluez_object> objects;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus, bluez, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error, &reply, "");
  sd_bus_error_free(&error);
  if (r < 0) return objects;
  // Releases the reply on each early return, so the error paths in the loops below need no cleanup
  // of their own.
  auto fail = [&] {
    sd_bus_message_unref(reply);
    return std::vector<bluez_object>{};
  };
  if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") < 0) return fail();
  while ((r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || sd_bus_message_enter_container(reply, 'a', "{sa{sv}}") < 0) return fail();
    bluez_object object;
    object.path = path;
    while ((r = sd_bus_message_enter_container(reply, 'e', "sa{sv}")) > 0) {
      const char* interface = nullptr;
      if (sd_bus_message_read(reply, "s", &interface) < 0) return fail();
      if (read_properties(reply, object.interfaces[interface]) < 0 || sd_bus_message_exit_container(reply) < 0) return fail();
    }
    // Two exits: the first leaves the object's array of interfaces, the second its dictionary
    // entry. Without both, the next turn of the loop would try to read an object from inside the
    // last one.
    if (r < 0 || sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0) return fail();
    objects.push_back(std::move(object));
  }
  sd_bus_message_unref(reply);
  return objects;
}

// A snapshot of one Device1 object at the time of the listing; nothing refreshes it later. The
// path is what later calls to the device are addressed to.
struct device_record {
  std::string path;
  std::string address;
  std::string name;
  bool connected = false;
  std::string modalias;
};

// Every Device1 object BlueZ has; empty without BlueZ.
std::vector<device_record> bluez_devices() {
  std::vector<device_record> devices;
  system_bus bus;
  if (!bus) return devices;
  for (const auto& o : bluez_objects(bus.bus))
    if (const properties* d = o.interface(device_interface)) {
      // The fields are filled in order of their declaration in device_record. A record without an
      // address is dropped, since devices are matched by address.
      device_record r{o.path, text_of(*d, "Address"), text_of(*d, "Name"), flag_of(*d, "Connected"), text_of(*d, "Modalias")};
      if (!r.address.empty()) devices.push_back(std::move(r));
    }
  return devices;
}

// "bluetooth:v05ACp0265d0100" or "usb:v...": the PnP identity of the device's ID record.
std::optional<pnp_information> pnp_of_modalias(const std::string& modalias) {
  unsigned vendor = 0, product = 0;
  const auto colon = modalias.find(':');
  if (colon == std::string::npos || std::sscanf(modalias.c_str() + colon + 1, "v%4Xp%4X", &vendor, &product) != 2)
    return std::nullopt;
  return pnp_information{static_cast<int>(vendor), static_cast<int>(product)};
}

// The RFCOMM channel of the device's serial-port record, asked over SDP.
std::optional<std::uint8_t> query_serial_port_channel(const std::string& address_text) {
  bdaddr_t address{};
  if (!parse_address(address_text, address)) return std::nullopt;
  bdaddr_t any{};
  sdp_session_t* session = sdp_connect(&any, &address, SDP_RETRY_IF_BUSY);
  if (!session) return std::nullopt;
  uuid_t serial_port;
  sdp_uuid16_create(&serial_port, SERIAL_PORT_SVCLASS_ID);
  sdp_list_t* search = sdp_list_append(nullptr, &serial_port);
  // The attribute range packs the first id in the upper and the last id in the lower 16 bits:
  // 0x0000 to 0xffff asks for all attributes of each record.
  std::uint32_t range = 0x0000ffff;
  sdp_list_t* attributes = sdp_list_append(nullptr, &range);
  sdp_list_t* records = nullptr;
  std::optional<std::uint8_t> channel;
  if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) == 0) {
    // Stops at the first record that yields a channel, so with several serial-port records the
    // earliest usable one in the reply wins.
    for (sdp_list_t* r = records; r && !channel; r = r->next) {
      auto* record = static_cast<sdp_record_t*>(r->data);
      sdp_list_t* protocols = nullptr;
      if (sdp_get_access_protos(record, &protocols) == 0) {
        const int port = sdp_get_proto_port(protocols, RFCOMM_UUID);
        // RFCOMM server channels run from 1 to 30. The port is 0 when the record names no RFCOMM
        // protocol, and that record is passed over.
        if (port > 0 && port <= 30) channel = static_cast<std::uint8_t>(port);
        // The protocol list is a list of lists: the inner ones are freed first, then the outer.
        // Their data still belongs to the record, hence no free function; the record is freed with
        // `records` below.
        for (sdp_list_t* p = protocols; p; p = p->next) sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
        sdp_list_free(protocols, nullptr);
      }
    }
    sdp_list_free(records, reinterpret_cast<sdp_free_func_t>(sdp_record_free));
  }
  // These two lists point at the local variables `serial_port` and `range`, so just the list nodes
  // are freed.
  sdp_list_free(search, nullptr);
  sdp_list_free(attributes, nullptr);
  sdp_close(session);
  return channel;
}

// Calls a Device1 method without arguments and waits for its reply. A missing bus, an unknown path
// and an error reply from BlueZ are all reported as general_error, so callers cannot tell them
// apart.
int call_device(const std::string& path, const char* method) {
  system_bus bus;
  if (!bus) return general_error;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus.bus, bluez, path.c_str(), device_interface, method, &error, nullptr, "");
  sd_bus_error_free(&error);
  return r < 0 ? general_error : 0;
}

// A device as one listing showed it. Address, name and PnP identity come from that snapshot, while
// is_connected, open_connection and close_connection ask BlueZ each time. The serial-port channel
// belongs to this one object: another object for the same address has its own and starts without
// one.
class bluez_device final : public classic_device {
 public:
  explicit bluez_device(device_record record) : m_record(std::move(record)) {}
  ~bluez_device() override {
    std::lock_guard lock(m_mutex);
    if (m_query.joinable()) m_query.join();
  }

  std::string address_string() const override { return m_record.address; }
  // Parsed anew from the stored modalias on each call, with no traffic to the device or to BlueZ.
  std::optional<pnp_information> cached_pnp_information() override { return pnp_of_modalias(m_record.modalias); }
  // Empty until a query started through this same object has found a channel; it does not start
  // one itself.
  std::optional<std::uint8_t> cached_serial_port_channel() override {
    std::lock_guard lock(m_mutex);
    return m_serial_port;
  }
  int perform_sdp_query(std::function<void(int)> done) override {
    std::lock_guard lock(m_mutex);
    if (m_query.joinable()) m_query.join();
    std::string refusal;
    const bool started = hvx::util::try_start_thread(
        m_query,
        [this, done] {
          auto channel = query_serial_port_channel(m_record.address);
          {
            std::lock_guard inner(m_mutex);
            // A query that finds nothing leaves the channel of an earlier one in place, so the
            // cached value goes from empty to set and does not go back.
            if (channel) m_serial_port = channel;
          }
          // Called after the inner lock is released, on the query's thread, so `done` may read
          // cached_serial_port_channel() without waiting on itself. A device that answered but has
          // no serial-port record also reports general_error.
          if (done) done(channel ? 0 : general_error);
        },
        &refusal);
    if (started) return 0;
    // As a query that could not be sent: its asker tries again later.
    hvx::util::log_error("[Bluetooth] No thread for the SDP query of %s (%s)\n", m_record.address.c_str(), refusal.c_str());
    return general_error;
  }
  std::string name() const override { return m_record.name; }
  // Reads the property from BlueZ now; the `connected` field of the record would still say what it
  // was at the listing. A missing bus or a failed read counts as not connected.
  bool is_connected() const override {
    system_bus bus;
    if (!bus) return false;
    int connected = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_get_property_trivial(bus.bus, bluez, m_record.path.c_str(), device_interface, "Connected", &error, 'b', &connected);
    sd_bus_error_free(&error);
    return r >= 0 && connected;
  }
  int open_connection() override { return call_device(m_record.path, "Connect"); }
  int close_connection() override { return call_device(m_record.path, "Disconnect"); }

 private:
  device_record m_record;
  mutable std::mutex m_mutex;
  std::optional<std::uint8_t> m_serial_port;
  std::thread m_query;
};

// An RFCOMM socket with a reader thread that hands out what arrives until the peer closes. A
// write waits for the peer to take each piece for at most the channel's bound: a device that
// stops granting credits while its link stays up would otherwise hold the write, and the
// transport's deinit that waits for it, for as long as the link lasts.
class socket_channel final : public rfcomm_channel {
 public:
  socket_channel(int fd, rfcomm_events events, std::chrono::milliseconds write_bound)
      : m_fd(fd), m_events(std::move(events)), m_write_bound(write_bound) {
    // A timeval needs its microseconds below one million, so the bound is split: 5000 ms gives 5 s
    // and 0 us, 1500 ms gives 1 s and 500000 us.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(write_bound);
    timeval bound{};
    bound.tv_sec = static_cast<time_t>(seconds.count());
    bound.tv_usec = static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(write_bound - seconds).count());
    if (::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0)
      hvx::util::log_error("[Bluetooth] Unable to bound the RFCOMM channel's writes: %s\n", std::strerror(errno));
    // The pipe wakes the reader out of its endless poll when close() is called. Without it both
    // ends stay -1, the reader polls the socket alone, and the shutdown in close() is what ends
    // it.
    if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    std::string refusal;
    if (!hvx::util::try_start_thread(m_reader, [this] { read_loop(); }, &refusal))
      hvx::util::log_error("[Bluetooth] No thread to read the RFCOMM channel (%s)\n", refusal.c_str());
  }
  // False when the system refused the reader: the channel cannot be used.
  bool reading() const { return m_reader.joinable(); }
  // The order matters: close() makes the reader leave its loop, the join waits until it has, and
  // the descriptors are closed after that, so the reader does not poll a number the system may
  // have given to another file. A thread cannot join itself, so the channel must not be destroyed
  // from one of its own callbacks.
  ~socket_channel() override {
    close();
    if (m_reader.joinable()) m_reader.join();
    for (int fd : m_wake)
      if (fd >= 0) ::close(fd);
    if (m_fd >= 0) ::close(m_fd);
  }
  std::uint16_t mtu() const override { return rfcomm_mtu; }
  int write_sync(std::span<const std::uint8_t> piece) override { return write_sync(piece, nullptr); }
  // Without `abandoned` the socket's bound ends the wait for room; with it the write waits for
  // room in slices, asking between them, within the same bound from the last piece it sent.
  int write_sync(std::span<const std::uint8_t> piece, const abandon_check& abandoned) override {
    // Counts the bytes the socket has taken so far. An empty piece skips the loop and succeeds
    // without sending. On failure some bytes may already be on their way, so the caller cannot
    // assume that the device got nothing.
    std::size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + m_write_bound;
    while (done < piece.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
      // end the process by default. With `abandoned` the send does not block, and the waiting is
      // done in the poll below.
      const ssize_t n = ::send(m_fd, piece.data() + done, piece.size() - done, MSG_NOSIGNAL | (abandoned ? MSG_DONTWAIT : 0));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto now = std::chrono::steady_clock::now();
        // Without `abandoned` the send was a blocking one, so EAGAIN means the socket's own send
        // timeout has run out and the write fails at once. With it, EAGAIN just means no room yet,
        // and the loop goes on until the deadline.
        if (abandoned && now < deadline) {
          if (abandoned()) {
            hvx::util::log_info("[Bluetooth] Write of %zu bytes given up after %zu: its owner no longer waits for the device\n",
                                piece.size(), done);
            return general_error;
          }
          pollfd room{m_fd, POLLOUT, 0};
          // The shorter of the time left and one asking period, so `abandoned` is asked again at
          // least that often. Rounded up to whole milliseconds: a rest of 0.4 ms waits 1 ms, where
          // rounding down would give 0 and spin.
          const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, hvx::util::asking_period);
          ::poll(&room, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
          continue;
        }
        hvx::util::log_error("[Bluetooth] The device took no data for %lld ms: write of %zu bytes abandoned after %zu\n",
                             static_cast<long long>(m_write_bound.count()), piece.size(), done);
        return general_error;
      }
      // Other errors, such as a reset or a shutdown by close() during the write, fail at once
      // without waiting for the bound.
      if (n <= 0) return general_error;
      done += static_cast<std::size_t>(n);
      // The bound covers the time without progress, not the whole piece. With 5000 ms, a send that
      // takes 400 bytes after 3 s leaves the remaining ones until 8 s after the start.
      deadline = std::chrono::steady_clock::now() + m_write_bound;
    }
    return 0;
  }
  bool is_open() const override { return m_open; }
  void close() override {
    // The exchange lets just one caller through, so a second close(), or one after the peer has
    // closed, does nothing. Clearing the flag before the shutdown is also what tells the reader
    // that the end came from this side.
    if (!m_open.exchange(false)) return;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_wake[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(m_wake[1], &byte, 1);
    }
  }

 private:
  // Runs on m_reader, and both callbacks are called from here. A block is what one recv returned,
  // at most 4096 bytes; a stream socket keeps no message limits, so a block may hold part of a
  // message or several.
  void read_loop() {
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
      pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      // Without the pipe just the first entry is polled. The second then keeps the zero revents it
      // was given, so the test below does not take it for a wake.
      if (::poll(fds, m_wake[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) return;  // closed by us: no "closed" of the peer
      const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      // 0 is an orderly end by the peer and a negative number a broken link; both lead to the
      // "closed" report below.
      if (n <= 0) break;
      if (m_events.data) m_events.data(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
    }
    // close() and this line compete for the same flag. The reader reports "closed" just when it is
    // the one that clears it, so an end that close() brought about stays silent even when the
    // shutdown is seen as the end of the stream.
    if (m_open.exchange(false) && m_events.closed) m_events.closed();
  }

  int m_fd;
  rfcomm_events m_events;
  std::chrono::milliseconds m_write_bound;
  int m_wake[2] = {-1, -1};
  std::atomic<bool> m_open{true};
  std::thread m_reader;
};

// Watches BlueZ's devices for changes of their connected state, on a thread with a bus
// connection of its own, while anybody is registered.
class connection_watcher {
 public:
  using change = std::function<void(const std::string& path, bool connected)>;
  ~connection_watcher() { stop(); }

  std::uint64_t add(change call) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t id = ++m_next;
    // Held by shared pointer so that on_change can copy the list and call outside the mutex; a
    // callback removed while it runs stays alive until it returns.
    m_calls[id] = std::make_shared<change>(std::move(call));
    // Starts the thread just once: neither a thread that was started nor a pending retry may
    // exist. Otherwise the new callback simply joins the map the existing thread reads.
    if (!m_thread.joinable() && !m_start) {
      m_stop = false;
      m_ready = false;
      std::string refusal;
      if (start_locked(refusal)) {
        // Changes from now on are seen: the thread's match is in place (or it has no bus).
        m_cv.wait_for(lock, std::chrono::seconds(2), [this] { return m_ready; });
      } else {
        using outcome = hvx::util::thread_start_retry::outcome;
        // The attempt runs later, without add()'s lock, so it takes the mutex itself. It reads
        // m_stop under it, so once stop() has set the flag no new thread is started.
        m_start = std::make_unique<hvx::util::thread_start_retry>(
            "the Bluetooth connection watcher", "the connection changes", refusal, [this](std::string& why) {
              std::lock_guard retry_lock(m_mutex);
              if (m_stop) return outcome::unwanted;
              return start_locked(why) ? outcome::started : outcome::refused;
            });
      }
    }
    return id;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    m_calls.erase(id);
  }

 private:
  // The retry is moved out under the mutex and destroyed after the mutex is released, because its
  // attempt takes the same mutex. It goes before the join, so that no attempt can assign m_thread
  // while it is being joined.
  void stop() {
    std::unique_ptr<hvx::util::thread_start_retry> start;
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
      start = std::move(m_start);
    }
    start.reset();
    if (m_thread.joinable()) m_thread.join();
  }
  // With the mutex held.
  bool start_locked(std::string& refusal) {
    return hvx::util::try_start_thread(m_thread, [this] { loop(); }, &refusal);
  }
  // Runs on the watcher's thread for each PropertiesChanged signal of BlueZ, whatever the object.
  // Other interfaces and changes without a boolean "Connected" are dropped here. A message that
  // cannot be read is dropped too, and returning 0 keeps the bus going.
  static int on_change(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, device_interface) != 0) return 0;
    properties changed;
    if (read_properties(m, changed) < 0) return 0;
    auto it = changed.find("Connected");
    if (it == changed.end() || it->second.type != 'b') return 0;
    const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    auto* me = static_cast<connection_watcher*>(self);
    // Copied under the mutex and called without it, so a callback may add or remove registrations
    // without a deadlock. The callbacks run one after another, and a slow one delays the rest and
    // the signals behind them.
    std::vector<std::shared_ptr<change>> calls;
    {
      std::lock_guard lock(me->m_mutex);
      for (const auto& [id, call] : me->m_calls) calls.push_back(call);
    }
    for (const auto& call : calls) (*call)(path, it->second.flag);
    return 0;
  }
  void loop() {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    const bool opened = sd_bus_open_system(&bus) >= 0;
    if (opened)
      sd_bus_match_signal(bus, &slot, bluez, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", &connection_watcher::on_change, this);
    {
      std::lock_guard lock(m_mutex);
      // Set even when the bus could not be opened, so add() does not sit out its two seconds for
      // nothing. When it was opened, the match is made before this, and that order is what lets
      // add() promise that later changes are seen.
      m_ready = true;
    }
    m_cv.notify_all();
    if (!opened) return;
    while (!m_stop) {
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      // The wait is given in microseconds: 20 ms. Nothing wakes the thread on a stop, so this is
      // how soon it looks at m_stop again.
      sd_bus_wait(bus, 20000);
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_ready = false;
  std::map<std::uint64_t, std::shared_ptr<change>> m_calls;
  std::uint64_t m_next = 0;
  // Atomic because loop() reads it without the mutex.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::unique_ptr<hvx::util::thread_start_retry> m_start;  // while the system refuses the thread
};

// Ties a registration to the lifetime of the watch the caller holds. It shares ownership of the
// watcher, so the watcher outlives the service for as long as a watch is held.
class watcher_token final : public watch_token {
 public:
  watcher_token(std::shared_ptr<connection_watcher> w, std::uint64_t id) : m_watcher(std::move(w)), m_id(id) {}
  ~watcher_token() override { m_watcher->remove(m_id); }

 private:
  std::shared_ptr<connection_watcher> m_watcher;
  std::uint64_t m_id;
};

// Looks the device up afresh because a change signal carries the object path but not the address
// or the name. nullopt when BlueZ has dropped the object by the time it is listed.
std::optional<device_record> device_at(const std::string& path) {
  for (auto& d : bluez_devices())
    if (d.path == path) return d;
  return std::nullopt;
}

class bluez_classic_service final : public classic_service {
 public:
  // The devices connected now, during the call; later connections on the watcher's thread.
  watch_ptr register_connect(device_callback on_connect) override {
    for (auto& d : bluez_devices())
      if (d.connected && on_connect) on_connect(std::make_shared<bluez_device>(std::move(d)));
    // Without a callback there is nothing to watch; the caller still gets a valid watch it can
    // hold and drop.
    if (!on_connect) return std::make_unique<watch_token>();
    const auto id = m_watcher->add([on_connect](const std::string& path, bool connected) {
      if (!connected) return;
      // Each connection hands out a new device object with a fresh record, so its serial-port
      // channel starts unknown and needs a query of its own.
      if (auto d = device_at(path)) on_connect(std::make_shared<bluez_device>(std::move(*d)));
    });
    return std::make_unique<watcher_token>(m_watcher, id);
  }
  watch_ptr register_disconnect(const classic_device_ptr& device, device_callback on_disconnect) override {
    if (!device || !on_disconnect) return std::make_unique<watch_token>();
    // The watch does not keep the device alive. When the caller has let go of it, the change is
    // passed over; when it has not, the callback gets the very object that was registered rather
    // than a new one for the same address.
    std::weak_ptr<classic_device> weak = device;
    const std::string address = device->address_string();
    const auto id = m_watcher->add([weak, address, on_disconnect](const std::string& path, bool connected) {
      if (connected) return;
      auto d = device_at(path);
      // The watcher reports changes of all devices, so the address decides whether this one is
      // meant.
      if (!d || !same_address(d->address, address)) return;
      if (auto object = weak.lock()) on_disconnect(object);
    });
    return std::make_unique<watcher_token>(m_watcher, id);
  }

  // Blocks while the link and the channel are set up. `channel` is assigned just when the connect
  // succeeded, so after earlier failures it keeps what the caller had in it.
  int open_rfcomm(const std::string& address_text, std::uint8_t channel_id, rfcomm_events events,
                  std::unique_ptr<rfcomm_channel>& channel) override {
    bdaddr_t address{};
    if (!parse_address(address_text, address)) return general_error;
    const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (fd < 0) return general_error;
    sockaddr_rc target{};
    target.rc_family = AF_BLUETOOTH;
    target.rc_bdaddr = address;
    target.rc_channel = channel_id;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(fd);
      return general_error;
    }
    // Ownership of the socket passes on here. If the reader thread is refused, the channel's
    // destructor has already closed the socket, so this path must not close it a second time.
    channel = make_socket_channel(fd, std::move(events));
    return channel ? 0 : general_error;
  }

  // Finds any device BlueZ has an object for, connected or not. Each call makes a new object, so
  // two calls with one address give two pointers that compare unequal.
  classic_device_ptr device_with_address(const std::string& address) override {
    for (auto& d : bluez_devices())
      if (same_address(d.address, address)) return std::make_shared<bluez_device>(std::move(d));
    return nullptr;
  }

 private:
  std::shared_ptr<connection_watcher> m_watcher = std::make_shared<connection_watcher>();
};

// The common form for comparing UUIDs and for peripheral identifiers. The cast to unsigned char is
// needed because toupper is undefined for negative values.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The GATT central on BlueZ's objects: the adapter's power, devices by their address (upper
// case) as peripheral identifiers, GattService1 and GattCharacteristic1 objects for the
// discoveries, StartNotify with the characteristic's Value changes, WriteValue of type
// "command". Its bus connection and every delegate call live on one thread of its own, the
// central's serial queue; without BlueZ or without an adapter it reports itself unsupported.
class bluez_central final : public gatt_central {
 public:
  explicit bluez_central(central_delegate& delegate) : m_delegate(delegate), m_work(boost::asio::make_work_guard(m_queue)) {
    if (sd_bus_open_system(&m_bus) < 0) m_bus = nullptr;
    // The state is worked out on the constructing thread before the queue's thread exists. It
    // stays unsupported without a bus or an adapter, and with an adapter follows its "Powered"
    // property.
    m_state = central_state::unsupported;
    if (m_bus)
      for (const auto& o : bluez_objects(m_bus))
        if (const properties* a = o.interface("org.bluez.Adapter1"))
          m_state = flag_of(*a, "Powered") ? central_state::powered_on : central_state::powered_off;
    // While the system refuses the queue's thread, the delegate's calls wait in the queue.
    m_start = std::make_unique<hvx::util::thread_start_retry>(
        "the Bluetooth LE central's queue", "its calls",
        hvx::util::thread_start_retry::start_of(m_start_mutex, m_stop, m_thread, [this] { loop(); }));
    // The first delegate call. It goes through the queue like the others, so the delegate is not
    // called from inside the constructor.
    post([this] { m_delegate.on_state(m_state); });
  }
  // close() has joined the thread by the time the eventfd is closed, so the loop no longer polls
  // it.
  ~bluez_central() override {
    close();
    if (m_wake >= 0) ::close(m_wake);
  }

  void close() override {
    {
      std::lock_guard lock(m_start_mutex);
      m_stop = true;
    }
    // Ended before the join, so that a late start cannot fill in m_thread after it was found not
    // joinable. wake() then gets a running loop out of its poll to see m_stop.
    m_start.reset();
    wake();
    if (m_thread.joinable()) m_thread.join();
    // From here on the queue's thread is gone, so its slots and bus can be touched from this
    // thread. The slots go before the bus they belong to. Clearing the map and the pointers makes
    // a second close(), such as the destructor's, harmless.
    for (auto& [path, slot] : m_watches) sd_bus_slot_unref(slot);
    m_watches.clear();
    end_scan_watches();
    if (m_bus) sd_bus_flush_close_unref(m_bus);
    m_bus = nullptr;
  }
  authorization authorization_status() const override { return authorization::allowed_always; }
  central_state state() const override { return m_state; }

  std::vector<std::string> retrieve_connected_peripherals(const std::vector<std::string>& services) override {
    std::vector<std::string> ids;
    // This runs on the caller's thread while m_bus belongs to the queue's thread, so it opens a
    // bus connection of its own.
    system_bus bus;
    if (!bus) return ids;
    for (const auto& o : bluez_objects(bus.bus)) {
      const properties* d = o.interface(device_interface);
      if (!d || !flag_of(*d, "Connected")) continue;
      auto uuids = d->find("UUIDs");
      bool offers = false;
      if (uuids != d->end())
        for (const auto& u : uuids->second.texts)
          for (const auto& wanted : services) offers |= upper(u) == upper(wanted);
      if (offers) ids.push_back(upper(text_of(*d, "Address")));
    }
    return ids;
  }

  // BlueZ's discovery on the adapter, for LE: a device object that appears, and one whose RSSI
  // changes (it advertised again), is a peripheral heard.
  void scan(const std::vector<std::string>& services) override {
    post([this, services] {
      if (!m_bus) return;
      // Drops the matches of a scan still running, so that one advertisement is not reported
      // twice.
      end_scan_watches();
      m_scan_services = services;
      const std::string adapter = adapter_path();
      if (adapter.empty()) return;
      // Both matches are in place before StartDiscovery, so devices that appear right after the
      // start are not missed.
      sd_bus_match_signal(m_bus, &m_scan_added, bluez, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
                          &bluez_central::on_interfaces_added, this);
      sd_bus_match_signal(m_bus, &m_scan_changed, bluez, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                          &bluez_central::on_device_changed, this);
      sd_bus_message* filter = nullptr;
      if (sd_bus_message_new_method_call(m_bus, &filter, bluez, adapter.c_str(), "org.bluez.Adapter1", "SetDiscoveryFilter") >= 0) {
        sd_bus_message_open_container(filter, 'a', "{sv}");
        sd_bus_message_append(filter, "{sv}", "Transport", "s", "le");
        if (!services.empty()) {
          // Builds the entry "UUIDs" with a variant holding an array of strings by hand, since the
          // number of services varies. The three closes below undo the array, the variant and the
          // entry in that order.
          sd_bus_message_open_container(filter, 'e', "sv");
          sd_bus_message_append(filter, "s", "UUIDs");
          sd_bus_message_open_container(filter, 'v', "as");
          sd_bus_message_open_container(filter, 'a', "s");
          for (const auto& u : services) sd_bus_message_append(filter, "s", u.c_str());
          sd_bus_message_close_container(filter);
          sd_bus_message_close_container(filter);
          sd_bus_message_close_container(filter);
        }
        sd_bus_message_close_container(filter);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call(m_bus, filter, 0, &error, nullptr);  // an adapter that refuses the filter still scans
        sd_bus_error_free(&error);
        sd_bus_message_unref(filter);
      }
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_call_method(m_bus, bluez, adapter.c_str(), "org.bluez.Adapter1", "StartDiscovery", &error, nullptr, "");
      sd_bus_error_free(&error);
    });
  }

  void stop_scan() override {
    post([this] {
      // Without a scan there is no match slot, and StopDiscovery is then not sent.
      if (!m_bus || !m_scan_added) return;
      end_scan_watches();
      const std::string adapter = adapter_path();
      if (adapter.empty()) return;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_call_method(m_bus, bluez, adapter.c_str(), "org.bluez.Adapter1", "StopDiscovery", &error, nullptr, "");
      sd_bus_error_free(&error);
    });
  }

  void connect(const std::string& peripheral) override {
    // Connect blocks the queue until BlueZ answers, so later tasks and the values of other
    // peripherals wait that long. The delegate gets exactly one of the two calls; an unknown
    // peripheral counts as a failed connect.
    post([this, peripheral] {
      m_paths.clear();
      const std::string path = device_path(peripheral);
      sd_bus_error error = SD_BUS_ERROR_NULL;
      const int r = path.empty() ? -1 : sd_bus_call_method(m_bus, bluez, path.c_str(), device_interface, "Connect", &error, nullptr, "");
      sd_bus_error_free(&error);
      if (r < 0)
        m_delegate.on_connect_failed(peripheral);
      else
        m_delegate.on_connected(peripheral);
    });
  }

  void discover_services(const std::string& peripheral, const std::vector<std::string>& services) override {
    post([this, peripheral, services] {
      std::vector<std::string> found;
      const std::string device = device_path(peripheral);
      for (const auto& o : bluez_objects(m_bus))
        if (const properties* p = o.interface("org.bluez.GattService1"); p && !device.empty() && text_of(*p, "Device") == device)
          if (wanted(text_of(*p, "UUID"), services)) found.push_back(text_of(*p, "UUID"));
      m_delegate.on_services(peripheral, found);
    });
  }

  void discover_characteristics(const std::string& peripheral, const std::string& service,
                                const std::vector<std::string>& characteristics) override {
    post([this, peripheral, service, characteristics] {
      std::vector<characteristic_info> found;
      const std::string device = device_path(peripheral);
      std::string service_path;
      auto objects = bluez_objects(m_bus);
      // In the order of their handles, which their object paths carry.
      std::sort(objects.begin(), objects.end(), [](const bluez_object& a, const bluez_object& b) { return a.path < b.path; });
      // Two passes, because a characteristic names its service by object path: the first finds the
      // path for the requested UUID on this device, the second collects what refers to it. If the
      // service is not found, the delegate gets an empty list.
      for (const auto& o : objects)
        if (const properties* p = o.interface("org.bluez.GattService1"))
          if (text_of(*p, "Device") == device && upper(text_of(*p, "UUID")) == upper(service)) service_path = o.path;
      for (const auto& o : objects)
        if (const properties* c = o.interface("org.bluez.GattCharacteristic1"); c && !service_path.empty() && text_of(*c, "Service") == service_path)
          if (wanted(text_of(*c, "UUID"), characteristics)) found.push_back({text_of(*c, "UUID"), flag_of(*c, "Notifying")});
      m_delegate.on_characteristics(peripheral, service, found);
    });
  }

  void set_notify(const std::string& peripheral, const std::string& characteristic, bool enabled) override {
    post([this, peripheral, characteristic, enabled] {
      const std::string path = characteristic_path(peripheral, characteristic);
      if (path.empty()) return;
      // One match for each characteristic: a repeated enable finds the entry and adds none, so a
      // value is not reported twice. The match is made before StartNotify so that the first value
      // is not lost.
      if (enabled && !m_watches.count(path)) {
        auto* context = new watch_context{this, peripheral, characteristic};
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal(m_bus, &slot, bluez, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                &bluez_central::on_properties_changed, context) >= 0) {
          // The slot owns the context from here on: it is deleted when the slot is released in
          // close(). Where no match was made there is no slot, so it is deleted by hand.
          sd_bus_slot_set_destroy_callback(slot, [](void* c) { delete static_cast<watch_context*>(c); });
          m_watches[path] = slot;
        } else {
          delete context;
        }
      }
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_call_method(m_bus, bluez, path.c_str(), "org.bluez.GattCharacteristic1", enabled ? "StartNotify" : "StopNotify", &error,
                         nullptr, "");
      sd_bus_error_free(&error);
    });
  }

  bool write_without_response(const std::string& peripheral, const std::string& characteristic,
                              std::span<const std::uint8_t> value) override {
    // The bytes are copied because the span is valid just during the call, while the task runs
    // later on the queue's thread. The return value says that the write was queued, not that it
    // was sent.
    post([this, peripheral, characteristic, data = std::vector<std::uint8_t>(value.begin(), value.end())] {
      const std::string path = characteristic_path(peripheral, characteristic);
      if (path.empty()) return;
      sd_bus_message* call = nullptr;
      if (sd_bus_message_new_method_call(m_bus, &call, bluez, path.c_str(), "org.bluez.GattCharacteristic1", "WriteValue") < 0) return;
      sd_bus_message_append_array(call, 'y', data.data(), data.size());
      // The options dictionary has one entry, "type" = "command", which asks for a write without
      // response.
      sd_bus_message_append(call, "a{sv}", 1, "type", "s", "command");
      sd_bus_error error = SD_BUS_ERROR_NULL;
      if (sd_bus_call(m_bus, call, 0, &error, nullptr) < 0) m_paths.clear();
      sd_bus_error_free(&error);
      sd_bus_message_unref(call);
    });
    return true;
  }

 private:
  // What on_properties_changed needs to name the value's source in the form the caller used; the
  // signal itself carries just an object path.
  struct watch_context {
    bluez_central* central;
    std::string peripheral;
    std::string characteristic;
  };

  static bool wanted(const std::string& uuid, const std::vector<std::string>& list) {
    if (list.empty()) return true;  // an empty list asks for all
    for (const auto& w : list)
      if (upper(w) == upper(uuid)) return true;
    return false;
  }

  std::string adapter_path() {
    for (const auto& o : bluez_objects(m_bus))
      if (o.interface("org.bluez.Adapter1")) return o.path;
    return {};
  }

  // Runs on the queue's thread, or in close() after that thread has ended. A delegate that calls
  // scan or stop_scan from on_discovered reaches it through a posted task, so a match is not
  // released from inside its own callback.
  void end_scan_watches() {
    if (m_scan_added) sd_bus_slot_unref(m_scan_added);
    if (m_scan_changed) sd_bus_slot_unref(m_scan_changed);
    m_scan_added = m_scan_changed = nullptr;
  }

  // A device heard, when it offers one of the services the scan asks for (or any, for none).
  void heard(const properties& device) {
    const std::string address = text_of(device, "Address");
    if (address.empty()) return;
    bool offers = m_scan_services.empty();
    if (auto uuids = device.find("UUIDs"); uuids != device.end())
      for (const auto& u : uuids->second.texts)
        for (const auto& wanted : m_scan_services) offers = offers || upper(u) == upper(wanted);
    if (offers) m_delegate.on_discovered(upper(address), text_of(device, "Name"));
  }

  static int on_interfaces_added(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<bluez_central*>(userdata);
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0 || sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
      const char* interface = nullptr;
      if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
      properties p;
      // The properties are read through for every interface, also those not wanted, because the
      // next entry can be entered just from the end of this one.
      if (read_properties(m, p) < 0 || sd_bus_message_exit_container(m) < 0) return 0;
      if (std::strcmp(interface, device_interface) == 0) self->heard(p);
    }
    return 0;
  }

  static int on_device_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<bluez_central*>(userdata);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, device_interface) != 0) return 0;
    properties changed;
    if (read_properties(m, changed) < 0 || !changed.count("RSSI")) return 0;
    const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    // The signal carries just the properties that changed, so the address, name and UUIDs are
    // fetched from a new listing. That means one full listing of BlueZ's objects for each RSSI
    // change while scanning.
    for (const auto& o : bluez_objects(self->m_bus))
      if (o.path == path)
        if (const properties* d = o.interface(device_interface)) self->heard(*d);
    return 0;
  }

  static int on_properties_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* c = static_cast<watch_context*>(userdata);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
    properties changed;
    if (read_properties(m, changed) < 0) return 0;
    auto it = changed.find("Value");
    // The type check passes over a "Value" that did not arrive as a byte array. The delegate is
    // called directly, as the bus is processed on the queue's own thread.
    if (it != changed.end() && it->second.type == 'y') c->central->m_delegate.on_value(c->peripheral, c->characteristic, it->second.bytes);
    return 0;
  }

  // Empty when there is no bus or no such device; callers take that as an unknown peripheral. The
  // address is compared with same_address, so either separator and letter case will do.
  std::string device_path(const std::string& peripheral) {
    if (!m_bus) return {};
    for (const auto& o : bluez_objects(m_bus))
      if (const properties* d = o.interface(device_interface); d && same_address(text_of(*d, "Address"), peripheral)) return o.path;
    return {};
  }

  // The object path of the peripheral's characteristic, looked up in one listing of BlueZ's
  // objects and then kept: a write goes out for every packet of an update. A connection or a
  // failed write forgets what was kept.
  std::string characteristic_path(const std::string& peripheral, const std::string& characteristic) {
    // The key is folded to upper case so that different spellings of one UUID share an entry. Just
    // found paths are stored; a miss is looked up again next time, as the object may appear later.
    const auto key = std::make_pair(upper(peripheral), upper(characteristic));
    if (auto it = m_paths.find(key); it != m_paths.end()) return it->second;
    if (!m_bus) return {};
    const auto objects = bluez_objects(m_bus);
    std::string device;
    for (const auto& o : objects)
      if (const properties* d = o.interface(device_interface); d && same_address(text_of(*d, "Address"), peripheral)) {
        device = o.path;
        break;
      }
    if (device.empty()) return {};
    for (const auto& o : objects)
      if (const properties* c = o.interface("org.bluez.GattCharacteristic1"))
        if (upper(text_of(*c, "UUID")) == key.second && o.path.rfind(device + "/", 0) == 0) return m_paths[key] = o.path;
    return {};
  }

  // Callable from any thread. The task is queued before the wake, so when the loop wakes up the
  // task is already there to be found.
  void post(std::function<void()> task) {
    boost::asio::post(m_queue, std::move(task));
    wake();
  }

  void wake() {
    std::uint64_t const one = 1;
    // Adds one to the eventfd's counter. Several wakes before the loop reads it add up to one
    // readable state, and that is enough because the loop runs all waiting tasks each turn.
    if (m_wake >= 0) (void)!::write(m_wake, &one, sizeof one);
  }

  // Milliseconds until the bus's next timeout; -1 for none.
  int bus_timeout() {
    std::uint64_t until = 0;
    // The bus gives an absolute time in microseconds on the monotonic clock, with UINT64_MAX for
    // no timeout.
    if (sd_bus_get_timeout(m_bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t const now_us =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    if (until <= now_us) return 0;
    // Rounded up: 1500 us left gives (1500 + 999) / 1000 = 2 ms, so poll does not return just
    // before the timeout is due and spin. The cap of 60000 ms keeps the number within int; the
    // loop simply asks again after it.
    return static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, 60000));
  }

  // The thread sleeps until a task is posted or the bus has traffic or a timeout due.
  void loop() {
    while (!m_stop) {
      // Runs the waiting tasks without blocking. A task posted after this point has also written
      // the eventfd, so the poll below returns at once and the task is not left lying.
      m_queue.poll();
      m_queue.restart();
      pollfd fds[2] = {{m_wake, POLLIN, 0}, {-1, 0, 0}};
      nfds_t count = 1;
      int timeout = -1;
      if (m_bus) {
        // Handles signals until none is left, including those that came in while a task above was
        // waiting for a reply. The delegate's value and discovery calls come from here.
        while (sd_bus_process(m_bus, nullptr) > 0) {
        }
        int const events = sd_bus_get_events(m_bus);
        fds[1] = {sd_bus_get_fd(m_bus), static_cast<short>(events > 0 ? events : POLLIN), 0};
        count = 2;
        timeout = bus_timeout();
      }
      // With neither an eventfd nor a bus timeout nothing could end the sleep for a posted task,
      // so the loop looks again every 10 ms.
      if (m_wake < 0 && timeout < 0) timeout = 10;
      if (::poll(fds, count, timeout) > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t woken = 0;
        (void)!::read(m_wake, &woken, sizeof woken);
      }
    }
  }

  // Non-blocking, so that reading it in the loop cannot hold the thread. Declared before the other
  // members, so it exists before the constructor posts its first task.
  int m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  central_delegate& m_delegate;
  sd_bus* m_bus = nullptr;
  // Written just in the constructor, before the thread starts, so state() may read it from any
  // thread without a lock.
  central_state m_state;
  boost::asio::io_context m_queue;
  // Keeps the io_context from counting as out of work, and so stopped, whenever the queue is
  // empty.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::atomic<bool> m_stop{false};
  std::mutex m_start_mutex;  // over the thread's start and the stop
  std::thread m_thread;
  std::unique_ptr<hvx::util::thread_start_retry> m_start;
  // The value matches by characteristic object path. Used on the queue's thread and, after the
  // join, in close().
  std::map<std::string, sd_bus_slot*> m_watches;
  // The running scan's signal matches and services; queue thread only.
  sd_bus_slot* m_scan_added = nullptr;
  sd_bus_slot* m_scan_changed = nullptr;
  std::vector<std::string> m_scan_services;
  // Characteristic object paths by peripheral and characteristic (upper case); queue thread only.
  std::map<std::pair<std::string, std::string>, std::string> m_paths;
};

// One classic service is shared by all who ask, and with it one connection watcher, while each
// central is separate with its own thread and bus connection. The delegate is held by reference
// and must outlive its central.
class native_system final : public bluetooth_system {
 public:
  std::shared_ptr<classic_service> classic() override { return m_classic; }
  std::unique_ptr<gatt_central> make_central(central_delegate& delegate) override {
    return std::make_unique<bluez_central>(delegate);
  }

 private:
  std::shared_ptr<classic_service> m_classic = std::make_shared<bluez_classic_service>();
};

}  // namespace

std::unique_ptr<rfcomm_channel> make_socket_channel(int fd, rfcomm_events events, std::chrono::milliseconds write_bound) {
  auto channel = std::make_unique<socket_channel>(fd, std::move(events), write_bound);
  // Returning null destroys the channel, whose destructor closes the socket. The caller must
  // therefore not close `fd` in either case.
  if (!channel->reading()) return nullptr;
  return channel;
}

std::shared_ptr<bluetooth_system> make_native_bluetooth_system() { return std::make_shared<native_system>(); }

// The backend is chosen at the first call and kept for the life of the process, so a later change
// of the chosen backend has no effect here. call_once lets threads that arrive together wait for
// the one that builds it.
std::shared_ptr<bluetooth_system> shared_bluetooth_system() {
  static std::once_flag once;
  static std::shared_ptr<bluetooth_system> system;
  std::call_once(once, [] {
    system = chosen_device_backend() == device_backend::bus ? make_bus_bluetooth_system(nullptr) : make_native_bluetooth_system();
  });
  return system;
}

}  // namespace hvx::platform::bluetooth
