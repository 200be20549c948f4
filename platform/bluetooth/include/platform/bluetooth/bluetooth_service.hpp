// The Bluetooth device layer, shaped like what the detection code and the transports expect
// of the system's Bluetooth frameworks: classic devices with connect and disconnect
// notifications, their cached SDP records and SDP queries, RFCOMM channels opened and written
// synchronously, and a GATT central whose delegate calls run one at a time on a serial queue
// of its own. The device bus serves it; natively the classic side sits on BlueZ (its Device1
// objects over the system bus, SDP and RFCOMM sockets of libbluetooth), and a machine without
// an adapter lists nothing and says nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/devices/device_node.hpp"
#include "platform/devices/watch.hpp"

namespace hvx::platform::bus {
class client;
}

namespace hvx::platform::bluetooth {

// The general error code the original framework reports for a device it cannot reach.
inline constexpr int general_error = -536870212;

struct pnp_information {
  int vendor_id = -1;
  int product_id = -1;
};

// One device object as the framework hands it out; two objects may share one address.
class classic_device {
 public:
  virtual ~classic_device() = default;
  virtual std::string address_string() const = 0;
  // The cached PnP-information record (service 0x1200); nullopt when none is cached.
  virtual std::optional<pnp_information> cached_pnp_information() = 0;
  // The RFCOMM channel of the cached serial-port record (service 0x1101); nullopt when none.
  virtual std::optional<std::uint8_t> cached_serial_port_channel() = 0;
  // Starts an SDP query: 0 when started, then `done` runs once with the status on the
  // service's thread; any other value when the query cannot start.
  virtual int perform_sdp_query(std::function<void(int status)> done) = 0;
  // The name the device gave ("" when it gave none).
  virtual std::string name() const = 0;
  // Whether the device's baseband connection is up now.
  virtual bool is_connected() const = 0;
  // Asks the system to connect or to close the device's baseband connection; 0 when the
  // request was taken, else the error code. Closing also closes its RFCOMM channels.
  virtual int open_connection() = 0;
  virtual int close_connection() = 0;
};
using classic_device_ptr = std::shared_ptr<classic_device>;

class rfcomm_channel {
 public:
  virtual ~rfcomm_channel() = default;
  virtual std::uint16_t mtu() const = 0;
  // Sends one piece of at most mtu() bytes; 0 or the error code.
  virtual int write_sync(std::span<const std::uint8_t> piece) = 0;
  // The same, ended as failed once `abandoned` holds while the piece waits for the device's
  // answer (the device bus's channel asks it; a system socket's write ends by its own bound).
  // An empty `abandoned` makes it the form above.
  virtual int write_sync(std::span<const std::uint8_t> piece, const abandon_check& abandoned) {
    (void)abandoned;
    return write_sync(piece);
  }
  // From now on, blocks that come while one of this channel's writes waits for its end may be
  // handed to the data callback on the writing thread itself (the device bus's channel; a
  // system socket has no such wait). For a user that holds nothing its callback takes while it
  // writes, and whose callback never writes or waits for a write.
  virtual void deliver_on_writer(bool) {}
  virtual bool is_open() const = 0;
  virtual void close() = 0;
};

struct rfcomm_events {
  std::function<void(std::vector<std::uint8_t> block)> data;  // one received block
  std::function<void()> closed;                               // the device or the system closed the channel
};

class classic_service {
 public:
  using device_callback = std::function<void(const classic_device_ptr&)>;
  virtual ~classic_service() = default;
  // Connect notifications: devices connected now are announced during this call on the
  // caller's thread, later connections on the service's thread.
  virtual watch_ptr register_connect(device_callback on_connect) = 0;
  virtual watch_ptr register_disconnect(const classic_device_ptr& device, device_callback on_disconnect) = 0;
  // Opens a channel synchronously: 0 and the channel, or the error code (general_error when
  // no device has that address).
  virtual int open_rfcomm(const std::string& address, std::uint8_t channel_id, rfcomm_events events,
                          std::unique_ptr<rfcomm_channel>& channel) = 0;
  // The device the system knows by that address (letter case and ':' or '-' between the
  // fields do not matter); null when it knows none.
  virtual classic_device_ptr device_with_address(const std::string& address) = 0;
};

// Two address texts name the same device: six fields compared without regard to letter case,
// whether ':' or '-' separates them.
bool same_address(const std::string& a, const std::string& b);

enum class central_state { unknown = 0, resetting = 1, unsupported = 2, unauthorized = 3, powered_off = 4, powered_on = 5 };
enum class authorization { not_determined = 0, restricted = 1, denied = 2, allowed_always = 3 };

struct characteristic_info {
  std::string uuid;
  bool notifying = false;
};

// The GATT central's delegate; every call runs on the central's serial queue.
class central_delegate {
 public:
  virtual ~central_delegate() = default;
  virtual void on_state(central_state state) = 0;
  virtual void on_connected(const std::string& peripheral) = 0;
  virtual void on_disconnected(const std::string& peripheral) = 0;
  virtual void on_connect_failed(const std::string& peripheral) = 0;
  virtual void on_services(const std::string& peripheral, const std::vector<std::string>& services) = 0;
  virtual void on_characteristics(const std::string& peripheral, const std::string& service,
                                  const std::vector<characteristic_info>& characteristics) = 0;
  virtual void on_value(const std::string& peripheral, const std::string& characteristic,
                        const std::vector<std::uint8_t>& value) = 0;
  // A peripheral heard while scanning, with the name it gave ("" when none); every
  // advertisement the scan reports, so one peripheral may come more than once.
  virtual void on_discovered(const std::string& peripheral, const std::string& name) {}
};

// A central of this process's own; peripherals are named by their identifier text.
class gatt_central {
 public:
  // Drops the links it made; calls close() first.
  virtual ~gatt_central() = default;
  // No delegate call starts after close() and a running one has ended when it returns; the
  // central stays usable for that running call. Never called from a delegate call.
  virtual void close() = 0;
  virtual authorization authorization_status() const = 0;
  virtual central_state state() const = 0;
  // Identifiers of the peripherals the system has connected that offer any of the services.
  virtual std::vector<std::string> retrieve_connected_peripherals(const std::vector<std::string>& services) = 0;
  // Scans for advertising peripherals that offer any of the services (an empty list: every
  // one), reporting each through on_discovered until stop_scan; a new scan starts over.
  virtual void scan(const std::vector<std::string>& services) = 0;
  virtual void stop_scan() = 0;
  virtual void connect(const std::string& peripheral) = 0;
  // Discoveries of the listed services or characteristics; an empty list asks for all of them.
  virtual void discover_services(const std::string& peripheral, const std::vector<std::string>& services) = 0;
  virtual void discover_characteristics(const std::string& peripheral, const std::string& service,
                                        const std::vector<std::string>& characteristics) = 0;
  virtual void set_notify(const std::string& peripheral, const std::string& characteristic, bool enabled) = 0;
  // Hands the value over; whether it reached the device is not reported.
  virtual bool write_without_response(const std::string& peripheral, const std::string& characteristic,
                                      std::span<const std::uint8_t> value) = 0;
  // The same, its hand-over given up once `abandoned` holds while it waits (the device bus's
  // central waits for the emulator's answer and asks it; the system's returns at once).
  virtual bool write_without_response(const std::string& peripheral, const std::string& characteristic,
                                      std::span<const std::uint8_t> value, const abandon_check& abandoned) {
    (void)abandoned;
    return write_without_response(peripheral, characteristic, value);
  }
};

class bluetooth_system {
 public:
  virtual ~bluetooth_system() = default;
  virtual std::shared_ptr<classic_service> classic() = 0;
  virtual std::unique_ptr<gatt_central> make_central(central_delegate& delegate) = 0;
};

std::shared_ptr<bluetooth_system> shared_bluetooth_system();
std::shared_ptr<bluetooth_system> make_native_bluetooth_system();

// How long a native channel's write waits for the device to take a piece: a device whose link
// stays up while it takes nothing fails the write then, as the device bus fails a request that
// gets no answer.
inline constexpr std::chrono::milliseconds native_write_bound{5000};
// The native backend's channel over a connected stream socket (an RFCOMM socket, or any stream
// socket), which it owns from then on; null, the socket closed, when the system refuses the
// channel's reader thread.
std::unique_ptr<rfcomm_channel> make_socket_channel(int fd, rfcomm_events events,
                                                    std::chrono::milliseconds write_bound = native_write_bound);
std::shared_ptr<bluetooth_system> make_bus_bluetooth_system(std::shared_ptr<bus::client> client);

}  // namespace hvx::platform::bluetooth
