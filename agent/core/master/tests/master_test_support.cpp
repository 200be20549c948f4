// The master endpoints' test process; see master_test_support.h.
#include "agent/core/master/tests/master_test_support.h"

#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/main_runloop.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace hvx::master_testing {

// Sets up the process state that the master endpoint tests share, and pushes their messages
// through the router. SetUp builds the router base, then the feature flags, then the settings
// stores, and TearDown undoes them in reverse. The call functions push and wait, while the send
// functions only push. Work for the main run loop is posted there and waited for, with its
// exceptions carried back. The recorder subscribes to a path and keeps a copy of each message
// under a mutex.
hvx::protocol::util::StringValue string_value(std::string text) {
    hvx::protocol::util::StringValue value;
    value.set_value(std::move(text));
    return value;
}

void master_test::SetUp() {
    router_test::SetUp();
    hvx::features::create();
    reload_stores();
}

void master_test::TearDown() {
    // What is still queued on the main loop gets to run while the stores and flags exist.
    drain_main_loop();
    hvx::admin_settings::release();
    hvx::encrypted_settings::release();
    hvx::cleartext_settings::release();
    hvx::features::release();
    router_test::TearDown();
}

void master_test::set_features(std::string const& text) {
    // The file has to be in place before create(), which loads the flags anew.
    hvx::testing::write_file(hvx::util::paths::features_file(), text);
    hvx::features::release();
    hvx::features::create();
}

void master_test::reload_stores() {
    // Stores go in the reverse of the order they are made in. SetUp comes through here too, before
    // the test has made any store.
    hvx::admin_settings::release();
    hvx::encrypted_settings::release();
    hvx::cleartext_settings::release();
    hvx::cleartext_settings::create();
    hvx::encrypted_settings::create();
    hvx::admin_settings::create();
}

void master_test::set_admin_policy(std::string const& json_text) {
    hvx::testing::write_file(hvx::util::paths::admin_policy_file(), json_text);
    reload_stores();
}

std::shared_ptr<hvx::router::request> master_test::send(Message::Verb verb, std::string const& path) {
    return routes().push(hvx::ipc_testing::make_message(verb, path), nullptr, false);
}

std::shared_ptr<hvx::router::request> master_test::send(Message::Verb verb, std::string const& path,
                                                        google::protobuf::Message const& payload) {
    return routes().push(hvx::ipc_testing::make_message(verb, path, payload), nullptr, false);
}

std::shared_ptr<hvx::router::request> master_test::call(Message::Verb verb, std::string const& path) {
    auto r = send(verb, path);
    // A null request is passed on without a wait. code() and what() dereference theirs, so they
    // need one that is not null.
    if (r) r->wait();
    return r;
}

std::shared_ptr<hvx::router::request> master_test::call(Message::Verb verb, std::string const& path,
                                                        google::protobuf::Message const& payload) {
    auto r = send(verb, path, payload);
    if (r) r->wait();
    return r;
}

std::shared_ptr<hvx::router::request> master_test::call_internal(Message::Verb verb, std::string const& path) {
    auto r = routes().push(hvx::ipc_testing::make_message(verb, path), nullptr, true);
    if (r) r->wait();
    return r;
}

std::shared_ptr<hvx::router::request> master_test::call_internal(Message::Verb verb, std::string const& path,
                                                                 google::protobuf::Message const& payload) {
    auto r = routes().push(hvx::ipc_testing::make_message(verb, path, payload), nullptr, true);
    if (r) r->wait();
    return r;
}

Result::Code master_test::code(std::shared_ptr<hvx::router::request> const& r) {
    return r->message().result().code();
}

std::string master_test::what(std::shared_ptr<hvx::router::request> const& r) { return r->message().result().what(); }

std::vector<std::string> master_test::listed_paths(Message::Verb verb) {
    // One listing holds the routes of all verbs, so the message is a GET whichever verb is asked
    // for, and the loop below filters.
    auto r = routes().push(hvx::ipc_testing::make_message(Message::GET, "/routes"), nullptr, true);
    r->wait();
    hvx::protocol::Routes listing;
    r->get_payload(listing);
    std::vector<std::string> out;
    for (auto const& route : listing.route()) {
        if (route.verb() == verb) out.push_back(route.path());
    }
    return out;
}

std::string master_test::settings_json() {
    return hvx::testing::read_file(hvx::util::paths::cleartext_settings_file());
}

void master_test::on_main_loop(std::function<void()> const& function) {
    std::promise<void> done;
    // The task refers to locals of this call, which holds because the call blocks until the
    // promise is set. Call it from a thread other than the main loop's, since the wait blocks the
    // caller.
    hvx::util::main_runloop::instance()->post([&] {
        try {
            function();
            done.set_value();
        } catch (...) {
            // The exception is rethrown by get() on the calling thread instead of leaving the task
            // on the loop.
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

broadcast_recorder::broadcast_recorder(std::string const& path) {
    token_ = hvx::router::router::instance()->add_handler(
        false, this, Message::SUBSCRIBE, path,
        [this](std::shared_ptr<hvx::router::request> r) {
            {
                // The lock covers only the copy and is released before the request is completed.
                std::lock_guard guard(mutex_);
                messages_.push_back(r->message());
            }
            return r->complete_success();
        },
        nullptr);
}

broadcast_recorder::~broadcast_recorder() {
    // The router may be gone before the recorder, and then there is no handler left to remove.
    if (auto* r = hvx::router::router::instance()) r->remove_handler(token_);
}

std::vector<Message> broadcast_recorder::messages() {
    std::lock_guard guard(mutex_);
    // Returns a copy made under the lock, so a test can index it while more messages arrive.
    return messages_;
}

std::size_t broadcast_recorder::count() {
    std::lock_guard guard(mutex_);
    return messages_.size();
}

bool broadcast_recorder::wait_for(std::size_t n) {
    // Takes the lock anew for each look at the count, so the handler can add messages in between.
    // False means the wait gave up.
    return hvx::ipc_testing::eventually([&] { return count() >= n; });
}

}  // namespace hvx::master_testing
