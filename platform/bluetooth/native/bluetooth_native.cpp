// The native Bluetooth backend. Classic devices are BlueZ's Device1 objects on the system bus
// (address, name, connected state, Connect and Disconnect, the PnP identity of its Modalias);
// SDP records are read and RFCOMM channels opened with libbluetooth's sockets. A machine
// without BlueZ or without an adapter has no devices, and says nothing about it. The GATT
// central reports Bluetooth as unsupported.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/util/log.h"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hvx::platform::bluetooth {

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

constexpr const char* bluez = "org.bluez";
constexpr const char* device_interface = "org.bluez.Device1";
constexpr std::uint16_t rfcomm_mtu = 990;

// The address in libbluetooth's form; false for a text that is not six hexadecimal fields.
bool parse_address(const std::string& text, bdaddr_t& address) {
  std::string colons = text;
  for (char& c : colons)
    if (c == '-') c = ':';
  if (colons.size() != 17 || bachk(colons.c_str()) < 0) return false;
  return str2ba(colons.c_str(), &address) == 0;
}

// One connection to the system bus per call: the calls are rare and come from any thread.
struct system_bus {
  sd_bus* bus = nullptr;
  system_bus() {
    if (sd_bus_open_system(&bus) < 0) bus = nullptr;
  }
  ~system_bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
  explicit operator bool() const { return bus != nullptr; }
};

struct device_record {
  std::string path;
  std::string address;
  std::string name;
  bool connected = false;
  std::string modalias;
};

// Reads one property value of type s or b; other types are skipped.
int read_property(sd_bus_message* m, device_record& d) {
  const char* key = nullptr;
  int r = sd_bus_message_read(m, "s", &key);
  if (r < 0) return r;
  const std::string name = key;
  const char* type = nullptr;
  if ((r = sd_bus_message_peek_type(m, nullptr, &type)) < 0) return r;
  if (std::strcmp(type, "s") == 0 && (name == "Address" || name == "Name" || name == "Modalias")) {
    const char* text = nullptr;
    if ((r = sd_bus_message_read(m, "v", "s", &text)) < 0) return r;
    (name == "Address" ? d.address : name == "Name" ? d.name : d.modalias) = text;
  } else if (std::strcmp(type, "b") == 0 && name == "Connected") {
    int value = 0;
    if ((r = sd_bus_message_read(m, "v", "b", &value)) < 0) return r;
    d.connected = value != 0;
  } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
    return r;
  }
  return 0;
}

// Every Device1 object BlueZ has; empty without BlueZ.
std::vector<device_record> bluez_devices() {
  std::vector<device_record> devices;
  system_bus bus;
  if (!bus) return devices;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus.bus, bluez, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error, &reply, "");
  sd_bus_error_free(&error);
  if (r < 0) return devices;
  auto fail = [&] {
    sd_bus_message_unref(reply);
    return std::vector<device_record>{};
  };
  if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") < 0) return fail();
  while ((r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || sd_bus_message_enter_container(reply, 'a', "{sa{sv}}") < 0) return fail();
    while ((r = sd_bus_message_enter_container(reply, 'e', "sa{sv}")) > 0) {
      const char* interface = nullptr;
      if (sd_bus_message_read(reply, "s", &interface) < 0) return fail();
      if (std::strcmp(interface, device_interface) == 0) {
        device_record d;
        d.path = path;
        if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return fail();
        while ((r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
          if (read_property(reply, d) < 0 || sd_bus_message_exit_container(reply) < 0) return fail();
        }
        if (r < 0 || sd_bus_message_exit_container(reply) < 0) return fail();
        if (!d.address.empty()) devices.push_back(std::move(d));
      } else if (sd_bus_message_skip(reply, "a{sv}") < 0) {
        return fail();
      }
      if (sd_bus_message_exit_container(reply) < 0) return fail();
    }
    if (r < 0 || sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0) return fail();
  }
  sd_bus_message_unref(reply);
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
  std::uint32_t range = 0x0000ffff;
  sdp_list_t* attributes = sdp_list_append(nullptr, &range);
  sdp_list_t* records = nullptr;
  std::optional<std::uint8_t> channel;
  if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) == 0) {
    for (sdp_list_t* r = records; r && !channel; r = r->next) {
      auto* record = static_cast<sdp_record_t*>(r->data);
      sdp_list_t* protocols = nullptr;
      if (sdp_get_access_protos(record, &protocols) == 0) {
        const int port = sdp_get_proto_port(protocols, RFCOMM_UUID);
        if (port > 0 && port <= 30) channel = static_cast<std::uint8_t>(port);
        for (sdp_list_t* p = protocols; p; p = p->next) sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
        sdp_list_free(protocols, nullptr);
      }
    }
    sdp_list_free(records, reinterpret_cast<sdp_free_func_t>(sdp_record_free));
  }
  sdp_list_free(search, nullptr);
  sdp_list_free(attributes, nullptr);
  sdp_close(session);
  return channel;
}

int call_device(const std::string& path, const char* method) {
  system_bus bus;
  if (!bus) return general_error;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus.bus, bluez, path.c_str(), device_interface, method, &error, nullptr, "");
  sd_bus_error_free(&error);
  return r < 0 ? general_error : 0;
}

class bluez_device final : public classic_device {
 public:
  explicit bluez_device(device_record record) : m_record(std::move(record)) {}
  ~bluez_device() override {
    std::lock_guard lock(m_mutex);
    if (m_query.joinable()) m_query.join();
  }

  std::string address_string() const override { return m_record.address; }
  std::optional<pnp_information> cached_pnp_information() override { return pnp_of_modalias(m_record.modalias); }
  std::optional<std::uint8_t> cached_serial_port_channel() override {
    std::lock_guard lock(m_mutex);
    return m_serial_port;
  }
  int perform_sdp_query(std::function<void(int)> done) override {
    std::lock_guard lock(m_mutex);
    if (m_query.joinable()) m_query.join();
    m_query = std::thread([this, done] {
      auto channel = query_serial_port_channel(m_record.address);
      {
        std::lock_guard inner(m_mutex);
        if (channel) m_serial_port = channel;
      }
      if (done) done(channel ? 0 : general_error);
    });
    return 0;
  }
  std::string name() const override { return m_record.name; }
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

// An RFCOMM socket with a reader thread that hands out what arrives until the peer closes.
class socket_channel final : public rfcomm_channel {
 public:
  socket_channel(int fd, rfcomm_events events) : m_fd(fd), m_events(std::move(events)) {
    if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    m_reader = std::thread([this] { read_loop(); });
  }
  ~socket_channel() override {
    close();
    if (m_reader.joinable()) m_reader.join();
    for (int fd : m_wake)
      if (fd >= 0) ::close(fd);
    if (m_fd >= 0) ::close(m_fd);
  }
  std::uint16_t mtu() const override { return rfcomm_mtu; }
  int write_sync(std::span<const std::uint8_t> piece) override {
    std::size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = ::send(m_fd, piece.data() + done, piece.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return general_error;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }
  bool is_open() const override { return m_open; }
  void close() override {
    if (!m_open.exchange(false)) return;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_wake[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(m_wake[1], &byte, 1);
    }
  }

 private:
  void read_loop() {
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
      pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (::poll(fds, m_wake[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) return;  // closed by us: no "closed" of the peer
      const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (m_events.data) m_events.data(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
    }
    if (m_open.exchange(false) && m_events.closed) m_events.closed();
  }

  int m_fd;
  rfcomm_events m_events;
  int m_wake[2] = {-1, -1};
  std::atomic<bool> m_open{true};
  std::thread m_reader;
};

class bluez_classic_service final : public classic_service {
 public:
  // The devices connected now; later connections are not watched natively.
  watch_ptr register_connect(device_callback on_connect) override {
    for (auto& d : bluez_devices())
      if (d.connected && on_connect) on_connect(std::make_shared<bluez_device>(std::move(d)));
    return std::make_unique<watch_token>();
  }
  watch_ptr register_disconnect(const classic_device_ptr&, device_callback) override { return std::make_unique<watch_token>(); }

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
    channel = std::make_unique<socket_channel>(fd, std::move(events));
    return 0;
  }

  classic_device_ptr device_with_address(const std::string& address) override {
    for (auto& d : bluez_devices())
      if (same_address(d.address, address)) return std::make_shared<bluez_device>(std::move(d));
    return nullptr;
  }
};

// Tells its delegate once, from a thread of its own as a serial queue would, that there is no Bluetooth.
class absent_central final : public gatt_central {
 public:
  explicit absent_central(central_delegate& delegate) {
    m_thread = std::thread([&delegate] { delegate.on_state(central_state::unsupported); });
  }
  ~absent_central() override { close(); }
  void close() override {
    if (m_thread.joinable()) m_thread.join();
  }
  authorization authorization_status() const override { return authorization::allowed_always; }
  central_state state() const override { return central_state::unsupported; }
  std::vector<std::string> retrieve_connected_peripherals(const std::vector<std::string>&) override { return {}; }
  void connect(const std::string&) override {}
  void discover_services(const std::string&, const std::vector<std::string>&) override {}
  void discover_characteristics(const std::string&, const std::string&, const std::vector<std::string>&) override {}
  void set_notify(const std::string&, const std::string&, bool) override {}
  bool write_without_response(const std::string&, const std::string&, std::span<const std::uint8_t>) override { return false; }

 private:
  std::thread m_thread;
};

class native_system final : public bluetooth_system {
 public:
  std::shared_ptr<classic_service> classic() override { return m_classic; }
  std::unique_ptr<gatt_central> make_central(central_delegate& delegate) override {
    return std::make_unique<absent_central>(delegate);
  }

 private:
  std::shared_ptr<classic_service> m_classic = std::make_shared<bluez_classic_service>();
};

}  // namespace

std::shared_ptr<bluetooth_system> make_native_bluetooth_system() { return std::make_shared<native_system>(); }

std::shared_ptr<bluetooth_system> shared_bluetooth_system() {
  static std::once_flag once;
  static std::shared_ptr<bluetooth_system> system;
  std::call_once(once, [] {
    system = chosen_device_backend() == device_backend::bus ? make_bus_bluetooth_system(nullptr) : make_native_bluetooth_system();
  });
  return system;
}

}  // namespace hvx::platform::bluetooth
