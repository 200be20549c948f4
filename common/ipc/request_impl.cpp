// The one implementation of a routed request.
#include "common/ipc/request_impl.h"

#include "common/ipc/router.h"
#include "common/ipc/router_watchdog.h"
#include "common/util/log.h"

#include <exception>

namespace hvx::router {

namespace {

// Shared by every request of the process; the atomic increment gives requests made on different
// threads different ids, beginning with 0.
std::atomic<std::uint64_t> next_request_id{0};

using hvx::protocol::Message;
using hvx::protocol::Result;

}  // namespace

std::shared_ptr<request_impl> request_impl::create(handler_function handler, std::uint32_t token,
                                                   Message message, reply_function reply,
                                                   std::optional<std::uint32_t> sender_uid) {
    auto r = std::make_shared<request_impl>(std::move(handler), token, std::move(message), std::move(reply),
                                            sender_uid);
    // self_ can be set only once the shared pointer exists. A request built without this step
    // would skip its reply callback and could not be watched, as finish() and watch() both need
    // self_.
    r->self_ = r;
    return r;
}

request_impl::request_impl(handler_function handler, std::uint32_t token, Message message,
                           reply_function reply, std::optional<std::uint32_t> sender_uid)
    : id_(next_request_id.fetch_add(1)),
      message_(std::move(message)),
      handler_(std::move(handler)),
      token_(token),
      sender_uid_(sender_uid),
      reply_(std::move(reply)) {}

bool request_impl::is_get() const { return message_.verb() == Message::GET; }
bool request_impl::is_set() const { return message_.verb() == Message::SET; }
bool request_impl::is_remove() const { return message_.verb() == Message::REMOVE; }
bool request_impl::is_subscribe() const { return message_.verb() == Message::SUBSCRIBE; }
bool request_impl::is_broadcast() const { return message_.verb() == Message::BROADCAST; }

std::string request_impl::to_string() const {
    auto const& verb = Message::Verb_Name(message_.verb());
    std::string out;
    // The 3 covers the brackets and the space: GET and "/routes" need 3 + 7 + 3 = 13 characters.
    out.reserve(verb.size() + message_.path().size() + 3);
    out += '[';
    // Verb_Name() gives an empty string for a number the enumeration does not know.
    out += verb.empty() ? std::string("INVALID") : verb;
    out += ' ';
    out += message_.path();
    out += ']';
    return out;
}

bool request_impl::get_payload(google::protobuf::Message& out) const {
    std::lock_guard guard(lock_);
    // The sign of the code alone marks a failure. UnpackTo() then returns false when the payload
    // holds another type.
    if (message_.result().code() < 0) return false;
    return message_.payload().UnpackTo(&out);
}

request::status request_impl::complete_success(google::protobuf::Message const& payload) {
    std::unique_lock guard(lock_);
    // Packing first would let a late second completion overwrite the payload
    // of the first; finish() refuses it with the payload untouched.
    if (!completed()) message_.mutable_payload()->PackFrom(payload);
    // The lock travels into finish(), so no other completion can slip in between storing the
    // payload and storing the result.
    return finish(std::move(guard), Result::SUCCESS, std::string());
}

request::status request_impl::complete_success() {
    return complete(Result::SUCCESS, std::string());
}

request::status request_impl::complete(Result::Code code, std::string const& text) {
    return finish(std::unique_lock(lock_), code, text);
}

request::status request_impl::complete_with_reply(Message const& reply) {
    std::unique_lock guard(lock_);
    if (!completed()) *message_.mutable_payload() = reply.payload();
    // A reply without a result becomes INVALID, which finish() logs and turns down, leaving
    // completed() false.
    auto const code = reply.has_result() ? reply.result().code() : Result::INVALID;
    return finish(std::move(guard), code, reply.has_result() ? reply.result().what() : std::string());
}

// Every completion ends here with lock_ already held. The result is stored first, then completed_
// is raised, the lock released, the watchdog told, the reply called and last of all the waiters
// woken, so wait() returns only after the reply callback has run.
request::status request_impl::finish(std::unique_lock<std::mutex> guard, Result::Code code,
                                     std::string const& text) {
    if (completed()) {
        auto const stored = static_cast<unsigned>(message_.result().code());
        guard.unlock();
        hvx::util::log_warn("Request (%s) has completed already (code 0x%08x). Do NOT call complete_* on it again!\n",
                            to_string().c_str(), stored);
        return 0;
    }
    if (code == Result::INVALID) {
        guard.unlock();
        hvx::util::log_error("Request (%s): Cannot complete with code INVALID!\n", to_string().c_str());
        return 0;
    }
    if (code != Result::SUCCESS) {
        hvx::util::log_warn("Request (%s) failed with %08x: %s\n", to_string().c_str(),
                            static_cast<unsigned>(code), text.c_str());
    }
    auto* result = message_.mutable_result();
    result->set_code(code);
    // An empty text is the field's default: nothing to store (a success).
    if (text.empty()) {
        result->clear_what();
    } else {
        result->set_what(text);
    }
    // Pairs with the acquire load in completed(): a thread that sees true also sees the result and
    // payload written before.
    completed_.store(true, std::memory_order_release);
    auto const watchdog = watchdog_;
    // The callback runs once; dropping it afterwards frees what it captured.
    auto reply = std::move(reply_);
    // A moved-from std::function has an unspecified value, hence the explicit reset.
    reply_ = nullptr;
    guard.unlock();

    // This strong reference keeps the request alive to the end of the function, even if the reply
    // callback drops the last other one; done_ is still touched below.
    auto self = self_.lock();
    if (auto held = watchdog.lock(); held && self) held->unwatch_request(self);
    if (reply && self) {
        try {
            // Runs without lock_, so the callback may call get_payload(). It must not call wait()
            // on this request, because done_ is set only after it returns.
            reply(self);
        } catch (std::exception const& e) {
            hvx::util::log_error("Request (%s): reply callback failed: %s\n", to_string().c_str(), e.what());
        } catch (...) {
            hvx::util::log_error("Request (%s): reply callback failed\n", to_string().c_str());
        }
    }
    {
        std::lock_guard done_guard(lock_);
        done_ = true;
    }
    done_changed_.notify_all();
    return 0;
}

request::status request_impl::watch() {
    std::lock_guard guard(lock_);
    if (completed()) return 0;
    auto self = self_.lock();
    auto* r = router::instance();
    if (!self || !r) return 0;
    watchdog_ = r->watchdog();
    // Called with lock_ held, so a completion cannot unwatch the request before it has been added:
    // finish() either waits for this lock or has already made completed() true above.
    if (auto held = watchdog_.lock()) held->watch_request(self);
    return 0;
}

bool request_impl::wait() {
    std::unique_lock guard(lock_);
    // The predicate lets a wait that begins after completion return at once and sends spurious
    // wakeups back to sleep.
    done_changed_.wait(guard, [this] { return done_; });
    return message_.result().code() == Result::SUCCESS;
}

}  // namespace hvx::router
