// Registration, routing decisions, refusals, fan-out, remote routes, main-loop
// dispatch and re-entrance of the router.
#include "common/ipc/route_paths.h"
#include "common/ipc/router.h"
#include "common/ipc/tests/ipc_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <ostream>
#include <thread>

namespace {

using namespace hvx::ipc_testing;
using hvx::router::request;
using hvx::router::router;
using hvx::protocol::Routes;

using handler = request::handler_function;

// Tests the router from outside: handlers are registered, messages pushed, and the returned
// request, reply callbacks, thread ids and log show what was decided. The first argument of
// add_handler() divides the cases: false runs a handler inside push() on the sender's thread, true
// queues it for the main loop. Tests that depend on what is queued stop the loop with
// hold_main_loop(), arrange the queue and let it go again. Remote routes end in a
// recording_endpoint that leaves requests open. The helper here serves wherever a handler only has
// to succeed.
handler completes_with_success() {
    return [](std::shared_ptr<request> r) { return r->complete_success(); };
}

class router_routing : public router_test {};

// A token of 0 means refused. GET is exclusive on its path, yet SET on the same path is accepted,
// and several broadcasters or subscribers may share one.
TEST_F(router_routing, registration_is_refused_for_duplicate_get_and_allowed_for_broadcast_and_subscribe) {
    auto& r = routes();
    auto const get1 = r.add_handler(false, nullptr, Message::GET, "/a", completes_with_success(), nullptr);
    EXPECT_NE(get1, 0u);
    EXPECT_EQ(r.add_handler(false, nullptr, Message::GET, "/a", completes_with_success(), nullptr), 0u);
    EXPECT_NE(r.add_handler(false, nullptr, Message::SET, "/a", completes_with_success(), nullptr), 0u);

    // A BROADCAST registration only declares that the path is broadcast; there is nothing to call,
    // hence the null handler.
    auto const b1 = r.add_handler(false, nullptr, Message::BROADCAST, "/a", nullptr, nullptr);
    auto const b2 = r.add_handler(false, nullptr, Message::BROADCAST, "/a", nullptr, nullptr);
    auto const s1 = r.add_handler(false, nullptr, Message::SUBSCRIBE, "/a", completes_with_success(), nullptr);
    auto const s2 = r.add_handler(false, nullptr, Message::SUBSCRIBE, "/a", completes_with_success(), nullptr);
    EXPECT_NE(b1, 0u);
    EXPECT_NE(b2, b1);
    EXPECT_NE(s1, 0u);
    EXPECT_NE(s2, s1);
    // Tokens advance by one per accepted registration.
    EXPECT_EQ(b2, b1 + 1);

    // An INVALID verb and an empty path are refused with the same 0 as a duplicate.
    EXPECT_EQ(r.add_handler(false, nullptr, Message::INVALID, "/b", completes_with_success(), nullptr), 0u);
    EXPECT_EQ(r.add_handler(false, nullptr, Message::GET, "", completes_with_success(), nullptr), 0u);
}

struct refusal_case {
    char const* name;
    Message message;
    // Passed on as the last argument of push().
    bool trusted;
    Result::Code code;
    char const* text;
    char const* log;  // error line logged for it, or nullptr
};

// GoogleTest finds it through the argument's namespace; without it a failure would print the raw
// bytes of the struct.
void PrintTo(refusal_case const& c, std::ostream* os) { *os << c.name; }

// Works on its own copy, so the caller's message is unchanged. A result belongs to an answer, so
// push() must refuse a message that already carries one.
Message with_result(Message m) {
    m.mutable_result()->set_code(Result::SUCCESS);
    return m;
}

class router_refusals : public router_test, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(router_refusals, are_answered_at_once_through_the_reply_callback) {
    auto const& c = GetParam();
    auto& r = routes();
    // All cases share these routes, so each refusal stems from the message and not from an empty
    // router: /known answers GET only, /declared merely announces broadcasts, and /internal/thing
    // wants a trusted sender.
    r.add_handler(false, nullptr, Message::GET, "/known", completes_with_success(), nullptr);
    r.add_handler(false, nullptr, Message::BROADCAST, "/declared", nullptr, nullptr);
    r.add_handler(false, nullptr, Message::GET, "/internal/thing", completes_with_success(), nullptr);

    reply_recorder replies;
    auto req = r.push(c.message, replies.callback(), c.trusted);
    ASSERT_TRUE(req);
    EXPECT_TRUE(req->completed());
    EXPECT_EQ(req->message().result().code(), c.code);
    EXPECT_EQ(req->message().result().what(), c.text);
    ASSERT_EQ(replies.count(), 1u);
    // The callback gets the very object that push() returns, on the calling thread, so the refusal
    // was finished before push() returned.
    EXPECT_EQ(replies.replies[0], req);
    EXPECT_EQ(replies.threads[0], std::this_thread::get_id());
    // A null log leaves the log unchecked; it does not claim that nothing was written.
    if (c.log) {
        EXPECT_EQ(count_log(c.log), 1);
    }
}

// GoogleTest allows only letters, digits and underscores in test names, so the case names have to
// keep to them and differ from each other.
INSTANTIATE_TEST_SUITE_P(
    cases, router_refusals,
    ::testing::Values(
        refusal_case{"unknown_path", make_message(Message::GET, "/unknown"), true, Result::NO_SUCH_PATH,
                     "No handler", nullptr},
        refusal_case{"known_path_without_the_verb", make_message(Message::SET, "/known"), true,
                     Result::NO_SUCH_PATH, "No handler", nullptr},
        refusal_case{"get_on_a_broadcast_declaration", make_message(Message::GET, "/declared"), true,
                     Result::NO_SUCH_PATH, "No handler", nullptr},
        refusal_case{"subscribe_pushed", make_message(Message::SUBSCRIBE, "/known"), true, Result::NO_SUCH_PATH,
                     "No handler", "It is NOT valid to send a message with verb 'SUBSCRIBE'"},
        refusal_case{"unsubscribe_pushed", make_message(Message::UNSUBSCRIBE, "/known"), true,
                     Result::NO_SUCH_PATH, "No handler",
                     "ERROR: It is NOT valid to send a message with verb 'UNSUBSCRIBE'"},
        refusal_case{"already_answered", with_result(make_message(Message::GET, "/known")), true,
                     Result::NO_SUCH_PATH, "No handler",
                     "ERROR: It is NOT valid to send a message which has the RESULT already filled in"},
        refusal_case{"internal_path_from_untrusted_sender", make_message(Message::GET, "/internal/thing"), false,
                     Result::UNAUTHORIZED, "Client tried to use internal API", nullptr}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(router_routing, internal_paths_are_served_to_trusted_senders_and_by_unprotected_routers) {
    routes().add_handler(false, nullptr, Message::GET, "/internal/thing", completes_with_success(), nullptr);
    // No wait() is needed: the handler is direct, so the request is complete when push() returns.
    EXPECT_EQ(routes().push(make_message(Message::GET, "/internal/thing"), nullptr, true)->message().result().code(),
              Result::SUCCESS);

    // With false as second argument the router does not protect internal paths, as the untrusted
    // push below shows. A new router starts without the routes of the one before, so the handler
    // is registered again.
    make_router("updater", false, true);
    routes().add_handler(false, nullptr, Message::GET, "/internal/thing", completes_with_success(), nullptr);
    EXPECT_EQ(routes().push(make_message(Message::GET, "/internal/thing"), nullptr, false)->message().result().code(),
              Result::SUCCESS);
}

TEST_F(router_routing, remote_routes_listing_is_refused_to_untrusted_senders_of_a_protecting_router) {
    make_router("backend", true, true);
    // The refusal happens inside push(), so its code can be read at once, while the answer to the
    // trusted sender is waited for.
    auto untrusted = routes().push(make_message(Message::GET, "/internal/remote_routes"), nullptr, false);
    EXPECT_EQ(untrusted->message().result().code(), Result::UNAUTHORIZED);

    auto trusted = routes().push(make_message(Message::GET, "/internal/remote_routes"), nullptr, true);
    ASSERT_TRUE(trusted->wait());
    Routes listing;
    EXPECT_TRUE(trusted->get_payload(listing));
}

TEST_F(router_routing, a_message_without_origin_takes_the_router_name) {
    routes().add_handler(false, nullptr, Message::GET, "/a", completes_with_success(), nullptr);
    auto req = routes().push(make_message(Message::GET, "/a"), nullptr, true);
    EXPECT_EQ(req->message().origin(), "backend");

    // An origin that the sender filled in is kept; only a missing one is replaced by the router's
    // name.
    auto m = make_message(Message::GET, "/a");
    m.set_origin("ui");
    EXPECT_EQ(routes().push(m, nullptr, true)->message().origin(), "ui");
}

TEST_F(router_routing, direct_handlers_run_on_the_sender_thread_and_queued_ones_on_the_main_loop) {
    std::thread::id direct_thread;
    std::thread::id queued_thread;
    routes().add_handler(false, nullptr, Message::GET, "/direct",
                         [&](std::shared_ptr<request> r) {
                             direct_thread = std::this_thread::get_id();
                             return r->complete_success();
                         },
                         nullptr);
    routes().add_handler(true, nullptr, Message::GET, "/queued",
                         [&](std::shared_ptr<request> r) {
                             queued_thread = std::this_thread::get_id();
                             return r->complete_success();
                         },
                         nullptr);

    auto direct = routes().push(make_message(Message::GET, "/direct"), nullptr, true);
    EXPECT_TRUE(direct->completed());
    EXPECT_EQ(direct_thread, std::this_thread::get_id());

    auto queued = routes().push(make_message(Message::GET, "/queued"), nullptr, true);
    // The wait must come before queued_thread is read, since the main loop writes it and the
    // completion orders that write before the check.
    EXPECT_TRUE(queued->wait());
    EXPECT_EQ(queued_thread, main_loop_thread());
}

TEST_F(router_routing, a_broadcast_reaches_every_subscriber_with_its_own_request) {
    // Needs no lock: the three handlers are direct and run one after another on this thread.
    std::vector<std::shared_ptr<request>> seen;
    for (int i = 0; i < 3; ++i) {
        routes().add_handler(false, nullptr, Message::SUBSCRIBE, "/devices/arrival",
                             [&seen](std::shared_ptr<request> r) {
                                 seen.push_back(r);
                                 return r->complete_success();
                             },
                             nullptr);
    }
    // One push makes three requests, one for each subscriber, and returns the one that went to the
    // last of them.
    auto m = make_message(Message::BROADCAST, "/devices/arrival", Routes());
    auto last = routes().push(m, nullptr, true);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_EQ(last, seen[2]);
    for (auto const& r : seen) {
        // The handlers are registered for SUBSCRIBE, yet the message they see keeps the verb it
        // was sent with.
        EXPECT_EQ(r->message().verb(), Message::BROADCAST);
        EXPECT_TRUE(r->message().payload().Is<Routes>());
    }
}

TEST_F(router_routing, a_broadcast_without_subscribers_is_dropped_without_an_answer) {
    routes().add_handler(false, nullptr, Message::BROADCAST, "/devices/arrival", nullptr, nullptr);
    reply_recorder replies;
    // Two ways to have no listener: a path that is only declared, and one never mentioned. Both
    // give null and leave the callback uncalled, so the result of pushing a broadcast has to be
    // checked before use.
    EXPECT_EQ(routes().push(make_message(Message::BROADCAST, "/devices/arrival"), replies.callback(), true), nullptr);
    EXPECT_EQ(routes().push(make_message(Message::BROADCAST, "/nobody"), replies.callback(), true), nullptr);
    EXPECT_EQ(replies.count(), 0u);
    auto const messages = log_messages();
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(),
                             [](auto const& m) { return m.find("/nobody") != std::string::npos; }));
}

TEST_F(router_routing, a_throwing_handler_answers_with_exception) {
    // The return type is spelled out because a lambda that only throws would deduce void, which
    // does not fit the handler type. The exception must become an answer and not leave push().
    routes().add_handler(false, nullptr, Message::GET, "/throws",
                         [](std::shared_ptr<request>) -> request::status { throw std::runtime_error("boom"); },
                         nullptr);
    auto req = routes().push(make_message(Message::GET, "/throws"), nullptr, true);
    EXPECT_EQ(req->message().result().code(), Result::EXCEPTION);
    EXPECT_EQ(req->message().result().what(), "boom");
}

TEST_F(router_routing, a_held_request_run_again_answers_with_exception_when_its_handler_throws) {
    std::shared_ptr<request> held;
    routes().add_handler(false, nullptr, Message::GET, "/held",
                         [&](std::shared_ptr<request> r) -> request::status {
                             // Only the second run gets here, since the first one sets held. An
                             // int has no what(), so the answer carries a fixed text.
                             if (held) throw 42;  // no std::exception
                             held = r;
                             return r->watch();
                         },
                         nullptr);
    auto req = routes().push(make_message(Message::GET, "/held"), nullptr, true);
    ASSERT_EQ(held, req);
    EXPECT_FALSE(req->completed());
    // The request is still open, so its handler can be run once more. Now it throws, and the
    // request has to end with an answer instead of staying open.
    hvx::router::run_handler(req);
    EXPECT_EQ(req->message().result().code(), Result::EXCEPTION);
    EXPECT_EQ(req->message().result().what(), "exception");
    EXPECT_EQ(count_log("handler of request [GET /held] threw"), 1);
}

TEST_F(router_routing, create_payload_gives_the_route_type_and_broadcasts_the_subscribe_type) {
    routes().add_handler(false, nullptr, Message::SET, "/typed", completes_with_success(), std::make_shared<Routes>());
    routes().add_handler(false, nullptr, Message::SUBSCRIBE, "/typed", completes_with_success(),
                         std::make_shared<Result>());
    auto set_type = routes().create_payload(Message::SET, "/typed");
    ASSERT_TRUE(set_type);
    EXPECT_EQ(set_type->GetDescriptor()->full_name(), "hvx.protocol.Routes");
    // No BROADCAST route is registered, so the type has to come from the SUBSCRIBE registration.
    // GET has no registration at all and gives null.
    auto broadcast_type = routes().create_payload(Message::BROADCAST, "/typed");
    ASSERT_TRUE(broadcast_type);
    EXPECT_EQ(broadcast_type->GetDescriptor()->full_name(), "hvx.protocol.Result");
    EXPECT_FALSE(routes().create_payload(Message::GET, "/typed"));
}

TEST_F(router_routing, send_functions_push_trusted_messages) {
    routes().add_handler(false, nullptr, Message::SET, "/internal/session_stop", completes_with_success(), nullptr);
    std::vector<std::shared_ptr<request>> broadcasts;
    routes().add_handler(false, nullptr, Message::SUBSCRIBE, "/internal/client_connected",
                         [&](std::shared_ptr<request> r) {
                             broadcasts.push_back(r);
                             return r->complete_success();
                         },
                         nullptr);
    // The handlers are registered under literal paths and reached through constants, so the test
    // pins the constants' values too. An untrusted message to these internal paths would be
    // refused, so success shows that the functions send as trusted.
    EXPECT_TRUE(hvx::router::set(hvx::router::paths::session_stop)->wait());
    hvx::router::broadcast(hvx::router::paths::client_connected, Routes());
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_TRUE(broadcasts[0]->message().payload().Is<Routes>());
    // Even an unknown path gives a request to inspect, already completed with the refusal.
    EXPECT_EQ(hvx::router::get("/none")->message().result().code(), Result::NO_SUCH_PATH);
}

// --- remote routes -----------------------------------------------------------

class recording_endpoint : public hvx::router::remote_endpoint {
public:
    // Keeps the request and never completes it, so a forwarded request stays open and can be told
    // from one answered locally.
    void forward_request(std::shared_ptr<request> r) override {
        std::lock_guard guard(mutex);
        forwarded.push_back(std::move(r));
    }
    std::vector<std::shared_ptr<request>> forwarded;
    std::mutex mutex;
};

// Builds what a peer announces. The endpoint is kept as a bare pointer, so it must outlive its
// registration; its address is also what remove_remote_routes() goes by. Prefixes and list work
// together: the first say which paths may belong to the peer, the second which of them exist.
std::unique_ptr<hvx::router::remote_routes> remote(recording_endpoint& endpoint, std::vector<std::string> prefixes,
                                                   std::vector<std::pair<Message::Verb, std::string>> list) {
    auto routes = std::make_unique<hvx::router::remote_routes>();
    routes->endpoint = &endpoint;
    routes->prefixes = std::move(prefixes);
    for (auto const& [verb, path] : list) {
        auto* route = routes->routes.add_route();
        route->set_verb(verb);
        route->set_path(path);
    }
    return routes;
}

class router_remote : public router_test {
protected:
    // The base SetUp() makes the router, so it has to run before routes are added. The list holds
    // a prefix itself, a path below it, an internal path and a broadcast.
    void SetUp() override {
        router_test::SetUp();
        routes().add_remote_routes(remote(updater, {"/internal/elevated", "/device_monitor"},
                                          {{Message::GET, "/device_monitor"},
                                           {Message::SET, "/device_monitor/state"},
                                           {Message::SET, "/internal/elevated/copy"},
                                           {Message::BROADCAST, "/device_monitor/changed"}}));
    }
    recording_endpoint updater;
};

struct prefix_case {
    char const* path;
    bool forwarded;
    Result::Code local_code;  // the answer when it stays local
};

void PrintTo(prefix_case const& c, std::ostream* os) { *os << c.path; }

class router_remote_prefixes : public router_remote, public ::testing::WithParamInterface<prefix_case> {};

TEST_P(router_remote_prefixes, decide_what_goes_to_the_peer) {
    auto const& c = GetParam();
    // Starts with the same letters as the peer's prefix but is another path; with a local handler
    // behind it, a wrong choice shows.
    routes().add_handler(false, nullptr, Message::GET, "/device_monitorx", completes_with_success(), nullptr);
    auto req = routes().push(make_message(Message::GET, c.path), nullptr, true);
    ASSERT_TRUE(req);
    // A forwarded request is open and held by the endpoint; a local one is answered and the
    // endpoint stays empty. The origin is filled in before forwarding, so the peer sees the
    // router's name.
    if (c.forwarded) {
        ASSERT_EQ(updater.forwarded.size(), 1u);
        EXPECT_EQ(updater.forwarded[0], req);
        EXPECT_FALSE(req->completed());
        EXPECT_EQ(req->message().origin(), "backend");
    } else {
        EXPECT_TRUE(updater.forwarded.empty());
        EXPECT_EQ(req->message().result().code(), c.local_code);
    }
}

// All paths are pushed with GET, yet /device_monitor/state, which the peer lists for SET only, is
// still forwarded: the listing is matched by path, and the verb is left to the peer. local_code is
// not read for forwarded cases.
INSTANTIATE_TEST_SUITE_P(cases, router_remote_prefixes,
                         ::testing::Values(prefix_case{"/device_monitor", true, Result::INVALID},
                                           prefix_case{"/device_monitor/state", true, Result::INVALID},
                                           // Continues the prefix without "/": a local path.
                                           prefix_case{"/device_monitorx", false, Result::SUCCESS},
                                           // Under the prefix but not listed by the peer.
                                           prefix_case{"/device_monitor/unknown", false, Result::NO_SUCH_PATH}),
                         [](auto const& info) {
                             // + 1 skips the leading slash, and the loop replaces what a test name
                             // may not contain: /device_monitor/state becomes
                             // device_monitor_state. The cast is needed because std::isalnum is
                             // undefined for negative char values.
                             std::string name = info.param.path + 1;
                             for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST_F(router_remote, internal_peer_routes_are_refused_to_untrusted_senders) {
    // The sender has to be checked before forwarding: the endpoint stays empty, so the peer never
    // sees the refused request. The same message from a trusted sender goes through.
    auto refused = routes().push(make_message(Message::SET, "/internal/elevated/copy"), nullptr, false);
    EXPECT_EQ(refused->message().result().code(), Result::UNAUTHORIZED);
    EXPECT_TRUE(updater.forwarded.empty());
    routes().push(make_message(Message::SET, "/internal/elevated/copy"), nullptr, true);
    EXPECT_EQ(updater.forwarded.size(), 1u);
}

TEST_F(router_remote, broadcasts_are_never_forwarded) {
    std::atomic<int> local{0};
    routes().add_handler(false, nullptr, Message::SUBSCRIBE, "/device_monitor/changed",
                         [&](std::shared_ptr<request> r) {
                             ++local;
                             return r->complete_success();
                         },
                         nullptr);
    // The path lies under a prefix of the peer, and the peer even lists it as a broadcast, but
    // only the local subscriber may get it.
    routes().push(make_message(Message::BROADCAST, "/device_monitor/changed"), nullptr, true);
    EXPECT_TRUE(updater.forwarded.empty());
    EXPECT_EQ(local.load(), 1);
}

TEST_F(router_remote, removed_remote_routes_stop_forwarding) {
    // The endpoint's address names what to remove. Afterwards the path is refused as unknown,
    // where before the request would have stayed open at the endpoint.
    routes().remove_remote_routes(&updater);
    auto req = routes().push(make_message(Message::SET, "/device_monitor/state"), nullptr, true);
    EXPECT_EQ(req->message().result().code(), Result::NO_SUCH_PATH);
    EXPECT_TRUE(updater.forwarded.empty());
}

TEST_F(router_remote, listing_skips_internal_and_subscribe_routes_and_lists_each_broadcast_once) {
    // A fresh router drops the routes of SetUp(), so the listing holds just what is registered
    // below and the router's own /routes.
    make_router("backend", true, false);
    routes().add_remote_routes(remote(updater, {"/internal/elevated", "/device_monitor"},
                                      {{Message::SET, "/internal/elevated/copy"},
                                       {Message::BROADCAST, "/device_monitor/changed"},
                                       {Message::GET, "/device_monitor"}}));
    routes().add_handler(true, nullptr, Message::SET, "/b", completes_with_success(), std::make_shared<Result>());
    routes().add_handler(true, nullptr, Message::GET, "/b", completes_with_success(), nullptr);
    routes().add_handler(false, nullptr, Message::BROADCAST, "/device_monitor/changed", nullptr, nullptr);
    // /a gets two broadcasters and a subscriber, and /device_monitor/changed is broadcast both by
    // the peer and locally; each must shrink to one line of the listing.
    routes().add_handler(false, nullptr, Message::BROADCAST, "/a", nullptr, nullptr);
    routes().add_handler(false, nullptr, Message::BROADCAST, "/a", nullptr, nullptr);
    routes().add_handler(false, nullptr, Message::SUBSCRIBE, "/a", completes_with_success(), nullptr);
    routes().add_handler(true, nullptr, Message::GET, "/internal/local", completes_with_success(), nullptr);

    auto req = routes().push(make_message(Message::GET, "/routes"), nullptr, true);
    ASSERT_TRUE(req->wait());
    Routes listing;
    ASSERT_TRUE(req->get_payload(listing));
    std::vector<std::pair<int, std::string>> got;
    for (auto const& route : listing.route()) got.emplace_back(route.verb(), route.path());
    // Ordered by verb and then by path, which is why the two routes of /b stand apart. Both
    // internal routes, the local one and the peer's, are left out.
    std::vector<std::pair<int, std::string>> const want{
        {Message::GET, "/b"},
        {Message::GET, "/device_monitor"},
        {Message::GET, "/routes"},
        {Message::SET, "/b"},
        {Message::BROADCAST, "/a"},
        {Message::BROADCAST, "/device_monitor/changed"},
    };
    EXPECT_EQ(got, want);
    // The indices follow the list above: 3 is SET /b, 2 is /routes, and 0 is GET /b, which was
    // registered without a payload type and so shows an empty one.
    auto const& set_b = listing.route(3);
    EXPECT_EQ(set_b.payload(), "hvx.protocol.Result");
    // The Result given at registration had no field set, so the example has to print default
    // values too for code to appear.
    EXPECT_NE(set_b.example_json().find("\"code\": \"INVALID\""), std::string::npos) << set_b.example_json();
    EXPECT_EQ(listing.route(2).payload(), "hvx.protocol.Routes");
    EXPECT_TRUE(listing.route(0).payload().empty());
}

// A handler that needs nothing of the main run loop answers at once on the
// sender's thread, unless queued requests wait or run: then it waits its turn
// behind them, so that it never answers before them.
TEST_F(router_routing, a_handler_off_the_main_loop_runs_at_once_only_when_nothing_is_queued) {
    // Guards ran, which is written on this thread as well as on the main loop.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> ran;
    // Makes a handler that notes its name and thread. The name is copied into the inner lambda
    // because the parameter ends with the call to recording(); mutex and ran last as long as the
    // test.
    auto recording = [&](std::string name) {
        return [&, name](std::shared_ptr<request> r) {
            {
                // The inner block frees the mutex before the completion, so whatever the
                // completion wakes or calls does not find it locked.
                std::lock_guard lock(mutex);
                ran.emplace_back(name, std::this_thread::get_id());
            }
            return r->complete_success();
        };
    };
    routes().add_handler_off_main_loop(nullptr, Message::GET, "/now", recording("now"), nullptr);
    routes().add_handler(true, nullptr, Message::SET, "/queued", recording("queued"), nullptr);

    // Nothing is queued yet, so the handler runs inside push() on this thread.
    auto at_once = routes().push(make_message(Message::GET, "/now"), nullptr, true);
    ASSERT_TRUE(at_once->completed()) << "answered inside push";
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran[0].second, std::this_thread::get_id());
    }

    // While the loop is held, /queued stays pending. The route /now, which has just answered at
    // once, must then line up behind it.
    auto release = hold_main_loop();
    auto first = routes().push(make_message(Message::SET, "/queued"), nullptr, true);
    auto behind = routes().push(make_message(Message::GET, "/now"), nullptr, true);
    EXPECT_FALSE(behind->completed()) << "waits behind the queued request";
    release();
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(behind->wait());
    std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 3u);
    // Entry 0 is the immediate call from before, so the queued pair starts at 1. The second call
    // of /now ran on the main loop because it took its turn in the queue.
    EXPECT_EQ(ran[1].first, "queued");
    EXPECT_EQ(ran[2].first, "now");
    EXPECT_EQ(ran[2].second, main_loop_thread());
}

// The listing is kept between requests: every change of the routes shows in
// the next one.
TEST_F(router_remote, listing_follows_every_change_of_the_routes) {
    // Replaces the router of SetUp(), whose remote routes would show in the first listing.
    make_router("backend", true, false);
    // Sends a new request on each call, so a kept listing that some change failed to renew would
    // show up as a stale path.
    auto paths = [&] {
        auto req = routes().push(make_message(Message::GET, "/routes"), nullptr, true);
        EXPECT_TRUE(req->wait());
        Routes listing;
        EXPECT_TRUE(req->get_payload(listing));
        std::vector<std::string> got;
        for (auto const& route : listing.route()) got.push_back(route.path());
        return got;
    };
    using list = std::vector<std::string>;
    // Only its address matters: it names the owner in add_handler() and remove_handlers().
    int owner = 0;
    EXPECT_EQ(paths(), list{"/routes"});
    auto const token = routes().add_handler(true, nullptr, Message::GET, "/a", completes_with_success(), nullptr);
    // The extra parentheses keep the comma of the initializer from splitting the macro's
    // arguments.
    EXPECT_EQ(paths(), (list{"/a", "/routes"}));
    routes().add_handler(false, &owner, Message::SET, "/b", completes_with_success(), std::make_shared<Result>());
    // /b comes after /routes because it is a SET route, and the listing puts GET first.
    EXPECT_EQ(paths(), (list{"/a", "/routes", "/b"}));
    // From here on each kind of removal is tried once: by token, by endpoint and by owner. Each
    // must drop its own route and leave the others.
    routes().remove_handler(token);
    EXPECT_EQ(paths(), (list{"/routes", "/b"}));
    routes().add_remote_routes(remote(updater, {"/device_monitor"}, {{Message::GET, "/device_monitor"}}));
    EXPECT_EQ(paths(), (list{"/device_monitor", "/routes", "/b"}));
    routes().remove_remote_routes(&updater);
    EXPECT_EQ(paths(), (list{"/routes", "/b"}));
    routes().remove_handlers(&owner);
    EXPECT_EQ(paths(), list{"/routes"});
}

// --- main-loop dispatch and cancellation -------------------------------------

TEST_F(router_routing, removing_an_owner_cancels_its_waiting_requests_and_keeps_the_others_in_order) {
    int owner_a = 0;
    int owner_b = 0;
    // Written only by handlers on the main loop and read after the loop has been drained, so it
    // needs no lock.
    std::vector<std::string> ran;
    auto recording = [&ran](std::string name) {
        return [&ran, name](std::shared_ptr<request> r) {
            ran.push_back(name);
            return r->complete_success();
        };
    };
    routes().add_handler(true, &owner_a, Message::GET, "/a1", recording("a1"), nullptr);
    routes().add_handler(true, &owner_a, Message::GET, "/a2", recording("a2"), nullptr);
    routes().add_handler(true, &owner_b, Message::GET, "/b1", recording("b1"), nullptr);
    routes().add_handler(true, &owner_b, Message::GET, "/b2", recording("b2"), nullptr);

    // With the loop held all four requests stay queued. They alternate between the owners, so the
    // cancellation has to pick single entries out of the middle.
    auto release = hold_main_loop();
    auto b1 = routes().push(make_message(Message::GET, "/b1"), nullptr, true);
    auto a1 = routes().push(make_message(Message::GET, "/a1"), nullptr, true);
    auto b2 = routes().push(make_message(Message::GET, "/b2"), nullptr, true);
    auto a2 = routes().push(make_message(Message::GET, "/a2"), nullptr, true);
    routes().remove_handlers(&owner_a);
    // Checked without waiting: remove_handlers() has to answer the cancelled requests before it
    // returns, although the loop is still held.
    for (auto const& r : {a1, a2}) {
        EXPECT_EQ(r->message().result().code(), Result::CANCELLED);
        EXPECT_EQ(r->message().result().what(), "cancelled");
    }
    EXPECT_FALSE(b1->completed());
    release();
    EXPECT_TRUE(b1->wait());
    EXPECT_TRUE(b2->wait());
    // Lets leftover jobs of the cancelled requests run, so that a handler wrongly called for one
    // of them would appear in ran.
    drain_main_loop();
    EXPECT_EQ(ran, (std::vector<std::string>{"b1", "b2"}));
    // With the route gone a new request is refused as unknown; CANCELLED is for those that were
    // already queued.
    EXPECT_EQ(routes().push(make_message(Message::GET, "/a1"), nullptr, true)->message().result().code(),
              Result::NO_SUCH_PATH);
}

TEST_F(router_routing, a_queued_handler_that_removes_the_routes_behind_it_cancels_them_instead_of_running_them) {
    int doomed_owner = 0;
    bool doomed_ran = false;
    routes().add_handler(true, nullptr, Message::SET, "/teardown",
                         [&](std::shared_ptr<request> r) {
                             // Runs on the main loop while /doomed is queued behind it. A loop
                             // that had settled its work beforehand would still call the removed
                             // handler, whose owner may be gone.
                             routes().remove_handlers(&doomed_owner);
                             return r->complete_success();
                         },
                         nullptr);
    routes().add_handler(true, &doomed_owner, Message::GET, "/doomed",
                         [&](std::shared_ptr<request> r) {
                             doomed_ran = true;
                             return r->complete_success();
                         },
                         nullptr);
    // Held so that both requests are queued before the first handler runs. Otherwise /teardown
    // could finish first, and /doomed would be refused as unknown instead of being cancelled.
    auto release = hold_main_loop();
    auto teardown = routes().push(make_message(Message::SET, "/teardown"), nullptr, true);
    auto doomed = routes().push(make_message(Message::GET, "/doomed"), nullptr, true);
    release();
    EXPECT_TRUE(teardown->wait());
    // A cancelled request must release its waiter, with false as the result.
    EXPECT_FALSE(doomed->wait());
    EXPECT_EQ(doomed->message().result().code(), Result::CANCELLED);
    EXPECT_FALSE(doomed_ran);
}

TEST_F(router_routing, a_destroyed_router_answers_its_still_queued_requests_with_cancelled) {
    bool ran = false;
    routes().add_handler(true, nullptr, Message::GET, "/queued",
                         [&ran](std::shared_ptr<request> r) {
                             ran = true;
                             return r->complete_success();
                         },
                         nullptr);
    reply_recorder replies;
    // Calling this variable frees the main loop, whereas router::release() below destroys the
    // router. The loop is freed last, so both requests are sure to be still queued when the router
    // goes.
    auto release = hold_main_loop();
    auto first = routes().push(make_message(Message::GET, "/queued"), replies.callback(), true);
    auto second = routes().push(make_message(Message::GET, "/queued"), replies.callback(), true);
    EXPECT_EQ(replies.count(), 0u);
    router::release();
    // Both answers have arrived by the time router::release() returns. The requests remain usable
    // without a router, since the test shares ownership of them.
    ASSERT_EQ(replies.count(), 2u);
    for (auto const& r : {first, second}) {
        EXPECT_FALSE(r->wait());
        EXPECT_EQ(r->message().result().code(), Result::CANCELLED);
        EXPECT_EQ(r->message().result().what(), "cancelled");
    }
    // The jobs the requests posted find no router and run nothing.
    release();
    drain_main_loop();
    EXPECT_FALSE(ran);
    // Still two: a job that runs late must not answer its request a second time.
    EXPECT_EQ(replies.count(), 2u);
}

TEST_F(router_routing, removing_a_token_twice_logs_once) {
    auto const token = routes().add_handler(false, nullptr, Message::GET, "/a", completes_with_success(), nullptr);
    // The first removal logs nothing. The second finds the token gone, which is reported but
    // changes nothing else.
    routes().remove_handler(token);
    EXPECT_EQ(count_log("registration token not found. (Did you unregister twice?)"), 0);
    routes().remove_handler(token);
    EXPECT_EQ(count_log("registration token not found. (Did you unregister twice?)"), 1);
}

TEST_F(router_routing, a_request_completed_from_another_thread_replies_on_that_thread) {
    std::thread worker;
    std::promise<std::shared_ptr<request>> handed;
    routes().add_handler(true, nullptr, Message::GET, "/slow",
                         [&](std::shared_ptr<request> r) {
                             // Leaves the request open; returning 0 afterwards does not complete
                             // it either.
                             r->watch();
                             handed.set_value(r);
                             return 0;
                         },
                         nullptr);
    reply_recorder replies;
    auto req = routes().push(make_message(Message::GET, "/slow"), replies.callback(), false);
    // Blocks until the handler has run on the main loop and handed over the request, so the worker
    // never starts with an empty pointer.
    auto held = handed.get_future().get();
    std::thread::id worker_id;
    worker = std::thread([&] {
        // Stored before the completion and read after the join, so the comparison below cannot
        // race with it.
        worker_id = std::this_thread::get_id();
        held->complete_success(Routes());
    });
    EXPECT_TRUE(req->wait());
    worker.join();
    ASSERT_EQ(replies.count(), 1u);
    EXPECT_EQ(replies.threads[0], worker_id);
    Routes payload;
    EXPECT_TRUE(req->get_payload(payload));
}

// A process's shutdown: the peer's reply to a forwarded (so watched) request
// arrives on the link's thread while the session core destroys the router.
// The two threads signal each other through relaxed flags only, so that
// nothing but the router and the request orders the completion's use of the
// watchdog before the router frees it; ThreadSanitizer reports it otherwise.
TEST_F(router_routing, a_request_completed_on_another_thread_while_the_router_goes_uses_nothing_freed) {
    // Watching ties the open request to the router's watchdog, the object that the completion must
    // not touch once it has been freed.
    routes().add_handler(false, nullptr, Message::GET, "/peer",
                         [](std::shared_ptr<request> r) { return r->watch(); }, nullptr);
    std::atomic<bool> replying{false};
    std::atomic<bool> router_gone{false};
    std::thread::id reply_thread;
    auto req = routes().push(make_message(Message::GET, "/peer"),
                             [&](std::shared_ptr<request>) {
                                 // Runs on the link thread inside complete_success(): it reports
                                 // that the completion has begun and then holds it until the
                                 // router is gone, so whatever the completion does after the
                                 // callback happens without a router.
                                 reply_thread = std::this_thread::get_id();
                                 replying.store(true, std::memory_order_relaxed);
                                 eventually([&] { return router_gone.load(std::memory_order_relaxed); });
                             },
                             true);
    ASSERT_FALSE(req->completed());

    std::thread::id link_thread;
    std::thread link([&] {
        link_thread = std::this_thread::get_id();
        req->complete_success(Routes());
    });
    EXPECT_TRUE(eventually([&] { return replying.load(std::memory_order_relaxed); }));
    // The router goes while the other thread is still inside the callback; seeing replying set
    // shows that the completion is under way.
    router::release();
    router_gone.store(true, std::memory_order_relaxed);
    // The join must precede the checks, as both thread ids are written on the other thread.
    link.join();

    EXPECT_EQ(router::instance(), nullptr);
    EXPECT_TRUE(req->wait());
    EXPECT_EQ(reply_thread, link_thread);
}

// --- re-entrance: no router lock is held while handlers and callbacks run ------

TEST_F(router_routing, a_direct_handler_may_call_back_into_the_router) {
    // A router that kept a lock while calling a handler would block here for good; the deadline
    // turns that into a failure.
    within_deadline([&] {
        // Captured by reference and assigned when add_handler() returns. The handler first runs in
        // the push further down, so it sees the real token and not 0.
        std::uint32_t self = 0;
        self = routes().add_handler(false, nullptr, Message::SET, "/reenter",
                                    [&](std::shared_ptr<request> r) {
                                        // Push, register, list and unregister itself from inside.
                                        auto inner = routes().push(make_message(Message::GET, "/inner"), nullptr, true);
                                        auto const extra = routes().add_handler(false, nullptr, Message::GET, "/extra",
                                                                                completes_with_success(), nullptr);
                                        routes().create_payload(Message::GET, "/inner");
                                        routes().remove_handler(extra);
                                        // Removal waits for a call that runs on another thread,
                                        // but this call is the handler's own; waiting for it would
                                        // never end.
                                        routes().remove_handler(self);
                                        // /inner is direct, so its request is complete by now;
                                        // FAULTED would tell that it was not.
                                        return r->complete(inner->completed() ? Result::SUCCESS : Result::FAULTED, "");
                                    },
                                    nullptr);
        routes().add_handler(false, nullptr, Message::GET, "/inner", completes_with_success(), nullptr);
        auto req = routes().push(make_message(Message::SET, "/reenter"), nullptr, true);
        EXPECT_EQ(req->message().result().code(), Result::SUCCESS);
        // The removal made inside the first call has taken effect, so the same path is now
        // unknown.
        EXPECT_EQ(routes().push(make_message(Message::SET, "/reenter"), nullptr, true)->message().result().code(),
                  Result::NO_SUCH_PATH);
    });
}

TEST_F(router_routing, reply_callbacks_may_call_back_into_the_router) {
    within_deadline([&] {
        routes().add_handler(false, nullptr, Message::GET, "/b", completes_with_success(), nullptr);
        std::shared_ptr<request> chained;
        std::uint32_t registered = 0;
        // A refusal's reply callback runs inside push: it pushes and registers.
        auto refused = routes().push(
            make_message(Message::GET, "/missing"),
            [&](std::shared_ptr<request>) {
                // Runs within the outer push(), which has already decided on the refusal:
                // registering /missing comes too late for that request, yet it must be accepted.
                chained = routes().push(make_message(Message::GET, "/b"), nullptr, true);
                registered = routes().add_handler(false, nullptr, Message::GET, "/missing",
                                                  completes_with_success(), nullptr);
            },
            true);
        EXPECT_EQ(refused->message().result().code(), Result::NO_SUCH_PATH);
        ASSERT_TRUE(chained);
        EXPECT_EQ(chained->message().result().code(), Result::SUCCESS);
        EXPECT_NE(registered, 0u);

        // A cancellation's reply callback runs inside remove_handlers.
        int owner = 0;
        routes().add_handler(true, &owner, Message::GET, "/queued", completes_with_success(), nullptr);
        // Keeps the request waiting in the queue, so that removing its owner has something to
        // cancel.
        auto release = hold_main_loop();
        std::shared_ptr<request> from_cancel;
        routes().push(make_message(Message::GET, "/queued"),
                      [&](std::shared_ptr<request>) {
                          from_cancel = routes().push(make_message(Message::GET, "/b"), nullptr, true);
                      },
                      true);
        // Runs the cancelled request's callback before it returns, and that callback pushes /b; a
        // lock still held here would block it.
        routes().remove_handlers(&owner);
        release();
        ASSERT_TRUE(from_cancel);
        EXPECT_EQ(from_cancel->message().result().code(), Result::SUCCESS);
    });
}

TEST_F(router_routing, removing_a_handler_waits_for_its_call_on_another_thread) {
    // entered tells that the handler is running, and go_on lets it finish. Between the two the
    // removal can be seen waiting.
    std::promise<void> entered;
    std::promise<void> go_on;
    auto go_on_future = go_on.get_future().share();
    std::atomic<bool> handler_done{false};
    auto const token = routes().add_handler(false, nullptr, Message::GET, "/busy",
                                            [&](std::shared_ptr<request> r) {
                                                entered.set_value();
                                                go_on_future.wait();
                                                handler_done = true;
                                                return r->complete_success();
                                            },
                                            nullptr);
    // The handler is direct, so push() blocks until go_on is set and needs a thread of its own.
    std::thread sender([&] { routes().push(make_message(Message::GET, "/busy"), nullptr, true); });
    entered.get_future().wait();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        routes().remove_handler(token);
        removed = true;
    });
    // Gives the remover time to return too early, which the next check would catch. If the remover
    // starts late the check merely sees less; the pause cannot fail a router that waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    go_on.set_value();
    remover.join();
    // Together with the check above: removal had not returned while the handler was held, and the
    // handler's work was done once it had.
    EXPECT_TRUE(handler_done.load());
    sender.join();
}

}  // namespace
