// Generic HID device: "generic" keeps feature reports, answers GET_REPORT of input reports
// from its entry and is silent on output reports; "echo" also sends every output report back
// as an input report.
#include <map>

#include "personality.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

class hid_generic : public personality {
 public:
  hid_generic(const nlohmann::json& entry, bool echo)
      : m_echo(echo), m_features(reports_of(entry, "feature_reports")), m_inputs(reports_of(entry, "input_reports")) {}

  void on_output_report(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    if (m_echo) ctx.push_input_report(data);
  }

  transfer_reply on_get_feature(device_context&, std::uint8_t report_id, std::uint16_t) override {
    auto it = m_features.find(report_id);
    if (it == m_features.end()) return transfer_reply::failure("no such feature report");
    return transfer_reply::ok(it->second);
  }

  transfer_reply on_set_feature(device_context&, std::uint8_t report_id, const bytes& data) override {
    m_features[report_id] = data;
    return transfer_reply::ok();
  }

  transfer_reply on_get_input(device_context&, std::uint8_t report_id, std::uint16_t) override {
    auto it = m_inputs.find(report_id);
    if (it == m_inputs.end()) return transfer_reply::failure("no such input report");
    return transfer_reply::ok(it->second);
  }

 private:
  static std::map<std::uint8_t, bytes> reports_of(const nlohmann::json& entry, const char* member) {
    std::map<std::uint8_t, bytes> reports;
    if (auto it = entry.find(member); it != entry.end() && it->is_object())
      for (const auto& [id, value] : it->items())
        if (value.is_string())
          reports[static_cast<std::uint8_t>(std::stoi(id))] = platform::from_hex(value.get<std::string>()).value_or(bytes{});
    return reports;
  }

  bool m_echo;
  std::map<std::uint8_t, bytes> m_features;
  std::map<std::uint8_t, bytes> m_inputs;
};

}  // namespace

void register_hid_generic(personality_registry& registry) {
  registry.add("hid", "generic", [](const nlohmann::json& entry) { return std::make_unique<hid_generic>(entry, false); });
  registry.add("hid", "echo", [](const nlohmann::json& entry) { return std::make_unique<hid_generic>(entry, true); });
}

}  // namespace hvx::emulator
