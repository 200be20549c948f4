// The provider link over an in-process port: registration of the provider's
// routes under the role's prefixes and the restart rule on a test clock.
#include "agent/core/provider_link.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/tests/fake_ports.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/util.pb.h"

#include <gtest/gtest.h>

namespace {

using namespace hvx::ipc_testing;
using hvx::protocol::Routes;
using hvx::protocol::util::StringValue;

// Recovery jobs that the test runs by hand.
struct manual_scheduler {
    // Both lists grow by one entry per scheduled recovery, so delays[i] and actions[i] always
    // belong to the same call.
    std::vector<std::chrono::seconds> delays;
    std::vector<std::function<void()>> actions;

    // The returned function keeps a pointer to this object, so the object has to outlive every
    // recoverer or link that was given it.
    hvx::provider_launcher::scheduler function() {
        return [this](std::function<void()> action, std::chrono::seconds delay) {
            delays.push_back(delay);
            actions.push_back(action);
            return hvx::util::async_job::create([] {});  // never started
        };
    }
};

// The clock moves 10 s after each request, so the seven come at 1'000'000 to 1'000'060. The first
// five use up the quick restarts and get 1 s, the other two get 60 s.
TEST(recoverer, five_quick_restarts_then_slow_ones_and_a_new_series_after_an_hour) {
    std::int64_t now = 1'000'000;
    manual_scheduler jobs;
    hvx::recoverer r([] {}, [&] { return now; }, jobs.function());
    for (int i = 0; i < 7; ++i) {
        r.schedule_recovery();
        now += 10;
    }
    // The loop left the clock at 1'000'070, so the next request comes at 1'003'671. That is 3611 s
    // after the latest request and 3671 s after the first, more than an hour by either measure, so
    // the delay is 1 s again.
    now += 3601;
    r.schedule_recovery();
    using s = std::chrono::seconds;
    EXPECT_EQ(jobs.delays, (std::vector<s>{s(1), s(1), s(1), s(1), s(1), s(60), s(60), s(1)}));
}

// Pins the boundary: a new series needs more than 3600 s. All five quick requests come at 5000 and
// the sixth at 8600, exactly 3600 s after each of them, so it still counts as the sixth and gets
// 60 s.
TEST(recoverer, exactly_an_hour_keeps_the_series) {
    std::int64_t now = 5000;
    manual_scheduler jobs;
    hvx::recoverer r([] {}, [&] { return now; }, jobs.function());
    for (int i = 0; i < 5; ++i) r.schedule_recovery();
    now += 3600;
    r.schedule_recovery();
    EXPECT_EQ(jobs.delays.back(), std::chrono::seconds(60));
}

// Each test creates its link as a local variable, so the link is destroyed before the fixture
// members that the launcher's functions reach through this.
class provider_link : public router_test {
protected:
    hvx::provider_launcher launcher() {
        hvx::provider_launcher l;
        l.executable = "/opt/Cadro.app/Contents/Helpers/CadroProvider.app/Contents/MacOS/CadroProvider";
        l.start_process = [this](std::filesystem::path const& path, std::vector<std::string> const& args)
            -> std::unique_ptr<hvx::ipc::server_port> {
            // Recorded before the failure check, so an attempt that fails is counted as well.
            launches.push_back(args);
            if (fail_launch) return nullptr;
            auto p = std::make_unique<fake_server_port>();
            // Ownership goes to the caller and the fixture keeps a plain pointer, valid only as
            // long as the caller keeps the port. Tests set it to null when that port is given up.
            port = p.get();
            return p;
        };
        // Reads the member on each call, so the clock stands still unless a test moves it.
        l.now = [this] { return now; };
        l.schedule = jobs.function();
        return l;
    }

    // The provider process: opens its connection and answers the route request.
    void provider_starts() {
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(eventually([this] { return port && port->starts == 1; }));
        connection = port->open(0);
        ASSERT_TRUE(port->wait_sent(nullptr, 1));
        EXPECT_EQ(decode_sent(port->sent_to()[0]).path(), "/internal/remote_routes");
        Routes routes;
        auto* r = routes.add_route();
        r->set_verb(Message::SET);
        // The same route is offered whatever role the test gave its link, which lets a test offer
        // a route outside the link's prefixes.
        r->set_path("/internal/glarion/effect");
        auto answer = make_message(Message::GET, hvx::router::paths::remote_routes, routes);
        answer.set_origin("glarion");
        answer.mutable_result()->set_code(Result::SUCCESS);
        port->data(connection, wire(answer) + "\n");
    }

    std::vector<std::vector<std::string>> launches;
    bool fail_launch = false;
    fake_server_port* port = nullptr;
    std::shared_ptr<hvx::ipc::generic_connection> connection;
    std::int64_t now = 100000;
    manual_scheduler jobs;
};

TEST_F(provider_link, the_providers_routes_are_served_under_the_roles_prefix_once_it_answered) {
    int ready = 0;
    hvx::provider_link link({"-t", "glarion"}, {"/internal/glarion"}, [&] { ++ready; },
                           hvx::provider_link::project_type::glarion, launcher());
    // Checked with no wait: the launch happens within the link's constructor.
    EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"-t", "glarion"}}));
    provider_starts();
    EXPECT_EQ(ready, 1);
    auto r = routes().push(make_message(Message::SET, "/internal/glarion/effect"), nullptr, true);
    ASSERT_TRUE(port->wait_sent(nullptr, 2));
    // Message 0 was the route request, so message 1 is the SET passed on to the provider. Nobody
    // answers it, which is why the request must still be open.
    EXPECT_EQ(decode_sent(port->sent_to()[1]).msg_id(), "1");
    EXPECT_FALSE(r->completed());
}

TEST_F(provider_link, a_closed_provider_is_started_again_and_its_requests_fail) {
    hvx::provider_link link({"-t", "integration"}, {"/internal/integration", "/app/zoom", "/app/teams"}, nullptr,
                            hvx::provider_link::project_type::integration, launcher());
    provider_starts();
    // The provider did offer this route, but the link takes only routes under its own three
    // prefixes, so the router refuses the request at once.
    auto pending = routes().push(make_message(Message::SET, "/internal/glarion/effect"), nullptr, true);
    EXPECT_EQ(pending->message().result().code(), Result::NO_SUCH_PATH) << "not under this role's prefixes";
    port->close(connection);
    ASSERT_EQ(jobs.actions.size(), 1u);
    EXPECT_EQ(jobs.delays[0], std::chrono::seconds(1));
    // Cleared so that a port found after the recovery can only come from a second launch.
    port = nullptr;
    jobs.actions[0]();
    EXPECT_EQ(launches.size(), 2u);
    // The new provider's port, started (it may have the old one's address).
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(eventually([this] { return port->starts == 1; }));
    EXPECT_EQ(count_log("Recreating provider process"), 1);
}

TEST_F(provider_link, a_recovery_tells_the_crash_reporter_the_program_in_the_schemas_string_wrapper) {
    struct role {
        hvx::provider_link::project_type project;
        std::string program;
    };
    for (auto const& [project, program] : {role{hvx::provider_link::project_type::integration, "CadroIntegration"},
                                           role{hvx::provider_link::project_type::glarion, "CadroGlarion"}}) {
        SCOPED_TRACE(program);
        std::vector<google::protobuf::Any> events;
        // The test takes the crash reporter's place: it handles the event path and keeps each
        // payload as it was packed.
        auto const token = routes().add_handler(
            false, nullptr, Message::SUBSCRIBE, hvx::provider_link::manage_events_path,
            [&events](std::shared_ptr<hvx::router::request> r) {
                events.push_back(r->message().payload());
                return r->complete_success();
            },
            std::make_shared<StringValue>());
        // Starts each role with empty lists, so actions[0] is this round's recovery and not the
        // one before.
        jobs = manual_scheduler();
        {
            // The inner block ends the link while the handler is still registered and the port
            // pointer not yet cleared.
            hvx::provider_link link({"-t", "x"}, {"/internal/x"}, nullptr, project, launcher());
            provider_starts();
            port->close(connection);
            ASSERT_EQ(jobs.actions.size(), 1u);
            jobs.actions[0]();
        }
        routes().remove_handler(token);
        ASSERT_EQ(events.size(), 1u);
        // The full type name matters: the well-known google.protobuf.StringValue also wraps a
        // string but has another type URL, and a receiver expecting this schema's type could not
        // unpack it.
        EXPECT_EQ(events[0].type_url(), "type.googleapis.com/hvx.protocol.util.StringValue");
        StringValue sent;
        ASSERT_TRUE(events[0].UnpackTo(&sent));
        EXPECT_EQ(sent.value(), program);
        port = nullptr;
    }
}

TEST_F(provider_link, a_dead_provider_leaves_a_copy_of_its_roles_log_for_the_crash_report) {
    auto const folder = hvx::util::paths::user_data_folder() / "CadroGlarionLogs";
    hvx::testing::write_file(folder / "CadroGlarionLogs.log", "the last lines\n");
    hvx::provider_link link({"-t", "glarion"}, {"/internal/glarion"}, nullptr, hvx::provider_link::project_type::glarion,
                            launcher());
    provider_starts();
    port->close(connection);
    ASSERT_EQ(jobs.actions.size(), 1u);
    // The recovery is only scheduled, never run here, so the copy must already exist when the
    // closed connection has been handled, before any new provider could write to the log.
    EXPECT_EQ(hvx::testing::read_file(folder / "CadroGlarionLogsSentry.log"), "the last lines\n");
    port = nullptr;
}

TEST_F(provider_link, a_provider_that_never_starts_is_not_retried) {
    fail_launch = true;
    hvx::provider_link link({"-t", "glarion"}, {"/internal/glarion"}, nullptr,
                            hvx::provider_link::project_type::glarion, launcher());
    EXPECT_EQ(launches.size(), 1u);
    // A launch that gives no port schedules nothing, unlike a connection that closes after a
    // start, which schedules a recovery.
    EXPECT_TRUE(jobs.actions.empty());
}

}  // namespace
