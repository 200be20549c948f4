// The auto-framing camera's configuration reports (report 0x0A on its vendor HID interface: a
// source id and a 30-byte payload) parsed into the configuration manager
// (`HidConfigReportParser::ParseConfigReport`), and the 30-byte app settings on its extension
// unit (`XuKf4RerAzusSettingsControl::FromBytes`).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "hvx/keen_frame/web_cam/camera_settings_units.hpp"
#include "hvx/keen_frame/web_cam/hid_config_reports.hpp"

namespace {

using namespace hvx::keen_frame::web_cam;

// The user defaults in memory.
class memory_storage final : public DataStorage {
 public:
  // Forwards to the overload with a module, so the map key is built in one place for each
  // operation.
  bool SetInt(std::string_view key, int value) override { return SetInt("", key, value); }
  bool SetInt(std::string_view module, std::string_view key, int value) override {
    // The views are copied into an owned string, as they may not outlive the call: module "SN1"
    // with key "framing_speed" is stored as "SN1/framing_speed". A second set replaces the first.
    m_ints[std::string(module) + "/" + std::string(key)] = value;
    return true;
  }
  std::optional<int> GetInt(std::string_view key) const override { return GetInt("", key); }
  std::optional<int> GetInt(std::string_view module, std::string_view key) const override {
    // Uses find because operator[] would insert a zero and cannot be called on a const map; a
    // stored 0 thus stays distinct from a missing key, which gives nullopt.
    auto it = m_ints.find(std::string(module) + "/" + std::string(key));
    return it == m_ints.end() ? std::nullopt : std::optional<int>(it->second);
  }
  bool SetBool(std::string_view key, bool value) override { return SetBool("", key, value); }
  bool SetBool(std::string_view module, std::string_view key, bool value) override {
    m_bools[std::string(module) + "/" + std::string(key)] = value;
    return true;
  }
  std::optional<bool> GetBool(std::string_view key) const override { return GetBool("", key); }
  std::optional<bool> GetBool(std::string_view module, std::string_view key) const override {
    auto it = m_bools.find(std::string(module) + "/" + std::string(key));
    return it == m_bools.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  bool Clear() override {
    m_ints.clear();
    m_bools.clear();
    return true;
  }

 private:
  // Kept apart by type: an int and a bool under the same name do not overwrite each other, and
  // GetBool never sees a value set by SetInt.
  std::map<std::string, int> m_ints;
  std::map<std::string, bool> m_bools;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  // Built anew on each call, so no setting carries over to the next input, but outside the loop,
  // so each report meets the state that earlier ones left.
  auto manager = ConfigurationManager::Create(
      ConfigurationPersistence::Create(std::make_unique<memory_storage>(), "SN1"), ConfigurationChangeCallbacks{});
  const HidConfigReportParser parser(HidConfigReportSerializer::Create());
  while (!in.empty()) {
    const auto chunk = in.chunk();
    // A view, not a copy: chunk has to stay alive while the parser reads it.
    const auto bytes = std::as_bytes(std::span(chunk));
    parser.ParseConfigReport(*manager, bytes);
    if (auto settings = XuKf4RerAzusSettingsControl::FromBytes(chunk)) ToString(*settings);
  }
  return 0;
}
