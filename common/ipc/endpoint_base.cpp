// In-process endpoints and broadcast declarations.
#include "common/ipc/endpoint_base.h"

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::router {

using hvx::protocol::Message;

// Runs after the derived part has gone, so it suits endpoints whose handlers use none of their own
// members.
endpoint_base::~endpoint_base() { remove_routes(); }

void endpoint_base::remove_routes() {
    // The object's address is the owner key that add_handler gave with each route, so one call
    // finds them all. With the router already released there is nothing left to take back.
    if (auto* r = router::instance()) r->remove_handlers(this);
}

void endpoint_base::add_handler(Message::Verb verb, std::string const& path, handler_function handler,
                                prototype payload) {
    // With no router the registration is dropped without a word, and the caller is not told.
    if (auto* r = router::instance()) r->add_handler(true, this, verb, path, std::move(handler), std::move(payload));
}

void endpoint_base::add_get_off_main_loop(std::string const& path, handler_function handler, prototype payload) {
    if (auto* r = router::instance()) {
        r->add_handler_off_main_loop(this, Message::GET, path, std::move(handler), std::move(payload));
    }
}

void endpoint_base::add_get(std::string const& path, handler_function handler, prototype payload) {
    add_handler(Message::GET, path, std::move(handler), std::move(payload));
}

void endpoint_base::add_set(std::string const& path, handler_function handler, prototype payload) {
    add_handler(Message::SET, path, std::move(handler), std::move(payload));
}

void endpoint_base::add_get_set(std::string const& path, handler_function handler, prototype payload) {
    // The first call copies handler and payload because the second moves them away; moving in both
    // would register SET with an empty handler. Both routes share one prototype object.
    add_handler(Message::GET, path, handler, payload);
    add_handler(Message::SET, path, std::move(handler), std::move(payload));
}

void endpoint_base::add_get_set_broadcast(std::string const& path, handler_function handler, prototype payload) {
    add_get_set(path, std::move(handler), std::move(payload));
    // Declares the path only: there is no handler to run, and the payload prototype stays with GET
    // and SET.
    add_handler(Message::BROADCAST, path, nullptr, nullptr);
}

void endpoint_base::add_broadcast(std::string const& path, prototype payload) {
    add_handler(Message::BROADCAST, path, nullptr, std::move(payload));
}

void endpoint_base::add_remove(std::string const& path, handler_function handler, prototype payload) {
    add_handler(Message::REMOVE, path, std::move(handler), std::move(payload));
}

void endpoint_base::add_subscribe(std::string const& path, handler_function handler) {
    add_handler(Message::SUBSCRIBE, path, std::move(handler), nullptr);
}

broadcaster::~broadcaster() {
    auto* r = router::instance();
    if (!r) return;
    // These routes were added with a null owner, so remove_handlers cannot find them; the kept
    // tokens are the only way back to them.
    for (auto token : tokens_) r->remove_handler(token);
}

void broadcaster::register_broadcast(std::string const& path) {
    auto* r = router::instance();
    // Zero covers both a missing router and a refused registration, so tokens_ holds only real
    // tokens.
    auto const token = r ? r->add_handler(false, nullptr, Message::BROADCAST, path, nullptr, nullptr) : 0;
    if (token == 0) {
        hvx::util::log_warn("Unable to register broadcast [%s]\n", path.c_str());
        return;
    }
    tokens_.push_back(token);
}

}  // namespace hvx::router
