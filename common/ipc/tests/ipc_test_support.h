// A process as the router tests need it: a fresh CADRO_ROOT, a log file to
// read back, a main run loop on its own thread and the router singleton.
#pragma once

#include "common/ipc/router.h"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/message.pb.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hvx::ipc_testing {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::testing::eventually;

Message make_message(Message::Verb verb, std::string const& path);
Message make_message(Message::Verb verb, std::string const& path, google::protobuf::Message const& payload);


// Runs the function on another thread and fails the whole test program when it
// does not return in time: a deadlock must end the run, not hang it.
void within_deadline(std::function<void()> const& function, std::chrono::seconds limit = std::chrono::seconds(10));

class router_test : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the process router; SetUp makes a protected "backend" router.
    void make_router(std::string const& name, bool protect_internal, bool serve_remote_routes,
                     std::chrono::milliseconds watchdog_period = std::chrono::milliseconds(5000));
    hvx::router::router& routes() { return *hvx::router::router::instance(); }

    // Returns once everything posted to the main run loop before has run.
    void drain_main_loop();
    // Holds the main run loop until the returned function is called.
    std::function<void()> hold_main_loop();
    std::thread::id main_loop_thread() const { return main_thread_id_; }

    // Log message texts (without tag, time and thread id) equal to the text.
    int count_log(std::string const& text);
    std::vector<std::string> log_messages();

    std::unique_ptr<hvx::testing::log_capture> log_;

private:
    std::thread main_thread_;
    std::thread::id main_thread_id_;
};

// Keeps every reply a request gets.
struct reply_recorder {
    std::vector<std::shared_ptr<hvx::router::request>> replies;
    std::vector<std::thread::id> threads;
    std::mutex mutex;

    hvx::router::request::reply_function callback();
    std::size_t count();
};

// Keeps every broadcast of the paths, with its payload, for its life.
class broadcast_log {
public:
    explicit broadcast_log(std::vector<std::string> paths);
    ~broadcast_log();
    broadcast_log(broadcast_log const&) = delete;
    broadcast_log& operator=(broadcast_log const&) = delete;

    std::vector<Message> of(std::string const& path);
    std::size_t count(std::string const& path) { return of(path).size(); }
    // The payloads of the path's broadcasts that hold a T, in order.
    template <class T>
    std::vector<T> payloads(std::string const& path) {
        std::vector<T> out;
        for (auto const& m : of(path)) {
            T value;
            if (m.payload().UnpackTo(&value)) out.push_back(value);
        }
        return out;
    }
    // Waits until the path has had at least count broadcasts.
    bool wait_for(std::string const& path, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<std::uint32_t> tokens_;
};

}  // namespace hvx::ipc_testing
