// The device-bus classic service against the emulator process: a device found by its address in
// either form, its name and connected state, and closing and making its connection again, which
// closes its channels and tells the watchers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator_process.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/bus/client.hpp"

namespace hvx::platform::bluetooth {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "hs"}, {"kind", "bluetooth"}, {"address", "00-11-22-33-44-55"}, {"name", "Tarsk Headset"},
             {"serial_port", {{"channel", 3}}}},
            {{"id", "idle"}, {"kind", "bluetooth"}, {"address", "00-11-22-33-44-66"}, {"connected", false}}}}};
}

struct BluetoothBus : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<bus::client> client = bus::client::connect(emulator.bus_path());
  std::shared_ptr<bluetooth_system> system = make_bus_bluetooth_system(client);
  std::shared_ptr<classic_service> classic = system->classic();
};

TEST(BluetoothAddress, SameAddressInEitherForm) {
  struct row {
    const char* a;
    const char* b;
    bool same;
  };
  const row rows[] = {{"00:11:22:33:44:55", "00-11-22-33-44-55", true}, {"00:1b:66:aa:bb:cc", "00-1B-66-AA-BB-CC", true},
                      {"00:11:22:33:44:55", "00:11:22:33:44:56", false}, {"00:11:22", "00:11:22:33:44:55", false},
                      {"", "", false}};
  for (const auto& r : rows) EXPECT_EQ(same_address(r.a, r.b), r.same) << r.a << " / " << r.b;
}

TEST_F(BluetoothBus, LooksDevicesUpByAddressWithNameAndState) {
  ASSERT_TRUE(emulator.ready());
  auto headset = classic->device_with_address("00:11:22:33:44:55");
  ASSERT_TRUE(headset);
  EXPECT_EQ(headset->name(), "Tarsk Headset");
  EXPECT_EQ(headset->address_string(), "00-11-22-33-44-55");
  EXPECT_TRUE(headset->is_connected());
  // The same object for the same device, whichever form names it.
  EXPECT_EQ(classic->device_with_address("00-11-22-33-44-55"), headset);
  auto idle = classic->device_with_address("00:11:22:33:44:66");
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->is_connected());
  EXPECT_EQ(idle->name(), "");
  EXPECT_FALSE(classic->device_with_address("00:11:22:33:44:77"));
  EXPECT_FALSE(classic->device_with_address("00:11:22"));
  // Only connected devices are announced as connections.
  std::vector<std::string> announced;
  auto watch = classic->register_connect([&](const classic_device_ptr& d) { announced.push_back(d->address_string()); });
  EXPECT_EQ(announced, std::vector<std::string>{"00-11-22-33-44-55"});
}

TEST_F(BluetoothBus, ClosingTheConnectionClosesChannelsAndConnectingAnnouncesIt) {
  ASSERT_TRUE(emulator.ready());
  auto headset = classic->device_with_address("00:11:22:33:44:55");
  ASSERT_TRUE(headset);
  std::atomic<int> closed{0}, disconnected{0}, connected{0};
  std::unique_ptr<rfcomm_channel> channel;
  ASSERT_EQ(classic->open_rfcomm("00:11:22:33:44:55", 3, {nullptr, [&] { ++closed; }}, channel), 0);
  auto gone = classic->register_disconnect(headset, [&](const classic_device_ptr&) { ++disconnected; });
  auto watch = classic->register_connect([&](const classic_device_ptr&) { ++connected; });
  ASSERT_EQ(connected, 1);

  EXPECT_EQ(headset->close_connection(), 0);
  EXPECT_FALSE(headset->is_connected());
  EXPECT_TRUE(eventually([&] { return closed == 1 && disconnected == 1; }));
  EXPECT_EQ(emulator.requests("bt_disconnect").size(), 1u);
  // Still known by its address, and a second close changes nothing.
  auto again = classic->device_with_address("00:11:22:33:44:55");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->is_connected());
  EXPECT_EQ(again->close_connection(), 0);
  EXPECT_EQ(connected, 1);

  EXPECT_EQ(again->open_connection(), 0);
  EXPECT_TRUE(again->is_connected());
  EXPECT_TRUE(headset->is_connected());
  EXPECT_TRUE(eventually([&] { return connected == 2; }));
  EXPECT_EQ(classic->open_rfcomm("00-11-22-33-44-55", 3, {}, channel), 0);
}

TEST(BluetoothBusChannel, AChannelThatAllowsItHandsWhatComesBackToTheWriterInOrder) {
  emulator_process emulator(nlohmann::json{{"devices",
                                             {{{"id", "echo"}, {"kind", "bluetooth"}, {"address", "00-11-22-33-44-77"},
                                               {"personality", "echo"}, {"serial_port", {{"channel", 4}}}}}}});
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  auto system = make_bus_bluetooth_system(client);
  auto classic = system->classic();
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<std::thread::id> threads;
  std::unique_ptr<rfcomm_channel> channel;
  rfcomm_events events;
  events.data = [&](std::vector<std::uint8_t> block) {
    std::lock_guard lock(mutex);
    blocks.push_back(std::move(block));
    threads.push_back(std::this_thread::get_id());
  };
  ASSERT_EQ(classic->open_rfcomm("00:11:22:33:44:77", 4, std::move(events), channel), 0);
  channel->deliver_on_writer(true);
  std::vector<std::vector<std::uint8_t>> written;
  for (int i = 0; i < 50; ++i) {
    written.push_back({static_cast<std::uint8_t>(i), 0xA5, static_cast<std::uint8_t>(255 - i)});
    ASSERT_EQ(channel->write_sync(written.back()), 0);
    // The echo came before the write's end, on the writer's thread.
    std::lock_guard lock(mutex);
    ASSERT_EQ(blocks.size(), written.size());
    EXPECT_EQ(blocks.back(), written.back());
    EXPECT_EQ(threads.back(), std::this_thread::get_id());
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(blocks, written);
}

// A delegate that keeps the discoveries' results.
class discoveries final : public central_delegate {
 public:
  void on_state(central_state) override {}
  void on_connected(const std::string&) override {}
  void on_disconnected(const std::string&) override {}
  void on_connect_failed(const std::string&) override {}
  void on_services(const std::string&, const std::vector<std::string>& list) override { put(services, list); }
  void on_characteristics(const std::string&, const std::string&, const std::vector<characteristic_info>& list) override {
    std::vector<std::string> uuids;
    for (const auto& c : list) uuids.push_back(c.uuid);
    put(characteristics, uuids);
  }
  void on_value(const std::string&, const std::string&, const std::vector<std::uint8_t>&) override {}
  void on_discovered(const std::string& peripheral, const std::string& name) override {
    std::lock_guard lock(mutex);
    heard.push_back(peripheral + " " + name);
  }
  std::vector<std::string> heard_so_far() {
    std::lock_guard lock(mutex);
    return heard;
  }
  std::vector<std::vector<std::string>> got(bool of_services) {
    std::lock_guard lock(mutex);
    return of_services ? services : characteristics;
  }

 private:
  void put(std::vector<std::vector<std::string>>& into, std::vector<std::string> list) {
    std::lock_guard lock(mutex);
    into.push_back(std::move(list));
  }
  std::mutex mutex;
  std::vector<std::vector<std::string>> services, characteristics;
  std::vector<std::string> heard;
};

TEST(BluetoothBusGatt, EmptyListsDiscoverEverything) {
  nlohmann::json services = nlohmann::json::array();
  services.push_back({{"uuid", "B510"}, {"characteristics", {"B511", "B512"}}});
  services.push_back({{"uuid", "180F"}, {"characteristics", {"2A19"}}});
  nlohmann::json device = {{"id", "le"}, {"kind", "ble"}, {"identifier", "P-1"}, {"services", services}};
  emulator_process emulator(nlohmann::json{{"devices", nlohmann::json::array({device})}});
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  discoveries delegate;
  auto central = make_bus_bluetooth_system(client)->make_central(delegate);
  central->discover_services("P-1", {});
  central->discover_services("P-1", {"180f"});
  central->discover_characteristics("P-1", "B510", {});
  central->discover_characteristics("P-1", "b510", {"B512"});
  ASSERT_TRUE(eventually([&] { return delegate.got(true).size() == 2 && delegate.got(false).size() == 2; }));
  EXPECT_EQ(delegate.got(true), (std::vector<std::vector<std::string>>{{"B510", "180F"}, {"180F"}}));
  EXPECT_EQ(delegate.got(false), (std::vector<std::vector<std::string>>{{"B511", "B512"}, {"B512"}}));
  central->close();
}

// A scan hears the LE devices that advertise one of its services, those present and those that
// arrive while it runs; a stopped scan hears nothing more.
TEST(BluetoothBusGatt, ScanHearsTheAdvertisingPeripheralsOfItsServices) {
  auto le = [](const char* id, const char* identifier, const char* service, bool advertising) {
    return nlohmann::json{{"id", id}, {"kind", "ble"}, {"identifier", identifier}, {"name", std::string("LE ") + id},
                          {"advertising", advertising}, {"services", {{{"uuid", service}, {"characteristics", {"B511"}}}}}};
  };
  nlohmann::json devices = nlohmann::json::array(
      {le("one", "P-1", "0000B510-0000-1000-8000-00805F9B34FB", true), le("other", "P-2", "180F", true),
       le("quiet", "P-3", "0000b510-0000-1000-8000-00805f9b34fb", false), le("later", "P-4", "0000B510-0000-1000-8000-00805F9B34FB", true)});
  emulator_process emulator(nlohmann::json{{"devices", devices}});
  ASSERT_TRUE(emulator.ready());
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "later"}})["ok"], true);
  auto client = bus::client::connect(emulator.bus_path());
  discoveries delegate;
  auto central = make_bus_bluetooth_system(client)->make_central(delegate);
  central->scan({"0000b510-0000-1000-8000-00805f9b34fb"});
  ASSERT_TRUE(eventually([&] { return delegate.heard_so_far().size() == 1; }));
  ASSERT_EQ(emulator.command({{"cmd", "plug"}, {"device", "later"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return delegate.heard_so_far().size() == 2; }));
  EXPECT_EQ(delegate.heard_so_far(), (std::vector<std::string>{"P-1 LE one", "P-4 LE later"}));
  central->stop_scan();
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "later"}})["ok"], true);
  ASSERT_EQ(emulator.command({{"cmd", "plug"}, {"device", "later"}})["ok"], true);
  // Every device, heard again by a new scan without a filter; what came before it stays as it was.
  central->scan({});
  ASSERT_TRUE(eventually([&] { return delegate.heard_so_far().size() == 5; }));
  const auto heard = delegate.heard_so_far();
  EXPECT_EQ(std::vector<std::string>(heard.begin() + 2, heard.end()), (std::vector<std::string>{"P-1 LE one", "P-2 LE other", "P-4 LE later"}));
  EXPECT_EQ(emulator.requests("ble_scan").size(), 2u);
  EXPECT_EQ(emulator.requests("ble_stop_scan").size(), 1u);
  central->close();
}

TEST_F(BluetoothBus, ARequestForADeviceGoneFailsWithTheCode) {
  ASSERT_TRUE(emulator.ready());
  auto headset = classic->device_with_address("00:11:22:33:44:55");
  ASSERT_TRUE(headset);
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "hs"}})["ok"], true);
  EXPECT_TRUE(eventually([&] { return !headset->is_connected(); }));
  EXPECT_EQ(headset->open_connection(), general_error);
  EXPECT_EQ(headset->close_connection(), general_error);
  EXPECT_FALSE(classic->device_with_address("00:11:22:33:44:55"));
}

}  // namespace
}  // namespace hvx::platform::bluetooth
