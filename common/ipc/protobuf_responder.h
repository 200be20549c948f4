// Routes of device objects: each route is a link that the device manager (the
// linker) registers and serves on the device's worker thread.
#pragma once

#include "common/ipc/request.h"

#include <memory>
#include <string>
#include <vector>

namespace google::protobuf {
class Message;
}

namespace hvx::router {

// One route of a device object. Equal when verb, path and id are equal.
struct protobuf_link {
    int verb = 0;
    std::string path;  // concrete, the device id filled in
    request::handler_function handler;  // empty for BROADCAST declarations
    std::string id;    // the responder's device id

    bool operator==(protobuf_link const& other) const {
        return verb == other.verb && path == other.path && id == other.id;
    }
};

class protobuf_linker {
public:
    virtual ~protobuf_linker() = default;
    virtual void register_link(protobuf_link const& link, std::shared_ptr<google::protobuf::Message> prototype) = 0;
    virtual void unregister_link(protobuf_link const& link) = 0;
};

class protobuf_responder {
public:
    using handler_function = request::handler_function;
    using prototype = std::shared_ptr<google::protobuf::Message>;

    protobuf_responder(std::string id, protobuf_linker& linker);
    // Shares id and linker; copies the other's links (without registering
    // them again) only when copy_links is set.
    protobuf_responder(protobuf_responder const& other, bool copy_links);
    virtual ~protobuf_responder();
    protobuf_responder& operator=(protobuf_responder const&) = delete;

    // Kept in the list even when the linker refuses it.
    void add_link(int verb, std::string const& path, handler_function handler, prototype payload);
    void add_get(std::string const& path, handler_function handler, prototype payload);
    void add_set(std::string const& path, handler_function handler, prototype payload);
    void add_remove(std::string const& path, handler_function handler, prototype payload);
    void add_subscribe(std::string const& path, handler_function handler, prototype payload);
    void add_broadcast(std::string const& path);
    void add_get_set(std::string const& path, handler_function handler, prototype payload);
    void add_get_set_broadcast(std::string const& path, handler_function handler, prototype payload);
    void add_get_set_remove_broadcast(std::string const& path, handler_function handler, prototype payload);

    void remove_link(int verb, std::string const& path);
    bool has_path(std::string const& path) const;
    void remove_all();
    std::string id() const { return id_; }

private:
    std::string id_;
    protobuf_linker& linker_;
    std::vector<protobuf_link> links_;
};

}  // namespace hvx::router
