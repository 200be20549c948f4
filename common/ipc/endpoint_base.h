// Base of the in-process endpoints: binds their routes to the object, queued
// on the main run loop, and takes them back when the object goes away.
#pragma once

#include "common/ipc/request.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace google::protobuf {
class Message;
}

namespace hvx::router {

class endpoint_base {
public:
    using handler_function = request::handler_function;
    using prototype = std::shared_ptr<google::protobuf::Message>;

    endpoint_base() = default;
    // Removes every registration; requests still waiting for the main run
    // loop are completed with CANCELLED and never reach the endpoint.
    virtual ~endpoint_base();
    endpoint_base(endpoint_base const&) = delete;
    endpoint_base& operator=(endpoint_base const&) = delete;

    // A refused registration (a second GET, SET or REMOVE of a path) is not made.
    void add_handler(hvx::protocol::Message::Verb verb, std::string const& path, handler_function handler,
                     prototype payload);
    void add_get(std::string const& path, handler_function handler, prototype payload);
    // A GET whose handler needs nothing of the main run loop and may run on
    // any thread: answered at once while the main loop has no request of the
    // router to handle, behind those requests otherwise.
    void add_get_off_main_loop(std::string const& path, handler_function handler, prototype payload);
    void add_set(std::string const& path, handler_function handler, prototype payload);
    void add_get_set(std::string const& path, handler_function handler, prototype payload);
    void add_get_set_broadcast(std::string const& path, handler_function handler, prototype payload);
    void add_broadcast(std::string const& path, prototype payload);
    void add_remove(std::string const& path, handler_function handler, prototype payload);
    void add_subscribe(std::string const& path, handler_function handler);

protected:
    // A handler that calls one of the endpoint's own member functions.
    template <class endpoint>
    handler_function member_handler(request::status (endpoint::*method)(std::shared_ptr<request>)) {
        auto* self = static_cast<endpoint*>(this);
        return [self, method](std::shared_ptr<request> r) { return (self->*method)(std::move(r)); };
    }

    // Takes every registration back at once, cancelling the requests still
    // waiting. For a destructor whose members the handlers use: the base's own
    // removal would come only after those members have gone.
    void remove_routes();
};

// Declares the BROADCAST routes of a component that serves nothing.
class broadcaster {
public:
    broadcaster() = default;
    virtual ~broadcaster();
    broadcaster(broadcaster const&) = delete;
    broadcaster& operator=(broadcaster const&) = delete;

    void register_broadcast(std::string const& path);

private:
    std::vector<std::uint32_t> tokens_;
};

}  // namespace hvx::router
