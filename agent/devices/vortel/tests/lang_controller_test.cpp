// The language-pack controller on a real worker thread, with a pipeline, reporter and setup of
// the tests and the update subsystem's expiry handler on a test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/vortel/lang_controller.h"
#include "agent/devices/vortel/tests/vortel_testing.h"
#include "agent/updates/manifest/manifest.h"
#include "agent/updates/pipelines/language_pipeline.h"
#include "common/testing/cadro_root_test.h"
#include "vortel_testing.h"

namespace hvx::devices {
namespace {

using hvx::protocol::devices::LanguagePack;
using hvx::protocol::devices::LanguagePackList;
using hvx::protocol::dfu::DfuStatus;
using hvx::testing::eventually;
using hvx::worker_testing::fake_fw_setup;
using hvx::worker_testing::message_log;
using namespace hvx::vortel_testing;

constexpr std::int64_t test_now = 1'700'000'000;  // seconds since the epoch on the test clock

// What the pipeline was asked, and its callbacks for the test to answer from a thread of its own.
struct pipeline_calls {
  std::mutex mutex;
  bool alive = true;
  bool refuse = false;
  std::vector<std::string> manifests;  // "product version serial"
  std::vector<hvx::pipeline::LanguagePipeline::manifest_callback> manifest_callbacks;
  std::vector<int> packs;
  std::vector<hvx::pipeline::LanguagePipeline::pack_callback> pack_callbacks;

  std::size_t manifest_count() {
    std::lock_guard lock(mutex);
    return manifests.size();
  }
  std::size_t pack_count() {
    std::lock_guard lock(mutex);
    return packs.size();
  }
  // Answers the nth manifest request on a pipeline thread, unless the pipeline is gone.
  void answer_manifest(std::size_t n, bool ok, const LanguagePackList& list, std::int64_t expiry) {
    hvx::pipeline::LanguagePipeline::manifest_callback callback;
    {
      std::lock_guard lock(mutex);
      if (!alive) return;
      callback = manifest_callbacks.at(n);
    }
    std::thread([callback, ok, list, expiry] { callback(ok, list, expiry); }).join();
  }
  void answer_pack(std::size_t n, bool ok, const LanguagePack& pack) {
    hvx::pipeline::LanguagePipeline::pack_callback callback;
    {
      std::lock_guard lock(mutex);
      if (!alive) return;
      callback = pack_callbacks.at(n);
    }
    std::thread([callback, ok, pack] { callback(ok, pack); }).join();
  }
};

class test_pipeline : public hvx::pipeline::LanguagePipeline {
 public:
  explicit test_pipeline(std::shared_ptr<pipeline_calls> calls) : m_calls(std::move(calls)) {}
  ~test_pipeline() override {
    std::lock_guard lock(m_calls->mutex);
    m_calls->alive = false;
  }
  bool download_manifest(const std::string& product, const std::string& version, const std::string& serial,
                         manifest_callback callback) override {
    std::lock_guard lock(m_calls->mutex);
    m_calls->manifests.push_back(product + " " + version + " " + serial);
    if (m_calls->refuse) return false;
    m_calls->manifest_callbacks.push_back(std::move(callback));
    return true;
  }
  void download_binary(const LanguagePack& pack, pack_callback callback) override {
    std::lock_guard lock(m_calls->mutex);
    m_calls->packs.push_back(pack.language());
    m_calls->pack_callbacks.push_back(std::move(callback));
  }
  void cancel() override {}

 private:
  std::shared_ptr<pipeline_calls> m_calls;
};

struct reports {
  std::mutex mutex;
  std::vector<std::pair<int, int>> seen;  // percent, step
  std::vector<std::pair<int, int>> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class test_reporter : public hvx::updates::transfer_reporter {
 public:
  explicit test_reporter(std::shared_ptr<reports> r) : m_reports(std::move(r)) {}
  void report_progress(int percent, int step) override {
    std::lock_guard lock(m_reports->mutex);
    m_reports->seen.emplace_back(percent, step);
  }
  void report_success() override { report_progress(100, DfuStatus::DFU_ENDED); }
  void report_failure(const std::string&) override { report_progress(0, DfuStatus::DFU_FAILED); }

 private:
  std::shared_ptr<reports> m_reports;
};

class headset : public hardware_device::IDevice {
 public:
  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "p"; }
  std::int32_t vid() const override { return 0x2b9a; }
  std::int32_t pid() const override { return 0x0a11; }
  std::int32_t usagePage() const override { return 0; }
  std::int32_t usage() const override { return 0; }
  hardware_device::ComponentsVersion componentsVersion() override {
    return hardware_device::ComponentsVersion({hardware_device::FirmwareVersion(1, 2, 10, std::nullopt, hardware_device::Component::MAIN)});
  }
  std::string serialNumber() const override { return "SN-7"; }
  std::string connectorSerialNumber() const override { return "SN-7"; }
  std::string native_id() const override { return "n"; }
};

LanguagePack pack_of(int language, const std::string& file = "") {
  LanguagePack pack;
  pack.set_language(static_cast<hvx::protocol::updates::LanguageType>(language));
  pack.set_file(file);
  return pack;
}

LanguagePackList list_of(std::initializer_list<int> languages) {
  LanguagePackList list;
  for (int l : languages) *list.add_language_pack_list() = pack_of(l);
  return list;
}

class LangController : public hvx::framework_testing::logged_test {
 protected:
  void SetUp() override {
    logged_test::SetUp();
    nameplate.codename = "Trevvan";
    nameplate.firmware_name = "trevvan_fw";
    nameplate.firmware_components.push_back({"headset", "VortelUpdater", {}, 0, 0});
    thread = std::make_unique<vpp_thread>("2B9A_0A11_SN-7", &setup, chips, audio, [this](vpp_thread&) {
      return std::make_unique<recording_item>(log, fwu);
    });
  }
  void TearDown() override {
    on_worker([this] { controller.reset(); });
    thread.reset();
    logged_test::TearDown();
  }
  // Runs the function on the worker and waits for it.
  void on_worker(std::function<void()> f) {
    auto done = std::make_shared<std::promise<void>>();
    thread->post_task([f, done] {
      f();
      done->set_value();
    }, nullptr);
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  void create() {
    lang_controller_services services;
    services.make_pipeline = [this] { return std::make_unique<test_pipeline>(calls); };
    services.make_reporter = [this](const std::string& box, hvx::router::protobuf_responder& r) {
      boxes_reported.push_back(box + " " + r.id());
      return std::make_unique<test_reporter>(reported);
    };
    services.make_expiry_handler = [this](std::int64_t expiry, std::function<void()> f) {
      expiries.push_back(expiry);
      return hvx::updates::create_expiration_handler(expiry, std::move(f), pacing);
    };
    on_worker([this, services] {
      controller = std::make_unique<lang_controller>("box-3", "target-9", nameplate, &device, *thread, setup, responder,
                                                     [this](const LanguagePackList& l) { lists.push_back(l.language_pack_list_size()); },
                                                     services);
    });
  }
  bool request(const LanguagePack& pack) {
    bool accepted = false;
    on_worker([&] { accepted = controller->request_language_pack(pack); });
    return accepted;
  }
  void drain() { ASSERT_TRUE(hvx::worker_testing::drained(*thread)); }
  std::string run_event() {
    for (const auto& e : setup.events())
      if (e.rfind("run ", 0) == 0) return e;
    return {};
  }
  std::string task_name() {
    const std::string run = run_event();
    return run.substr(run.rfind(' ') + 1);
  }

  vortelpp_nameplate nameplate;
  fake_fw_setup setup;
  vpp_thread::auxiliary_chips chips;
  vpp_thread::audio_devices audio;
  std::shared_ptr<message_log> log = std::make_shared<message_log>();
  std::shared_ptr<recording_item::fwu_record> fwu = std::make_shared<recording_item::fwu_record>();
  std::unique_ptr<vpp_thread> thread;
  headset device;
  null_linker linker;
  hvx::router::protobuf_responder responder{"2B9A_0A11_SN-7", linker};
  std::shared_ptr<pipeline_calls> calls = std::make_shared<pipeline_calls>();
  std::shared_ptr<reports> reported = std::make_shared<reports>();
  hvx::updates::expiry_pacing pacing{[] { return std::chrono::steady_clock::now(); }, [] { return test_now; }};
  std::vector<std::string> boxes_reported;
  std::vector<std::int64_t> expiries;
  std::vector<int> lists;  // sizes of the lists handed over, on the worker
  std::unique_ptr<lang_controller> controller;
};

TEST_F(LangController, FetchesTheManifestAtOnceAndHandsTheListOver) {
  create();
  ASSERT_EQ(calls->manifest_count(), 1u);
  EXPECT_EQ(calls->manifests[0], "trevvan_fw 1.2.10 SN-7");
  EXPECT_EQ(boxes_reported, std::vector<std::string>{"box-3 2B9A_0A11_SN-7"});
  EXPECT_EQ(count_log("Getting language manifest [Trevvan]"), 1);
  calls->answer_manifest(0, true, list_of({1, 3}), 0);
  drain();
  EXPECT_EQ(lists, std::vector<int>{2});
  EXPECT_EQ(count_log("Language manifest received [Trevvan]"), 1);
  EXPECT_EQ(expiries, std::vector<std::int64_t>{0});
  EXPECT_TRUE(reported->all().empty());
}

TEST_F(LangController, APackAskedForWhileTheManifestLoadsIsFetchedWhenItArrives) {
  create();
  ASSERT_TRUE(request(pack_of(3)));
  drain();
  EXPECT_EQ(run_event().substr(0, std::string("run 2B9A_0A11_SN-7 ").size()), "run 2B9A_0A11_SN-7 ");
  EXPECT_EQ(task_name().size(), 36u) << "a random UUID";
  EXPECT_EQ(count_log("Manifest download in progress [Trevvan]"), 1);
  calls->answer_manifest(0, true, list_of({1, 3}), 0);
  drain();
  EXPECT_EQ(calls->manifest_count(), 1u) << "no second manifest request";
  ASSERT_EQ(calls->pack_count(), 1u);
  EXPECT_EQ(calls->packs[0], 3);
  EXPECT_EQ(lists, std::vector<int>{2});
  calls->answer_pack(0, true, pack_of(3, "/updates/pack-fr.bin"));
  drain();
  drain();
  EXPECT_EQ(reported->all(), (std::vector<std::pair<int, int>>{{1, DfuStatus::DOWNLOADING}, {3, DfuStatus::DOWNLOADING}}));
  std::lock_guard lock(fwu->mutex);
  ASSERT_TRUE(fwu->last);
  EXPECT_EQ(fwu->last->device_id, "box-3");
  EXPECT_EQ(fwu->last->mode, 1) << "a language pack";
  ASSERT_EQ(fwu->last->files.size(), 1u);
  EXPECT_EQ(fwu->last->files[0].file_path, "/updates/pack-fr.bin");
  EXPECT_EQ(fwu->last->files[0].device_address, "target-9");
  EXPECT_EQ(fwu->last->files[0].executable, "VortelUpdater");
  EXPECT_EQ(fwu->last->files[0].weight, 1);
  EXPECT_FALSE(fwu->last->on_done);
}

TEST_F(LangController, AFailedManifestIsFetchedAgainOnlyForARequest) {
  calls->refuse = true;
  create();
  EXPECT_EQ(count_log("Download of language manifest failed [Trevvan]"), 1);
  EXPECT_TRUE(reported->all().empty()) << "nothing was requested";
  calls->refuse = false;
  ASSERT_TRUE(request(pack_of(2)));
  drain();
  EXPECT_EQ(count_log("Manifest unavailable, retrying download [Trevvan]"), 1);
  EXPECT_EQ(calls->manifest_count(), 2u);
  calls->answer_manifest(0, true, list_of({2}), 0);
  drain();
  EXPECT_EQ(calls->pack_count(), 1u);
}

TEST_F(LangController, AFailedPackEndsTheRequest) {
  create();
  calls->answer_manifest(0, true, list_of({1, 3}), 0);
  drain();
  ASSERT_TRUE(request(pack_of(3)));
  drain();
  EXPECT_EQ(count_log("Manifest available, getting binary [Trevvan]"), 1);
  calls->answer_pack(0, false, pack_of(3));
  drain();
  EXPECT_EQ(reported->all(),
            (std::vector<std::pair<int, int>>{{1, DfuStatus::DOWNLOADING}, {100, DfuStatus::DOWNLOAD_FAILED}}));
  EXPECT_EQ(setup.events().back(), "end 2B9A_0A11_SN-7 0 " + task_name());
  std::lock_guard lock(fwu->mutex);
  EXPECT_FALSE(fwu->last) << "nothing to install";
}

TEST_F(LangController, AManifestLackingTheLanguageFailsTheWaitingRequest) {
  create();
  ASSERT_TRUE(request(pack_of(5)));
  drain();
  calls->answer_manifest(0, true, list_of({1, 2}), test_now + 3600);
  drain();
  EXPECT_TRUE(lists.empty()) << "no list for that manifest";
  EXPECT_TRUE(expiries.empty()) << "and no timer";
  EXPECT_EQ(calls->pack_count(), 0u);
  EXPECT_EQ(reported->all(),
            (std::vector<std::pair<int, int>>{{1, DfuStatus::DOWNLOADING}, {100, DfuStatus::DOWNLOAD_FAILED}}));
  EXPECT_EQ(setup.events().back(), "end 2B9A_0A11_SN-7 0 " + task_name());
  EXPECT_EQ(count_log("Download of language manifest failed [Trevvan]"), 1);
}

TEST_F(LangController, LinksAreFetchedAgainBeforeTheyExpire) {
  create();
  calls->answer_manifest(0, true, list_of({1}), test_now + 3600);
  drain();
  EXPECT_EQ(expiries, std::vector<std::int64_t>{test_now + 3600});
  EXPECT_EQ(calls->manifest_count(), 1u) << "an hour ahead: 59 minutes to go";
}

TEST_F(LangController, LinksAboutToExpireAreFetchedAgainAtOnce) {
  create();
  calls->answer_manifest(0, true, list_of({1}), test_now + 30);
  ASSERT_TRUE(eventually([&] { return calls->manifest_count() == 2; }));
  drain();
  EXPECT_EQ(count_log("Getting language manifest [Trevvan]"), 2);
  EXPECT_EQ(lists, std::vector<int>{1});
}

TEST_F(LangController, AnUpdateModeTheWorkerRefusesFailsTheTransfer) {
  create();
  calls->answer_manifest(0, true, list_of({4}), 0);
  ASSERT_TRUE(request(pack_of(4)));
  drain();
  ASSERT_EQ(calls->pack_count(), 1u);
  // The pack arrives while an arrival waits in the worker's queue.
  auto gate = hvx::worker_testing::block_worker(*thread);
  calls->answer_pack(0, true, pack_of(4, "/updates/p.bin"));
  thread->on_bt_arrival(bt_arrival("00:1b"));
  gate->set_value();
  drain();
  EXPECT_EQ(reported->all(), (std::vector<std::pair<int, int>>{
                                 {1, DfuStatus::DOWNLOADING}, {3, DfuStatus::DOWNLOADING}, {100, DfuStatus::DFU_FAILED}}));
  EXPECT_EQ(count_log("pending message prevents entering FWU mode [3]"), 1);
  EXPECT_EQ(setup.events().back(), "end 2B9A_0A11_SN-7 0 " + task_name());
}

TEST_F(LangController, ARefusedTaskChangesNothing) {
  create();
  setup.refuse_tasks = true;
  EXPECT_FALSE(request(pack_of(4)));
  drain();
  EXPECT_TRUE(reported->all().empty());
  EXPECT_TRUE(run_event().empty());
}

TEST_F(LangController, DestructionDropsTheStepsItHasQueued) {
  create();
  auto gate = hvx::worker_testing::block_worker(*thread);
  thread->post_task([this] { controller.reset(); }, nullptr);
  std::thread([&] { calls->answer_manifest(0, true, list_of({1}), 0); }).join();  // queued behind the destruction
  gate->set_value();
  drain();
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(count_log("Language manifest received [Trevvan]"), 0);
}

}  // namespace
}  // namespace hvx::devices
