// Generic USB device: answers the standard GET_DESCRIPTOR requests from its entry as it is now
// (a reboot or a return may have changed its identity),
// then the entry's "control_responses" table; anything else stalls, as a device that does
// not know the request would. Bulk OUT data comes back on the next bulk IN of the same
// endpoint number. Families with class-specific requests derive from usb_generic and
// override class_request().
#include "personalities/usb_generic.hpp"

#include <deque>
#include <map>

#include "descriptors.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::emulator {

usb_generic::usb_generic(const nlohmann::json& entry) : m_spec(entry) {}

transfer_reply usb_generic::on_control(device_context& ctx, const control_setup& setup, const bytes& out_data) {
  constexpr std::uint8_t get_descriptor = 6;
  if (setup.request_type == 0x80 && setup.request == get_descriptor) {
    bytes d;
    if (usb_standard_descriptor(ctx.entry(), setup.value, d)) return transfer_reply::ok(d);
    // Other descriptors (a hub's BOS) come from the scenario's table, else the request stalls.
  }
  if (auto reply = class_request(ctx, setup, out_data)) return *reply;
  for (const auto& r : m_spec.value("control_responses", nlohmann::json::array())) {
    if (r["request_type"].get<int>() != setup.request_type || r["request"].get<int>() != setup.request) continue;
    if (r.contains("value") && r["value"].get<int>() != setup.value) continue;
    if (r.contains("index") && r["index"].get<int>() != setup.index) continue;
    if (r.value("stall", false)) return transfer_reply::stall();
    if (!setup.device_to_host()) return transfer_reply::ok();
    return transfer_reply::ok(platform::from_hex(r.value("data", std::string())).value_or(bytes{}));
  }
  return transfer_reply::stall();
}

std::optional<transfer_reply> usb_generic::class_request(device_context&, const control_setup&, const bytes&) {
  return std::nullopt;
}

transfer_reply usb_generic::on_bulk(device_context&, std::uint8_t endpoint, const bytes& out_data, std::uint32_t) {
  auto& queue = m_bulk[endpoint & 0x0f];
  if (!(endpoint & 0x80)) {
    queue.push_back(out_data);
    return transfer_reply::ok();
  }
  if (queue.empty()) return transfer_reply::failure("timeout");
  bytes d = std::move(queue.front());
  queue.pop_front();
  return transfer_reply::ok(std::move(d));
}

void register_usb_generic(personality_registry& registry) {
  registry.add("usb", "generic", [](const nlohmann::json& entry) { return std::make_unique<usb_generic>(entry); });
}

}  // namespace hvx::emulator
