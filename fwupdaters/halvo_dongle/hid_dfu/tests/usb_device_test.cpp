// The USB device access against a USB device of the emulator run as a process: binding by
// vendor, product and location, the standard descriptor requests and the string texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "emulator_process.hpp"
#include "fwupdaters/halvo_dongle/hid_dfu/usb_discovery.h"
#include "platform/bus/client.hpp"
#include "platform/usb/usb_service.hpp"

namespace {

// Takes log text that no check here reads.
class quiet_logger final : public hvx::logger {
 public:
  std::ostream& error() override { return m_out; }
  std::ostream& info() override { return m_out; }
  void set_quiet(bool) override {}
  bool quiet() const override { return false; }

 private:
  std::ostringstream m_out;
};

constexpr std::uint32_t kLocation = 0x01200000;  // bus 1, port 2

// Starts an emulator process with one USB dongle on port 2, which gives it the location in
// kLocation, and points the USB code at that process over its bus. The tests thus go through the
// real bus client and not through an in-process fake.
struct HalvoUsbDevice : ::testing::Test {
  hvx::testing::emulator_process emulator{
      {{"devices",
        {{{"id", "dongle"}, {"kind", "usb"}, {"vendor_id", 0x2B9A}, {"product_id", 0xA111}, {"ports", {2}},
          {"product", "Halvo Dongle"}, {"manufacturer", "Halvo"}, {"serial", "HLV0001"}, {"bcd_device", 0x0102}}}}}};

  void SetUp() override {
    // The bus path is of use only once the emulator is up. A failure here skips the test body, but
    // TearDown still runs.
    ASSERT_TRUE(emulator.ready());
    bk::setUsbService(hvx::platform::usb::make_bus_usb_service(hvx::platform::bus::client::connect(emulator.bus_path())));
  }
  void TearDown() override { bk::setUsbService(nullptr); }
};

TEST_F(HalvoUsbDevice, DescriptorsAndTextsOfABoundDevice) {
  bk::UsbDevice device;
  // An unbound device answers not_open before it touches the buffer, so the null pointer does no
  // harm. The language query falls back to 0x0409, English, in the same state.
  EXPECT_EQ(device.getDescriptor(nullptr, 0, 1, 0), bk::usb_return::not_open);
  EXPECT_EQ(device.chooseStringDescriptorLanguageId(), 0x0409);
  // Vendor, product and location must all match; one wrong number is enough for not_found.
  EXPECT_EQ(device.bind(0x2B9A, 0xA112, kLocation), bk::usb_return::not_found);
  EXPECT_EQ(device.bind(0x2B9A, 0xA111, 0x01300000), bk::usb_return::not_found);
  ASSERT_EQ(device.bind(0x2B9A, 0xA111, kLocation), bk::usb_return::success);

  // A USB device descriptor has 18 bytes, and its byte 1 holds the descriptor type, 1. Numbers are
  // stored low byte first: vendor at 8, product at 10, release at 12.
  std::uint8_t descriptor[18] = {};
  ASSERT_EQ(device.getDescriptor(descriptor, sizeof descriptor, 1, 0), bk::usb_return::success);
  EXPECT_EQ(descriptor[1], 1);
  EXPECT_EQ(descriptor[8] | (descriptor[9] << 8), 0x2B9A);
  EXPECT_EQ(descriptor[10] | (descriptor[11] << 8), 0xA111);
  EXPECT_EQ(descriptor[12] | (descriptor[13] << 8), 0x0102);

  const std::uint16_t language = device.chooseStringDescriptorLanguageId();
  EXPECT_EQ(language, 0x0409);
  std::string text;
  // Byte 15 of the device descriptor is the index of the product text and byte 16 that of the
  // serial number.
  ASSERT_EQ(device.getStringDescriptor(text, descriptor[15], language), bk::usb_return::success);
  EXPECT_EQ(text, "Halvo Dongle");
  ASSERT_EQ(device.getStringDescriptor(text, descriptor[16], language), bk::usb_return::success);
  EXPECT_EQ(text, "HLV0001");

  // By location alone, through the discovery.
  quiet_logger log;
  bk::UsbDiscovery discovery(log);
  bk::UsbIdentifier id;
  // No start() is needed, because this call asks the USB service directly and not the discovery's
  // list.
  EXPECT_TRUE(discovery.getDeviceAtLocation(id, kLocation));
  EXPECT_EQ(id.string(), "2b9a-a111-01200000");
  EXPECT_FALSE(discovery.getDeviceAtLocation(id, 0x01300000));
  EXPECT_TRUE(id.isInvalid());
  std::string name;
  std::vector<std::string> drivers;
  EXPECT_TRUE(discovery.getDriverInfo(name, drivers, bk::UsbIdentifier(0x2B9A, 0xA111, kLocation)));
  // The name is the last part of the device's node path, here the id given to the emulator.
  EXPECT_EQ(name, "dongle");
  EXPECT_FALSE(discovery.getDriverInfo(name, drivers, bk::UsbIdentifier(0x2B9A, 0xA112, kLocation)));
}

// One USB device at 0x01200000 whose string descriptor 0 is the given bytes (the device sends
// as many of them as a request asks for); every other request stalls.
class language_list_service final : public hvx::platform::usb::usb_service {
 public:
  explicit language_list_service(std::vector<std::uint8_t> list) : m_list(std::move(list)) {}
  std::vector<hvx::platform::usb::usb_device> devices() override {
    hvx::platform::usb::usb_device d;
    d.node.id = 1;
    d.node.path = "fake:usb/1";
    d.node.properties = {{"idVendor", 0x2B9A}, {"idProduct", 0xA111}, {"locationID", kLocation}};
    return {d};
  }
  hvx::platform::watch_ptr watch(device_callback, device_callback) override {
    // A token that does nothing: this service reports no arrivals or removals.
    return std::make_unique<hvx::platform::watch_token>();
  }
  std::unique_ptr<hvx::platform::usb::usb_device_handle> open(const hvx::platform::device_node&,
                                                              std::string&) override {
    return std::make_unique<handle>(m_list);
  }

 private:
  struct handle final : hvx::platform::usb::usb_device_handle {
    explicit handle(const std::vector<std::uint8_t>& list) : list(list) {}
    hvx::platform::usb::transfer_result control_transfer(const hvx::platform::usb::control_request& setup,
                                                         std::span<std::uint8_t> data,
                                                         std::chrono::milliseconds) override {
      hvx::platform::usb::transfer_result r;
      // 0x80 with request 6 is a standard read of a descriptor from the device, and 0x0300 means
      // type 3, string, with index 0, the list of languages.
      if (setup.request_type != 0x80 || setup.request != 6 || setup.value != 0x0300) {
        r.status = hvx::platform::usb::transfer_status::stall;
        return r;
      }
      r.status = hvx::platform::usb::transfer_status::success;
      // The smallest of the three sizes wins, so the copy overruns neither buffer. For the list
      // {4, 3} a request for 4 bytes returns 2, which is how a device that sends less than its
      // length byte says is imitated.
      r.length = std::min<std::size_t>({list.size(), setup.length, data.size()});
      std::memcpy(data.data(), list.data(), r.length);
      return r;
    }
    hvx::platform::usb::transfer_result bulk_transfer(std::uint8_t, std::span<std::uint8_t>,
                                                      std::chrono::milliseconds) override {
      return {};
    }
    bool clear_halt(std::uint8_t, std::string&) override { return false; }
    bool claim_interface(int, std::string&) override { return false; }
    void release_interface(int) override {}
    hvx::platform::usb::usb_speed speed() const override { return hvx::platform::usb::usb_speed::full; }
    std::vector<std::uint8_t> list;
  };
  std::vector<std::uint8_t> m_list;
};

// In {4, 3, 0x07, 0x04} the first id is 0x07 | 0x04 << 8 = 0x0407. With two ids the first is
// taken, so 0x040C wins although 0x0409 is also listed. A length of 2 is the bare header and ends
// the search after the first request; the last two cases make the second request but get fewer
// than 4 bytes.
TEST(HalvoUsbLanguage, TheFirstListedLanguageOrEnglishWhenTheListHoldsNone) {
  struct Case {
    std::vector<std::uint8_t> list;
    std::uint16_t language;
  } cases[] = {{{4, 3, 0x07, 0x04}, 0x0407},
               {{6, 3, 0x0C, 0x04, 0x09, 0x04}, 0x040C},
               {{2, 3}, 0x0409},
               // A length byte of 3 holds only half a language id; a device that sends fewer
               // bytes than its length byte says holds none.
               {{3, 3, 0x07}, 0x0409},
               {{4, 3}, 0x0409}};
  for (const auto& c : cases) {
    bk::setUsbService(std::make_shared<language_list_service>(c.list));
    bk::UsbDevice device;
    ASSERT_EQ(device.bind(0x2B9A, 0xA111, kLocation), bk::usb_return::success);
    // The length byte is cast to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(device.chooseStringDescriptorLanguageId(), c.language) << int(c.list[0]) << " " << c.list.size();
  }
  bk::setUsbService(nullptr);
}

}  // namespace
