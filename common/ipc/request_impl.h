// The one implementation of a routed request. Only the router creates them.
#pragma once

#include "common/ipc/request.h"

#include <condition_variable>
#include <mutex>

namespace hvx::router {

class router_watchdog;

class request_impl final : public request {
public:
    static std::shared_ptr<request_impl> create(handler_function handler, std::uint32_t token,
                                                hvx::protocol::Message message, reply_function reply,
                                                std::optional<std::uint32_t> sender_uid = std::nullopt);

    request_impl(handler_function handler, std::uint32_t token, hvx::protocol::Message message,
                 reply_function reply, std::optional<std::uint32_t> sender_uid = std::nullopt);

    std::uint64_t id() const override { return id_; }
    hvx::protocol::Message const& message() const override { return message_; }
    handler_function handler() const override { return handler_; }
    std::uint32_t token() const override { return token_; }
    std::optional<std::uint32_t> sender_uid() const override { return sender_uid_; }
    bool from_trusted_sender() const override { return trusted_; }
    // The router marks what a trusted sender pushed, before any handler sees it.
    void mark_trusted() { trusted_ = true; }
    bool is_get() const override;
    bool is_set() const override;
    bool is_remove() const override;
    bool is_subscribe() const override;
    bool is_broadcast() const override;
    std::string path() const override { return message_.path(); }
    bool get_payload(google::protobuf::Message& out) const override;
    std::string to_string() const override;
    status complete_success(google::protobuf::Message const& payload) override;
    status complete_success() override;
    status complete(hvx::protocol::Result::Code code, std::string const& text) override;
    status complete_with_reply(hvx::protocol::Message const& reply) override;
    status watch() override;
    bool wait() override;

private:
    status finish(std::unique_lock<std::mutex> lock, hvx::protocol::Result::Code code, std::string const& text);

    std::weak_ptr<request_impl> self_;
    mutable std::mutex lock_;
    // Set under lock_ once the reply callback has run; any number of waiters
    // (and a second wait) block on it. Not a promise: setting one makes a
    // system call on every request, waited for or not.
    bool done_ = false;
    std::condition_variable done_changed_;
    std::uint64_t const id_;
    hvx::protocol::Message message_;
    handler_function const handler_;
    std::uint32_t const token_;
    std::optional<std::uint32_t> const sender_uid_;
    reply_function reply_;
    // The watchdog of the router that watches it, held weakly: the completion
    // reaches it even while that router is being destroyed on another thread.
    std::weak_ptr<router_watchdog> watchdog_;
    bool trusted_ = false;
};

}  // namespace hvx::router
