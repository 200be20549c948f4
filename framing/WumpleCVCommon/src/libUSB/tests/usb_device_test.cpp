// hvx::usb on a scripted USB layer: which devices and interfaces enumeration finds, and how the
// bulk reads count transfers, time-outs, short packets and halted endpoints.
#include "hvx/usb/usb_device.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "platform/devices/hex.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx::usb {
namespace {

using platform::usb::transfer_result;
using platform::usb::transfer_status;
using hvx::testing::ErrorOf;

// The values of LIBUSB_ERROR_PIPE and LIBUSB_ERROR_TIMEOUT.
constexpr int pipe = -9, timeout = -7;

// One scripted answer to a bulk transfer: its result and how many bytes it delivers.
struct scripted {
  transfer_status status;
  std::size_t length;
  // Zero suits a success; in a failed result it would be reported as LIBUSB_ERROR_OTHER.
  int libusb_code = 0;
};

// Shared by the fake service and every handle it opens, so a test can still script and inspect the
// traffic after the handle has disappeared into a Device.
struct transfer_log {
  std::vector<std::pair<std::uint8_t, std::size_t>> bulk;  // endpoint, asked length
  std::vector<std::uint8_t> cleared;
  std::vector<int> claimed;
  int controls = 0;
  // Answers are taken from the front, one for each bulk transfer.
  std::deque<scripted> script;
};

class fake_handle final : public platform::usb::usb_device_handle {
 public:
  explicit fake_handle(std::shared_ptr<transfer_log> log) : log_(std::move(log)) {}
  transfer_result control_transfer(const platform::usb::control_request&, std::span<std::uint8_t>,
                                   std::chrono::milliseconds) override {
    ++log_->controls;
    return {transfer_status::success, 0, {}};
  }
  // Logs the length asked for before it answers, so transfers that fail are counted as well.
  transfer_result bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data, std::chrono::milliseconds) override {
    log_->bulk.emplace_back(endpoint, data.size());
    // A transfer beyond the script ends as a time-out without data, so a read that makes too many
    // shows up in the count instead of running off the empty queue.
    if (log_->script.empty()) return {transfer_status::error, 0, "nothing scripted", 5, timeout};
    auto s = log_->script.front();
    log_->script.pop_front();
    for (std::size_t i = 0; i < s.length && i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    // The delivered length is capped at the buffer, as no transfer can bring more than was asked
    // for.
    return {s.status, std::min(s.length, data.size()), {}, 0, s.libusb_code};
  }
  bool clear_halt(std::uint8_t endpoint, std::string&) override {
    log_->cleared.push_back(endpoint);
    return true;
  }
  bool claim_interface(int number, std::string&) override {
    log_->claimed.push_back(number);
    return true;
  }
  void release_interface(int) override {}
  platform::usb::usb_speed speed() const override { return platform::usb::usb_speed::high; }

 private:
  std::shared_ptr<transfer_log> log_;
};

class fake_service final : public platform::usb::usb_service {
 public:
  std::vector<platform::usb::usb_device> listed;
  std::shared_ptr<transfer_log> log = std::make_shared<transfer_log>();
  std::vector<platform::usb::usb_device> devices() override { return listed; }
  platform::watch_ptr watch(device_callback, device_callback) override { return nullptr; }
  // Succeeds for any node, so enumeration here depends only on ids and descriptors.
  std::unique_ptr<platform::usb::usb_device_handle> open(const platform::device_node&, std::string&) override {
    return std::make_unique<fake_handle>(log);
  }

  // Adds a device from the hex text of its configuration descriptor. The text must be valid hex,
  // since the result of from_hex is used without a test.
  void add(std::uint16_t vendor, std::uint16_t product, const std::string& serial, const std::string& configuration) {
    platform::usb::usb_device d;
    d.node.id = listed.size() + 1;
    d.node.path = "fake/" + std::to_string(d.node.id);
    d.node.properties = {{"idVendor", vendor}, {"idProduct", product}, {"kUSBProductString", "Cam"}};
    // With an empty serial the property is left out altogether, as for a device that reports none.
    if (!serial.empty()) d.node.properties["kUSBSerialNumberString"] = serial;
    d.configuration_descriptor = *platform::from_hex(configuration);
    // Has to follow the assignment above, because the interfaces are derived from the
    // configuration descriptor.
    platform::usb::add_interfaces(d);
    listed.push_back(std::move(d));
  }
};

// Interfaces 0 and 1 of video class, interface 2 of class 10 whose alternate setting 1 is the
// vendor-specific one, with bulk IN 0x81 and bulk OUT 0x02.
const std::string snapshot_camera =
    "09023b000301008032"                          // configuration: 59 bytes, 3 interfaces
    "09040000000e010000" "09040100000e020000"     // interfaces 0 and 1: video control and streaming
    "0904020000" "0a000000"                       // interface 2, alternate 0: class 10
    "0904020102" "ff000000"                       // alternate 1: class 255 with two endpoints
    "07058102000200" "07050202000200";            // bulk IN 0x81, bulk OUT 0x02
// One video interface only.
const std::string plain_camera = "09021200010100803209040000000e010000";

// Three devices, of which the middle one has a video interface only: it is missing from a search
// for class 255 and present in one for class 14.
TEST(UsbEnumeration, FindsTheInterfaceOfTheClassWithItsAlternateSettingAndEndpoints) {
  auto service = std::make_shared<fake_service>();
  service->add(0x2b9a, 0x0170, "S1", snapshot_camera);
  service->add(0x2b9a, 0x0171, "", plain_camera);
  service->add(0x1234, 0x0001, "S3", snapshot_camera);

  DeviceEnumerator every(service, UsbId{}, 255);
  ASSERT_EQ(every.size(), 2u);
  EXPECT_EQ(every[0].serial_number(), "S1");
  // The second entry is the third device added, since the plain camera was skipped.
  EXPECT_EQ(every[1].usb_id(), (UsbId{0x1234, 0x0001}));
  EXPECT_EQ(every[0].interface_number(), 2);
  // Interface 2 has the descriptors at positions 2 and 3, and only the latter is of class 255: 3 -
  // 2 = 1.
  EXPECT_EQ(every[0].alternate_setting(), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(every[0].endpoints().begin(), every[0].endpoints().end()),
            (std::vector<std::uint8_t>{0x81, 0x02}));

  // The first and third cameras have the same interfaces, so the id alone narrows the result to
  // one.
  DeviceEnumerator one(service, UsbId{0x2b9a, 0x0170}, 255);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.Get(0).product_name(), "Cam");

  DeviceEnumerator video(service, UsbId{}, 14);
  EXPECT_EQ(video.size(), 3u);
  // Entry 1 is the plain camera this time. Its only interface is number 0 and has no endpoint
  // descriptors, hence the empty list.
  EXPECT_EQ(video[1].interface_number(), 0);
  EXPECT_TRUE(video[1].endpoints().empty());
}

TEST(UsbEnumeration, OutOfRangeIndexAndEndIterator) {
  auto service = std::make_shared<fake_service>();
  service->add(0x2b9a, 0x0170, "S1", snapshot_camera);
  service->add(0x2b9a, 0x0172, "S2", snapshot_camera);
  DeviceEnumerator devices(service, UsbId{}, 255);
  EXPECT_EQ(ErrorOf([&] { devices.Get(3); }), "Device info index is out of device list range: 3 of 2");
  auto it = devices.begin();
  ++it;
  it++;
  EXPECT_TRUE(it == devices.end());
  // Two steps have already reached the end; one more must still compare equal to end().
  ++it;
  EXPECT_TRUE(it == devices.end());
  std::vector<std::string> serials;
  for (const auto& d : devices) serials.push_back(d.serial_number());
  EXPECT_EQ(serials, (std::vector<std::string>{"S1", "S2"}));
}

// One read with the answers it meets and the outcome expected of it.
struct BulkCase {
  const char* name;
  std::size_t size;
  bool fixed;
  std::vector<scripted> script;
  // How many bulk transfers must reach the handle, failed ones included.
  std::size_t transfers;
  std::string error;  // empty: the read succeeds
  // Compared only when no error is expected; the failing cases leave it at 0.
  std::size_t received;
};

class UsbBulk : public ::testing::TestWithParam<BulkCase> {};

TEST_P(UsbBulk, CountsTransfersAndReportsFailures) {
  const auto& c = GetParam();
  auto service = std::make_shared<fake_service>();
  service->add(0x2b9a, 0x0170, "S1", snapshot_camera);
  DeviceEnumerator devices(service, UsbId{}, 255);
  Device device(devices[0]);
  // The interface is claimed by the constructor, before any read. It is number 2, the
  // vendor-specific one.
  EXPECT_EQ(service->log->claimed, std::vector<int>{2});
  service->log->script.assign(c.script.begin(), c.script.end());
  std::size_t received = 0;
  std::string error = ErrorOf([&] {
    // The assignment is skipped when the read throws, so received then keeps its 0.
    received = (c.fixed ? device.BulkReadFixedSize(1, c.size) : device.BulkReadUpTo(1, c.size)).size();
  });
  EXPECT_EQ(error, c.error.empty() ? "no error" : c.error);
  EXPECT_EQ(service->log->bulk.size(), c.transfers);
  if (c.error.empty()) {
    EXPECT_EQ(received, c.received);
  }
  // The reads pass endpoint 1, so 0x81 shows that the direction bit was added.
  for (auto [endpoint, asked] : service->log->bulk) EXPECT_EQ(endpoint, 0x81);
}

// The time-out cases follow the allowance of one transfer per started mebibyte plus one. For 4096
// bytes that is 2: two time-outs of 1000 bytes leave 2000 and fail, while 1000 and then 3096
// complete the read. For 1048577 bytes it is 3: the first brings all but one byte and the other
// two nothing. The same 100-byte packet passes as a maximum-size read and fails as an exact one.
// 2147483648 is one above INT_MAX and is refused before any transfer.
INSTANTIATE_TEST_SUITE_P(
    Reads, UsbBulk,
    ::testing::Values(
        BulkCase{"whole_in_one", 4096, true, {{transfer_status::success, 4096}}, 1, "", 4096},
        BulkCase{"two_time_outs", 4096, true,
                 {{transfer_status::error, 1000, timeout}, {transfer_status::error, 1000, timeout}}, 2,
                 "Failed to receive BULK data, err: LIBUSB_ERROR_TIMEOUT - Operation timed out", 0},
        BulkCase{"time_out_then_rest", 4096, true,
                 {{transfer_status::error, 1000, timeout}, {transfer_status::success, 3096}}, 2, "", 4096},
        BulkCase{"short_packet_up_to", 4096, false, {{transfer_status::success, 100}}, 1, "", 100},
        BulkCase{"short_packet_fixed", 4096, true, {{transfer_status::success, 100}}, 1,
                 "BULK read failed. Expected 4096 bytes, got 100 bytes", 0},
        BulkCase{"three_transfers_past_a_mebibyte", 1048577, true,
                 {{transfer_status::error, 1048576, timeout}, {transfer_status::error, 0, timeout},
                  {transfer_status::error, 0, timeout}},
                 3, "Failed to receive BULK data, err: LIBUSB_ERROR_TIMEOUT - Operation timed out", 0},
        BulkCase{"io_error", 72, true, {{transfer_status::error, 0, -1}}, 1,
                 "Failed to receive BULK data, err: LIBUSB_ERROR_IO - Input/Output Error", 0},
        BulkCase{"too_large", 2147483648u, true, {}, 0,
                 "FIXME: Requested BULK data is larger than supported by libusb (INT_MAX): 2147483648", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the same stall with the flag on and off: the error is the same both times, and only the
// clearing differs.
TEST(UsbBulkHalt, ClearsAHaltedEndpointOnlyWithTheFlagAndStillFails) {
  auto service = std::make_shared<fake_service>();
  service->add(0x2b9a, 0x0170, "S1", snapshot_camera);
  DeviceEnumerator devices(service, UsbId{}, 255);
  Device device(devices[0]);
  EXPECT_TRUE(device.GetClearHaltEndpointAfterFailure());
  hvx::testing::LogCapture log;
  const std::string pipe_error = "Failed to receive BULK data, err: LIBUSB_ERROR_PIPE - Pipe error";

  service->log->script = {{transfer_status::stall, 0, pipe}};
  EXPECT_EQ(ErrorOf([&] { device.BulkReadFixedSize(1, 72); }), pipe_error);
  // The clear request carries the address with its direction bit, while the warning below names
  // the endpoint as the caller gave it, 1.
  EXPECT_EQ(service->log->cleared, std::vector<std::uint8_t>{0x81});
  EXPECT_EQ(log.texts(logger::LogLevel::Warning),
            std::vector<std::string>{
                "Clearing halted endpoint 1 for device \"Cam\" \"S1\": LIBUSB_ERROR_PIPE - Pipe error"});

  device.SetClearHaltEndpointAfterFailure(false);
  service->log->script = {{transfer_status::stall, 0, pipe}};
  EXPECT_EQ(ErrorOf([&] { device.BulkReadFixedSize(1, 72); }), pipe_error);
  // Still the one entry from the first read: with the flag off nothing was cleared.
  EXPECT_EQ(service->log->cleared.size(), 1u);
}

TEST(UsbControl, RefusesMoreThan65535BytesBeforeAnyTraffic) {
  auto service = std::make_shared<fake_service>();
  service->add(0x2b9a, 0x0170, "S1", snapshot_camera);
  DeviceEnumerator devices(service, UsbId{}, 255);
  Device device(devices[0]);
  // The two sizes lie on either side of the limit, 65535 being the largest length a control
  // request can state.
  std::vector<std::uint8_t> big(65536), fits(65535);
  EXPECT_EQ(ErrorOf([&] { device.ControlTransfer(0x40, 0x81, 0, 2, std::span(big)); }), "Too much data, size of: 65536");
  EXPECT_EQ(service->log->controls, 0);
  device.ControlTransfer(0x40, 0x81, 0, 2, std::span(fits));
  device.ControlTransfer(0x40, 0x81, 0, 1, std::nullopt);
  // The largest buffer and the request without data both reach the handle.
  EXPECT_EQ(service->log->controls, 2);
}

TEST(UsbDevice, AnInfoNoEnumeratorMadeIsABadCast) {
  // Derives from DeviceInfo but not from DeviceInfo::Impl, so it lacks the USB layer and device
  // that a Device is opened with.
  struct stranger : DeviceInfo {};
  EXPECT_THROW(Device{stranger{}}, std::bad_cast);
}

}  // namespace
}  // namespace hvx::usb
