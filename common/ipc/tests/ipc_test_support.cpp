// A process as the router tests need it.
#include "common/ipc/tests/ipc_test_support.h"

#include "common/util/main_runloop.h"

#include <cstdio>
#include <cstdlib>

namespace hvx::ipc_testing {

Message make_message(Message::Verb verb, std::string const& path) {
    Message m;
    m.set_verb(verb);
    m.set_path(path);
    return m;
}

Message make_message(Message::Verb verb, std::string const& path, google::protobuf::Message const& payload) {
    auto m = make_message(verb, path);
    m.mutable_payload()->PackFrom(payload);
    return m;
}

void within_deadline(std::function<void()> const& function, std::chrono::seconds limit) {
    // The task stores an exception thrown by the function in its future, and done.get() at the end
    // throws it again on the calling thread. The worker is joined first, since destroying a
    // joinable std::thread terminates the program.
    std::packaged_task<void()> task(function);
    auto done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the call did not return within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers, which might wait for locks the stuck call
        // still holds. It need not flush streams either, so the message is flushed before it.
        std::_Exit(3);
    }
    worker.join();
    done.get();
}

void router_test::SetUp() {
    cadro_root_test::SetUp();
    log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs", true);
    auto* loop = hvx::util::main_runloop::create();
    loop->prepare(false);
    std::promise<std::thread::id> started;
    main_thread_ = std::thread([loop, &started] {
        started.set_value(std::this_thread::get_id());
        loop->run();
    });
    // Waits for the loop thread to report its id, so main_thread_id_ is set before a test body can
    // compare against it.
    main_thread_id_ = started.get_future().get();
    make_router("backend", true, false);
}

void router_test::TearDown() {
    // Work the test has posted runs while the router still exists. The thread is joined before the
    // run loop is released, because until then it is inside run() on a raw pointer to that loop.
    drain_main_loop();
    hvx::router::router::release();
    hvx::util::main_runloop::instance()->stop();
    main_thread_.join();
    hvx::util::main_runloop::release();
    log_.reset();
    cadro_root_test::TearDown();
}

void router_test::make_router(std::string const& name, bool protect_internal, bool serve_remote_routes,
                              std::chrono::milliseconds watchdog_period) {
    hvx::router::router::release();
    hvx::router::router::create(name, protect_internal, serve_remote_routes, watchdog_period);
}

void router_test::drain_main_loop() {
    std::promise<void> done;
    // The marker task queues behind what was posted earlier. Waiting for it on the loop's own
    // thread, or while hold_main_loop holds the loop, would block.
    hvx::util::main_runloop::instance()->post([&done] { done.set_value(); });
    done.get_future().wait();
}

std::function<void()> router_test::hold_main_loop() {
    // Both promises are shared because the posted task and the returned function outlive this
    // call. Call the returned function once: a second set_value throws std::future_error.
    auto release = std::make_shared<std::promise<void>>();
    auto held = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    hvx::util::main_runloop::instance()->post([held, released] {
        held->set_value();
        released.wait();
    });
    // Returns when the loop is already inside the holding task, so work posted from here on waits
    // for the release.
    held->get_future().wait();
    return [release] { release->set_value(); };
}

std::vector<std::string> router_test::log_messages() { return log_->messages(); }

int router_test::count_log(std::string const& text) {
    int n = 0;
    for (auto const& m : log_->messages()) n += m == text ? 1 : 0;
    return n;
}

hvx::router::request::reply_function reply_recorder::callback() {
    // The callback captures this, so the recorder must outlive the requests that hold it. Both
    // vectors grow under one lock: replies[i] arrived on threads[i].
    return [this](std::shared_ptr<hvx::router::request> r) {
        std::lock_guard guard(mutex);
        replies.push_back(std::move(r));
        threads.push_back(std::this_thread::get_id());
    };
}

std::size_t reply_recorder::count() {
    std::lock_guard guard(mutex);
    return replies.size();
}

broadcast_log::broadcast_log(std::vector<std::string> paths) {
    auto* r = hvx::router::router::instance();
    for (auto const& path : paths) {
        tokens_.push_back(r->add_handler(false, this, Message::SUBSCRIBE, path,
                                         [this](std::shared_ptr<hvx::router::request> request) {
                                             {
                                                 // The lock ends before complete_success, so replying
                                                 // does not run with mutex_ held.
                                                 std::lock_guard lock(mutex_);
                                                 messages_.push_back(request->message());
                                             }
                                             return request->complete_success();
                                         },
                                         nullptr));
    }
}

broadcast_log::~broadcast_log() {
    if (auto* r = hvx::router::router::instance()) r->remove_handlers(this);
}

std::vector<Message> broadcast_log::of(std::string const& path) {
    std::lock_guard lock(mutex_);
    std::vector<Message> out;
    for (auto const& m : messages_) {
        if (m.path() == path) out.push_back(m);
    }
    return out;
}

bool broadcast_log::wait_for(std::string const& path, std::size_t count, std::chrono::milliseconds limit) {
    return eventually([&] { return of(path).size() >= count; }, limit);
}

}  // namespace hvx::ipc_testing
