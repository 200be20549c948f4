// Message ids and waiting requests of an IPC endpoint, and the send queue.
#include "common/ipc/message_protocol.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/send_queue.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/ipc/transfer_control.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace hvx::ipc_testing;
using hvx::router::request;
using hvx::router::transfer_control;

// Requests as the router hands them to an endpoint: no handler of their own.
class transfer : public router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        auto ep = std::make_unique<hvx::router::remote_routes>();
        ep->endpoint = &endpoint;
        ep->prefixes = {"/internal/elevated"};
        for (auto const* path : {"/internal/elevated/a", "/internal/elevated/b"}) {
            auto* route = ep->routes.add_route();
            route->set_verb(Message::SET);
            route->set_path(path);
        }
        routes().add_remote_routes(std::move(ep));
    }

    std::shared_ptr<request> forwarded(std::string const& path = "/internal/elevated/a",
                                       request::reply_function reply = nullptr) {
        routes().push(make_message(Message::SET, path), std::move(reply), true);
        auto r = endpoint.last;
        endpoint.last.reset();
        return r;
    }

    // Sends what it is given through the transfer control, as the IPC endpoint does.
    struct sending_endpoint : hvx::router::remote_endpoint {
        void forward_request(std::shared_ptr<request> r) override {
            last = r;
            std::string text;
            if (control->send(r, text)) texts.push_back(text);
        }
        transfer_control* control = nullptr;
        std::shared_ptr<request> last;
        std::vector<std::string> texts;
    };

    Message reply_for(std::string const& id, Result::Code code, std::string const& what) {
        Message reply;
        reply.set_msg_id(id);
        reply.mutable_result()->set_code(code);
        reply.mutable_result()->set_what(what);
        return reply;
    }

    Message decoded(std::string const& text) {
        Message m;
        EXPECT_TRUE(hvx::util::protobuf::from_json_text(text, m, true));
        return m;
    }

    transfer_control control;
    sending_endpoint endpoint;
};

TEST_F(transfer, message_ids_count_from_one_and_are_never_repeated_after_fail_all) {
    endpoint.control = &control;
    control.set_peer("updater");
    auto first = forwarded();
    auto second = forwarded();
    ASSERT_EQ(endpoint.texts.size(), 2u);
    EXPECT_EQ(decoded(endpoint.texts[0]).msg_id(), "1");
    EXPECT_EQ(decoded(endpoint.texts[1]).msg_id(), "2");
    EXPECT_EQ(decoded(endpoint.texts[0]).origin(), "backend");
    // The request keeps its own message; only the text carries the id.
    EXPECT_EQ(first->message().msg_id(), "");

    control.fail_all();
    for (auto const& r : {first, second}) EXPECT_EQ(r->message().result().code(), Result::UNREACHABLE);

    // Forgotten peer: refused until it is set again.
    auto refused = forwarded();
    EXPECT_EQ(refused->message().result().code(), Result::CANCELLED);
    control.set_peer("updater");
    forwarded();
    ASSERT_EQ(endpoint.texts.size(), 3u);
    EXPECT_EQ(decoded(endpoint.texts[2]).msg_id(), "3");
}

TEST_F(transfer, sending_before_the_peer_is_known_cancels_without_text) {
    endpoint.control = &control;
    auto r = forwarded();
    EXPECT_EQ(r->message().result().code(), Result::CANCELLED);
    EXPECT_TRUE(endpoint.texts.empty());
    EXPECT_EQ(count_log("[transfer_control] Not initialized"), 1);
}

TEST_F(transfer, a_reply_completes_the_request_with_its_id_and_others_are_logged) {
    endpoint.control = &control;
    control.set_peer("updater");
    forwarded();
    forwarded();
    forwarded();
    auto fourth = forwarded();
    control.complete(5, reply_for("5", Result::SUCCESS, ""));
    EXPECT_EQ(count_log("[transfer_control] Received message [5], but there's no request pending for it!"), 1);
    EXPECT_FALSE(fourth->completed());

    Message reply = reply_for("4", Result::FAULTED, "disk full");
    hvx::protocol::Routes payload;
    payload.add_route()->set_path("/x");
    reply.mutable_payload()->PackFrom(payload);
    control.complete(4, reply);
    EXPECT_EQ(fourth->message().result().code(), Result::FAULTED);
    EXPECT_EQ(fourth->message().result().what(), "disk full");
    EXPECT_TRUE(fourth->message().payload().Is<hvx::protocol::Routes>());
}

TEST_F(transfer, a_broadcast_that_came_from_the_peer_is_not_sent_back) {
    control.set_peer("updater");
    routes().add_handler(false, nullptr, Message::SUBSCRIBE, "/device_monitor/changed",
                         [&](std::shared_ptr<request> r) {
                             std::string text;
                             EXPECT_FALSE(control.send(r, text));
                             EXPECT_TRUE(text.empty());
                             return 0;
                         },
                         nullptr);
    auto m = make_message(Message::BROADCAST, "/device_monitor/changed");
    m.set_origin("updater");
    auto r = routes().push(m, nullptr, true);
    EXPECT_EQ(r->message().result().code(), Result::SUCCESS);
    EXPECT_EQ(count_log("[transfer_control] Stopping broadcast for [BROADCAST /device_monitor/changed]"), 1);
}

TEST_F(transfer, a_reply_callback_may_send_the_next_request_through_the_same_control) {
    endpoint.control = &control;
    control.set_peer("updater");
    std::shared_ptr<request> next;
    auto first = forwarded("/internal/elevated/a", [&](std::shared_ptr<request>) {
        routes().push(make_message(Message::SET, "/internal/elevated/b"), nullptr, true);
        next = endpoint.last;
    });
    within_deadline([&] { control.complete(1, reply_for("1", Result::SUCCESS, "")); });
    ASSERT_TRUE(next);
    EXPECT_EQ(decoded(endpoint.texts.back()).msg_id(), "2");
    within_deadline([&] { control.fail_all(); });
    EXPECT_EQ(next->message().result().code(), Result::UNREACHABLE);
}

// --- send queue ------------------------------------------------------------------

TEST(send_queue, texts_pushed_from_two_threads_are_written_whole_and_in_each_thread_order) {
    std::mutex mutex;
    std::vector<std::string> written;
    {
        hvx::ipc::send_queue queue([&](std::weak_ptr<hvx::ipc::generic_connection>, std::string const& text) {
            std::lock_guard guard(mutex);
            written.push_back(text);
        });
        auto pusher = [&queue](char tag) {
            for (int i = 0; i < 500; ++i) queue.push({}, std::string(1, tag) + std::to_string(i));
        };
        std::thread a(pusher, 'a');
        std::thread b(pusher, 'b');
        a.join();
        b.join();
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(mutex);
            return written.size() == 1000;
        }));
    }
    int next_a = 0;
    int next_b = 0;
    for (auto const& text : written) {
        auto& next = text[0] == 'a' ? next_a : next_b;
        EXPECT_EQ(text.substr(1), std::to_string(next));
        ++next;
    }
}

TEST(send_queue, the_connection_is_passed_through_to_the_send_function) {
    auto connection = std::make_shared<hvx::ipc::generic_connection>();
    std::promise<std::shared_ptr<hvx::ipc::generic_connection>> seen;
    hvx::ipc::send_queue queue([&](std::weak_ptr<hvx::ipc::generic_connection> c, std::string const&) {
        seen.set_value(c.lock());
    });
    queue.push(connection, "x");
    EXPECT_EQ(seen.get_future().get(), connection);
}

// True when the thread of this process is asleep in the kernel (state S).
bool thread_sleeps(pid_t thread_id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread_id) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto const name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

TEST(send_queue, destruction_drops_queued_texts_after_the_writer_stopped) {
    std::promise<void> first_taken;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> sent{0};
    auto queue = std::make_unique<hvx::ipc::send_queue>(
        [&](std::weak_ptr<hvx::ipc::generic_connection>, std::string const& text) {
            if (sent++ == 0) {
                first_taken.set_value();
                released.wait();
            }
        });
    queue->push({}, "first");
    first_taken.get_future().wait();
    queue->push({}, "second");
    queue->push({}, "third");
    std::atomic<pid_t> destroyer_id{0};
    std::thread destroyer([&] {
        destroyer_id = ::gettid();
        queue.reset();
    });
    // The destructor sets its stop flag before it waits for the writer: the
    // writer is let go only once the destroying thread sleeps in that wait.
    EXPECT_TRUE(eventually([&] { return destroyer_id != 0 && thread_sleeps(destroyer_id); }));
    release.set_value();
    destroyer.join();
    EXPECT_EQ(sent.load(), 1);
}

}  // namespace
