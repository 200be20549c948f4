// The native Bluetooth backend on a private system bus: without BlueZ nothing is listed and
// nothing is logged; with a BlueZ that knows one device, its lookup by address, name,
// connected state and the Connect and Disconnect calls; channels refused without an adapter;
// the central unsupported.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/session/testing/fake_logind.h"

namespace hvx::platform::bluetooth {
namespace {

// Turns the callbacks of a central into lines of text, so a test can compare order and content
// with one vector of strings. Callbacks may come on another thread while the test looks, so the
// lines are kept under a mutex. The state is held apart from them and adds no line, which is why
// the event counts in the tests leave it out.
class state_delegate final : public central_delegate {
 public:
  void on_state(central_state s) override {
    state = static_cast<int>(s);
    thread = std::this_thread::get_id();
  }
  void on_connected(const std::string& p) override { add("connected " + p); }
  void on_disconnected(const std::string& p) override { add("disconnected " + p); }
  void on_connect_failed(const std::string& p) override { add("failed " + p); }
  void on_services(const std::string&, const std::vector<std::string>& list) override {
    std::string line = "services";
    for (const auto& s : list) line += " " + s;
    add(line);
  }
  void on_characteristics(const std::string&, const std::string&, const std::vector<characteristic_info>& list) override {
    std::string line = "characteristics";
    for (const auto& c : list) line += " " + c.uuid;
    add(line);
  }
  // Gives the characteristic, the length and the first byte in decimal: seven bytes that begin
  // with 0x50 become "value <uuid> 7 80". An empty value has no first byte to read, so the line
  // ends with "0 " and the blank after it.
  void on_value(const std::string&, const std::string& c, const std::vector<std::uint8_t>& v) override {
    add("value " + c + " " + std::to_string(v.size()) + " " + (v.empty() ? "" : std::to_string(v[0])));
  }
  void on_discovered(const std::string& p, const std::string& name) override { add("heard " + p + " " + name); }
  // Hands out a copy made under the lock, so a test can poll and compare while further callbacks
  // append.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // -1 means that no state has been told yet; the test without BlueZ waits for a value of 0 or
  // more.
  std::atomic<int> state{-1};
  // A plain field written after `state`, so a state of 0 or more does not yet show that it is set.
  // The test reads it after the central's scope has ended.
  std::thread::id thread;

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// BlueZ as far as the classic service reads it: one Device1 under the object manager at "/".
class fake_bluez {
 public:
  fake_bluez() {
    // The address must be in the environment before this object is made, and the tests create
    // their fake_logind first. Every early return here leaves `m_ready` false and no thread
    // running, so a test has to check ready() before it goes on.
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || sd_bus_new(&m_bus) < 0) return;
    sd_bus_set_address(m_bus, address);
    // With an address set by hand, sd-bus has to be told that a bus daemon is at the other end: it
    // then says Hello and gets a unique name, without which no well-known name can be requested.
    sd_bus_set_bus_client(m_bus, 1);
    if (sd_bus_start(m_bus) < 0) return;
    // The tables are static because sd-bus keeps pointing to them after registration. "Connected"
    // needs the EMITS_CHANGE flag: sd_bus_emit_properties_changed refuses a property declared
    // constant.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Address", "s", &fake_bluez::text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Name", "s", &fake_bluez::text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Modalias", "s", &fake_bluez::text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Connected", "b", &fake_bluez::connected_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_METHOD("Connect", "", "", &fake_bluez::on_connect, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Disconnect", "", "", &fake_bluez::on_disconnect, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable adapter[] = {SD_BUS_VTABLE_START(0),
                                            SD_BUS_PROPERTY("Powered", "b", &fake_bluez::powered, 0, SD_BUS_VTABLE_PROPERTY_CONST),
                                            SD_BUS_METHOD("SetDiscoveryFilter", "a{sv}", "", &fake_bluez::on_filter, SD_BUS_VTABLE_UNPRIVILEGED),
                                            SD_BUS_METHOD("StartDiscovery", "", "", &fake_bluez::on_start_discovery, SD_BUS_VTABLE_UNPRIVILEGED),
                                            SD_BUS_METHOD("StopDiscovery", "", "", &fake_bluez::on_stop_discovery, SD_BUS_VTABLE_UNPRIVILEGED),
                                            SD_BUS_VTABLE_END};
    static const sd_bus_vtable service[] = {SD_BUS_VTABLE_START(0),
                                            SD_BUS_PROPERTY("UUID", "s", &fake_bluez::gatt_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
                                            SD_BUS_PROPERTY("Device", "o", &fake_bluez::gatt_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
                                            SD_BUS_VTABLE_END};
    // Both characteristics share this table, and the getters tell them apart by object path.
    // StopNotify runs the same handler as StartNotify, so `notifies` counts both calls.
    static const sd_bus_vtable characteristic[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("UUID", "s", &fake_bluez::gatt_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Service", "o", &fake_bluez::gatt_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Value", "ay", &fake_bluez::value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_METHOD("StartNotify", "", "", &fake_bluez::on_start_notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("StopNotify", "", "", &fake_bluez::on_start_notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("WriteValue", "aya{sv}", "", &fake_bluez::on_write, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    // Answers GetManagedObjects for the whole tree and is the object that InterfacesAdded signals
    // come from, so the devices discovered later depend on it too.
    sd_bus_add_object_manager(m_bus, nullptr, "/");
    sd_bus_add_object_vtable(m_bus, nullptr, "/org/bluez/hci0", "org.bluez.Adapter1", adapter, this);
    sd_bus_add_object_vtable(m_bus, nullptr, "/org/bluez/hci0/dev_00_11_22_33_44_55", "org.bluez.Device1", vtable, this);
    sd_bus_add_object_vtable(m_bus, nullptr, service_path, "org.bluez.GattService1", service, this);
    sd_bus_add_object_vtable(m_bus, nullptr, write_path, "org.bluez.GattCharacteristic1", characteristic, this);
    sd_bus_add_object_vtable(m_bus, nullptr, notify_path, "org.bluez.GattCharacteristic1", characteristic, this);
    // Requested after the objects are registered, so whoever sees the name on the bus finds the
    // complete tree. With flags 0 the request fails when another connection owns the name, and the
    // fake is then not ready.
    if (sd_bus_request_name(m_bus, "org.bluez", 0) < 0) return;
    m_ready = true;
    m_thread = std::thread([this] {
      // Works off everything queued, then sleeps until traffic comes or 50000 µs have passed. The
      // timeout bounds how long the destructor waits, since setting `m_stop` does not wake the
      // wait.
      while (!m_stop) {
        while (sd_bus_process(m_bus, nullptr) > 0) {
        }
        sd_bus_wait(m_bus, 50000);
      }
    });
  }
  // The thread is joined before the bus is closed, because an sd-bus connection may not be used
  // from two threads at once. After an early return in the constructor the thread is not joinable
  // and the bus may be null.
  ~fake_bluez() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_bus) sd_bus_flush_close_unref(m_bus);
  }
  bool ready() const { return m_ready; }
  // Starts as true, so a test finds the device connected before it calls anything.
  std::atomic<bool> connected{true};
  std::atomic<int> connects{0}, disconnects{0}, notifies{0}, discoveries{0}, stops{0}, filters{0};
  std::mutex written_mutex;
  std::vector<std::uint8_t> written;  // the last WriteValue, which the notify side sends back

  static constexpr const char* service_path = "/org/bluez/hci0/dev_00_11_22_33_44_55/service0010";
  static constexpr const char* write_path = "/org/bluez/hci0/dev_00_11_22_33_44_55/service0010/char0011";
  static constexpr const char* notify_path = "/org/bluez/hci0/dev_00_11_22_33_44_55/service0010/char0013";

 private:
  // Discovery: the filter is taken, and the first start makes two LE devices appear, one of
  // them offering the headset's service.
  static int on_filter(sd_bus_message* m, void* self, sd_bus_error*) {
    ++static_cast<fake_bluez*>(self)->filters;
    return sd_bus_reply_method_return(m, "");
  }
  static int on_start_discovery(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<fake_bluez*>(self);
    // The post-increment lets the first call alone add the devices; a later start is counted and
    // answered, but registers nothing twice.
    if (me->discoveries++ == 0) {
      static const sd_bus_vtable heard[] = {
          SD_BUS_VTABLE_START(0),
          SD_BUS_PROPERTY("Address", "s", &fake_bluez::heard_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
          SD_BUS_PROPERTY("Name", "s", &fake_bluez::heard_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
          SD_BUS_PROPERTY("UUIDs", "as", &fake_bluez::heard_uuids, 0, SD_BUS_VTABLE_PROPERTY_CONST),
          SD_BUS_VTABLE_END};
      sd_bus* bus = sd_bus_message_get_bus(m);
      // The keyboard is announced before the headset. Once the headset has been heard, the
      // keyboard's signal has already gone by, so a list with one entry shows that it was filtered
      // out and is not merely late.
      for (const char* path : {other_path, le_path}) {
        sd_bus_add_object_vtable(bus, nullptr, path, "org.bluez.Device1", heard, me);
        sd_bus_emit_interfaces_added(bus, path, "org.bluez.Device1", nullptr);
      }
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int on_stop_discovery(sd_bus_message* m, void* self, sd_bus_error*) {
    ++static_cast<fake_bluez*>(self)->stops;
    return sd_bus_reply_method_return(m, "");
  }
  static int heard_text(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
    const bool le = std::string(path) == le_path;
    // The address ends in lower-case "aa" while the object path ends in "AA"; the scan test
    // expects the upper-case form in what the delegate hears.
    if (std::string(property) == "Address") return sd_bus_message_append(reply, "s", le ? "00:11:22:33:44:aa" : "00:11:22:33:44:bb");
    return sd_bus_message_append(reply, "s", le ? "Tarsk Buds LE" : "Keyboard");
  }
  static int heard_uuids(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    const bool le = std::string(path) == le_path;
    // An "as" takes the number of strings first and then the strings, here one for each device.
    return sd_bus_message_append(reply, "as", 1, le ? "0000b510-0000-1000-8000-00805f9b34fb" : "00001812-0000-1000-8000-00805f9b34fb");
  }
  static constexpr const char* le_path = "/org/bluez/hci0/dev_00_11_22_33_44_AA";
  static constexpr const char* other_path = "/org/bluez/hci0/dev_00_11_22_33_44_BB";

  static int powered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }
  // One getter for the service and both characteristics: object-path properties are answered by
  // name, and what remains is "UUID", chosen by path. A path that is neither the service nor the
  // write side gets the notify side's UUID.
  static int gatt_text(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string p = path, name = property;
    if (name == "Device") return sd_bus_message_append(reply, "o", "/org/bluez/hci0/dev_00_11_22_33_44_55");
    if (name == "Service") return sd_bus_message_append(reply, "o", service_path);
    const char* uuid = p == service_path ? "0000b510-0000-1000-8000-00805f9b34fb"
                       : p == write_path ? "0000b511-0000-1000-8000-00805f9b34fb"
                                         : "0000b512-0000-1000-8000-00805f9b34fb";
    return sd_bus_message_append(reply, "s", uuid);
  }
  static int value_property(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* me = static_cast<fake_bluez*>(self);
    std::lock_guard lock(me->written_mutex);
    // The conditional yields a temporary vector, a copy of `written` or an empty one, which the
    // reference keeps alive to the end of the function. The write side therefore reads as empty.
    const auto& v = std::string(path) == notify_path ? me->written : std::vector<std::uint8_t>{};
    return sd_bus_message_append_array(reply, 'y', v.data(), v.size());
  }
  static int on_start_notify(sd_bus_message* m, void* self, sd_bus_error*) {
    ++static_cast<fake_bluez*>(self)->notifies;
    return sd_bus_reply_method_return(m, "");
  }
  static int on_write(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<fake_bluez*>(self);
    const void* data = nullptr;
    size_t size = 0;
    sd_bus_message_read_array(m, 'y', &data, &size);
    {
      // The lock ends with this block, before the signal is emitted: emitting calls value_property
      // on this same thread to fill in "Value", and that getter takes the same mutex. Held any
      // longer, it would deadlock. The bytes are copied because `data` points into the message.
      std::lock_guard lock(me->written_mutex);
      me->written.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    }
    // Sent for the notify side whichever characteristic was written, and queued ahead of the
    // method's reply, so a client can receive the echo before its write is answered.
    sd_bus_emit_properties_changed(sd_bus_message_get_bus(m), notify_path, "org.bluez.GattCharacteristic1", "Value", nullptr);
    return sd_bus_reply_method_return(m, "");
  }
  // "Modalias" is the fall-through case. Its v0A12 and p4007 are the vendor 0x0A12 and product
  // 0x4007 that the device test expects.
  static int text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string name = property;
    return sd_bus_message_append(reply, "s",
                                 name == "Address" ? "00:11:22:33:44:55" : name == "Name" ? "Tarsk Headset" : "bluetooth:v0A12p4007d0100");
  }
  static int connected_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(static_cast<fake_bluez*>(self)->connected.load()));
  }
  static int on_connect(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<fake_bluez*>(self);
    ++me->connects;
    // Set before the signal, which reads the new value through connected_property. The signal goes
    // out even if the device was connected already, as it is at the first connect of the central's
    // test.
    me->connected = true;
    sd_bus_emit_properties_changed(sd_bus_message_get_bus(m), "/org/bluez/hci0/dev_00_11_22_33_44_55", "org.bluez.Device1", "Connected", nullptr);
    return sd_bus_reply_method_return(m, "");
  }
  static int on_disconnect(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<fake_bluez*>(self);
    ++me->disconnects;
    me->connected = false;
    sd_bus_emit_properties_changed(sd_bus_message_get_bus(m), "/org/bluez/hci0/dev_00_11_22_33_44_55", "org.bluez.Device1", "Connected", nullptr);
    return sd_bus_reply_method_return(m, "");
  }

  sd_bus* m_bus = nullptr;
  bool m_ready = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct BluetoothNative : hvx::testing::cadro_root_test {};

// Checks that a missing BlueZ is an ordinary condition: empty or refused results, one unsupported
// state, and no log line. The capture is made first, so it covers the making of the system as
// well.
TEST_F(BluetoothNative, WithoutBlueZNothingIsListedAndNothingSaid) {
  hvx::testing::log_capture log(root());
  hvx::testing::fake_logind bus(root(), false);
  ASSERT_TRUE(bus.ready());
  auto system = make_native_bluetooth_system();
  int announced = 0;
  auto watch = system->classic()->register_connect([&](const classic_device_ptr&) { ++announced; });
  EXPECT_TRUE(watch);
  EXPECT_EQ(announced, 0);
  EXPECT_FALSE(system->classic()->device_with_address("00:11:22:33:44:55"));
  std::unique_ptr<rfcomm_channel> channel;
  // A well-formed address and a malformed one are refused with the same code, and neither call
  // leaves a channel behind.
  EXPECT_EQ(system->classic()->open_rfcomm("00-11-22-33-44-55", 1, {}, channel), general_error);
  EXPECT_EQ(system->classic()->open_rfcomm("not an address", 1, {}, channel), general_error);
  EXPECT_FALSE(channel);
  state_delegate delegate;
  {
    // The inner scope ends the central before the delegate it reports to.
    auto central = system->make_central(delegate);
    EXPECT_EQ(central->state(), central_state::unsupported);
    EXPECT_TRUE(central->retrieve_connected_peripherals({"180F"}).empty());
    EXPECT_TRUE(hvx::testing::eventually([&] { return delegate.state >= 0; }));
  }
  EXPECT_EQ(delegate.state, static_cast<int>(central_state::unsupported));
  EXPECT_NE(delegate.thread, std::this_thread::get_id());
  EXPECT_TRUE(log.messages().empty()) << log.text();
}

TEST_F(BluetoothNative, DevicesOfBlueZByAddressWithStateAndConnection) {
  hvx::testing::fake_logind bus(root(), false);
  ASSERT_TRUE(bus.ready());
  fake_bluez bluez;
  ASSERT_TRUE(bluez.ready());
  auto classic = make_native_bluetooth_system()->classic();
  // Asked for with dashes, while BlueZ and address_string() use colons: both spellings must find
  // the same device.
  auto device = classic->device_with_address("00-11-22-33-44-55");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->address_string(), "00:11:22:33:44:55");
  EXPECT_EQ(device->name(), "Tarsk Headset");
  ASSERT_TRUE(device->cached_pnp_information());
  EXPECT_EQ(device->cached_pnp_information()->vendor_id, 0x0A12);
  EXPECT_EQ(device->cached_pnp_information()->product_id, 0x4007);
  EXPECT_TRUE(device->is_connected());
  EXPECT_FALSE(classic->device_with_address("00:11:22:33:44:56"));

  // Callbacks may come from another thread, hence the atomics and the polling. Each counter is
  // declared before its subscription and so outlives it.
  std::atomic<int> gone{0};
  auto disconnect_watch = classic->register_disconnect(device, [&](const classic_device_ptr&) { ++gone; });
  EXPECT_EQ(device->close_connection(), 0);
  EXPECT_EQ(bluez.disconnects, 1);
  EXPECT_FALSE(device->is_connected());
  EXPECT_TRUE(hvx::testing::eventually([&] { return gone == 1; })) << "the disconnection is told";
  std::atomic<int> announced{0};
  auto watch = classic->register_connect([&](const classic_device_ptr& d) {
    EXPECT_EQ(d->name(), "Tarsk Headset");
    ++announced;
  });
  // The device is disconnected at this point, so registering tells of nothing; the later
  // registration, made with the device connected, is told at once.
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(device->open_connection(), 0);
  EXPECT_EQ(bluez.connects, 1);
  EXPECT_TRUE(device->is_connected());
  EXPECT_TRUE(hvx::testing::eventually([&] { return announced == 1; })) << "the connection is told";
  std::atomic<int> now{0};
  auto again = classic->register_connect([&](const classic_device_ptr&) { ++now; });
  EXPECT_EQ(now, 1) << "a connected device is told during the call";
  EXPECT_EQ(gone, 1);
}

// A central on a private system bus where a fake BlueZ serves.
struct BluetoothNativeCentral : BluetoothNative {
  void SetUp() override {
    BluetoothNative::SetUp();
    bus.emplace(root(), false);
    ASSERT_TRUE(bus->ready());
    bluez.emplace();
    ASSERT_TRUE(bluez->ready());
    central = make_native_bluetooth_system()->make_central(delegate);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion in SetUp failed, so the central may be null.
    // The tests close it themselves at their end, so close() has to bear a second call.
    if (central) central->close();
    central.reset();
    bluez.reset();
    bus.reset();
    BluetoothNative::TearDown();
  }
  std::optional<hvx::testing::fake_logind> bus;
  std::optional<fake_bluez> bluez;
  state_delegate delegate;
  std::unique_ptr<gatt_central> central;
};

TEST_F(BluetoothNativeCentral, GattCentralOnBlueZObjects) {
  // The local name hides the member, so the member needs `this->` in the initializer.
  fake_bluez& bluez = *this->bluez;
  EXPECT_EQ(central->state(), central_state::powered_on);
  const std::string id = "00:11:22:33:44:55";
  const std::string notify = "0000b512-0000-1000-8000-00805f9b34fb";
  // The requests are issued without waiting for one another, and the exact event list below shows
  // that they are answered in order. UUIDs are asked for in upper case and reported in lower case.
  central->connect(id);
  central->discover_services(id, {});
  central->discover_characteristics(id, "0000B510-0000-1000-8000-00805F9B34FB", {});
  central->discover_characteristics(id, "0000B510-0000-1000-8000-00805F9B34FB", {"0000B511-0000-1000-8000-00805F9B34FB"});
  central->set_notify(id, notify, true);
  // The packet is sent once notifications are on, because its echo comes back as a change of the
  // notify side's value.
  ASSERT_TRUE(hvx::testing::eventually([&] { return bluez.notifies == 1; }));
  const std::vector<std::uint8_t> packet{0x50, 0x41, 0x06, 0x01, 0x01, 0x00, 0x25};
  EXPECT_TRUE(central->write_without_response(id, "0000b511-0000-1000-8000-00805f9b34fb", packet));
  // Five events: the connection, the services, two characteristic lists (both, then the one asked
  // for) and the echoed packet, whose 7 bytes begin with 0x50, decimal 80.
  ASSERT_TRUE(hvx::testing::eventually([&] { return delegate.events().size() == 5; }));
  EXPECT_EQ(delegate.events(), (std::vector<std::string>{
                                   "connected " + id,
                                   "services 0000b510-0000-1000-8000-00805f9b34fb",
                                   "characteristics 0000b511-0000-1000-8000-00805f9b34fb " + notify,
                                   "characteristics 0000b511-0000-1000-8000-00805f9b34fb",
                                   "value " + notify + " 7 80",
                               }));
  EXPECT_EQ(bluez.connects, 1);
  // The next packet goes to the characteristic found for the first.
  EXPECT_TRUE(central->write_without_response(id, "0000B511-0000-1000-8000-00805F9B34FB", std::vector<std::uint8_t>{0x51, 0x02, 0x03}));
  ASSERT_TRUE(hvx::testing::eventually([&] { return delegate.events().size() == 6; }));
  EXPECT_EQ(delegate.events().back(), "value " + notify + " 3 81");
  // No object exists for this address, so the attempt must end in a failure told to the delegate.
  central->connect("00:11:22:33:44:99");
  ASSERT_TRUE(hvx::testing::eventually([&] { return delegate.events().size() == 7; }));
  EXPECT_EQ(delegate.events().back(), "failed 00:11:22:33:44:99");
  central->close();
}

// A scan is BlueZ's discovery on the adapter: the devices that appear are heard, when they offer
// a service asked for.
TEST_F(BluetoothNativeCentral, ScanIsTheAdaptersDiscovery) {
  fake_bluez& bluez = *this->bluez;
  // The upper-case UUID must match the lower-case one that the device offers.
  central->scan({"0000B510-0000-1000-8000-00805F9B34FB"});
  ASSERT_TRUE(hvx::testing::eventually([&] { return !delegate.events().empty(); }));
  EXPECT_EQ(delegate.events(), std::vector<std::string>{"heard 00:11:22:33:44:AA Tarsk Buds LE"});
  EXPECT_EQ(bluez.filters, 1);
  EXPECT_EQ(bluez.discoveries, 1);
  central->stop_scan();
  ASSERT_TRUE(hvx::testing::eventually([&] { return bluez.stops == 1; }));
  central->close();
}

// The native channel with that bound over a stream socket whose other end never reads, as a
// device that stops granting credits while its link stays up: pieces are written with
// `abandoned` until one fails, which must come within 10 s. The failure's code, and the lines
// the channel logged.
struct WriteNobodyTakes : BluetoothNative {
  std::pair<int, std::vector<std::string>> write_until_it_fails(std::chrono::milliseconds bound,
                                                                const abandon_check& abandoned) {
    hvx::testing::log_capture log(root());
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {0, {"no socket pair"}};
    // Kept open and unread until the writing has ended: with it closed, writes would fail for a
    // broken connection and not for want of room.
    const int device_end = ends[1];
    auto channel = make_socket_channel(ends[0], {}, bound);
    const std::vector<std::uint8_t> piece(channel->mtu(), 0x5A);
    // std::launch::async is required: a deferred task would not start until get(), and wait_for
    // would report it as deferred.
    auto writing = std::async(std::launch::async, [&] {
      int code = 0;
      while ((code = channel->write_sync(piece, abandoned)) == 0) {
      }
      return code;
    });
    const bool ended = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) channel->close();  // ends the write that waits, so that the test can end
    EXPECT_TRUE(ended) << "the write still waits for the device";
    // The writer uses the channel and this function's locals by reference, so it must have
    // finished before the channel is destroyed. The messages are collected after that, so a line
    // logged while the channel ends would be counted too.
    const int code = writing.get();
    channel.reset();
    ::close(device_end);
    return {code, log.messages()};
  }
};

// Once the socket's buffers are full the write fails within the channel's bound, with a line
// that says so, instead of waiting as long as the link lasts.
TEST_F(WriteNobodyTakes, FailsWithinTheChannelsBound) {
  const auto [code, messages] = write_until_it_fails(std::chrono::milliseconds(200), nullptr);
  EXPECT_EQ(code, general_error);
  ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
  // rfind with position 0 compares the beginning alone; the elapsed part that follows differs from
  // run to run. The 990 bytes are one piece, the channel's mtu().
  EXPECT_EQ(messages[0].rfind("[Bluetooth] The device took no data for 200 ms: write of 990 bytes abandoned after ", 0), 0u)
      << messages[0];
}

// The writer's owner no longer waits for the device (it went, the process is leaving): once the
// socket's buffers are full the write is given up at the next look, with a line that says so,
// instead of waiting out the channel's bound of a minute.
TEST_F(WriteNobodyTakes, IsGivenUpOnceItsOwnerNoLongerWaits) {
  // The bound of a minute lies far beyond the helper's 10 s, so the write can end in time only
  // through the check, which says from the start that nobody waits.
  const auto [code, messages] = write_until_it_fails(std::chrono::minutes(1), [] { return true; });
  EXPECT_EQ(code, general_error);
  ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[0].rfind("[Bluetooth] Write of 990 bytes given up after ", 0), 0u) << messages[0];
}

}  // namespace
}  // namespace hvx::platform::bluetooth
