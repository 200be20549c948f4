// The IPC endpoint over in-process ports: registration, forwarding under
// message ids, the peer's broadcasts, framing and a lost link.
#include "common/ipc/endpoint_ipc.h"
#include "common/ipc/message_protocol.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/tests/fake_ports.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace hvx::ipc_testing;
using hvx::protocol::Routes;
using hvx::router::request;

// Runs an endpoint between a real router and a fake client port, with the test playing the peer.
// The fixture observes the port and passes its events on to the endpoint. Text the endpoint writes
// is read back from the port, and text from the peer goes in through on_data. Most tests first go
// through register_with_peer, which asks for the peer's routes and feeds in the answer, because
// forwarding and broadcasts depend on that exchange. The listing request and one subscription are
// then the first two texts sent, so later checks count from index 2.
Routes peer_routes() {
    Routes routes;
    auto* get = routes.add_route();
    get->set_verb(Message::GET);
    get->set_path("/internal/elevated/echo");
    get->set_payload("hvx.protocol.Routes");
    auto* b = routes.add_route();
    b->set_verb(Message::BROADCAST);
    b->set_path("/internal/elevated/progress");
    return routes;
}

// The answer carries no msg_id, unlike the reply to a forwarded request: the endpoint accepts it
// by what it is, a successful GET of the remote routes path.
Message routes_answer() {
    auto m = make_message(Message::GET, hvx::router::paths::remote_routes, peer_routes());
    m.set_origin("updater");
    m.mutable_result()->set_code(Result::SUCCESS);
    return m;
}

// An endpoint wired as the agent wires its link to the updater.
class endpoint_ipc : public router_test, public hvx::ipc::client_port_observer {
protected:
    void SetUp() override {
        router_test::SetUp();
        make(false);
    }
    void TearDown() override {
        // The record added in make refers to this endpoint by plain pointer, so it leaves the
        // router before the endpoint is destroyed, and both happen before the base class tears
        // down.
        if (endpoint) routes().remove_remote_routes(endpoint.get());
        endpoint.reset();
        router_test::TearDown();
    }

    // May be called again within a test to swap the endpoint, for another framing or a new router.
    // The counters and received_routes carry on from the earlier endpoint; they are not reset.
    void make(bool framed) {
        if (endpoint) routes().remove_remote_routes(endpoint.get());
        // The callbacks look up the endpoint member when they run, not when they are created. They
        // must therefore not fire before this assignment is done, which holds because the port is
        // attached only afterwards.
        endpoint = std::make_unique<hvx::router::endpoint_ipc>(
            [this] { ++connected; },
            [this](Routes const& r) {
                received_routes.push_back(r);
                auto record = std::make_unique<hvx::router::remote_routes>();
                record->endpoint = endpoint.get();
                record->prefixes = {"/internal/elevated"};
                record->routes = r;
                // The routes are in the router before initialisation is finished, so an endpoint
                // that reports itself initialised already has its paths registered.
                routes().add_remote_routes(std::move(record));
                endpoint->finish_remote_initialization();
            },
            [this] { ++disconnected; }, framed);
        auto p = std::make_unique<hvx::router::client_endpoint_port>(port);
        // set_port takes ownership, so the raw pointer is kept to connect through. Connecting
        // comes last because the fake port reports the connection from inside connect, and that
        // call lands in on_connected, which needs the endpoint in place.
        auto* raw = p.get();
        endpoint->set_port(std::move(p));
        raw->connect(*this);
    }

    void on_connected() override { endpoint->on_client_connected(); }
    void on_data(std::string const& text) override { endpoint->on_data(text); }
    void on_disconnected() override { endpoint->on_port_closed(); }

    // Both steps run on the test's thread, and the routes callback has finished by the time
    // on_data returns, so initialised can be checked without waiting.
    void register_with_peer() {
        endpoint->request_remote_routes();
        endpoint->on_data(wire(routes_answer()));
        ASSERT_TRUE(endpoint->initialised());
    }

    fake_client_port port;
    std::unique_ptr<hvx::router::endpoint_ipc> endpoint;
    std::atomic<int> connected{0}, disconnected{0};
    std::vector<Routes> received_routes;
};

TEST_F(endpoint_ipc, registration_asks_for_routes_and_subscribes_to_the_peers_broadcasts) {
    EXPECT_EQ(connected, 1);
    std::atomic<int> heard{0};
    // The handler is added under SUBSCRIBE, though what arrives is a BROADCAST: the router
    // delivers a peer's broadcast to the subscribers of its path. The this argument is the owner
    // that remove_handlers takes at the end, before heard, captured by reference, goes out of
    // scope.
    routes().add_handler(false, this, Message::SUBSCRIBE, "/internal/elevated/progress",
                         [&](std::shared_ptr<request> r) {
                             ++heard;
                             return r->complete_success();
                         }, nullptr);
    auto broadcast = make_message(Message::BROADCAST, "/internal/elevated/progress");
    endpoint->on_data(wire(broadcast));
    EXPECT_EQ(heard, 0) << "nothing but the route listing passes before initialisation";

    register_with_peer();
    ASSERT_TRUE(port.wait_sent(2));
    auto sent = port.sent();
    EXPECT_EQ(decode_sent(sent[0]).path(), "/internal/remote_routes");
    EXPECT_EQ(decode_sent(sent[0]).verb(), Message::GET);
    EXPECT_EQ(decode_sent(sent[1]).verb(), Message::SUBSCRIBE);
    EXPECT_EQ(decode_sent(sent[1]).path(), "/internal/elevated/progress");
    // A text ends with an empty line after its closing brace, which is also what a framed reader
    // takes as the end of a message.
    for (auto const& t : sent) EXPECT_TRUE(t.ends_with("}\n\n"));
    ASSERT_EQ(received_routes.size(), 1u);

    endpoint->on_data(wire(broadcast));
    EXPECT_EQ(heard, 1);
    routes().remove_handlers(this);
}

// The updater answers the listing with a failure where it cannot check this process (a file
// its check rests on that others may change): the answer's reason is logged, nothing is
// registered and the endpoint stays uninitialised, for the link's end to stop the owner.
TEST_F(endpoint_ipc, a_refused_route_listing_is_logged_with_its_reason_and_registers_nothing) {
    endpoint->request_remote_routes();
    Message refused;
    refused.set_verb(Message::GET);
    refused.set_path(hvx::router::paths::remote_routes);
    refused.mutable_result()->set_code(Result::UNAUTHORIZED);
    refused.mutable_result()->set_what("Peer refused: the folder /var/lib/cadro\nmay be changed");
    endpoint->on_data(wire(refused));
    // The doubled backslash makes the expected text contain a backslash and the letter n, where
    // the peer's text had a real line break.
    EXPECT_EQ(count_log("[Endpoint IPC] Routes refused [UNAUTHORIZED]: Peer refused: the folder /var/lib/cadro\\nmay be "
                        "changed"),
              1)
        << "the peer's text on one line";
    EXPECT_EQ(count_log("[Endpoint IPC] Routes reception error"), 1);
    EXPECT_TRUE(received_routes.empty());
    EXPECT_FALSE(endpoint->initialised());
}

TEST_F(endpoint_ipc, a_forwarded_request_goes_out_under_a_message_id_and_the_reply_completes_it) {
    register_with_peer();
    auto r = routes().push(make_message(Message::GET, "/internal/elevated/echo"), nullptr, true);
    ASSERT_TRUE(port.wait_sent(3));
    auto out = decode_sent(port.sent()[2]);
    // Numbering covers forwarded requests only: this is the third text sent, after the listing
    // request and the subscription, yet its id is 1.
    EXPECT_EQ(out.msg_id(), "1");
    EXPECT_EQ(out.origin(), "backend");

    // Copying the outgoing message keeps its msg_id, which is how the endpoint finds the waiting
    // request. The peer's failure code and text must reach the caller unchanged.
    auto reply = out;
    reply.mutable_result()->set_code(Result::FAULTED);
    reply.mutable_result()->set_what("disk full");
    endpoint->on_data(wire(reply));
    ASSERT_TRUE(r->completed());
    EXPECT_EQ(r->message().result().code(), Result::FAULTED);
    EXPECT_EQ(r->message().result().what(), "disk full");

    // Neither message can be matched to a request: the first has no id, the second has one that
    // was not given out. Each is logged once.
    auto unknown = make_message(Message::GET, "/internal/elevated/echo");
    endpoint->on_data(wire(unknown));
    unknown.set_msg_id("x7");
    endpoint->on_data(wire(unknown));
    EXPECT_EQ(count_log("[Endpoint IPC] The message has no msg_id field!"), 1);
    EXPECT_EQ(count_log("[Endpoint IPC] Received message with wrong id [x7]"), 1);
}

// The route decides a payload's type, and only the local router's routes have one: a
// payload for a peer's route is dropped, whatever type the peer declares.
TEST_F(endpoint_ipc, a_payload_for_a_peers_route_is_dropped) {
    register_with_peer();
    // The payload is of the very type the peer declares for echo, so a type mismatch cannot
    // explain the drop. Decoding still succeeds and keeps the path; only the payload is missing.
    auto text = wire(make_message(Message::GET, "/internal/elevated/echo", peer_routes()));
    Message decoded;
    ASSERT_TRUE(hvx::router::message_protocol_json().decode(text, decoded));
    EXPECT_EQ(decoded.path(), "/internal/elevated/echo");
    EXPECT_FALSE(decoded.has_payload());
}

TEST_F(endpoint_ipc, a_path_the_peer_did_not_list_is_refused_locally) {
    register_with_peer();
    // The path lies under the registered prefix /internal/elevated but is not among the listed
    // routes, so the prefix alone does not let a request through. The result is there as soon as
    // push returns, with no answer from the peer.
    auto r = routes().push(make_message(Message::GET, "/internal/elevated/other"), nullptr, true);
    EXPECT_EQ(r->message().result().code(), Result::NO_SUCH_PATH);
}

TEST_F(endpoint_ipc, a_lost_link_fails_every_waiting_request_once) {
    register_with_peer();
    std::vector<std::shared_ptr<request>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(routes().push(make_message(Message::GET, "/internal/elevated/echo"), nullptr, true));
    }
    // Three requests are waiting, and one report of the loss must fail all three before it
    // returns, while the disconnected callback runs once rather than once per request.
    port.observer()->on_disconnected();
    for (auto const& r : waiting) EXPECT_EQ(r->message().result().code(), Result::UNREACHABLE);
    EXPECT_EQ(disconnected, 1);
    // Forwarding stops with the peer gone.
    auto late = routes().push(make_message(Message::GET, "/internal/elevated/echo"), nullptr, true);
    EXPECT_EQ(late->message().result().code(), Result::CANCELLED);
}

TEST_F(endpoint_ipc, a_request_the_peer_never_answers_is_reported_once_by_the_watchdog) {
    // The new router gets a 20 ms interval so that the report comes quickly. The endpoint is then
    // made again and registered, since the peer's routes have to be in the router that will
    // forward the request.
    make_router("backend", true, false, std::chrono::milliseconds(20));
    make(false);
    register_with_peer();
    auto r = routes().push(make_message(Message::GET, "/internal/elevated/echo"), nullptr, true);
    auto const line = "Request [GET /internal/elevated/echo] has not completed in a looooong time!";
    ASSERT_TRUE(eventually([&] { return count_log(line) == 1; }));
    // 100 ms is five of the 20 ms intervals, time enough for a repeated report to show up. The
    // watchdog only reports: the request stays open.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count_log(line), 1);
    EXPECT_FALSE(r->completed());
}

TEST_F(endpoint_ipc, a_framed_stream_keeps_a_partial_message_until_it_is_complete) {
    make(true);
    std::atomic<int> heard{0};
    routes().add_handler(false, this, Message::SUBSCRIBE, "/internal/elevated/progress",
                         [&](std::shared_ptr<request> r) {
                             ++heard;
                             return r->complete_success();
                         }, nullptr);
    auto answer = wire(routes_answer()) + "\n";
    auto broadcast = wire(make_message(Message::BROADCAST, "/internal/elevated/progress")) + "\n";
    // One read holds the whole routes answer and the first 20 characters of the broadcast. The
    // answer takes effect at once, while the fragment is kept until the next read brings the rest.
    endpoint->on_data(answer + broadcast.substr(0, 20));
    ASSERT_TRUE(endpoint->initialised());
    EXPECT_EQ(heard, 0);
    endpoint->on_data(broadcast.substr(20));
    EXPECT_EQ(heard, 1);
    auto compact = "{\"verb\":\"BROADCAST\",\"path\":\"/internal/elevated/progress\"}";
    // Two messages with nothing between them: the opening brace of the second shows that the first
    // has ended, so heard goes from 1 to 2. The empty line sent next ends the second and makes it
    // 3.
    endpoint->on_data(std::string(compact) + compact);
    EXPECT_EQ(heard, 2) << "the second waits for what follows it";
    endpoint->on_data("\n\n");
    EXPECT_EQ(heard, 3);
    routes().remove_handlers(this);
}

TEST_F(endpoint_ipc, session_messages_and_reset) {
    register_with_peer();
    // The flag picks the path: true sends session_end and false sends session_stop, as texts 2 and
    // 3 after the two from registration.
    endpoint->end_remote_session(true);
    endpoint->end_remote_session(false);
    ASSERT_TRUE(port.wait_sent(4));
    EXPECT_EQ(decode_sent(port.sent()[2]).path(), "/internal/session_end");
    EXPECT_EQ(decode_sent(port.sent()[3]).path(), "/internal/session_stop");
    auto r = routes().push(make_message(Message::GET, "/internal/elevated/echo"), nullptr, true);
    // A reset fails waiting requests as a lost link does, with UNREACHABLE, and returns the
    // endpoint to its uninitialised state.
    endpoint->reset_remote();
    EXPECT_FALSE(endpoint->initialised());
    EXPECT_EQ(r->message().result().code(), Result::UNREACHABLE);
}

}  // namespace
