// The native Bluetooth backend until BlueZ is wired in: no classic device is ever connected,
// channels cannot open, and the GATT central reports Bluetooth as unsupported.
#include <mutex>
#include <thread>

#include "common/util/log.h"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hvx::platform::bluetooth {
namespace {

void note_once() {
  static std::once_flag once;
  std::call_once(once, [] { util::log_info("[Bluetooth] no native backend on this platform yet; the device bus serves Bluetooth\n"); });
}

class absent_classic_service final : public classic_service {
 public:
  watch_ptr register_connect(device_callback) override {
    note_once();
    return std::make_unique<watch_token>();
  }
  watch_ptr register_disconnect(const classic_device_ptr&, device_callback) override { return std::make_unique<watch_token>(); }
  int open_rfcomm(const std::string&, std::uint8_t, rfcomm_events, std::unique_ptr<rfcomm_channel>&) override {
    note_once();
    return general_error;
  }
};

// Tells its delegate once, from a thread of its own as a serial queue would, that there is no Bluetooth.
class absent_central final : public gatt_central {
 public:
  explicit absent_central(central_delegate& delegate) {
    note_once();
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

class absent_system final : public bluetooth_system {
 public:
  std::shared_ptr<classic_service> classic() override { return m_classic; }
  std::unique_ptr<gatt_central> make_central(central_delegate& delegate) override {
    return std::make_unique<absent_central>(delegate);
  }

 private:
  std::shared_ptr<classic_service> m_classic = std::make_shared<absent_classic_service>();
};

}  // namespace

std::shared_ptr<bluetooth_system> make_native_bluetooth_system() { return std::make_shared<absent_system>(); }

std::shared_ptr<bluetooth_system> shared_bluetooth_system() {
  static std::once_flag once;
  static std::shared_ptr<bluetooth_system> system;
  std::call_once(once, [] {
    system = chosen_device_backend() == device_backend::bus ? make_bus_bluetooth_system(nullptr) : make_native_bluetooth_system();
  });
  return system;
}

}  // namespace hvx::platform::bluetooth
