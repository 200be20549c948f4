// Both HID backends through the one interface: the bus one against the emulator process,
// the native one on whatever this machine has.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::platform::hid {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc52b}, {"ports", {2}},
             {"usages", {{0xff00, 1}, {1, 2}}}, {"serial", "abc"}, {"personality", "echo"},
             {"feature_reports", {{"7", "0701020304"}}}, {"input_reports", {{"65", "41aabbcc"}}}}}}};
}

TEST(HidBus, NodesCarryDerivedUsagePairs) {
  emulator_process emulator(scenario());
  auto service = make_bus_hid_service(bus::client::connect(emulator.bus_path()));
  auto nodes = service->devices();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].properties["DeviceUsagePairs"].size(), 2u);
  EXPECT_EQ(nodes[0].properties["VendorID"], 0x46d);
  EXPECT_EQ(nodes[0].properties["LocationID"], 0x01200000);
  EXPECT_EQ(nodes[0].properties["MaxInputReportSize"], 64);
}

TEST(HidBus, OutputReportsReachTheDeviceAndInputComesBackInOrder) {
  emulator_process emulator(scenario());
  auto service = make_bus_hid_service(bus::client::connect(emulator.bus_path()));
  std::string error;
  auto connection = service->open(service->devices().at(0), error);
  ASSERT_TRUE(connection) << error;
  // Sent before start: the reports wait and come out in order once reading starts.
  std::vector<std::uint8_t> first{0x01, 0xaa};
  std::vector<std::uint8_t> second{0x01, 0xbb};
  ASSERT_TRUE(connection->set_output_report(1, first, error)) << error;
  ASSERT_TRUE(connection->set_output_report(1, second, error)) << error;
  ASSERT_EQ(emulator.wait_requests("hid_output", 2).size(), 2u);
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> got;
  connection->start([&](std::vector<std::uint8_t> r) { std::lock_guard l(mutex); got.push_back(std::move(r)); }, [] {});
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == 2; }));
  EXPECT_EQ(got[0], first);
  EXPECT_EQ(got[1], second);
  std::vector<std::uint8_t> feature;
  ASSERT_TRUE(connection->get_feature_report(7, 3, feature, error)) << error;
  EXPECT_EQ(feature, (std::vector<std::uint8_t>{0x07, 0x01, 0x02}));
  connection->stop();
  EXPECT_EQ(emulator.wait_requests("hid_close", 1).size(), 1u);
}

TEST(HidBus, InputReportsAreFetchedByGetReportApartFromTheInterruptStream) {
  emulator_process emulator(scenario());
  auto service = make_bus_hid_service(bus::client::connect(emulator.bus_path()));
  std::string error;
  auto connection = service->open(service->devices().at(0), error);
  ASSERT_TRUE(connection) << error;
  std::atomic<int> pushed{0};
  connection->start([&](std::vector<std::uint8_t>) { ++pushed; }, [] {});

  std::vector<std::uint8_t> report;
  ASSERT_TRUE(connection->get_input_report(0x41, 3, report, error)) << error;
  EXPECT_EQ(report, (std::vector<std::uint8_t>{0x41, 0xaa, 0xbb}));
  auto asked = emulator.wait_requests("hid_get_input", 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["report_id"], 0x41);
  EXPECT_EQ(asked[0]["length"], 3);

  EXPECT_FALSE(connection->get_input_report(0x42, 8, report, error));
  EXPECT_EQ(error, "no such input report");
  emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_read"}});
  EXPECT_FALSE(connection->get_input_report(0x41, 8, report, error));
  EXPECT_EQ(error, "input report refused");
  ASSERT_TRUE(connection->get_input_report(0x41, 64, report, error)) << error;
  EXPECT_EQ(report, (std::vector<std::uint8_t>{0x41, 0xaa, 0xbb, 0xcc}));
  // A fetched report is an answer, never an interrupt report.
  EXPECT_EQ(pushed.load(), 0);
}

TEST(HidBus, AFetchThatFailsCarriesTheBusCode) {
  emulator_process emulator(scenario());
  auto service = make_bus_hid_service(bus::client::connect(emulator.bus_path()));
  std::string error;
  auto connection = service->open(service->devices().at(0), error);
  ASSERT_TRUE(connection) << error;
  std::vector<std::uint8_t> report;
  // (the fault, the code it answers with, which fetch)
  const struct {
    const char* fault;
    int code;
    bool feature;
  } cases[] = {{"fail_next_feature_read", -536870186, true}, {"fail_next_read", -536870208, false}};
  for (const auto& c : cases) {
    emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", c.fault}, {"code", c.code}});
    hid_failure failure;
    EXPECT_FALSE(c.feature ? connection->get_feature_report(7, 3, report, failure)
                           : connection->get_input_report(0x41, 3, report, failure))
        << c.fault;
    EXPECT_EQ(failure.code, c.code) << c.fault;
    EXPECT_EQ(failure.text, c.feature ? "feature report refused" : "input report refused");
  }
  // An id the device has no report for is refused with the general error.
  hid_failure failure;
  EXPECT_FALSE(connection->get_input_report(0x42, 8, report, failure));
  EXPECT_EQ(failure.code, general_error_code);
  EXPECT_EQ(failure.text, "no such input report");
  ASSERT_TRUE(connection->get_feature_report(7, 3, report, failure)) << failure.text;
  EXPECT_EQ(report, (std::vector<std::uint8_t>{0x07, 0x01, 0x02}));
}

TEST(HidBus, OpenFaultAndUnplugAreReported) {
  emulator_process emulator(scenario());
  auto service = make_bus_hid_service(bus::client::connect(emulator.bus_path()));
  auto node = service->devices().at(0);
  emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_open"}});
  std::string error;
  EXPECT_FALSE(service->open(node, error));
  EXPECT_EQ(error, "open refused");
  auto connection = service->open(node, error);
  ASSERT_TRUE(connection);
  std::atomic<bool> gone{false};
  connection->start([](std::vector<std::uint8_t>) {}, [&] { gone = true; });
  emulator.command({{"cmd", "unplug"}, {"device", "m"}});
  EXPECT_TRUE(eventually([&] { return gone.load(); }));
}

bool has_hidraw_nodes() {
  std::error_code ec;
  std::filesystem::directory_iterator nodes("/sys/class/hidraw", ec);
  return !ec && nodes != std::filesystem::directory_iterator();
}

TEST(HidNative, EnumerationGivesWellFormedNodesOrNone) {
  hvx::testing::log_watch log;
  auto service = make_native_hid_service();
  auto nodes = service->devices();
  auto watch = service->watch([](const device_node&) {}, [](const device_node&) {});
  EXPECT_TRUE(watch);
  if (!has_hidraw_nodes()) {
    EXPECT_TRUE(nodes.empty()) << nodes.size() << " nodes, the first at " << nodes.front().path;
    EXPECT_EQ(log.error_lines(), std::vector<std::string>{});
  }
  for (const auto& node : nodes) {
    EXPECT_NE(node.id, 0u);
    EXPECT_TRUE(node.properties.contains("VendorID"));
    EXPECT_TRUE(node.properties.contains("ReportDescriptor"));
  }
  std::string error;
  device_node missing;
  missing.properties["DevicePath"] = "/dev/hidraw-none";
  EXPECT_FALSE(service->open(missing, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace hvx::platform::hid
