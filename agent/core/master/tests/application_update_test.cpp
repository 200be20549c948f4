// The application update endpoint through the router, over a pipeline that
// behaves as the update subsystem's does.
#include "agent/core/master/application_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/master/tests/fake_services.h"
#include "agent/core/master/tests/master_test_support.h"

namespace {

using namespace hvx::master_testing;
using hvx::protocol::updates::Status;
using hvx::protocol::updates::UpdatePackage;
using ::testing::ElementsAre;
namespace master = hvx::master;

UpdatePackage package(std::string version) {
    UpdatePackage p;
    p.set_version(std::move(version));
    return p;
}

class application_update_test : public master_test {
protected:
    void SetUp() override {
        master_test::SetUp();
        status_ = std::make_unique<broadcast_recorder>(master::paths::updates_status);
        auto pipeline = std::make_unique<fake_pipeline>();
        pipeline_ = pipeline.get();
        endpoint_ = make_on_main_loop<master::application_update>(std::move(pipeline));
    }
    void TearDown() override {
        destroy_on_main_loop(endpoint_);
        status_.reset();
        master_test::TearDown();
    }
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
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return pipeline_->queued_answers() == 2; }));
    EXPECT_FALSE(first->completed());
    pipeline_->finish_check(true, package("4.0.1"));
    for (auto const& r : {first, second}) {
        ASSERT_TRUE(r->wait());
        UpdatePackage answered;
        ASSERT_TRUE(r->get_payload(answered));
        EXPECT_EQ(answered.version(), "4.0.1");
    }
    EXPECT_LT(first->id(), second->id());
}

TEST_F(application_update_test, a_pipeline_in_error_fails_checks_and_next_info_at_once) {
    pipeline_->finish_check(false, {});
    for (auto const* path : {master::paths::updates_next_info}) {
        auto r = call(Message::GET, path);
        EXPECT_EQ(code(r), Result::FAULTED);
        EXPECT_EQ(what(r), "Manifest download error");
    }
    auto check = send(Message::SET, master::paths::updates_check_now);
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return pipeline_->queued_answers() == 1; }));
    pipeline_->finish_check(false, {});
    check->wait();
    EXPECT_EQ(what(check), "Manifest download error");
}

TEST_F(application_update_test, every_state_change_after_initialize_is_broadcast) {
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
    EXPECT_THAT(pipeline_->install_sessions, ElementsAre(17u, 42u));
}

TEST_F(application_update_test, info_download_and_cancel) {
    pipeline_->current = package("3.15.96");
    UpdatePackage info;
    ASSERT_TRUE(call(Message::GET, master::paths::updates_info)->get_payload(info));
    EXPECT_EQ(info.version(), "3.15.96");
    EXPECT_EQ(code(call(Message::SET, master::paths::updates_download)), Result::SUCCESS);
    pipeline_->download_result = false;
    auto refused = call(Message::SET, master::paths::updates_download);
    EXPECT_EQ(code(refused), Result::FAULTED);
    EXPECT_EQ(what(refused), "Cannot start download");
    EXPECT_EQ(code(call(Message::SET, master::paths::updates_cancel_download)), Result::SUCCESS);
    EXPECT_EQ(pipeline_->cancelled, 1);
    EXPECT_THAT(listed_paths(Message::BROADCAST), ::testing::Contains(master::paths::updates_status));
}

class application_update_without_pipeline_test : public master_test {};

TEST_F(application_update_without_pipeline_test, every_route_answers_faulted) {
    auto endpoint = make_on_main_loop<master::application_update>(nullptr);
    for (auto const& [verb, path] : std::vector<std::pair<Message::Verb, char const*>>{
             {Message::GET, master::paths::updates_info}, {Message::GET, master::paths::updates_next_info},
             {Message::SET, master::paths::updates_install}}) {
        auto r = call(verb, path);
        EXPECT_EQ(code(r), Result::FAULTED) << path;
        EXPECT_EQ(what(r), "Application updates are not available");
    }
    EXPECT_EQ(count_log("[Updates] No application update pipeline"), 1);
    destroy_on_main_loop(endpoint);
}

}  // namespace
