// The agent while it is not registered with the updater: asks for
// registration whenever the machine is awake and the session on the console.
#pragma once

#include "agent/core/core.h"
#include "common/ipc/endpoint_ipc.h"

#include <memory>

namespace hvx {

class inactive_core : public core {
public:
    inactive_core(hvx::router::endpoint_ipc& endpoint, session_state const& app);
    ~inactive_core() override;

    void on_suspend() override {}
    void on_resume() override;
    void on_connect() override;
    bool on_disconnect(bool session_end) override;
    bool on_registration_confirmed(hvx::protocol::Routes const& routes) override;

private:
    void request_registration();
    void watch_registration();

    hvx::router::endpoint_ipc& endpoint_;
    session_state const& app_;
    bool registration_pending_ = false;
    // The registration's wait for the updater's answer, on the main run loop.
    struct answer_wait;
    std::shared_ptr<answer_wait> wait_;
};

}  // namespace hvx
