// Completion of requests: exactly once, from any thread, with their payload,
// waiters and the watchdog.
#include "common/ipc/router.h"
#include "common/ipc/tests/ipc_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hvx::ipc_testing;
using hvx::router::request;
using hvx::protocol::Routes;

// Checks that a request is completed once and only once, whichever call or thread tries, and that
// the watchdog reports a request left open. Most tests take their request from open_request(),
// whose handler returns without completing it, and then complete it by hand while a reply
// callback, wait() or the captured log shows the effect. The watchdog is tested twice on this
// base: request_watchdog runs a router with a short period in real time, and watchdog_passes
// drives a watchdog of its own pass by pass.
class request_completion : public router_test {
protected:
    // A request that its handler leaves open.
    std::shared_ptr<request> open_request(Message::Verb verb = Message::GET, std::string const& path = "/open",
                                          request::reply_function reply = nullptr) {
        // Refused as a duplicate after the first time, which changes nothing.
        routes().add_handler(false, nullptr, verb, path, [](std::shared_ptr<request>) { return 0; }, nullptr);
        // The last argument marks the sender as trusted. The handler runs inside push() and
        // returns 0 without completing, so the caller gets a request that is still open.
        return routes().push(make_message(verb, path), std::move(reply), true);
    }
};

TEST_F(request_completion, a_second_completion_keeps_the_first_result_and_logs_one_warning) {
    reply_recorder replies;
    auto r = open_request(Message::GET, "/open", replies.callback());
    EXPECT_FALSE(r->completed());
    r->complete(Result::NOT_READY, "later");
    // Both later calls are refused as a whole: neither the success code nor the Routes payload may
    // reach the message, and the reply callback must not run again.
    r->complete_success(Routes());
    r->complete_success();
    EXPECT_EQ(r->message().result().code(), Result::NOT_READY);
    EXPECT_EQ(r->message().result().what(), "later");
    EXPECT_FALSE(r->message().payload().Is<Routes>());
    EXPECT_EQ(replies.count(), 1u);
    EXPECT_EQ(count_log("Request ([GET /open]) failed with fffffff9: later"), 1);
    // One line for each of the two refused calls; the failure line above belongs to the call that
    // won.
    EXPECT_EQ(count_log("Request ([GET /open]) has completed already (code 0xfffffff9). Do NOT call complete_* on it again!"),
              2);
}

TEST_F(request_completion, completing_with_invalid_leaves_the_request_open) {
    reply_recorder replies;
    auto r = open_request(Message::SET, "/app/all/refresh", replies.callback());
    r->complete(Result::INVALID, "nothing");
    EXPECT_FALSE(r->completed());
    EXPECT_EQ(replies.count(), 0u);
    EXPECT_EQ(count_log("Request ([SET /app/all/refresh]): Cannot complete with code INVALID!"), 1);

    hvx::protocol::Message reply;  // a reply without a result is refused the same way
    reply.mutable_payload()->PackFrom(Routes());
    r->complete_with_reply(reply);
    EXPECT_FALSE(r->completed());

    // Shows that the two refused attempts did not use up the single completion.
    r->complete_success();
    EXPECT_TRUE(r->completed());
    EXPECT_EQ(replies.count(), 1u);
}

TEST_F(request_completion, complete_with_reply_takes_payload_code_and_text) {
    auto r = open_request();
    hvx::protocol::Message reply;
    Routes routes_payload;
    routes_payload.add_route()->set_path("/x");
    reply.mutable_payload()->PackFrom(routes_payload);
    reply.mutable_result()->set_code(Result::SUCCESS);
    reply.mutable_result()->set_what("fine");
    r->complete_with_reply(reply);
    Routes got;
    // ASSERT, because route(0) of an empty list would be out of range.
    ASSERT_TRUE(r->get_payload(got));
    EXPECT_EQ(got.route(0).path(), "/x");
    EXPECT_EQ(r->message().result().what(), "fine");
}

TEST_F(request_completion, get_payload_of_a_failed_request_leaves_the_output_untouched) {
    Routes sent;
    sent.add_route()->set_path("/sent");
    // A direct handler, so the checks inside it run within push() below, before the request is
    // complete.
    routes().add_handler(false, nullptr, Message::SET, "/fails",
                         [](std::shared_ptr<request> r) {
                             Routes in;
                             EXPECT_TRUE(r->get_payload(in));  // the sender's payload before completion
                             EXPECT_EQ(in.route(0).path(), "/sent");
                             EXPECT_FALSE(r->get_payload(*std::make_unique<Result>()));  // another type
                             return r->complete(Result::FAULTED, "broken");
                         },
                         nullptr);
    auto r = routes().push(make_message(Message::SET, "/fails", sent), nullptr, true);
    // Filled in advance, so that a failing get_payload() that cleared or overwrote its output
    // would show.
    Routes out;
    out.add_route()->set_path("/untouched");
    EXPECT_FALSE(r->get_payload(out));
    EXPECT_EQ(out.route(0).path(), "/untouched");
}

TEST_F(request_completion, wait_returns_at_once_when_completed_and_tells_success) {
    auto ok = open_request();
    ok->complete_success();
    EXPECT_TRUE(ok->wait());
    EXPECT_TRUE(ok->wait());  // waiting again is harmless

    auto failed = open_request();
    failed->complete(Result::UNREACHABLE, "");
    EXPECT_FALSE(failed->wait());
}

TEST_F(request_completion, to_string_and_verb_tests) {
    auto r = open_request(Message::SET, "/app/all/refresh");
    EXPECT_EQ(r->to_string(), "[SET /app/all/refresh]");
    EXPECT_TRUE(r->is_set());
    EXPECT_FALSE(r->is_get());
    EXPECT_EQ(r->path(), "/app/all/refresh");
    // The router serves /routes itself; no handler is registered for it here.
    auto routes_request = routes().push(make_message(Message::GET, "/routes"), nullptr, true);
    EXPECT_EQ(routes_request->to_string(), "[GET /routes]");
    EXPECT_TRUE(routes_request->is_get());
}

// From the second call on, open_request() has its registration refused, so the test also shows
// that a refused registration takes no request id.
TEST_F(request_completion, ids_of_consecutive_requests_increase_by_one) {
    auto a = open_request();
    auto b = open_request();
    auto c = open_request();
    EXPECT_EQ(b->id(), a->id() + 1);
    EXPECT_EQ(c->id(), b->id() + 1);
}

TEST_F(request_completion, of_many_threads_completing_one_request_exactly_one_wins) {
    std::atomic<int> callbacks{0};
    auto r = open_request(Message::GET, "/open", [&](std::shared_ptr<request>) { ++callbacks; });
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i) {
        // The threads spin on go, so that they complete together rather than in the order of their
        // creation. i is copied because the loop changes it; the rest is captured by reference,
        // which the joins below keep valid.
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            r->complete(i % 2 ? Result::SUCCESS : Result::FAULTED, std::to_string(i));
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(callbacks.load(), 1);
    auto const messages = log_messages();
    // Matched by a fragment, since the full line carries the winner's code, which can differ from
    // run to run. Eight callers less one winner leave seven lines.
    auto const already = std::count_if(messages.begin(), messages.end(), [](auto const& m) {
        return m.find("has completed already") != std::string::npos;
    });
    EXPECT_EQ(already, 7);
}

TEST_F(request_completion, a_throwing_reply_callback_still_releases_the_waiter) {
    auto r = open_request(Message::GET, "/open",
                          [](std::shared_ptr<request>) { throw std::runtime_error("callback broke"); });
    // The exception must stay inside the completion: it is logged, the call returns normally and
    // the result remains a success.
    r->complete_success();
    EXPECT_TRUE(r->wait());
    EXPECT_EQ(count_log("Request ([GET /open]): reply callback failed: callback broke"), 1);
}

// --- watchdog ----------------------------------------------------------------

constexpr char overdue_line[] = "Request [GET /open] has not completed in a looooong time!";

class request_watchdog : public request_completion {
protected:
    static constexpr std::chrono::milliseconds period{60};
    // The base SetUp() comes first; the router made here then takes the place of the one it set
    // up.
    void SetUp() override {
        request_completion::SetUp();
        make_router("backend", true, false, period);
    }
};

TEST_F(request_watchdog, an_open_watched_request_is_logged_once_and_then_forgotten) {
    auto r = open_request();
    r->watch();
    ASSERT_TRUE(eventually([&] { return count_log(overdue_line) == 1; }));
    // Five periods, 300 ms, leave room for further passes in which a second report would show.
    std::this_thread::sleep_for(period * 5);
    EXPECT_EQ(count_log(overdue_line), 1);
    // Still open, never again reported; completion afterwards is quiet.
    r->complete_success();
    EXPECT_TRUE(r->completed());
}

// Covers both orders of watch() and complete_success(), and an open request that nobody watches. A
// report comes at the second pass, so five periods are enough for a wrong one to appear.
TEST_F(request_watchdog, completed_or_unwatched_requests_are_never_logged) {
    auto watched_then_completed = open_request();
    watched_then_completed->watch();
    watched_then_completed->complete_success();
    auto completed_then_watched = open_request();
    completed_then_watched->complete_success();
    completed_then_watched->watch();
    auto never_watched = open_request();
    std::this_thread::sleep_for(period * 5);
    EXPECT_EQ(count_log(overdue_line), 0);
}

// Passes made by hand on a watchdog whose own job never comes: "w" watches the
// request, "p" makes a pass. The request stays open throughout.
struct watch_schedule {
    std::string steps;
    std::vector<int> reported_at;  // passes (from 1) that log the request
};

// Lets GoogleTest show a failing case by its steps, such as wpw.
std::ostream& operator<<(std::ostream& out, watch_schedule const& s) { return out << s.steps; }

class watchdog_passes : public request_completion, public ::testing::WithParamInterface<watch_schedule> {};

TEST_P(watchdog_passes, report_a_request_once_at_the_second_pass_after_its_first_watch) {
    hvx::router::router_watchdog watchdog(std::chrono::hours(1));
    auto r = open_request();
    std::vector<int> reported_at;
    int passes = 0;
    // Compares the line count around a single pass, so that a report is credited to the pass that
    // made it.
    auto pass = [&] {
        auto const before = count_log(overdue_line);
        watchdog.run_once();
        ++passes;
        if (count_log(overdue_line) != before) reported_at.push_back(passes);
    };
    for (char step : GetParam().steps) {
        if (step == 'w') watchdog.watch_request(r);
        else pass();
    }
    // Extra passes give a report time to come after the last step and then show that it is not
    // repeated.
    for (int i = 0; i < 3; ++i) pass();
    EXPECT_EQ(reported_at, GetParam().reported_at);
    EXPECT_EQ(count_log(overdue_line), 1);
    EXPECT_FALSE(r->completed());
}

// For wpw, pass 1 follows the first watch, the second watch does not restart the count, and pass 2
// reports. For pwpw, pass 1 has nothing to look at, pass 2 is the first after the watch, and pass
// 3 reports.
INSTANTIATE_TEST_SUITE_P(cases, watchdog_passes,
                         ::testing::Values(watch_schedule{"w", {2}}, watch_schedule{"ww", {2}},
                                           watch_schedule{"wpw", {2}}, watch_schedule{"wwpww", {2}},
                                           watch_schedule{"pw", {3}}, watch_schedule{"pwpw", {3}}));

}  // namespace
