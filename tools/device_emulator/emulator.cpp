// The emulator's bus and control servers on one Boost.Asio context.
#include "emulator.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "descriptors.hpp"
#include "platform/bus/protocol.hpp"
#include "platform/devices/hex.hpp"
#include "platform/devices/location.hpp"

namespace hvx::emulator {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;
namespace bus = platform::bus;

// Error code of a refused connection or write, as the original framework reports a general error.
constexpr int general_error_code = -536870212;

// A message as one line. A malformed line is kept as text and need not be UTF-8: its bad bytes
// are written as U+FFFD instead of throwing.
std::string line_of(const nlohmann::json& message) {
  // Indent -1 keeps the text on one line and JSON escapes a newline inside a string, so the
  // newline that send_text appends is the one that ends the message.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One connection (bus client or control client): reads lines, writes lines in order.
struct emulator::session : std::enable_shared_from_this<session> {
  session(local::socket socket, int number) : socket(std::move(socket)), number(number) {}
  local::socket socket;
  // Written to the request log as "client". Bus clients are counted up in accept_bus; control
  // connections carry 0.
  int number;
  // Keeps the unfinished end of a line between reads, since a read may stop in the middle of one.
  bus::line_splitter splitter;
  // One buffer is enough because read() starts the next read after the lines of the last one have
  // been handled.
  std::array<char, 65536> buffer{};
  // Lines wait in `pending` until the handler that made them has run, and go out together: a
  // request's events and its answer reach the client in one write.
  std::string pending;
  // Kept apart from `pending` because async_write needs its buffer unchanged until it completes,
  // while new lines may still be queued.
  std::string writing;  // the lines of the write under way
  bool flush_posted = false;
  bool write_in_flight = false;
  // Set once by close(); from then on send_text drops what it is given and no new read or write
  // starts.
  bool closed = false;
  // The services of a running LE scan (empty: all); none while the session does not scan.
  std::optional<std::vector<std::string>> scan;

  void send(const nlohmann::json& message) { send_text(line_of(message)); }
  // A line already written as JSON text.
  void send_text(std::string_view line) {
    if (closed) return;
    pending += line;
    pending += '\n';
    // One posted flush takes everything queued up to the time it runs, and a write under way calls
    // write_pending when it completes, so neither case needs another post.
    if (flush_posted || write_in_flight) return;
    flush_posted = true;
    // Posting instead of writing at once is what gathers the lines of one handler; the captured
    // pointer keeps the session alive until the flush has run.
    asio::post(socket.get_executor(), [self = shared_from_this()] {
      self->flush_posted = false;
      self->write_pending();
    });
  }
  void write_pending() {
    // The session may have been closed, or its lines already written, between the post and this
    // call.
    if (closed || write_in_flight || pending.empty()) return;
    // The swap hands the queued lines to the write and leaves `pending` the emptied string, so
    // both keep their memory for reuse.
    writing.swap(pending);
    pending.clear();
    write_in_flight = true;
    asio::async_write(socket, asio::buffer(writing), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->write_in_flight = false;
      if (ec) {
        self->close();
        return;
      }
      self->writing.clear();
      // Sends what was queued while this write was under way; with nothing queued it returns at
      // once.
      self->write_pending();
    });
  }
  void close() {
    if (closed) return;
    // Set before anything else, so that a second close, for instance from the read that this one
    // cancels, does nothing.
    closed = true;
    boost::system::error_code ignored;
    // What was sent before the close (an error that ends the connection) still goes out, as far
    // as the socket takes it now.
    if (!write_in_flight && !pending.empty()) {
      // Non-blocking, so that a client that does not read cannot stop the whole emulator here;
      // what the socket does not take is lost. With a write under way nothing is added, as these
      // lines could land in the middle of a half-written one.
      socket.non_blocking(true, ignored);
      socket.write_some(asio::buffer(pending), ignored);
    }
    socket.shutdown(local::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  void read(std::function<void(const std::shared_ptr<session>&, const std::string&)> on_line,
            std::function<void(const std::shared_ptr<session>&)> on_end) {
    // The pending read holds the session: the emulator's own list has weak pointers, so a session
    // ends once it no longer reads and no other handler holds it.
    auto self = shared_from_this();
    socket.async_read_some(asio::buffer(buffer), [self, on_line, on_end](boost::system::error_code ec, std::size_t n) {
      // A close made elsewhere, such as by a failed write or "drop_clients", cancels the read and
      // arrives here as an error, which is how on_end gets to run for it.
      if (ec) {
        self->close();
        on_end(self);
        return;
      }
      if (!self->splitter.feed(std::string_view(self->buffer.data(), n))) {
        // The session is closed straight after, before the posted flush can run, so this answer
        // goes out through the last write in close().
        self->send(bus::make_error(nullptr, "line too long"));
        self->close();
        on_end(self);
        return;
      }
      while (auto line = self->splitter.next()) on_line(self, *line);
      // The next read starts after all complete lines of this one are handled, which keeps the
      // requests of a client in order.
      if (!self->closed) self->read(on_line, on_end);
    });
  }
};

// One emulated device and what its personality may do.
struct emulator::device : device_context {
  // A plain pointer, set in add_device before the personality can call back through it; the
  // emulator owns its devices.
  emulator* owner = nullptr;
  // The entry as parsed; plug_changed later replaces its `fields` while the device is away.
  device_entry setup;
  // An absent device stays listed and can be found by id, but it is left out of "hello" and
  // refuses opens.
  bool present = false;
  // Armed one-shot faults with the error code a refused request answers with.
  std::vector<std::pair<std::string, int>> faults;
  std::unique_ptr<personality> persona;
  // Counts the reads of this SDP record over all clients for "missing_reads"; unplugging does not
  // set it back.
  int pnp_reads = 0;
  int serial_reads = 0;
  // Set when an SDP query has completed, cleared by unplug; a serial port entry with "needs_query"
  // stays hidden until then.
  bool query_done = false;
  std::uint64_t plug_count = 0;
  // Answers held back (control command "hold", entry member "answer_delay_ms"): the device's
  // transfers wait, oldest first, until they are released or their delay has run out, as those
  // of a device that is slow to answer or is going away.
  struct held_request {
    // Weak, so that a waiting request does not keep the session of a client that has left.
    std::weak_ptr<session> client;
    nlohmann::json request;
    std::chrono::steady_clock::time_point due;  // under a delay; none: until released
  };
  struct hold_state {
    bool on = false;
    std::string op;               // only this op's requests wait; empty: every transfer
    std::optional<int> delay_ms;  // none: until released
    // Shared entries let the timer and release() take one off the queue and still hold it while it
    // is answered.
    std::deque<std::shared_ptr<held_request>> waiting;
  } hold;

  const nlohmann::json& entry() const override { return setup.fields; }
  void push_input_report(const bytes& report) override {
    // Goes to each open handle of the device, whichever client holds it; with no open handle the
    // report is lost.
    owner->push_to_handles(*this, {{"event", "input_report"}, {"data", platform::to_hex(report)}});
  }
  void push_rfcomm_data(const bytes& data) override {
    owner->push_to_handles(*this, {{"event", "rfcomm_data"}, {"data", platform::to_hex(data)}});
  }
  void push_gatt_notification(const std::string& characteristic, const bytes& value) override {
    owner->push_to_handles(*this,
                           {{"event", "gatt_notification"}, {"characteristic", characteristic}, {"data", platform::to_hex(value)}},
                           characteristic);
  }
  void after(int ms, std::function<void()> action) override { owner->after(ms, std::move(action)); }
  void at(std::chrono::steady_clock::time_point when, std::function<void()> action) override {
    owner->at(when, std::move(action));
  }
  void push_event(int handle, nlohmann::json event) override { owner->push_to_handle(*this, handle, std::move(event)); }
  void broadcast_event(nlohmann::json event) override { owner->broadcast(event); }
  // The code of the oldest armed fault of that name, which is then spent; none when none is armed.
  std::optional<int> take_fault(const std::string& name) override {
    auto it = std::find_if(faults.begin(), faults.end(), [&](const auto& f) { return f.first == name; });
    if (it == faults.end()) return std::nullopt;
    // The code is copied out first, because the erase ends the element it is read from. Two armed
    // faults of one name refuse two requests.
    const int code = it->second;
    faults.erase(it);
    return code;
  }
  void unplug() override { owner->unplug(*this); }
  bool plug(const nlohmann::json& changes) override { return owner->plug_changed(*this, changes); }
  bool is_present() const override { return present; }
  // Also finds devices that are away, so a personality has to ask is_present() itself; null for an
  // unknown id.
  device_context* other_device(const std::string& id) override { return owner->find_device(id); }
};

emulator::emulator(asio::io_context& io, const personality_registry& registry, options opts)
    : m_io(io), m_registry(registry), m_options(std::move(opts)) {}

emulator::~emulator() = default;

// Log and devices come first and the sockets last, so that a client that can connect finds every
// device of the scenario, and a bad entry fails before anything listens.
bool emulator::start(const scenario& s, std::string& error) {
  m_bluetooth = s.bluetooth;
  if (!m_options.log_path.empty()) {
    // Appends, so the record of an earlier run in the same file is kept.
    m_log.open(m_options.log_path, std::ios::app);
    if (!m_log) {
      error = "cannot write the request log " + m_options.log_path;
      return false;
    }
  }
  for (const auto& entry : s.devices)
    if (!add_device(entry, error)) return false;
  // A socket file left by an earlier run would make the bind fail as an address in use, so each
  // path is unlinked before it is bound.
  try {
    ::unlink(m_options.bus_path.c_str());
    m_bus_acceptor = std::make_unique<local::acceptor>(m_io, local::endpoint(m_options.bus_path));
    if (!m_options.control_path.empty()) {
      ::unlink(m_options.control_path.c_str());
      m_control_acceptor = std::make_unique<local::acceptor>(m_io, local::endpoint(m_options.control_path));
    }
  } catch (const std::exception& e) {
    error = std::string("cannot listen: ") + e.what();
    return false;
  }
  accept_bus();
  if (m_control_acceptor) accept_control();
  return true;
}

// Used for the scenario's entries and for the control command "add". The id and the personality
// are checked before the device is listed, so a refusal at either leaves the emulator as it was.
bool emulator::add_device(const device_entry& entry, std::string& error) {
  if (find_device(entry.id)) {
    error = "duplicate device id \"" + entry.id + "\"";
    return false;
  }
  std::unique_ptr<personality> persona;
  try {
    // A registry failure shows in two ways, an exception for an entry the personality cannot take
    // and null for an unknown name, and each gets its own message.
    persona = m_registry.make(entry.kind, entry.personality, entry.fields);
  } catch (const std::exception& e) {
    error = "device \"" + entry.id + "\": personality \"" + entry.personality + "\": " + e.what();
    return false;
  }
  if (!persona) {
    error = "device \"" + entry.id + "\": unknown personality \"" + entry.personality + "\" for kind " + entry.kind;
    return false;
  }
  auto d = std::make_shared<device>();
  d->owner = this;
  d->setup = entry;
  for (const auto& fault : entry.faults) d->faults.emplace_back(fault, general_error_code);
  d->persona = std::move(persona);
  // An entry with this member starts with its hold switched on and an empty op, so each transfer
  // waits that long; the control commands "hold" and "release" replace this setting.
  if (auto delay = entry.fields.find("answer_delay_ms"); delay != entry.fields.end()) {
    d->hold.on = true;
    d->hold.delay_ms = delay->get<int>();
  }
  // Comes before the device is listed and plugged, so during on_added it is not present and
  // other_device() does not find it by its id.
  d->persona->on_added(*d);
  m_devices.push_back(d);
  // The timers below keep this plain pointer. It stays valid as the list grows because the list
  // holds shared pointers, and devices that are unplugged stay in it.
  device* raw = d.get();
  // A device that is present from the start may also have a plug timer; plug() does nothing for
  // one that is already there.
  if (entry.present) plug(*raw);
  if (entry.plug_after_ms) after(*entry.plug_after_ms, [this, raw] { plug(*raw); });
  if (entry.unplug_after_ms) after(*entry.unplug_after_ms, [this, raw] { unplug(*raw); });
  return true;
}

// Runs the action once on the emulator's context. The timer is kept in m_timers, since destroying
// it would cancel the wait, and the handler holds the iterator to remove it, which relies on
// iterators that stay valid while other timers come and go.
void emulator::after(int ms, std::function<void()> action) {
  auto timer = m_timers.emplace(m_timers.end(), m_io, std::chrono::milliseconds(ms));
  timer->async_wait([this, timer, action = std::move(action)](boost::system::error_code ec) {
    if (ec) return;  // cancelled: the emulator is going away
    // Removed before the action runs, so that the action can start timers of its own; the action
    // itself lives in the handler and not in the timer.
    m_timers.erase(timer);
    action();
  });
}

// Like after(), but to a fixed point in time, so a series of steps does not drift by the time each
// one takes.
void emulator::at(std::chrono::steady_clock::time_point when, std::function<void()> action) {
  auto timer = m_timers.emplace(m_timers.end(), m_io, when);
  timer->async_wait([this, timer, action = std::move(action)](boost::system::error_code ec) {
    if (ec) return;
    m_timers.erase(timer);
    action();
  });
}

emulator::device* emulator::find_device(const std::string& id) {
  for (auto& d : m_devices)
    if (d->setup.id == id) return d.get();
  return nullptr;
}

// An entry's own "node" wins. Otherwise the file lies beside the bus socket: for the socket
// /run/emu/bus and the id cam it is /run/emu/video-cam, and for a socket path without a slash
// ./video-cam.
std::string emulator::video_node_path(const device& d) const {
  if (auto node = d.entry().find("node"); node != d.entry().end() && node->is_string()) return node->get<std::string>();
  auto slash = m_options.bus_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : m_options.bus_path.substr(0, slash);
  return folder + "/video-" + d.setup.id;
}

void emulator::plug(device& d) {
  // Makes repeated plugs harmless: no second arrival is sent and the device's handles are left
  // alone.
  if (d.present) return;
  if (d.setup.kind == "video") {
    // The file that stands for the node; processes that stream hold it open.
    int fd = ::open(video_node_path(d).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  // Must be set before the advertising below, since advertise() passes over a device that is not
  // present.
  d.present = true;
  ++d.plug_count;
  broadcast({{"event", "arrival"}, {"device", describe(d)}});
  // Sessions that were scanning before the device came hear it now; one that scans later hears it
  // through ble_scan.
  if (d.setup.kind == "ble")
    for (auto& weak : m_bus_sessions)
      if (auto s = weak.lock()) advertise(s, d);
}

// An LE device that advertises is heard by a session whose scan asks for none of the services
// or for one that the device offers.
void emulator::advertise(const std::shared_ptr<session>& s, const device& d) {
  // Callers pass any session and any device; those that do not scan, or are no LE device that is
  // there, are sorted out here.
  if (!s->scan || !d.present || d.setup.kind != "ble") return;
  const nlohmann::json& entry = d.entry();
  if (!entry.value("advertising", true)) return;
  // UUIDs are compared without regard to case. The cast to unsigned char is needed because tolower
  // is undefined for negative values.
  auto lower = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // An empty list asks for no service in particular, so the answer starts as true and the loops
  // cannot turn it back.
  bool offers = s->scan->empty();
  for (const auto& service : entry.value("services", nlohmann::json::array()))
    for (const auto& wanted : *s->scan) offers = offers || lower(service.value("uuid", std::string())) == lower(wanted);
  if (!offers) return;
  s->send({{"event", "ble_advertisement"}, {"device", d.setup.id}, {"identifier", entry["identifier"]},
           {"name", entry.value("name", std::string())}});
}

// Plugs a device that is away, with null for no changes. It returns false when the device is
// already there or the changes are refused, and then the stored entry is untouched.
bool emulator::plug_changed(device& d, const nlohmann::json& changes) {
  if (d.present) return false;
  if (!changes.is_null()) {
    const std::string where = "device \"" + d.setup.id + "\"";
    try {
      if (!changes.is_object()) throw std::runtime_error("the changes must be an object");
      // The changes are made on a copy, so that an error halfway through leaves the device with
      // its old entry.
      nlohmann::json changed = d.setup.fields;
      for (const auto& [key, value] : changes.items()) {
        // A null takes the member out, so that its default applies again; other values replace or
        // add.
        if (value.is_null())
          changed.erase(key);
        else
          changed[key] = value;
      }
      // The merged entry goes through the same parser as a scenario entry, so a change cannot
      // bring in what a scenario could not.
      device_entry checked = parse_device(changed, where);
      // The personality object was made for this kind and name and is kept, and the id is what
      // handles and timers refer to, so none of them may change.
      if (checked.id != d.setup.id || checked.kind != d.setup.kind || checked.personality != d.setup.personality)
        throw std::runtime_error("a device keeps its id, kind and personality");
      // Takes over the raw fields alone; the parsed faults and plug times in `setup` stay those of
      // the first entry.
      d.setup.fields = std::move(changed);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "device-emulator: %s stays away: %s\n", where.c_str(), e.what());
      return false;
    }
  }
  plug(d);
  return true;
}

void emulator::unplug(device& d) {
  if (!d.present) return;
  // Cleared first, so that code called from the steps below already sees the device as gone.
  d.present = false;
  d.query_done = false;
  // Clients get "closed" for their handles before the "removal" of the device, and the personality
  // has heard of each closed handle before on_unplugged.
  close_handles(d);
  d.persona->on_unplugged(d);
  broadcast({{"event", "removal"}, {"id", d.setup.id}});
}

void emulator::close_handles(const device& d) {
  // The numbers are gathered first because release_handle erases from m_handles, which must not
  // happen while it is being walked.
  std::vector<int> closing;
  for (const auto& [handle, state] : m_handles)
    if (state.device_id == d.setup.id) closing.push_back(handle);
  for (int handle : closing) {
    // Sent before the release, as the entry that knows the client is gone afterwards.
    if (auto s = m_handles[handle].client.lock()) s->send({{"event", "closed"}, {"handle", handle}});
    release_handle(handle);
  }
}

// The common end of a handle, whether closed by its client, by the device or by a lost connection.
// An unknown number is ignored.
void emulator::release_handle(int handle) {
  auto it = m_handles.find(handle);
  if (it == m_handles.end()) return;
  // A copy, because the erase ends the entry. The handle is gone before the personality hears of
  // it, so an event it pushes there goes nowhere.
  const std::string id = it->second.device_id;
  m_handles.erase(it);
  if (device* d = find_device(id)) d->persona->on_handle_closed(*d, handle);
}

void emulator::push_to_handle(const device& d, int handle, nlohmann::json event) {
  auto it = m_handles.find(handle);
  // A personality may still hold a number that has since been closed, or one of another device;
  // such an event is dropped.
  if (it == m_handles.end() || it->second.device_id != d.setup.id) return;
  if (auto s = it->second.client.lock()) {
    event["handle"] = handle;
    s->send(event);
  }
}

// Reaches each bus client whether or not it has a handle open; control connections are not in this
// list.
void emulator::broadcast(const nlohmann::json& event) {
  for (auto& weak : m_bus_sessions)
    if (auto s = weak.lock()) s->send(event);
}

void emulator::push_to_handles(const device& d, nlohmann::json event, const std::string& characteristic) {
  for (auto& [handle, state] : m_handles) {
    if (state.device_id != d.setup.id) continue;
    // An empty characteristic means no filter, as for input reports and RFCOMM data; otherwise a
    // handle must have switched this one on with "gatt_notify".
    if (!characteristic.empty() &&
        std::find(state.notifying.begin(), state.notifying.end(), characteristic) == state.notifying.end())
      continue;
    if (auto s = state.client.lock()) {
      // The same event object serves every handle, with its number written over the last one
      // before each send.
      event["handle"] = handle;
      s->send(event);
    }
  }
}

std::vector<nlohmann::json> emulator::ancestors_of(const device& d) const {
  // USB devices on the same bus whose port chain is a prefix of this one's, nearest first; a
  // HID node also lists the USB device it belongs to (same ports), as a registry walk would.
  const auto& entry = d.entry();
  std::vector<nlohmann::json> result;
  if (!entry.contains("ports")) return result;
  int bus_number = entry.value("bus", 1);
  std::vector<int> ports = entry["ports"].get<std::vector<int>>();
  // Each ancestor is kept with the length of its port chain, which is what the sort below goes by.
  std::vector<std::pair<std::size_t, nlohmann::json>> found;
  for (const auto& other : m_devices) {
    if (other.get() == &d || !other->present || other->setup.kind != "usb") continue;
    const auto& o = other->entry();
    if (o.value("bus", 1) != bus_number) continue;
    std::vector<int> op = o["ports"].get<std::vector<int>>();
    bool same = op == ports;
    // A device at ports 1, 4 is above one at 1, 4, 2, but not above one at 1, 3. The size test
    // comes first because std::equal reads as many ports from the second list as the first one
    // has.
    bool prefix = op.size() < ports.size() && std::equal(op.begin(), op.end(), ports.begin());
    if (!prefix && !(same && (d.setup.kind == "hid" || d.setup.kind == "video"))) continue;
    nlohmann::json a{{"idVendor", o["vendor_id"]},
                     {"idProduct", o["product_id"]},
                     {"locationID", platform::make_location_id(bus_number, op)}};
    if (o.contains("bcd_device")) a["bcdDevice"] = o["bcd_device"];
    found.emplace_back(op.size(), std::move(a));
  }
  // A longer chain is nearer to the device, so for 1, 4, 2 the hub at 1, 4 comes before the one at
  // 1.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [depth, a] : found) result.push_back(std::move(a));
  return result;
}

// Used for "hello" and for arrivals, so a client sees a device in the same form whether it was
// there first or came later.
nlohmann::json emulator::describe(const device& d) const {
  const auto& entry = d.entry();
  const std::string& kind = d.setup.kind;
  nlohmann::json properties = nlohmann::json::object();
  // For a HID device with the id pad the path is bus:hid/pad.
  nlohmann::json description{{"id", d.setup.id}, {"kind", kind}, {"path", "bus:" + kind + "/" + d.setup.id}};
  auto location = [&] {
    return platform::make_location_id(entry.value("bus", 1), entry.value("ports", std::vector<int>{}));
  };
  if (kind == "usb") {
    // Reading a const json with [] needs the key to exist, so members read this way must be in the
    // entry; optional ones go through contains() or value().
    properties["idVendor"] = entry["vendor_id"];
    properties["idProduct"] = entry["product_id"];
    properties["locationID"] = location();
    if (entry.contains("bcd_device")) properties["bcdDevice"] = entry["bcd_device"];
    if (entry.contains("serial")) properties["kUSBSerialNumberString"] = entry["serial"];
    if (entry.contains("product")) properties["kUSBProductString"] = entry["product"];
    if (entry.contains("manufacturer")) properties["kUSBVendorString"] = entry["manufacturer"];
    // Built from the entry itself, so an override in "properties" changes what the client is told
    // but not these bytes.
    description["device_descriptor"] = platform::to_hex(usb_device_descriptor(entry));
    description["configuration_descriptor"] = platform::to_hex(usb_configuration_descriptor(entry));
    description["speed"] = entry.value("speed", 3);
  } else if (kind == "hid") {
    properties["VendorID"] = entry["vendor_id"];
    properties["ProductID"] = entry["product_id"];
    if (entry.contains("serial")) properties["SerialNumber"] = entry["serial"];
    if (entry.contains("product")) properties["Product"] = entry["product"];
    properties["Transport"] = entry.value("transport", std::string("USB"));
    if (entry.contains("ports")) properties["LocationID"] = location();
    if (entry.contains("physical_device_unique_id")) properties["PhysicalDeviceUniqueID"] = entry["physical_device_unique_id"];
    properties["ReportDescriptor"] = platform::to_hex(hid_report_descriptor(entry));
  } else if (kind == "bluetooth") {
    properties["address"] = entry["address"];
    properties["name"] = entry.value("name", std::string());
    // The same default as in "bt_connect", which compares against it to see whether anything has
    // to change.
    properties["connected"] = entry.value("connected", true);
  } else if (kind == "ble") {
    properties["identifier"] = entry["identifier"];
    properties["name"] = entry.value("name", std::string());
    properties["services"] = entry.value("services", nlohmann::json::array());
  } else if (kind == "video") {
    properties["card"] = entry.value("card", std::string("Emulated Camera"));
    properties["bus_info"] = entry.value("bus_info", "bus-video-" + d.setup.id);
    properties["driver"] = entry.value("driver", std::string("uvcvideo"));
    properties["node"] = video_node_path(d);
    // The USB device at the same ports is the node's parent, as the kernel hangs a camera's
    // node under its USB device.
    if (entry.contains("ports")) {
      // The ports must be equal and not just a prefix, so a hub above the camera is not taken for
      // it; the first device that matches wins.
      for (const auto& other : m_devices) {
        const auto& o = other->entry();
        if (!other->present || other->setup.kind != "usb" || o.value("bus", 1) != entry.value("bus", 1) ||
            o.value("ports", std::vector<int>{}) != entry["ports"].get<std::vector<int>>())
          continue;
        properties["idVendor"] = o["vendor_id"];
        properties["idProduct"] = o["product_id"];
        properties["locationID"] = location();
        if (o.contains("serial")) properties["kUSBSerialNumberString"] = o["serial"];
        break;
      }
    }
    description["formats"] = entry.value("formats", nlohmann::json::array());
  } else if (kind == "audio") {
    properties["object_id"] = entry["object_id"];
    properties["uid"] = entry["uid"];
    properties["transport"] = entry["transport"];
    properties["input_streams"] = entry.value("input_streams", 0);
    properties["output_streams"] = entry.value("output_streams", 0);
  }
  // Raw properties of the entry override or add to the derived ones ("null" removes one),
  // so scenarios can present the odd devices detection must cope with.
  if (auto extra = entry.find("properties"); extra != entry.end())
    for (const auto& [key, value] : extra->items()) {
      if (value.is_null())
        properties.erase(key);
      else
        properties[key] = value;
    }
  description["properties"] = std::move(properties);
  // Worked out anew for each description from the USB devices present at that moment, so the order
  // of plugging decides what an arrival lists.
  description["ancestors"] = ancestors_of(d);
  return description;
}

// Takes one connection and then asks for the next; after an accept error no further one is taken.
void emulator::accept_bus() {
  m_bus_acceptor->async_accept([this](boost::system::error_code ec, local::socket socket) {
    if (ec) return;
    auto s = std::make_shared<session>(std::move(socket), m_next_client++);
    // Entries of ended sessions are cleared here, at each new connection, so the list does not
    // grow with every client that ever came.
    std::erase_if(m_bus_sessions, [](const auto& w) { return w.expired(); });
    m_bus_sessions.push_back(s);
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& d : m_devices)
      if (d->present) devices.push_back(describe(*d));
    // Listed and greeted within one handler, so no arrival or removal can slip in between: "hello"
    // shows the present devices and each later change follows as an event.
    s->send({{"event", "hello"}, {"protocol", bus::protocol_version}, {"devices", devices}, {"bluetooth", m_bluetooth}});
    s->read([this](const auto& self, const std::string& line) { on_bus_line(self, line); },
            [this](const auto& self) {
              // When the client goes, its handles are released as if closed, so personalities stop
              // what they run for them. Handles whose session has already expired are collected
              // too, and the list is gathered first since releasing changes the map.
              std::vector<int> gone;
              for (const auto& [handle, state] : m_handles)
                if (state.client.lock() == self || state.client.expired()) gone.push_back(handle);
              for (int handle : gone) release_handle(handle);
            });
    accept_bus();
  });
}

void emulator::accept_control() {
  m_control_acceptor->async_accept([this](boost::system::error_code ec, local::socket socket) {
    if (ec) return;
    // Control sessions are not added to m_bus_sessions, so they get no events and "drop_clients"
    // does not touch them; they hold no handles, hence the empty end handler.
    auto s = std::make_shared<session>(std::move(socket), 0);
    s->read([this](const auto& self, const std::string& line) { on_control_line(self, line); }, [](const auto&) {});
    accept_control();
  });
}

void emulator::record(int client, const nlohmann::json& request) {
  // The monotonic clock in milliseconds, so that tests read when requests came without polling,
  // and in microseconds, so that benchmarks can time short windows of requests.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  nlohmann::json entry{{"client", client},
                       {"request", request},
                       {"time_ms", std::chrono::duration_cast<std::chrono::milliseconds>(now).count()},
                       {"time_us", std::chrono::duration_cast<std::chrono::microseconds>(now).count()}};
  std::string line = line_of(entry);
  if (m_log.is_open()) {
    // Whole lines for whoever reads along, flushed once the lines read together are handled and
    // before their answers go out (the flush is posted ahead of them).
    m_log << line << '\n';
    // One flush serves all the lines recorded until it runs, so a burst of requests costs one
    // flush and not one each.
    if (!m_log_flush_posted) {
      m_log_flush_posted = true;
      asio::post(m_io, [this] {
        m_log_flush_posted = false;
        m_log.flush();
      });
    }
  }
  auto op = request.find("op");
  // A request without a text "op", such as a malformed line, is filed under the empty name.
  m_requests.add(op != request.end() && op->is_string() ? op->get<std::string>() : std::string(), std::move(line));
}

void emulator::on_bus_line(const std::shared_ptr<session>& s, const std::string& line) {
  if (line.empty()) return;
  // With exceptions switched off a syntax error gives a discarded value, which the next line
  // tests.
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    std::fprintf(stderr, "device-emulator: client %d sent a malformed message\n", s->number);
    // The cut at 200 bytes may split a UTF-8 character; line_of writes such a rest as U+FFFD.
    record(s->number, {{"malformed", line.substr(0, 200)}});
    s->send(bus::make_error(nullptr, "malformed message: not a JSON object"));
    return;
  }
  // Recorded before it may be held back, so the time in the log is that of its arrival and not of
  // its answer.
  record(s->number, request);
  if (hold_back(s, request)) return;
  answer(s, request);
}

// Serves a request at once, or later from the delay timer or release(). It goes past hold_back, so
// a request that has waited is not held a second time.
void emulator::answer(const std::shared_ptr<session>& s, const nlohmann::json& request) {
  nlohmann::json re = request.contains("req") ? request["req"] : nlohmann::json(nullptr);
  nlohmann::json reply;
  try {
    reply = handle_request(s, request);
  } catch (const std::exception& e) {
    // Turns what the member helpers throw for a missing or wrong argument into an error answer, so
    // a bad request does not end the emulator.
    reply = bus::make_error(re, std::string("bad request: ") + e.what());
  }
  // A null reply means that the handler has sent its answer itself, as "rfcomm_open" does with a
  // greeting.
  if (!reply.is_null()) s->send(reply);
}

// Returns true when it has taken the request, which is then answered later. Requests without a
// handle, such as opens and scans, pass through.
bool emulator::hold_back(const std::shared_ptr<session>& s, const nlohmann::json& request) {
  auto handle = request.find("handle");
  auto op = request.find("op");
  if (handle == request.end() || !handle->is_number_integer() || op == request.end() || !op->is_string()) return false;
  // What travels to or from the device waits; the close of a handle is the host's own.
  const std::string& name = op->get_ref<const std::string&>();
  // The size is tested first, as size() - 6 would wrap around for a shorter name. "hid_close" ends
  // in the suffix and passes through.
  if (name.size() >= 6 && name.compare(name.size() - 6, 6, "_close") == 0) return false;
  // Clamped before the cast, so a number too large for an int cannot turn into some other open
  // handle: 5000000000 becomes 2147483647, and a negative one -1.
  auto state = m_handles.find(static_cast<int>(std::clamp<long long>(handle->get<long long>(), -1, INT32_MAX)));
  if (state == m_handles.end()) return false;
  device* d = find_device(state->second.device_id);
  // Whatever is not held, unknown handles included, goes on to handle_request, which words the
  // error.
  if (!d || !d->hold.on || (!d->hold.op.empty() && d->hold.op != name)) return false;
  auto held = std::make_shared<device::held_request>();
  held->client = s;
  // A copy, since the caller's request ends with its handler.
  held->request = request;
  d->hold.waiting.push_back(held);
  if (d->hold.delay_ms) {
    held->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(*d->hold.delay_ms);
    // Oldest first: a timer answers every request that is due, up to the first that is not yet.
    at(held->due, [this, d] {
      while (!d->hold.waiting.empty()) {
        auto next = d->hold.waiting.front();
        // A request with no due time waits for "release" and stops the loop, and those behind it
        // wait too, so the order of answers stays that of the requests.
        if (next->due == std::chrono::steady_clock::time_point{} || next->due > std::chrono::steady_clock::now()) break;
        // Taken off before it is answered, so that it is answered once even if the answer leads
        // back to this queue.
        d->hold.waiting.pop_front();
        if (auto client = next->client.lock(); client && !client->closed) answer(client, next->request);
      }
    });
  }
  return true;
}

int emulator::release(device& d) {
  // Moved out and the hold switched off before the first answer, so the loop walks a queue that
  // nothing else changes, and delay timers that fire later find none of these requests.
  auto waiting = std::move(d.hold.waiting);
  d.hold = {};
  int released = 0;
  for (auto& held : waiting) {
    // Counts the requests taken from the queue, also those whose client has left and gets no
    // answer.
    ++released;
    if (auto client = held->client.lock(); client && !client->closed) answer(client, held->request);
  }
  return released;
}

namespace {

// Returns a reference into the request, so it must not outlive it. The throw becomes an error
// answer in answer() or on_control_line().
const nlohmann::json& member(const nlohmann::json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end()) throw std::runtime_error(std::string("missing \"") + key + "\"");
  return *it;
}

// Handle numbers are positive ints.
constexpr long long max_handle = INT32_MAX;

// The bounds are wider than int so that the check is made before narrowing: 4294967297 is refused
// instead of becoming 1.
int int_member(const nlohmann::json& request, const char* key, long long lo, long long hi) {
  const auto& v = member(request, key);
  if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi)
    throw std::runtime_error(std::string("\"") + key + "\" must be an integer in range");
  return v.get<int>();
}

std::string text_member(const nlohmann::json& request, const char* key) {
  const auto& v = member(request, key);
  if (!v.is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a text");
  return v.get<std::string>();
}

bool bool_member(const nlohmann::json& request, const char* key) {
  const auto& v = member(request, key);
  if (!v.is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" must be true or false");
  return v.get<bool>();
}

bytes hex_member(const nlohmann::json& request, const char* key) {
  // Unlike the raw descriptors of an entry, where bad hex counts as empty, a request with bad hex
  // is refused.
  auto value = platform::from_hex(text_member(request, key));
  if (!value) throw std::runtime_error(std::string("\"") + key + "\" must be hexadecimal bytes");
  return *value;
}

// The answer to a transfer; the data of a read is cut to the length asked for here, once for
// every personality.
nlohmann::json reply_of(const nlohmann::json& re, transfer_reply r, std::size_t asked) {
  switch (r.status) {
    case transfer_reply::kind::data:
      // A shorter answer stays as it is, as a device may send less than was asked. Writes pass 0,
      // so their ok answer carries empty data.
      if (r.data.size() > asked) r.data.resize(asked);
      return bus::make_ok(re, {{"data", platform::to_hex(r.data)}});
    case transfer_reply::kind::stall: return bus::make_stall(re);
    case transfer_reply::kind::error: break;
  }
  return bus::make_error(re, r.error);
}

// Writes the bytes to a temporary file beside the target and renames it over the target, so
// that a reader never sees half an image.
bool write_whole_file(const std::string& path, const bytes& data, std::string& error) {
  // In the target's own folder, because rename replaces a file in one step just within one file
  // system; the process id keeps two emulators apart.
  const std::string temporary = path + ".part" + std::to_string(::getpid());
  // O_NOFOLLOW makes the open fail if a symbolic link stands at the temporary name, and the new
  // file is readable by its owner alone.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A signal before any byte was written is no failure, so the write is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Kept now, since close() below may overwrite errno before the message is made.
  const int write_errno = errno;
  // The order matters: the file is closed in every case, and the rename is reached when the close
  // succeeded and all bytes were written.
  if (::close(fd) != 0 || done != data.size() || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(done != data.size() ? write_errno : errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Null for an unknown handle, a device that is away or one of another kind, so a USB request
// cannot reach a HID device through its handle.
emulator::device* emulator::device_of_handle(int handle, const std::string& kind) {
  auto it = m_handles.find(handle);
  if (it == m_handles.end()) return nullptr;
  device* d = find_device(it->second.device_id);
  if (!d || !d->present || d->setup.kind != kind) return nullptr;
  return d;
}

int emulator::open_handle(const std::shared_ptr<session>& s, device& d) {
  // Numbers are not given out again, so a late request on a closed handle fails instead of
  // reaching the next one opened.
  int handle = m_next_handle++;
  m_handles[handle] = handle_state{d.setup.id, s, {}};
  return handle;
}

nlohmann::json emulator::handle_request(const std::shared_ptr<session>& s, const nlohmann::json& request) {
  // Read before all else, so that a request without a usable number is refused before it changes
  // anything.
  const nlohmann::json re = member(request, "req");
  if (!re.is_number_integer()) throw std::runtime_error("\"req\" must be an integer");
  const std::string op = text_member(request, "op");

  // For requests that name a device by id. It throws for one that is away, so the code after it
  // can rely on a present device of the right kind.
  auto present_device = [&](const std::string& kind) -> device& {
    std::string id = text_member(request, "device");
    device* d = find_device(id);
    if (!d || !d->present) throw std::runtime_error("no device \"" + id + "\"");
    if (d->setup.kind != kind) throw std::runtime_error("device \"" + id + "\" is not a " + kind + " device");
    return *d;
  };
  // For requests on an open handle. Once it has returned, "handle" is known to be an int in range
  // and in m_handles, which is why later lines read it without a check.
  auto handle_device = [&](const std::string& kind) -> device& {
    int handle = int_member(request, "handle", 0, max_handle);
    device* d = device_of_handle(handle, kind);
    if (!d) throw std::runtime_error("no open " + kind + " handle " + std::to_string(handle));
    return *d;
  };

  if (op == "hid_open" || op == "usb_open" || op == "gatt_connect") {
    device& d = present_device(op == "hid_open" ? "hid" : op == "usb_open" ? "usb" : "ble");
    // Taken after the device is found, so a request with a wrong id does not spend the fault;
    // likewise no handle number is used up when it strikes.
    if (auto code = d.take_fault("fail_next_open")) return bus::make_error(re, "open refused", *code);
    return bus::make_ok(re, {{"handle", open_handle(s, d)}});
  }
  if (op == "hid_close" || op == "usb_close" || op == "rfcomm_close" || op == "gatt_close") {
    // Called for its checks: closing a handle that is not open, or with the wrong kind of close,
    // throws and releases nothing.
    handle_device(op == "hid_close" ? "hid" : op == "usb_close" ? "usb" : op == "rfcomm_close" ? "bluetooth" : "ble");
    release_handle(request["handle"].get<int>());
    return bus::make_ok(re);
  }
  // Handles whose personality takes part in the open and learns of the end.
  if (op == "video_open" || op == "audio_meter") {
    device& d = present_device(op == "video_open" ? "video" : "audio");
    // Made before on_open, so the personality has a number to which it can push events from the
    // start.
    int handle = open_handle(s, d);
    op_reply r = d.persona->on_open(d, handle);
    if (!r.ok) {
      // Erased directly and not through release_handle: the personality refused the open, so it
      // gets no on_handle_closed for it.
      m_handles.erase(handle);
      return bus::make_error(re, r.error, r.code);
    }
    r.data["handle"] = handle;
    return bus::make_ok(re, r.data);
  }
  if (op == "video_close" || op == "audio_meter_close") {
    handle_device(op == "video_close" ? "video" : "audio");
    release_handle(request["handle"].get<int>());
    return bus::make_ok(re);
  }
  // The system's default devices belong to no one device.
  if (op == "audio_set_default") {
    device& d = present_device("audio");
    // Stores the id and not the device, so a default that is unplugged is reported as none and
    // counts again once it is back.
    m_audio_defaults[text_member(request, "scope")] = d.setup.id;
    return bus::make_ok(re);
  }
  if (op == "audio_get_default") {
    auto it = m_audio_defaults.find(text_member(request, "scope"));
    device* d = it == m_audio_defaults.end() ? nullptr : find_device(it->second);
    if (!d || !d->present) return bus::make_error(re, "no default device");
    return bus::make_ok(re, {{"device", d->setup.id}});
  }
  // Stands after the audio requests handled above, which share the prefix and would otherwise end
  // up here.
  if (op.rfind("audio_", 0) == 0) {
    device& d = present_device("audio");
    // Audio requests name the device and not a handle, so 0 is passed in its place.
    op_reply r = d.persona->on_op(d, 0, op, request);
    return r.ok ? bus::make_ok(re, r.data) : bus::make_error(re, r.error, r.code);
  }
  if (op.rfind("video_", 0) == 0) {
    device& d = handle_device("video");
    op_reply r = d.persona->on_op(d, request["handle"].get<int>(), op, request);
    return r.ok ? bus::make_ok(re, r.data) : bus::make_error(re, r.error, r.code);
  }
  if (op == "hid_output") {
    device& d = handle_device("hid");
    int report_id = int_member(request, "report_id", 0, 255);
    bytes data = hex_member(request, "data");
    // Taken after the arguments are read, so a malformed report does not spend the fault, and
    // before the personality is called, so a refused report leaves its state alone.
    if (auto code = d.take_fault("fail_next_write")) return bus::make_error(re, "output report refused", *code);
    d.persona->on_output_report(d, static_cast<std::uint8_t>(report_id), data);
    return bus::make_ok(re);
  }
  if (op == "hid_get_feature") {
    device& d = handle_device("hid");
    auto length = static_cast<std::uint16_t>(int_member(request, "length", 0, 65535));
    if (auto code = d.take_fault("fail_next_feature_read")) return bus::make_error(re, "feature report refused", *code);
    // The length goes to the personality and to reply_of, so one that returns its whole report
    // still gives no more than was asked.
    return reply_of(re, d.persona->on_get_feature(d, static_cast<std::uint8_t>(int_member(request, "report_id", 0, 255)), length),
                    length);
  }
  if (op == "hid_get_input") {
    device& d = handle_device("hid");
    auto length = static_cast<std::uint16_t>(int_member(request, "length", 0, 65535));
    auto report_id = static_cast<std::uint8_t>(int_member(request, "report_id", 0, 255));
    if (auto code = d.take_fault("fail_next_read")) return bus::make_error(re, "input report refused", *code);
    return reply_of(re, d.persona->on_get_input(d, report_id, length), length);
  }
  if (op == "hid_set_feature") {
    device& d = handle_device("hid");
    return reply_of(re, d.persona->on_set_feature(d, static_cast<std::uint8_t>(int_member(request, "report_id", 0, 255)),
                                                  hex_member(request, "data")),
                    0);
  }
  if (op == "usb_control") {
    device& d = handle_device("usb");
    control_setup setup;
    setup.request_type = static_cast<std::uint8_t>(int_member(request, "request_type", 0, 255));
    setup.request = static_cast<std::uint8_t>(int_member(request, "request", 0, 255));
    setup.value = static_cast<std::uint16_t>(int_member(request, "value", 0, 0xffff));
    setup.index = static_cast<std::uint16_t>(int_member(request, "index", 0, 0xffff));
    setup.length = static_cast<std::uint16_t>(int_member(request, "length", 0, 0xffff));
    // A transfer to the device must bring "data", even if empty; one from the device has none to
    // bring.
    bytes out = setup.device_to_host() ? bytes{} : hex_member(request, "data");
    // The stall is looked at first: with both faults armed, the first transfer stalls and the next
    // one fails with the error code. A stall has no code, so the armed one is not used.
    if (d.take_fault("stall_next_control")) return bus::make_stall(re);
    if (auto code = d.take_fault("error_next_control")) return bus::make_error(re, "transfer failed", *code);
    return reply_of(re, d.persona->on_control(d, setup, out), setup.device_to_host() ? setup.length : 0);
  }
  if (op == "usb_bulk") {
    device& d = handle_device("usb");
    int endpoint = int_member(request, "endpoint", 0, 255);
    // Bit 7 of the address gives the direction: 0x81 reads from the device, 0x01 writes to it.
    bool in = endpoint & 0x80;
    bytes out = in ? bytes{} : hex_member(request, "data");
    // Bounds a read at 16777216 bytes.
    std::uint32_t length = in ? static_cast<std::uint32_t>(int_member(request, "length", 0, 1 << 24)) : 0;
    return reply_of(re, d.persona->on_bulk(d, static_cast<std::uint8_t>(endpoint), out, length), length);
  }
  if (op == "usb_clear_halt") {
    // Nothing is kept about halted endpoints, so the request is answered ok once the handle is
    // checked.
    handle_device("usb");
    return bus::make_ok(re);
  }
  if (op == "bt_sdp_record") {
    device& d = present_device("bluetooth");
    std::string service = text_member(request, "service");
    const auto& entry = d.entry();
    if (service == "pnp") {
      auto pnp = entry.find("pnp");
      if (pnp == entry.end()) return bus::make_error(re, "not found");
      int missing = pnp->value("missing_reads", 0);
      ++d.pnp_reads;
      // The count is raised before the comparison: with missing_reads 2 the first two reads fail
      // and the third finds the record. A negative number hides it for good.
      if (missing < 0 || d.pnp_reads <= missing) return bus::make_error(re, "not found");
      return bus::make_ok(re, {{"vendor_id", (*pnp)["vendor_id"]}, {"product_id", (*pnp)["product_id"]}});
    }
    if (service == "serial_port") {
      auto sp = entry.find("serial_port");
      if (sp == entry.end()) return bus::make_error(re, "not found");
      int missing = sp->value("missing_reads", 0);
      // Reads made before the query has completed count as well, so they use up missing_reads too.
      ++d.serial_reads;
      if (sp->value("needs_query", false) && !d.query_done) return bus::make_error(re, "not found");
      if (missing < 0 || d.serial_reads <= missing) return bus::make_error(re, "not found");
      return bus::make_ok(re, {{"channel", (*sp)["channel"]}});
    }
    throw std::runtime_error("unknown SDP service \"" + service + "\"");
  }
  if (op == "bt_sdp_query") {
    device& d = present_device("bluetooth");
    int delay = d.entry().value("query_delay_ms", 0);
    // A negative delay stands for a query that never completes: the request is accepted but no
    // event follows.
    if (delay >= 0) {
      // The client may leave during the delay; the weak pointer lets its session end, and the
      // query still counts for the device.
      std::weak_ptr<session> weak = s;
      std::string id = d.setup.id;
      device* raw = &d;
      after(delay, [this, weak, id, raw] {
        // A device that is away when the delay ends neither completes the query nor sends the
        // event.
        if (!raw->present) return;
        raw->query_done = true;
        if (auto client = weak.lock()) client->send({{"event", "sdp_query_complete"}, {"device", id}, {"status", 0}});
      });
    }
    return bus::make_ok(re);
  }
  // The baseband connection: a change leaves the bus and comes back with the new state, so that
  // every client's table holds it (a disconnection closes the device's channels on the way).
  if (op == "bt_connect" || op == "bt_disconnect") {
    device& d = present_device("bluetooth");
    const bool wanted = op == "bt_connect";
    // Asking for the state the device already has changes nothing and sends no events.
    if (d.entry().value("connected", true) != wanted) {
      unplug(d);
      plug_changed(d, {{"connected", wanted}});
    }
    return bus::make_ok(re);
  }
  if (op == "rfcomm_open") {
    device& d = present_device("bluetooth");
    int channel = int_member(request, "channel", 0, 255);
    // A list of channels in the entry takes precedence over the serial port's channel; with
    // neither, every open is refused.
    std::vector<int> accepted;
    if (d.entry().contains("rfcomm_channels"))
      accepted = d.entry()["rfcomm_channels"].get<std::vector<int>>();
    else if (d.entry().contains("serial_port"))
      accepted.push_back(d.entry()["serial_port"]["channel"].get<int>());
    // Taken whether or not the channel is accepted, so an open on a wrong channel spends the fault
    // too and answers with its code.
    const auto refused = d.take_fault("fail_next_open");
    if (refused || std::find(accepted.begin(), accepted.end(), channel) == accepted.end())
      return bus::make_error(re, "channel refused", refused.value_or(general_error_code));
    int handle = open_handle(s, d);
    nlohmann::json opened = bus::make_ok(re, {{"handle", handle}, {"mtu", d.entry().value("rfcomm_mtu", 990)}});
    if (!d.entry().contains("rfcomm_greeting")) return opened;
    // A device that speaks first: its block follows the answer at once, in the same write.
    const bytes greeting = hex_member(d.entry(), "rfcomm_greeting");
    // Sent here so that the client knows the handle before data for it arrives; both lines wait in
    // the session and leave together.
    s->send(opened);
    s->send({{"event", "rfcomm_data"}, {"handle", handle}, {"data", platform::to_hex(greeting)}});
    // Tells answer() that the reply is already on its way; returning it would send it twice.
    return nullptr;
  }
  if (op == "rfcomm_write") {
    device& d = handle_device("bluetooth");
    bytes data = hex_member(request, "data");
    if (auto code = d.take_fault("fail_next_write")) return bus::make_error(re, "write refused", *code);
    d.persona->on_rfcomm_write(d, data);
    return bus::make_ok(re);
  }
  if (op == "ble_scan") {
    std::vector<std::string> services;
    if (request.contains("services")) {
      if (!request["services"].is_array()) throw std::runtime_error("\"services\" must be a list");
      for (const auto& u : request["services"]) {
        if (!u.is_string()) throw std::runtime_error("\"services\" must be a list of uuids");
        services.push_back(u.get<std::string>());
      }
    }
    // A new scan replaces the one before it, list of services included, and is heard by all
    // matching devices again.
    s->scan = std::move(services);
    // The advertisements follow the answer.
    std::weak_ptr<session> weak = s;
    // A timer of 0 ms runs after this handler has returned and so after its answer is queued. If
    // the scan was stopped by then, advertise() sends nothing.
    after(0, [this, weak] {
      auto client = weak.lock();
      if (!client) return;
      for (const auto& d : m_devices) advertise(client, *d);
    });
    return bus::make_ok(re);
  }
  if (op == "ble_stop_scan") {
    s->scan.reset();
    return bus::make_ok(re);
  }
  if (op == "gatt_notify") {
    handle_device("ble");
    std::string characteristic = text_member(request, "characteristic");
    bool enable = bool_member(request, "enable");
    // handle_device has found this handle, so the lookup cannot create an empty entry.
    auto& notifying = m_handles[request["handle"].get<int>()].notifying;
    // Removed before it is added, so that switching on twice leaves one entry, and switching off
    // what was never on does no harm.
    std::erase(notifying, characteristic);
    if (enable) notifying.push_back(characteristic);
    return bus::make_ok(re);
  }
  if (op == "gatt_write") {
    device& d = handle_device("ble");
    std::string characteristic = text_member(request, "characteristic");
    bytes data = hex_member(request, "data");
    if (auto code = d.take_fault("fail_next_write")) return bus::make_error(re, "write refused", *code);
    d.persona->on_gatt_write(d, characteristic, data);
    return bus::make_ok(re);
  }
  return bus::make_error(re, "unknown op \"" + op + "\"");
}

void emulator::on_control_line(const std::shared_ptr<session>& s, const std::string& line) {
  if (line.empty()) return;
  nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
  nlohmann::json reply;
  if (command.is_discarded() || !command.is_object()) {
    reply = {{"ok", false}, {"error", "malformed command: not a JSON object"}};
  } else {
    try {
      // The record's lines are JSON text already: the answer is made of them as they stand.
      if (command.value("cmd", nlohmann::json()) == "requests") {
        auto op = command.find("op");
        if (op == command.end() || op->is_string()) {
          s->send_text(m_requests.answer(op != command.end() ? op->get_ref<const std::string&>() : ""));
          // Cleared after the answer is made, and within one handler, so no request falls between
          // what was read and what was dropped.
          if (command.value("clear", false)) m_requests.clear();
          return;
        }
      }
      reply = handle_command(command);
    } catch (const std::exception& e) {
      reply = {{"ok", false}, {"error", std::string("bad command: ") + e.what()}};
    }
  }
  s->send(reply);
  // An ok answer means "cmd" was a text; comparing never throws.
  if (reply["ok"] == true && command["cmd"] == "quit") m_io.stop();
}

nlohmann::json emulator::handle_command(const nlohmann::json& command) {
  const std::string cmd = text_member(command, "cmd");
  // Unlike present_device, it also accepts a device that is away, which "plug" needs and which
  // lets faults be armed before the device comes.
  auto named_device = [&]() -> device& {
    std::string id = text_member(command, "device");
    device* d = find_device(id);
    if (!d) throw std::runtime_error("no device \"" + id + "\"");
    return *d;
  };
  if (cmd == "plug") {
    plug(named_device());
  } else if (cmd == "unplug") {
    unplug(named_device());
  } else if (cmd == "add") {
    device_entry entry = parse_device(member(command, "device"), "device");
    std::string error;
    // The device goes through the same checks as one of the scenario and is plugged at once when
    // its entry says present.
    if (!add_device(entry, error)) return {{"ok", false}, {"error", error}};
  } else if (cmd == "input_report") {
    // Works on a device with no open handle too: the answer is ok although nobody receives the
    // report.
    named_device().push_input_report(hex_member(command, "data"));
  } else if (cmd == "rfcomm_data") {
    named_device().push_rfcomm_data(hex_member(command, "data"));
  } else if (cmd == "gatt_notify") {
    named_device().push_gatt_notification(text_member(command, "characteristic"), hex_member(command, "data"));
  } else if (cmd == "fault") {
    device& d = named_device();
    std::string fault = text_member(command, "fault");
    if (fault == "close") {
      // The device closes every open connection at once, as a device that drops its channel.
      close_handles(d);
    } else if (is_known_fault(fault)) {
      int code = general_error_code;
      // Any 32-bit code can be given, negative ones included, as the system's own error codes are
      // often negative.
      if (command.contains("code")) code = int_member(command, "code", INT32_MIN, INT32_MAX);
      d.faults.emplace_back(fault, code);
    } else {
      return {{"ok", false}, {"error", "unknown fault \"" + fault + "\""}};
    }
  } else if (cmd == "hold") {
    device& d = named_device();
    const std::string op = command.contains("op") ? text_member(command, "op") : std::string();
    std::optional<int> delay;
    if (command.contains("ms")) delay = int_member(command, "ms", 0, 600000);
    // A new "hold" replaces the op and the delay for requests to come; those that already wait
    // keep the due time they were given.
    d.hold.on = true;
    d.hold.op = op;
    d.hold.delay_ms = delay;
    return {{"ok", true}, {"held", d.hold.waiting.size()}};
  } else if (cmd == "release") {
    return {{"ok", true}, {"released", release(named_device())}};
  } else if (cmd == "held") {
    return {{"ok", true}, {"held", named_device().hold.waiting.size()}};
  } else if (cmd == "personality" && command.value("action", nlohmann::json()) == "dump_firmware") {
    device& d = named_device();
    const std::string file = text_member(command, "file");
    // An empty optional means that this personality has no firmware, which is an error answer and
    // leaves the file alone.
    std::optional<bytes> image = d.persona->firmware_image(d);
    if (!image) return {{"ok", false}, {"error", "no firmware"}};
    std::string error;
    if (!write_whole_file(file, *image, error)) return {{"ok", false}, {"error", error}};
    return {{"ok", true}, {"size", image->size()}};
  } else if (cmd == "personality") {
    device& d = named_device();
    nlohmann::json answer{{"ok", true}};
    nlohmann::json extra = d.persona->on_command(d, command);
    if (extra.is_object())
      for (const auto& [key, value] : extra.items()) answer[key] = value;
    return answer;
  } else if (cmd == "drop_clients") {
    for (auto& weak : m_bus_sessions)
      if (auto s = weak.lock()) s->close();
    // The sessions leave the list at once, so no event is sent to them while their cancelled reads
    // are still to be handled.
    m_bus_sessions.clear();
    std::vector<int> gone;
    for (const auto& [handle, state] : m_handles) gone.push_back(handle);
    // Released here without waiting for those reads, so the personalities have let go of every
    // handle when the answer is sent; the end handlers then find nothing left.
    for (int handle : gone) release_handle(handle);
  } else if (cmd == "requests") {
    // A well-formed one is answered by on_control_line.
    return {{"ok", false}, {"error", "\"op\" must be a text"}};
  } else if (cmd == "audio_defaults") {
    nlohmann::json defaults = nlohmann::json::object();
    for (const auto& [scope, id] : m_audio_defaults) defaults[scope] = id;
    return {{"ok", true}, {"defaults", defaults}};
  } else if (cmd == "handles") {
    const std::string id = named_device().setup.id;
    nlohmann::json numbers = nlohmann::json::array();
    for (const auto& [handle, state] : m_handles)
      if (state.device_id == id) numbers.push_back(handle);
    return {{"ok", true}, {"handles", numbers.size()}, {"numbers", numbers}};
  } else if (cmd == "clients") {
    // A closed session can live on until its last handler has run, so closed ones are sorted out
    // as well as expired ones. The test for expired stands first because lock() gives null for
    // those.
    std::erase_if(m_bus_sessions, [](const auto& w) { return w.expired() || w.lock()->closed; });
    return {{"ok", true}, {"clients", m_bus_sessions.size()}};
  } else if (cmd == "quit") {
  } else {
    return {{"ok", false}, {"error", "unknown command \"" + cmd + "\""}};
  }
  return {{"ok", true}};
}

}  // namespace hvx::emulator
