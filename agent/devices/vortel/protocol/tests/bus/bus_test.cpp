// The protocol library against emulated Vortel devices in the emulator process, over the HID
// and RFCOMM transports of the agent: the bytes on the wire, fragments, bridged peripherals
// and the faults of a real link.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "agent/devices/vortel/protocol/bridge_feature.h"
#include "agent/devices/vortel/protocol/battery_sleep_earcon.h"
#include "agent/devices/vortel/protocol/device_control_features.h"
#include "agent/devices/vortel/protocol/dfu_features.h"
#include "agent/devices/vortel/protocol/earbud_features.h"
#include "agent/devices/vortel/protocol/headset_misc_features.h"
#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/speakerphone_feature.h"
#include "bus_rig.h"
#include "common/testing/cadro_root_test.h"
#include "log_watch.hpp"

namespace vortelpp {
namespace {

using hvx::testing::eventually;
using testing::bus_rig;
using testing::identity;
using testing::peripheral_catcher;
using testing::vortel_bt_entry;
using testing::vortel_hid_entry;

// Hex with blanks for the eye, compared without them.
std::string h(const std::string& spaced) {
  std::string text;
  for (char c : spaced)
    if (c != ' ') text += c;
  return text;
}

std::string repeated(const std::string& hex_byte, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += hex_byte;
  return text;
}

// A generic feature at a known index, for requests the tests shape themselves.
class raw_feature final : public Feature {
 public:
  using Feature::Feature;
  // Events are ignored; the tests use this class just to send requests.
  void onEvent(std::uint8_t, std::vector<std::uint8_t>) override {}
};

// Function 2 of feature 0502, at index 3, is set to answer with error 5. The tests rely on these
// indexes when they compare bytes on the wire.
nlohmann::json headset() {
  nlohmann::json vortel = {{"tag", "5023"},
                           {"features", {{{"id", "0100"}, {"index", 1}}, {{"id", "0101"}, {"index", 2}}, {{"id", "0502"}, {"index", 3}}}},
                           {"info", identity(0x22, "HS-0001")},
                           {"functions", {{{"feature", "0502"}, {"function", 2}, {"error", 5}}}}};
  return vortel_hid_entry("hs", 0x0A11, vortel);
}

// Serves only 0100 at index 1, enough for validate() to read a model and a serial number.
nlohmann::json peripheral_of(int model_id, const std::string& serial) {
  return {{"features", {{{"id", "0100"}, {"index", 1}}}}, {"info", identity(model_id, serial)}};
}

// `transport` is 0 for messages wrapped as SPP frames and 1 for plain ones. Function 1 of 0101 has
// an empty answer, which is what lets setName() succeed.
nlohmann::json dock(int transport) {
  nlohmann::json vortel = {
      {"tag", "0111"},
      {"features", {{{"id", "0003"}, {"index", 4}}, {{"id", "0100"}, {"index", 5}}, {{"id", "0101"}, {"index", 6}}}},
      {"info", identity(0x30, "DK-7")},
      {"functions", {{{"feature", "0101"}, {"function", 1}, {"answer", ""}}}},
      {"bridge",
       {{"mtu", 64}, {"transport", transport}, {"peripherals", {{{"index", 2}, {"vortel", peripheral_of(0x22, "HS-0002")}}}}}}};
  return vortel_hid_entry("dock", 0x0A20, vortel);
}

struct VortelOverTheBus : ::testing::Test {
  hvx::testing::log_watch log;
};

TEST_F(VortelOverTheBus, UsbHeadsetIsPingedThenAskedForItsIdentity) {
  bus_rig rig(std::vector<nlohmann::json>{headset()});
  auto transport = rig.hid("hs");
  ASSERT_NE(transport, nullptr);
  // 0x0D is the software id, seen as the low nibble of the function byte in every request; 0x5023
  // is the tag each frame starts with and has to equal the one in the entry.
  auto device = VppDeviceFactory::create(transport, 0x0D, 0x5023, false);
  ASSERT_TRUE(device->init());
  ASSERT_EQ(device->validate(2000), 0);
  const auto sent = rig.hid_outputs();
  // Asserted, not just expected, because the next lines index into the list.
  ASSERT_GE(sent.size(), 2u);
  // Tag 50 23, length 4, then index 0, function 1 with software id d, and the ping byte 01.
  EXPECT_EQ(sent[0], h("502304 00001d01"));
  // Length 5: function 0 of index 0 is asked where feature 0x0100 is found.
  EXPECT_EQ(sent[1], h("5023050000 0d0100"));
  EXPECT_EQ(device->serialNumber(), "HS-0001");
  EXPECT_EQ(device->model_id(), 0x22);
  // The firmware bytes 01 02 00 0a read as 1.2.10.
  EXPECT_EQ(device->componentsVersion().main_to_string(), "1.2.10");
  device->deinit();
}

TEST_F(VortelOverTheBus, ErrorAnswersFailTheRequest) {
  bus_rig rig(std::vector<nlohmann::json>{headset()});
  auto device = VppDeviceFactory::create(rig.hid("hs"), 0x0D, 0x5023, false);
  ASSERT_TRUE(device->init());
  auto misc = obtainFeature<Feature0502iHeadsetMisc>(*device, 2000);
  ASSERT_NE(misc, nullptr);
  std::uint8_t value = 0;
  CommandError error = CommandError::NoError;
  // This method reports failure only as false; getByte() below asks for the same function and also
  // hands out the device's error code.
  EXPECT_FALSE(misc->getVoiceNotification(value));
  EXPECT_FALSE(misc->getByte(2, value, error));
  EXPECT_EQ(static_cast<int>(error), 5);
  // Length 3 means a request without parameters: index 3, function 2, software id d.
  EXPECT_EQ(rig.hid_outputs().back(), h("502303 00032d"));
  // An index the device does not serve.
  raw_feature nothing(*device, 9);
  // Index 9 is not in the headset's feature list, and the device itself answers with error 2, so
  // this is no time-out.
  EXPECT_FALSE(nothing.getByte(0, value, error));
  EXPECT_EQ(static_cast<int>(error), 2);
  device->deinit();
}

TEST_F(VortelOverTheBus, FaultsOfTheLink) {
  bus_rig rig(std::vector<nlohmann::json>{headset()});
  auto device = VppDeviceFactory::create(rig.hid("hs"), 0x0D, 0x5023, false);
  ASSERT_TRUE(device->init());
  raw_feature root(*device, 0);
  std::vector<std::uint8_t> answer;
  CommandError error = CommandError::NoError;
  // A fault is spent on one answer: no line here clears it, and the last request of the test
  // succeeds. The 300 ms keep short a wait that has to run out in full.
  rig.personality("hs", {{"action", "fault"}, {"fault", "no_answer"}});
  EXPECT_FALSE(root.sendRequestSync(1, {0x07}, answer, error, 300, device_target));
  EXPECT_EQ(error, CommandError::Timeout);
  // A frame with a foreign tag is not accepted as the answer, so for the caller this ends like no
  // answer at all.
  rig.personality("hs", {{"action", "fault"}, {"fault", "wrong_tag"}});
  EXPECT_FALSE(root.sendRequestSync(1, {0x08}, answer, error, 300, device_target));
  EXPECT_EQ(error, CommandError::Timeout);
  // An error answer does arrive, so its code 7 comes through instead of a time-out.
  rig.personality("hs", {{"action", "fault"}, {"fault", "error"}, {"code", 7}});
  EXPECT_FALSE(root.sendRequestSync(1, {0x09}, answer, error, 2000, device_target));
  EXPECT_EQ(static_cast<int>(error), 7);
  // The link is fine again afterwards.
  EXPECT_TRUE(root.sendRequestSync(1, {0x0A}, answer, error, 2000, device_target));
  // The ping byte comes back last. Each request of this test sends a different one, so an answer
  // to an earlier request would be noticed.
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x00, 0x00, 0x0A}));
  device->deinit();
}

// The headset unplugged while a request is on the bus (its answer held): the deinit that follows
// the removal lets the write end before the transport closes its connection, both for a request
// the queue thread writes and for one its caller writes itself, and the request fails.
TEST_F(VortelOverTheBus, DeinitWaitsForTheWriteUnderWayOfTheQueueAndOfACaller) {
  for (const bool callers_own : {false, true}) {
    SCOPED_TRACE(callers_own ? "a caller's own write" : "the queue thread's write");
    bus_rig rig(std::vector<nlohmann::json>{headset()});
    auto device = VppDeviceFactory::create(rig.hid("hs"), 0x0D, 0x5023, false);
    ASSERT_TRUE(device->init());
    // Validated before the hold is placed, so that the write the emulator holds is the one sent
    // below and not part of the identification.
    ASSERT_EQ(device->validate(2000), 0);
    ASSERT_EQ(rig.emulator().command({{"cmd", "hold"}, {"device", "hs"}, {"op", "hid_output"}})["ok"], true);
    raw_feature misc(*device, 3);
    // Runs on a thread of its own, because sendCommandAndWait() does not return while its write is
    // held. The 10 s allowed are far more than the test needs, so a time-out is not what ends the
    // request.
    auto sent = std::async(std::launch::async, [&] {
      return callers_own ? misc.sendCommandAndWait(0, {}, 10000, device_target, 0)
                         : misc.sendCommand(0, {}, 10000, device_target, 0);
    });
    // Unplugging has to wait until the write has reached the emulator; otherwise the request could
    // fail before it was ever under way.
    ASSERT_TRUE(rig.emulator().wait_held("hs"));
    ASSERT_EQ(rig.emulator().command({{"cmd", "unplug"}, {"device", "hs"}})["ok"], true);
    // Arranged before deinit(), which blocks until the write ends: the release has to come from
    // elsewhere, 300 ms later. The result lists the closes seen up to then.
    auto closed_meanwhile = rig.emulator().release_after("hs", std::chrono::milliseconds(300), "hid_close");
    device->deinit();
    EXPECT_EQ(closed_meanwhile.get().size(), 0u) << "the transport closed under the write";
    const auto command = sent.get();
    // The queued variant returns its command at once, so its end is awaited here before the status
    // is read.
    command->wait_until_complete();
    EXPECT_EQ(command->get_status(), CommandStatus::Failed);
  }
}

TEST_F(VortelOverTheBus, RfcommHeadsetWithSplitAnswersAndABrokenCrc) {
  const std::string address = "00-1b-66-aa-bb-01";
  nlohmann::json vortel = {{"tag", "13A0"}, {"features", {{{"id", "0100"}, {"index", 1}}}}, {"info", identity(0x41, "BT-1")}};
  bus_rig rig(std::vector<nlohmann::json>{vortel_bt_entry("bt", address, vortel)});
  auto transport = rig.rfcomm(address);
  ASSERT_NE(transport, nullptr);
  auto device = VppDeviceFactory::create(transport, 0x0C, 0x13A0, false);
  ASSERT_TRUE(device->init());
  // The answer to the ping arrives with a damaged CRC and is dropped with a log line, so
  // validate() ends with a time-out and not with a CRC error of its own.
  rig.personality("bt", {{"action", "fault"}, {"fault", "flip_crc"}});
  EXPECT_EQ(device->validate(300), static_cast<int>(CommandError::Timeout));
  EXPECT_EQ(log.count("[Vortel++][BtPacketProcessor::parse_footer] Incorrect vortel BT CRC."), 1u);
  // The answer comes in two blocks and has to be put together again before it is parsed.
  rig.personality("bt", {{"action", "fault"}, {"fault", "split"}, {"blocks", 2}});
  EXPECT_EQ(device->validate(2000), 0);
  const auto writes = rig.rfcomm_writes();
  ASSERT_GE(writes.size(), 2u);
  // This is the ping of the first, failed validate(): tag, length 4, the message with software id
  // c, and two CRC bytes, which frames over HID don't have.
  EXPECT_EQ(writes[0], h("13a004 00001c01 42ee"));
  EXPECT_EQ(device->serialNumber(), "BT-1");
  device->deinit();
}

class DockPeripheral : public ::testing::TestWithParam<int> {};

TEST_P(DockPeripheral, IsPingedThroughTheBridge) {
  const int transport_type = GetParam();
  bus_rig rig(std::vector<nlohmann::json>{dock(transport_type)});
  // With false the bridge announces the peripheral without waiting for its Bluetooth identity; the
  // speakerphone test covers the other setting.
  auto parent = VppDeviceFactory::create(rig.hid("dock"), 0x0D, 0x0111, false);
  peripheral_catcher catcher;
  parent->setBridgeObserver(&catcher);
  ASSERT_TRUE(parent->init());
  ASSERT_EQ(parent->validate(2000), 0);
  auto bridge = obtainFeature<Feature0003iVortelPPBridge>(*parent, 2000);
  ASSERT_NE(bridge, nullptr);
  auto peripheral = catcher.wait_for(1);
  ASSERT_NE(peripheral, nullptr);
  // From here on the peripheral is used like any other device, though each of its requests travels
  // inside a request of the dock.
  ASSERT_TRUE(peripheral->init());
  ASSERT_EQ(peripheral->validate(2000), 0);
  EXPECT_EQ(peripheral->serialNumber(), "HS-0002");
  EXPECT_EQ(peripheral->model_id(), 0x22);
  const auto sent = rig.hid_outputs();
  // Length 0e = 14: three bytes for function 1 of index 4, the pair 20 09 for peripheral 2 and
  // nine bytes, and the wrapped ping. The plain form has no tag, inner length or CRC, which leaves
  // 3 + 2 + 4 = 9.
  const std::string spp = h("01110e 00041d 2009 13a00400001d01 9af7");
  const std::string plain = h("011109 00041d 2004 00001d01");
  // Searched for in the whole list, as the requests of the dock itself surround it.
  EXPECT_NE(std::find(sent.begin(), sent.end(), transport_type == 0 ? spp : plain), sent.end());
  // The bridge answered 00 40 00 04 00 (or 01 without the transport's SPP) to function 0.
  EXPECT_NE(std::find(sent.begin(), sent.end(), h("011103 00040d")), sent.end());

  // The peripheral goes; its protocol device can no longer write.
  rig.personality("dock", {{"action", "disconnect"}, {"index", 2}});
  // The removal arrives as an event of the bridge, some time after the command to the emulator has
  // returned.
  ASSERT_TRUE(eventually([&] { return catcher.removed() == 1; }));
  EXPECT_FALSE(catcher.transport(0)->write({0x00, 0x00, 0x1D, 0x01}));
  peripheral->deinit();
  parent->deinit();
  // The catcher is declared after `parent` and so is destroyed before it; without this the device
  // would be left with a dangling observer.
  parent->setBridgeObserver(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, DockPeripheral, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? std::string("spp") : std::string("plain"); });

// A bridge and the link it is reached by, with the peripheral behind it at `index`: a dock over
// HID, or a primary earbud over RFCOMM bridging the secondary.
struct bridge_link {
  const char* name;
  bool rfcomm;
  std::uint8_t index;
  const char* op;  // the emulator's record of the bridge's writes
};

// GoogleTest finds this by its name and prints the link's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const bridge_link& link, std::ostream* out) { *out << link.name; }

// The indexes have to match the entries the emulator is given: 2 in dock(), 0 in bridge_entry().
// `op` names both the write that is held and the one that is counted.
const bridge_link bridge_links[] = {{"DockOverHid", false, 2, "hid_output"}, {"EarbudsOverRfcomm", true, 0, "rfcomm_write"}};

constexpr char buds_address[] = "00-1b-66-aa-bb-03";

// The device id is "dock" or "bridge" depending on the link; the constructor of HeldBridgedWrite
// has to choose the same one.
nlohmann::json bridge_entry(const bridge_link& link) {
  if (!link.rfcomm) return dock(0);
  nlohmann::json vortel = {{"tag", "13A0"},
                           {"features", {{{"id", "0100"}, {"index", 1}}, {{"id", "0003"}, {"index", 2}}}},
                           {"info", identity(0x41, "LEFT")},
                           {"bridge", {{"mtu", 64}, {"transport", 0}, {"peripherals", {{{"index", 0}, {"vortel", peripheral_of(0x41, "RIGHT")}}}}}},
                           {"earbuds", {{"secondary", 0}}}};
  return vortel_bt_entry("bridge", buds_address, vortel);
}

// The bridge with its peripheral opened and answering, and a request of the peripheral on its
// way whose write the bridge holds as the test's hold says: the bridge's own write that carries
// it waits at the emulator.
class HeldBridgedWrite {
 protected:
  // Members are set up in the order of their declaration, and `parent` needs the running `rig` to
  // open its transport on, so `rig` must stay declared before it.
  explicit HeldBridgedWrite(const bridge_link& link)
      : link(link),
        rig(std::vector<nlohmann::json>{bridge_entry(link)}),
        parent(link.rfcomm ? VppDeviceFactory::create(rig.rfcomm(buds_address), 0x0C, 0x13A0, false)
                           : VppDeviceFactory::create(rig.hid("dock"), 0x0D, 0x0111, false)),
        id(link.rfcomm ? "bridge" : "dock") {}
  ~HeldBridgedWrite() {
    // The request's thread uses `root` and the peripheral, so it has to end first. The future is
    // not valid when the request was never started or when the test has already taken its result.
    if (request.valid()) request.wait();
    if (peripheral) {
      // The owner's question reads a member of this object, so it is withdrawn before that member
      // goes.
      peripheral->set_interruption(nullptr);
      peripheral->deinit();
    }
    // The parent closes after the peripheral, whose writes it carries.
    parent->deinit();
    parent->setBridgeObserver(nullptr);
  }

  // `owner` is the peripheral's owner's question (may be empty); `ms` the hold's delay (0: none,
  // the write waits until released).
  void open_and_hold(int ms, std::function<bool()> owner) {
    // The assertions in this method leave only the method itself when they fail, so tests call it
    // inside ASSERT_NO_FATAL_FAILURE to stop as well.
    parent->setBridgeObserver(&catcher);
    ASSERT_TRUE(parent->init());
    ASSERT_EQ(parent->validate(2000), 0);
    ASSERT_NE(obtainFeature<Feature0003iVortelPPBridge>(*parent, 2000), nullptr);
    peripheral = catcher.wait_for(1);
    ASSERT_NE(peripheral, nullptr);
    ASSERT_TRUE(peripheral->init());
    ASSERT_EQ(peripheral->validate(2000), 0);
    peripheral->set_interruption(std::move(owner));
    // Placed after validate(), so that the first write caught is the request sent below and not
    // one of the identification.
    nlohmann::json hold = {{"cmd", "hold"}, {"device", id}, {"op", link.op}};
    if (ms > 0) hold["ms"] = ms;
    ASSERT_EQ(rig.emulator().command(hold)["ok"], true);
    // Taken before the request starts: the held write itself makes the count one higher, hence the
    // `written_before + 1` in the tests.
    written_before = written();
    root = std::make_unique<raw_feature>(*peripheral, 0);
    // The call blocks until the request ends, so it gets its own thread. Its 10 s exceed the
    // longest hold used, 3 s, and the error is the thread's result.
    request = std::async(std::launch::async, [this] {
      std::vector<std::uint8_t> answer;
      CommandError error = CommandError::NoError;
      root->sendRequestSync(1, {0x07}, answer, error, 10000, device_target);
      return error;
    });
    // Returns once the write waits at the emulator, so a test starts with the request caught
    // midway.
    ASSERT_TRUE(rig.emulator().wait_held(id));
  }
  std::size_t written() { return rig.emulator().requests(link.op).size(); }
  // Writes waiting at the emulator right now. A repeated write would be held as well and raise
  // this above 1.
  int held() { return rig.emulator().command({{"cmd", "held"}, {"device", id}})["held"]; }

  const bridge_link link;
  bus_rig rig;
  std::shared_ptr<IVppDevice> parent;
  const std::string id;
  peripheral_catcher catcher;
  std::shared_ptr<IVppDevice> peripheral;
  std::unique_ptr<raw_feature> root;
  std::future<CommandError> request;
  std::size_t written_before = 0;
  std::atomic<bool> ending{false};  // what the peripheral's owner answers, where it is asked
};

std::string link_name(const ::testing::TestParamInfo<bridge_link>& info) { return info.param.name; }

class ThePeripheralsGiveUp : public ::testing::TestWithParam<bridge_link>, public HeldBridgedWrite {
 protected:
  ThePeripheralsGiveUp() : HeldBridgedWrite(GetParam()) {}
};

// The peripheral's owner gives its request up (the headset went, or the host leaves) while the
// bridge holds the write that carries it: the bridge's write is given up with it and not tried
// again, and the request fails as cancelled, its write never answered. Before, the bridge
// dropped the give-up, so that its write waited out the bus's 5 s and was tried twice more.
TEST_P(ThePeripheralsGiveUp, GivesUpTheBridgesWriteThatCarriesIt) {
  // A hold of 0 ms is never answered on its own, and the test does not release it either, so no
  // answer can end the request.
  ASSERT_NO_FATAL_FAILURE(open_and_hold(0, [this] { return ending.load(); }));
  // Set only now, when the write is known to be held; set earlier, the request could be given up
  // before it reached the bridge. It is atomic because the request runs on another thread.
  ending = true;
  EXPECT_EQ(request.get(), CommandError::Canceled);
  EXPECT_EQ(held(), 1) << "the bridge's write was tried again";
  // The write count alone would miss a retry that was still waiting, and the held count one that
  // had finished, so both are checked.
  EXPECT_EQ(written(), written_before + 1);
}

INSTANTIATE_TEST_SUITE_P(Links, ThePeripheralsGiveUp, ::testing::ValuesIn(bridge_links), link_name);

class ThePeripheralGoes : public ::testing::TestWithParam<std::tuple<bridge_link, bool>>, public HeldBridgedWrite {
 protected:
  ThePeripheralGoes() : HeldBridgedWrite(std::get<0>(GetParam())) {}
};

// The peripheral goes while the bridge holds the write that carries its request, each write
// answered 3 s after it came: with its bridge, whose deinit detaches it, or because the bridge
// reports it gone. Its transport's write is given up, and the bridge's write with it, so that
// the peripheral's removal is told while that write still waits at the emulator. Before, the
// removal waited for the write's answer (or the bus's 5 s time-out when none came).
TEST_P(ThePeripheralGoes, AndGivesUpTheBridgesWriteThatCarriesIt) {
  const bool with_its_bridge = std::get<1>(GetParam());
  // No owner is set here, so nothing but the peripheral's removal can give the request up.
  ASSERT_NO_FATAL_FAILURE(open_and_hold(3000, nullptr));
  if (with_its_bridge) {
    parent->deinit();
  } else {
    rig.personality(id, {{"action", "disconnect"}, {"index", link.index}});
  }
  // Has to come true within the 3 s of the hold. The next check proves that it did: the write is
  // still held, so the removal did not wait for its answer.
  ASSERT_TRUE(eventually([&] { return catcher.removed() == 1; }));
  EXPECT_EQ(held(), 1) << "the peripheral's removal waited for the bridge's write";
  EXPECT_EQ(written(), written_before + 1);
  // Any error will do; what matters is that the request does not count as answered.
  EXPECT_NE(request.get(), CommandError::NoError);
}

INSTANTIATE_TEST_SUITE_P(LinksAndWays, ThePeripheralGoes, ::testing::Combine(::testing::ValuesIn(bridge_links), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "WithItsBridge" : "ReportedGoneByTheBridge");
                         });

TEST_F(VortelOverTheBus, LongNameGoesInTwoFragmentsAndOnlyTheWholeIsAnswered) {
  bus_rig rig(std::vector<nlohmann::json>{dock(0)});
  auto device = VppDeviceFactory::create(rig.hid("dock"), 0x0D, 0x0111, false);
  ASSERT_TRUE(device->init());
  ASSERT_EQ(device->validate(2000), 0);
  auto name = obtainFeature<Feature0101iDeviceName>(*device, 2000);
  ASSERT_NE(name, nullptr);
  const auto before = rig.hid_outputs().size();
  // 60 characters are more than one report of 62 bytes can carry beside the frame and the message
  // header, so two are needed.
  EXPECT_TRUE(name->setName(std::string(60, 'a')));
  auto sent = rig.hid_outputs();
  ASSERT_EQ(sent.size(), before + 2);
  // Length 3b = 59: a first byte of 01 where whole requests have 00, index 6, function byte 1d,
  // the name's length 3c = 60, and 55 of its characters. With the three bytes of tag and length
  // that fills the 62 bytes exactly.
  EXPECT_EQ(sent[before], h("01113b 01061d 3c") + repeated("61", 55));
  // The second part repeats neither index nor function: 02, the remaining five characters and a
  // zero byte, 7 in all.
  EXPECT_EQ(sent[before + 1], h("011107 02") + repeated("61", 5) + "00");
  // The answer to the whole message decides.
  rig.personality("dock", {{"action", "fault"}, {"fault", "error"}, {"code", 3}});
  // The error answers the message as a whole, so setName() fails although both parts were written.
  // The count below grows by two more, which shows that nothing was sent again.
  EXPECT_FALSE(name->setName(std::string(60, 'b')));
  EXPECT_EQ(rig.hid_outputs().size(), before + 4);
  device->deinit();
}

TEST_F(VortelOverTheBus, FirmwareTransferFromPrepareToConfirm) {
  nlohmann::json vortel = {{"tag", "5023"},
                           {"features", {{{"id", "0100"}, {"index", 1}}, {{"id", "010A"}, {"index", 7}}}},
                           {"info", identity(0x22, "HS-3")},
                           {"dfu", {{"chunk_size", 256}, {"preparation_time", 20}, {"signature_type", 2}, {"event_delay_ms", 300}}}};
  // The entry and the opened transport use the same write length of 64; the two values have to
  // agree.
  bus_rig rig(std::vector<nlohmann::json>{vortel_hid_entry("hs", 0x0A11, vortel, 64)});
  auto device = VppDeviceFactory::create(rig.hid("hs", 64), 0x0D, 0x5023, false);
  ASSERT_TRUE(device->init());
  ASSERT_EQ(device->validate(2000), 0);
  auto dfu = obtainFeature<Feature010AiGenericDFU>(*device, 2000);
  ASSERT_NE(dfu, nullptr);
  std::mutex mutex;
  std::vector<std::string> events;
  // Makes a callback that records its step and status, as in "prepared 0". `name` is captured by
  // value because it is a parameter of the outer lambda and is gone when the event arrives; the
  // list and the mutex are shared by reference.
  auto note = [&](const char* name) {
    return [&, name](std::uint8_t status) {
      std::lock_guard lock(mutex);
      events.push_back(name + std::to_string(status));
    };
  };
  dfu->subscribe(note("prepared "), note("verified "), note("installed "), [&](std::uint8_t a, std::uint8_t b) {
    std::lock_guard lock(mutex);
    events.push_back("opportunity " + std::to_string(a) + std::to_string(b));
  });
  // 1000 bytes are no multiple of the chunk size of 256, so the transfer ends with a short piece:
  // three of 256 bytes and one of 232.
  std::vector<std::uint8_t> image(1000);
  // The cast wraps at 256: byte 37 is 259 - 256 = 3. Neighbouring bytes differ, so pieces that
  // were shifted or swapped would change the digest.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  // SHA-256 of the image, as openssl computes it.
  const std::string image_file = rig.emulator().folder() + "/image.bin";
  hvx::testing::write_file(image_file, std::string(image.begin(), image.end()));
  // With -r the digest stands first in the output; its 64 hex digits are cut off from the file
  // name behind them.
  const std::string digest_hex = hvx::testing::run_command("openssl dgst -sha256 -r " + image_file).output.substr(0, 64);
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(std::stoi(digest_hex.substr(2 * i, 2), nullptr, 16));
  std::uint16_t chunk = 0;
  std::uint8_t preparation = 0;
  // The chunk size and the preparation time are answers of the device, and the loop below cuts the
  // image by the size returned here.
  ASSERT_TRUE(dfu->prepareDFU(digest, chunk, preparation));
  EXPECT_EQ(chunk, 256);
  EXPECT_EQ(preparation, 20);
  for (std::size_t at = 0; at < image.size(); at += chunk) {
    std::vector<std::uint8_t> piece(image.begin() + static_cast<std::ptrdiff_t>(at),
                                    image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + chunk)));
    ASSERT_EQ(dfu->writeChunk(piece), 0);
  }
  std::uint8_t state = 0;
  std::uint32_t offset = 0;
  std::array<std::uint8_t, 32> held{};
  // The device itself reports how much it holds: an offset of 1000 means that the short last piece
  // was counted too.
  ASSERT_TRUE(dfu->getDFUState(state, offset, chunk, held));
  EXPECT_EQ(state, 2);
  EXPECT_EQ(offset, 1000u);
  EXPECT_EQ(held, digest);
  // Preset to a value that is not expected, so that the 0 found below must have been written by
  // verify().
  std::uint8_t status = 0xEE;
  ASSERT_TRUE(dfu->verify(status));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(dfu->install(status));
  // The install reboots the headset: it leaves the bus and comes back with the image installed;
  // the install event comes only once the host has looked the feature up on the new connection.
  ASSERT_TRUE(eventually([&] { return rig.hid_record("hs").path.empty(); }));
  // Waits for the return only after the device was seen to leave. Asked on its own, the record
  // could still be the one from before the reboot.
  ASSERT_TRUE(eventually([&] {
    return rig.personality("hs", {{"action", "dfu_state"}})["dfu"]["state"] == 5 && !rig.hid_record("hs").path.empty();
  }));
  {
    std::lock_guard lock(mutex);
    // No "installed" yet, as that event belongs to the next connection. "opportunity 10" is the
    // two values 1 and 0 written side by side.
    EXPECT_EQ(events, (std::vector<std::string>{"prepared 0", "verified 0", "opportunity 10"}));
  }
  // The old connection ended with the reboot. Subscription, feature and device are given up in
  // that order, because the feature works through the device; then everything is opened anew.
  dfu->unsubscribe();
  dfu.reset();
  device->deinit();
  device = VppDeviceFactory::create(rig.hid("hs", 64), 0x0D, 0x5023, false);
  ASSERT_TRUE(device->init());
  ASSERT_EQ(device->validate(2000), 0);
  dfu = obtainFeature<Feature010AiGenericDFU>(*device, 2000);
  ASSERT_NE(dfu, nullptr);
  std::vector<std::string> after;
  // Empty functions for the other three events: only the end of the installation is of interest on
  // this connection.
  dfu->subscribe(nullptr, nullptr, [&](std::uint8_t s) { std::lock_guard lock(mutex); after.push_back("installed " + std::to_string(s)); },
                 nullptr);
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mutex); return !after.empty(); }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(after, (std::vector<std::string>{"installed 0"}));
  }
  ASSERT_TRUE(dfu->getDFUState(state, offset, chunk, held));
  EXPECT_EQ(state, 5);
  EXPECT_TRUE(dfu->confirm());
  std::uint8_t signature = 0;
  EXPECT_TRUE(dfu->getInfo(signature));
  EXPECT_EQ(signature, 2);
  // Compares the device's own digest of the installed image with the one from openssl, which ties
  // the result to the bytes sent.
  EXPECT_EQ(rig.personality("hs", {{"action", "dfu_state"}})["dfu"]["image_sha256"], digest_hex);
  // The callback refers to `after`, which is declared later than `dfu` and goes out of scope
  // before it.
  dfu->unsubscribe();
  device->deinit();
}

TEST_F(VortelOverTheBus, SpeakerphoneSlotsBecomePeripheralsOfTheDock) {
  // A peer record: address 00:1B:66:00:00:07, vendor 0x2B9A, product 0x0A07, name "Pod".
  const std::string record = "001b66000007 2b9a 0a07 03 506f64";
  nlohmann::json vortel = {
      {"tag", "0111"},
      {"features", {{{"id", "0003"}, {"index", 4}}, {{"id", "0100"}, {"index", 5}}, {{"id", "0306"}, {"index", 8}}}},
      {"info", identity(0x30, "DK-8")},
      {"bridge", {{"mtu", 64}, {"transport", 1}, {"peripherals", {{{"index", 3}, {"vortel", peripheral_of(0x22, "POD")}}}}}},
      {"speakerphone", {{"slots", {{{"slot", 3}, {"record", h(record)}}}}}}};
  // Slot 3 of the speakerphone and index 3 of the bridge describe the same peer: the bridge
  // supplies the way to write to it, the slot's record its address, vendor and product. The two
  // meet under that number.
  bus_rig rig(std::vector<nlohmann::json>{vortel_hid_entry("dock", 0x0A20, vortel)});
  auto parent = VppDeviceFactory::create(rig.hid("dock"), 0x0D, 0x0111, true);  // peripherals wait for their identity
  peripheral_catcher catcher;
  parent->setBridgeObserver(&catcher);
  ASSERT_TRUE(parent->init());
  ASSERT_EQ(parent->validate(2000), 0);
  ASSERT_NE(obtainFeature<Feature0003iVortelPPBridge>(*parent, 2000), nullptr);
  auto phone = obtainFeature<Feature0306iBTSpeakerPhone>(*parent, 2000);
  ASSERT_NE(phone, nullptr);
  // The bridge's half comes first. At this point slot 3 is not connected, so the peripheral has to
  // be waiting and not announced.
  ASSERT_TRUE(eventually([&] { return log.count("[Vortel++] Waiting for VID, PID and MAC [3]") == 1; }));
  // 8 is 1 << 3, so slot 3 becomes connected. The event reaches the feature's loop, which reads
  // the slot's record and registers it; that completes the waiting peripheral.
  rig.personality("dock", {{"action", "slots"}, {"connected", 8}});
  auto peripheral = catcher.wait_for(1);
  ASSERT_NE(peripheral, nullptr);
  // The native id is the address from the slot's record, which proves that the identity came by
  // way of the speakerphone.
  EXPECT_EQ(peripheral->native_id(), "00:1B:66:00:00:07");
  ASSERT_TRUE(peripheral->init());
  EXPECT_EQ(peripheral->validate(2000), 0);
  EXPECT_EQ(peripheral->serialNumber(), "POD");
  peripheral->deinit();
  parent->deinit();
  parent->setBridgeObserver(nullptr);
}

TEST_F(VortelOverTheBus, EarbudsSwapRolesAndBothAreReadAgain) {
  // The two earbuds share model and firmware and differ in the last hardware byte and the serial
  // number, so the serial number tells which of them answered.
  nlohmann::json secondary = {{"features", {{{"id", "0100"}, {"index", 1}}}},
                              {"info", {{"hardware", "2201000001"}, {"serial", "RIGHT"}, {"firmware", {"0102000a00"}}}}};
  nlohmann::json vortel = {{"tag", "13A0"},
                           {"features", {{{"id", "0100"}, {"index", 1}}, {{"id", "0003"}, {"index", 2}}, {{"id", "0614"}, {"index", 3}}}},
                           {"info", {{"hardware", "2201000000"}, {"serial", "LEFT"}, {"firmware", {"0102000a00"}}}},
                           {"bridge", {{"mtu", 64}, {"transport", 0}, {"peripherals", {{{"index", 0}, {"vortel", secondary}}}}}},
                           {"earbuds", {{"secondary", 0}}}};
  const std::string address = "00-1b-66-aa-bb-02";
  bus_rig rig(std::vector<nlohmann::json>{vortel_bt_entry("buds", address, vortel)});
  auto device = VppDeviceFactory::create(rig.rfcomm(address), 0x0C, 0x13A0, false);
  peripheral_catcher catcher;
  device->setBridgeObserver(&catcher);
  ASSERT_TRUE(device->init());
  ASSERT_EQ(device->validate(2000), 0);
  ASSERT_NE(obtainFeature<Feature0003iVortelPPBridge>(*device, 2000), nullptr);
  auto other = catcher.wait_for(1);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->init());
  ASSERT_EQ(other->validate(2000), 0);
  auto roles = obtainFeature<Feature0614iTWBudsRoleSwitching>(*device, 2000);
  ASSERT_NE(roles, nullptr);
  std::mutex mutex;
  std::vector<std::string> seen;
  // Records primary and secondary as one text, with "-" for a missing secondary, so the comparison
  // below also fails when just one of them was read again.
  roles->subscribe([&](const TwsInfo& info) {
    std::lock_guard lock(mutex);
    seen.push_back(info.primary.serialNumber + "/" + (info.secondary ? info.secondary->serialNumber : "-"));
  });
  rig.personality("buds", {{"action", "role_switch"}});
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mutex); return seen.size() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[0], "RIGHT/LEFT");
  }
  // The same device object now returns the other serial number: the stored identity was replaced
  // and not merely passed to the subscriber.
  EXPECT_EQ(device->serialNumber(), "RIGHT");
  EXPECT_EQ(log.count("Role switch: [right] earbud becomes primary"), 1u);
  // Ends the callbacks while `seen` and `mutex`, which they refer to, still exist.
  roles->unsubscribe();
  other->deinit();
  device->deinit();
  device->setBridgeObserver(nullptr);
}

// The library's scenario file (no audio interfaces, so the agent would announce no box of it:
// no demo) serves what it says.
TEST_F(VortelOverTheBus, TheVortelScenarioFileServesItsDevices) {
  // The path is built from the source directory, so the test does not depend on the directory it
  // is started in.
  const auto scenario = nlohmann::json::parse(hvx::testing::read_file(std::string(CADRO_SOURCE_DIR) +
                                                                      "/agent/devices/vortel/protocol/tests/bus/vortel.json"));
  // Only the "devices" list of the scenario goes to the emulator; whatever else the file holds
  // plays no part here.
  bus_rig rig(scenario["devices"].get<std::vector<nlohmann::json>>());
  ASSERT_TRUE(rig.emulator().ready());

  auto usb = VppDeviceFactory::create(rig.hid("headset_usb"), 0x0D, 0x5023, false);
  ASSERT_TRUE(usb->init());
  ASSERT_EQ(usb->validate(2000), 0);
  EXPECT_EQ(usb->serialNumber(), "HS-0001");
  auto battery = obtainFeature<Feature0104iBatterySOC>(*usb, 2000);
  ASSERT_NE(battery, nullptr);
  BatteryStatus status;
  ASSERT_TRUE(battery->getBatteryStatus(status));
  // This value, the name and the serial numbers below come from the scenario file, so a change
  // there has to be repeated here.
  EXPECT_EQ(status.userPercentage, 80u);
  auto name = obtainFeature<Feature0101iDeviceName>(*usb, 2000);
  std::string text;
  std::uint8_t longest = 0;
  ASSERT_TRUE(name->getName(text, longest));
  EXPECT_EQ(text, "Trevvan");
  EXPECT_EQ(longest, 30);

  auto bt = VppDeviceFactory::create(rig.rfcomm("00-1b-66-a0-00-01"), 0x0C, 0x13A0, false);
  ASSERT_TRUE(bt->init());
  ASSERT_EQ(bt->validate(2000), 0);
  EXPECT_EQ(bt->serialNumber(), "BT-0001");

  // Another device on the same emulator while the headsets stay open: the three connections exist
  // side by side until the end of the test.
  auto dock = VppDeviceFactory::create(rig.hid("dock"), 0x0D, 0x0111, false);
  peripheral_catcher catcher;
  dock->setBridgeObserver(&catcher);
  ASSERT_TRUE(dock->init());
  ASSERT_EQ(dock->validate(2000), 0);
  ASSERT_NE(obtainFeature<Feature0003iVortelPPBridge>(*dock, 2000), nullptr);
  auto hub = obtainFeature<Feature010CiUSBHubControl>(*dock, 2000);
  PortPower power;
  ASSERT_TRUE(hub->getPortPower(power));
  EXPECT_TRUE(power.port[0]);
  EXPECT_TRUE(power.port[3]);
  auto peripheral = catcher.wait_for(1);
  ASSERT_NE(peripheral, nullptr);
  ASSERT_TRUE(peripheral->init());
  ASSERT_EQ(peripheral->validate(2000), 0);
  EXPECT_EQ(peripheral->serialNumber(), "HS-0002");
  // The peripheral closes before the dock that carries its requests.
  peripheral->deinit();
  dock->deinit();
  dock->setBridgeObserver(nullptr);
  bt->deinit();
  usb->deinit();
}

}  // namespace
}  // namespace vortelpp
