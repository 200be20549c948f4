// Bridged peripherals: the registry of a bridge and the bridge feature, on a scripted parent.
#include <gtest/gtest.h>

#include "agent/devices/vortel/protocol/bridge_feature.h"
#include "agent/devices/vortel/protocol/bridge_registry.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vortelpp {
namespace {

using testing::bytes;
using testing::reply;
using testing::scripted_device;

// Keeps what the registry announces through shared pointers, so a test can still use a
// peripheral's transport after the registry has removed it.
struct recording_observer : BridgeObserver {
  struct added {
    std::shared_ptr<hardware_device::IHardwareDevice> transport;
    std::shared_ptr<IVppDevice> device;
    std::uint16_t vid, pid;
  };
  std::vector<added> adds;
  std::vector<std::shared_ptr<IVppDevice>> removals;
  void onPeripheralAdded(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::shared_ptr<IVppDevice> device,
                         std::uint16_t vid, std::uint16_t pid) override {
    adds.push_back({std::move(transport), std::move(device), vid, pid});
  }
  void onPeripheralRemoved(std::shared_ptr<IVppDevice> device, std::uint16_t, std::uint16_t) override {
    removals.push_back(std::move(device));
  }
};

// The address is the same for every call and returns in the tests as the native id
// "00:1B:66:AA:BB:CC"; only vendor and product tell the identities apart.
BluetoothInfo info_of(std::uint16_t vid, std::uint16_t pid) {
  BluetoothInfo info;
  info.address = {0x00, 0x1B, 0x66, 0xAA, 0xBB, 0xCC};
  info.vid = vid;
  info.pid = pid;
  return info;
}

// The parent's values are chosen to be recognisable in what is derived from them: "P" begins the
// peripheral's path, "PS" is its serial number and 0x0C its software id.
struct Registry : ::testing::Test {
  scripted_device parent;
  recording_observer observer;
  hvx::testing::log_watch log;
  Registry() {
    parent.device_path = "P";
    parent.serial = "PS";
    parent.software_id = 0x0C;
  }
};

TEST_F(Registry, WithoutWaitingAPeripheralIsMadeAtOnce) {
  // With false the registry does not wait for a Bluetooth identity. The observer is therefore told
  // vendor and product 0, although the transport itself has nonzero ones.
  BridgeRegistry registry(false);
  registry.set_observer(&observer);
  int writes = 0;
  registry.add_device(3, parent, [&writes](const bytes&, const Command::AbandonCheck&) { ++writes; return true; });
  ASSERT_EQ(observer.adds.size(), 1u);
  // A reference into the vector, valid only while no further peripheral is recorded; the second
  // add below is refused, so nothing is appended.
  const auto& added = observer.adds[0];
  EXPECT_EQ(added.transport->path(), "P_bridge_3");
  EXPECT_EQ(added.transport->native_id(), "3");
  EXPECT_EQ(added.transport->serial_number(), "PS");
  EXPECT_EQ(added.transport->vid(), 0x1234);
  EXPECT_EQ(added.transport->pid(), 0x5678);
  EXPECT_EQ(added.transport->bus(), hardware_device::DeviceBus::BRIDGE);
  EXPECT_EQ(added.transport->max_write_len(), 48);
  EXPECT_EQ(added.vid, 0);
  EXPECT_EQ(added.pid, 0);
  EXPECT_EQ(added.device->getSWId(), 0x0C);
  EXPECT_EQ(registry.get_device(3), added.device);
  // The write has to come out at the function given to add_device(), which the counter shows.
  EXPECT_TRUE(added.transport->write({1}));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(log.count("[Vortel++] Adding peripheral [3]"), 1u);

  // Index 3 is taken, so this call changes nothing: no second announcement, and the first writer
  // stays in place.
  registry.add_device(3, parent, nullptr);
  EXPECT_EQ(log.count("[Vortel++] Peripheral already exists [3]"), 1u);
  EXPECT_EQ(observer.adds.size(), 1u);

  registry.remove_device(4);
  EXPECT_EQ(log.count("[Vortel++] Peripheral already removed [4]"), 1u);
  registry.remove_device(3);
  EXPECT_EQ(log.count("[Vortel++] Removing peripheral [3]"), 1u);
  ASSERT_EQ(observer.removals.size(), 1u);
  EXPECT_EQ(observer.removals[0], added.device);
  // The observer still holds the transport, but removal has cut it off: the write fails and the
  // count stays at 1, so the writer was not reached.
  EXPECT_FALSE(added.transport->write({1}));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(registry.get_device(3), nullptr);
}

TEST_F(Registry, WaitingForTheBluetoothIdentityInEitherOrder) {
  // With true a peripheral is announced only when both its write function and its Bluetooth
  // identity are known.
  BridgeRegistry registry(true);
  registry.set_observer(&observer);
  registry.add_device(2, parent, [](const bytes&, const Command::AbandonCheck&) { return true; });
  EXPECT_TRUE(observer.adds.empty());
  EXPECT_EQ(log.count("[Vortel++] Waiting for VID, PID and MAC [2]"), 1u);
  registry.add_device_info(2, info_of(0x0A12, 0x0B34));
  EXPECT_EQ(log.count("[Vortel++] Finished waiting for VID, PID and MAC [2]"), 1u);
  ASSERT_EQ(observer.adds.size(), 1u);
  EXPECT_EQ(observer.adds[0].transport->native_id(), "00:1B:66:AA:BB:CC");
  EXPECT_EQ(observer.adds[0].vid, 0x0A12);
  EXPECT_EQ(observer.adds[0].pid, 0x0B34);

  // The other order: an identity alone announces nothing, and the add_device() that follows
  // completes it at once, without a wait.
  registry.add_device_info(5, info_of(0x0001, 0x0002));
  EXPECT_EQ(observer.adds.size(), 1u);
  registry.add_device(5, parent, [](const bytes&, const Command::AbandonCheck&) { return true; });
  ASSERT_EQ(observer.adds.size(), 2u);
  EXPECT_EQ(observer.adds[1].pid, 0x0002);

  // A waiting peripheral that is removed is forgotten; its identity stays for later.
  registry.add_device(7, parent, nullptr);
  // Index 7 was still waiting, so this is a real removal and must not log "already removed". The
  // identity that arrives next then finds nothing to complete.
  registry.remove_device(7);
  EXPECT_EQ(log.count("Peripheral already removed [7]"), 0u);
  registry.add_device_info(7, info_of(0x0003, 0x0004));
  EXPECT_EQ(observer.adds.size(), 2u);

  // Two removals, for 2 and 5. Index 7 was never announced and so is not reported as gone.
  registry.remove_all();
  EXPECT_EQ(observer.removals.size(), 2u);
  EXPECT_TRUE(registry.get_all().empty());
  // The identities outlive remove_all.
  registry.add_device(5, parent, nullptr);
  EXPECT_EQ(observer.adds.size(), 3u);
  registry.set_observer(nullptr);
}

// The feature sits at index 4, which shows up as the second byte of its requests. It refers to
// `device`, which is declared first and so outlives it.
struct BridgeFeature : ::testing::Test {
  scripted_device device;
  std::unique_ptr<Feature0003iVortelPPBridge> feature = std::make_unique<Feature0003iVortelPPBridge>(device, 4);
  hvx::testing::log_watch log;
};

TEST_F(BridgeFeature, ConnectionInformationAddsTheConnectedPeripheralsInOrder) {
  PeripheralWrite sender;
  device.on_add_peripheral = [&](std::uint8_t index, PeripheralWrite write) {
    if (index == 2) sender = std::move(write);
  };
  // The answer holds an MTU of 0x0040 = 64, the mask 0x0005 for peripherals 0 and 2, and a last
  // byte of 0, which selects the SPP transport.
  device.expect(reply::ok({0x00, 0x40, 0x00, 0x05, 0x00}));
  feature->init();
  EXPECT_EQ(device.peripheral_calls(), (std::vector<std::string>{"add 0", "add 2"}));
  ASSERT_TRUE(sender);
  // The SPP transport wraps the peripheral's ping.
  device.expect(reply::ok());
  EXPECT_TRUE(sender({0x00, 0x00, 0x1D, 0x01}, nullptr));
  const auto sent = device.sent();
  ASSERT_EQ(sent.size(), 2u);
  // 0x00 0x04 0x1D addresses function 1 of feature index 4 with software id 0xD. In 0x20 0x09 the
  // high nibble is peripheral 2 and 9 the length of the wrapped message: 13 A0 and a length of 4,
  // the four bytes sent, and a two-byte CRC.
  EXPECT_EQ(sent[1].request,
            (bytes{0x00, 0x04, 0x1D, 0x20, 0x09, 0x13, 0xA0, 0x04, 0x00, 0x00, 0x1D, 0x01, 0x9A, 0xF7}));
  EXPECT_EQ(sent[1].target, 2);
  EXPECT_EQ(sent[1].timeout, 2000);
}

TEST_F(BridgeFeature, TheTransportByteAndModelSixteen) {
  device.model = 16;
  // Four bytes only, without the transport byte. Model 16 is accepted all the same and gets the
  // plain transport.
  device.expect(reply::ok({0x01, 0x00, 0x00, 0x01}));
  feature->init();
  EXPECT_EQ(device.peripheral_calls(), std::vector<std::string>{"add 0"});
  // Plain transport: the bytes go as they are.
  device.expect(reply::ok());
  EXPECT_TRUE(feature->sendFragment(0, {0xAB, 0xCD}));
  // The two bytes in front are peripheral 0 and a length of 2; the payload follows unwrapped.
  EXPECT_EQ(device.sent().back().params(), (bytes{0x00, 0x02, 0xAB, 0xCD}));

  // The same four bytes from a device not set to model 16 leave the feature uninitialised.
  // sendFragment() then has to fail before it sends anything, so the one request counted below is
  // that of init().
  scripted_device other;
  Feature0003iVortelPPBridge without(other, 4);
  other.expect(reply::ok({0x01, 0x00, 0x00, 0x01}));
  without.init();
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::getConnectionInfo] No transport byte"), 1u);
  EXPECT_TRUE(other.peripheral_calls().empty());
  EXPECT_FALSE(without.sendFragment(0, {0x01}));
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::sendFragment] Without initialization"), 1u);
  EXPECT_EQ(other.sent().size(), 1u);
  without.onMessage({0x01, 0x01, 0x00});  // dropped: no transport
  EXPECT_TRUE(other.peripheral_calls().empty());
  other.expect(reply::ok({0x01, 0x00}));
  without.init();
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::getConnectionInfo] Response too short [2]"), 1u);
  other.expect(reply::error(1));
  without.init();
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::getConnectionInfo] Failure"), 1u);
}

// A mask that arrives before init() is kept, and a later one replaces it. Had 0x0002 been applied
// as well, "add 1" would be among the calls.
TEST_F(BridgeFeature, EventsBeforeTheStartAreAppliedByIt) {
  feature->onEvent(0, {0x00, 0x02});
  feature->onEvent(0, {0x00, 0x05});  // the latest wins
  EXPECT_TRUE(device.peripheral_calls().empty());
  // The answer's own mask 0x0001 adds peripheral 0 first; the kept mask 0x0005 then brings in just
  // 2, since 0 is already there.
  device.expect(reply::ok({0x00, 0x40, 0x00, 0x01, 0x01}));
  feature->init();
  EXPECT_EQ(device.peripheral_calls(), (std::vector<std::string>{"add 0", "add 2"}));
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::init] Applied pending peripheral state [5]"), 1u);
}

TEST_F(BridgeFeature, MaskChangesAddAndRemove) {
  device.expect(reply::ok({0x00, 0x40, 0x00, 0x03, 0x01}));
  feature->init();
  // The mask goes from 0x0003 to 0x0006: 0 leaves, 2 comes and 1 stays without a call. The third
  // byte is ignored, so longer events are accepted.
  feature->onEvent(0, {0x00, 0x06, 0xFF});
  EXPECT_EQ(device.peripheral_calls(), (std::vector<std::string>{"add 0", "add 1", "remove 0", "add 2"}));
  // One byte can't hold the 16-bit mask; the event is logged and the peripherals stay as they are.
  feature->onEvent(0, {0x00});
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::onConnectionEvent] malformed event"), 1u);
  feature->onEvent(7, {0x00, 0x00});  // no such function
  EXPECT_EQ(device.peripheral_calls().size(), 4u);
}

TEST_F(BridgeFeature, IncomingMessagesGoToTheirPeripheral) {
  device.expect(reply::ok({0x01, 0x00, 0x00, 0x04, 0x01}));
  feature->init();
  // 0x20 0x03 stands for peripheral 2 and three bytes, which matches what follows.
  feature->onEvent(1, {0x20, 0x03, 0x0A, 0x0B, 0x0C});
  EXPECT_EQ(device.peripheral_calls().back(), "message 2 0a0b0c");
  // The low nibble of the first byte is bits 11-8 of the length: 0x21 0x03 announces 259 bytes.
  feature->onEvent(1, {0x21, 0x03, 0x0A, 0x0B, 0x0C});
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::onMessage] Incorrect length of bridge message"), 1u);
  feature->onEvent(1, {0x21});
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::onMessage] Too short bridge message"), 1u);
  // One add and one message: neither malformed message got through.
  EXPECT_EQ(device.peripheral_calls().size(), 2u);
}

TEST_F(BridgeFeature, LongMessagesCarryTheirLengthInTheIndexByte) {
  // 0x0FFF = 4095 is the largest length that the twelve bits in front of a message can state.
  device.expect(reply::ok({0x0F, 0xFF, 0x00, 0x04, 0x01}));
  feature->init();
  device.clear_sent();
  device.expect(reply::ok());
  bytes message(300, 0x61);
  EXPECT_TRUE(feature->sendFragment(2, message));
  bytes joined;
  // The parameters are joined before the comparison, so the test does not depend on where the
  // message is split, only on target, timeout and the bytes in order.
  for (const auto& s : device.sent()) {
    EXPECT_EQ(s.target, 2);
    EXPECT_EQ(s.timeout, 2000);
    auto p = s.params();
    joined.insert(joined.end(), p.begin(), p.end());
  }
  // 300 is 0x12C: its upper digit 1 shares the first byte with peripheral 2, giving 0x21, and 0x2C
  // is the second byte.
  bytes expected{0x21, 0x2C};
  expected.insert(expected.end(), message.begin(), message.end());
  EXPECT_EQ(joined, expected);

  // Beyond the MTU nothing is sent.
  device.clear_sent();
  // One byte above the MTU of 4095 that the bridge reported.
  EXPECT_FALSE(feature->sendFragment(2, bytes(4096, 0)));
  EXPECT_EQ(log.count("[Feature0003iVortelPPBridge::sendFragment] Payload size exceeds the limit"), 1u);
  EXPECT_TRUE(device.sent().empty());
}

}  // namespace
}  // namespace vortelpp
