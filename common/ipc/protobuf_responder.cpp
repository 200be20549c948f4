// Routes of device objects, registered through the device manager.
#include "common/ipc/protobuf_responder.h"

#include "proto/hvx/protocol/message.pb.h"

#include <algorithm>

namespace hvx::router {

using hvx::protocol::Message;

// The linker is held by reference and used again in the destructor, so it must outlive the
// responder.
protobuf_responder::protobuf_responder(std::string id, protobuf_linker& linker)
    : id_(std::move(id)), linker_(linker) {}

protobuf_responder::protobuf_responder(protobuf_responder const& other, bool copy_links)
    : id_(other.id_), linker_(other.linker_) {
    // Without copy_links the list starts empty: has_path() finds nothing and the destructor
    // unregisters nothing, whatever the other responder holds.
    if (copy_links && &other != this) links_ = other.links_;
}

protobuf_responder::~protobuf_responder() { remove_all(); }

void protobuf_responder::add_link(int verb, std::string const& path, handler_function handler, prototype payload) {
    protobuf_link link{verb, path, std::move(handler), id_};
    // Registered before the move below, while link still holds its handler. The payload prototype
    // goes to the linker only; links_ keeps no trace of it.
    linker_.register_link(link, std::move(payload));
    links_.push_back(std::move(link));
}

void protobuf_responder::add_get(std::string const& path, handler_function handler, prototype payload) {
    add_link(Message::GET, path, std::move(handler), std::move(payload));
}

void protobuf_responder::add_set(std::string const& path, handler_function handler, prototype payload) {
    add_link(Message::SET, path, std::move(handler), std::move(payload));
}

void protobuf_responder::add_remove(std::string const& path, handler_function handler, prototype payload) {
    add_link(Message::REMOVE, path, std::move(handler), std::move(payload));
}

void protobuf_responder::add_subscribe(std::string const& path, handler_function handler, prototype payload) {
    add_link(Message::SUBSCRIBE, path, std::move(handler), std::move(payload));
}

void protobuf_responder::add_broadcast(std::string const& path) { add_link(Message::BROADCAST, path, nullptr, nullptr); }

void protobuf_responder::add_get_set(std::string const& path, handler_function handler, prototype payload) {
    // The handler and the prototype pointer are copied here because add_set() takes them over
    // next. Both routes share one prototype object.
    add_get(path, handler, payload);
    add_set(path, std::move(handler), std::move(payload));
}

void protobuf_responder::add_get_set_broadcast(std::string const& path, handler_function handler, prototype payload) {
    add_get_set(path, std::move(handler), std::move(payload));
    add_broadcast(path);
}

void protobuf_responder::add_get_set_remove_broadcast(std::string const& path, handler_function handler,
                                                      prototype payload) {
    // Four links come out of one call, for example GET, SET, REMOVE and BROADCAST on "/x"; only
    // the last use may move the arguments.
    add_get(path, handler, payload);
    add_set(path, handler, payload);
    add_remove(path, std::move(handler), std::move(payload));
    add_broadcast(path);
}

void protobuf_responder::remove_link(int verb, std::string const& path) {
    // The handler can stay empty, since links are compared by verb, path and id.
    protobuf_link const link{verb, path, nullptr, id_};
    linker_.unregister_link(link);
    std::erase(links_, link);
}

bool protobuf_responder::has_path(std::string const& path) const {
    // The verb plays no part: a path with just a BROADCAST declaration counts as present.
    return std::any_of(links_.begin(), links_.end(), [&](auto const& l) { return l.path == path; });
}

void protobuf_responder::remove_all() {
    for (auto const& link : links_) linker_.unregister_link(link);
    // Emptying the list makes a second call, such as the destructor's after an explicit one, do
    // nothing.
    links_.clear();
}

}  // namespace hvx::router
