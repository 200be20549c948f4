// The firmware controller of one device against the real update path: manifests signed by
// openssl from a local HTTPS server, images copied into the protected folder by the real
// CadroUpdater, the real setup queue, and a worker thread that records what it is asked.
#include <gtest/gtest.h>

#include "agent/updates/firmware/fw_controller_impl.h"
#include "agent/updates/firmware/fw_update_queue.h"
#include "agent/updates/firmware/tests/firmware_test_support.h"
#include "agent/updates/pipelines/tests/pipeline_test_support.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/dfu.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::devices {
namespace {

using hvx::fw_testing::ask;
using hvx::fw_testing::fifo_linker;
using hvx::fw_testing::recording_provider;
using hvx::fw_testing::worker_fifo;
using hvx::ipc_testing::broadcast_log;
using hvx::pipeline_testing::manifest_path;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::FirmwareNewInfo;
using hvx::protocol::dfu::DfuStatus;
using hvx::testing::eventually;
using nlohmann::json;
using entry = fw_controller::component_entry;

// The three paths below spell this id out again, so a change here must be made there too.
// progress() also expects each status it reads to carry this id.
constexpr char device_id[] = "2B9A_0120_S1";
constexpr char info_path[] = "/devices/2B9A_0120_S1/update_info";
constexpr char update_path[] = "/dfu/2B9A_0120_S1";
constexpr char custom_path[] = "/dfu/custom_file/2B9A_0120_S1";

entry component(std::string name, std::string version, std::int32_t state = entry::updatable,
                std::vector<std::string> prefixes = {}, std::int64_t weight = 1) {
  entry e;
  // Built while name still holds its text, since name is moved from two lines below. For "rerazu"
  // the result is 2B9A_0120_S1_rerazu, and the custom file test cuts the part up to the component
  // name off again.
  e.device_address = std::string(device_id) + "_" + name;
  e.version = std::move(version);
  e.name = std::move(name);
  e.executable = "CameraFwUpdater";
  e.file_prefixes = std::move(prefixes);
  e.state = state;
  e.weight = weight;
  return e;
}

// A camera with a main image and an EEPROM, which restarts as 2B9A:0121 while it is updated.
fw_controller::component_configuration camera() {
  fw_controller::component_configuration c;
  c.device_id = device_id;
  c.serial_number = "S1";
  c.version = "1.0.0";
  c.policy_key = "Loomi";
  c.product = "Loomi 40";
  c.display_name = "Loomi";
  c.update_mode = 2;
  // The names must equal the keys serve() writes into the manifest, as that is how a component
  // finds its image. The prefixes count only for custom files. The weights 3 and 1 come back
  // unchanged in the files handed to the worker.
  c.components = {component("rerazu", "1.0.0", entry::updatable, {"rerazu"}, 3),
                  component("eeprom", "1.0", entry::updatable, {"eeprom"}, 1)};
  // The identity the device takes in update mode. With hold_arrival set, the queue holds back a
  // device arriving under it while the update runs, which the download test checks through
  // block_arrival.
  c.components[0].usb_ids = {0x2B9A, 0x0121};
  c.components[0].hold_arrival = true;
  c.product_kind = 1;
  c.key = {1, "Loomi", ""};
  return c;
}

// Wires one controller to a recording worker, linker and provider and to the real queue. Tests
// call serve() first and build() after it, because a controller may ask for its manifest as soon
// as it is constructed. A test may destroy and build again; the log, the provider's records and
// the server's request counts carry on across that.
class fw_controller_test : public hvx::pipeline_testing::pipeline_test {
 protected:
  void SetUp() override {
    pipeline_test::SetUp();
    hvx::encrypted_settings::create();  // the per-device settings live there
    worker = std::make_unique<worker_fifo>();
    linker = std::make_unique<fifo_linker>(*worker);
    queue = std::make_unique<fw_update_queue>(provider);
    // Listening starts before a controller exists, so the first broadcast of a test is number 1
    // for published() and wait_for.
    log = std::make_unique<broadcast_log>(std::vector<std::string>{info_path, "/dfu_progress"});
  }
  // The controller goes first, while the worker it must be destroyed on still runs and the queue
  // and linker it uses still exist. The linker keeps a reference to the worker, so the worker goes
  // after it.
  void TearDown() override {
    destroy();
    log.reset();
    queue.reset();
    linker.reset();
    worker.reset();
    hvx::encrypted_settings::release();
    pipeline_test::TearDown();
  }

  // Constructs the controller on the worker thread, where its later work runs too. run() blocks
  // until the lambda has returned, so capturing the parameters by reference holds and controller
  // is set when build() returns. Without a silent argument the controller gets no background
  // updater.
  void build(const fw_controller::component_configuration& config, std::unique_ptr<silent_fw_update> silent = {}) {
    worker->run([&] {
      hvx::router::protobuf_responder responder(config.device_id, *linker);
      fw_controller::arguments args{responder, config, [this] { ++state_changes; }, provider, *worker, queue.get(),
                                    std::move(silent)};
      controller = std::make_unique<fw_controller_impl>(std::move(args));
    });
  }
  // Destroys on the worker thread, like the construction. It does nothing when no controller
  // exists, so a test can call it in its body and TearDown can call it again.
  void destroy() {
    if (worker && controller) worker->run([&] { controller.reset(); });
  }
  // Publishes a manifest whose release version is also the version of the main image, while the
  // EEPROM has its own. Against camera(), "2.0.0" with "1.1" makes both images newer, and "2.0.0"
  // with "1.0" only the main one.
  void serve(const std::string& main_version, const std::string& eeprom_version, bool critical = false) {
    main_image = make_image("rerazu", 4096, 1);
    eeprom_image = make_image("eeprom", 512, 2);
    json m = {{"name", "Loomi 40"},
              {"ver", main_version},
              {"isCritical", critical},
              {"releaseNotesUrl", "https://notes.example/loomi"},
              {"releasedAt", {{"timestamp", 1700000000000}}}};
    m["rerazu"] = entry_of(main_image, main_version);
    m["eeprom"] = entry_of(eeprom_image, eeprom_version);
    serve_manifest(m);
  }
  json entry_of(const image& i, const std::string& version) { return entry(i, version); }
  // The update information of the n-th broadcast (1-based) once it has come.
  FirmwareNewInfo published(std::size_t n = 1) {
    EXPECT_TRUE(log->wait_for(info_path, n)) << "update information " << n;
    auto all = log->payloads<FirmwareNewInfo>(info_path);
    // When the wait failed the expectation is already recorded, and a blank message is returned
    // instead of reading past the end of the list.
    return all.size() >= n ? all[n - 1] : FirmwareNewInfo();
  }
  // Index 0 is update available, 1 is critical and 2 is update in progress; other values are out
  // of range. The flags are read on the worker, so work queued before the call has run by then.
  bool flag(int which) {
    bool f[3] = {false, false, false};
    worker->run([&] { controller->get_update_flags(f[0], f[1], f[2]); });
    return f[which];
  }
  // Gives the statuses seen so far as (step, percent) in the order they came. Comparing the whole
  // list therefore also catches an extra or a repeated status.
  std::vector<std::pair<int, float>> progress() {
    std::vector<std::pair<int, float>> out;
    for (const auto& s : log->payloads<DfuStatus>("/dfu_progress")) {
      EXPECT_EQ(s.device_id(), device_id);
      out.emplace_back(s.step(), s.percent());
    }
    return out;
  }
  // Counts what reached the server. A manifest taken from the cache does not raise it, which is
  // why some tests clear the cache before they build again.
  std::size_t manifest_requests() { return server_->requests(manifest_path).size(); }
  // Drains first, so that a call already queued is counted. Without this, a check that nothing was
  // entered could pass too early.
  std::vector<enter_fwu_message> entered() {
    worker->drain();
    return worker->entered();
  }

  // Declared ahead of the queue and controller, which work with this very object, so it is
  // destroyed after them.
  recording_provider provider;
  std::unique_ptr<worker_fifo> worker;
  std::unique_ptr<fifo_linker> linker;
  std::unique_ptr<fw_update_queue> queue;
  std::unique_ptr<broadcast_log> log;
  std::unique_ptr<fw_controller_impl> controller;
  std::atomic<int> state_changes{0};
  image main_image;
  image eeprom_image;
};

TEST_F(fw_controller_test, a_newer_manifest_is_published_and_reported_as_available) {
  serve("2.0.0", "1.1", true);
  build(camera());
  const auto info = published();
  EXPECT_EQ(info.product(), "Loomi 40");
  EXPECT_EQ(info.version(), "2.0.0");
  EXPECT_TRUE(info.critical());
  ASSERT_EQ(info.update_components().update_components_size(), 2);
  // Waited for separately, because the arrival of the broadcast does not show that the provider
  // has been told yet.
  ASSERT_TRUE(eventually([&] { return !provider.availabilities().empty(); }));
  const auto a = provider.availabilities().front();
  EXPECT_EQ(a.key, "Loomi");
  EXPECT_EQ(a.route, update_path);
  EXPECT_EQ(a.device.id, "Loomi");
  EXPECT_TRUE(a.available);
  EXPECT_TRUE(flag(0));
  EXPECT_TRUE(flag(1)) << "critical";
  EXPECT_FALSE(flag(2));
  EXPECT_GE(state_changes.load(), 1);
  const auto reply = ask(Message::GET, info_path);
  FirmwareNewInfo answered;
  ASSERT_TRUE(reply.payload().UnpackTo(&answered));
  EXPECT_EQ(answered.version(), "2.0.0");
  // The request names the version now on the device, 1.0.0, not the one on offer.
  const auto body = json::parse(server_->requests(manifest_path).front().body);
  EXPECT_EQ(body["product"], "Loomi 40");
  EXPECT_EQ(body["version"], "1.0.0");
  EXPECT_EQ(body["serial"], "S1");
}

TEST_F(fw_controller_test, an_update_downloads_the_images_and_hands_them_to_the_worker_in_order) {
  serve("2.0.0", "1.1");
  build(camera());
  ASSERT_TRUE(eventually([&] { return flag(0); }));
  const auto reply = ask(Message::SET, update_path);
  EXPECT_EQ(reply.result().code(), Result::SUCCESS);
  // The download runs after the SET has been answered, so success there only means the update was
  // accepted.
  ASSERT_TRUE(eventually([&] { return entered().size() == 1; }));
  const auto m = entered().front();
  EXPECT_EQ(m.device_id, device_id);
  EXPECT_EQ(m.mode, enter_fwu_message::agent_update);
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].file_path, (updates() / "rerazu.fw").string());
  EXPECT_EQ(m.files[0].device_address, "2B9A_0120_S1_rerazu");
  EXPECT_EQ(m.files[0].executable, "CameraFwUpdater");
  EXPECT_EQ(m.files[0].weight, 3);
  EXPECT_EQ(m.files[1].file_path, (updates() / "eeprom.fw").string());
  EXPECT_EQ(m.files[1].weight, 1);
  EXPECT_EQ(hvx::testing::read_file(updates() / "rerazu.fw"), main_image.bytes);
  // Nothing follows DOWNLOADED because this worker only records enter_fwu and installs nothing.
  // For the same reason the task stays open, and the second device below finds the queue busy.
  EXPECT_EQ(progress(), (std::vector<std::pair<int, float>>{{DfuStatus::DOWNLOADING, 0}, {DfuStatus::DOWNLOADED, 100}}));
  EXPECT_TRUE(flag(2)) << "in progress until the family ends the task";
  EXPECT_EQ(queue->running_task(), device_id);
  {
    // block_arrival wants the queue's lock, held here only to the end of the block so that the
    // second device's request is not made under it.
    auto held = queue->lock();
    worker_fifo bootloader;
    EXPECT_FALSE(queue->block_arrival(held, 0x2B9A, 0x0121, &bootloader)) << "the update-mode identity is held";
  }
  // A second device asks meanwhile.
  auto second = camera();
  // Only the id differs, and the second device has its own worker and linker. The queue is the
  // part that stands in its way, so the conflict must come from there.
  second.device_id = "2B9A_0120_S2";
  worker_fifo other_worker;
  fifo_linker other_linker(other_worker);
  std::unique_ptr<fw_controller_impl> other;
  other_worker.run([&] {
    hvx::router::protobuf_responder responder(second.device_id, other_linker);
    other = std::make_unique<fw_controller_impl>(
        fw_controller::arguments{responder, second, {}, provider, other_worker, queue.get(), nullptr});
  });
  const auto refused = ask(Message::SET, "/dfu/2B9A_0120_S2");
  EXPECT_EQ(refused.result().code(), Result::CONFLICT);
  EXPECT_EQ(refused.result().what(), "another FWU in progress");
  // Reset on its own worker while that still runs; leaving it to the end of the scope would
  // destroy it on the test thread.
  other_worker.run([&] { other.reset(); });
}

// One way for an accepted update to fail, with the exact statuses expected. The flags are
// independent, and each case below sets one of them.
struct failed_start {
  const char* name;
  bool refuse_fwu;
  bool missing_image;
  bool missing_next;
  std::vector<std::pair<int, float>> statuses;
};

class failed_updates : public fw_controller_test, public ::testing::WithParamInterface<failed_start> {};

TEST_P(failed_updates, end_the_task_with_their_status) {
  const auto& c = GetParam();
  serve("2.0.0", "1.1");
  if (c.missing_image) server_->script("/images/eeprom", {{404}});
  auto config = camera();
  if (c.missing_next) {
    // The first component now needs the one after it, and that one has no image once it is
    // renamed. The update fails before a download starts, so DFU_FAILED is the only status.
    config.components[0].requires_next = true;
    config.components[1].name = "dsp";  // the manifest has no image for it
  }
  worker->refuse_fwu(c.refuse_fwu);
  build(config);
  ASSERT_TRUE(eventually([&] { return flag(0); }));
  EXPECT_EQ(ask(Message::SET, update_path).result().code(), Result::SUCCESS);
  // Both conditions are needed: the last status alone does not show that the in-progress flag has
  // been cleared.
  ASSERT_TRUE(eventually([&] { return progress().size() == c.statuses.size() && !flag(2); }));
  EXPECT_EQ(progress(), c.statuses);
  EXPECT_EQ(queue->running_task(), "") << "the task is ended";
  // The worker records a refused enter_fwu as well, hence one entry in that case.
  EXPECT_EQ(entered().size(), c.refuse_fwu ? 1u : 0u) << "nothing to install never enters update mode";
}

INSTANTIATE_TEST_SUITE_P(
    controller, failed_updates,
    ::testing::Values(
        failed_start{"worker_refuses", true, false, false,
                     {{DfuStatus::DOWNLOADING, 0}, {DfuStatus::DOWNLOADED, 100}, {DfuStatus::DFU_FAILED, 100}}},
        failed_start{"image_missing", false, true, false,
                     {{DfuStatus::DOWNLOADING, 0}, {DfuStatus::DOWNLOAD_FAILED, 100}}},
        failed_start{"required_component_missing", false, false, true, {{DfuStatus::DFU_FAILED, 100}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct custom_file_case {
  const char* name;
  std::vector<entry> components;
  bool updates_all;
  std::string file;
  std::vector<std::string> chosen;  // empty: the update fails
};

class custom_files : public fw_controller_test, public ::testing::WithParamInterface<custom_file_case> {};

// Sends a file path to the custom file route and reads from the worker's message which components
// were chosen. Every chosen component gets the same path, as the file is used where it lies.
TEST_P(custom_files, choose_the_components_the_file_updates) {
  const auto& c = GetParam();
  auto config = camera();
  config.product.clear();  // no manifest at all
  config.components = c.components;
  config.custom_file_updates_all = c.updates_all;
  // With two components the second is the main one, although the cases name the first "main". That
  // is why no_prefix_updates_the_main_component expects "dsp".
  config.main_component = c.components.size() > 1 ? 1 : 0;
  build(config);
  hvx::protocol::util::File file;
  file.set_path("/home/user/" + c.file);
  EXPECT_EQ(ask(Message::SET, custom_path, &file).result().code(), Result::SUCCESS);
  worker->drain();
  if (c.chosen.empty()) {
    ASSERT_TRUE(eventually([&] { return progress().size() == 1; }));
    EXPECT_EQ(progress(), (std::vector<std::pair<int, float>>{{DfuStatus::DFU_FAILED, 100}}));
    EXPECT_TRUE(entered().empty());
    return;
  }
  const auto messages = entered();
  ASSERT_EQ(messages.size(), 1u);
  std::vector<std::string> addresses;
  for (const auto& f : messages.front().files) {
    EXPECT_EQ(f.file_path, file.path());
    // Drops the id and the underscore after it: 12 + 1 characters, so 2B9A_0120_S1_dsp becomes
    // dsp.
    addresses.push_back(f.device_address.substr(std::string(device_id).size() + 1));
  }
  EXPECT_EQ(addresses, c.chosen);
}

// Matching ignores case and follows component order, not prefix length: ABC.bin fits both "a" and
// "ab", and a1 wins as the first. A match on a component in state 0 fails the update instead of
// falling back to the main one. A lone component is taken even in state 0 and with a prefix that
// does not fit.
INSTANTIATE_TEST_SUITE_P(
    controller, custom_files,
    ::testing::Values(
        custom_file_case{"first_matching_prefix_wins",
                         {component("a1", "1", 2, {"a"}), component("ab1", "1", 2, {"ab"})}, false, "ABC.bin", {"a1"}},
        custom_file_case{"disabled_component", {component("main", "1", 2, {"x"}), component("dsp", "1", 0, {"dsp"})},
                         false, "dsp_v2.bin", {}},
        custom_file_case{"no_prefix_updates_the_main_component",
                         {component("main", "1", 2, {"x"}), component("dsp", "1", 2, {"dsp"})}, false, "fw.bin",
                         {"dsp"}},
        custom_file_case{"no_prefix_updates_all", {component("main", "1", 2, {"x"}), component("dsp", "1", 2, {"y"})},
                         true, "fw.bin", {"main", "dsp"}},
        custom_file_case{"single_component_takes_any_file", {component("main", "1", 0, {"x"})}, false, "zz.bin",
                         {"main"}},
        custom_file_case{"no_components", {}, false, "zz.bin", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(fw_controller_test, a_custom_file_request_needs_a_file) {
  build(camera());
  const auto reply = ask(Message::SET, custom_path, nullptr);
  EXPECT_EQ(reply.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(reply.result().what(), "wrong custom_file payload");
  EXPECT_EQ(queue->running_task(), "");
}

TEST_F(fw_controller_test, the_policy_target_decides_whether_to_ask) {
  serve("2.0.0", "1.1");
  auto single = camera();
  single.components.resize(1);
  single.policy_mode = 1;
  // Equal to the version on the device, so it is not newer: no request is made, yet an empty
  // manifest is still processed and published with an empty version.
  provider.set_policy_target("1.0.0");
  build(single);
  worker->drain();
  EXPECT_EQ(manifest_requests(), 0u) << "the target is not newer than the running firmware";
  EXPECT_TRUE(logged("Target FW [1.0.0] is not newer than onboard FW [1.0.0]"));
  EXPECT_EQ(published().version(), "") << "an empty manifest is processed";
  EXPECT_FALSE(flag(0));
  destroy();

  // The provider now answers that there is no policy yet. The controller waits and asks the server
  // for nothing.
  provider.set_policy_target(std::nullopt);
  build(single);
  worker->drain();
  EXPECT_EQ(manifest_requests(), 0u);
  EXPECT_TRUE(logged("Awaiting policy for [Loomi]"));
  destroy();

  // Newer than 1.0.0, so the manifest is requested at last and the target travels in the request
  // body.
  provider.set_policy_target("2.0.0");
  build(single);
  ASSERT_TRUE(eventually([&] { return manifest_requests() == 1; }));
  EXPECT_EQ(json::parse(server_->requests(manifest_path).front().body)["targetVersion"], "2.0.0");
}

TEST_F(fw_controller_test, a_configured_channel_or_another_policy_mode_never_asks_the_policy) {
  serve("2.0.0", "1.1");
  auto config = camera();
  build(config);  // policy mode 0
  ASSERT_TRUE(eventually([&] { return manifest_requests() == 1; }));
  destroy();
  hvx::features::release();
  // The file is replaced whole, so the manifest address and the test routes setting have to be
  // written again beside the channel.
  hvx::testing::write_file(hvx::util::paths::features_file(),
                           "FWUpdateManifestUrl = \"" + server_->url(manifest_path) +
                               "\"\nFWUpdateChannel = \"beta\"\ntest_routes_enabled = true\n");
  hvx::features::create();
  config.policy_mode = 1;
  // The first build has filled the cache; cleared, the second one must reach the server and raise
  // the count from 1 to 2.
  hvx::pipeline::manifest_cache::instance().clear();
  build(config);
  ASSERT_TRUE(eventually([&] { return manifest_requests() == 2; }));
  EXPECT_TRUE(provider.policy_questions().empty());
  destroy();
  config.product.clear();
  build(config);
  worker->drain();
  EXPECT_EQ(manifest_requests(), 2u) << "a device without a product never asks";
}

TEST_F(fw_controller_test, the_release_version_comes_from_the_main_component_in_three_parts) {
  auto config = camera();
  config.components[0].version = "1.9.0";
  // Makes 0A in the manifest version count as hexadecimal, so 1.0A.3 is compared as 1.10.3 and
  // beats 1.9.0. The published text keeps its original form.
  config.components[0].hex_version = 1;
  serve("1.0A.3", "1.0");
  build(config);
  EXPECT_EQ(published().version(), "1.0A.3") << "published as the manifest writes it";
  EXPECT_TRUE(eventually([&] { return flag(0); })) << "1.9.0 is lower than 1.10.3";
  destroy();

  config.components[0].hex_version = 0;
  hvx::pipeline::manifest_cache::instance().clear();
  // Two parts where three are required, so the manifest is rejected. The count of 1 checked below
  // is the broadcast from the first half of the test.
  serve("1.2", "1.0");
  build(config);
  ASSERT_TRUE(eventually([&] { return logged("Unrecognized release version: 1.2"); }));
  worker->drain();
  EXPECT_EQ(log->count(info_path), 1u) << "nothing is published for the rejected manifest";
}

TEST_F(fw_controller_test, update_notifications_ask_again_only_for_the_devices_they_name) {
  serve("2.0.0", "1.1");
  auto config = camera();
  build(config);
  ASSERT_TRUE(log->wait_for(info_path, 1));
  auto notify = [&](std::vector<std::string> ids) {
    hvx::protocol::devices::DeviceIdUpdateList list;
    for (auto& id : ids) list.add_id_list(id);
    hvx::router::broadcast("/internal/devices/fw_update_notification", list);
    // Lets work that the notification put on the worker finish, so the checks that nothing
    // happened are not made too early.
    worker->drain();
  };
  notify({"2B9A_0120_OTHER"});
  notify({});
  worker->drain();
  EXPECT_EQ(log->count(info_path), 1u) << "another device, and an unmanaged one for an empty list";
  notify({"2B9A_0120_OTHER", device_id});
  ASSERT_TRUE(log->wait_for(info_path, 2));
  EXPECT_EQ(manifest_requests(), 2u) << "its own id asks again past the cache";
  destroy();
  config.managed = true;
  build(config);
  // The log goes on counting after the rebuild: two broadcasts came from the first controller, so
  // this one's first is the third.
  ASSERT_TRUE(log->wait_for(info_path, 3));
  notify({});
  EXPECT_TRUE(log->wait_for(info_path, 4)) << "a managed device asks again for an empty list";
}

TEST_F(fw_controller_test, a_receiver_waits_for_forwarded_manifests_of_its_own_product) {
  serve("2.0.0", "1.1");
  auto receiver = camera();
  receiver.device_id = "RECV1";
  receiver.product_kind = 3;
  build(receiver);
  worker->drain();
  EXPECT_EQ(manifest_requests(), 0u) << "nothing is asked at construction";
  EXPECT_EQ(ask(Message::GET, "/devices/RECV1/dongle/update_info").result().code(), Result::SUCCESS);
  hvx::protocol::devices::ManifestDownload forwarded;
  // Differs from the configured "Loomi 40", so the forwarded manifest is not used and the receiver
  // requests its own.
  forwarded.set_product("Another Product");
  const auto reply = ask(Message::SET, "/internal/devices/RECV1/fw_manifest_forwarded", &forwarded);
  EXPECT_EQ(reply.result().code(), Result::SUCCESS);
  ASSERT_TRUE(eventually([&] { return manifest_requests() == 1; })) << "cross-pairing: its own manifest";
  EXPECT_EQ(ask(Message::SET, "/internal/devices/RECV1/fw_manifest_forwarded").result().what(),
            "wrong format of forwarded manifest");
}

TEST_F(fw_controller_test, a_forwarding_device_sends_every_manifest_to_its_receiver) {
  serve("2.0.0", "1.1");
  std::mutex mutex;
  std::vector<hvx::protocol::devices::ManifestDownload> received;
  auto* r = hvx::router::router::instance();
  // Plays the receiver's side: it takes the forwarded manifest under the sending device's own id.
  // The handler captures locals, so it is removed before they go, and after that received is read
  // without the lock.
  const auto token = r->add_handler(false, nullptr, Message::SET, "/internal/devices/2B9A_0120_S1/fw_manifest_forwarded",
                                    [&](std::shared_ptr<hvx::router::request> request) {
                                      hvx::protocol::devices::ManifestDownload m;
                                      request->get_payload(m);
                                      std::lock_guard guard(mutex);
                                      received.push_back(m);
                                      return request->complete_success();
                                    },
                                    nullptr);
  auto config = camera();
  config.forward_manifest = true;
  build(config);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(mutex);
    return received.size() == 1;
  }));
  r->remove_handler(token);
  EXPECT_EQ(received[0].http_code(), 200);
  EXPECT_EQ(received[0].product(), "Loomi 40");
  EXPECT_NE(received[0].headers().find("X-Hvx-Sig"), std::string::npos);
  EXPECT_EQ(json::parse(received[0].body())["ver"], "2.0.0");
}

TEST_F(fw_controller_test, destruction_reports_the_update_unavailable_and_drops_queued_work) {
  serve("2.0.0", "1.1");
  build(camera());
  ASSERT_TRUE(eventually([&] { return flag(0); }));
  // Kept only as a key to look up dropped_for; the object is gone by then and the pointer must not
  // be dereferenced.
  const void* owner = controller.get();
  destroy();
  ASSERT_FALSE(provider.availabilities().empty());
  EXPECT_FALSE(provider.availabilities().back().available);
  EXPECT_EQ(worker->dropped_for(owner), 1u);
  // The routes leave together with the controller, so the path is unknown rather than refused.
  EXPECT_EQ(ask(Message::GET, info_path).result().code(), Result::NO_SUCH_PATH);
}

// --- background updates -------------------------------------------------------------------

struct recorded_silent : silent_fw_update {
  void init(std::function<void()> f) override {
    std::lock_guard guard(mutex);
    may_start = std::move(f);
    ++inits;
  }
  void stop() override { ++stops; }
  void start(const std::filesystem::path& image) override {
    std::lock_guard guard(mutex);
    started.push_back(image);
  }
  void abort() override {}
  // Returns a copy, so the callback is invoked after the lock is released. It can lead to start(),
  // which takes the same mutex.
  std::function<void()> starter() {
    std::lock_guard guard(mutex);
    return may_start;
  }
  std::vector<std::filesystem::path> images() {
    std::lock_guard guard(mutex);
    return started;
  }
  std::mutex mutex;
  std::function<void()> may_start;
  std::vector<std::filesystem::path> started;
  std::atomic<int> inits{0};
  std::atomic<int> stops{0};
};

class silent_updates : public fw_controller_test {
 protected:
  // The controller owns the updater; the returned pointer is valid only until destroy().
  recorded_silent* with_silent(fw_controller::component_configuration config) {
    auto silent = std::make_unique<recorded_silent>();
    auto* raw = silent.get();
    build(config, std::move(silent));
    return raw;
  }
  Message silent_route(const google::protobuf::Message* payload = nullptr) {
    return ask(payload ? Message::SET : Message::GET, "/devices/2B9A_0120_S1/silent_fw_update", payload);
  }
  // Also false when the reply carries no BoolValue, such as a refusal, so tests of refusals look
  // at the result instead.
  bool silent_value() {
    hvx::protocol::util::BoolValue v;
    silent_route().payload().UnpackTo(&v);
    return v.value();
  }
};

TEST_F(silent_updates, one_image_is_downloaded_in_the_background_and_handed_to_the_family) {
  // The EEPROM version equals the installed 1.0, which leaves exactly one image to fetch.
  serve("2.0.0", "1.0");  // only the main image is newer
  auto* silent = with_silent(camera());
  ASSERT_TRUE(eventually([&] { return silent->starter() != nullptr; }));
  worker->run([&] { silent->starter()(); });
  ASSERT_TRUE(eventually([&] { return silent->images().size() == 1; }));
  EXPECT_EQ(silent->images()[0], updates() / "rerazu.fw");
  EXPECT_EQ(hvx::testing::read_file(updates() / "rerazu.fw"), main_image.bytes);
}

TEST_F(silent_updates, two_images_are_not_for_a_background_update) {
  serve("2.0.0", "1.1");
  auto* silent = with_silent(camera());
  ASSERT_TRUE(eventually([&] { return silent->starter() != nullptr; }));
  // run() returns after the callback has ended, so the log line and the idle queue can be checked
  // at once.
  worker->run([&] { silent->starter()(); });
  EXPECT_TRUE(logged("No FW for silent update"));
  EXPECT_EQ(queue->running_task(), "");
}

TEST_F(silent_updates, the_per_device_setting_switches_background_updates) {
  serve("2.0.0", "1.0");
  auto* silent = with_silent(camera());
  ASSERT_TRUE(eventually([&] { return silent->inits.load() == 1; }));
  EXPECT_TRUE(silent_value()) << "on while never set";
  hvx::protocol::util::BoolValue off;
  off.set_value(false);
  EXPECT_EQ(silent_route(&off).result().code(), Result::SUCCESS);
  EXPECT_FALSE(silent_value());
  const int stops = silent->stops.load();
  EXPECT_GE(stops, 1);
  hvx::protocol::util::BoolValue on;
  on.set_value(true);
  EXPECT_EQ(silent_route(&on).result().code(), Result::SUCCESS);
  // The first init came at construction and the second from switching on again; switching off only
  // called stop.
  EXPECT_EQ(silent->inits.load(), 2);
  // Never set reads as on, but a stored string where a boolean belongs reads as off.
  device_settings::set_string(camera().key, "silent_fw_update", "yes");
  EXPECT_FALSE(silent_value()) << "a value of another type reads as off";
  hvx::protocol::util::File wrong;
  EXPECT_EQ(silent_route(&wrong).result().what(), "Wrong format of silent FWU req");
}

TEST_F(silent_updates, control_is_refused_without_an_updater_by_the_administrator_or_under_management) {
  build(camera());
  EXPECT_EQ(silent_route().result().code(), Result::NO_SUCH_PATH) << "no route without a background updater";
  destroy();
  auto managed = camera();
  managed.managed = true;
  // Set before the build, together with managed, so the controller sees both from the start.
  provider.provisioned = true;
  with_silent(managed);
  EXPECT_EQ(silent_route().result().what(), "Cannot control silent FWU");
  destroy();
  provider.provisioned = false;
  // Neither managed nor provisioned applies in this last part, so the refusal can only come from
  // the policy file. The settings are released and created again around the write so that they
  // take it up.
  hvx::admin_settings::release();
  hvx::testing::write_file(hvx::util::paths::admin_policy_file(), R"({"silent_fw_update": false})");
  hvx::admin_settings::create();
  with_silent(camera());
  const auto refused = silent_route();
  EXPECT_EQ(refused.result().code(), Result::CONFLICT);
  EXPECT_EQ(refused.result().what(), "Cannot control silent FWU");
}

}  // namespace
}  // namespace hvx::devices
