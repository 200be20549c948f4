// The API server over an in-process port: greeting, framing, refusals,
// subscriptions, the one-session gate and which closes count as a loss.
#include "common/ipc/api_server.h"
#include "common/ipc/message_framer.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/server_channel.h"
#include "common/ipc/tests/fake_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace {

using namespace hvx::ipc_testing;
using hvx::router::request;

// Drives the server through fake_server_port: a test opens connections, feeds them text with data
// or data_from and reads the answers back with sent_to. The server's callbacks are recorded in
// lost, active and ended, which the tests compare with the sessions they expect. An ungated server
// greets a connection first, so its replies start at index 1 of the sent texts; a gated one sends
// no greeting, so they start at 0. Writes may come from another thread, which is why tests call
// wait_sent before they read a reply.
class api_server : public router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        routes().add_handler(false, this, Message::GET, "/echo", [](std::shared_ptr<request> r) {
            Message copy = r->message();
            return r->complete_success(copy);
        }, nullptr);
        // Would succeed if it were reached, so an UNAUTHORIZED reply shows that the request was
        // refused before it got to the handler.
        routes().add_handler(false, this, Message::GET, "/internal/secret", [](std::shared_ptr<request> r) {
            return r->complete_success();
        }, nullptr);
    }
    void TearDown() override {
        // The server goes first: it uses port, and its callbacks write to vectors of this fixture.
        hvx::api::server2::release();
        routes().remove_handlers(this);
        router_test::TearDown();
    }

    // An ungated server like the agent's, framed like its socket.
    void make_server(bool framed = true) {
        // No active-session callback and no preferred query are given here; the gated set-up below
        // passes both.
        hvx::api::server2::create(
            [this](std::uint32_t s) { lost.push_back(s); }, nullptr,
            [this](std::uint32_t s) { ended.push_back(s); });
        hvx::api::server2::instance()->add_server_port(port, framed);
        hvx::api::server2::instance()->start();
    }
    // A gated server like the updater's; the console's session is preferred.
    void make_gated_server() {
        hvx::api::server2::create(
            [this](std::uint32_t s) { lost.push_back(s); },
            [this](std::uint32_t s) { active.push_back(s); },
            [this](std::uint32_t s) { ended.push_back(s); },
            [this]() -> std::optional<std::uint32_t> { return console.load() < 0 ? std::nullopt : std::optional<std::uint32_t>(console.load()); });
        // Unframed, so the gated tests send each message as one whole text, without a separator.
        hvx::api::server2::instance()->add_server_port(port, false);
        hvx::api::server2::instance()->start();
    }

    // Tests on a framed port append one more newline to this text, which makes the blank line that
    // ends a message.
    std::string get(std::string const& path, std::string const& id) {
        auto m = make_message(Message::GET, path);
        m.set_msg_id(id);
        return wire(m);
    }

    fake_server_port port;
    std::vector<std::uint32_t> lost, active, ended;
    std::atomic<int> console{-1};  // none
};

TEST_F(api_server, a_new_connection_is_announced_then_greeted_with_the_routers_name) {
    std::vector<std::string> order;
    routes().add_handler(false, this, Message::SUBSCRIBE, hvx::router::paths::client_connected,
                         [&](std::shared_ptr<request> r) {
                             order.push_back("broadcast");
                             return r->complete_success();
                         }, nullptr);
    make_server();
    auto c = port.open(0);
    // Pushed once open has returned, so finding "broadcast" ahead of it shows that the
    // announcement was finished by then.
    order.push_back("opened");
    ASSERT_TRUE(port.wait_sent(c, 1));
    EXPECT_EQ(order, (std::vector<std::string>{"broadcast", "opened"}));
    // Pins the exact bytes: one space of indent, default values such as the empty msgId and the
    // zero sessionId written out, and a blank line as the end of the message.
    EXPECT_EQ(port.sent_to(c)[0],
              "{\n \"msgId\": \"\",\n \"verb\": \"OPTIONS\",\n \"path\": \"/\",\n \"origin\": \"backend\",\n"
              " \"sessionId\": 0\n}\n\n");
}

TEST_F(api_server, replies_carry_the_request_envelope_and_the_routing_refusals) {
    make_server();
    auto c = port.open(0);
    // Three messages in one chunk; with the greeting that makes four texts, and the replies are
    // expected in the order of the requests.
    port.data(c, get("/echo", "1") + "\n" + get("/nope", "2") + "\n" + get("/internal/secret", "3") + "\n");
    ASSERT_TRUE(port.wait_sent(c, 4));
    auto texts = port.sent_to(c);
    auto echo = decode_sent(texts[1]);
    EXPECT_EQ(echo.msg_id(), "1");
    EXPECT_EQ(echo.result().code(), Result::SUCCESS);
    auto nope = decode_sent(texts[2]);
    EXPECT_EQ(nope.msg_id(), "2");
    EXPECT_EQ(nope.result().code(), Result::NO_SUCH_PATH);
    EXPECT_EQ(nope.result().what(), "No handler");
    auto secret = decode_sent(texts[3]);
    EXPECT_EQ(secret.msg_id(), "3");
    EXPECT_EQ(secret.result().code(), Result::UNAUTHORIZED);
    EXPECT_EQ(secret.result().what(), "Client tried to use internal API");
    for (auto const& t : texts) EXPECT_TRUE(t.ends_with("}\n\n")) << t;
}

TEST_F(api_server, undecodable_text_is_answered_and_the_connection_goes_on) {
    make_server();
    auto c = port.open(0);
    // The framer can cut this text, as its braces match and a separator follows; it is the unknown
    // verb that makes decoding fail.
    port.data(c, "{\"verb\": \"NOT_A_VERB\"}\n\n");
    port.data(c, get("/echo", "9") + "\n");
    ASSERT_TRUE(port.wait_sent(c, 3));
    auto answer = decode_sent(port.sent_to(c)[1]);
    EXPECT_EQ(answer.verb(), Message::OPTIONS);
    EXPECT_EQ(answer.path(), "INVALID_MESSAGE_RECEIVED");
    EXPECT_EQ(answer.result().code(), Result::INVALID_ARG);
    // The echo holds the received text with its separator, each newline shown as a backslash and
    // an n.
    EXPECT_EQ(answer.result().what(), "{\"verb\": \"NOT_A_VERB\"}\\n\\n");
    EXPECT_EQ(decode_sent(port.sent_to(c)[2]).msg_id(), "9");
    EXPECT_NE(log_->text().find("Message cannot be parsed: '{\"verb\": \"NOT_A_VERB\"}\\n\\n'. "
                                "Sending INVALID_MESSAGE_RECEIVED to caller.\n"),
              std::string::npos);
}

// What a client sends is echoed and logged as one line of valid UTF-8 of a
// few hundred bytes at most, whatever it holds.
TEST_F(api_server, undecodable_text_is_echoed_and_logged_cut_and_escaped) {
    struct hostile_case {
        std::string name;
        std::string text;   // sent, then "}\n\n"
        // Bytes that are not valid UTF-8 come back as one U+FFFD each, so the two bytes C0 AF give
        // two of them.
        std::string what;   // the echo's text
        std::string logged = {};  // the log's, where it is not the echo's
    };
    std::string const ellipsis = "\u2026";
    // The appended "}\n\n" gives every text a message end, so the expected strings close with its
    // escaped form unless the cut removed it. The literal split after \x9B keeps the digits 31
    // from being read as part of the hex escape.
    hostile_case const cases[] = {
        {"a forged log line", "x\nError 24-01-01 00:00:00.000 000001 forged", "x\\nError 24-01-01 00:00:00.000 000001 forged}\\n\\n"},
        {"control bytes and a backslash", std::string("a\x01\x1b[2J\x7f\\b\r\t", 11), "a\\x01\\x1b[2J\\x7f\\\\b\\r\\t}\\n\\n"},
        {"an overlong slash", "\xC0\xAF", "\uFFFD\uFFFD}\\n\\n"},
        {"a surrogate and a cut sequence", "\xED\xA0\x80 \xE2\x82", "\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD}\\n\\n"},
        {"a C1 control and valid text", "\xC2\x9B" "31m Grüße", "\\u009b31m Grüße}\\n\\n"},
        {"15 MiB", std::string(15 * 1024 * 1024, 'a'), std::string(253, 'a') + ellipsis},
        // The log cuts the text before it shows it escaped.
        {"a long run of escapes", std::string(1000, '\n'), [] {
             // The echo may hold 256 bytes, 3 of them for the ellipsis, which leaves 253: 126
             // escapes of two bytes take 252, and another would not fit whole.
             std::string kept;
             for (int i = 0; i < 126; ++i) kept += "\\n";
             return kept;
         }() + ellipsis, [] {
             // Here 253 raw newlines are kept first and escaping then doubles them to 506 bytes,
             // so the logged text is longer than the echoed one.
             std::string kept;
             for (int i = 0; i < 253; ++i) kept += "\\n";
             return kept;
         }() + ellipsis},
        {"a character across the cut", std::string(252, 'a') + "Grüße", std::string(252, 'a') + "G" + ellipsis},
    };
    make_server();
    auto c = port.open(0);
    // Starts at one for the greeting; each case adds exactly one answer.
    std::size_t sent = 1;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        port.data(c, k.text + "}\n\n");
        ASSERT_TRUE(port.wait_sent(c, ++sent));
        auto const raw = port.sent_to(c).back();
        // Bounds the whole reply on the wire, where JSON escaping can make the echoed text longer
        // than its own limit of 256 bytes.
        EXPECT_LE(raw.size(), 1024u);
        auto answer = decode_sent(raw);
        EXPECT_EQ(answer.path(), "INVALID_MESSAGE_RECEIVED");
        EXPECT_EQ(answer.result().what(), k.what);
        EXPECT_LE(answer.result().what().size(), 256u);
        // The log line may come later than the reply, so it is polled for.
        ASSERT_TRUE(eventually([&] {
            auto const& logged = k.logged.empty() ? k.what : k.logged;
            return log_->text().find("Message cannot be parsed: '" + logged + "'. Sending INVALID_MESSAGE_RECEIVED") !=
                   std::string::npos;
        }));
    }
    // Nothing the client sent stands in the log as a line of its own or as raw bytes.
    for (auto const& line : log_->lines()) EXPECT_FALSE(line.starts_with("Error 24-01-01")) << line;
    auto const text = log_->text();
    // Only bytes that must not appear are listed. 0xE2, for one, is left out because the ellipsis
    // begins with it in UTF-8.
    for (char raw : {'\x01', '\x1b', '\x7f', '\r', '\t', '\xC0', '\xED'}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << static_cast<int>(raw);
    }
}

TEST_F(api_server, framing_waits_for_the_separator_and_serves_back_to_back_messages) {
    make_server();
    auto c = port.open(0);
    auto one = get("/echo", "1");
    // Cuts the first message in the middle of its text, so nothing can be served until the rest
    // arrives.
    port.data(c, one.substr(0, 10));
    port.data(c, one.substr(10) + "\n");
    auto compact = [](std::string id) { return "{\"verb\":\"GET\",\"path\":\"/echo\",\"msgId\":\"" + id + "\"}"; };
    // No separator stands between these two: the second message is complete because the opening
    // brace of the third follows it.
    port.data(c, compact("2") + compact("3"));
    ASSERT_TRUE(port.wait_sent(c, 3));
    // The third one waits for whatever follows it.
    EXPECT_FALSE(eventually([&] { return port.sent_to(c).size() >= 4; }, std::chrono::milliseconds(100)));
    // The separator alone releases the third message, which was already complete in itself.
    port.data(c, "\n\n");
    ASSERT_TRUE(port.wait_sent(c, 4));
    auto texts = port.sent_to(c);
    EXPECT_EQ(decode_sent(texts[1]).msg_id(), "1");
    EXPECT_EQ(decode_sent(texts[2]).msg_id(), "2");
    EXPECT_EQ(decode_sent(texts[3]).msg_id(), "3");
}

TEST_F(api_server, a_runaway_message_is_answered_once_and_dropped) {
    make_server();
    auto c = port.open(0);
    // The ten characters before the filler take the text past the limit, and neither a closing
    // brace nor a separator follows.
    port.data(c, "{\"path\": \"" + std::string(hvx::ipc::message_framer::default_limit, 'a'));
    // Decodes only if the text collected so far has been dropped; otherwise it would be read as a
    // continuation of the unfinished string.
    port.data(c, get("/echo", "5") + "\n");
    // The greeting, a single refusal and the reply to 5 make three.
    ASSERT_TRUE(port.wait_sent(c, 3));
    auto answer = decode_sent(port.sent_to(c)[1]);
    EXPECT_EQ(answer.path(), "INVALID_MESSAGE_RECEIVED");
    EXPECT_EQ(answer.result().code(), Result::INVALID_ARG);
    EXPECT_EQ(decode_sent(port.sent_to(c)[2]).msg_id(), "5");
}

TEST_F(api_server, an_unframed_port_hands_each_text_on_whole) {
    make_server(false);
    auto c = port.open(0);
    port.data(c, get("/echo", "1"));
    // Without framing the two messages stay one text, which does not decode as a message: it gets
    // one refusal, and neither 2 nor 3 is answered.
    port.data(c, get("/echo", "2") + get("/echo", "3"));
    ASSERT_TRUE(port.wait_sent(c, 3));
    EXPECT_EQ(decode_sent(port.sent_to(c)[1]).msg_id(), "1");
    EXPECT_EQ(decode_sent(port.sent_to(c)[2]).path(), "INVALID_MESSAGE_RECEIVED");
}

TEST_F(api_server, subscribers_get_broadcasts_until_they_unsubscribe_and_no_answer_to_either) {
    make_server();
    auto c = port.open(0);
    port.data(c, wire(make_message(Message::SUBSCRIBE, "/devices/arrival")) + "\n");
    // Sent as soon as data returns, so the subscription has to be in force by then.
    hvx::router::broadcast("/devices/arrival");
    ASSERT_TRUE(port.wait_sent(c, 2));
    auto forwarded = decode_sent(port.sent_to(c)[1]);
    EXPECT_EQ(forwarded.verb(), Message::BROADCAST);
    EXPECT_EQ(forwarded.path(), "/devices/arrival");
    port.data(c, wire(make_message(Message::UNSUBSCRIBE, "/devices/arrival")) + "\n");
    hvx::router::broadcast("/devices/arrival");
    // Serves as a marker: had the second broadcast been forwarded, or the unsubscribe been
    // answered, that text would stand at index 2 in place of the reply with id 7.
    port.data(c, get("/echo", "7") + "\n");
    ASSERT_TRUE(port.wait_sent(c, 3));
    EXPECT_EQ(decode_sent(port.sent_to(c)[2]).msg_id(), "7");
}

TEST_F(api_server, a_subscription_to_an_internal_path_is_refused) {
    make_server();
    auto c = port.open(0);
    port.data(c, wire(make_message(Message::SUBSCRIBE, "/internal/client_connected")) + "\n");
    ASSERT_TRUE(port.wait_sent(c, 2));
    EXPECT_EQ(decode_sent(port.sent_to(c)[1]).result().code(), Result::UNAUTHORIZED);
}

TEST_F(api_server, a_reply_for_a_closed_connection_is_dropped) {
    std::shared_ptr<request> kept;
    routes().add_handler(false, this, Message::GET, "/slow", [&](std::shared_ptr<request> r) {
        kept = r;
        // Returns without completing the request, so the reply stays open until the test completes
        // it after the close.
        return 0;
    }, nullptr);
    make_server();
    auto c = port.open(0);
    // The greeting written first: the writer thread holds the connection while it writes, and a
    // write still under way when the test lets go would keep it open for the reply.
    ASSERT_TRUE(port.wait_sent(c, 1));
    port.data(c, get("/slow", "1") + "\n");
    ASSERT_TRUE(kept);
    port.close(c);
    // Drops the test's own reference as well, since one that is still held would keep the
    // connection alive for the reply.
    c.reset();
    kept->complete_success();
    drain_main_loop();
    // A dropped reply gives nothing to wait for, so a stray write gets 50 ms to show up before the
    // count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(port.sent_to().size(), 1u) << "only the greeting";
    // The client closed without ending its session, which counts as a loss of session 0.
    EXPECT_EQ(lost, std::vector<std::uint32_t>{0});
}

TEST_F(api_server, the_gate_holds_other_sessions_until_the_active_one_stops) {
    make_gated_server();
    auto one = port.open(1);
    auto two = port.open(2);
    EXPECT_TRUE(port.sent_to().empty()) << "no greeting behind a gate";
    // The first message on the free gate makes session 1 the active one; opening the connections
    // alone did not.
    port.data(one, get("/echo", "a"));
    port.data(two, get("/echo", "b"));
    port.data(two, get("/echo", "c"));
    EXPECT_EQ(count_log("Message for session [2] held in buffer"), 2);
    ASSERT_TRUE(port.wait_sent(one, 1));
    EXPECT_TRUE(port.sent_to(two).empty());
    // Ends session 1, which releases both held messages of session 2 in the order they were sent.
    port.data(one, wire(make_message(Message::SET, hvx::router::paths::session_stop)));
    ASSERT_TRUE(port.wait_sent(two, 2));
    EXPECT_EQ(decode_sent(port.sent_to(two)[0]).msg_id(), "b");
    EXPECT_EQ(decode_sent(port.sent_to(two)[1]).msg_id(), "c");
    EXPECT_EQ(active, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(count_log("Session [2] unblocked"), 1);
    port.close(two);
    // Session 2 was active and nothing is held, so its close leaves no session, reported as -1
    // read unsigned.
    EXPECT_EQ(active, (std::vector<std::uint32_t>{1, 2, 4294967295u}));
}

TEST_F(api_server, a_waiting_session_that_leaves_loses_its_held_messages) {
    make_gated_server();
    auto one = port.open(1);
    auto two = port.open(2);
    port.data(one, get("/echo", "a"));
    port.data(two, get("/echo", "b"));
    // Session 2 is not the active one, so its close changes no session and only discards b.
    port.close(two);
    port.data(one, wire(make_message(Message::SET, hvx::router::paths::session_stop)));
    auto three = port.open(3);
    port.data(three, get("/echo", "d"));
    ASSERT_TRUE(port.wait_sent(three, 1));
    // Session 1 stops with nothing held, which reports none, and then session 3 finds the gate
    // free. Had b survived, 2 would stand in second place.
    EXPECT_EQ(active, (std::vector<std::uint32_t>{1, 4294967295u, 3}));
    EXPECT_TRUE(port.sent_to(two).empty());
}

// The console's session never waits: its first message ends the session
// being served, whose client is told; that session's later messages wait
// until the console's session ends.
TEST_F(api_server, the_consoles_session_ends_the_active_one_and_is_served_at_once) {
    make_gated_server();
    console = 2;
    auto one = port.open(1);
    auto two = port.open(2);
    port.data(one, get("/echo", "a"));
    ASSERT_TRUE(port.wait_sent(one, 1));
    // Session 1 is being served at this moment, so this message goes through the takeover and not
    // into the buffer.
    port.data(two, get("/echo", "b"));
    ASSERT_TRUE(port.wait_sent(two, 1));
    EXPECT_EQ(decode_sent(port.sent_to(two)[0]).msg_id(), "b");
    // The first text to this connection was the reply to a; the notice is the second.
    ASSERT_TRUE(port.wait_sent(one, 2));
    auto const notice = decode_sent(port.sent_to(one)[1]);
    EXPECT_EQ(notice.verb(), Message::OPTIONS);
    EXPECT_EQ(notice.path(), "/internal/session_end");
    EXPECT_EQ(notice.result().code(), hvx::protocol::Result::CANCELLED);
    EXPECT_EQ(notice.result().what(), "Session ended: the console user's session is served");
    EXPECT_EQ(count_log("Session [1] ended: session [2] of the console user is served"), 1);
    EXPECT_EQ(active, (std::vector<std::uint32_t>{1, 2}));

    // The connection that lost its session stays open, and its next message waits like that of any
    // other session.
    port.data(one, get("/echo", "c"));
    EXPECT_EQ(count_log("Message for session [1] held in buffer"), 1);
    port.data(two, wire(make_message(Message::SET, hvx::router::paths::session_stop)));
    // The reply to a, the notice and now the reply to the held c.
    ASSERT_TRUE(port.wait_sent(one, 3));
    EXPECT_EQ(decode_sent(port.sent_to(one)[2]).msg_id(), "c");
}

// Where the console's session waits (it was not the console's when it sent),
// it is the next served, before sessions that sent earlier; without a
// console the gate serves in arrival order.
TEST_F(api_server, the_consoles_held_session_goes_first_and_without_a_console_the_order_stands) {
    make_gated_server();
    auto one = port.open(1);
    auto two = port.open(2);
    auto three = port.open(3);
    port.data(one, get("/echo", "a"));
    port.data(two, get("/echo", "b"));
    port.data(three, get("/echo", "c"));
    // Set only after c was held, so c did not take over on arrival. The gate asks for the
    // preferred session again when session 1 stops, and so picks 3 although b came earlier.
    console = 3;
    port.data(one, wire(make_message(Message::SET, hvx::router::paths::session_stop)));
    ASSERT_TRUE(port.wait_sent(three, 1));
    EXPECT_TRUE(port.sent_to(two).empty());
    // With no preferred session left, the oldest held message decides, which is b of session 2.
    console = -1;
    port.data(three, wire(make_message(Message::SET, hvx::router::paths::session_stop)));
    ASSERT_TRUE(port.wait_sent(two, 1));
    EXPECT_EQ(active, (std::vector<std::uint32_t>{1, 3, 2}));
    EXPECT_EQ(count_log("ended: session"), 0) << "no session was taken over";
}

// One session's end must not mute the loss of the sessions after it.
TEST_F(api_server, a_session_end_mutes_only_the_loss_of_its_own_connection) {
    make_gated_server();
    auto one = port.open(1);
    // Marks this connection's session as ended, which is what makes its close below no loss.
    port.data(one, wire(make_message(Message::SET, hvx::router::paths::session_end)));
    EXPECT_EQ(ended, std::vector<std::uint32_t>{1});
    port.close(one);
    EXPECT_TRUE(lost.empty());
    // This session never sent a message, and its close still counts as a loss.
    auto two = port.open(2);
    port.close(two);
    EXPECT_EQ(lost, std::vector<std::uint32_t>{2});
}

TEST_F(api_server, closes_made_by_stopping_the_server_are_no_loss_but_later_ones_are) {
    make_server();
    port.open(0);
    // Ends the open connection from the server's side, which the channel reports as stopped.
    hvx::api::server2::instance()->stop();
    EXPECT_TRUE(lost.empty());
    // Starting again has to end that state, or the client's own close below would go unreported.
    hvx::api::server2::instance()->start();
    auto c = port.open(0);
    port.close(c);
    EXPECT_EQ(lost, std::vector<std::uint32_t>{0});
}

// Requests carry the user the port checked for the bytes that made them, also
// when the gate held them back first; text no port checked carries none.
TEST_F(api_server, requests_carry_the_checked_user_of_their_sender) {
    // Guards seen, which the handler fills and the test reads at the end.
    std::mutex mutex;
    std::map<std::string, std::optional<std::uint32_t>> seen;
    routes().add_handler(false, this, Message::GET, "/who", [&](std::shared_ptr<request> r) {
        std::lock_guard guard(mutex);
        seen[r->message().msg_id()] = r->sender_uid();
        return r->complete_success();
    }, nullptr);
    make_gated_server();
    auto one = port.open(1);
    auto two = port.open(2);
    port.data_from(one, get("/who", "a"), 501);
    port.data_from(two, get("/who", "held"), 502);
    // The same connection sent checked text before: the user belongs to the bytes of a message and
    // is not remembered for the connection.
    port.data(one, get("/who", "unchecked"));
    port.data(one, wire(make_message(Message::SET, hvx::router::paths::session_stop)));
    // The reply shows that the handler has run for the held message, so its entry can be read.
    ASSERT_TRUE(port.wait_sent(two, 1));
    std::lock_guard guard(mutex);
    EXPECT_EQ(seen["a"], std::optional<std::uint32_t>(501));
    EXPECT_EQ(seen["held"], std::optional<std::uint32_t>(502));
    EXPECT_EQ(seen["unchecked"], std::nullopt);
}

// A payload is read as the type of the route that its message meets when it is routed, also
// when no route gave its type while the text was read (the session gate, or a moment on the
// socket's thread, lies between the two): a route that came meanwhile gets the payload, a route
// without a type gets none, members that do not fit its type go on as no payload, and a path
// still without a route is refused as ever.
TEST_F(api_server, a_payload_read_before_its_route_came_is_read_as_the_route_then_met_takes_it) {
    make_gated_server();
    auto one = port.open(1);
    auto two = port.open(2);
    // Makes session 1 active, so that the messages of session 2 are read now but routed later.
    port.data(one, get("/echo", "a"));
    ASSERT_TRUE(port.wait_sent(one, 1));
    // Result serves here as a plain payload type with a text field that the handlers can read
    // back.
    Result sent;
    sent.set_code(Result::NOT_READY);
    sent.set_what("x");
    char const* const paths[] = {"/late/typed", "/late/untyped", "/late/foreign", "/late/none"};
    for (auto const* path : paths) {
        auto m = make_message(Message::SET, path, sent);
        // The path doubles as the id, so that each reply can be matched to its message below.
        m.set_msg_id(path);
        port.data(two, wire(m));
    }
    EXPECT_TRUE(port.sent_to(two).empty()) << "held behind the session being served";

    std::mutex mutex;
    std::map<std::string, std::string> seen;  // by path: what the handler read
    auto reader = [&](std::shared_ptr<request> r) {
        Result got;
        std::string what = r->get_payload(got) ? "Result " + got.what() : "nothing";
        // Tells a payload that is absent from one that is present but of another type.
        if (r->message().payload().type_url().empty()) what += ", no payload";
        std::lock_guard guard(mutex);
        seen[r->path()] = what;
        return r->complete_success();
    };
    // The routes appear only while the four messages are held: one takes Result, one names no
    // type, one names a different type, and /late/none stays without a route.
    routes().add_handler(false, this, Message::SET, "/late/typed", reader, std::make_shared<Result>());
    routes().add_handler(false, this, Message::SET, "/late/untyped", reader, nullptr);
    routes().add_handler(false, this, Message::SET, "/late/foreign", reader, std::make_shared<hvx::protocol::Routes>());
    port.data(one, wire(make_message(Message::SET, hvx::router::paths::session_stop)));
    ASSERT_TRUE(port.wait_sent(two, 4));

    // Keyed by id, so the checks do not depend on the order of the replies.
    std::map<std::string, Message> replies;
    for (auto const& text : port.sent_to(two)) {
        auto const reply = decode_sent(text);
        replies[reply.msg_id()] = reply;
    }
    for (auto const* path : {"/late/typed", "/late/untyped", "/late/foreign"}) {
        EXPECT_EQ(replies[path].result().code(), Result::SUCCESS) << path;
    }
    EXPECT_EQ(replies["/late/none"].result().code(), Result::NO_SUCH_PATH);
    EXPECT_EQ(replies["/late/none"].result().what(), "No handler");
    std::lock_guard guard(mutex);
    // The text set before the messages were held arrives unchanged, read as the type of the route
    // that came later.
    EXPECT_EQ(seen["/late/typed"], "Result x");
    EXPECT_EQ(seen["/late/untyped"], "nothing, no payload");
    // The members of a Result do not fit Routes, so the handler still runs but finds no payload at
    // all.
    EXPECT_EQ(seen["/late/foreign"], "nothing, no payload");
    // Uses count, as operator[] would add the very entry that is expected to be missing.
    EXPECT_EQ(seen.count("/late/none"), 0u);
    auto const logged = log_messages();
    // Compares only the start of the line, leaving open whatever text may follow it.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](auto const& m) {
        return m.starts_with("Payload for /late/foreign is not a hvx.protocol.Routes: the request goes on without it");
    }));
}

// A client with too many requests unanswered is held from reading; it may
// read again once half of them are answered. Broadcasts count for nothing.
TEST_F(api_server, a_connection_with_too_many_requests_in_flight_is_held_until_they_drain) {
    std::mutex mutex;
    std::vector<std::shared_ptr<request>> waiting;
    routes().add_handler(false, this, Message::GET, "/slow", [&](std::shared_ptr<request> r) {
        std::lock_guard guard(mutex);
        // Keeps each request unanswered, so that it goes on counting as in flight.
        waiting.push_back(r);
        return 0;
    }, nullptr);
    make_server();
    auto c = port.open(0);
    auto const limit = hvx::api::server_channel::max_in_flight;
    auto const resume = hvx::api::server_channel::resume_in_flight;
    // The rest of the test computes with the constants; these two checks make a change of either
    // value show up by itself.
    EXPECT_EQ(limit, 256);
    EXPECT_EQ(resume, 128);
    // If broadcasts counted, these ten would bring the hold at request 247, since 10 + 247 is the
    // first sum above 256.
    for (int i = 0; i < 10; ++i) port.data(c, wire(make_message(Message::BROADCAST, "/nobody/listens")) + "\n");
    for (int i = 0; i < limit; ++i) port.data(c, get("/slow", std::to_string(i)) + "\n");
    // 256 requests are in flight, and the connection is held only above that number.
    EXPECT_TRUE(c->holds().empty()) << "at the limit, not past it";
    // Request 257 is the first past the limit.
    port.data(c, get("/slow", "over") + "\n");
    EXPECT_EQ(c->holds(), std::vector<bool>{true});

    auto answer = [&](int count) {
        for (int i = 0; i < count; ++i) {
            std::shared_ptr<request> r;
            {
                std::lock_guard guard(mutex);
                // Takes the newest request first; only the number of open requests matters, not
                // which of them are answered.
                r = waiting.back();
                waiting.pop_back();
            }
            // Completed after the lock is released, which covers the vector alone.
            r->complete_success();
        }
    };
    // That is 257 - 128 - 1 = 128 answers, which leave 129 in flight, one above the mark for
    // reading on.
    answer(limit + 1 - resume - 1);
    EXPECT_EQ(c->holds(), std::vector<bool>{true}) << "one answer short of the mark";
    // Leaves exactly 128 in flight, where the hold is lifted.
    answer(1);
    EXPECT_EQ(c->holds(), (std::vector<bool>{true, false}));
    // Answers the last 128; the connection already reads again, so no further change may be
    // recorded.
    answer(resume);
    EXPECT_EQ(c->holds(), (std::vector<bool>{true, false}));
    // The greeting and 257 replies make 258, that is the limit plus two; the broadcasts got no
    // answer.
    EXPECT_TRUE(port.wait_sent(c, static_cast<std::size_t>(limit) + 2));
}

}  // namespace
