// The application update endpoint through the router, over a pipeline that
// behaves as the update subsystem's does.
#include "agent/core/master/application_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/core/master/tests/fake_services.h"
#include "agent/core/master/tests/master_test_support.h"
#include "agent/updates/networking/downloader.h"
#include "agent/updates/pipelines/app_pipeline.h"
#include "agent/updates/testing/update_testing.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "platform/network/proxy_settings.h"

namespace {

using namespace hvx::master_testing;
using hvx::protocol::updates::Status;
using hvx::protocol::updates::UpdatePackage;
using ::testing::ElementsAre;
namespace master = hvx::master;

// Sets the version alone. The other fields keep their protobuf defaults, which is enough for the
// fake pipeline, as it looks at nothing but the version.
UpdatePackage package(std::string version) {
    UpdatePackage p;
    p.set_version(std::move(version));
    return p;
}

class application_update_test : public master_test {
protected:
    void SetUp() override {
        master_test::SetUp();
        // The recorder is created before the endpoint, so a broadcast sent while the endpoint
        // starts up would be recorded too.
        status_ = std::make_unique<broadcast_recorder>(master::paths::updates_status);
        auto pipeline = std::make_unique<fake_pipeline>();
        // The raw pointer has to be taken before the move below, which leaves the local pipeline
        // null. It is borrowed: the unique_ptr goes to the endpoint, so pipeline_ must not be used
        // once TearDown has destroyed it.
        pipeline_ = pipeline.get();
        endpoint_ = make_on_main_loop<master::application_update>(std::move(pipeline));
    }
    void TearDown() override {
        // The endpoint goes first, on the main loop where it was made, while the recorder and the
        // base fixture's services still exist.
        destroy_on_main_loop(endpoint_);
        status_.reset();
        master_test::TearDown();
    }
    // Builds the message by hand because the session id has to be set on it before it is pushed.
    // It waits for the answer, so the returned request can be inspected at once.
    std::shared_ptr<hvx::router::request> from_session(Message::Verb verb, char const* path, std::uint32_t session) {
        auto message = hvx::ipc_testing::make_message(verb, path);
        message.set_session_id(session);
        auto r = routes().push(message, nullptr, false);
        r->wait();
        return r;
    }

    fake_pipeline* pipeline_ = nullptr;
    std::unique_ptr<master::application_update> endpoint_;
    std::unique_ptr<broadcast_recorder> status_;
};

TEST_F(application_update_test, next_info_during_a_check_waits_for_it_and_answers_in_order) {
    auto first = send(Message::GET, master::paths::updates_next_info);
    auto second = send(Message::GET, master::paths::updates_next_info);
    // send() does not wait for the handler. Without this wait, finish_check could run before both
    // requests are queued, and a late one would be answered from the finished state instead of
    // from the queue.
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return pipeline_->queued_answers() == 2; }));
    EXPECT_FALSE(first->completed());
    pipeline_->finish_check(true, package("4.0.1"));
    for (auto const& r : {first, second}) {
        ASSERT_TRUE(r->wait());
        UpdatePackage answered;
        ASSERT_TRUE(r->get_payload(answered));
        EXPECT_EQ(answered.version(), "4.0.1");
    }
    // Ids grow in the order of sending, so the request sent first carries the lower one.
    EXPECT_LT(first->id(), second->id());
}

TEST_F(application_update_test, a_pipeline_in_error_fails_checks_and_next_info_at_once) {
    // Nothing is queued yet, so this just moves the fake from CHECKING_FOR_UPDATES to
    // UPDATER_ERROR. From then on get_available_update answers directly with a failure instead of
    // queueing.
    pipeline_->finish_check(false, {});
    for (auto const* path : {master::paths::updates_next_info}) {
        auto r = call(Message::GET, path);
        EXPECT_EQ(code(r), Result::FAULTED);
        EXPECT_EQ(what(r), "Manifest download error");
    }
    // An explicit check behaves differently from next info: the fake queues its answer and goes
    // back to CHECKING_FOR_UPDATES even after an error. The request therefore stays open until the
    // second finish_check, and send() is used so that the test does not block on it.
    auto check = send(Message::SET, master::paths::updates_check_now);
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return pipeline_->queued_answers() == 1; }));
    pipeline_->finish_check(false, {});
    check->wait();
    EXPECT_EQ(what(check), "Manifest download error");
}

TEST_F(application_update_test, every_state_change_after_initialize_is_broadcast) {
    // A found package with a non-empty version moves the fake to UPDATE_AVAILABLE, which is the
    // first of the three broadcasts awaited below.
    pipeline_->finish_check(true, package("5.0"));
    pipeline_->set_state(Status::UPDATE_DOWNLOADING);
    pipeline_->set_state(Status::UPDATE_READY);
    ASSERT_TRUE(status_->wait_for(3));
    std::vector<int> states;
    for (auto const& m : status_->messages()) {
        Status s;
        m.payload().UnpackTo(&s);
        states.push_back(s.state());
    }
    // INITIALIZING and CHECKING_FOR_UPDATES are missing from the list because the fake passes
    // through them before it stores the listener.
    EXPECT_THAT(states, ElementsAre(Status::UPDATE_AVAILABLE, Status::UPDATE_DOWNLOADING, Status::UPDATE_READY));
    auto status = call(Message::GET, master::paths::updates_status);
    Status answered;
    ASSERT_TRUE(status->get_payload(answered));
    EXPECT_EQ(answered.state(), Status::UPDATE_READY);
}

TEST_F(application_update_test, install_passes_the_session_that_asked) {
    EXPECT_EQ(code(from_session(Message::SET, master::paths::updates_install, 17)), Result::SUCCESS);
    pipeline_->install_result = false;
    auto refused = from_session(Message::SET, master::paths::updates_install, 42);
    EXPECT_EQ(code(refused), Result::FAULTED);
    EXPECT_EQ(what(refused), "Cannot launch installer");
    // The fake records the session before it returns its result, so the refused request appears
    // here as well. 17 and 42 are arbitrary but distinct, which shows that each request carries
    // its own session.
    EXPECT_THAT(pipeline_->install_sessions, ElementsAre(17u, 42u));
}

TEST_F(application_update_test, info_download_and_cancel) {
    // The info route reports the release now installed, which the fake keeps in current, apart
    // from the available update it offers.
    pipeline_->current = package("3.15.96");
    UpdatePackage info;
    ASSERT_TRUE(call(Message::GET, master::paths::updates_info)->get_payload(info));
    EXPECT_EQ(info.version(), "3.15.96");
    EXPECT_EQ(code(call(Message::SET, master::paths::updates_download)), Result::SUCCESS);
    // The fake returns this flag as the result of download_update, so the same route now has to
    // turn false into FAULTED with a message.
    pipeline_->download_result = false;
    auto refused = call(Message::SET, master::paths::updates_download);
    EXPECT_EQ(code(refused), Result::FAULTED);
    EXPECT_EQ(what(refused), "Cannot start download");
    EXPECT_EQ(code(call(Message::SET, master::paths::updates_cancel_download)), Result::SUCCESS);
    EXPECT_EQ(pipeline_->cancelled, 1);
    EXPECT_THAT(listed_paths(Message::BROADCAST), ::testing::Contains(master::paths::updates_status));
}

// The endpoint over the agent's own pipeline, against the scripted HTTPS server that the
// deployment names as the update service, which offers a newer release.
class application_update_served : public master_test {
protected:
    static constexpr char manifest_path[] = "/api/apps/manifest/latest";

    void SetUp() override {
        master_test::SetUp();
        // Paired with release() in TearDown, which runs after the endpoint and its pipeline are
        // gone.
        hvx::networking::setup::create();
        // An empty dictionary stands in for the machine's proxy settings, so the requests to the
        // loopback server do not depend on how the host is configured. TearDown removes this
        // source again.
        hvx::platform::network::set_settings_source(
            [] { return std::optional<hvx::platform::network::dictionary>(nlohmann::json::object()); });
        // The order matters from here on. The port is known once the server has started, the
        // deployment needs the port, and the endpoint must come last because its pipeline begins a
        // check on its own.
        server_ = std::make_unique<hvx::update_testing::https_server>(root() / "service");
        ASSERT_TRUE(server_->started());
        hvx::update_testing::install_deployment("127.0.0.1:" + std::to_string(server_->port()));
        nlohmann::json const manifest = {
            {"name", "Cadro"},
            {"ver", "99.0.0"},
            {"releaseNotesUrl", "https://notes.example/cadro"},
            {"releasedAt", {{"timestamp", 1700000000000}}},
            {"macDmg",
             {{"ver", "99.0.0"},
              {"url", server_->url("/files/cadro.dmg")},
              {"metadata",
               {{"filename", "Cadro-99.0.0.dmg"},
                {"size", 1024},
                {"hash", {{"alg", "SHA_512"}, {"base64", std::string(88, 'A')}}}}}}}};
        // The text is produced once and used both for the signature and as the body, since a
        // signature holds for the exact bytes. Serializing a second time with another indent would
        // no longer match it.
        std::string const text = manifest.dump(2);
        server_->script(manifest_path,
                        {{200,
                          {{"X-Hvx-Sig", hvx::update_testing::signing_keys::instance().signature_value(text)},
                           {"Content-Type", "application/json"}},
                          text}});
        hvx::networking::downloader::timing quick;
        // Waits of 20, 40 and 60 milliseconds keep repeated attempts short enough for a test.
        quick.retry_waits = {std::chrono::milliseconds(20), std::chrono::milliseconds(40),
                             std::chrono::milliseconds(60)};
        endpoint_ = make_on_main_loop<master::application_update>(
            std::make_unique<hvx::pipeline::application_pipeline>(quick));
    }
    void TearDown() override {
        // googletest runs TearDown even when an assertion in SetUp failed. If the server did not
        // start, SetUp returned before the endpoint was made and there is nothing to destroy.
        if (endpoint_) destroy_on_main_loop(endpoint_);
        server_.reset();
        hvx::platform::network::set_settings_source(nullptr);
        hvx::networking::setup::release();
        master_test::TearDown();
    }

    Status::State state() {
        Status status;
        call(Message::GET, master::paths::updates_status)->get_payload(status);
        return status.state();
    }
    // The threads of this process that run downloads.
    static std::size_t download_threads() {
        std::size_t n = 0;
        for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
            // On Linux the comm file holds the thread's name followed by a newline, hence the "\n"
            // in the comparison. The comparison yields a bool, which adds 1 for a match and 0
            // otherwise.
            n += hvx::testing::read_file(task.path() / "comm") == "downloader\n";
        }
        return n;
    }
    // Asks for a check and waits for its answer, no longer than the limit.
    std::shared_ptr<hvx::router::request> check(std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto r = send(Message::SET, master::paths::updates_check_now);
        // An ASSERT cannot be used in a function that returns a value, so a timeout is recorded as
        // a failure and the unanswered request is still returned.
        EXPECT_TRUE(hvx::ipc_testing::eventually([&] { return r->completed(); }, limit)) << "the check is answered";
        return r;
    }

    std::unique_ptr<hvx::update_testing::https_server> server_;
    std::unique_ptr<master::application_update> endpoint_;
};

// A check asked for while the system refuses every new thread (a task limit reached) waits for the
// download's worker and is answered with the update once a thread can be had, and so is the next
// check. Before, the check was answered EXCEPTION at once, the manifest's job stayed queued with
// no worker, the status stayed CHECKING_FOR_UPDATES and no later check was ever answered.
TEST_F(application_update_served, a_check_asked_while_no_thread_can_be_had_is_answered_once_one_can_and_so_is_the_next) {
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return state() == Status::UPDATE_AVAILABLE; }))
        << "the first check, at the start, finds the update";
    // The gate blocks new threads, not running ones. A worker left over from the first check could
    // pick up the next job, and the test would then pass without ever needing a new thread.
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return download_threads() == 0; })) << "its worker has ended";
    hvx::testing::ThreadGate gate;
    gate.Close();
    // send() and not call(), since the answer cannot arrive while the gate is closed and waiting
    // for it here would block the test.
    auto refused = send(Message::SET, master::paths::updates_check_now);
    // Answered after the check's handler has returned: the main loop runs one after the other.
    EXPECT_EQ(state(), Status::CHECKING_FOR_UPDATES);
    EXPECT_FALSE(refused->completed()) << "answered " << code(refused) << " " << what(refused);
    gate.Open();
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return refused->completed(); }, std::chrono::seconds(30)))
        << "the check is answered once a thread can be had";
    EXPECT_EQ(code(refused), Result::SUCCESS) << what(refused);
    UpdatePackage found;
    ASSERT_TRUE(refused->get_payload(found));
    EXPECT_EQ(found.version(), "99.0.0");
    EXPECT_EQ(state(), Status::UPDATE_AVAILABLE);

    // A second check, with threads available again, shows that the refused one left no stale job
    // or state behind.
    auto const next = check();
    EXPECT_EQ(code(next), Result::SUCCESS) << what(next);
    EXPECT_EQ(state(), Status::UPDATE_AVAILABLE);
    // Three in total: the check at the start, the one held back by the gate, and this last one.
    // More would mean that the delayed job had been requested repeatedly.
    EXPECT_EQ(server_->requests(manifest_path).size(), 3u) << "the first check's manifest, and one for each check";
}

class application_update_without_pipeline_test : public master_test {};

TEST_F(application_update_without_pipeline_test, every_route_answers_faulted) {
    // With a null pipeline the endpoint still has to register its routes, so that callers get a
    // FAULTED answer with a reason.
    auto endpoint = make_on_main_loop<master::application_update>(nullptr);
    for (auto const& [verb, path] : std::vector<std::pair<Message::Verb, char const*>>{
             {Message::GET, master::paths::updates_info}, {Message::GET, master::paths::updates_next_info},
             {Message::SET, master::paths::updates_install}}) {
        auto r = call(verb, path);
        EXPECT_EQ(code(r), Result::FAULTED) << path;
        EXPECT_EQ(what(r), "Application updates are not available");
    }
    // Logged once for the endpoint, not once for each of the three requests above.
    EXPECT_EQ(count_log("[Updates] No application update pipeline"), 1);
    destroy_on_main_loop(endpoint);
}

}  // namespace
