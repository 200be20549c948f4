// The native Bluetooth backend until BlueZ: no devices, refused channels, an unsupported central.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/bluetooth/bluetooth_service.hpp"

namespace hvx::platform::bluetooth {
namespace {

class state_delegate final : public central_delegate {
 public:
  void on_state(central_state s) override {
    state = static_cast<int>(s);
    thread = std::this_thread::get_id();
  }
  void on_connected(const std::string&) override {}
  void on_disconnected(const std::string&) override {}
  void on_connect_failed(const std::string&) override {}
  void on_services(const std::string&, const std::vector<std::string>&) override {}
  void on_characteristics(const std::string&, const std::string&, const std::vector<characteristic_info>&) override {}
  void on_value(const std::string&, const std::string&, const std::vector<std::uint8_t>&) override {}
  std::atomic<int> state{-1};
  std::thread::id thread;
};

TEST(BluetoothNative, ReportsNothingAndRefusesConnections) {
  auto system = make_native_bluetooth_system();
  int announced = 0;
  auto watch = system->classic()->register_connect([&](const classic_device_ptr&) { ++announced; });
  EXPECT_TRUE(watch);
  EXPECT_EQ(announced, 0);
  std::unique_ptr<rfcomm_channel> channel;
  EXPECT_EQ(system->classic()->open_rfcomm("00-11-22-33-44-55", 1, {}, channel), general_error);
  EXPECT_FALSE(channel);
  state_delegate delegate;
  {
    auto central = system->make_central(delegate);
    EXPECT_EQ(central->state(), central_state::unsupported);
    EXPECT_TRUE(central->retrieve_connected_peripherals({"180F"}).empty());
  }
  EXPECT_EQ(delegate.state, static_cast<int>(central_state::unsupported));
  EXPECT_NE(delegate.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace hvx::platform::bluetooth
