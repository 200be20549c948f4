// Generic Bluetooth devices: "generic" takes RFCOMM and GATT writes silently; "echo" sends
// RFCOMM writes back as received data and GATT writes back as notifications of the same
// characteristic.
#include "personality.hpp"

namespace hvx::emulator {
namespace {

class bluetooth_generic : public personality {
 public:
  explicit bluetooth_generic(bool echo) : m_echo(echo) {}
  void on_rfcomm_write(device_context& ctx, const bytes& data) override {
    if (m_echo) ctx.push_rfcomm_data(data);
  }
  void on_gatt_write(device_context& ctx, const std::string& characteristic, const bytes& data) override {
    if (m_echo) ctx.push_gatt_notification(characteristic, data);
  }

 private:
  bool m_echo;
};

}  // namespace

void register_bluetooth_generic(personality_registry& registry) {
  for (const char* kind : {"bluetooth", "ble"}) {
    registry.add(kind, "generic", [](const nlohmann::json&) { return std::make_unique<bluetooth_generic>(false); });
    registry.add(kind, "echo", [](const nlohmann::json&) { return std::make_unique<bluetooth_generic>(true); });
  }
}

}  // namespace hvx::emulator
