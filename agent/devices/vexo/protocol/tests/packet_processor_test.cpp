// The USB and Bluetooth framings: what a read yields, what a message is written as.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/packet_processor.h"

namespace vexo {
namespace {

using bytes = std::vector<std::uint8_t>;
using messages = std::vector<bytes>;

// Counts up from the start value and wraps at 256: sequence(3, 0x20) is 20 21 22. The neighbouring
// bytes differ, so a lost or shifted byte makes a comparison fail.
bytes sequence(std::size_t n, std::uint8_t from) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A new processor on each call, so no row inherits another row's pending packet.
std::unique_ptr<IPacketProcessor> usb() { return PacketProcessorFactory::create(hardware_device::DeviceBus::USB, 1); }
std::unique_ptr<IPacketProcessor> bt() { return PacketProcessorFactory::create(hardware_device::DeviceBus::BLUETOOTH, 4); }

TEST(VexoFraming, UsbReadsYieldWholeMessages) {
  const bytes long_message = sequence(18, 0x20);
  const bytes short_message = {0x01, 0x1D, 0x04, 0x02, 0x07};
  struct row {
    const char* name;
    bytes read;
    messages expected;
  };
  const row rows[] = {
      {"long report", concat({{0x11, 0xFF}, long_message}), {long_message}},
      {"short report", concat({{0x10, 0xFF}, short_message}), {short_message}},
      {"two long reports", concat({{0x11, 0xFF}, long_message, {0x11, 0xFF}, sequence(18, 0x40)}),
       {long_message, sequence(18, 0x40)}},
      {"8 bytes must be a long report", {0x10, 0xFF, 1, 2, 3, 4, 5, 6}, {}},
      {"device index other than FF", concat({{0x11, 0x01}, long_message}), {}},
      {"a lone byte after the packet is dropped", concat({{0x11, 0xFF}, long_message, {0x11}}), {long_message}},
      {"one byte", {0x10}, {}},
      {"empty", {}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(usb()->assemble_messages(r.read), r.expected) << r.name;
}

TEST(VexoFraming, UsbPacketSplitOverReads) {
  // Two header bytes and 18 message bytes, 20 in all; the expected message is what follows the
  // header.
  const bytes report = concat({{0x11, 0xFF}, sequence(18, 0x30)});
  const bytes message(report.begin() + 2, report.end());
  // Completed by a read of exactly the missing 8 bytes.
  auto p = usb();
  // Twelve of the 20 bytes yield nothing, but the processor keeps them. The following calls must
  // therefore go to the same p, unlike the table above, which uses a new one per row.
  EXPECT_TRUE(p->assemble_messages(bytes(report.begin(), report.begin() + 12)).empty());
  EXPECT_EQ(p->assemble_messages(bytes(report.begin() + 12, report.end())), messages{message});
  // Completed by the first 8 bytes of a longer read; the other 7 are a short report.
  const bytes short_report = {0x10, 0xFF, 0x05, 0x1D, 0x01, 0x02, 0x03};
  // The earlier packet was completed, so p is back at a packet boundary and takes these 12 bytes
  // as a new start.
  EXPECT_TRUE(p->assemble_messages(bytes(report.begin(), report.begin() + 12)).empty());
  EXPECT_EQ(p->assemble_messages(concat({bytes(report.begin() + 12, report.end()), short_report})),
            (messages{message, bytes(short_report.begin() + 2, short_report.end())}));
  // While a packet is pending the next read is its continuation whatever it holds; reset
  // brings the framing back to a packet boundary.
  EXPECT_TRUE(p->assemble_messages(bytes(report.begin(), report.begin() + 12)).empty());
  p->reset();
  EXPECT_EQ(p->assemble_messages(short_report), messages{bytes(short_report.begin() + 2, short_report.end())});
}

TEST(VexoFraming, BluetoothReadIsOneMessageOfMoreThanFourBytes) {
  // The limit is strict: 4 bytes yield nothing, 5 come back whole. No header is stripped here,
  // whereas USB removes two bytes.
  EXPECT_TRUE(bt()->assemble_messages({0x00, 0x1C, 0x04, 0x02}).empty());
  EXPECT_EQ(bt()->assemble_messages({0x00, 0x1C, 0x04, 0x02, 0x01}), (messages{{0x00, 0x1C, 0x04, 0x02, 0x01}}));
  EXPECT_EQ(bt()->assemble_messages(sequence(20, 1)), messages{sequence(20, 1)});
}

TEST(VexoFraming, WrittenForms) {
  struct row {
    const char* name;
    std::unique_ptr<IPacketProcessor> processor;
    bytes message;
    bytes written;
  };
  // A short USB message becomes 2 header bytes, 3 message bytes and 15 zeros, 20 in all. Padding
  // only lengthens: 19 message bytes are written as 21.
  row rows[] = {
      {"USB short message padded to 20", usb(), {0x00, 0x1D, 0x01},
       concat({{0x11, 0xFF, 0x00, 0x1D, 0x01}, bytes(15, 0x00)})},
      {"USB 18 bytes", usb(), sequence(18, 1), concat({{0x11, 0xFF}, sequence(18, 1)})},
      {"USB 19 bytes are not cut", usb(), sequence(19, 1), concat({{0x11, 0xFF}, sequence(19, 1)})},
      {"Bluetooth padded to 5", bt(), {0x00, 0x0C, 0x00}, {0x00, 0x0C, 0x00, 0x00, 0x00}},
      {"Bluetooth 6 bytes unchanged", bt(), sequence(6, 1), sequence(6, 1)},
  };
  // Taken by reference because a row owns its processor through a unique_ptr and can't be copied.
  for (auto& r : rows) {
    // format_message rewrites its argument in place, so it gets a copy of the row's message.
    bytes m = r.message;
    r.processor->format_message(m);
    EXPECT_EQ(m, r.written) << r.name;
  }
}

TEST(VexoFraming, FactoryKnowsUsbAndBluetoothOnly) {
  // The temporary unique_ptr lives until the end of the full expression, long enough for the cast
  // to inspect the object.
  EXPECT_NE(dynamic_cast<UsbPacketProcessor*>(usb().get()), nullptr);
  EXPECT_NE(dynamic_cast<BtPacketProcessor*>(bt().get()), nullptr);
  EXPECT_EQ(PacketProcessorFactory::create(hardware_device::DeviceBus::BRIDGE, 1), nullptr);
  // An unsupported bus value gives null, not an exception, so a caller has to test the result
  // before using it.
  EXPECT_EQ(PacketProcessorFactory::create(static_cast<hardware_device::DeviceBus>(7), 1), nullptr);
}

}  // namespace
}  // namespace vexo
