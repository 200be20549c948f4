// The camera's routes through the process router: what each route reads and writes on a
// camera of the recording platform, what it keeps in the per-device settings store, and the
// failures it answers.
#include "agent/devices/rerazu/camera/camera_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/devices/framework/core/action_fifo.h"
#include "camera_device_rig.h"
#include "camera_test_support.h"
#include "common/ipc/api_server.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/tests/fake_ports.h"

namespace hvx::camera_testing {
namespace {

namespace ds = hvx::devices::device_settings;
using hvx::devices::camera_persistence;
using hvx::devices::camera_routes;
using hvx::devices::device_key;
using hvx::ipc_testing::make_message;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::CommonSettings;
using hvx::protocol::devices::Rerazu;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace ids = unit_ids;

// Sends messages through the process router to the routes of one camera and compares four results:
// the reply, the control writes the recording platform saw, the records in the settings store, and
// the broadcasts. A test first offers controls, adjusts the camera's row or plants stored records,
// because open() builds the implementation and reads the common settings from what is there at
// that moment. After that, send() pushes a message and returns its reply. Records lie under the
// camera's own key or under its model's key, which has an empty serial, and much of the checking
// is about which of the two is used.
constexpr std::uint8_t ct_exposure_priority = 3, ct_exposure_time = 4, ct_zoom = 11;
constexpr std::uint8_t pu_brightness = 2;
// In the expected writes a control appears as unit, colon, selector, then the bytes in hex: 12:26
// is pc_noise of the peripheral unit, 1:11 is ct_zoom of the terminal.
constexpr std::uint8_t pc_long = 2, pc_noise = 26;
constexpr std::uint8_t app_record = 1;

// Holds the parts that stand on the camera: a responder on the linker, the routes on the
// responder, and a listener for the broadcasts.
class routes_test : public camera_parts_test {
 protected:
  void SetUp() override {
    camera_parts_test::SetUp();
    // Controls must be offered before open() builds the implementation. Zoom runs from 100 to 500
    // in two bytes, and the 500 comes back as the zoom factor in the capabilities.
    rig.offer(ids::terminal, ct_zoom, 3, 2, 100, 500, 1, 100);
    rig.offer(ids::processing, pu_brightness, 3, 2, 0, 255, 1, 128);
  }
  // Takes down the reverse of what open() built: the routes use the responder, so they go before
  // it. It is done by hand because members would otherwise be destroyed only after the base class
  // has finished its own TearDown. The server is released first, also in tests that never created
  // one.
  void TearDown() override {
    hvx::api::server2::release();
    listener.reset();
    routes.reset();
    responder.reset();
    camera_parts_test::TearDown();
  }

  // Opens the camera as its arrival does: implementation, common settings, routes.
  void open() {
    // The implementation and the common settings come first, so that a route finds both from its
    // first request on. The listener is made last and hears nothing from before.
    open_camera();
    responder = std::make_unique<hvx::router::protobuf_responder>(host.id, linker);
    routes = std::make_unique<camera_routes>(host, persistence, *responder);
    routes->register_routes();
    listener = std::make_unique<settings_listener>(std::vector<std::string>{
        path("/devices/%s/uvc_camera_settings"), path("/devices/%s/uvc_video_settings"),
        path("/devices/%s/uvc_audio_settings"), path("/devices/%s/uvc_keenframe_settings")});
  }

  std::string path(const char* format) const { return hvx::devices::camera_route(format, host.id); }

  // The reply has to be there as soon as push returns, because the count is checked without
  // waiting. If none came, the test fails and an empty message is returned, so that back() is not
  // called on an empty list. A null payload sends a message without any.
  Message send(Message::Verb verb, const char* format, const google::protobuf::Message* payload = nullptr) {
    hvx::ipc_testing::reply_recorder replies;
    Message m = payload ? make_message(verb, path(format), *payload) : make_message(verb, path(format));
    hvx::router::router::instance()->push(m, replies.callback(), false);
    EXPECT_EQ(replies.count(), 1u);
    return replies.count() == 0 ? Message() : replies.replies.back()->message();
  }
  Message set(const char* format, const google::protobuf::Message& payload) {
    return send(Message::SET, format, &payload);
  }

  // UnpackTo fails when the reply carries another message type or no payload; the test is then
  // marked failed and the caller goes on with a default message.
  template <typename M>
  static M payload_of(const Message& reply) {
    M m;
    EXPECT_TRUE(reply.payload().UnpackTo(&m));
    return m;
  }

  // False means that the key has no such record, which many tests use to prove that nothing was
  // kept.
  template <typename M>
  bool stored(const device_key& key, const char* name, M& out) {
    return ds::get_message(key, name, out);
  }
  // Counts the records under one key; a key without an entry counts as 0, since the message read
  // into starts out empty.
  int stored_values(const device_key& key) {
    hvx::protocol::devices::DeviceSettings entry;
    ds::get_entry(key, entry);
    return entry.settings_size();
  }

  router_linker linker;
  // A port of the API server, for the tests that send through it (released first).
  hvx::ipc_testing::fake_server_port port;
  std::unique_ptr<hvx::router::protobuf_responder> responder;
  std::unique_ptr<camera_routes> routes;
  std::unique_ptr<settings_listener> listener;
};

// Fills nothing but the zoom. Some tests send it to the video and audio routes too, where it has
// the right type but not the matching section.
Rerazu::Settings zoom_request(int zoom) {
  Rerazu::Settings s;
  s.mutable_camera_settings()->mutable_zoom()->set_value(zoom);
  return s;
}

TEST_F(routes_test, registers_the_nine_routes_in_their_order) {
  open();
  std::string const d = "/devices/" + host.id;
  // Nine paths make seventeen registrations, since several paths serve more than one verb; video,
  // audio and keenframe settings have three each.
  EXPECT_THAT(linker.routes(),
              ElementsAre("GET " + d + "/common_settings", "SET " + d + "/common_settings",
                          "GET " + d + "/uvc_camera_settings", "SET " + d + "/uvc_camera_settings",
                          "GET " + d + "/uvc_video_settings", "SET " + d + "/uvc_video_settings",
                          "BROADCAST " + d + "/uvc_video_settings", "GET " + d + "/uvc_audio_settings",
                          "SET " + d + "/uvc_audio_settings", "BROADCAST " + d + "/uvc_audio_settings",
                          "GET " + d + "/uvc_keenframe_settings", "SET " + d + "/uvc_keenframe_settings",
                          "BROADCAST " + d + "/uvc_keenframe_settings", "GET " + d + "/uvc_capabilities",
                          "SET " + d + "/uvc_start_streaming", "SET " + d + "/factory_reset",
                          "BROADCAST " + d + "/uvc_settings/notification"));
  // Removing through the responder must reach the linker; a link left behind would go on answering
  // for a camera that has gone.
  responder->remove_all();
  EXPECT_THAT(linker.routes(), IsEmpty());
}

TEST_F(routes_test, common_settings_switch_per_camera_storage_and_management) {
  open();
  // With nothing stored, the defaults are storage per model and a managed camera.
  auto common = payload_of<CommonSettings>(send(Message::GET, "/devices/%s/common_settings"));
  EXPECT_EQ(common.persistence(), CommonSettings::MODEL);
  EXPECT_TRUE(common.cadro_managed());

  CommonSettings individual;
  individual.set_persistence(CommonSettings::INDIVIDUAL);
  EXPECT_EQ(set("/devices/%s/common_settings", individual).result().code(), Result::SUCCESS);
  // With INDIVIDUAL chosen, the zoom record goes under the camera's own key, next to the common
  // settings, which makes 2.
  ASSERT_EQ(set("/devices/%s/uvc_camera_settings", zoom_request(300)).result().code(), Result::SUCCESS);
  EXPECT_EQ(stored_values(own_key()), 2) << "common settings and the camera's own record";
  // The request left the managed flag unset, and that must not count as switching it.
  EXPECT_EQ(host.managed_changes, 0);

  CommonSettings model;
  model.set_persistence(CommonSettings::MODEL);
  model.set_cadro_managed(false);
  // Going back to MODEL clears the camera's own entry, and the common settings are then written
  // into it again: from 2 records to 1.
  EXPECT_EQ(set("/devices/%s/common_settings", model).result().code(), Result::SUCCESS);
  EXPECT_EQ(stored_values(own_key()), 1) << "the per-camera entry is dropped, the choice kept afresh";
  CommonSettings kept;
  ASSERT_TRUE(stored(own_key(), "common_settings", kept));
  EXPECT_EQ(kept.persistence(), CommonSettings::MODEL);
  EXPECT_FALSE(kept.cadro_managed());
  // The flag went from true to false, which is one change and one call to the host.
  EXPECT_EQ(host.managed_changes, 1);
  EXPECT_EQ(set("/devices/%s/common_settings", model).result().code(), Result::SUCCESS);
  EXPECT_EQ(host.managed_changes, 1) << "repeating the value is no change";
  common = payload_of<CommonSettings>(send(Message::GET, "/devices/%s/common_settings"));
  EXPECT_EQ(common.persistence(), CommonSettings::MODEL);
  EXPECT_FALSE(common.cadro_managed());

  // The payload is a valid message of the wrong type, so the type is what gets refused.
  auto const wrong = set("/devices/%s/common_settings", Rerazu::Settings());
  EXPECT_EQ(wrong.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(wrong.result().what(), "Invalid format of common settings request");
}

TEST_F(routes_test, routes_of_a_torn_down_camera_answer_no_such_path) {
  open();
  // Kept alive, so that any request reaching the camera would still be seen.
  auto const gone = std::move(host.impl);
  const Rerazu::Settings zoom = zoom_request(300);
  const struct {
    Message::Verb verb;
    const char* route;
    const google::protobuf::Message* payload;
  } cases[] = {
      {Message::GET, "/devices/%s/uvc_camera_settings", nullptr},
      {Message::SET, "/devices/%s/uvc_camera_settings", &zoom},
      {Message::GET, "/devices/%s/uvc_video_settings", nullptr},
      {Message::SET, "/devices/%s/uvc_video_settings", &zoom},
      {Message::GET, "/devices/%s/uvc_audio_settings", nullptr},
      {Message::SET, "/devices/%s/uvc_audio_settings", &zoom},
      {Message::GET, "/devices/%s/uvc_keenframe_settings", nullptr},
      {Message::SET, "/devices/%s/uvc_keenframe_settings", &zoom},
      {Message::GET, "/devices/%s/uvc_capabilities", nullptr},
      {Message::SET, "/devices/%s/uvc_start_streaming", nullptr},
      {Message::SET, "/devices/%s/factory_reset", nullptr},
  };
  for (const auto& c : cases) {
    auto const reply = send(c.verb, c.route, c.payload);
    EXPECT_EQ(reply.result().code(), Result::NO_SUCH_PATH) << Message::Verb_Name(c.verb) << " " << c.route;
    // The text equals that of a path nobody registered, so a client sees no difference between the
    // two.
    EXPECT_EQ(reply.result().what(), hvx::devices::unregistered_path_text) << c.route;
  }
  // The implementation still exists in the local variable, so a request that reached it would show
  // up as a write here.
  EXPECT_THAT(rig.writes(), IsEmpty());
  EXPECT_EQ(stored_values(model_key()), 0);
  EXPECT_EQ(stored_values(own_key()), 0);
  EXPECT_THAT(listener->entries(), IsEmpty());
}

// A client's SET is read on the socket's thread and routed a moment later. The API server's
// session gate holds it between the two for as long as the test needs: read while the camera
// is away (its routes unregistered, so no route gives the payload's type), routed once it is
// back. Such a request is the camera's like any other: applied, never answered as malformed.
TEST_F(routes_test, a_set_read_while_the_camera_was_away_is_applied_once_it_is_back) {
  open();
  responder->remove_all();  // the camera goes, as its teardown unregisters its routes
  // Starts the record of writes afresh, so that the final check sees just what the held request
  // causes.
  rig.forget_requests();
  hvx::api::server2::create(nullptr, [](std::uint32_t) {}, nullptr);
  hvx::api::server2::instance()->add_server_port(port, false);
  hvx::api::server2::instance()->start();
  auto served = port.open(1);
  auto waiting = port.open(2);
  // The first session has to be the one being served before the second sends anything; waiting for
  // its reply makes sure of that. The content of this reply does not matter here.
  port.data(served, hvx::ipc_testing::wire(make_message(Message::GET, path("/devices/%s/uvc_capabilities"))));
  ASSERT_TRUE(port.wait_sent(served, 1));
  Message set_zoom = make_message(Message::SET, path("/devices/%s/uvc_camera_settings"), zoom_request(300));
  // The id lets the reply be matched to this request after the wait.
  set_zoom.set_msg_id("zoom");
  port.data(waiting, hvx::ipc_testing::wire(set_zoom));
  EXPECT_TRUE(port.sent_to(waiting).empty()) << "held behind the session being served";

  // The routes must be back before the session stops, because stopping it lets the held request go
  // on to the router at once.
  routes->register_routes();  // the camera is back
  port.data(served, hvx::ipc_testing::wire(make_message(Message::SET, hvx::router::paths::session_stop)));
  ASSERT_TRUE(port.wait_sent(waiting, 1));
  const Message reply = hvx::ipc_testing::decode_sent(port.sent_to(waiting)[0]);
  EXPECT_EQ(reply.msg_id(), "zoom");
  EXPECT_EQ(reply.result().code(), Result::SUCCESS) << reply.result().what();
  // This is the text a settings route gives for a payload it cannot take as settings, the likely
  // result if the type had been settled while no route existed.
  EXPECT_NE(reply.result().what(), "wrong format of settings request");
  // Values are written low byte first: 300 is 0x012c, hence 2c 01.
  EXPECT_THAT(rig.writes(), ElementsAre("1:11=2c 01")) << "zoom 300";
}

TEST_F(routes_test, stored_common_settings_are_read_at_the_arrival) {
  CommonSettings chosen;
  chosen.set_persistence(CommonSettings::INDIVIDUAL);
  chosen.set_cadro_managed(false);
  // Common settings lie under the camera's own key whichever storage they choose, and they must be
  // there before open() reads them.
  ASSERT_TRUE(ds::set_message(own_key(), "common_settings", chosen));
  open();
  EXPECT_TRUE(persistence.individual_persistence());
  EXPECT_FALSE(persistence.cadro_managed());
}

TEST_F(routes_test, camera_settings_are_applied_broadcast_and_stored_without_button_assignments) {
  rig.offer(ids::peripheral, pc_long, 3, 1);
  open();
  Rerazu::Settings request = zoom_request(300);
  // A button assignment travels in the same request as the zoom but is treated differently when it
  // comes to storing.
  auto* trigger = request.mutable_camera_settings()->add_trigger_configs();
  trigger->set_trigger(Rerazu::LONG_PRESS);
  trigger->set_action(Rerazu::CYCLE_FOV);
  ASSERT_EQ(set("/devices/%s/uvc_camera_settings", request).result().code(), Result::SUCCESS);

  // One request gives two writes: the zoom to the terminal and the button's action, one byte, to
  // the peripheral unit.
  EXPECT_THAT(rig.writes(), ElementsAre("1:11=2c 01", "12:2=03"));
  auto const heard = listener->entries();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].path, path("/devices/%s/uvc_camera_settings"));
  EXPECT_EQ(heard[0].settings.camera_settings().trigger_configs_size(), 1) << "the broadcast is the request";
  Rerazu::CameraSettings kept;
  // No storage was chosen, so the record is under the model's key. It holds the zoom of 300 but no
  // trigger, although the broadcast had one.
  ASSERT_TRUE(stored(model_key(), "camera_settings", kept));
  EXPECT_EQ(kept.zoom().value(), 300);
  EXPECT_EQ(kept.trigger_configs_size(), 0);

  ASSERT_EQ(set("/devices/%s/uvc_camera_settings", zoom_request(200)).result().code(), Result::SUCCESS);
  auto const read = payload_of<Rerazu::Settings>(send(Message::GET, "/devices/%s/uvc_camera_settings"));
  EXPECT_EQ(read.camera_settings().zoom().value(), 200) << "the GET reads the camera";
}

TEST_F(routes_test, a_set_the_camera_refuses_is_answered_and_stores_nothing) {
  open();
  // The accepted 300 gives the store a value that the refused 400 must not replace.
  ASSERT_EQ(set("/devices/%s/uvc_camera_settings", zoom_request(300)).result().code(), Result::SUCCESS);
  rig.platform_ptr->fail(requests::SET_CUR, ids::terminal, ct_zoom);
  // The accepted SET was broadcast as well; clearing makes the later check speak of the refused
  // one alone.
  listener->clear();

  auto const refused = set("/devices/%s/uvc_camera_settings", zoom_request(400));
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Set webcam Camera data failed");
  Rerazu::CameraSettings kept;
  ASSERT_TRUE(stored(model_key(), "camera_settings", kept));
  EXPECT_EQ(kept.zoom().value(), 300) << "the refused value is not kept";
  EXPECT_THAT(listener->entries(), IsEmpty());

  // No brightness was accepted before, so here the refusal must leave no video record at all, not
  // merely an old one.
  rig.platform_ptr->fail(requests::SET_CUR, ids::processing, pu_brightness);
  Rerazu::Settings video;
  video.mutable_video_settings()->mutable_brightness()->set_value(10);
  auto const video_refused = set("/devices/%s/uvc_video_settings", video);
  EXPECT_EQ(video_refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(video_refused.result().what(), "Set webcam Video data failed");
  Rerazu::VideoSettings no_video;
  EXPECT_FALSE(stored(model_key(), "video_settings", no_video));
}

TEST_F(routes_test, settings_of_an_unmanaged_camera_are_refused_untouched) {
  CommonSettings unmanaged;
  unmanaged.set_cadro_managed(false);
  // Stored before open(), so the camera is unmanaged from its first request on.
  ASSERT_TRUE(ds::set_message(own_key(), "common_settings", unmanaged));
  open();
  for (const char* route : {"/devices/%s/uvc_camera_settings", "/devices/%s/uvc_video_settings",
                            "/devices/%s/uvc_audio_settings"}) {
    // The request has a camera section only, yet the video and audio routes give the same answer:
    // management is checked before the section is looked at.
    auto const refused = set(route, zoom_request(300));
    EXPECT_EQ(refused.result().code(), Result::NOT_MANAGED) << route;
    EXPECT_EQ(refused.result().what(), "Camera is not managed by Cadro");
  }
  EXPECT_THAT(rig.writes(), IsEmpty());
  EXPECT_EQ(stored_values(model_key()), 0);
  // Without a payload the same unmanaged camera answers INVALID_ARG, so the format is checked
  // before management.
  auto const wrong = send(Message::SET, "/devices/%s/uvc_audio_settings", nullptr);
  EXPECT_EQ(wrong.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(wrong.result().what(), "wrong format of settings request");
}

TEST_F(routes_test, a_camera_keeping_its_own_settings_stores_only_its_exposure) {
  // Set before open(). Such a camera uses its own key without any stored choice, as the check of
  // individual_persistence shows.
  host.row.hw_settings = true;
  rig.offer(ids::terminal, ct_exposure_time, 3, 4, 1, 10000, 1, 100);
  rig.offer(ids::terminal, ct_exposure_priority, 3, 1);
  open();
  ASSERT_TRUE(persistence.individual_persistence());
  ASSERT_EQ(set("/devices/%s/uvc_camera_settings", zoom_request(300)).result().code(), Result::SUCCESS);
  // The zoom was accepted and yet nothing is stored, not even under the camera's own key.
  EXPECT_EQ(stored_values(own_key()), 0);

  // Zoom and exposure go in one request to show that the record is filtered: 500 and the priority
  // are kept, the zoom of 250 is left out.
  Rerazu::Settings exposure = zoom_request(250);
  exposure.mutable_camera_settings()->mutable_exposure()->set_value(500);
  exposure.mutable_camera_settings()->set_priority(Rerazu::CameraSettings::EXPOSURE);
  ASSERT_EQ(set("/devices/%s/uvc_camera_settings", exposure).result().code(), Result::SUCCESS);
  Rerazu::CameraSettings kept;
  ASSERT_TRUE(stored(own_key(), "camera_settings", kept));
  EXPECT_EQ(kept.exposure().value(), 500);
  EXPECT_EQ(kept.priority(), Rerazu::CameraSettings::EXPOSURE);
  EXPECT_FALSE(kept.has_zoom());

  Rerazu::Settings video;
  video.mutable_video_settings()->mutable_brightness()->set_value(10);
  ASSERT_EQ(set("/devices/%s/uvc_video_settings", video).result().code(), Result::SUCCESS);
  // The brightness was accepted as well, but video settings have no exposure to keep, so no record
  // appears.
  Rerazu::VideoSettings no_video;
  EXPECT_FALSE(stored(own_key(), "video_settings", no_video));
}

TEST_F(routes_test, video_and_audio_settings_merge_into_their_stored_records) {
  rig.offer(ids::peripheral, pc_noise, 3, 1);
  open();
  Rerazu::Settings video;
  video.mutable_video_settings()->mutable_brightness()->set_value(10);
  ASSERT_EQ(set("/devices/%s/uvc_video_settings", video).result().code(), Result::SUCCESS);
  Rerazu::Settings audio;
  audio.mutable_audio_settings()->set_noise_suppression_level(Rerazu::AudioSettings::LOW);
  ASSERT_EQ(set("/devices/%s/uvc_audio_settings", audio).result().code(), Result::SUCCESS);
  // 9 is no named level. It passes the format check and is refused as audio data instead.
  audio.mutable_audio_settings()->set_noise_suppression_level(static_cast<Rerazu::AudioSettings::NoiseSuppressionLevel>(9));
  EXPECT_EQ(set("/devices/%s/uvc_audio_settings", audio).result().what(), "Set webcam Audio data failed");

  // There is no third write: the level 9 was turned down before anything went to the camera.
  EXPECT_THAT(rig.writes(), ElementsAre("2:2=0a 00", "12:26=01"));
  Rerazu::AudioSettings kept;
  ASSERT_TRUE(stored(model_key(), "audio_settings", kept));
  // The refused level left the stored LOW as it was, and it added no broadcast to the two below.
  EXPECT_EQ(kept.noise_suppression_level(), Rerazu::AudioSettings::LOW);
  auto const heard = listener->entries();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].path, path("/devices/%s/uvc_video_settings"));
  EXPECT_EQ(heard[1].path, path("/devices/%s/uvc_audio_settings"));
}

TEST_F(routes_test, capabilities_are_the_implementations) {
  open();
  auto const caps = payload_of<Rerazu::Capabilities>(send(Message::GET, "/devices/%s/uvc_capabilities"));
  // Comparing the serialised forms covers every field at once, so the route may neither drop nor
  // add anything.
  EXPECT_EQ(caps.SerializeAsString(), host.impl->get_capabilities().SerializeAsString());
  EXPECT_EQ(caps.camera().zoom_factor(), 500u);
}

TEST_F(routes_test, auto_framing_needs_a_camera_with_auto_framing) {
  open();
  auto const get = send(Message::GET, "/devices/%s/uvc_keenframe_settings");
  // The row has keenframe_processing_control unset, and that decides the answer for GET and SET
  // alike.
  EXPECT_EQ(get.result().code(), Result::NOT_IMPLEMENTED);
  EXPECT_EQ(get.result().what(), "Keenframe is not supported");
  Rerazu::Settings wanted;
  wanted.mutable_keenframe_settings()->set_enabled(true);
  EXPECT_EQ(set("/devices/%s/uvc_keenframe_settings", wanted).result().code(), Result::NOT_IMPLEMENTED);
  // A wrong type gives INVALID_ARG even here, so the format is checked before the support.
  EXPECT_EQ(set("/devices/%s/uvc_keenframe_settings", CommonSettings()).result().code(), Result::INVALID_ARG);
}

TEST_F(routes_test, auto_framing_of_the_user_is_written_with_the_highest_priority_and_stored) {
  // The flag in the row and the offered control are both put in place before open() builds the
  // implementation.
  host.row.keenframe_processing_control = true;
  rig.offer(ids::app_settings, app_record, 3, 30);
  open();
  Rerazu::Settings wanted;
  wanted.mutable_keenframe_settings()->set_enabled(true);
  wanted.mutable_keenframe_settings()->set_framing_size(Rerazu::KeenframeSettings::SIZE_LARGE);
  ASSERT_EQ(set("/devices/%s/uvc_keenframe_settings", wanted).result().code(), Result::SUCCESS);
  ASSERT_EQ(rig.writes().size(), 1u);
  // The control was offered with 30 bytes. The 22 characters compared are "13:1=" and the first
  // six bytes, so the rest of the write is left open.
  EXPECT_EQ(rig.writes()[0].substr(0, 22), "13:1=01 01 01 02 5a 01");
  Rerazu::KeenframeSettings kept;
  ASSERT_TRUE(stored(model_key(), "keenframe_settings", kept));
  EXPECT_TRUE(kept.enabled());
  // A framing size of SIZE_LARGE must survive the way to the camera and back through GET.
  auto const read = payload_of<Rerazu::Settings>(send(Message::GET, "/devices/%s/uvc_keenframe_settings"));
  EXPECT_EQ(read.keenframe_settings().framing_size(), Rerazu::KeenframeSettings::SIZE_LARGE);
  EXPECT_EQ(listener->entries().size(), 1u);

  // Made to fail only now, after enabled was stored as true, so that the refused false has a value
  // it could wrongly replace.
  rig.platform_ptr->fail(requests::SET_CUR, ids::app_settings, app_record);
  wanted.mutable_keenframe_settings()->set_enabled(false);
  auto const refused = set("/devices/%s/uvc_keenframe_settings", wanted);
  EXPECT_EQ(refused.result().what(), "Set webcam Keenframe data failed");
  ASSERT_TRUE(stored(model_key(), "keenframe_settings", kept));
  EXPECT_TRUE(kept.enabled()) << "the refused settings are not kept";
}

TEST_F(routes_test, start_streaming_reapplies_and_broadcasts_the_stored_records) {
  rig.offer(ids::peripheral, pc_noise, 3, 1);
  open();
  // With no stored records the request succeeds and does nothing: no write and no broadcast.
  ASSERT_EQ(send(Message::SET, "/devices/%s/uvc_start_streaming").result().code(), Result::SUCCESS);
  EXPECT_THAT(listener->entries(), IsEmpty());
  EXPECT_THAT(rig.writes(), IsEmpty());

  // Planted straight in the store, past the routes, so any write or broadcast seen later comes
  // from the start of streaming.
  ASSERT_TRUE(ds::set_message(model_key(), "camera_settings", zoom_request(300).camera_settings()));
  Rerazu::VideoSettings video;
  video.mutable_brightness()->set_value(10);
  ASSERT_TRUE(ds::set_message(model_key(), "video_settings", video));
  Rerazu::AudioSettings audio;
  audio.set_noise_suppression_level(Rerazu::AudioSettings::MEDIUM);
  ASSERT_TRUE(ds::set_message(model_key(), "audio_settings", audio));
  ASSERT_EQ(send(Message::SET, "/devices/%s/uvc_start_streaming").result().code(), Result::SUCCESS);
  // The records are applied in the order camera, video, audio, and the broadcasts follow the same
  // order.
  EXPECT_THAT(rig.writes(), ElementsAre("1:11=2c 01", "2:2=0a 00", "12:26=02"));
  auto const heard = listener->entries();
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].path, path("/devices/%s/uvc_camera_settings"));
  EXPECT_EQ(heard[0].settings.camera_settings().zoom().value(), 300);
  // Each record has a broadcast of its own, so the one for the camera must not carry the video
  // section.
  EXPECT_FALSE(heard[0].settings.has_video_settings());
  EXPECT_EQ(heard[2].settings.audio_settings().noise_suppression_level(), Rerazu::AudioSettings::MEDIUM);
}

TEST_F(routes_test, factory_reset_leaves_only_the_default_auto_framing_record) {
  host.row.keenframe_processing_control = true;
  // This makes the camera store under its own key, which is the entry the reset has to clear.
  host.row.hw_settings = true;
  // The reset is sent to this control and is the 10:12=01 expected below.
  rig.offer(ids::device_information, 12, 3, 1);
  open();
  ASSERT_TRUE(persistence.individual_persistence());
  // The same record is planted under both keys, so that the reset can be seen to clear one and
  // spare the other.
  ASSERT_TRUE(ds::set_message(own_key(), "camera_settings", zoom_request(300).camera_settings()));
  ASSERT_TRUE(ds::set_message(model_key(), "camera_settings", zoom_request(300).camera_settings()));
  ASSERT_EQ(send(Message::SET, "/devices/%s/factory_reset").result().code(), Result::SUCCESS);

  hvx::protocol::devices::DeviceSettings entry;
  ASSERT_TRUE(ds::get_entry(own_key(), entry));
  // The planted camera record is gone, and the one record left was written by the reset itself.
  ASSERT_EQ(entry.settings_size(), 1);
  EXPECT_EQ(entry.settings(0).param(), "keenframe_settings");
  Rerazu::KeenframeSettings kept;
  ASSERT_TRUE(stored(own_key(), "keenframe_settings", kept));
  EXPECT_FALSE(kept.enabled());
  EXPECT_EQ(kept.framing_size(), Rerazu::KeenframeSettings::SIZE_DEFAULT);
  EXPECT_EQ(kept.framing_sensitivity(), Rerazu::KeenframeSettings::SENSITIVITY_DEFAULT);
  // The default record counts as a stored one, so the persistence must report it although framing
  // is off.
  EXPECT_TRUE(persistence.keenframe_stored());
  EXPECT_EQ(stored_values(model_key()), 1) << "the model's entry is not the camera's";
  // The reset command is the sole write; the default framing record goes to the store, not to the
  // camera.
  EXPECT_THAT(rig.writes(), ElementsAre("10:12=01"));
  EXPECT_EQ(count_log("Resetting device to factory defaults"), 1);
}

TEST_F(routes_test, the_restore_copies_an_accepted_model_record_to_the_cameras_own_entry) {
  CommonSettings individual;
  individual.set_persistence(CommonSettings::INDIVIDUAL);
  // The camera keeps its own records by choice but has none yet, so the restore has to fall back
  // to those of its model.
  ASSERT_TRUE(ds::set_message(own_key(), "common_settings", individual));
  ASSERT_TRUE(ds::set_message(model_key(), "camera_settings", zoom_request(300).camera_settings()));
  Rerazu::VideoSettings video;
  video.mutable_brightness()->set_value(10);
  ASSERT_TRUE(ds::set_message(model_key(), "video_settings", video));
  rig.platform_ptr->fail(requests::SET_CUR, ids::processing, pu_brightness);
  open();

  // Called directly, without a route. Zoom is accepted and brightness refused, and both attempts
  // appear among the writes.
  persistence.restore_settings();
  EXPECT_THAT(rig.writes(), ElementsAre("1:11=2c 01", "2:2=0a 00"));
  Rerazu::CameraSettings own;
  ASSERT_TRUE(stored(own_key(), "camera_settings", own));
  EXPECT_EQ(own.zoom().value(), 300);
  Rerazu::VideoSettings refused;
  EXPECT_FALSE(stored(own_key(), "video_settings", refused)) << "a record the camera refused is not copied";
  // Unlike the start of streaming, the restore applies records without telling the listeners.
  EXPECT_THAT(listener->entries(), IsEmpty());

  rig.forget_requests();
  // Now both keys have a camera record, 200 for the camera and 300 for the model. The first write
  // tells which was taken: 200 is 0xc8, hence c8 00.
  ASSERT_TRUE(ds::set_message(own_key(), "camera_settings", zoom_request(200).camera_settings()));
  persistence.restore_settings();
  EXPECT_EQ(rig.writes().front(), "1:11=c8 00") << "the camera's own record comes before its model's";
}

TEST_F(routes_test, two_cameras_of_one_model_keep_their_own_records) {
  host.row.hw_settings = true;
  rig.offer(ids::terminal, ct_exposure_time, 3, 4, 1, 10000, 1, 100);
  open();
  // Exposure is used because a camera with hw_settings stores no other setting that would show the
  // key.
  Rerazu::Settings exposure;
  exposure.mutable_camera_settings()->mutable_exposure()->set_value(500);
  ASSERT_EQ(set("/devices/%s/uvc_camera_settings", exposure).result().code(), Result::SUCCESS);
  // No second camera is opened; a key that differs in its serial alone is enough to look where its
  // records would be.
  device_key other = own_key();
  other.serial = "SN2";
  Rerazu::CameraSettings kept;
  EXPECT_TRUE(stored(own_key(), "camera_settings", kept));
  EXPECT_FALSE(stored(other, "camera_settings", kept));
  // The model's entry must stay empty too, since another camera of the model could take its
  // settings from there.
  EXPECT_FALSE(stored(model_key(), "camera_settings", kept));
}

}  // namespace
}  // namespace hvx::camera_testing
