// The connection history, speakerphone pairing and voice prompt endpoints on the in-process rig,
// with the user's encrypted settings under a private CADRO_ROOT: host lists and the remembered
// A2DP mute, the dock's slot reports and pairing cycle, and the language packs.
#include <chrono>
#include <thread>

#include "agent/devices/vortel/endpoints/vortelpp_bt_speakerphone.h"
#include "agent/devices/vortel/endpoints/vpp_connection_history.h"
#include "agent/devices/vortel/endpoints/vpp_voice_prompt.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "agent/devices/vortel/vortelpp_device.h"
#include "common/util/settings.h"
#include "agent/updates/pipelines/language_pipeline.h"
#include "agent/updates/transfer_reporter.h"
#include "endpoint_rig.h"
#include "worker_test_support.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace hvx::devices::endpoint_testing {
namespace {

namespace pd = hvx::protocol::devices;
namespace pw = hvx::protocol::wireless;
using hvx::ipc_testing::broadcast_log;
using hvx::testing::eventually;
using speaker = pd::VortelPPBTSpeakerphone;

// The fixture adds the encrypted settings to the rig, so an endpoint built in a test finds its
// stored lists and names there and a test can read back what was saved.
class host_endpoints : public endpoint_rig {
 protected:
  // The settings come up after the rig and, in TearDown, go away before it, so they exist only
  // while the base fixture is set up.
  void SetUp() override {
    endpoint_rig::SetUp();
    hvx::encrypted_settings::create();
  }
  void TearDown() override {
    hvx::encrypted_settings::release();
    endpoint_rig::TearDown();
  }
  static std::string mute_list(const device_key& key) {
    device_settings::setting_value value;
    if (!device_settings::get_value(key, "vpp_bt_mute", value)) return "<none>";
    return value.string_value();
  }
  // The tests poll this through eventually instead of checking it once, so a line that reaches the
  // log late still counts.
  bool logged(const std::string& text) { return count_log(text) > 0; }
};

// Each host exists as an address object and as the six bytes sent to the device. As text host a
// sorts before host b ("0A" before "12"), which the test of the sorted mute list relies on.
const hardware_device::BluetoothAddress host_a(0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F);
const hardware_device::BluetoothAddress host_b(0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC);
const bytes a_bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const bytes b_bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
// The head is taken by value, so the shared address constants stay as they are. An address
// followed by 0x01 is the parameter block of a mute request.
bytes with(bytes head, const bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const device_key headset_key{9, "Trevvan", "SN-1"};
// The first name of the pair is the one whose settings serve as fallback, the second is the
// headset's own name as in headset_key.
const std::vector<std::pair<std::string, std::string>> pairs{{"TrevvanPlus", "Trevvan"}};

// Loading happens in the constructor. Each address read from the list costs a status request
// (function 3), and a host that answers 1 also gets a mute request (function 8), so the requests
// sent show exactly which pieces were loaded.
TEST_F(host_endpoints, the_stored_mute_list_is_loaded_piece_by_piece_and_muted_hosts_connected_now_are_muted) {
  struct load_case {
    const char* name;
    std::string stored;
    std::vector<call> sent;  // host a connected, host b not
  };
  // A piece counts only when a separator follows it. "zz" is skipped and reading goes on, but an
  // empty piece stops it: in "A;;B;" the second piece is empty, so B is never asked about, and a
  // leading ";" stops the list before its first address.
  const std::vector<load_case> cases{
      {"two hosts and zz",
       "0A:0B:0C:0D:0E:0F;zz;12:34:56:78:9A:BC;",
       {{3, a_bytes}, {8, with(a_bytes, {0x01})}, {3, b_bytes}}},
      {"no final separator loses the last",
       "0A:0B:0C:0D:0E:0F;12:34:56:78:9A:BC",
       {{3, a_bytes}, {8, with(a_bytes, {0x01})}}},
      {"a leading separator loads nothing", ";0A:0B:0C:0D:0E:0F;", {}},
      {"an empty piece ends the list",
       "0A:0B:0C:0D:0E:0F;;12:34:56:78:9A:BC;",
       {{3, a_bytes}, {8, with(a_bytes, {0x01})}}},
  };
  vortelpp::Feature0501iHeadsetBtConnInfo feature(device, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The string must be stored before the endpoint is constructed, and each round overwrites the
    // one before.
    device_settings::set_string(headset_key, "vpp_bt_mute", c.stored);
    // The number of requests differs from case to case, so the replies are queued as requests come
    // in instead of beforehand. Host a reports connected and any other address does not.
    device.on_request = [this](const vortelpp::testing::sent_fragment& f) {
      const auto p = f.params();
      if ((f.header & 0xFF) >> 4 == 3) device.expect(reply::ok({static_cast<std::uint8_t>(p == a_bytes ? 1 : 0)}));
      if ((f.header & 0xFF) >> 4 == 8) device.expect(reply::ok());
    };
    // A new endpoint per round starts without the hosts of the round before. Its requests are
    // complete when the constructor returns, so the hook can be removed and the list compared
    // without running the worker.
    vpp_connection_history history(id, headset_key, &feature, pairs, responder, worker);
    device.on_request = nullptr;
    EXPECT_EQ(sent(), c.sent);
  }
  EXPECT_TRUE(eventually([&] { return logged("[CONNECTION HISTORY] Unknown MAC address format: [zz]"); }));
}

// The headset has no list of its own at first, so the constructor takes host b from the fallback
// entry. The first successful change then writes the whole list under the headset's key and
// removes the fallback.
TEST_F(host_endpoints, muting_saves_the_sorted_list_and_erases_the_fallback_entry) {
  // Only the name differs from headset_key; the serial number is the same.
  const device_key fallback{9, "TrevvanPlus", "SN-1"};
  device_settings::set_string(fallback, "vpp_bt_mute", "12:34:56:78:9A:BC;");
  device_settings::set_string(fallback, "other", "x");
  vortelpp::Feature0501iHeadsetBtConnInfo feature(device, 3);
  device.expect(reply::ok({0x00}));  // host b is not connected
  vpp_connection_history history(id, headset_key, &feature, pairs, responder, worker);
  // Drops the constructor's status request from the record, so that the next check sees only what
  // the SET request sends.
  sent();

  const auto path = route("/devices/%s/bt/mute_status");
  pw::DeviceConnection request;
  // Lower case is accepted here, while the stored list below holds the address in upper case.
  request.set_bt_address("0a:0b:0c:0d:0e:0f");
  request.set_muted(true);
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, path, &request).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(), (std::vector<call>{{8, with(a_bytes, {0x01})}}));
  // Host b was loaded first and host a added later, yet a stands first: the list is saved in
  // address order, not in order of arrival.
  EXPECT_EQ(mute_list(headset_key), "0A:0B:0C:0D:0E:0F;12:34:56:78:9A:BC;");
  EXPECT_EQ(mute_list(fallback), "<none>");
  device_settings::setting_value gone;
  EXPECT_FALSE(device_settings::get_value(fallback, "other", gone)) << "the whole fallback entry";

  // Unmuting a host never muted saves an unchanged list; a refused mute changes nothing.
  request.set_bt_address("01:02:03:04:05:06");
  // The device is still asked, hence the queued reply, and the request succeeds although the
  // address was not in the list.
  request.set_muted(false);
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, path, &request).result().code(), Result::SUCCESS);
  EXPECT_EQ(mute_list(headset_key), "0A:0B:0C:0D:0E:0F;12:34:56:78:9A:BC;");
  request.set_bt_address("12:34:56:78:9A:BC");
  // The request still carries muted = false from above, so this is an attempt to unmute host b. As
  // the device refuses it, b has to stay in the saved list.
  device.expect(reply::error(5));
  const auto refused = ask(Message::SET, path, &request);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Setting A2DP Mute failed. BT addr: 12:34:56:78:9A:BC");
  EXPECT_EQ(mute_list(headset_key), "0A:0B:0C:0D:0E:0F;12:34:56:78:9A:BC;");
  sent();

  // Both paths parse the address before they talk to the headset: no reply is queued, and the
  // check after the loop finds no request.
  request.set_bt_address("zz");
  for (const char* p : {"/devices/BOX-1/bt/mute_status", "/devices/BOX-1/bt/remove_from_history"}) {
    const auto bad = ask(Message::SET, p, &request);
    EXPECT_EQ(bad.result().code(), Result::INVALID_ARG) << p;
    EXPECT_EQ(bad.result().what(), "Unknown MAC address format: zz") << p;
  }
  EXPECT_TRUE(sent().empty());
}

// The replies below are used up strictly in order, so their number is part of the test: an extra
// or a missing read for one host would shift the replies of all later ones.
TEST_F(host_endpoints, the_history_lists_each_host_once_with_its_cached_or_fresh_name) {
  // The first entry has an address that cannot be parsed. It is logged and passed over, and must
  // not keep the second entry from being used.
  hvx::encrypted_settings::instance()->set_json("connectionNames",
                                                nlohmann::json::parse(R"([{"btAddress": "nonsense", "name": "x"},
                                                    {"btAddress": "12:34:56:78:9A:BC", "name": "Old phone"}])"));
  vortelpp::Feature0501iHeadsetBtConnInfo feature(device, 3);
  vpp_connection_history history(id, headset_key, &feature, pairs, responder, worker);
  device.expect(reply::ok({0x04}));                                         // paired count
  device.expect(reply::ok(with({0x01}, b_bytes)));                          // index 0: phone b
  device.expect(reply::ok({0x01}));                                         //   connected
  device.expect(reply::ok(with({0x00, 0x05}, {'P', 'h', 'o', 'n', 'e'})));  //   its name now
  device.expect(reply::ok({0x01}));                                         //   A2DP muted
  // A repeated address ends at its record: no status, name or mute is read for it, so the next
  // reply already belongs to index 2.
  device.expect(reply::ok(with({0x01}, b_bytes)));                          // index 1: b again
  device.expect(reply::error(5));                                           // index 2: unreadable
  device.expect(reply::ok(with({0x07}, a_bytes)));                          // index 3: a, of an unknown type
  // A host that is not connected is not asked for its name or mute state, so nothing more is
  // queued for it.
  device.expect(reply::ok({0x00}));                                         //   not connected
  pw::ConnectionHistory list;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/bt/connection_history_list")).payload().UnpackTo(&list));
  // Four indexes give two entries: the repeated host is dropped and the unreadable index is
  // skipped without failing the request.
  ASSERT_EQ(list.connections_size(), 2);
  EXPECT_EQ(list.connections(0).bt_address(), "12:34:56:78:9A:BC");
  EXPECT_EQ(list.connections(0).type(), pw::DeviceConnection::MOBILE);
  EXPECT_TRUE(list.connections(0).connected());
  // The cache says "Old phone", but a connected host's fresh name wins.
  EXPECT_EQ(list.connections(0).name(), "Phone");
  EXPECT_TRUE(list.connections(0).muted());
  EXPECT_EQ(list.connections(1).type(), pw::DeviceConnection::UNKNOWN);
  // With neither a fresh nor a cached name, the address itself is shown as the name.
  EXPECT_EQ(list.connections(1).name(), "0A:0B:0C:0D:0E:0F") << "never seen connected";
  EXPECT_FALSE(list.connections(1).connected());
  // The new name replaced the cached one; the unreadable entry stays.
  const auto names = hvx::encrypted_settings::instance()->get("connectionNames");
  // Still two entries: the new name was written into the existing one, and host a, which has no
  // real name, was not added.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1]["name"], "Phone");
  EXPECT_TRUE(eventually([&] { return logged("Unknown MAC address format: [nonsense]"); }));

  // Without the count there is nothing to walk, so here the whole request fails, unlike the single
  // unreadable index above.
  device.expect(reply::error(5));
  const auto failed = ask(Message::GET, route("/devices/%s/bt/connection_history_list"));
  EXPECT_EQ(failed.result().code(), Result::FAULTED);
  EXPECT_EQ(failed.result().what(), "Cannot get connection history devices num");
}

// The remembered list decides, not the headset: the headset reports the reconnected host as
// unmuted, and the endpoint mutes it again before it broadcasts the event.
TEST_F(host_endpoints, a_connecting_muted_host_is_muted_again_and_the_change_broadcast) {
  device_settings::set_string(headset_key, "vpp_bt_mute", "12:34:56:78:9A:BC;");
  vortelpp::Feature0501iHeadsetBtConnInfo feature(device, 3);
  // Host b is not connected at construction, so the constructor sends no mute and the one seen
  // later comes from the connection event.
  device.expect(reply::ok({0x00}));
  vpp_connection_history history(id, headset_key, &feature, pairs, responder, worker);
  sent();
  // The log must be listening before the connection event is raised, or the broadcast would be
  // missed.
  broadcast_log log({route("/devices/%s/bt/notification/connection_changed")});

  device.expect(reply::ok(with({0x00, 0x05}, {'P', 'h', 'o', 'n', 'e'})));  // name
  device.expect(reply::ok({0x00}));                                         // A2DP mute read
  device.expect(reply::ok());                                               // mute set again
  device.expect(reply::ok({0x02}));                                         // connected count
  device.expect(reply::ok(with({0x02}, a_bytes)));                          // connected index 1
  // The connected hosts are searched from the highest index down. Index 1 holds host a, so index 0
  // is read too, and its record gives host b the type MOBILE.
  device.expect(reply::ok(with({0x01}, b_bytes)));                          // connected index 0
  history.on_device_connection(host_b, true);
  EXPECT_EQ(sent(), (std::vector<call>{
                        {2, b_bytes}, {7, b_bytes}, {8, with(b_bytes, {0x01})}, {0, {}}, {1, {0x01}}, {1, {0x00}}}));
  ASSERT_TRUE(log.wait_for(route("/devices/%s/bt/notification/connection_changed"), 1));
  auto event = log.payloads<pw::ConnectionHistoryEvent>(route("/devices/%s/bt/notification/connection_changed"))[0];
  EXPECT_EQ(event.connected_device_num(), 2u);
  // True although the mute read above returned 0, because the mute was set again before the event
  // was built.
  EXPECT_TRUE(event.connection().muted());
  EXPECT_TRUE(event.connection().connected());
  EXPECT_EQ(event.connection().type(), pw::DeviceConnection::MOBILE);

  // A host leaving whose record cannot be collected is still reported.
  device.expect(reply::error(5));    // connection status
  // For a host that has left, the type comes from the paired list instead of the connected one:
  // count 1, then the record whose type byte 0x02 becomes PC.
  device.expect(reply::ok({0x01}));  // connected count
  device.expect(reply::ok({0x01}));  // paired count
  device.expect(reply::ok(with({0x02}, a_bytes)));
  history.on_device_connection(host_a, false);
  ASSERT_TRUE(log.wait_for(route("/devices/%s/bt/notification/connection_changed"), 2));
  // The log keeps the earlier event, so the second one is at index 1.
  event = log.payloads<pw::ConnectionHistoryEvent>(route("/devices/%s/bt/notification/connection_changed"))[1];
  EXPECT_FALSE(event.connection().connected());
  EXPECT_EQ(event.connected_device_num(), 1u);
  EXPECT_EQ(event.connection().type(), pw::DeviceConnection::PC);
}

// The dock: slot records are address, vid, pid, name length, name.
bytes slot_record(const bytes& address, std::uint16_t vid, std::uint16_t pid, const std::string& name) {
  bytes out = address;
  // Both ids go out high byte first: vid 0x1234 becomes 0x12, 0x34. The length is a single byte,
  // so a name may have at most 255 characters.
  out.insert(out.end(),
             {static_cast<std::uint8_t>(vid >> 8), static_cast<std::uint8_t>(vid), static_cast<std::uint8_t>(pid >> 8),
              static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(name.size())});
  out.insert(out.end(), name.begin(), name.end());
  return out;
}
// Builds nine bytes: the state, then the paired and the changed mask, each as four bytes with the
// highest first. Bit n stands for slot n, so paired = 0x9 means slots 0 and 3.
bytes pairing_state(std::uint8_t state, std::uint32_t paired, std::uint32_t changed) {
  auto be = [](std::uint32_t v) {
    return bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  };
  bytes out{state};
  for (auto b : be(paired)) out.push_back(b);
  for (auto b : be(changed)) out.push_back(b);
  return out;
}

// The dock reports its results as broadcasts, so this fixture records the state broadcasts from
// the start of each test.
class speakerphone : public host_endpoints {
 protected:
  void SetUp() override {
    host_endpoints::SetUp();
    log = std::make_unique<broadcast_log>(std::vector<std::string>{"/devices/BOX-1/bt_state"});
  }
  void TearDown() override {
    // The log is released while the router of the base fixture still exists.
    log.reset();
    host_endpoints::TearDown();
  }
  // Returns the states since SetUp in order of arrival. Nothing clears them, so later checks in a
  // test count the earlier states as well.
  std::vector<speaker::BTState> states() {
    std::vector<speaker::BTState> out;
    for (const auto& m : log->payloads<speaker>("/devices/BOX-1/bt_state")) out.push_back(m.state());
    return out;
  }
  // The request succeeds even when the dock refuses the work. Such a failure shows up only as a
  // state broadcast, so tests check states() after the command.
  void command(speaker::BTCommand c, int duration = 0) {
    speaker m;
    m.set_command(c);
    m.set_scan_duration(duration);
    EXPECT_EQ(ask(Message::SUBSCRIBE, route("/devices/%s/bt_command"), &m).result().code(), Result::SUCCESS);
  }
  const vortelpp_catalog catalog;
  std::unique_ptr<broadcast_log> log;  // the router is made in SetUp
};

TEST_F(speakerphone, the_slot_walk_reads_only_the_slots_whose_bit_is_set) {
  vortelpp::Feature0306iBTSpeakerPhone feature(device, 3);
  // The feature's loop reads the connection state once, then hands over the events.
  device.expect(reply::ok({0, 0, 0, 0, 0, 0, 0, 0}));
  feature.init();
  // The replies form one queue shared with the feature's loop. Waiting for the loop's read makes
  // sure that it has taken its reply before the constructor's reply is queued.
  ASSERT_TRUE(eventually([&] { return device.sent().size() == 1; }));
  sent();
  device.expect(reply::ok(pairing_state(0, 0, 0)));
  vortelpp_bt_speakerphone dock(feature, id, catalog, responder, worker);
  EXPECT_FALSE(dock.has_paired_device());
  sent();
  // Slots 0 and 2 connected, slot 1 paired only: slot 1 is not reported connected. The feature's
  // loop reads the newly connected slots for itself first, then the endpoint's walk reads.
  for (int reader = 0; reader < 2; ++reader) {
    device.expect(reply::ok(slot_record(a_bytes, 0x1234, 0x0001, "A")));
    device.expect(reply::ok(slot_record(b_bytes, 0x1234, 0x0002, "B")));
  }
  // The payload is two masks of four bytes, connected and changed. Both are 0x5, binary 101, so
  // bits 0 and 2 are set and slot 1 is not read.
  feature.onEvent(2, {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x05});
  // The queued task shows that the loop has done its own reads and handed the event over. Running
  // the worker earlier could mix the two readers' requests and replies.
  ASSERT_TRUE(eventually([&] { return worker.queued() == 1; }, std::chrono::seconds(5)));
  worker.run_all();
  EXPECT_EQ(sent(), (std::vector<call>{{12, {0x00}}, {12, {0x02}}, {12, {0x00}}, {12, {0x02}}}));
  ASSERT_TRUE(log->wait_for("/devices/BOX-1/bt_state", 2));
  EXPECT_EQ(states(), (std::vector<speaker::BTState>{speaker::CONNECTED, speaker::CONNECTED}));

  // Slot 0 now holds b, slot 2 is gone: lost a, found b, lost b.
  device.expect(reply::ok(slot_record(b_bytes, 0x1234, 0x0002, "B")));
  // Connected is now 0x1 and changed 0x5. Slot 0 was already connected, so the loop has no new
  // slot to read and the single reply goes to the endpoint's walk. Slot 2 is gone and is not read.
  feature.onEvent(2, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05});
  ASSERT_TRUE(eventually([&] { return worker.queued() == 1; }, std::chrono::seconds(5)));
  worker.run_all();
  // Two states from the first event and three from this one make five. A slot whose device was
  // exchanged gives a DISCONNECTED for the old one before the CONNECTED for the new one.
  ASSERT_TRUE(log->wait_for("/devices/BOX-1/bt_state", 5));
  EXPECT_EQ(states(), (std::vector<speaker::BTState>{speaker::CONNECTED, speaker::CONNECTED, speaker::DISCONNECTED,
                                                     speaker::CONNECTED, speaker::DISCONNECTED}));
}

TEST_F(speakerphone, a_dock_with_paired_slots_reports_them_once_at_construction) {
  vortelpp::Feature0306iBTSpeakerPhone feature(device, 3);
  // Atomic because the handler may run on a thread of the router while the test polls the counter.
  std::atomic<int> pair_info_sets{0};
  // The handler has to be in place before the dock is constructed, since the constructor triggers
  // the message.
  routes().add_handler(
      false, this, Message::SET, "/internal/devices/BOX-1/headset_pair_info",
      [&](std::shared_ptr<hvx::router::request> r) {
        ++pair_info_sets;
        return r->complete_success();
      },
      nullptr);
  // Paired mask 0x3 means slots 0 and 1, so two slot records follow. Each slot gets its own PAIRED
  // broadcast, while the pair info is awaited as one message.
  device.expect(reply::ok(pairing_state(0, 0x3, 0x3)));
  device.expect(reply::ok(slot_record(a_bytes, 1, 1, "A")));
  device.expect(reply::ok(slot_record(b_bytes, 1, 2, "B")));
  vortelpp_bt_speakerphone dock(feature, id, catalog, responder, worker);
  EXPECT_TRUE(dock.has_paired_device());
  ASSERT_TRUE(log->wait_for("/devices/BOX-1/bt_state", 2));
  EXPECT_EQ(states(), (std::vector<speaker::BTState>{speaker::PAIRED, speaker::PAIRED}));
  EXPECT_TRUE(eventually([&] { return pair_info_sets == 1; }));
  // The handler refers to the local counter, so it must be removed before the counter goes out of
  // scope.
  routes().remove_handlers(this);
}

TEST_F(speakerphone, pair_scans_and_times_out_without_a_connection) {
  vortelpp::Feature0306iBTSpeakerPhone feature(device, 3);
  device.expect(reply::ok(pairing_state(0, 0, 0)));
  vortelpp_bt_speakerphone dock(feature, id, catalog, responder, worker);
  sent();
  // Already connected: PAIRED at once, no scan.
  device.expect(reply::ok({0, 0, 0, 1, 0, 0, 0, 0}));
  // The queued connected mask is 1, so slot 0 counts as connected and only that read (function 2)
  // is sent.
  command(speaker::PAIR, 1);
  EXPECT_EQ(sent(), (std::vector<call>{{2, {}}}));
  ASSERT_TRUE(log->wait_for("/devices/BOX-1/bt_state", 1));
  EXPECT_EQ(states().back(), speaker::PAIRED);

  // PAIR works in three steps, each with its reply: read the connected mask, cancel a running
  // scan, start the new one.
  device.expect(reply::ok({0, 0, 0, 0, 0, 0, 0, 0}));
  device.expect(reply::ok());       // cancel
  device.expect(reply::ok());       // scan
  // 0x10001 & 0xFFFF is 1, sent as 0x00, 0x01. Without the masking, the scan time would not fit
  // into the two bytes.
  command(speaker::PAIR, 0x10001);  // the low 16 bits: 1 s
  EXPECT_EQ(sent(), (std::vector<call>{{2, {}}, {8, {0x00}}, {5, {0x00, 0x01}}}));
  // The dock scans: the check is armed for the scan's second.
  feature.onEvent(3, pairing_state(2, 0, 0));
  ASSERT_TRUE(eventually([&] { return worker.queued() == 1; }, std::chrono::seconds(5)));
  worker.run_all();
  // The timeout check becomes a task only once the second has passed, and this worker has no
  // thread of its own, so the queue is run again on each poll. The second state joins the PAIRED
  // from the first command.
  ASSERT_TRUE(eventually(
      [&] {
        worker.run_all();
        return states().size() == 2;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(states().back(), speaker::TIMEOUT);

  // A refused scan: ERROR_STATE.
  device.expect(reply::ok({0, 0, 0, 0, 0, 0, 0, 0}));
  device.expect(reply::ok());
  device.expect(reply::error(5));
  // The command itself still succeeds; the refused scan is seen only in the third state.
  command(speaker::PAIR, 30);
  ASSERT_TRUE(log->wait_for("/devices/BOX-1/bt_state", 3));
  EXPECT_EQ(states().back(), speaker::ERROR_STATE);
  sent();
}

TEST_F(speakerphone, unpair_stops_at_the_first_slot_the_dock_refuses) {
  vortelpp::Feature0306iBTSpeakerPhone feature(device, 3);
  device.expect(reply::ok(pairing_state(0, 0, 0)));
  vortelpp_bt_speakerphone dock(feature, id, catalog, responder, worker);
  sent();
  // Paired mask 0x9 names slots 0 and 3. For each, the slot record is read (function 12) and then
  // the slot is unpaired (function 11), so four replies are needed.
  device.expect(reply::ok(pairing_state(0, 0x9, 0)));
  device.expect(reply::ok(slot_record(a_bytes, 1, 1, "A")));
  device.expect(reply::ok());
  device.expect(reply::ok(slot_record(b_bytes, 1, 2, "B")));
  device.expect(reply::ok());
  command(speaker::UNPAIR);
  EXPECT_EQ(sent(), (std::vector<call>{{3, {}}, {12, {0x00}}, {11, {0x00}}, {12, {0x03}}, {11, {0x03}}}));
  EXPECT_TRUE(states().empty()) << "the dock's pairing events report it";

  device.expect(reply::ok(pairing_state(0, 0x9, 0)));
  device.expect(reply::ok(slot_record(a_bytes, 1, 1, "A")));
  device.expect(reply::error(5));
  command(speaker::UNPAIR);
  // Slot 3 is still in the mask, but after the refusal for slot 0 it is neither read nor unpaired.
  EXPECT_EQ(sent(), (std::vector<call>{{3, {}}, {12, {0x00}}, {11, {0x00}}}));
  ASSERT_TRUE(log->wait_for("/devices/BOX-1/bt_state", 1));
  EXPECT_EQ(states(), (std::vector<speaker::BTState>{speaker::ERROR_STATE}));

  speaker wrong;
  // A command the endpoint does not act on is answered with SUCCESS and sends nothing to the dock.
  wrong.set_command(speaker::CONNECT);
  EXPECT_EQ(ask(Message::SUBSCRIBE, route("/devices/%s/bt_command"), &wrong).result().code(), Result::SUCCESS);
  EXPECT_TRUE(sent().empty());
  // A payload of another message type cannot be unpacked as a speakerphone request, which gives an
  // error text instead of a silent success.
  const pw::DeviceConnection other;
  EXPECT_EQ(ask(Message::SUBSCRIBE, route("/devices/%s/bt_command"), &other).result().what(),
            "wrong format of speakerphone request");
}

// Languages: number n is language n + 1.
class voice_prompt : public host_endpoints {
 protected:
  // Builds an endpoint whose available languages come from the given codes. It gets no firmware
  // setup, so tests that need an installation must build their own endpoint.
  std::unique_ptr<vpp_voice_prompt> make(std::vector<std::string> codes) {
    vortelpp_nameplate plate;
    plate.prompt_languages = std::move(codes);
    voice_prompt_services services;
    services.language_type_from_code = [](const std::string& code) {
      if (code == "fr") return hvx::protocol::updates::LANGUAGE_FRENCH;
      if (code == "de") return hvx::protocol::updates::LANGUAGE_GERMAN;
      return hvx::protocol::updates::LANGUAGE_UNKNOWN;
    };
    return std::make_unique<vpp_voice_prompt>(id, "1.2.10", plate, &device, feature, responder, worker, nullptr,
                                              services);
  }
  // Each call sends two requests, the installed mask (function 4) and the current language
  // (function 1), so two replies have to be queued before it.
  pd::LanguagePackList list() {
    pd::LanguagePackList out;
    EXPECT_TRUE(ask(Message::GET, route("/devices/%s/language_pack/available_list")).payload().UnpackTo(&out));
    return out;
  }
  // Built from the base fixture's device, which is constructed earlier. The endpoints are locals
  // of the tests and so are gone before it.
  vortelpp::Feature0109iEarcon feature{device, 3};
};

// Mask 0x5 has bits 0 and 2 set: number 0 is language 1, English (US), and number 2 is language 3,
// Spanish. The current number 2 marks Spanish as selected.
TEST_F(voice_prompt, the_list_marks_installed_and_selected_languages_after_the_available_ones) {
  const auto endpoint = make({"fr", "de"});
  device.expect(reply::ok({0x00, 0x00, 0x00, 0x05}));  // numbers 0 and 2
  device.expect(reply::ok({0x02}));
  const auto packs = list();
  ASSERT_EQ(packs.language_pack_list_size(), 4);
  using L = hvx::protocol::updates::LanguageType;
  const std::vector<std::tuple<L, bool, bool>> expected{{hvx::protocol::updates::LANGUAGE_FRENCH, false, false},
                                                        {hvx::protocol::updates::LANGUAGE_GERMAN, false, false},
                                                        {hvx::protocol::updates::LANGUAGE_ENGLISH_US, true, false},
                                                        {hvx::protocol::updates::LANGUAGE_SPANISH, true, true}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(packs.language_pack_list(i).language(), std::get<0>(expected[i])) << i;
    EXPECT_EQ(packs.language_pack_list(i).installed(), std::get<1>(expected[i])) << i;
    EXPECT_EQ(packs.language_pack_list(i).selected(), std::get<2>(expected[i])) << i;
  }
  EXPECT_EQ(sent(), (std::vector<call>{{4, {}}, {1, {}}}));
}

TEST_F(voice_prompt, an_installed_language_is_selected_on_the_headset_and_others_are_refused) {
  const auto endpoint = make({});
  device.expect(reply::ok({0x00, 0x00, 0x00, 0x09}));  // numbers 0 and 3
  device.expect(reply::error(5));                      // current unreadable: logged, kept
  // This call is also preparation: the endpoint remembers the installed numbers from it, and the
  // SET below sends no new read of the mask.
  const auto packs = list();
  EXPECT_EQ(packs.language_pack_list_size(), 2) << "no codes: installed languages only";
  sent();
  pd::LanguagePack wanted;
  wanted.set_language(hvx::protocol::updates::LANGUAGE_GERMAN);
  device.expect(reply::ok());
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/language_pack/set"), &wanted).result().code(), Result::SUCCESS);
  // German is language 4, so number 3 is sent, the bit that 0x9 has set next to bit 0.
  EXPECT_EQ(sent(), (std::vector<call>{{0, {0x03}}}));
  // Dutch is neither installed nor offered by a code, so it is refused from the remembered list
  // without asking the headset.
  wanted.set_language(hvx::protocol::updates::LANGUAGE_DUTCH);
  const auto missing = ask(Message::SET, route("/devices/%s/language_pack/set"), &wanted);
  EXPECT_EQ(missing.result().code(), Result::FAULTED);
  EXPECT_EQ(missing.result().what(), "Language not available");
  EXPECT_TRUE(sent().empty());
}

TEST_F(voice_prompt, language_changes_of_known_numbers_are_broadcast) {
  const auto endpoint = make({});
  broadcast_log log({"/devices/BOX-1/earcon/notification"});
  // Number 11 has no known language and must give no broadcast. It is sent first, so when the
  // broadcast for number 10 (language 11, Portuguese) arrives, the unknown one has already been
  // handled.
  feature.onEvent(0, {11});
  feature.onEvent(0, {10});
  worker.run_all();
  ASSERT_TRUE(log.wait_for("/devices/BOX-1/earcon/notification", 1));
  const auto changes = log.payloads<pd::LanguagePack>("/devices/BOX-1/earcon/notification");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].language(), hvx::protocol::updates::LANGUAGE_PORTUGUESE);
}

}  // namespace
}  // namespace hvx::devices::endpoint_testing

namespace hvx::devices::endpoint_testing {
namespace {

// A language service that offers French at once and never delivers a pack file.
class french_only : public hvx::pipeline::LanguagePipeline {
 public:
  // The callback runs before this returns, so the packs are known as soon as the task that asks
  // for the manifest has run.
  bool download_manifest(const std::string&, const std::string&, const std::string&,
                         manifest_callback callback) override {
    pd::LanguagePackList list;
    auto* pack = list.add_language_pack_list();
    pack->set_language(hvx::protocol::updates::LANGUAGE_FRENCH);
    pack->set_version("2.0");
    callback(true, list, 0);
    return true;
  }
  // The callback is never called, so an installation that gets this far stays pending and the test
  // sees only how it was started.
  void download_binary(const pd::LanguagePack&, pack_callback) override {}
  void cancel() override {}
};

class silent_reporter : public hvx::updates::transfer_reporter {
 public:
  void report_progress(int, int) override {}
  void report_success() override {}
  void report_failure(const std::string&) override {}
};

TEST_F(voice_prompt, a_language_not_installed_goes_to_the_controller_unless_another_update_holds_the_setup) {
  // Declared before the endpoint, which keeps a pointer to it, so that it is destroyed after the
  // endpoint.
  hvx::worker_testing::fake_fw_setup setup;
  vortelpp_nameplate plate;
  plate.prompt_languages = {"fr"};
  voice_prompt_services services;
  services.language_type_from_code = [](const std::string&) { return hvx::protocol::updates::LANGUAGE_FRENCH; };
  services.controller.make_pipeline = [] { return std::make_unique<french_only>(); };
  services.controller.make_reporter = [](const std::string&, hvx::router::protobuf_responder&) {
    return std::make_unique<silent_reporter>();
  };
  // An empty job means that no timer runs and nothing can expire during the test.
  services.controller.make_expiry_handler = [](std::int64_t, std::function<void()>) {
    return std::unique_ptr<hvx::util::async_job>();
  };
  vpp_voice_prompt endpoint(id, "target", plate, &device, feature, responder, worker, &setup, services);
  worker.run_all();  // the manifest's packs replace the catalog's

  device.expect(reply::ok({0x00, 0x00, 0x00, 0x01}));  // English (US) installed
  device.expect(reply::ok({0x00}));
  const auto packs = list();
  ASSERT_EQ(packs.language_pack_list_size(), 2);
  // The catalog's code alone would also list French. The version shows that the entry comes from
  // the manifest.
  EXPECT_EQ(packs.language_pack_list(0).version(), "2.0") << "the manifest's pack";
  EXPECT_FALSE(packs.language_pack_list(0).installed());
  sent();

  pd::LanguagePack french;
  french.set_language(hvx::protocol::updates::LANGUAGE_FRENCH);
  // While the setup takes no tasks, the installation is turned down with CONFLICT and leaves no
  // event, as the count of one further down shows.
  setup.refuse_tasks = true;
  const auto refused = ask(Message::SET, route("/devices/%s/language_pack/set"), &french);
  EXPECT_EQ(refused.result().code(), Result::CONFLICT);
  EXPECT_EQ(refused.result().what(), "Another FWU in progress");
  setup.refuse_tasks = false;
  // SUCCESS here means that the installation was handed over, not that it is finished: the pack
  // file never arrives.
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/language_pack/set"), &french).result().code(), Result::SUCCESS);
  ASSERT_EQ(setup.events().size(), 1u);
  // rfind with position 0 matches only at the start of the text, so this checks the prefix and
  // leaves the rest of the event open.
  EXPECT_EQ(setup.events()[0].rfind("run BOX-1 ", 0), 0u) << setup.events()[0];
  EXPECT_TRUE(sent().empty()) << "the headset is not asked to select it";
  // Tasks still queued run here, while the endpoint and the setup are alive.
  worker.run_all();
}

}  // namespace
}  // namespace hvx::devices::endpoint_testing
