// The provisioning status provider as the agent holds it, against a fake
// cloud-sync service: pushed status and policies are kept, persisted, served
// and answered; deprovisioning erases them; accessory reports reach the
// service; forced updates run through a fixture controller.
#include "agent/updates/provisioning/provisioning_status_provider.h"

#include <gtest/gtest.h>

#include "agent/updates/provisioning/brakmor_paths.h"
#include "agent/updates/provisioning/tests/fake_brakmor_service.h"
#include "agent/updates/provisioning/tests/provisioning_test_support.h"
#include "common/ipc/protobuf_json.h"
#include "common/util/settings.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace {

using namespace hvx::provisioning_testing;
using namespace std::chrono_literals;
using hvx::ipc_testing::eventually;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::DeviceIdUpdateList;
using hvx::protocol::sync_brakmor::Policies;
using hvx::protocol::sync_brakmor::ProvisionStatus;
using hvx::provisioning::provisioning_status_provider;
namespace keys = hvx::provisioning::provisioning_keys;
namespace ds = hvx::devices::device_settings;

constexpr const char* notification = hvx::provisioning::provisioning_routes::fw_update_notification;

// Fills the organisation, host and sync fields along with the code, so that comparing the served
// or stored status as a whole also covers them.
ProvisionStatus status_of(ProvisionStatus::StatusCode code) {
  ProvisionStatus s;
  s.set_status(code);
  s.set_org_id("org-7");
  s.set_org_name("Harvenix Rooms");
  s.set_host_id("host-1");
  s.set_host_name("Room 4.12");
  s.set_last_sync_timestamp(1700000000);
  return s;
}

// With the default force_after of 0 the policies name targets but set no deadline for a forced
// update. The analytics flag adds a part outside the accessory map, which the comparison with the
// stored JSON then covers too.
Policies policies_of(std::initializer_list<std::pair<const char*, const char*>> targets, std::uint64_t force_after = 0) {
  Policies p;
  for (const auto& [key, target] : targets) {
    auto* fw = (*p.mutable_accessory_policies())[key].mutable_fw();
    fw->set_target(target);
    fw->set_force_after(force_after);
  }
  p.mutable_features()->set_analytics(true);
  return p;
}

nlohmann::json json_of(const google::protobuf::Message& m) { return hvx::util::protobuf::to_json(m, false); }

// Runs the whole chain: a message pushed by the fake service passes through the client to the
// provider, and the tests look at the result through the router, the stored settings, the
// notifications and the provider's own methods.
class provider_test : public provisioning_test {
 protected:
  void SetUp() override {
    provisioning_test::SetUp();
    service = std::make_unique<fake_brakmor_service>(hvx::provisioning::service_socket_path());
    // Listens before any provider exists, so that the notification counts start from zero and miss
    // nothing.
    notifications = std::make_unique<broadcast_log>(std::vector<std::string>{notification});
  }
  void TearDown() override {
    // The provider goes first, as its client and update queue use the service and the controller.
    provider.reset();
    controller.reset();
    service.reset();
    notifications.reset();
    provisioning_test::TearDown();
  }
  void start() { provider = provisioning_status_provider::create(fast_options()); }
  // Starts the provider with the service installed and confirms the session.
  void connect(int session = 0) {
    // After provider.reset() this creates a new provider, whose connection is the next session of
    // the same fake service; hence connect(1) after a restart.
    if (!provider) start();
    ASSERT_TRUE(service->wait_for_hello(session));
    // There is no need to wait until the client has read the hello: frames are taken in order, so
    // whatever is pushed next is read after it.
    ASSERT_TRUE(service->send_hello());
  }
  // Pushes the status and waits until the provider has taken it.
  void push(const ProvisionStatus& s) {
    ASSERT_TRUE(service->send_status(s));
    // Compares complete messages through the public GET route. The condition holds at once if the
    // same status is already served, so a push that leaves the served status unchanged needs
    // another sign of completion.
    ASSERT_TRUE(eventually([&] { return served().SerializeAsString() == expected_after(s).SerializeAsString(); }));
  }
  void push(const Policies& p) {
    // Counted before sending, so that a quick notification is not mistaken for an older one.
    const auto before = notifications->count(notification);
    ASSERT_TRUE(service->send_policies(p));
    ASSERT_TRUE(eventually([&] { return notifications->count(notification) > before; }));
  }
  static ProvisionStatus expected_after(const ProvisionStatus& s) {
    // A deprovisioned state is not served as such: the provider erases the status and then answers
    // with an empty one.
    return s.status() == ProvisionStatus::DEPROVISIONED ? ProvisionStatus() : s;
  }
  ProvisionStatus served() {
    ProvisionStatus s;
    auto r = send(Message::GET, "/room_provision_state");
    EXPECT_EQ(r->message().result().code(), Result::SUCCESS);
    EXPECT_TRUE(r->get_payload(s));
    return s;
  }
  std::pair<bool, std::string> target(const std::string& key) {
    // The preset text shows whether the call wrote the output at all; the tests expect an empty
    // string even where it returns false.
    std::string out = "unset";
    const bool ok = provider->get_policy_target(key, out);
    return {ok, out};
  }

  std::unique_ptr<fake_brakmor_service> service;
  std::unique_ptr<broadcast_log> notifications;
  std::unique_ptr<fixture_fw_controller> controller;
  std::unique_ptr<provisioning_status_provider> provider;
};

TEST_F(provider_test, before_any_status_the_host_is_not_provisioned_and_nothing_is_restricted) {
  install_service();
  start();
  EXPECT_FALSE(provider->is_provisioned());
  // True with an empty target means that any version may be installed. An unprovisioned host gets
  // this for every key.
  EXPECT_EQ(target("Rerazu 4K"), std::make_pair(true, std::string()));
  EXPECT_EQ(served().status(), ProvisionStatus::NONE);
}

TEST_F(provider_test, a_pushed_status_and_policies_are_kept_persisted_served_and_answered) {
  install_service();
  connect();
  push(status_of(ProvisionStatus::PROVISIONED));
  EXPECT_TRUE(provider->is_provisioned());
  EXPECT_EQ(stored(keys::status), json_of(status_of(ProvisionStatus::PROVISIONED)));
  EXPECT_EQ(stored(keys::status)["orgName"], "Harvenix Rooms");
  // Once provisioned, a key without a policy gives false, which differs from the unrestricted
  // answer given before.
  EXPECT_EQ(target("Rerazu 4K"), std::make_pair(false, std::string()));  // wait for a policy

  // The two entries cover different answers: "2.0.1" is handed out as the target, while "0.0.0"
  // counts as a policy without restriction and gives true with an empty string.
  const auto policies = policies_of({{"Rerazu 4K", "2.0.1"}, {"Vortel 300", "0.0.0"}});
  push(policies);
  EXPECT_EQ(stored(keys::policies), json_of(policies));
  DeviceIdUpdateList list;
  ASSERT_TRUE(notifications->of(notification).back().payload().UnpackTo(&list));
  // The notification for new policies names no devices.
  EXPECT_EQ(list.id_list_size(), 0);

  struct target_case {
    const char* key;
    bool found;
    const char* target;
  };
  // The lookup ignores case, so three spellings find one entry. "Vexo Pro" has no entry and gives
  // false.
  for (const auto& c : std::vector<target_case>{{"Rerazu 4K", true, "2.0.1"},
                                                {"rerazu 4k", true, "2.0.1"},
                                                {"RERAZU 4K", true, "2.0.1"},
                                                {"Vortel 300", true, ""},
                                                {"Vexo Pro", false, ""}}) {
    EXPECT_EQ(target(c.key), std::make_pair(c.found, std::string(c.target))) << c.key;
  }
}

TEST_F(provider_test, a_status_broadcast_by_a_user_interface_session_changes_nothing) {
  install_service();
  connect();
  push(status_of(ProvisionStatus::PROVISIONED));
  const auto before = stored(keys::status);
  // Each of these statuses would end the provisioned state if the provider took its status from
  // the broadcast on the router.
  for (auto forged : {ProvisionStatus::DEPROVISIONED, ProvisionStatus::NONE, ProvisionStatus::REQUEST_FAILED_NETWORK}) {
    auto r = routes().push(hvx::ipc_testing::make_message(Message::BROADCAST, "/room_provision_state_changed",
                                                          status_of(forged)),
                           nullptr, false);
    ASSERT_TRUE(r);
    // Waits until the broadcast has been handled; the checks below would otherwise pass before it
    // could do harm.
    r->wait();
  }
  EXPECT_TRUE(provider->is_provisioned());
  EXPECT_EQ(served().status(), ProvisionStatus::PROVISIONED);
  EXPECT_EQ(stored(keys::status), before);
}

TEST_F(provider_test, deprovisioning_erases_status_and_policies_and_drops_forced_updates) {
  set_features("forced_update_enabled=true\n");
  install_service();
  connect();
  push(status_of(ProvisionStatus::PROVISIONED));
  push(policies_of({{"Cam", "2.0.0"}}, 4'000'000'000'000));  // far ahead: queued, not run
  // The device key is lower-case while the policy says "Cam"; they have to match for the task to
  // be queued.
  provider->on_fw_availability_changed("cam", "/dfu/cam1", {1, "cam1", "SN1"}, true);
  ASSERT_TRUE(logged("[FWU queue] adding task [/dfu/cam1]"));
  const auto before = notifications->count(notification);

  push(status_of(ProvisionStatus::DEPROVISIONED));
  EXPECT_FALSE(provider->is_provisioned());
  EXPECT_TRUE(stored(keys::status).is_null());
  EXPECT_TRUE(stored(keys::policies).is_null());
  EXPECT_EQ(target("Cam"), std::make_pair(true, std::string()));
  // Erasing the status and the policies together gives a single notification.
  EXPECT_EQ(notifications->count(notification), before + 1);
  // The queue learns of the deprovisioning through its policies: with none left, the task is
  // dropped.
  EXPECT_TRUE(logged("[FWU queue] policy removed [/dfu/cam1]"));
}

TEST_F(provider_test, only_a_stored_provisioned_status_is_restored_at_start_with_its_policies) {
  install_service();
  connect();
  push(status_of(ProvisionStatus::PROVISIONED));
  push(policies_of({{"Cam", "3.1.0"}}));
  // With the provider gone, anything the next one knows without a push must come from the stored
  // settings.
  provider.reset();

  connect(1);
  // No status has been pushed in this session, so the answer rests on the restored one.
  EXPECT_TRUE(provider->is_provisioned());
  EXPECT_EQ(served().org_name(), "Harvenix Rooms");
  EXPECT_EQ(target("cam"), std::make_pair(true, std::string("3.1.0")));

  // A failure status replaces it and is kept, but is not restored.
  push(status_of(ProvisionStatus::REQUEST_FAILED_NETWORK));
  EXPECT_FALSE(provider->is_provisioned());
  EXPECT_EQ(stored(keys::status)["status"], "REQUEST_FAILED_NETWORK");
  provider.reset();

  // Only start(), without a server hello or a push, so that the stored failure status is the one
  // possible source.
  start();
  EXPECT_EQ(served().status(), ProvisionStatus::NONE);
  EXPECT_EQ(target("cam"), std::make_pair(true, std::string()));  // not provisioned: no restriction
}

TEST_F(provider_test, stored_values_that_do_not_parse_give_an_unprovisioned_start) {
  install_service();
  // In turn: a string, an empty object, an array, a valid status next to an unknown member, and an
  // unknown status name. The fourth shows that a single unknown member is enough for the whole
  // value to be refused.
  for (const auto& value : {nlohmann::json("text"), nlohmann::json::object(), nlohmann::json::array(),
                            nlohmann::json{{"status", "PROVISIONED"}, {"unknownMember", 1}},
                            nlohmann::json{{"status", "NOT_A_STATUS"}}}) {
    // Stored before start(), because the provider reads it when it is created.
    hvx::encrypted_settings::instance()->set_json(keys::status, value);
    start();
    EXPECT_FALSE(provider->is_provisioned()) << value.dump();
    provider.reset();
  }
}

TEST_F(provider_test, a_host_without_the_service_drops_any_stored_provisioning) {
  // Written straight into the settings, as an earlier provisioned run would have left them.
  hvx::encrypted_settings::instance()->set_json(keys::status, json_of(status_of(ProvisionStatus::PROVISIONED)));
  hvx::encrypted_settings::instance()->set_json(keys::policies, json_of(policies_of({{"Cam", "1.0.0"}})));
  start();  // not installed: the watcher asks for deprovisioning
  // The request to deprovision comes from the watcher after start() has returned, so the erasing
  // has to be awaited.
  ASSERT_TRUE(eventually([&] { return stored(keys::status).is_null() && stored(keys::policies).is_null(); }));
  EXPECT_FALSE(provider->is_provisioned());
  EXPECT_EQ(service->sessions(), 0);
}

TEST_F(provider_test, deprovisioning_without_a_stored_status_keeps_the_settings_but_clears_the_policies) {
  install_service();
  connect();
  const auto policies = policies_of({{"Cam", "1.0.0"}});
  push(policies);  // taken while not provisioned
  EXPECT_EQ(stored(keys::policies), json_of(policies));
  const auto before = notifications->count(notification);
  // push() would return at once here, as the served status is empty before and after. The
  // notification shows that the message was handled.
  ASSERT_TRUE(service->send_status(status_of(ProvisionStatus::DEPROVISIONED)));
  ASSERT_TRUE(eventually([&] { return notifications->count(notification) == before + 1; }));
  // Without a stored status, deprovisioning leaves the settings alone and clears only the policies
  // held in memory.
  EXPECT_EQ(stored(keys::policies), json_of(policies));
  // Policies are consulted only on a provisioned host, so the host is provisioned to make their
  // absence visible.
  push(status_of(ProvisionStatus::PROVISIONED));
  EXPECT_EQ(target("Cam"), std::make_pair(false, std::string()));  // the policies are gone
}

TEST_F(provider_test, check_for_updates_passes_the_list_on_and_refuses_another_payload) {
  install_service();
  start();
  DeviceIdUpdateList list;
  list.add_id_list("cam1");
  list.add_id_list("hs2");
  auto r = send(Message::SET, "/devices/check_for_updates", &list);
  EXPECT_EQ(r->message().result().code(), Result::SUCCESS);
  // The answer to the request does not wait for the broadcast, which is therefore polled for.
  ASSERT_TRUE(eventually([&] { return notifications->count(notification) == 1; }));
  DeviceIdUpdateList got;
  ASSERT_TRUE(notifications->of(notification)[0].payload().UnpackTo(&got));
  EXPECT_EQ(got.id_list(1), "hs2");

  const auto not_a_list = status_of(ProvisionStatus::NONE);
  // The payload is a valid message of another type, so unpacking it as a list fails and nothing is
  // passed on.
  auto wrong = send(Message::SET, "/devices/check_for_updates", &not_a_list);
  EXPECT_EQ(wrong->message().result().code(), Result::INVALID_ARG);
  EXPECT_EQ(wrong->message().result().what(), "Failed to read DeviceIdUpdateList");
}

TEST_F(provider_test, accessory_reports_reach_the_service_on_arrival_change_removal_and_full_reports) {
  hvx::cleartext_settings::instance()->set_int("syncReportIntervalInMinutes", 60);
  // Stands for the devices endpoint: answers the report request with the one camera.
  hvx::devices::accessory_report cam;
  cam.device_id = "cam1";
  cam.connected = true;
  cam.is_market_b2b = true;
  cam.accessory.set_name("Rerazu 4K");
  cam.accessory.set_category("Rerazu");
  cam.accessory.set_cxn(hvx::protocol::sync_brakmor::USB);
  // Registered before the provider exists. Capturing by reference makes that work: the handler
  // runs only after a session is confirmed, when provider is set.
  routes().add_handler(false, this, Message::SET, "/internal/devices/brakmor",
                       [&](std::shared_ptr<hvx::router::request> r) {
                         provider->report_accessories({cam});
                         return r->complete_success();
                       },
                       nullptr);
  install_service();
  auto options = fast_options();
  options.minute = 5ms;  // a report every 300 ms
  provider = provisioning_status_provider::create(options);
  ASSERT_TRUE(service->wait_for_hello(0));
  // Sent after the client's hello but before the server's, when single events already go out and
  // the full report still waits.
  provider->on_accessory_arrival(cam);
  auto renamed = cam;
  renamed.accessory.set_user_defined_name("Front camera");
  provider->on_accessory_changed(renamed);
  ASSERT_TRUE(service->send_hello());  // the session's full report
  auto count_reports = [&] {
    // The has_ call gives a bool, which adds 1 for each full report.
    int n = 0;
    for (const auto& m : service->messages(0)) n += m.request().has_report_accessories();
    return n;
  };
  // The first on confirmation, the next ones every 60 "minutes" of 1 ms.
  ASSERT_TRUE(service->wait_for([&] { return count_reports() >= 3; }, 3s));
  // Only the id is passed. The connection type checked in the last message must come from what the
  // provider remembers of the accessory.
  provider->on_accessory_removal("cam1");
  ASSERT_TRUE(service->wait_for([&] {
    auto m = service->messages(0);
    return std::any_of(m.begin(), m.end(), [](const auto& x) { return x.request().has_disconnect_accessory(); });
  }));
  // The handler uses local variables of this test and would outlive them if it stayed registered.
  routes().remove_handlers(this);

  // Arrival and change before the confirmation, then the reports, then the removal.
  const auto messages = service->messages(0);
  // The arrival, the change, at least three full reports and the removal make six.
  ASSERT_GE(messages.size(), 6u);
  EXPECT_EQ(messages[0].request().connect_accessory().accessory().name(), "Rerazu 4K");
  // The report itself sets no channel; "default" is filled in on the way to the service.
  EXPECT_EQ(messages[0].request().connect_accessory().accessory().channel(), "default");
  EXPECT_EQ(messages[1].request().connect_accessory().accessory().user_defined_name(), "Front camera");
  // The bound i + 1 leaves out the last message, which is the removal.
  for (std::size_t i = 2; i + 1 < messages.size(); ++i) {
    ASSERT_TRUE(messages[i].request().has_report_accessories()) << i;
    EXPECT_EQ(messages[i].request().report_accessories().accessories(0).category(), "Rerazu");
  }
  EXPECT_EQ(messages.back().request().disconnect_accessory().cxn(), hvx::protocol::sync_brakmor::USB);
}

TEST_F(provider_test, a_forced_update_runs_through_the_controllers_update_route) {
  set_features("forced_update_enabled=true\n");
  install_service();
  connect();
  push(status_of(ProvisionStatus::PROVISIONED));
  const hvx::devices::device_key camera{1, "cam1", "SN1"};
  controller = std::make_unique<fixture_fw_controller>("/dfu/cam1");
  // Plays the rest of the agent at the moment the update starts. The device is withdrawn before
  // the end is reported, because a task that is still queued and overdue would be started again.
  controller->on_started = [&](std::uint64_t id) {
    // The update is over: the device no longer offers it, the setup queue reports its end.
    provider->on_fw_availability_changed("Rerazu 4K", "/dfu/cam1", camera, false);
    provider->on_fw_update_finished(id, true);
  };
  // Without a policy for its key the device is not queued.
  provider->on_fw_availability_changed("Rerazu 4K", "/dfu/cam1", camera, true);
  push(policies_of({{"rerazu 4k", "2.0.1"}}, 1000));  // a deadline long past
  // The arrival of a policy does not queue a device that was offered earlier; the next
  // availability report does, with the policy then in place.
  EXPECT_EQ(count_log("[FWU queue] adding task [/dfu/cam1]"), 0);

  provider->on_fw_availability_changed("Rerazu 4K", "/dfu/cam1", camera, true);
  ASSERT_TRUE(eventually([&] { return controller->started().size() == 1; }));
  ASSERT_TRUE(logged("[FWU queue] cleanup"));
  ds::setting_value value;
  ASSERT_TRUE(ds::get_value(camera, "fwu_next_attempt", value));
  // A success stores an empty string instead of removing the value, so the setting is still found.
  EXPECT_EQ(value.string_value(), "");
  // Time in which a second run would show if the task had stayed in the queue.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(controller->started().size(), 1u);
}

}  // namespace
