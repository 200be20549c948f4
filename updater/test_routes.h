// Routes that exist only for the suite's own end-to-end tests, switched on by
// the feature flag "test_routes_enabled": an echo and a request that is never
// answered, under the prefix the agent forwards to the updater.
#pragma once

#include "common/ipc/endpoint_base.h"

#include <memory>
#include <mutex>
#include <vector>

namespace hvx::updater {

class test_routes : public hvx::router::endpoint_base {
public:
    static constexpr char flag[] = "test_routes_enabled";
    static constexpr char echo_path[] = "/device_monitor/test/echo";
    static constexpr char silent_path[] = "/device_monitor/test/silent";
    // Internal: what an agent must refuse to its own untrusted clients.
    static constexpr char internal_echo_path[] = "/internal/elevated/test/echo";

    test_routes();
    // The requests kept open are cancelled, so their senders hear of it.
    ~test_routes() override;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<hvx::router::request>> unanswered_;
};

}  // namespace hvx::updater
