// The camera's HID side channels through the HID transport on a fake HID layer: which
// reports become which broadcasts on the notification route, and how the auto-framing
// record is arbitrated with other applications.
#include "agent/devices/rerazu/camera/camera_side_channels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "camera_device_rig.h"
#include "camera_test_support.h"
#include "uvc/keenframe_record.h"

namespace hvx::camera_testing {
namespace {

namespace ds = hvx::devices::device_settings;
using channel = hvx::devices::camera_side_channel;
using hvx::devices::camera_persistence;
using hvx::devices::camera_side_channels;
using hvx::devices::device_key;
using hvx::protocol::devices::Rerazu;
using ::testing::IsEmpty;
namespace ids = unit_ids;

constexpr std::uint8_t app_record = 1;
constexpr char app_path[] = "hid:app";
constexpr char crop_path[] = "hid:crop";
constexpr char button_path[] = "hid:button";

// Builds a full 32-byte app settings report: id 0x0A, the source byte, then the body padded with
// zeros. Two bytes are header, so a body holds at most 30 bytes and resize would cut a longer one.
// The tests use source 1 for an auto-framing record and source 3 for setting entries.
std::vector<std::uint8_t> app_report(std::uint8_t source, std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> r{0x0A, source};
  r.insert(r.end(), body.begin(), body.end());
  r.resize(32, 0);
  return r;
}

// A record another application wrote: valid, with its own code and priority.
std::vector<std::uint8_t> their_record(std::uint8_t priority, std::uint8_t enabled = 1) {
  // Byte 4 carries the priority and byte 5 the writer's code. Code 2 stands for the other
  // application, while the suite writes 1 there. Byte 0 must not be zero, or the record counts for
  // nothing whatever its priority.
  return {1, enabled, 2, 0, priority, 2};
}

// Reports travel in two steps here: the fake HID layer hands them to the channels, which queue a
// task, and nothing is decoded until the test runs the manual worker. That lets a test act between
// the arrival of a report and its handling.
class side_channels_test : public camera_parts_test {
 protected:
  void SetUp() override {
    camera_parts_test::SetUp();
    host.id = "!AbCdEf0123456789";  // a camera without a serial is keyed by its native id
    host.serial = "!AbCdEf0123456789";
  }
  // The channels go first, while the worker, the HID layer and the camera parts they were built on
  // still exist. The base class takes its own parts down last.
  void TearDown() override {
    channels.reset();
    listener.reset();
    camera_parts_test::TearDown();
  }

  // Not part of SetUp, so that a test can first store settings or prepare the camera's answers.
  // The listener hears only this camera's notification path.
  void open() {
    open_camera();
    channels = std::make_unique<camera_side_channels>(host, persistence, worker, hid);
    listener = std::make_unique<settings_listener>(std::vector<std::string>{notification_path()});
  }
  // Usage page and usage choose the channel together: 0xFF00 serves both the stream status with
  // usage 1 and the button with usage 4, so the page alone would not tell them apart.
  void open_all() {
    channels->on_arrival(side_channel_record(0xFF01, 1, app_path));
    channels->on_arrival(side_channel_record(0xFF00, 1, crop_path));
    channels->on_arrival(side_channel_record(0xFF00, 4, button_path));
  }
  std::string notification_path() const { return "/devices/" + host.id + "/uvc_settings/notification"; }

  // Delivers the report on the channel's HID device and runs what reached the worker.
  void report(const char* path, std::vector<std::uint8_t> data) {
    // A failed ASSERT leaves only this helper, not the calling test, so later expectations still
    // run and may fail as a consequence. Malformed reports must reach the worker too, since they
    // are rejected there and not on delivery.
    ASSERT_TRUE(hid->deliver(path, std::move(data)));
    ASSERT_TRUE(worker.wait_for_tasks(1));
    worker.run_all();
  }
  // Returns a copy of everything heard since open(), not only what the last report caused.
  std::vector<settings_listener::entry> heard() { return listener->entries(); }
  // Members are destroyed in reverse order, so the worker and the HID layer have to stay declared
  // before the channels that use them.
  manual_worker worker;
  std::shared_ptr<fake_hid_service> hid = std::make_shared<fake_hid_service>();
  std::unique_ptr<camera_side_channels> channels;
  std::unique_ptr<settings_listener> listener;
};

TEST_F(side_channels_test, each_arrival_opens_the_channel_its_usage_names) {
  open();
  // A usage page that belongs to no channel is logged, and the arrivals after it are handled as
  // usual.
  channels->on_arrival(side_channel_record(0xFF02, 1, "hid:other"));
  EXPECT_EQ(count_log("Unknown UsagePage and/or Usage for HID device [" + host.id + "]"), 1);
  open_all();
  EXPECT_TRUE(channels->is_open(channel::app_settings));
  EXPECT_TRUE(channels->is_open(channel::dynamic_crop));
  EXPECT_TRUE(channels->is_open(channel::button));
  EXPECT_EQ(count_log("Camera stream status HID arrival [" + host.id + "]"), 1);

  // The usage decides, not the path: a second device for an occupied channel is turned away and
  // never connected.
  channels->on_arrival(side_channel_record(0xFF00, 4, "hid:second-button"));
  EXPECT_EQ(count_log("Camera button HID device already present [" + host.id + "]"), 1);
  EXPECT_FALSE(hid->is_connected("hid:second-button"));
  EXPECT_TRUE(hid->is_connected(button_path)) << "the open channel stays";

  channels->close();
  EXPECT_FALSE(channels->is_open(channel::button));
  EXPECT_FALSE(hid->is_connected(button_path));
}

// Unlike a refused reader thread, a refused open is followed here by a new arrival, and the same
// record then opens the channel.
TEST_F(side_channels_test, a_channel_that_cannot_be_opened_stays_closed_until_its_next_arrival) {
  open();
  hid->refuse_open = true;
  channels->on_arrival(side_channel_record(0xFF01, 1, app_path));
  EXPECT_FALSE(channels->is_open(channel::app_settings));
  hid->refuse_open = false;
  channels->on_arrival(side_channel_record(0xFF01, 1, app_path));
  EXPECT_TRUE(channels->is_open(channel::app_settings));
}

// A channel opened while the system refuses its reader (a task limit reached) would never hear
// a report: it is closed and opened again on the worker once a thread can be had.
TEST_F(side_channels_test, a_channel_whose_reader_is_refused_opens_again_and_reports_once_a_thread_can_be_had) {
  open();
  // The timers' thread runs before the limit, as it does in the agent.
  hvx::util::timer_retry const timers_running(std::chrono::milliseconds(1), [] { return true; });
  // The refusal covers just the arrival. It is lifted before the worker runs, so the first
  // reopening already gets its thread.
  hvx::util::refuse_thread_starts_for_testing(true);
  channels->on_arrival(side_channel_record(0xFF01, 1, app_path));
  hvx::util::refuse_thread_starts_for_testing(false);
  EXPECT_EQ(count_log("Camera app settings HID opens again once a thread can be had [" + host.id + "]"), 1);
  // Still closed although threads are available again: the timer only posts a task, and the
  // reopening itself waits for run_all(). This keeps the check free of timing.
  EXPECT_FALSE(channels->is_open(channel::app_settings));
  ASSERT_TRUE(worker.wait_for_tasks(1)) << "the opening is taken up again";
  worker.run_all();
  EXPECT_TRUE(channels->is_open(channel::app_settings));
  // Entry 1 is the zoom, with length 2 and a little-endian value: 0x2C, 0x01 reads as 0x012C,
  // which is 300. Hearing it proves that the reopened channel has a working reader.
  report(app_path, app_report(3, {1, 2, 0x2C, 0x01}));
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].settings.camera_settings().zoom().value(), 300);
}

// However long the system refuses the reader, the waiting is told once when it begins and once
// when the channel has its thread, not at every reopening; a refusal after that is told again.
TEST_F(side_channels_test, a_reopening_that_waits_long_is_told_once_when_it_begins_and_once_when_it_ends) {
  open();
  hvx::util::timer_retry const timers_running(std::chrono::milliseconds(1), [] { return true; });
  std::string const waits = "Camera button HID opens again once a thread can be had [" + host.id + "]";
  std::string const had = "Camera button HID has its thread and is open [" + host.id + "]";
  // The log is never cleared, so each expected count grows with the spell. The second spell shows
  // that the once-only notice is armed again after the channel has opened.
  for (int spell = 1; spell <= 2; ++spell) {
    SCOPED_TRACE(spell);
    hvx::util::refuse_thread_starts_for_testing(true);
    channels->on_arrival(side_channel_record(0xFF00, 4, button_path));
    // Each round runs a reopening that is refused again and has to leave a further task behind, or
    // the next wait would fail.
    for (int retry = 0; retry < 4; ++retry) {
      ASSERT_TRUE(worker.wait_for_tasks(1)) << "the opening is taken up again";
      worker.run_all();
      EXPECT_FALSE(channels->is_open(channel::button));
    }
    EXPECT_EQ(count_log(waits), spell);
    EXPECT_EQ(count_log("[HardwareDevice] Unable to start the reader thread: thread constructor failed: Resource "
                        "temporarily unavailable"),
              spell);
    EXPECT_EQ(count_log("Camera button HID arrival [" + host.id + "]"), spell);
    // Within a spell the success line still has the count of the spells before it: 0 in the first,
    // 1 in the second.
    EXPECT_EQ(count_log(had), spell - 1);
    hvx::util::refuse_thread_starts_for_testing(false);
    ASSERT_TRUE(worker.wait_for_tasks(1));
    worker.run_all();
    EXPECT_TRUE(channels->is_open(channel::button));
    EXPECT_EQ(count_log(had), spell);
    EXPECT_EQ(count_log(waits), spell);
    // Without the removal the next spell's arrival would find the channel already present and
    // would open nothing.
    channels->on_removal(channel::button);
  }
}

TEST_F(side_channels_test, a_reopening_under_way_ends_with_its_channel) {
  open();
  hvx::util::timer_retry const timers_running(std::chrono::milliseconds(1), [] { return true; });
  // A pending reopening has two ways to end, the removal of its channel and the closing of all
  // channels, and both must cancel it.
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "the channel went" : "the camera closed");
    hvx::util::refuse_thread_starts_for_testing(true);
    channels->on_arrival(side_channel_record(0xFF00, 4, button_path));
    // Threads are allowed again on purpose: a retry that survived would now succeed, and the
    // checks below would see it. Under a lasting refusal the closed channel would prove nothing.
    hvx::util::refuse_thread_starts_for_testing(false);
    if (removed) {
      channels->on_removal(channel::button);
    } else {
      channels->close();
    }
    // Past a few of the retry's periods: nothing is posted, nothing opens.
    EXPECT_FALSE(worker.wait_for_tasks(1));
    EXPECT_FALSE(channels->is_open(channel::button));
    EXPECT_FALSE(hid->is_connected(button_path));
  }
}

TEST_F(side_channels_test, camera_setting_entries_are_broadcast_on_the_devices_notification_route) {
  open();
  open_all();
  // Two entries in one report: zoom 300 as above, then id 2 with length 1 and value 1, which is a
  // field of view of 78 degrees. They come out as a single broadcast.
  report(app_path, app_report(3, {1, 2, 0x2C, 0x01, 2, 1, 1}));
  // The copy must be kept in a variable, because camera below refers into it.
  auto const got = heard();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, notification_path());
  auto const& camera = got[0].settings.camera_settings();
  EXPECT_EQ(camera.zoom().value(), 300);
  EXPECT_EQ(camera.zoom().mode(), Rerazu::MANUAL);
  EXPECT_EQ(camera.fov(), 78u);
  EXPECT_TRUE(got[0].settings.has_video_settings());
  EXPECT_FALSE(got[0].settings.has_keenframe_settings());
}

// The body is a row of entries, each an id, a length and that many value bytes, least significant
// first. The test adds the header and the padding.
struct entries_case {
  std::vector<std::uint8_t> body;
  const char* log;       // empty: none expected
  const char* expected;  // the broadcast camera settings as text, empty: no broadcast
};

class setting_entries_test : public side_channels_test, public ::testing::WithParamInterface<entries_case> {};

TEST_P(setting_entries_test, entries_are_read_within_the_report) {
  open();
  open_all();
  report(app_path, app_report(3, GetParam().body));
  // An empty log text means that the case makes no claim about the log, not that the log is
  // checked to be silent.
  if (*GetParam().log != 0) {
    EXPECT_EQ(count_log(std::string(GetParam().log) + " [" + host.id + "]"), 1);
  }
  auto const got = heard();
  if (*GetParam().expected == 0) {
    EXPECT_THAT(got, IsEmpty());
    return;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].settings.camera_settings().ShortDebugString(), GetParam().expected);
}

// A zero length is logged once and gives no setting, but what was read before it stands, as fov 65
// shows. An unknown id is stepped over by its length, so in the third case the entry after id 9 is
// still read. Pan and tilt are signed 32-bit values: four 0xFF bytes give -1, and 0x10, 0x0E, 0, 0
// gives 0x0E10, or 3600.
INSTANTIATE_TEST_SUITE_P(
    reports, setting_entries_test,
    ::testing::Values(
        entries_case{{1, 0, 5, 1, 1}, "Invalid setting length", ""},
        entries_case{{2, 1, 2, 1, 0}, "Invalid setting length", "fov: 65"},
        entries_case{{9, 1, 7, 3, 1, 1}, "Unexpected data ID: 9", "video_orientation: true"},
        entries_case{{4, 4, 0xFF, 0xFF, 0xFF, 0xFF, 5, 4, 0x10, 0x0E, 0, 0}, "",
                     "pan { value: -1 mode: MANUAL } tilt { value: 3600 mode: MANUAL }"},
        entries_case{{2, 1, 3}, "Unexpected FoV value: 03", ""},
        // 2 + 2 + 27 bytes would end past the 32-byte report: not read.
        entries_case{{3, 1, 1, 5, 27, 1}, "", "video_orientation: true"}));

TEST_F(side_channels_test, malformed_app_settings_reports_produce_nothing) {
  open();
  open_all();
  // The same zoom entry is broadcast when the report is well formed, so its silence here comes
  // from the frame alone: 31 bytes, 33 bytes or another report id.
  auto short_report = app_report(3, {1, 2, 0x2C, 0x01});
  short_report.pop_back();
  auto long_report = app_report(3, {1, 2, 0x2C, 0x01});
  long_report.push_back(0);
  auto wrong_id = app_report(3, {1, 2, 0x2C, 0x01});
  wrong_id[0] = 0x0B;
  for (auto const& r : {short_report, long_report, wrong_id}) report(app_path, r);
  // This frame is correct and only the source is unknown, which is the one case here expected in
  // the log.
  report(app_path, app_report(7, {}));
  EXPECT_THAT(heard(), IsEmpty());
  EXPECT_EQ(count_log("Unexpected source ID: 7 [" + host.id + "]"), 1);
}

TEST_F(side_channels_test, stream_status_events_are_broadcast) {
  open();
  open_all();
  // Report id 0x40 carries the event in its second byte: 0x10 turns the stream status on, 0x11
  // turns it off and 0x14 is only logged. The other id and the report without an event byte give
  // nothing, so five reports make two broadcasts.
  report(crop_path, {0x40, 0x10});
  report(crop_path, {0x40, 0x14, 0x00});
  report(crop_path, {0x40, 0x11});
  report(crop_path, {0x41, 0x10});
  report(crop_path, {0x40});
  auto const got = heard();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].settings.camera_settings().stream_status());
  EXPECT_FALSE(got[1].settings.camera_settings().stream_status());
  // A plain false could also mean that the field was never set. The presence check shows that the
  // end of the stream is really sent.
  EXPECT_TRUE(got[1].settings.camera_settings().has_stream_status());
  EXPECT_EQ(count_log("Keenframe interrupt: PTZ change, KF will be paused [" + host.id + "]"), 1);
}

// A button report is the id 0x04, an event, an action and a value. Events 0 and 1 both pass, and
// each of the later reports breaks one part of this layout or asks for something the channel does
// not carry out.
TEST_F(side_channels_test, button_reports_become_the_actions_broadcasts) {
  open();
  open_all();
  report(button_path, {0x04, 0x00, 0x04, 0x01});
  report(button_path, {0x04, 0x01, 0x02, 0x00});
  // Action 3 sets the field of view with the same codes as the app settings entries: value 2 gives
  // 65, and the value 5 in the next report is refused.
  report(button_path, {0x04, 0x00, 0x03, 0x02});
  report(button_path, {0x04, 0x01, 0x03, 0x05});
  report(button_path, {0x04, 0x04, 0x02, 0x01});
  report(button_path, {0x04, 0x00, 0x05, 0x01});
  report(button_path, {0x04, 0x00, 0x01, 0x01});
  report(button_path, {0x04, 0x00, 0x02});
  report(button_path, {0x05, 0x00, 0x02, 0x01});
  auto const got = heard();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].settings.ShortDebugString(), "audio_settings { mic_mute: true }");
  // No field is printed for value 0, so the presence of the message is what tells listeners about
  // auto-framing.
  EXPECT_EQ(got[1].settings.ShortDebugString(), "keenframe_settings { }");
  EXPECT_EQ(got[2].settings.ShortDebugString(), "camera_settings { fov: 65 }");
  std::string const tail = " [" + host.id + "]";
  EXPECT_EQ(count_log("Unexpected FoV value: 05" + tail), 1);
  EXPECT_EQ(count_log("Unexpected button event: 04" + tail), 1);
  EXPECT_EQ(count_log("Unexpected button action: 05" + tail), 1);
  EXPECT_EQ(count_log("Button HID: Host controlled action" + tail), 1);
  EXPECT_EQ(count_log("HID button notification received but data is too short" + tail), 1);
  // All nine reports count as received, even the short one and the one with a foreign id, because
  // this line is logged ahead of the checks.
  EXPECT_EQ(count_log("Button HID notification received" + tail), 9);
  EXPECT_THAT(platform->sent, IsEmpty()) << "button reports change nothing on the camera";
}

TEST_F(side_channels_test, reports_of_a_torn_down_camera_and_after_closing_are_dropped) {
  open();
  open_all();
  // Taking impl out of the host stands for a camera torn down while its channels are still open.
  // Reports are still delivered and queued, and the worker's task is what drops them.
  auto impl = std::move(host.impl);
  report(button_path, {0x04, 0x00, 0x04, 0x01});
  report(crop_path, {0x40, 0x10});
  EXPECT_THAT(heard(), IsEmpty());
  EXPECT_EQ(count_log("HID button notification received but device is deinitialized [" + host.id + "]"), 1);
  EXPECT_EQ(count_log("HID notification received but device is deinitialized [" + host.id + "]"), 1);

  // The camera is put back so that the drop below can only come from closing the channels.
  host.impl = std::move(impl);
  ASSERT_TRUE(hid->deliver(crop_path, {0x40, 0x10}));
  ASSERT_TRUE(worker.wait_for_tasks(1));
  channels->close();
  EXPECT_EQ(worker.queued(), 0u) << "a report queued before the channels closed is dropped";
  // After closing, the device is disconnected, so the delivery itself fails and nothing is queued.
  EXPECT_FALSE(hid->deliver(crop_path, {0x40, 0x10}));
}

TEST_F(side_channels_test, a_channel_that_goes_alone_closes_alone_and_drops_only_its_own_reports) {
  open();
  open_all();
  ASSERT_TRUE(hid->deliver(crop_path, {0x40, 0x10}));
  ASSERT_TRUE(hid->deliver(button_path, {0x04, 0x00, 0x04, 0x01}));
  // Both reports must be queued before the removal. Otherwise a late one could arrive after it and
  // change the count below.
  ASSERT_TRUE(worker.wait_for_tasks(2));
  channels->on_removal(channel::dynamic_crop);
  EXPECT_EQ(count_log("Camera stream status HID removal [" + host.id + "]"), 1);
  EXPECT_FALSE(channels->is_open(channel::dynamic_crop));
  EXPECT_FALSE(hid->is_connected(crop_path));
  EXPECT_TRUE(channels->is_open(channel::app_settings));
  EXPECT_TRUE(channels->is_open(channel::button));
  EXPECT_EQ(worker.queued(), 1u) << "the button's report is still on its way";
  worker.run_all();
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_TRUE(heard()[0].settings.audio_settings().mic_mute());
  // It opens again when it comes back.
  channels->on_arrival(side_channel_record(0xFF00, 1, crop_path));
  EXPECT_TRUE(channels->is_open(channel::dynamic_crop));
  // The removal has to free the channel's place, or this second arrival would be turned away as
  // already present.
  EXPECT_EQ(count_log("Camera stream status HID device already present [" + host.id + "]"), 0);
}

// Adds a camera with the shared auto-framing record. Info 3 declares the control readable and
// writable, and its 30 bytes are what a 32-byte report leaves after the header.
class keenframe_test : public side_channels_test {
 protected:
  void SetUp() override {
    side_channels_test::SetUp();
    host.row.keenframe_processing_control = true;
    host.row.keenframe_framing_size = true;
    rig.offer(ids::app_settings, app_record, 3, 30);
  }
  // The record as it stands in the camera now.
  std::vector<std::uint8_t> camera_record() {
    // Asks the camera itself and not the stored settings. The rig keeps values that were set, so
    // this shows the last successful write or the record a test placed there.
    hvx::devices::uvc::bytes data(30, 0);
    platform->send_raw_request(requests::GET_CUR, {}, ids::app_settings, app_record, data);
    return data;
  }
  // Stores under the model's key, shared by cameras of one model. The small size differs from both
  // the default and the large size used for a camera's own record.
  void store_model(bool enabled) {
    Rerazu::KeenframeSettings s;
    s.set_enabled(enabled);
    s.set_framing_size(Rerazu::KeenframeSettings::SIZE_SMALL);
    ASSERT_TRUE(ds::set_message(model_key(), "keenframe_settings", s));
  }
};

TEST_F(keenframe_test, without_stored_settings_the_defaults_are_written_at_the_lowest_priority) {
  open();
  auto const applied = persistence.apply_keenframe_settings();
  // Tells whether settings were found when applying began, not whether some exist now: the same
  // call has stored the defaults, as the last check shows.
  EXPECT_FALSE(persistence.keenframe_stored());
  EXPECT_FALSE(applied.enabled());
  EXPECT_EQ(applied.framing_size(), Rerazu::KeenframeSettings::SIZE_DEFAULT);
  auto const record = camera_record();
  // Defaults claim priority 50, while settings that were found in the store claim 80, so a mere
  // default gives way more easily to another application.
  EXPECT_EQ(record[4], 50);
  EXPECT_EQ(record[5], 1);
  Rerazu::KeenframeSettings kept;
  EXPECT_TRUE(ds::get_message(model_key(), "keenframe_settings", kept));
}

TEST_F(keenframe_test, stored_settings_go_first_and_the_cameras_own_record_before_the_models) {
  store_model(true);
  open();
  auto applied = persistence.apply_keenframe_settings();
  EXPECT_TRUE(persistence.keenframe_stored());
  EXPECT_TRUE(applied.enabled());
  EXPECT_EQ(camera_record()[4], 80);

  // From here the camera's own key is looked up before the model's. The model's settings stay
  // stored, so the large size can only come from the own record.
  persistence.set_individual_persistence(true);
  Rerazu::KeenframeSettings own;
  own.set_framing_size(Rerazu::KeenframeSettings::SIZE_LARGE);
  ASSERT_TRUE(ds::set_message(own_key(), "keenframe_settings", own));
  applied = persistence.apply_keenframe_settings();
  EXPECT_EQ(applied.framing_size(), Rerazu::KeenframeSettings::SIZE_LARGE);
  // Byte 3 holds the framing size, and 2 is its code for large.
  EXPECT_EQ(camera_record()[3], 2);
}

TEST_F(keenframe_test, a_record_the_camera_refuses_is_not_stored) {
  open();
  // The store must follow the camera: settings are kept only after the write has succeeded, so a
  // refused record leaves no trace.
  platform->fail(requests::SET_CUR, ids::app_settings, app_record);
  persistence.apply_keenframe_settings();
  EXPECT_EQ(count_log("Setting Keenframe failed"), 1);
  Rerazu::KeenframeSettings kept;
  EXPECT_FALSE(ds::get_message(model_key(), "keenframe_settings", kept));
}

TEST_F(keenframe_test, a_camera_holding_a_higher_priority_record_keeps_it_and_it_is_stored) {
  // The record is in the camera before anything is applied. Its 90 beats the 50 of the defaults,
  // so the suite adopts and stores it, including the other application's code.
  rig.current(ids::app_settings, app_record, their_record(90, 1));
  open();
  auto const applied = persistence.apply_keenframe_settings();
  EXPECT_TRUE(applied.enabled());
  EXPECT_EQ(applied.application(), Rerazu::KeenframeSettings::APP_FLEXORPLUS);
  EXPECT_EQ(camera_record()[4], 90) << "nothing written";
  Rerazu::KeenframeSettings kept;
  ASSERT_TRUE(ds::get_message(model_key(), "keenframe_settings", kept));
  EXPECT_EQ(kept.application(), Rerazu::KeenframeSettings::APP_FLEXORPLUS);
}

struct arbitration_case {
  std::vector<std::uint8_t> record;
  const char* outcome;  // "theirs", "abuse", "ours"
};

class arbitration_test : public keenframe_test, public ::testing::WithParamInterface<arbitration_case> {};

// The stored settings are disabled and the other records enabled, so the enabled flag alone shows
// whose settings were broadcast and kept.
TEST_P(arbitration_test, another_applications_record_against_stored_settings) {
  store_model(false);
  open();
  // Writes the suite's record at priority 80, the value the other records are measured against.
  persistence.apply_keenframe_settings();
  ASSERT_TRUE(persistence.keenframe_stored());
  open_all();
  std::vector<std::uint8_t> record = GetParam().record;
  record.resize(30, 0);
  // The camera and the report get the same record, as after a real write by another application,
  // so the outcome does not hang on which of the two is read.
  rig.current(ids::app_settings, app_record, record);
  report(app_path, app_report(1, record));

  std::string const outcome = GetParam().outcome;
  Rerazu::KeenframeSettings kept;
  ASSERT_TRUE(ds::get_message(model_key(), "keenframe_settings", kept));
  auto const got = heard();
  // A tie is won by nobody: it is logged, listeners hear nothing and the stored settings stay as
  // they were.
  if (outcome == "abuse") {
    EXPECT_EQ(count_log("Keenframe: Other application is abusing Cadro priorities"), 1);
    EXPECT_THAT(got, IsEmpty());
    EXPECT_FALSE(kept.enabled());
    return;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, notification_path());
  if (outcome == "theirs") {
    EXPECT_TRUE(got[0].settings.keenframe_settings().enabled());
    EXPECT_EQ(got[0].settings.keenframe_settings().application(), Rerazu::KeenframeSettings::APP_FLEXORPLUS);
    EXPECT_TRUE(kept.enabled()) << "the winner's settings are stored";
    EXPECT_EQ(camera_record()[5], 2) << "the camera keeps the other record";
  } else {
    EXPECT_FALSE(got[0].settings.keenframe_settings().enabled());
    EXPECT_EQ(camera_record()[4], 80) << "the suite's stored settings replace the record";
    EXPECT_EQ(camera_record()[5], 1);
  }
}

// Against the suite's 80, 90 wins, 80 ties and 50 loses. The last record has priority 90 but a
// zero in byte 0, so it is invalid and is replaced all the same.
INSTANTIATE_TEST_SUITE_P(priorities, arbitration_test,
                         ::testing::Values(arbitration_case{their_record(90), "theirs"},
                                           arbitration_case{their_record(80), "abuse"},
                                           arbitration_case{their_record(50), "ours"},
                                           arbitration_case{{0, 1, 1, 1, 90, 2}, "ours"}));

TEST_F(keenframe_test, the_suites_own_record_and_cameras_without_the_shared_record_are_left_alone) {
  open();
  open_all();
  // Code 1 in byte 5 marks the suite's own record. Answering it would make the suite react to its
  // own writes.
  report(app_path, app_report(1, {1, 1, 1, 1, 80, 1}));
  EXPECT_EQ(count_log("Keenframe: HID notification from Cadro - ignoring"), 1);
  EXPECT_THAT(heard(), IsEmpty());
  EXPECT_THAT(rig.writes(), IsEmpty());

  // Reset comes first because assigning alone would build the new channels while the old ones were
  // still alive. The new ones then know only the changed row.
  channels.reset();
  host.row.keenframe_hw_settings = true;
  channels = std::make_unique<camera_side_channels>(host, persistence, worker, hid);
  open_all();
  report(app_path, app_report(1, their_record(50)));
  EXPECT_THAT(heard(), IsEmpty());
  EXPECT_EQ(count_log("HID notification from other app"), 0);
}

}  // namespace
}  // namespace hvx::camera_testing
