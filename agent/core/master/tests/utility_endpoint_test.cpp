// The utility endpoint through the router: encryption checked with openssl,
// release notes against the configured update hosts, the sibling
// applications, the diagnostics thread, crash events and the time zone.
#include "agent/core/master/utility_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "agent/core/master/release_notes_source.h"
#include "agent/core/master/tests/fake_services.h"
#include "agent/core/master/tests/master_test_support.h"
#include "agent/core/master/tests/test_keys.h"
#include "agent/updates/networking/downloader.h"
#include "agent/updates/testing/update_testing.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/crypto.h"
#include "common/util/deployment.h"
#include "common/util/main_runloop.h"
#include "common/util/paths.h"
#include "platform/apps/tests/fake_workspace.h"
#include "platform/network/proxy_settings.h"
#include "proto/hvx/protocol/application.pb.h"
#include "proto/hvx/protocol/diagnostics.pb.h"
#include "proto/hvx/protocol/settings.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace {

using namespace hvx::master_testing;
using namespace hvx::protocol::application;
using namespace hvx::protocol::settings;
using hvx::protocol::diagnostics::ReportInfo;
using hvx::protocol::util::BoolValue;
using hvx::protocol::util::StringValue;
using hvx::protocol::util::TimeZone;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;
using ::testing::ElementsAre;
namespace master = hvx::master;

// Drives the utility endpoint through the router and checks its answers, its log lines and what it
// asked of its services. The basic fixture deploys a key and a service file and builds the
// endpoint on fakes, which leave the microphone answer, the time zone callback and the end of each
// report to the test. A second fixture swaps in the agent's own downloader and a local HTTPS
// server, for time limits, busy lanes and broken transfers. Endpoints are made and destroyed on
// the main loop, and several tests check what that destruction ends or answers.
constexpr char release_key[] = "X-Hvx-Access: release-notes-key";
constexpr char staging_key[] = "X-Hvx-Access: staging-notes-key";

class fake_time_zone_watch : public master::time_zone_watch {
public:
    // The counter belongs to the fixture, so it outlives the watch and shows whether the endpoint
    // has let go of it.
    explicit fake_time_zone_watch(int& alive) : alive_(alive) { ++alive_; }
    ~fake_time_zone_watch() override { --alive_; }

private:
    int& alive_;
};

class utility_test : public master_test {
protected:
    // One key pair serves the whole suite. The derived fixture's suite inherits this and makes its
    // own pair in a new folder.
    static void SetUpTestSuite() { ASSERT_TRUE(keys_.make()); }
    static void TearDownTestSuite() { keys_.remove(); }

    void SetUp() override {
        master_test::SetUp();
        // Key and service file are deployed before the endpoint is made, so they are there however
        // early it reads them.
        deploy(hvx::util::deployment::encryption_key_file, read_file(keys_.public_key()));
        deploy(hvx::util::deployment::service_file,
               nlohmann::json{{"update_service_host", "updates.example.test"},
                              {"access_keys", {"X-Hvx-Access: manifest", release_key, staging_key}}}
                   .dump());
        make_endpoint();
    }
    void TearDown() override {
        // The endpoint's callbacks use members of this fixture and its routes may read the stores,
        // so it goes before either does. Tests that destroy it themselves leave null here.
        if (endpoint_) destroy_on_main_loop(endpoint_);
        master_test::TearDown();
    }

    // Sets the mode after writing, so the file is readable by all and writable by its owner
    // whatever the umask was.
    void deploy(char const* name, std::string const& bytes) {
        auto target = hvx::util::paths::deployment_folder() / name;
        write_file(target, bytes);
        ::chmod(target.c_str(), 0644);
    }

    void make_endpoint() {
        master::utility_services services;
        auto downloader = std::make_unique<fake_downloader>();
        // Taken before ownership moves to the endpoint. The pointer is good only as long as that
        // endpoint lives.
        downloader_ = downloader.get();
        services.downloader = std::move(downloader);
        services.platform.request_mic_access = [this](std::function<void(bool)> answer) {
            // The answer comes from another thread, as a late one would. The thread holds copies
            // of the callback and the value and nothing of the fixture, so it may be detached.
            std::thread([answer, granted = mic_granted_] { answer(granted); }).detach();
        };
        services.platform.open_mic_privacy_settings = [this] { return settings_open_; };
        services.platform.current_time_zone = [] { return std::string("Europe/Zurich"); };
        services.platform.watch_time_zone = [this](std::function<void(std::string)> changed) {
            // Kept so that a test can announce a change itself. The callback stays here after the
            // endpoint is gone, so call it only while the endpoint lives.
            time_zone_changed_ = std::move(changed);
            return std::make_unique<fake_time_zone_watch>(watches_alive_);
        };
        services.headset_diagnostics = [this](std::shared_ptr<hvx::router::request> r) { run_report(r); };
        endpoint_ = make_on_main_loop<master::utility_endpoint>(std::move(services));
    }

    // A report that runs until the test lets it finish.
    void run_report(std::shared_ptr<hvx::router::request> r) {
        // Takes the next number and blocks until that many releases were given: report 2 needs
        // two. The wait gives up the mutex, so reports run side by side could both start, and
        // finished_at_start_ would then read 0, 0 instead of 0, 1.
        std::unique_lock lock(report_mutex_);
        int const mine = ++reports_started_;
        finished_at_start_.push_back(reports_finished_);
        report_changed_.notify_all();
        report_changed_.wait(lock, [&] { return reports_released_ >= mine; });
        ReportInfo info;
        // Starts from the request's own payload, so the answer keeps what was sent and adds the
        // report id.
        r->get_payload(info);
        info.set_report_id("report-" + std::to_string(mine));
        r->complete_success(info);
        ++reports_finished_;
    }
    void release_report() {
        std::lock_guard lock(report_mutex_);
        // A count and not a flag, so a release given before its report starts is not lost.
        ++reports_released_;
        report_changed_.notify_all();
    }
    bool wait_reports_started(int n) {
        std::unique_lock lock(report_mutex_);
        // Gives up after five seconds, so a report that never starts fails the test instead of
        // hanging it.
        return report_changed_.wait_for(lock, std::chrono::seconds(5), [&] { return reports_started_ >= n; });
    }

    EncryptionOutput encrypt(std::string const& data) {
        EncryptionInput input;
        input.set_data(data);
        auto r = call(Message::GET, master::paths::encrypt_data, input);
        // A refused input has the result code SUCCESS too. The refusal is in the payload's success
        // field, which is why accepted and refused inputs can both go through here.
        EXPECT_EQ(code(r), Result::SUCCESS);
        EncryptionOutput out;
        EXPECT_TRUE(r->get_payload(out));
        return out;
    }
    std::shared_ptr<hvx::router::request> release_notes(std::string const& url) {
        ReleaseNotesUrl request;
        request.set_url(url);
        // Sent without waiting, because the fake downloader answers only when the test tells it
        // to, and a wait here would hold up that very step.
        return send(Message::GET, master::paths::release_notes, request);
    }
    ReleaseNotesContent content_of(std::shared_ptr<hvx::router::request> const& r) {
        // Waits for the answer, so with the fake downloader it belongs after answer() or where no
        // download is expected.
        EXPECT_TRUE(r->wait());
        ReleaseNotesContent content;
        EXPECT_TRUE(r->get_payload(content));
        return content;
    }

    static inline hvx::master_testing::test_key_pair keys_;
    std::unique_ptr<master::utility_endpoint> endpoint_;
    // Owned by the endpoint, and null until make_endpoint() has run.
    fake_downloader* downloader_ = nullptr;
    bool mic_granted_ = true;
    bool settings_open_ = true;
    std::function<void(std::string)> time_zone_changed_;
    int watches_alive_ = 0;
    std::mutex report_mutex_;
    std::condition_variable report_changed_;
    int reports_started_ = 0;
    int reports_released_ = 0;
    int reports_finished_ = 0;
    std::vector<int> finished_at_start_;  // reports finished when each report began
};

TEST_F(utility_test, encrypted_data_decrypts_with_openssl_and_oversized_input_fails) {
    // 125 bytes is the longest input accepted. OAEP with SHA-1 under a 2048-bit key would hold 256
    // - 2 * 20 - 2 = 214 bytes, so the bound is the endpoint's own and not the cipher's.
    std::string plain(125, 'p');
    std::string plain_base64;
    ASSERT_TRUE(hvx::util::crypto::base64_encode(plain.data(), plain.size(), plain_base64));
    auto out = encrypt(plain_base64);
    ASSERT_TRUE(out.success());
    auto decrypted = keys_.decrypt(out.data(), root() / "cipher.b64");
    ASSERT_EQ(decrypted.status, 0);
    EXPECT_EQ(decrypted.output, plain);

    std::string too_long;
    // 125 and 126 bytes both encode to 168 Base64 characters, so this pair tells a bound on the
    // decoded bytes from one on the length of the text.
    ASSERT_TRUE(hvx::util::crypto::base64_encode(std::string(126, 'x').data(), 126, too_long));
    for (auto const& input : {too_long, std::string(), std::string("not base64!")}) {
        auto refused = encrypt(input);
        EXPECT_FALSE(refused.success());
        EXPECT_EQ(refused.data(), "");
    }
    // A payload of another type still gets an EncryptionOutput back, with success false.
    auto wrong = call(Message::GET, master::paths::encrypt_data, StringValue());
    EncryptionOutput out_wrong;
    ASSERT_TRUE(wrong->get_payload(out_wrong));
    EXPECT_FALSE(out_wrong.success());
}

TEST_F(utility_test, release_notes_carry_the_key_kind_of_their_server) {
    // The manifest address makes its host and port, here 8443, a second place from which notes may
    // come. The endpoint already exists, so it has to look the setting up when a request arrives.
    write_file(hvx::util::paths::cleartext_settings_file(),
               R"({"UpdateManifestUrl": "https://staging-updates.example.test:8443/api/apps/manifest/latest"})");
    reload_stores();
    auto production = release_notes("https://updates.example.test/notes/4.0.html");
    // The fake can answer only a download that has reached it, so the test waits for the request
    // to show up first.
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return downloader_->requests().size() == 1; }));
    downloader_->answer(200, "<h1>4.0</h1>");
    auto content = content_of(production);
    EXPECT_TRUE(content.success());
    EXPECT_EQ(content.data(), "<h1>4.0</h1>");

    auto staging = release_notes("https://staging-updates.example.test:8443/notes/4.1.html");
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return downloader_->requests().size() == 2; }));
    downloader_->answer(404, "not here");
    content = content_of(staging);
    EXPECT_FALSE(content.success());
    EXPECT_EQ(content.data(), "") << "a failed download's page is not the notes";

    auto const requests = downloader_->requests();
    EXPECT_EQ(requests[0].url, "https://updates.example.test/notes/4.0.html");
    // ElementsAre allows no second header, so neither server is sent the other one's key.
    EXPECT_THAT(requests[0].headers, ElementsAre(release_key));
    EXPECT_THAT(requests[1].headers, ElementsAre(staging_key));
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(count_log("Starting downloading release notes from 'https://updates.example.test/notes/4.0.html'..."), 1);
    EXPECT_EQ(count_log("Release notes downloaded from https://updates.example.test/notes/4.0.html"), 1);
    EXPECT_EQ(count_log("Failed to download release notes from https://staging-updates.example.test:8443/notes/4.1.html. "
                        "HTTP code 404"),
              1);
}

// Release notes under way have a bound for all clients together: one request more is answered at
// once as a failed download without one, and an answered request frees its place.
TEST_F(utility_test, release_notes_beyond_their_bound_are_answered_at_once_without_a_download) {
    constexpr std::size_t bound = 64;
    // The log lines checked below spell out 64, so a change of the constant has to fail here
    // first.
    ASSERT_EQ(master::max_release_notes_requests, bound);
    std::vector<std::shared_ptr<hvx::router::request>> under_way;
    for (std::size_t i = 0; i < bound; ++i) {
        under_way.push_back(release_notes("https://updates.example.test/notes/" + std::to_string(i) + ".html"));
    }
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return downloader_->requests().size() == bound; }));
    for (int i = 0; i < 3; ++i) {
        auto const beyond = release_notes("https://updates.example.test/notes/beyond.html");
        ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return beyond->completed(); }));
        // The refusal is a successful request whose content reports the failure and carries the
        // reason as its text.
        EXPECT_EQ(code(beyond), Result::SUCCESS);
        auto const content = content_of(beyond);
        EXPECT_FALSE(content.success());
        EXPECT_EQ(content.data(), "Too many release notes requests under way");
    }
    // 67 requests were made and 64 downloads exist: the three extra ones did not get as far as the
    // downloader.
    EXPECT_EQ(downloader_->requests().size(), bound);
    // One line for the burst, and its count once a place frees.
    EXPECT_EQ(count_log("Release notes from 'https://updates.example.test/notes/beyond.html' refused: 64 requests under "
                        "way"),
              1);

    downloader_->answer(200, "<h1>0</h1>");
    // The answer goes to the first request sent, and the wait in content_of() makes sure that its
    // place is free before the next one is tried.
    EXPECT_TRUE(content_of(under_way.front()).success());
    EXPECT_EQ(count_log("Release notes: 3 requests refused while 64 were under way"), 1);
    auto const next = release_notes("https://updates.example.test/notes/next.html");
    // The count goes from 64 to 65, so the new request was passed on and not refused.
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return downloader_->requests().size() == bound + 1; }))
        << "the answered request's place is free";
    EXPECT_FALSE(next->completed());
    EXPECT_TRUE(downloader_->requests().back().parallel) << "release notes run beside each other";
}

TEST_F(utility_test, release_notes_elsewhere_than_on_the_update_service_are_refused_without_a_download) {
    // Most of these resemble the update host: it is the path of another host, user info before an
    // @, the front of a longer name, or has port 444 where https means 443. Looking for the host
    // as a prefix or a substring would let some of them through.
    for (auto const* url : {"http://updates.example.test/notes.html", "https://evil.example/updates.example.test/x",
                            "https://updates.example.test@evil.example/x", "https://updates.example.test.evil.example/x",
                            "https://staging.evil.example/x", "https://updates.example.test:444/x", "ftp://x", ""}) {
        auto r = release_notes(url);
        ASSERT_TRUE(r->wait() || r->completed());
        EXPECT_EQ(code(r), Result::INVALID_ARG) << url;
    }
    EXPECT_TRUE(downloader_->requests().empty());
    // A payload that cannot be read is answered with release notes content and a text, unlike an
    // unwelcome address, which gets INVALID_ARG.
    auto unreadable = send(Message::GET, master::paths::release_notes, StringValue());
    auto content = content_of(unreadable);
    EXPECT_FALSE(content.success());
    EXPECT_EQ(content.data(), "Invalid request");
}

TEST(release_notes_source, the_authority_of_https_addresses) {
    // Scheme and host compare without regard to case, and the default port 443 is dropped, so two
    // spellings of one server give the same text. Any other port stays, as in the next case.
    EXPECT_EQ(master::https_authority("HTTPS://Updates.Example.Test:443/a?b"), "updates.example.test");
    EXPECT_EQ(master::https_authority("https://h:8443"), "h:8443");
    EXPECT_EQ(master::https_authority("https://h#x"), "h");
    // An empty result means the address is unusable, so a caller must not take it for a host. User
    // info, a space even in the path, a missing host and a scheme other than https all end that
    // way.
    EXPECT_EQ(master::https_authority("https://u:p@h/"), "");
    EXPECT_EQ(master::https_authority("https://h/a b"), "");
    EXPECT_EQ(master::https_authority("https:///x"), "");
    EXPECT_EQ(master::https_authority("http://h/"), "");
}

// The endpoint with the agent's own downloader, against the scripted HTTPS server that the
// deployment names as the update service.
class release_notes_served : public utility_test {
protected:
    void SetUp() override {
        utility_test::SetUp();
        // The base fixture made an endpoint on the fake downloader. It goes before a test makes
        // its own for the same routes, and downloader_ must not be used in this fixture.
        destroy_on_main_loop(endpoint_);
        // Comes before a test creates a downloader, and is released only once the endpoint that
        // owns the downloader is gone.
        hvx::networking::setup::create();
        // An empty dictionary takes the place of the machine's proxy settings, so they have no say
        // in transfers to the local server.
        hvx::platform::network::set_settings_source(
            [] { return std::optional<hvx::platform::network::dictionary>(nlohmann::json::object()); });
        server_ = std::make_unique<hvx::update_testing::https_server>(root() / "service");
        ASSERT_TRUE(server_->started());
        // The port is known only once the server has started, so the deployment is written after
        // that and each test makes its endpoint last.
        hvx::update_testing::install_deployment("127.0.0.1:" + std::to_string(server_->port()));
    }
    void TearDown() override {
        // The endpoint goes first, because its downloader may still be reading a page from the
        // server.
        if (endpoint_) destroy_on_main_loop(endpoint_);
        server_.reset();
        hvx::platform::network::set_settings_source(nullptr);
        hvx::networking::setup::release();
        utility_test::TearDown();
    }

    // Gives the endpoint the downloader and the time limit only; the platform services stay unset,
    // as these tests ask for nothing but release notes.
    void make_served_endpoint(std::chrono::milliseconds time_limit) {
        master::utility_services services;
        services.downloader = std::make_unique<hvx::networking::downloader>();
        services.release_notes_time_limit = time_limit;
        endpoint_ = make_on_main_loop<master::utility_endpoint>(std::move(services));
    }
    hvx::update_testing::https_server& server() { return *server_; }
    // A page that comes at 300 bytes a second, above the downloader's low-speed limit: 4 MiB of it
    // would take 3.9 hours.
    static hvx::update_testing::response dripping_page() {
        hvx::update_testing::response drip(200, {{"Content-Type", "text/html"}});
        drip.body_size = std::uint64_t{4} << 20;
        drip.rate = 300;
        return drip;
    }

    std::unique_ptr<hvx::update_testing::https_server> server_;
};

TEST_F(release_notes_served, a_dripping_page_holds_no_later_request_and_ends_with_the_endpoint) {
    server().script("/notes/drip.html", {dripping_page()});
    server().script("/notes/4.0.html", {{200, {{"Content-Type", "text/html"}}, "<h1>4.0</h1>"}});
    // With the usual limit in place, only the end of the endpoint is expected to stop the dripping
    // page in this test.
    make_served_endpoint(master::max_release_notes_time);
    auto dripping = release_notes(server().url("/notes/drip.html"));
    // The slow page must have reached the server first. Otherwise the small one might simply be
    // served before it, and the test would show nothing.
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return server().requests("/notes/drip.html").size() == 1; }));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the next page is asked while this one drips
    auto small = release_notes(server().url("/notes/4.0.html"));
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return small->completed(); }, std::chrono::seconds(10)))
        << "the small page is answered beside the dripping one";
    auto content = content_of(small);
    EXPECT_TRUE(content.success());
    EXPECT_EQ(content.data(), "<h1>4.0</h1>");
    EXPECT_FALSE(dripping->completed());

    destroy_on_main_loop(endpoint_);
    // Checked without waiting: destroy_on_main_loop() returns after the destructor has run, so the
    // request must have been answered by then.
    ASSERT_TRUE(dripping->completed()) << "the endpoint's end aborts the page and answers its request";
    content = content_of(dripping);
    // At 300 bytes a second some of the page has come by now, and none of it may appear in the
    // answer.
    EXPECT_FALSE(content.success());
    EXPECT_TRUE(content.data().empty()) << content.data().size() << " bytes of the page that came";
}

TEST_F(release_notes_served, a_dripping_page_ends_at_its_time_bound_as_a_failed_download) {
    server().script("/notes/drip.html", {dripping_page()});
    make_served_endpoint(std::chrono::seconds(2));
    auto const start = std::chrono::steady_clock::now();
    auto dripping = release_notes(server().url("/notes/drip.html"));
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return dripping->completed(); }, std::chrono::seconds(60)))
        << "the page ends at its bound";
    // A page that failed for another reason could end sooner. The lower limit shows that it ran
    // for its full two seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(code(dripping), Result::SUCCESS);
    auto const content = content_of(dripping);
    EXPECT_FALSE(content.success());
    EXPECT_TRUE(content.data().empty()) << content.data().size() << " bytes of the page that came";
    EXPECT_EQ(count_log("Failed to download release notes from " + server().url("/notes/drip.html") + ". HTTP code 6"),
              1);
    // One request at the server means that the download was not tried again after its time ran
    // out.
    EXPECT_EQ(server().requests("/notes/drip.html").size(), 1u);
}

// The route's time bound counts from the request's arrival, its wait for a lane included: with
// every lane of the downloader held by pages that drip, a request queued behind them is answered
// at its bound as a failed download, not once a lane frees.
TEST_F(release_notes_served, a_request_that_waits_out_its_bound_for_a_lane_is_answered_as_a_failed_download) {
    server().script("/notes/drip.html", {dripping_page()});
    server().script("/notes/4.0.html", {{200, {{"Content-Type", "text/html"}}, "<h1>4.0</h1>"}});
    auto shared = std::make_unique<hvx::networking::downloader>();
    // Kept so that the test can fill the lanes directly, past the endpoint. It is valid until the
    // endpoint, which owns the downloader, is destroyed.
    hvx::networking::downloader& lanes = *shared;
    master::utility_services services;
    services.downloader = std::move(shared);
    services.release_notes_time_limit = std::chrono::seconds(1);
    endpoint_ = make_on_main_loop<master::utility_endpoint>(std::move(services));
    // Atomic because the downloads may end on threads other than the test's.
    std::atomic<int> dripping_ended{0};
    hvx::networking::downloader::config storm;
    storm.url = server().url("/notes/drip.html");
    storm.parallel = true;
    for (std::size_t i = 0; i < hvx::networking::downloader::parallel_lanes; ++i) {
        lanes.download_to_memory(storm, [&](hvx::networking::downloader::memory_download&) { ++dripping_ended; });
    }
    // Each lane must be seen at the server before the notes are asked for, or the request might
    // find a lane free.
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] {
        return server().requests("/notes/drip.html").size() == hvx::networking::downloader::parallel_lanes;
    }));
    auto queued = release_notes(server().url("/notes/4.0.html"));
    // The dripping pages would need hours, so no lane frees within these 30 seconds and only the
    // one-second limit can bring the answer.
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return queued->completed(); }, std::chrono::seconds(30)))
        << "answered at its bound while every lane drips";
    EXPECT_EQ(code(queued), Result::SUCCESS);
    auto const content = content_of(queued);
    EXPECT_FALSE(content.success());
    EXPECT_TRUE(content.data().empty());
    // The log gives the same number as for a page that was cut off by its time limit in
    // mid-transfer.
    EXPECT_EQ(count_log("Failed to download release notes from " + server().url("/notes/4.0.html") + ". HTTP code 6"),
              1);
    EXPECT_TRUE(server().requests("/notes/4.0.html").empty()) << "its time went in the queue";
    // The pages started directly on the downloader are not under the route's limit, so the end of
    // the queued request leaves them running.
    EXPECT_EQ(dripping_ended, 0) << "the lanes are still held";
    destroy_on_main_loop(endpoint_);
    // Destroying the endpoint destroys its downloader too, which calls back for each download that
    // was still running.
    EXPECT_EQ(dripping_ended, 4);
}

// With every new thread refused (a task limit reached) the request gets no lane of the downloader
// at all: it is answered as a failed download, without a try, and the next request, once threads
// can be had, gets the page. Before, it was answered EXCEPTION.
TEST_F(release_notes_served, a_request_that_gets_no_thread_at_all_is_answered_as_a_failed_download) {
    std::string const url = server().url("/notes/4.0.html");
    server().script("/notes/4.0.html", {{200, {{"Content-Type", "text/html"}}, "<h1>4.0</h1>"}});
    make_served_endpoint(master::max_release_notes_time);
    hvx::testing::ThreadGate gate;
    // Closed only after the endpoint exists, so the request alone meets the refusal of threads.
    gate.Close();
    auto refused = release_notes(url);
    // The outcome is stored and the gate opened before anything is asserted, so a failed check
    // cannot leave threads refused during teardown.
    bool const answered = hvx::ipc_testing::eventually([&] { return refused->completed(); });
    gate.Open();
    ASSERT_TRUE(answered);
    EXPECT_EQ(code(refused), Result::SUCCESS) << what(refused);
    auto content = content_of(refused);
    EXPECT_FALSE(content.success());
    EXPECT_TRUE(content.data().empty());
    EXPECT_EQ(count_log("Failed to download release notes from " + url + ". HTTP code 2"), 1);
    // The server saw nothing of the refused request, so its one scripted page is still there for
    // the next.
    EXPECT_TRUE(server().requests("/notes/4.0.html").empty());

    content = content_of(release_notes(url));
    EXPECT_TRUE(content.success());
    EXPECT_EQ(content.data(), "<h1>4.0</h1>");
}

TEST_F(release_notes_served, a_failed_download_answers_without_what_came_of_the_page) {
    hvx::update_testing::response missing(404, {{"Content-Type", "text/html"}}, "<h1>Not found</h1>");
    hvx::update_testing::response cut(200, {{"Content-Type", "text/html"}}, std::string(100000, 'n'));
    // This page breaks off after 50000 of its 100000 bytes although its status was 200, so the
    // status alone must not count as success.
    cut.cut_at = 50000;
    struct row {
        char const* path;
        hvx::update_testing::response answer;
        int code;
    };
    // The last column is the number expected in the log: the server's own status for the missing
    // page, but 4 and not 200 for the one cut short.
    row const rows[] = {{"/notes/missing.html", missing, 404}, {"/notes/cut.html", cut, 4}};
    make_served_endpoint(master::max_release_notes_time);
    // One endpoint serves both rows, so the second also shows that a failed download does not
    // spoil the next.
    for (auto const& [path, answer, failure] : rows) {
        SCOPED_TRACE(path);
        server().script(path, {answer});
        auto const content = content_of(release_notes(server().url(path)));
        EXPECT_FALSE(content.success());
        EXPECT_TRUE(content.data().empty()) << content.data().size() << " bytes of the page that came";
        EXPECT_EQ(count_log("Failed to download release notes from " + server().url(path) + ". HTTP code " +
                            std::to_string(failure)),
                  1);
    }
}

TEST_F(utility_test, microphone_access_is_answered_later_and_the_settings_page_opened) {
    // The platform answers from another thread, so the request is still open when its handler
    // returns, and call() waits for it.
    auto granted = call(Message::GET, master::paths::audio_access);
    BoolValue answer;
    ASSERT_TRUE(granted->get_payload(answer));
    EXPECT_TRUE(answer.value());
    mic_granted_ = false;
    ASSERT_TRUE(call(Message::GET, master::paths::audio_access)->get_payload(answer));
    EXPECT_FALSE(answer.value());

    EXPECT_EQ(code(call(Message::SET, master::paths::open_audio_access)), Result::SUCCESS);
    settings_open_ = false;
    // A settings page that does not open turns into FAULTED with an empty text.
    auto refused = call(Message::SET, master::paths::open_audio_access);
    EXPECT_EQ(code(refused), Result::FAULTED);
    EXPECT_EQ(what(refused), "");
}

TEST_F(utility_test, crash_events_go_to_the_crash_report_handler_when_there_is_one) {
    StringValue program;
    program.set_value("CadroGlarion");
    auto without = call_internal(Message::BROADCAST, master::paths::manage_crash_events, program);
    EXPECT_EQ(code(without), Result::FAULTED);
    EXPECT_EQ(what(without), "[sentry] manage_events: agent handler not initialized");
    // Nothing hands this object to the endpoint: once it exists, the same message finds it. The
    // request before had to come earlier to see the case without a handler.
    fake_crash_handler handler;
    EXPECT_EQ(code(call_internal(Message::BROADCAST, master::paths::manage_crash_events, program)), Result::SUCCESS);
    EXPECT_THAT(handler.programs(), ElementsAre("CadroGlarion"));
    // Sent while the handler exists, so it is the format that is refused and not the missing
    // handler.
    auto wrong = call_internal(Message::BROADCAST, master::paths::manage_crash_events, ReportInfo());
    EXPECT_EQ(code(wrong), Result::INVALID_ARG);
    EXPECT_EQ(what(wrong), "[sentry] manage_events: wrong format");
    EXPECT_THAT(listed_paths(Message::BROADCAST), ::testing::IsSupersetOf({master::paths::time_zone_changed,
                                                                          master::paths::sibling_app_installed}));
}

TEST_F(utility_test, preferred_languages_come_from_the_language_setting) {
    LanguageSettings languages;
    write_file(hvx::util::paths::cleartext_settings_file(), R"({"language": "fr-CH,de"})");
    // The stores read their files when they are made, so the new language counts only after this
    // reload.
    reload_stores();
    ASSERT_TRUE(call(Message::GET, master::paths::preferred_languages)->get_payload(languages));
    EXPECT_EQ(languages.preferred_languages(), "fr-CH,de");
}

TEST_F(utility_test, sibling_applications_are_opened_with_their_download_links) {
    hvx::apps_testing::fake_workspace workspace;
    // Only this one application is installed, so the other product takes the path of an
    // application that is not found.
    workspace.applications["com.hvx.flexorplus"] = apps() / "Flexor+.app";
    auto start = [&](std::string const& product) {
        HarvenixApp app;
        app.set_product(product);
        AppOpenResult result;
        EXPECT_TRUE(call(Message::SET, master::paths::sibling_app_start, app)->get_payload(result));
        return std::pair{result.app_found(), result.download_link()};
    };
    // The link comes back even when the application was found. A missing one differs in the flag
    // alone, and an unknown product has neither.
    EXPECT_EQ(start("flexor+"), (std::pair{true, std::string(master::sibling_download_links::flexor_plus)}));
    EXPECT_EQ(start("zintra"), (std::pair{false, std::string(master::sibling_download_links::zintra)}));
    EXPECT_EQ(start("other"), (std::pair{false, std::string()}));
    // One entry for three requests: only the application that was found has been opened.
    EXPECT_THAT(workspace.opened(), ElementsAre(apps() / "Flexor+.app"));
    auto wrong = call(Message::SET, master::paths::sibling_app_start, StringValue());
    EXPECT_EQ(code(wrong), Result::INVALID_ARG);
    EXPECT_EQ(what(wrong), "Application name needed");
}

TEST_F(utility_test, tracking_the_mouse_and_keyboard_application_broadcasts_its_installation) {
    fake_bundle_tracker tracker;
    broadcast_recorder changes(master::paths::sibling_app_installed);
    auto track = [&](bool tracking, std::string const& product) {
        InstalledAppTracking request;
        request.set_tracking(tracking);
        request.set_product(product);
        InstalledAppResult result;
        EXPECT_TRUE(call(Message::SET, master::paths::sibling_app_installed, request)->get_payload(result));
        EXPECT_EQ(result.product(), product);
        return result.installed();
    };
    tracker.installed = true;
    // The tracker says installed, yet the answer is false and nobody subscribes, so this product
    // is not looked up there at all.
    EXPECT_FALSE(track(true, "zintra"));
    EXPECT_EQ(tracker.subscribers(), 0u);
    EXPECT_TRUE(track(true, "flexor+"));
    EXPECT_EQ(tracker.subscribers(), 1u);
    // The tracker now stands at not installed, which is why tracking the same product again
    // further down gives false.
    tracker.change(false);
    ASSERT_TRUE(changes.wait_for(1));
    InstalledAppResult change;
    changes.messages()[0].payload().UnpackTo(&change);
    EXPECT_FALSE(change.installed());
    EXPECT_EQ(change.product(), "flexor+");
    // Ending the tracking gives up the subscription, and the count is back at zero.
    EXPECT_FALSE(track(false, "flexor+"));
    EXPECT_EQ(tracker.subscribers(), 0u);

    EXPECT_FALSE(track(true, "flexor+"));
    // Destroyed while it still tracks. A subscription left behind would later call into an
    // endpoint that no longer exists.
    destroy_on_main_loop(endpoint_);
    EXPECT_EQ(tracker.subscribers(), 0u);
}

TEST_F(utility_test, a_second_diagnostics_report_runs_after_the_first_and_the_main_loop_never_waits_for_either) {
    ReportInfo info;
    info.set_device_id("headset-1");
    auto first = send(Message::SET, master::paths::headset_diagnostics, info);
    // The first report must be running before the second is sent, or it would not be certain which
    // one gets number 1.
    ASSERT_TRUE(wait_reports_started(1));
    auto second = send(Message::SET, master::paths::headset_diagnostics, info);
    // A report asks routes that the main run loop answers: with both reports
    // open, the loop still runs.
    std::promise<void> loop_ran;
    // This task can run only if neither report holds the main loop.
    hvx::util::main_runloop::instance()->post([&] { loop_ran.set_value(); });
    auto ran = loop_ran.get_future();
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(first->completed() || second->completed());
    // One release meets the need of report 1 only. Report 2 waits for a count of two, which the
    // second release brings.
    release_report();
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(wait_reports_started(2));
    release_report();
    ASSERT_TRUE(second->wait());
    ReportInfo answered;
    ASSERT_TRUE(second->get_payload(answered));
    EXPECT_EQ(answered.report_id(), "report-2");
    // The report thread changes these members under the same mutex, and it may still be on its way
    // out after its answer arrived.
    std::lock_guard lock(report_mutex_);
    EXPECT_EQ(finished_at_start_, (std::vector<int>{0, 1}));  // the second began once the first had ended
}

TEST_F(utility_test, the_time_zone_and_its_changes) {
    TimeZone zone;
    ASSERT_TRUE(call(Message::GET, master::paths::time_zone_get)->get_payload(zone));
    EXPECT_EQ(zone.name(), "Europe/Zurich");
    time_zone_changed_("Asia/Tokyo");  // nobody listens: dropped
    broadcast_recorder changes(master::paths::time_zone_changed);
    time_zone_changed_("America/Lima");
    ASSERT_TRUE(changes.wait_for(1));
    changes.messages()[0].payload().UnpackTo(&zone);
    EXPECT_EQ(zone.name(), "America/Lima");
    // A count of one shows that the earlier change was not held back and delivered to the later
    // subscriber.
    EXPECT_EQ(changes.count(), 1u);
    EXPECT_EQ(watches_alive_, 1);
    destroy_on_main_loop(endpoint_);
    // Tests that the endpoint owns the watch and drops it at its end, so no change is reported to
    // it afterwards.
    EXPECT_EQ(watches_alive_, 0);
}

// Uses the plain base fixture, with no key, service file or fakes in place.
class utility_without_services_test : public master_test {};

TEST_F(utility_without_services_test, missing_services_answer_plainly) {
    // Every service is left at its default, so the routes exist with nothing behind them. This
    // endpoint is a local that no TearDown knows of, so the test destroys it on the main loop
    // itself.
    auto endpoint = make_on_main_loop<master::utility_endpoint>(master::utility_services{});
    BoolValue mic;
    ASSERT_TRUE(call(Message::GET, master::paths::audio_access)->get_payload(mic));
    // With no platform function to ask, microphone access counts as not granted, and the request
    // still gets its answer.
    EXPECT_FALSE(mic.value());
    auto report = call(Message::SET, master::paths::headset_diagnostics, ReportInfo());
    EXPECT_EQ(code(report), Result::FAULTED);
    EXPECT_EQ(what(report), "Headset diagnostics are not available");
    EXPECT_EQ(code(call(Message::GET, master::paths::updates_info)), Result::FAULTED);
    destroy_on_main_loop(endpoint);
}

}  // namespace
