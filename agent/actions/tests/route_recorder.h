// Test support: answers SET requests and receives broadcasts on the paths a
// test names, keeping each request's message in arrival order.
#pragma once

#include "common/ipc/router.h"
#include "proto/hvx/protocol/message.pb.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::actions_testing {

class route_recorder {
public:
    // SET requests on the set paths are completed with SUCCESS; the
    // broadcast paths are declared and subscribed to.
    route_recorder(std::vector<std::string> const& set_paths, std::vector<std::string> const& broadcast_paths = {});
    ~route_recorder();
    route_recorder(route_recorder const&) = delete;
    route_recorder& operator=(route_recorder const&) = delete;

    // "SET /path" or "BROADCAST /path", in arrival order.
    std::vector<std::string> seen();
    std::vector<hvx::protocol::Message> messages();
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    hvx::router::request::status record(std::shared_ptr<hvx::router::request> const& r);

    std::mutex mutex_;
    std::vector<hvx::protocol::Message> messages_;
};

}  // namespace hvx::actions_testing
