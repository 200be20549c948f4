// See route_recorder.h.
#include "agent/actions/tests/route_recorder.h"

#include "common/testing/cadro_root_test.h"

namespace hvx::actions_testing {

using hvx::protocol::Message;

route_recorder::route_recorder(std::vector<std::string> const& set_paths,
                               std::vector<std::string> const& broadcast_paths) {
    // The router instance is dereferenced unchecked, so a test must have the router up before it
    // builds a recorder.
    auto& r = *hvx::router::router::instance();
    for (auto const& path : set_paths) {
        r.add_handler(false, this, Message::SET, path, [this](auto req) { return record(req); }, nullptr);
    }
    for (auto const& path : broadcast_paths) {
        // The first call only declares the path, with no handler; the SUBSCRIBE handler is what
        // feeds broadcasts into record().
        r.add_handler(false, this, Message::BROADCAST, path, nullptr, nullptr);
        r.add_handler(false, this, Message::SUBSCRIBE, path, [this](auto req) { return record(req); }, nullptr);
    }
}

route_recorder::~route_recorder() {
    // The handlers capture this, so they have to go before the members do.
    if (auto* r = hvx::router::router::instance()) r->remove_handlers(this);
}

hvx::router::request::status route_recorder::record(std::shared_ptr<hvx::router::request> const& r) {
    {
        // The lock covers just the append, so completing the request runs without it.
        std::lock_guard lock(mutex_);
        messages_.push_back(r->message());
    }
    return r->complete_success();
}

std::vector<std::string> route_recorder::seen() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (auto const& m : messages_) lines.push_back(Message::Verb_Name(m.verb()) + " " + m.path());
    return lines;
}

std::vector<hvx::protocol::Message> route_recorder::messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool route_recorder::wait_for(std::size_t n, std::chrono::milliseconds limit) {
    return hvx::testing::eventually(
        [&] {
            // Taken anew for each check, so record() can append between two checks. SETs and
            // broadcasts count together, and more than n also passes.
            std::lock_guard lock(mutex_);
            return messages_.size() >= n;
        },
        limit);
}

}  // namespace hvx::actions_testing
