// USB devices of the device bus.
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bus/client.hpp"
#include "platform/bus/reachable.hpp"
#include "platform/bus/watch.hpp"
#include "platform/devices/hex.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx::platform::usb {
namespace {

constexpr std::string_view path_prefix = "bus:usb/";

usb_speed speed_of(const bus::bus_device& d) {
  auto speed = bus::int_member(d.description, "speed").value_or(static_cast<int>(usb_speed::unknown));
  return static_cast<usb_speed>(std::clamp<long long>(speed, 0, static_cast<int>(usb_speed::unknown)));
}

class bus_usb_handle final : public usb_device_handle {
 public:
  bus_usb_handle(std::shared_ptr<bus::client> client, bus::open_handle handle, usb_speed speed, std::string device)
      : m_client(std::move(client)), m_handle(std::move(handle)), m_speed(speed), m_device(std::move(device)) {}

  transfer_result control_transfer(const control_request& setup, std::span<std::uint8_t> data,
                                   std::chrono::milliseconds timeout) override {
    if (data.size() < setup.length) return failure("buffer shorter than wLength");
    nlohmann::json request{{"op", "usb_control"}, {"handle", m_handle.number()}, {"request_type", setup.request_type},
                           {"request", setup.request}, {"value", setup.value}, {"index", setup.index},
                           {"length", setup.length}};
    if (!setup.device_to_host()) request["data"] = to_hex(data.first(setup.length));
    return finish(m_client->request_and_read(request, timeout), setup.device_to_host(), data.first(setup.length),
                  setup.length);
  }

  transfer_result bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
    bool in = endpoint & 0x80;
    nlohmann::json request{{"op", "usb_bulk"}, {"handle", m_handle.number()}, {"endpoint", endpoint}};
    if (in)
      request["length"] = data.size();
    else
      request["data"] = to_hex(data);
    return finish(m_client->request_and_read(request, timeout), in, data, data.size());
  }

  bool clear_halt(std::uint8_t endpoint, std::string& error) override {
    auto a = m_client->request({{"op", "usb_clear_halt"}, {"handle", m_handle.number()}, {"endpoint", endpoint}});
    if (!a.ok()) error = a.reason();
    return a.ok();
  }
  bool claim_interface(int, std::string&) override { return true; }
  void release_interface(int) override {}
  usb_speed speed() const override { return m_speed; }

 private:
  // libusb's codes for what the bus can say: a stall, an answer that did not come, a device that
  // is gone, any other error.
  static constexpr int libusb_pipe = -9, libusb_timeout = -7, libusb_no_device = -4, libusb_io = -1;
  static transfer_result failure(std::string text) {
    int code = text == "device bus request timed out" ? libusb_timeout : libusb_io;
    return {transfer_status::error, 0, std::move(text), code == libusb_timeout ? ETIMEDOUT : EIO, code};
  }

  // An IN answer is copied only as far as the caller's buffer and the asked length reach. A
  // request that failed on a device no longer on the bus failed because the device is gone, as
  // libusb says of an unplugged one: the emulator announces a removal before it answers the
  // requests that meet it, and the table forgets the device as the announcement is read.
  transfer_result finish(const bus::answer& a, bool in, std::span<std::uint8_t> buffer, std::size_t asked) const {
    if (a.status == bus::answer::kind::stall) return {transfer_status::stall, 0, {}, EPIPE, libusb_pipe};
    if (!a.ok() && !m_client->find(m_device)) return {transfer_status::error, 0, a.reason(), ENODEV, libusb_no_device};
    if (!a.ok()) return failure(a.reason());
    if (!in) return {transfer_status::success, asked, {}};
    auto bytes = bus::bytes_member(a.data, "data");
    if (!bytes) return failure("bad data from the bus");
    if (bytes->size() > asked) return failure("device sent more than asked");
    std::copy(bytes->begin(), bytes->end(), buffer.begin());
    return {transfer_status::success, bytes->size(), {}};
  }

  std::shared_ptr<bus::client> m_client;
  bus::open_handle m_handle;
  usb_speed m_speed;
  std::string m_device;  // the device's id on the bus
};

class bus_usb_service final : public usb_service {
 public:
  explicit bus_usb_service(bus::client_source source) : m_source(std::move(source)) {}

  std::vector<usb_device> devices() override {
    std::vector<usb_device> result;
    auto client = current();
    if (!client) return result;
    for (const auto& d : client->devices("usb")) result.push_back(known(d));
    forget_gone(*client);
    return result;
  }

  // Never null: without a connection now, it waits for one (bus::client_source).
  watch_ptr watch(device_callback arrival, device_callback removal) override {
    return bus::as_watch(m_source.watch_devices(
        "usb", [this, arrival](const bus::bus_device& d) { if (arrival) arrival(known(d)); },
        [this, removal](const bus::bus_device& d) {
          usb_device device = known(d);
          {
            std::lock_guard lock(m_mutex);
            m_known.erase(d.node.id);
          }
          if (removal) removal(device);
        }));
  }

  std::unique_ptr<usb_device_handle> open(const device_node& node, std::string& error) override {
    const std::string& path = node.owner_path.empty() ? node.path : node.owner_path;
    auto client = current();
    if (!client || path.rfind(path_prefix, 0) != 0) {
      error = "not a device of the bus: " + path;
      return nullptr;
    }
    std::string id = path.substr(path_prefix.size());
    bus::open_handle handle;
    auto a = client->open({{"op", "usb_open"}, {"device", id}}, "usb_close", nullptr, handle);
    if (!a.ok()) {
      error = a.reason("open refused");
      return nullptr;
    }
    auto device = client->find(id);
    return std::make_unique<bus_usb_handle>(client, std::move(handle), device ? speed_of(*device) : usb_speed::unknown,
                                            std::move(id));
  }

  std::string unreachable() override { return bus::unreachable_through(m_source); }

 private:
  // The connection of this call; the devices known through an earlier one are forgotten.
  std::shared_ptr<bus::client> current() {
    auto client = m_source.get();
    std::lock_guard lock(m_mutex);
    if (client != m_last) {
      m_known.clear();
      m_last = client;
    }
    return client;
  }

  // The same device object (and so the same interface node ids) for as long as the device is present.
  usb_device known(const bus::bus_device& d) {
    std::lock_guard lock(m_mutex);
    auto it = m_known.find(d.node.id);
    if (it != m_known.end()) return it->second.device;
    usb_device device;
    device.node = d.node;
    device.device_descriptor = bus::bytes_member(d.description, "device_descriptor").value_or(std::vector<std::uint8_t>{});
    device.configuration_descriptor =
        bus::bytes_member(d.description, "configuration_descriptor").value_or(std::vector<std::uint8_t>{});
    device.speed = speed_of(d);
    add_interfaces(device);
    return m_known.emplace(d.node.id, known_device{d.id, std::move(device)}).first->second.device;
  }

  // A service that only lists, without a watch to hear of removals, would keep every device it
  // ever listed: each return of a device is a device of its own, and a camera that came and went
  // a few times a second left kilobytes behind each time. Whatever the bus no longer lists as that
  // very arrival has gone for good. The bus is asked without the lock, which its watch callbacks take.
  void forget_gone(const bus::client& client) {
    std::vector<std::pair<std::uint64_t, std::string>> listed;
    {
      std::lock_guard lock(m_mutex);
      for (const auto& [node_id, entry] : m_known) listed.emplace_back(node_id, entry.id);
    }
    for (const auto& [node_id, id] : listed) {
      const auto present = client.find(id);
      if (present && present->node.id == node_id) continue;
      std::lock_guard lock(m_mutex);
      m_known.erase(node_id);
    }
  }

  bus::client_source m_source;
  std::mutex m_mutex;
  std::shared_ptr<bus::client> m_last;
  // By node id, with the device's id on the bus.
  struct known_device {
    std::string id;
    usb_device device;
  };
  std::map<std::uint64_t, known_device> m_known;
};

}  // namespace

std::shared_ptr<usb_service> make_bus_usb_service(std::shared_ptr<bus::client> client) {
  if (!client) bus::client::given_or_shared(nullptr, "USB");  // says so when there is no bus now
  return std::make_shared<bus_usb_service>(bus::client_source(std::move(client)));
}

}  // namespace hvx::platform::usb
