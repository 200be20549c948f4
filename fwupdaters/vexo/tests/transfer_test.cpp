// The two transfers against a scripted device in the process: the edge cases of the packet
// numbers, ranges, waits and stalls that the device's answers decide.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>

#include "common/util/fwu_clock.h"
#include "fwupdaters/device_layer/tests/recording_logger.hpp"
#include "fwupdaters/vexo/adapter.h"

namespace hvx::vexo_updater {
namespace {

using bytes = std::vector<std::uint8_t>;

// A Vexo connection whose every request is answered at once by a script: the reply's payload
// (after the request's two header bytes), or none for a request that times out.
class scripted_device final : public vexo::IHidDevice {
 public:
  using script = std::function<std::optional<bytes>(std::uint8_t function, const bytes& parameters)>;
  explicit scripted_device(script answer) : m_answer(std::move(answer)) {}

  std::shared_ptr<vexo::Command> sendCommand(const bytes& request, int timeout_ms, ResponseParser parser) override {
    auto command = std::make_shared<vexo::Command>(request, timeout_ms, parser);
    {
      std::lock_guard held(m_mutex);
      m_requests.push_back(request);
    }
    const auto payload = m_answer(static_cast<std::uint8_t>(request[1] >> 4), bytes(request.begin() + 2, request.end()));
    if (!payload) {
      command->set_status(vexo::CommandStatus::Failed, vexo::command_error::Timeout);
      return command;
    }
    bytes message{request[0], request[1]};
    message.insert(message.end(), payload->begin(), payload->end());
    command->set_response(parser ? parser(message) : message);
    command->set_status(vexo::CommandStatus::Completed);
    return command;
  }
  std::vector<bytes> requests() {
    std::lock_guard held(m_mutex);
    return m_requests;
  }

  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return {}; }
  int vid() const override { return 0; }
  int pid() const override { return 0; }
  int usagePage() const override { return 0; }
  int usage() const override { return 0; }
  hardware_device::FirmwareVersion firmwareVersion() override { return {0, 0, 0, 0, 0}; }
  std::string serialNumber() const override { return {}; }
  std::string connectorSerialNumber() const override { return {}; }
  std::string native_id() const override { return {}; }
  std::uint8_t getSWId() const override { return software_id; }
  std::uint32_t getUnitId() const override { return 0; }
  std::uint8_t getExtendedModelID() const override { return 0; }
  vexo::DeviceType getConnectionType() const override { return 0; }
  std::string getDeviceName() const override { return {}; }
  std::string getFriendlyName() const override { return {}; }
  void setFriendlyName(const std::string&) override {}
  std::uint8_t getBatteryLevel() const override { return 0; }
  void setBatteryLevel(std::uint8_t) override {}
  bool isInDfuMode() const override { return false; }
  std::shared_ptr<vexo::Feature> fetchExistingFeature(std::uint16_t) override { return nullptr; }
  bool getFeatureIndexById(std::uint16_t, std::uint8_t&, int) override { return false; }
  void markFeatureAsSupported(std::uint16_t, std::shared_ptr<vexo::Feature>) override {}

 private:
  script m_answer;
  std::mutex m_mutex;
  std::vector<bytes> m_requests;
};

bytes packet_reply(std::uint32_t packet, std::uint8_t status) {
  return {static_cast<std::uint8_t>(packet >> 24), static_cast<std::uint8_t>(packet >> 16),
          static_cast<std::uint8_t>(packet >> 8), static_cast<std::uint8_t>(packet), status};
}

struct VexoTransfers : ::testing::Test {
  hardware_device::testing::attached_log log;
  void SetUp() override { hvx::fwu::clock::set_percent_for_testing(1); }
  void TearDown() override { hvx::fwu::clock::reset_for_testing(); }
  std::size_t lines(const std::string& line) { return log.lines->count(line); }
};

TEST_F(VexoTransfers, PacketTransferEdges) {
  struct edge {
    const char* name;
    std::size_t image;
    scripted_device::script device;
    bool done;
    std::vector<std::string> stderr_lines;
  };
  const edge edges[] = {
      {"a one-packet image answered with packet 1 is out of range even when complete", 16,
       [](std::uint8_t function, const bytes&) -> std::optional<bytes> {
         return function == 4 ? packet_reply(0, 1) : packet_reply(1, 2);
       },
       false, {"> Sending data packet is out of range"}},
      {"a packet the device never answers is tried three times", 40,
       [](std::uint8_t function, const bytes&) -> std::optional<bytes> {
         if (function == 4) return packet_reply(0, 1);
         if (function == 5) return bytes{};
         return std::nullopt;
       },
       false, {"> Retrying to send data packet: 0", "> Retrying to send data packet: 0", "> Error on sending data packet"}},
      {"a short reply is a failed request", 40,
       [](std::uint8_t function, const bytes&) -> std::optional<bytes> {
         return function == 4 ? bytes{0, 0, 0} : bytes{};
       },
       false, {"> Could not start DFU"}},
      {"status 5 and 6 complete the transfer", 40,
       [](std::uint8_t function, const bytes&) -> std::optional<bytes> {
         return function == 4 ? packet_reply(0, 1) : packet_reply(1, function == 1 ? 1 : 6);
       },
       true, {}},
      {"status 0 is an error", 40,
       [](std::uint8_t function, const bytes&) -> std::optional<bytes> {
         return function == 4 ? packet_reply(0, 0) : bytes{};
       },
       false, {"> Error on DFU update: 0"}},
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(e.name);
    scripted_device device(e.device);
    auto feature = std::make_shared<vexo::Feature00D0DFU>(device, 2);
    bytes image(e.image, 0x11);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_dfu(feature, image, [](int) {}), e.done);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string expected;
    for (const auto& line : e.stderr_lines) expected += line + "\n";
    EXPECT_EQ(err, expected);
    const auto requests = device.requests();
    ASSERT_FALSE(requests.empty());
    // Every started transfer ends with the restart 0xFF.
    EXPECT_EQ(requests.back()[1] >> 4, 5);
    EXPECT_EQ(requests.back()[2], 0xFF);
  }
}

// The resumable transfer's statuses: [entity][code][value...].
bytes status_of(std::uint8_t code, std::optional<std::uint32_t> value = std::nullopt, bool wide = false) {
  bytes s{1, code};
  if (value) {
    if (wide) {
      s.push_back(static_cast<std::uint8_t>(*value >> 24));
      s.push_back(static_cast<std::uint8_t>(*value >> 16));
    }
    s.push_back(static_cast<std::uint8_t>(*value >> 8));
    s.push_back(static_cast<std::uint8_t>(*value));
  }
  return s;
}

TEST_F(VexoTransfers, AWaitIsSleptThroughWithoutCountingAsAStall) {
  int status_queries = 0;
  scripted_device device([&](std::uint8_t function, const bytes&) -> std::optional<bytes> {
    switch (function) {
      case 1: return status_of(3, 2500);                          // start: wait 2.5 s
      case 2: return ++status_queries == 1 ? status_of(2, 0) : status_of(4);  // then block 0
      case 4: return status_of(4);                                // the one packet completes it
      case 3: return status_of(5);
      default: return std::nullopt;
    }
  });
  auto feature = std::make_shared<vexo::Feature00D1ResumableDFU>(device, 2);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run_resumable_dfu(1, feature, {0x0A}, {bytes(16, 0x22)}, [](int) {}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto all = log.lines->all();
  const auto postponed = std::count_if(all.begin(), all.end(), [](const std::string& l) {
    return l.rfind("D:[Adapter] Postpone data transfer for: ", 0) == 0;
  });
  EXPECT_GE(postponed, 1);
  for (const auto& l : all)
    if (l.rfind("D:[Adapter] Postpone data transfer for: ", 0) == 0) {
      EXPECT_LE(std::stoi(l.substr(std::string("D:[Adapter] Postpone data transfer for: ").size())), 2500) << l;
    }
  EXPECT_EQ(status_queries, 1);
}

TEST_F(VexoTransfers, APacketAtTheBlocksCountIsSentEmptyAndEndsInTheStall) {
  // 20 bytes: two packets; the device then names packet 2 again and again.
  scripted_device device([](std::uint8_t function, const bytes&) -> std::optional<bytes> {
    if (function == 1) return status_of(6, 2, true);
    return std::nullopt;
  });
  auto feature = std::make_shared<vexo::Feature00D1ResumableDFU>(device, 2);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(run_resumable_dfu(1, feature, {0x0A}, {bytes(20, 0x33)}, [](int) {}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("> Error on sending data packet: 2 in block: 0\n"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("> Sending data packet timeout\n")) << err;
  EXPECT_GE(lines("E:[VEXO] [Feature00D1ResumableDFU::transferDFUData] Wrong size for DFU data: 0\n"), 1u);
  // Nothing with no data was sent.
  for (const auto& r : device.requests()) EXPECT_NE(r[1] >> 4, 4);
}

}  // namespace
}  // namespace hvx::vexo_updater
