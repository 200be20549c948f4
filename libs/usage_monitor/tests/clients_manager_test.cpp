// The clients managers on a clock that moves only when the test says so:
// what is reported, when, and what is logged, for the ways devices blink and
// clients come and go.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "clients_manager.h"
#include "config.h"
#include "device_monitor.h"

namespace hdm {
namespace {

// Drives the camera and microphone managers on a hand-moved clock and compares the exact sequence
// of state reports, and at times a log line, with what each case expects. The bench hooks the
// process-wide `Config` and `Logger` callbacks and turns what they deliver into strings; a
// scenario's steps then switch devices, add and remove clients and advance the clock. Nothing
// comes due between steps unless a step waits, so the order and length of the waits are part of
// each case. The last tests leave the clock aside and check how device facts and client lists are
// built.
struct bench {
  // Declared before the managers, which are constructed with it; it is therefore also destroyed
  // after them.
  manual_timer_queue clock;
  CameraClientsManager cameras{clock};
  MicrophoneClientsManager microphones{clock};
  std::vector<std::string> reports;  // "<uid> on|off [pids]"
  std::vector<std::string> lines;    // "<function> <message>"

  bench() {
    // Each bench starts on release 26, so a test that wants another release must set it after
    // constructing the bench.
    Config::instance().set_release_for_tests(26, false);
    Config::instance().setOnDeviceStateChange([this](const HDMDevicePtr& d) {
      std::string text = d->uniqueID + (d->isRunning() ? " on [" : " off [");
      auto clients = d->clients();
      for (std::size_t i = 0; i < clients.size(); ++i) text += (i ? "," : "") + std::to_string(clients[i].pid);
      reports.push_back(text + "]");
    });
    Logger::instance().setOnLogCallback([this](std::uint64_t, const char* fn, const std::string& m) {
      lines.push_back(std::string(fn) + " " + m);
    });
  }
  // The callbacks capture `this` and sit in objects that outlive the bench, so they are cleared
  // before `reports` and `lines` go away.
  ~bench() {
    Config::instance().setOnDeviceStateChange(nullptr);
    Logger::instance().setOnLogCallback(nullptr);
  }
  static capture_device camera(const std::string& uid, bool running = false) {
    capture_facts f;
    f.uniqueID = uid;
    f.localizedName = "Cam " + uid;
    f.transport = "usb ";
    f.running = running;
    return wrap(f);
  }
  static HDMClientPtr client(int pid) { return std::make_shared<HDMClient>(pid, "p" + std::to_string(pid), "/bin/p"); }
  void cams(std::vector<capture_device> list) { cameras.initializeWithCameras(list); }
  void on(const std::string& uid) { cameras.turnOn(uid); }
  void off(const std::string& uid) { cameras.turnOff(uid); }
  // No device is named here, so the manager has to work out by itself which camera the client
  // belongs to.
  void attribute(int pid) { cameras.addClient(client(pid), std::nullopt); }
  void leave(int pid) { cameras.removeClientWithPID(pid); }
  void wait(double seconds) { clock.advance(seconds); }
  // Looks for a part of a line, so a scenario may give just the telling piece of a message.
  bool logged(const std::string& text) const {
    for (auto const& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

struct scenario {
  const char* name;
  std::function<void(bench&)> steps;
  std::vector<std::string> reports;
  const char* line;  // a log line that must appear, or null
};

class clients_manager : public ::testing::TestWithParam<scenario> {};

TEST_P(clients_manager, reports_what_held_for_its_time) {
  bench b;
  GetParam().steps(b);
  // The whole list is compared, in order: a report too many, too few or out of turn fails the
  // scenario.
  EXPECT_EQ(b.reports, GetParam().reports);
  if (GetParam().line) {
    EXPECT_TRUE(b.logged(GetParam().line)) << ::testing::PrintToString(b.lines);
  }
}

const scenario scenarios[] = {
    {"on_and_off_within_a_second_reports_nothing_and_clears_its_clients",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.on("A");
       b.attribute(11);
       b.wait(0.5);
       b.off("A");
       // Three seconds outlast both the one-second hold on a change and the two-second wait of a
       // client, so a late report would show up here.
       b.wait(3);
       EXPECT_TRUE(b.cameras.deviceWithUniqueID("A")->clients().empty());
     },
     {}, "-[AVClientsManager turnOffDevice:] [A] Cam A {state: 0, running: NO, clients: [PID=11 p11]} ON->OFF blinking is IGNORED"},
    {"off_and_on_within_a_second_keeps_the_clients_and_reports_nothing_more",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.on("A");
       b.attribute(11);
       // Long enough for the on to be reported with client 11; the off that follows lasts 0.5 s
       // and must leave no trace in the reports.
       b.wait(1.5);
       b.off("A");
       b.wait(0.5);
       b.on("A");
       b.wait(3);
     },
     {"A on [11]"}, "OFF->ON blinking is IGNORED"},
    {"off_and_on_again_while_another_client_waits_reports_off_at_once_then_on_with_the_waiting_one",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.on("A");
       b.attribute(11);
       b.wait(1.5);
       b.off("A");
       b.attribute(12);  // no device on: it waits
       b.wait(0.2);
       // The off has held for 0.2 s only, but client 12 is waiting, so this is taken as a new use:
       // the off is reported now with client 11, and the on after its own second with client 12.
       b.on("A");
       b.wait(1.1);
     },
     {"A on [11]", "A off [11]", "A on [12]"}, "OFF->ON blinking caused by PID=12 p12"},
    {"a_client_with_no_device_on_is_dropped_after_two_seconds",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.attribute(11);
       b.wait(1.9);
       // Checked at 1.9 s and, through the expected line, at 2.1 s, which brackets the two-second
       // limit from both sides.
       EXPECT_FALSE(b.logged("IGNORED"));
       b.wait(0.2);
     },
     {}, "PID=11 p11 is IGNORED, 0 running devices"},
    {"a_waiting_client_moves_to_the_next_device_that_comes_on",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.attribute(11);
       b.wait(1.0);
       b.on("A");
       // The device has now been on for exactly 1.0 s and the client is 2.0 s old; the on must be
       // reported within this wait, with the client already moved to the device.
       b.wait(1.0);
     },
     {"A on [11]"}, nullptr},
    {"with_two_devices_on_a_waiting_client_is_dropped",
     [](bench& b) {
       b.cams({b.camera("A"), b.camera("B")});
       b.on("A");
       b.attribute(11);  // placed at once on A, which has none
       b.on("B");
       b.attribute(12);  // and on B
       b.attribute(13);  // none is free: it waits
       b.wait(2.1);
     },
     {"A on [11]", "B on [12]"}, "PID=13 p13 is IGNORED, 2 running devices"},
    {"with_exactly_one_device_on_a_waiting_client_joins_it",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.on("A");
       b.attribute(11);
       // Lets the on go out with client 11 alone, so that client 12 joining later is seen as a
       // second on report of the same device.
       b.wait(1.1);
       b.attribute(12);
       b.wait(2.1);
     },
     {"A on [11]", "A on [11,12]"}, "PID=12 p12 => [A] Cam A"},
    {"the_only_client_leaving_is_reported_with_the_later_off_which_still_lists_it",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.on("A");
       b.attribute(11);
       b.wait(1.1);
       // Client 11 was the last one, so its leaving gives no "A on []"; the device is just
       // expected to go off. The off report still lists 11, and the list is empty once that report
       // is out.
       b.leave(11);
       b.wait(0.5);
       b.off("A");
       b.wait(1.1);
       EXPECT_TRUE(b.cameras.deviceWithUniqueID("A")->clients().empty());
     },
     {"A on [11]", "A off [11]"}, "is expected to be turned off"},
    {"a_client_of_a_camera_going_off_is_copied_to_a_camera_on_without_one",
     [](bench& b) {
       b.cams({b.camera("A"), b.camera("B")});
       b.on("B");
       b.attribute(12);
       b.wait(1.1);
       b.on("A");
       // Camera A is reported on with no clients, which makes it the one that can take over client
       // 12 when B goes off. The copy is reported on A before B's off, and B's off still lists 12.
       b.wait(1.1);
       b.off("B");
       b.wait(1.1);
     },
     {"B on [12]", "A on []", "A on [12]", "B off [12]"}, "Client is reassigned from [B] Cam B"},
    {"the_only_device_found_running_takes_the_first_snapshots_clients",
     [](bench& b) {
       // A camera already running when the list is given is reported without any wait, and without
       // clients since none are known yet.
       b.cams({b.camera("A", true)});
       // Both clients arrive in one snapshot and give one report, not one each.
       b.cameras.processClients({b.client(11), b.client(12)});
     },
     {"A on []", "A on [11,12]"}, nullptr},
    {"a_device_reported_running_gives_a_last_report_when_removed",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.on("A");
       b.attribute(11);
       b.wait(1.1);
       // No turn-off came before and the clock does not move afterwards, so the last off report
       // has to come from the removal itself.
       b.cameras.removeDevice("A");
     },
     {"A on [11]", "A off [11]"}, nullptr},
    {"a_client_attributed_again_while_it_waits_is_decided_at_once",
     [](bench& b) {
       b.cams({b.camera("A")});
       b.attribute(11);
       b.attribute(11);
       // The clock stays where it is, so only what is due at this very moment can run; the
       // two-second wait has not passed.
       b.wait(0);
     },
     {}, "PID=11 p11 is IGNORED, 0 running devices"},
    // Where the system names each client's device.
    {"a_named_client_seen_before_its_device_runs_waits_for_it_and_comes_on_with_it",
     [](bench& b) {
       b.cameras.set_devices_named(true);
       b.cams({b.camera("A"), b.camera("B")});
       // B is not on yet, so the client is kept for it; A comes on first and must still be
       // reported with an empty list.
       b.cameras.addClient(b.client(11), std::string("B"));
       b.on("A");
       b.on("B");
       b.wait(1.1);
     },
     {"A on []", "B on [11]"}, nullptr},
    {"a_named_client_goes_to_its_device_and_leaves_it_alone",
     [](bench& b) {
       b.cameras.set_devices_named(true);
       b.cams({b.camera("A"), b.camera("B")});
       b.on("A");
       b.on("B");
       b.wait(1.1);
       // The on reports are already out, so from here each added or removed client of B gives its
       // own report at once, and A's list stays empty.
       b.cameras.addClient(b.client(11), std::string("B"));
       b.cameras.addClient(b.client(12), std::string("B"));
       b.cameras.removeClientWithPID(11, "B");
       b.off("A");
       b.wait(1.1);
     },
     {"A on []", "B on []", "B on [11]", "B on [11,12]", "B on [12]", "A off []"}, nullptr},
    {"open_and_closed_within_a_second_reports_nothing",
     [](bench& b) {
       b.cameras.set_devices_named(true);
       b.cams({b.camera("A")});
       // The client is known before the camera is on and gone before it is off; with only 0.4 s
       // between, neither the device nor its client is reported.
       b.cameras.addClient(b.client(11), std::string("A"));
       b.on("A");
       b.wait(0.4);
       b.cameras.removeClientWithPID(11, "A");
       b.off("A");
       b.wait(3);
     },
     {}, "ON->OFF blinking is IGNORED"},
};

// The scenario's name becomes the test's name, so it has to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(blink_filter, clients_manager, ::testing::ValuesIn(scenarios),
                         [](auto const& info) { return std::string(info.param.name); });

// A Bluetooth microphone that the books have off and that reports a turn-off
// on macOS 13 or older is taken to have come on.
TEST(microphones, a_bluetooth_microphone_turned_off_while_off_is_turned_on_on_older_releases) {
  for (std::uint64_t release : {13u, 26u}) {
    bench b;
    // Has to follow the bench, whose constructor sets release 26.
    Config::instance().set_release_for_tests(release, false);
    capture_facts f;
    f.uniqueID = "mic";
    f.localizedName = "Headset";
    f.transport = "blue";
    f.media = HDMDeviceTypeAudioInput;
    auto const mic = wrap(f);
    b.microphones.initializeWithMicrophones({mic});
    b.microphones.turnOffMicrophone(mic);
    b.wait(1.1);
    EXPECT_EQ(b.reports, release == 13 ? std::vector<std::string>{"mic on []"} : std::vector<std::string>{})
        << release;
  }
  // The bench's destructor leaves the release as it is, so it is put back for the tests that
  // follow.
  Config::instance().set_release_for_tests(26, false);
}

// What the records are made of, by the capture device's facts.
TEST(records, connection_types_usb_identity_and_wrapper_kinds_follow_the_devices_facts) {
  struct row {
    const char* name;
    const char* uid;
    const char* transport;
    HDMDeviceType media;
    HDMConnectionType connection;
    bool usb_info;
    bool builtin;
    bool never_running;
  };
  // The USB identity is read from the end of the hex number: four digits of product, four of
  // vendor, the rest location. Too few digits or a non-hex one give none. The name can outweigh
  // the transport, as "FineCam" on "usb " counts as virtual yet keeps its USB identity, while
  // "FaceTime USB" is not built in because its transport is not "bltn".
  const row rows[] = {
      {"Cadro Cam", "0x21000001234ABCD", "usb ", HDMDeviceTypeVideoInput, HDMConnectionTypeUSB, true, false, false},
      {"Short", "0x123456", "usb ", HDMDeviceTypeVideoInput, HDMConnectionTypeUSB, false, false, false},
      {"Not hex", "0x2100000zz345678", "usb ", HDMDeviceTypeVideoInput, HDMConnectionTypeUSB, false, false, false},
      {"FineCam", "0x21000001234ABCD", "usb ", HDMDeviceTypeVideoInput, HDMConnectionTypeVirtual, true, false, true},
      {"iGlasses", "x", "usb ", HDMDeviceTypeVideoInput, HDMConnectionTypeVirtual, false, false, false},
      {"My VIRTUAL cam", "x", "usb ", HDMDeviceTypeVideoInput, HDMConnectionTypeVirtual, false, false, false},
      {"FaceTime HD Camera", "x", "bltn", HDMDeviceTypeVideoInput, HDMConnectionTypeBuiltIn, false, true, false},
      {"FaceTime USB", "x", "usb ", HDMDeviceTypeVideoInput, HDMConnectionTypeUSB, false, false, false},
      {"Mic", "BuiltInMicrophoneDevice", "bltn", HDMDeviceTypeAudioInput, HDMConnectionTypeBuiltIn, false, true, false},
      {"Mic", "BuiltInMicrophoneDevice", "usb ", HDMDeviceTypeAudioInput, HDMConnectionTypeUSB, false, false, false},
      {"Headset", "00-1B", "blue", HDMDeviceTypeAudioInput, HDMConnectionTypeBluetooth, false, false, false},
      {"Other", "x", "thun", HDMDeviceTypeAudioInput, HDMConnectionTypeOther, false, false, false},
  };
  for (auto const& r : rows) {
    capture_facts f;
    f.localizedName = r.name;
    f.uniqueID = r.uid;
    f.transport = r.transport;
    f.media = r.media;
    // Set for each row, so that a device marked `never_running` shows that `wrap` drops the flag.
    f.running = true;
    auto const d = wrap(f);
    EXPECT_EQ(d.facts.connectionType, r.connection) << r.name;
    EXPECT_EQ(d.facts.usbInfo.has_value(), r.usb_info) << r.name;
    EXPECT_EQ(d.facts.builtin, r.builtin) << r.name << " " << r.transport;
    EXPECT_EQ(d.never_running, r.never_running) << r.name;
    if (r.never_running) {
      EXPECT_FALSE(d.running) << r.name;
    }
  }
  capture_facts f;
  f.uniqueID = "0x21000001234ABCD";
  f.transport = "usb ";
  auto const d = wrap(f);
  ASSERT_TRUE(d.facts.usbInfo);
  // 0x21000001234ABCD splits into 2100000, 1234 and ABCD.
  EXPECT_EQ(d.facts.usbInfo->locationID, 0x2100000u);
  EXPECT_EQ(d.facts.usbInfo->vendorID, 0x1234u);
  EXPECT_EQ(d.facts.usbInfo->productID, 0xABCDu);
  EXPECT_EQ(d.facts.usbInfo->serialNr, "") << "no such device here";
}

// A device's client list is a copy; equal clients are one client.
TEST(records, clients_are_copies_and_one_per_pid) {
  HDMDevice d(HDMDeviceFacts{"u", "m", "n", "maker", HDMDeviceTypeVideoInput, HDMConnectionTypeUSB, std::nullopt, false});
  d.addClient(HDMClient(5, "a", "/a"));
  d.addClient(HDMClient(5, "b", "/b"));
  auto first = d.clients();
  d.addClient(HDMClient(6, "c", "/c"));
  // The copy was taken before client 6 came and stays at one entry. The second client with PID 5
  // was not added, and the first one's name "a" is kept.
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "a");
  EXPECT_EQ(d.clients().size(), 2u);
  EXPECT_EQ(d.description(), "[u] n {state: 0, running: NO, clients: [PID=5 a, PID=6 c]}");
}

}  // namespace
}  // namespace hdm
