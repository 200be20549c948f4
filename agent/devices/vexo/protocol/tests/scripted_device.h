// A connection whose device is a script, for the codecs' tests: every request is recorded,
// and answered at once from the answers the test queued, in order (a reply payload, a device
// error, or a time-out when none is left). The reply goes through the codec's own parser as
// the device would send it: the request's first two bytes, then the payload.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo::testing {

using bytes = std::vector<std::uint8_t>;

class scripted_device : public IHidDevice {
 public:
  explicit scripted_device(std::uint8_t sw_id = 0x0D) : m_sw_id(sw_id) {}

  void reply(bytes payload) { m_answers.push_back({std::move(payload), 0}); }
  void fail(CommandError error) { m_answers.push_back({{}, error}); }
  // The index the Root feature gives a feature id; absent ids answer 0 0 0.
  void offer(std::uint16_t feature_id, std::uint8_t index) { m_offered[feature_id] = index; }

  // Requests as the codecs built them: [index][function << 4 | software id][parameters].
  std::vector<bytes> requests;
  std::vector<int> timeouts;  // of each request, in milliseconds
  bytes params(std::size_t n) const { return bytes(requests.at(n).begin() + 2, requests.at(n).end()); }
  int function(std::size_t n) const { return requests.at(n)[1] >> 4; }
  std::size_t pending_answers() const { return m_answers.size(); }

  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "scripted"; }
  std::int32_t vid() const override { return 0x046D; }
  std::int32_t pid() const override { return 0xB034; }
  std::int32_t usagePage() const override { return 0xFF00; }
  std::int32_t usage() const override { return 2; }
  hardware_device::ComponentsVersion componentsVersion() override { return {}; }
  std::string serialNumber() const override { return {}; }
  std::string connectorSerialNumber() const override { return {}; }
  std::string native_id() const override { return {}; }

  std::shared_ptr<Command> sendCommand(const bytes& request, int timeout_ms, ResponseParser parser) override;
  std::uint8_t getSWId() const override { return m_sw_id; }
  std::uint32_t getUnitId() const override { return 0; }
  std::uint8_t getExtendedModelID() const override { return 0; }
  DeviceType getConnectionType() const override { return 1; }
  std::string getDeviceName() const override { return {}; }
  std::string getFriendlyName() const override { return m_friendly_name; }
  void setFriendlyName(const std::string& name) override { m_friendly_name = name; }
  std::uint8_t getBatteryLevel() const override { return m_battery; }
  void setBatteryLevel(std::uint8_t level) override { m_battery = level; }
  bool isInDfuMode() const override { return false; }
  std::shared_ptr<Feature> fetchExistingFeature(std::uint16_t feature_id) override;
  bool getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int timeout_ms) override;
  void markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) override;

  int index_lookups = 0;

 private:
  struct answer {
    bytes payload;
    CommandError error = 0;
  };
  std::uint8_t m_sw_id;
  std::deque<answer> m_answers;
  std::map<std::uint16_t, std::uint8_t> m_offered;
  std::map<std::uint16_t, std::shared_ptr<Feature>> m_features;
  std::string m_friendly_name;
  std::uint8_t m_battery = 0;
};

}  // namespace vexo::testing
