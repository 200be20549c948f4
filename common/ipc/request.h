// One routed message together with its outcome: handlers, worker threads and
// IPC endpoints complete it exactly once with a result code and a payload.
#pragma once

#include "proto/hvx/protocol/message.pb.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace google::protobuf {
class Message;
}

namespace hvx::router {

class request {
public:
    // What a route handler and every completion operation return (always 0:
    // nobody looks at it, it only gives every handler one shape).
    using status = int;
    using handler_function = std::function<status(std::shared_ptr<request>)>;
    using reply_function = std::function<void(std::shared_ptr<request>)>;

    virtual ~request() = default;

    virtual std::uint64_t id() const = 0;
    // The request's own copy of the routed message, result and payload included.
    // Stable once the request is completed; before that only its handler may read it.
    virtual hvx::protocol::Message const& message() const = 0;
    virtual handler_function handler() const = 0;
    virtual std::uint32_t token() const = 0;
    // The user id of the process that sent the message, as its transport
    // checked it for that very message; none for the process's own messages
    // and for transports that cannot tell. Routes may hold against it.
    virtual std::optional<std::uint32_t> sender_uid() const = 0;
    // True when the process itself or a peer process it trusts sent the message;
    // false for a user-interface session's.
    virtual bool from_trusted_sender() const = 0;
    virtual bool is_get() const = 0;
    virtual bool is_set() const = 0;
    virtual bool is_remove() const = 0;
    virtual bool is_subscribe() const = 0;
    virtual bool is_broadcast() const = 0;
    virtual std::string path() const = 0;
    // False for a failed request; otherwise unpacks the payload and tells
    // whether it held the given message's type.
    virtual bool get_payload(google::protobuf::Message& out) const = 0;
    // "[VERB /path]"
    virtual std::string to_string() const = 0;
    virtual status complete_success(google::protobuf::Message const& payload) = 0;
    virtual status complete_success() = 0;
    virtual status complete(hvx::protocol::Result::Code code, std::string const& text) = 0;
    // Takes the reply's payload, code and text.
    virtual status complete_with_reply(hvx::protocol::Message const& reply) = 0;
    // Puts the request under the router's watchdog unless it is completed.
    virtual status watch() = 0;
    // Blocks until completed; true when the code is SUCCESS. Never call it on
    // the thread that has to complete the request.
    virtual bool wait() = 0;

    bool completed() const { return completed_.load(std::memory_order_acquire); }

protected:
    std::atomic<bool> completed_{false};
};

}  // namespace hvx::router
