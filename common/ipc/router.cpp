// The process's route table and dispatcher.
#include "common/ipc/router.h"

#include "common/ipc/call_gate.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/request_impl.h"
#include "common/ipc/route_paths.h"
#include "common/util/log.h"
#include "common/util/look_for_work.h"
#include "common/util/main_runloop.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace hvx::router {

namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;

// The prefix ends in a slash, so "/internal" and "/internals/x" do not count, while
// "/internal/session_end" does.
bool is_internal(std::string_view path) { return path.starts_with(paths::internal_prefix); }

// A path belongs to a prefix when it is the prefix or continues it with "/".
bool belongs_to(std::string_view path, std::string_view prefix) {
    if (path == prefix) return true;
    // The size check comes first to keep the index in range. With prefix "/dev/1" (6 characters),
    // "/dev/1/name" has its slash at index 6 and belongs; "/dev/12" has a "2" there and does not.
    // A prefix written with a trailing slash would need a second slash in the path.
    return prefix.size() < path.size() && path[prefix.size()] == '/' && path.starts_with(prefix);
}

// One row of the route table. SUBSCRIBE rows receive broadcasts; BROADCAST rows are declarations
// for the route listing, and push() never picks them.
struct handler_entry {
    std::uint32_t token = 0;
    Message::Verb verb = Message::INVALID;
    std::string path;
    // Only compared, never dereferenced; it is the key remove_handlers() goes by.
    void const* owner = nullptr;
    bool queued = false;
    // Queued, but run at once while the main run loop has nothing of the router's to do.
    bool off_main_loop_when_idle = false;
    request::handler_function handler;
    // Serves as a factory through New() and as the source of the type name. It may be null: the
    // listing then shows no payload type and create_payload() returns null.
    std::shared_ptr<google::protobuf::Message> prototype;
    // The route listing's example of the payload: the prototype's empty
    // message as indented JSON, printed once when the route is added.
    std::string example_json;
    // Shared, because a running call and a thread waiting in remove_where() still use the gate
    // after the row is erased.
    std::shared_ptr<call_gate> gate = std::make_shared<call_gate>();
};

struct remote_entry {
    std::unique_ptr<remote_routes> routes;
    std::shared_ptr<call_gate> gate = std::make_shared<call_gate>();
};

// A handler call decided under the router's lock and made after it is
// released (at once, or later on the main run loop). The gate is entered on
// the thread that makes the call, while the lock is still held.
struct gated_call {
    // The request carries its own copy of the handler, so a queued call does not point into the
    // table.
    std::shared_ptr<request_impl> request;
    std::shared_ptr<call_gate> gate;

    void run() const {
        // Whoever calls run() must have entered the gate under the router's lock beforehand; the
        // scope then spans the handler call.
        call_gate::scope inside(*gate);
        run_handler(request);
    }
};

// Begins at 1 because add_handler() returns 0 for a refused registration, and refused or forwarded
// requests carry token 0.
std::atomic<std::uint32_t> next_token{1};

}  // namespace

// mutex_ guards the remote entries, the table, the pending queue, the running count and the cached
// listing. Methods decide what to do under it and release it before they run handlers, reply
// callbacks or endpoints, or wait on gates. Since the mutex is not recursive, a handler that
// pushes another message would otherwise block itself.
class router_impl {
public:
    router_impl(std::string name, bool protect_internal, std::chrono::milliseconds watchdog_period)
        : name_(std::move(name)),
          protect_internal_(protect_internal),
          watchdog_(std::make_shared<router_watchdog>(watchdog_period)) {}

    // Requests still waiting for the main run loop get an answer instead of
    // leaving their senders waiting forever. The watchdog's passes end with the
    // router; its sets stay until the last request being completed elsewhere
    // has let go of it.
    ~router_impl() {
        std::deque<gated_call> left;
        {
            std::lock_guard guard(mutex_);
            // Swapped out so that no reply callback runs with mutex_ held. These calls have not
            // entered their gates yet, so completing the requests is all that is left to do.
            left.swap(pending_);
        }
        for (auto const& item : left) item.request->complete(Result::CANCELLED, texts::cancelled);
        watchdog_->stop();
    }

    std::shared_ptr<request> push(Message message, request::reply_function reply, bool trusted,
                                  std::optional<std::uint32_t> sender_uid, router::payload_reader const& read_payload);
    std::uint32_t add_handler(bool queued, void const* owner, Message::Verb v, std::string const& path,
                              request::handler_function handler,
                              std::shared_ptr<google::protobuf::Message> prototype,
                              bool off_main_loop_when_idle = false);
    void remove_handler(std::uint32_t token);
    void remove_handlers(void const* owner);
    void add_remote_routes(std::unique_ptr<remote_routes> routes);
    void remove_remote_routes(remote_endpoint const* endpoint);
    std::unique_ptr<google::protobuf::Message> create_payload(Message::Verb v, std::string const& path) const;
    void process_requests();
    request::status list_routes(std::shared_ptr<request> r);

    bool refuses_untrusted(std::string_view path) const { return protect_internal_ && is_internal(path); }

    std::string const name_;
    bool const protect_internal_;
    // Shared so that requests can hold it weakly and reach it from finish() without the router.
    std::shared_ptr<router_watchdog> const watchdog_;

private:
    using table = std::multimap<std::string, std::unique_ptr<handler_entry>, std::less<>>;

    // Removes the entry at it (lock held): queued requests of it are taken
    // out of the pending queue into cancelled, its gate into gates.
    table::iterator erase_entry(table::iterator it, std::vector<std::shared_ptr<request_impl>>& cancelled,
                                std::vector<std::shared_ptr<call_gate>>& gates);
    // Removes the entries that match; true when there was one.
    bool remove_where(std::function<bool(handler_entry const&)> const& matches, bool first_only);
    // Returns null with the lock still held and the message untouched when no remote prefix claims
    // the path. Otherwise the lock has been released, and message and reply have been moved from.
    std::shared_ptr<request> forward(std::unique_lock<std::mutex>& lock, Message& message,
                                     request::reply_function& reply, bool trusted);
    // The caller holds mutex_.
    void queue_request(gated_call item);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<remote_entry>> remotes_;
    // A multimap, as one path can carry several verbs and any number of subscribers. Equal keys
    // keep their insertion order, so subscribers are visited in the order they registered.
    table table_;
    std::deque<gated_call> pending_;
    // Queued requests taken from pending_ whose handler is running.
    int running_queued_ = 0;
    // The last route listing, as the reply that carries it; dropped whenever
    // a route is added or removed.
    std::optional<Message> listing_;
};

namespace {

// Gives a refusal the same shape as any other answer: a request that is already completed.
// complete() runs the reply callback on this thread, so call it only after mutex_ is released.
std::shared_ptr<request> refuse(Message message, request::reply_function reply, Result::Code code,
                                char const* text) {
    auto r = request_impl::create(nullptr, 0, std::move(message), std::move(reply));
    r->complete(code, text);
    return r;
}

}  // namespace

// Returns null only for a broadcast without subscribers, and the last subscriber's request for any
// other delivered broadcast. Remote prefixes are tried before the local table, so a remote claim
// hides a local route on the same path.
std::shared_ptr<request> router_impl::push(Message message, request::reply_function reply, bool trusted,
                                           std::optional<std::uint32_t> sender_uid,
                                           router::payload_reader const& read_payload) {
    // Copied, because the message is moved away before the last use of the verb.
    auto const verb = message.verb();
    if (verb == Message::SUBSCRIBE) {
        hvx::util::log_error("It is NOT valid to send a message with verb 'SUBSCRIBE'\n");
        return refuse(std::move(message), std::move(reply), Result::NO_SUCH_PATH, texts::no_handler);
    }
    if (verb == Message::UNSUBSCRIBE) {
        hvx::util::log_error("ERROR: It is NOT valid to send a message with verb 'UNSUBSCRIBE'\n");
        return refuse(std::move(message), std::move(reply), Result::NO_SUCH_PATH, texts::no_handler);
    }
    // A result field that is present but still INVALID counts as not filled in.
    if (message.has_result() && message.result().code() != Result::INVALID) {
        hvx::util::log_error("ERROR: It is NOT valid to send a message which has the RESULT already filled in\n");
        return refuse(std::move(message), std::move(reply), Result::NO_SUCH_PATH, texts::no_handler);
    }
    // An origin that is already set is kept; only an empty one gets this router's name.
    if (message.origin().empty()) message.set_origin(name_);

    std::unique_lock lock(mutex_);
    // Broadcasts are not forwarded to remote endpoints here; they go to subscribers in the local
    // table.
    if (verb != Message::BROADCAST) {
        if (auto forwarded = forward(lock, message, reply, trusted)) return forwarded;
    }

    // SUBSCRIBE messages were refused above, so subscriber rows can be reached by a broadcast and
    // nothing else.
    auto const wanted = verb == Message::BROADCAST ? Message::SUBSCRIBE : verb;
    auto [first, last] = table_.equal_range(message.path());
    auto matches = [&](table::iterator it) { return it->second->verb == wanted; };
    auto hit = std::find_if(first, last, [&](auto const& e) { return e.second->verb == wanted; });
    if (hit == last) {
        lock.unlock();
        if (verb == Message::BROADCAST) return nullptr;  // nobody listens: no answer
        return refuse(std::move(message), std::move(reply), Result::NO_SUCH_PATH, texts::no_handler);
    }
    // Checked after the lookup: an untrusted sender gets UNAUTHORIZED for an internal route that
    // exists, but NO_SUCH_PATH for one that does not.
    if (!trusted && refuses_untrusted(message.path())) {
        lock.unlock();
        return refuse(std::move(message), std::move(reply), Result::UNAUTHORIZED, texts::unauthorized);
    }
    // A payload read before any route gave its type is read now as the type of the route it
    // meets, which the lock keeps until the request is made: a device's routes may have come
    // back since the text was read.
    if (read_payload && hit->second->prototype) {
        // A fresh instance is filled, since the prototype is shared by every user of the route and
        // has to stay empty. For a broadcast the first subscriber's prototype gives the type.
        std::unique_ptr<google::protobuf::Message> payload(hit->second->prototype->New());
        // When the reader fails, the message goes on with the payload it came with.
        if (read_payload(*payload)) message.mutable_payload()->PackFrom(*payload);
    }

    std::vector<gated_call> calls;
    std::shared_ptr<request_impl> last_request;
    for (auto it = hit; it != last; ++it) {
        if (!matches(it)) continue;
        auto const& entry = *it->second;
        if (verb == Message::BROADCAST) {
            // Every subscriber gets its own request carrying the same message.
            last_request = request_impl::create(entry.handler, entry.token, message, reply, sender_uid);
        } else {
            last_request =
                request_impl::create(entry.handler, entry.token, std::move(message), std::move(reply), sender_uid);
        }
        // Marked before the request reaches the queue or a handler, both of which may read the
        // flag on another thread.
        if (trusted) last_request->mark_trusted();
        // Worked out anew for each subscriber, because the previous one may just have been queued.
        // An empty queue is not enough: the handler taken from it last may still be running.
        bool const idle = pending_.empty() && running_queued_ == 0;
        // A route allowed off the main loop still queues up behind waiting requests. With one
        // request pending, a call for the listing is appended after it; with none pending or
        // running, it is made on the pushing thread.
        if (entry.queued && !(entry.off_main_loop_when_idle && idle)) {
            queue_request({last_request, entry.gate});
        } else {
            // Entering before the lock is released closes the gap to removal: remove_where()
            // either erases the row before this lookup, or finds the gate entered and waits.
            entry.gate->enter();
            calls.push_back({last_request, entry.gate});
        }
        // The message has been moved into the request, so the loop must end here. add_handler()
        // allows one row per path for these verbs, so nothing is passed over.
        if (verb != Message::BROADCAST) break;
    }
    lock.unlock();

    // These handlers run on the caller's thread before push() returns, so the returned request may
    // already be completed.
    for (auto const& call : calls) call.run();
    return last_request;
}

std::shared_ptr<request> router_impl::forward(std::unique_lock<std::mutex>& lock, Message& message,
                                              request::reply_function& reply, bool trusted) {
    // Refers into message, so it is valid only until message is moved from.
    auto const& path = message.path();
    bool remote = false;
    for (auto const& entry : remotes_) {
        for (auto const& prefix : entry->routes->prefixes) {
            // A prefix claims its whole subtree. If "/dev/1" is claimed and only "/dev/1/name" is
            // listed, "/dev/1/size" is refused below and never looked up in the local table.
            if (belongs_to(path, prefix)) remote = true;
        }
    }
    if (!remote) return nullptr;

    std::shared_ptr<remote_entry> target;
    for (auto const& entry : remotes_) {
        auto const& routes = entry->routes->routes.route();
        // Paths must match exactly, but the verb is not compared: a GET and a SET for a listed
        // path both go to the endpoint.
        if (std::any_of(routes.begin(), routes.end(), [&](auto const& r) { return r.path() == path; })) {
            target = entry;
            break;
        }
    }
    if (!target) {
        lock.unlock();
        return refuse(std::move(message), std::move(reply), Result::NO_SUCH_PATH, texts::no_handler);
    }
    if (!trusted && refuses_untrusted(path)) {
        lock.unlock();
        return refuse(std::move(message), std::move(reply), Result::UNAUTHORIZED, texts::unauthorized);
    }
    // No handler and token 0: the endpoint is the one to complete this request, not run_handler().
    auto r = request_impl::create(nullptr, 0, std::move(message), std::move(reply));
    auto* endpoint = target->routes->endpoint;
    // The endpoint is a plain pointer. Entering the gate before unlocking makes
    // remove_remote_routes() wait for this call, so an endpoint has to be removed there before it
    // is destroyed.
    target->gate->enter();
    lock.unlock();

    call_gate::scope inside(*target->gate);
    // An entry without an endpoint still claims its prefixes and appears in the listing; its
    // routes answer UNREACHABLE.
    if (!endpoint) {
        r->complete(Result::UNREACHABLE, std::string());
        return r;
    }
    try {
        endpoint->forward_request(r);
    } catch (std::exception const& e) {
        hvx::util::log_error("forwarding request %s failed: %s\n", r->to_string().c_str(), e.what());
        // The endpoint may have completed the request before it threw; that first result stays.
        if (!r->completed()) r->complete(Result::EXCEPTION, e.what());
    }
    return r;
}

void router_impl::queue_request(gated_call item) {
    pending_.push_back(std::move(item));
    auto* loop = hvx::util::main_runloop::instance();
    if (!loop) {
        // The item was moved into the queue, so the request is read from there. It stays pending
        // until process_requests() is called, its route is removed or the router is destroyed.
        hvx::util::log_error("no main run loop for request %s\n", pending_.back().request->to_string().c_str());
        return;
    }
    // One task is posted per request although a single pass drains the queue; later tasks may find
    // it empty and return. The router is looked up when the task runs, since this one may be gone
    // by then.
    loop->post([] {
        if (auto* r = router::instance()) r->process_requests();
    });
}

void router_impl::process_requests() {
    bool served = false;
    for (;;) {
        gated_call item;
        {
            std::lock_guard guard(mutex_);
            if (pending_.empty()) {
                // A client that waits for this answer sends its next request
                // soon: the loop looks for it a moment before it sleeps.
                if (served) {
                    if (auto* loop = hvx::util::main_runloop::instance()) loop->stay_awake_for(hvx::util::awake_after_requests);
                }
                return;
            }
            served = true;
            // One at a time: a handler may remove the routes (and destroy the
            // object) of the requests behind it, which then get CANCELLED
            // instead of running on a dead object.
            item = std::move(pending_.front());
            pending_.pop_front();
            // Taking the item, entering its gate and counting it form one step under the lock. A
            // removal sees the call either as pending and cancels it, or as entered and waits for
            // it.
            item.gate->enter();
            ++running_queued_;
        }
        item.run();
        // Declared after item and therefore destroyed before it: the request and whatever it
        // captured are released without the lock.
        std::lock_guard guard(mutex_);
        --running_queued_;
    }
}

std::uint32_t router_impl::add_handler(bool queued, void const* owner, Message::Verb v, std::string const& path,
                                       request::handler_function handler,
                                       std::shared_ptr<google::protobuf::Message> prototype,
                                       bool off_main_loop_when_idle) {
    // A return value of 0 means nothing was registered: no verb, no path, or a verb already taken
    // on that path.
    if (v == Message::INVALID || path.empty()) return 0;
    std::string example_json;
    if (prototype) {
        // Built before the lock is taken, as it needs nothing of the router's state. Primitive
        // fields are printed even at their defaults so that the example shows them.
        std::unique_ptr<google::protobuf::Message> empty(prototype->New());
        example_json = hvx::util::protobuf::to_json_text(*empty, true, true);
    }
    std::lock_guard guard(mutex_);
    // Several owners may declare or subscribe to the same broadcast. Other verbs get one row per
    // path, which push() relies on when it stops at the first match.
    if (v != Message::BROADCAST && v != Message::SUBSCRIBE) {
        auto [first, last] = table_.equal_range(path);
        if (std::any_of(first, last, [&](auto const& e) { return e.second->verb == v; })) return 0;
    }
    auto entry = std::make_unique<handler_entry>();
    entry->token = next_token.fetch_add(1);
    entry->verb = v;
    entry->path = path;
    entry->owner = owner;
    entry->queued = queued;
    entry->off_main_loop_when_idle = queued && off_main_loop_when_idle;
    entry->handler = std::move(handler);
    entry->prototype = std::move(prototype);
    entry->example_json = std::move(example_json);
    // Read before the row is moved into the table.
    auto const token = entry->token;
    table_.emplace(path, std::move(entry));
    listing_.reset();
    return token;
}

// Expects mutex_ to be held and returns the iterator after the erased row, so a loop can go on
// from it. The requests and gates handed out are for the caller to complete and wait on once the
// lock is released.
router_impl::table::iterator router_impl::erase_entry(table::iterator it,
                                                      std::vector<std::shared_ptr<request_impl>>& cancelled,
                                                      std::vector<std::shared_ptr<call_gate>>& gates) {
    auto const& entry = *it->second;
    if (entry.queued) {
        std::deque<gated_call> rest;
        for (auto& item : pending_) {
            // Requests are tied to their row by token. With tokens 4, 7, 4 pending and row 4
            // removed, two requests are cancelled and 7 stays; the remaining ones keep their
            // order.
            if (item.request->token() == entry.token) {
                cancelled.push_back(std::move(item.request));
            } else {
                rest.push_back(std::move(item));
            }
        }
        pending_.swap(rest);
    }
    // Copied out before the erase below ends the life of entry.
    gates.push_back(entry.gate);
    listing_.reset();
    return table_.erase(it);
}

bool router_impl::remove_where(std::function<bool(handler_entry const&)> const& matches, bool first_only) {
    std::vector<std::shared_ptr<request_impl>> cancelled;
    std::vector<std::shared_ptr<call_gate>> gates;
    {
        std::lock_guard guard(mutex_);
        for (auto it = table_.begin(); it != table_.end();) {
            // The predicate runs with mutex_ held, so it must not call back into the router.
            if (!matches(*it->second)) {
                ++it;
                continue;
            }
            it = erase_entry(it, cancelled, gates);
            if (first_only) break;
        }
    }
    // Answers and waits outside the lock: the cancelled requests' callbacks
    // may use the router, and the handlers being waited for may too.
    for (auto const& r : cancelled) r->complete(Result::CANCELLED, texts::cancelled);
    // A caller may free what its handlers use only once this function has returned, not as soon as
    // the rows are gone.
    for (auto const& gate : gates) gate->wait_until_idle();
    return !gates.empty();
}

void router_impl::remove_handler(std::uint32_t token) {
    // Tokens are unique, so the search can stop at the first match.
    if (!remove_where([token](auto const& e) { return e.token == token; }, true)) {
        hvx::util::log_error("registration token not found. (Did you unregister twice?)");
    }
}

void router_impl::remove_handlers(void const* owner) {
    // A null owner matches every row added without one, the router's own listing route among them.
    remove_where([owner](auto const& e) { return e.owner == owner; }, false);
}

void router_impl::add_remote_routes(std::unique_ptr<remote_routes> routes) {
    if (!routes) return;
    auto entry = std::make_shared<remote_entry>();
    entry->routes = std::move(routes);
    std::lock_guard guard(mutex_);
    // forward() searches in this order, so of two endpoints that list the same path the one added
    // first gets the request.
    remotes_.push_back(std::move(entry));
    listing_.reset();
}

void router_impl::remove_remote_routes(remote_endpoint const* endpoint) {
    std::shared_ptr<remote_entry> removed;
    {
        std::lock_guard guard(mutex_);
        // Takes out one entry per call, the first with this endpoint.
        auto it = std::find_if(remotes_.begin(), remotes_.end(),
                               [&](auto const& e) { return e->routes->endpoint == endpoint; });
        if (it == remotes_.end()) return;
        removed = *it;
        remotes_.erase(it);
        listing_.reset();
    }
    // Waits without the lock; a forward() still under way holds its own reference to the entry.
    removed->gate->wait_until_idle();
}

std::unique_ptr<google::protobuf::Message> router_impl::create_payload(Message::Verb v, std::string const& path) const {
    // The same mapping as in push(), so a broadcast's payload type is that of its first
    // subscriber.
    auto const wanted = v == Message::BROADCAST ? Message::SUBSCRIBE : v;
    std::lock_guard guard(mutex_);
    auto [first, last] = table_.equal_range(path);
    auto it = std::find_if(first, last, [&](auto const& e) { return e.second->verb == wanted; });
    if (it != last && it->second->prototype) {
        return std::unique_ptr<google::protobuf::Message>(it->second->prototype->New());
    }
    return nullptr;
}

// Builds the listing on the first request and answers from the cached copy until a route or remote
// entry is added or removed.
request::status router_impl::list_routes(std::shared_ptr<request> r) {
    std::unique_lock guard(mutex_);
    if (!listing_) {
        hvx::protocol::Routes listing;
        std::set<std::string, std::less<>> broadcasts;
        for (auto const& entry : remotes_) {
            for (auto const& route : entry->routes->routes.route()) {
                // Internal routes of remote endpoints are left out in every case, the process's
                // own only when it has remote entries.
                if (is_internal(route.path())) continue;
                *listing.add_route() = route;
                if (route.verb() == Message::BROADCAST) broadcasts.insert(route.path());
            }
        }
        for (auto const& [path, entry] : table_) {
            // A subscription is a receiver inside this process, not a route that anyone can call.
            if (entry->verb == Message::SUBSCRIBE) continue;
            if (!remotes_.empty() && is_internal(path)) continue;
            // Each broadcast path gets at most one line from the local table, and none if a remote
            // endpoint listed it already. With a remote and two local declarations of "/x/state",
            // both local ones are skipped. Other verbs never reach the insert.
            if (entry->verb == Message::BROADCAST && !broadcasts.insert(path).second) continue;
            auto* route = listing.add_route();
            route->set_verb(entry->verb);
            route->set_path(path);
            if (entry->prototype) {
                route->set_payload(entry->prototype->GetDescriptor()->full_name());
                route->set_example_json(entry->example_json);
            }
        }
        auto* routes = listing.mutable_route();
        // Ordered by verb number, then by path. Being stable, the sort keeps remote routes ahead
        // of local ones that compare equal.
        std::stable_sort(routes->begin(), routes->end(), [](auto const& a, auto const& b) {
            if (a.verb() != b.verb()) return a.verb() < b.verb();
            return a.path() < b.path();
        });
        listing_.emplace();
        // complete_with_reply() takes a reply without a result as INVALID and would leave the
        // request open.
        listing_->mutable_result()->set_code(Result::SUCCESS);
        listing_->mutable_payload()->PackFrom(listing);
    }
    // Answered outside the lock: the reply's callback may use the router.
    auto const reply = *listing_;
    // The reply was copied under the lock, since another thread may reset listing_ as soon as it
    // is released.
    guard.unlock();
    return r->complete_with_reply(reply);
}

// Returning normally does not complete the request: a handler may keep it and answer later. An
// exception is turned into an EXCEPTION result, so that a waiting sender gets an answer and the
// calling thread goes on.
void run_handler(std::shared_ptr<request> const& r) {
    auto const handler = r->handler();
    if (!handler) {
        hvx::util::log_error("no handler for request [%s]\n", r->to_string().c_str());
        return;
    }
    try {
        handler(r);
    } catch (std::exception const& e) {
        hvx::util::log_error("handler of request %s threw: %s\n", r->to_string().c_str(), e.what());
        // A handler can answer first and throw afterwards; the check keeps that answer and avoids
        // the warning for a second completion.
        if (!r->completed()) r->complete(Result::EXCEPTION, e.what());
    } catch (...) {
        hvx::util::log_error("handler of request %s threw\n", r->to_string().c_str());
        if (!r->completed()) r->complete(Result::EXCEPTION, "exception");
    }
}

// --- router -----------------------------------------------------------------

router::router(std::string name, bool protect_internal, bool serve_remote_routes,
               std::chrono::milliseconds watchdog_period)
    : impl_(std::make_unique<router_impl>(std::move(name), protect_internal, watchdog_period)) {
    // The handler is stored in this implementation's own table, so it takes a plain pointer
    // instead of owning its owner.
    auto* impl = impl_.get();
    // The listing needs only the router's own lock.
    impl_->add_handler(true, nullptr, Message::GET, serve_remote_routes ? paths::remote_routes : paths::routes,
                       [impl](std::shared_ptr<request> r) { return impl->list_routes(std::move(r)); },
                       std::make_shared<hvx::protocol::Routes>(), true);
}

// Defined here, where router_impl is a complete type, as destroying the unique_ptr requires.
router::~router() = default;

std::shared_ptr<request> router::push(Message message, request::reply_function reply, bool trusted,
                                      std::optional<std::uint32_t> sender_uid, payload_reader read_payload) {
    return impl_->push(std::move(message), std::move(reply), trusted, sender_uid, read_payload);
}

std::uint32_t router::add_handler(bool queued, void const* owner, verb v, std::string const& path,
                                  request::handler_function handler,
                                  std::shared_ptr<google::protobuf::Message> prototype) {
    return impl_->add_handler(queued, owner, v, path, std::move(handler), std::move(prototype));
}

std::uint32_t router::add_handler_off_main_loop(void const* owner, verb v, std::string const& path,
                                                request::handler_function handler,
                                                std::shared_ptr<google::protobuf::Message> prototype) {
    // Still registered as queued: the call goes through the main run loop whenever other queued
    // requests are pending or running.
    return impl_->add_handler(true, owner, v, path, std::move(handler), std::move(prototype), true);
}

void router::remove_handler(std::uint32_t token) { impl_->remove_handler(token); }
void router::remove_handlers(void const* owner) { impl_->remove_handlers(owner); }
void router::add_remote_routes(std::unique_ptr<remote_routes> routes) { impl_->add_remote_routes(std::move(routes)); }
void router::remove_remote_routes(remote_endpoint const* endpoint) { impl_->remove_remote_routes(endpoint); }

std::unique_ptr<google::protobuf::Message> router::create_payload(verb v, std::string const& path) const {
    return impl_->create_payload(v, path);
}

std::string router::name() const { return impl_->name_; }
bool router::refuses_untrusted(std::string const& path) const { return impl_->refuses_untrusted(path); }
std::weak_ptr<router_watchdog> router::watchdog() const { return impl_->watchdog_; }
void router::process_requests() { impl_->process_requests(); }

// --- send functions -------------------------------------------------------------

namespace {

// Messages the process sends itself are pushed as trusted and without a reply callback; the
// outcome is read from the returned request.
std::shared_ptr<request> send(Message::Verb v, std::string const& path, google::protobuf::Message const* payload) {
    Message message;
    message.set_verb(v);
    message.set_path(path);
    if (payload) message.mutable_payload()->PackFrom(*payload);
    if (auto* r = router::instance()) return r->push(std::move(message), nullptr, true);
    hvx::util::log_error("no router for %s\n", path.c_str());
    // The message is moved only when a router exists, so it is still whole for the refusal.
    return refuse(std::move(message), nullptr, Result::NOT_READY, "no router");
}

}  // namespace

// The returned request may not be completed yet. Do not wait() for a queued route on the main run
// loop's thread, which is the one that has to run its handler.
std::shared_ptr<request> get(std::string const& path) { return send(Message::GET, path, nullptr); }
std::shared_ptr<request> get(std::string const& path, google::protobuf::Message const& payload) {
    return send(Message::GET, path, &payload);
}
std::shared_ptr<request> set(std::string const& path) { return send(Message::SET, path, nullptr); }
std::shared_ptr<request> set(std::string const& path, google::protobuf::Message const& payload) {
    return send(Message::SET, path, &payload);
}
// The request is dropped, so the caller does not learn whether there was a subscriber.
void broadcast(std::string const& path) { send(Message::BROADCAST, path, nullptr); }
void broadcast(std::string const& path, google::protobuf::Message const& payload) {
    send(Message::BROADCAST, path, &payload);
}

}  // namespace hvx::router
