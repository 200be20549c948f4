// The cloud-sync client against a fake service on a real Unix socket: the
// hello exchange, requests, pushed data, reconnects, the periodic report,
// waiting for the service to be installed, and bad frames.
#include "agent/updates/provisioning/brakmor_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/updates/provisioning/accessory_reporter.h"
#include "agent/updates/provisioning/brakmor_paths.h"
#include "agent/updates/provisioning/tests/fake_brakmor_service.h"
#include "agent/updates/provisioning/tests/provisioning_test_support.h"
#include "common/ipc/endpoint_base.h"
#include "common/util/settings.h"

namespace {

using namespace hvx::provisioning_testing;
using namespace std::chrono_literals;
using hvx::ipc_testing::eventually;
using hvx::protocol::sync_brakmor::ClientHello;
using hvx::protocol::sync_brakmor::Policies;
using hvx::protocol::sync_brakmor::ProvisionStatus;
using hvx::protocol::sync_brakmor::ServerMessage;
using hvx::provisioning::brakmor_client;

// Stands for the devices endpoint: counts the full-report requests.
class report_requests : public hvx::router::endpoint_base {
 public:
  report_requests() {
    // The handler completes each request at once with success, so the client sees a devices
    // endpoint that always answers, and count is the only trace a request leaves.
    hvx::router::router::instance()->add_handler(false, this, hvx::protocol::Message::SET,
                                                 hvx::provisioning::brakmor_routes::report_request,
                                                 [this](std::shared_ptr<hvx::router::request> r) {
                                                   ++count;
                                                   return r->complete_success();
                                                 },
                                                 nullptr);
  }
  // Atomic so that a test can poll it while the handler increments it from whatever thread the
  // router uses.
  std::atomic<int> count{0};
};

class brakmor_client_test : public provisioning_test {
 protected:
  // The fake service listens before any client exists, but the service is not yet marked as
  // installed. Each test picks that moment with install_service() and creates the client itself,
  // so it can change settings or options first.
  void SetUp() override {
    provisioning_test::SetUp();
    reports = std::make_unique<report_requests>();
    service = std::make_unique<fake_brakmor_service>(hvx::provisioning::service_socket_path());
    // Subscribed before the client starts; otherwise the deprovision broadcast of a start without
    // the service could be missed.
    broadcasts = std::make_unique<broadcast_log>(std::vector<std::string>{
        hvx::provisioning::brakmor_routes::dfu_policies, hvx::provisioning::brakmor_routes::provision_state_changed,
        hvx::provisioning::brakmor_service_watcher::force_deprovision_path});
  }
  void TearDown() override {
    // The client goes first: its reset ends the connection thread while the service, the broadcast
    // log and the report handler it may still reach exist.
    client.reset();
    service.reset();
    broadcasts.reset();
    reports.reset();
    provisioning_test::TearDown();
  }
  void start() {
    client = std::make_unique<brakmor_client>(fast_options());
    client->connect();
  }
  // Starts the client and waits for the hello of the session.
  void open_session(int session = 0) {
    // Created on the first call only. A later call with session 1 therefore waits for the second
    // connection of the same client. ASSERT_TRUE returns from this helper alone: a failure is
    // recorded, but the calling test runs on.
    if (!client) start();
    ASSERT_TRUE(service->wait_for_hello(session));
  }
  void confirm(int session = 0) {
    open_session(session);
    // Read before the hello is sent. Read afterwards, it could already include the report request
    // that the wait below looks for.
    const int before = reports->count;
    ASSERT_TRUE(service->send_hello());
    // The report request is the visible sign that the client took the session as confirmed. The
    // test is for more than before, not for an exact number, as the request also repeats
    // periodically.
    ASSERT_TRUE(eventually([&] { return reports->count > before; }));
  }
  hvx::protocol::sync_brakmor::ClientMessage some_request() {
    hvx::protocol::sync_brakmor::Request request;
    // Calling the mutable accessor is enough to set the empty submessage, so
    // has_report_accessories() holds on the receiving side.
    request.mutable_report_accessories();
    return hvx::provisioning::make_client_message(request);
  }

  std::unique_ptr<fake_brakmor_service> service;
  std::unique_ptr<broadcast_log> broadcasts;
  std::unique_ptr<report_requests> reports;
  // Declared last, so that plain member destruction would also take the client before the objects
  // it talks to.
  std::unique_ptr<brakmor_client> client;
};

TEST_F(brakmor_client_test, a_session_starts_with_the_hello_and_is_confirmed_by_the_server_hello) {
  install_service();
  open_session();
  const auto hello = service->hello(0);
  EXPECT_EQ(hello.client_type(), ClientHello::CADRO);
  EXPECT_EQ(hello.client_sw_version(), hvx::util::app_version());
  // This test configures no update channel, and the hello then carries "default" rather than an
  // empty name.
  EXPECT_EQ(hello.client_channel(), "default");
  EXPECT_EQ(hello.client_proto_version(), "");
  EXPECT_TRUE(logged("Connection to brakmor established"));

  // Requests go out before the confirmation; the full report waits for it.
  client->send(some_request());
  // The hello is kept apart from messages(), so a single request gives a size of 1.
  ASSERT_TRUE(service->wait_for([&] { return service->messages(0).size() == 1; }));
  EXPECT_TRUE(service->messages(0)[0].request().has_report_accessories());
  EXPECT_EQ(reports->count, 0);

  ASSERT_TRUE(service->send_hello());
  ASSERT_TRUE(eventually([&] { return reports->count == 1; }));
  EXPECT_TRUE(logged("Received session confirmation from brakmor"));
}

TEST_F(brakmor_client_test, pushed_status_and_policies_become_internal_broadcasts) {
  install_service();
  confirm();
  ProvisionStatus status;
  status.set_status(ProvisionStatus::PROVISIONED);
  status.set_org_name("Harvenix Rooms");
  // Sent only after confirm(): in an unconfirmed session the first valid frame is used up as the
  // confirmation and would not be broadcast.
  ASSERT_TRUE(service->send_status(status));
  Policies policies;
  (*policies.mutable_accessory_policies())["Rerazu 4K"].mutable_fw()->set_target("2.0.1");
  ASSERT_TRUE(service->send_policies(policies));

  const auto state_path = hvx::provisioning::brakmor_routes::provision_state_changed;
  const auto policies_path = hvx::provisioning::brakmor_routes::dfu_policies;
  // The broadcasts arrive asynchronously, so both counts are awaited before of(...)[0] is read.
  ASSERT_TRUE(eventually([&] { return broadcasts->count(state_path) == 1 && broadcasts->count(policies_path) == 1; }));
  ProvisionStatus got_status;
  ASSERT_TRUE(broadcasts->of(state_path)[0].payload().UnpackTo(&got_status));
  EXPECT_EQ(got_status.org_name(), "Harvenix Rooms");
  Policies got_policies;
  ASSERT_TRUE(broadcasts->of(policies_path)[0].payload().UnpackTo(&got_policies));
  EXPECT_EQ(got_policies.accessory_policies().at("Rerazu 4K").fw().target(), "2.0.1");
}

TEST_F(brakmor_client_test, responses_are_logged_by_their_status) {
  install_service();
  confirm();
  // No status is set here, and the client logs the default value as SUCCESS. The other response
  // carries VALIDATION_ERROR, which appears in the log as the number 2.
  ServerMessage ok;
  ok.mutable_response()->set_request_id("r-1");
  ServerMessage failed;
  failed.mutable_response()->set_request_id("r-2");
  failed.mutable_response()->set_status(hvx::protocol::sync_brakmor::Response::VALIDATION_ERROR);
  // A frame split across two writes is put together.
  const auto bytes = fake_brakmor_service::frame_of(ok.SerializeAsString());
  // The cut after 2 bytes falls inside the 4-byte length prefix.
  ASSERT_TRUE(service->send_raw(bytes.substr(0, 2)));
  // Gives the client time to read the first piece alone; without the pause both writes could
  // arrive in one read.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(service->send_raw(bytes.substr(2)));
  ASSERT_TRUE(service->send(failed));
  EXPECT_TRUE(logged("Received SUCCESS response from brakmor, id = r-1"));
  EXPECT_TRUE(logged("Received ERROR response from brakmor, id = r-2, status = 2"));
}

TEST_F(brakmor_client_test, a_reconnect_sends_a_new_hello_and_needs_a_new_confirmation) {
  install_service();
  confirm();
  service->close_session();
  EXPECT_TRUE(logged("Connection to brakmor dropped"));
  open_session(1);
  EXPECT_EQ(service->hello(1).client_type(), ClientHello::CADRO);
  // Any valid frame confirms an unconfirmed session, a server message too,
  // which is then not taken for one.
  ProvisionStatus status;
  status.set_status(ProvisionStatus::PROVISIONED);
  const int before = reports->count;
  ASSERT_TRUE(service->send_status(status));
  // The first session already raised the count, hence the comparison with before.
  ASSERT_TRUE(eventually([&] { return reports->count == before + 1; }));
  // Lets a broadcast that is already queued be delivered, so that the zero below is not merely
  // read too early.
  drain_main_loop();
  EXPECT_EQ(broadcasts->count(hvx::provisioning::brakmor_routes::provision_state_changed), 0u);
}

TEST_F(brakmor_client_test, a_partial_frame_of_a_lost_session_does_not_spoil_the_next_one) {
  install_service();
  confirm();
  // The prefix announces 0x40 = 64 bytes and only the 7 of "partial" follow. The explicit size of
  // 11 is needed because the literal starts with zero bytes, which would otherwise end the string.
  ASSERT_TRUE(service->send_raw(std::string("\0\0\0\x40partial", 11)));
  std::this_thread::sleep_for(20ms);
  service->close_session();
  open_session(1);
  // Were the old piece kept, the next 57 bytes would be taken as the rest of its body. The new
  // ServerHello would vanish in it and no report request would come.
  confirm(1);
}

TEST_F(brakmor_client_test, frames_that_are_not_protobuf_are_dropped_and_the_session_goes_on) {
  install_service();
  open_session();
  // The frame is well formed with length 3, but its body cannot be parsed: the top bit of each
  // 0xff says that another byte of the number follows, and the body ends first.
  const std::string garbage = fake_brakmor_service::frame_of("\xff\xff\xff");
  ASSERT_TRUE(service->send_raw(garbage));  // not a ServerHello: still unconfirmed
  EXPECT_TRUE(logged("[Brakmor] Dropped a frame of 3 bytes that is not a ServerHello"));
  EXPECT_EQ(reports->count, 0);
  confirm();
  ASSERT_TRUE(service->send_raw(garbage));  // not a ServerMessage
  EXPECT_TRUE(logged("[Brakmor] Dropped a frame of 3 bytes that is not a ServerMessage"));
  ProvisionStatus status;
  status.set_status(ProvisionStatus::REQUEST_FAILED_NETWORK);
  ASSERT_TRUE(service->send_status(status));
  EXPECT_TRUE(eventually(
      [&] { return broadcasts->count(hvx::provisioning::brakmor_routes::provision_state_changed) == 1; }));
  // A body that does not parse costs only that frame, because the length prefix still tells where
  // the next one starts.
  EXPECT_EQ(service->ended_sessions(), 0);
}

TEST_F(brakmor_client_test, an_oversized_frame_drops_the_session_with_a_log_line_and_the_client_reconnects) {
  install_service();
  confirm();
  // 0x7fffffff is 2147483647, far above the limit of 1048576. The 1000 bytes behind it would be
  // read as further lengths and bodies if the client went on with this stream.
  ASSERT_TRUE(service->send_raw(std::string("\x7f\xff\xff\xff", 4) + std::string(1000, 'x')));
  EXPECT_TRUE(logged("[Brakmor] Frame of 2147483647 bytes exceeds the limit of 1048576 bytes, dropping the session"));
  ASSERT_TRUE(service->wait_for([&] { return service->ended_sessions() >= 1; }));
  // What followed in the dropped session is not read as frames.
  drain_main_loop();
  EXPECT_EQ(broadcasts->count(hvx::provisioning::brakmor_routes::provision_state_changed), 0u);
  open_session(1);
  confirm(1);
}

TEST_F(brakmor_client_test, the_full_report_repeats_at_the_configured_period) {
  hvx::cleartext_settings::instance()->set_int(brakmor_client::report_interval_key, 5);  // raised to 60
  auto options = fast_options();
  options.reconnect_period = 10s;  // a new session would start a report job of its own
  // Built here instead of in start() because the options differ. confirm() finds the client in
  // place and does not create another.
  client = std::make_unique<brakmor_client>(options);
  client->connect();
  install_service();
  confirm();
  // 60 minutes of 1 ms each.
  ASSERT_TRUE(eventually([&] { return reports->count >= 4; }, 3s));
  service->close_session();
  ASSERT_TRUE(logged("Connection to brakmor dropped"));
  const int at_drop = reports->count;
  // Two full 60 ms periods fit in this pause, so a job that was still running would add at least
  // two requests and exceed the one that is tolerated below.
  std::this_thread::sleep_for(150ms);
  // No report job runs while the session is closed (one request may have been on its way).
  EXPECT_LE(reports->count, at_drop + 1);
}

TEST(brakmor_client_period, the_report_interval_is_kept_between_one_hour_and_one_day) {
  struct minutes_case {
    std::int64_t configured;
    std::int64_t used;
  };
  // Values below 60, negative ones included, become 60, and values above 1440 become 1440. The
  // case of 61 shows that a value in between is used as it is, not rounded to hours.
  for (const auto& c : std::vector<minutes_case>{{5, 60}, {60, 60}, {61, 61}, {180, 180}, {1440, 1440},
                                                 {100000, 1440}, {-3, 60}}) {
    EXPECT_EQ(brakmor_client::report_minutes(c.configured), c.used) << c.configured;
  }
}

TEST_F(brakmor_client_test, the_client_waits_for_the_service_to_be_installed_and_leaves_when_it_goes) {
  const auto deprovision = hvx::provisioning::brakmor_service_watcher::force_deprovision_path;
  start();
  EXPECT_TRUE(logged("[Brakmor] Starting..."));
  ASSERT_TRUE(eventually([&] { return broadcasts->count(deprovision) == 1; }));
  std::this_thread::sleep_for(150ms);  // three more tests of the marker
  // The fake service has been listening since SetUp(), so zero sessions means that the missing
  // installation marker, not an unreachable socket, holds the client back.
  EXPECT_EQ(service->sessions(), 0);
  EXPECT_EQ(broadcasts->count(deprovision), 1u);  // once, not at every test

  install_service();
  EXPECT_TRUE(logged("[Brakmor] Brakmor service is detected"));
  open_session();
  confirm();

  remove_service();
  ASSERT_TRUE(service->wait_for([&] { return service->ended_sessions() == 1; }));
  // Each disappearance of the service is announced once: the first count came from starting
  // without it, the second from its removal.
  ASSERT_TRUE(eventually([&] { return broadcasts->count(deprovision) == 2; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(service->sessions(), 1);  // no reconnect while the service is gone

  client.reset();
  EXPECT_TRUE(logged("[Brakmor] Stoping..."));
  EXPECT_TRUE(logged("[Brakmor] Exit connection thread"));
}

TEST_F(brakmor_client_test, nothing_is_sent_while_no_session_is_open) {
  start();
  // The request is dropped, not queued for the next session.
  client->send(some_request());
  install_service();
  open_session();
  // Leaves time for a request that had been queued after all to arrive before the list is checked.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(service->messages(0).empty());
}

}  // namespace
