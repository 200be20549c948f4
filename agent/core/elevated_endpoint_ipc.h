// The agent's end of the link to the privileged updater: an IPC endpoint over
// the updater's client port, one whole message per packet.
#pragma once

#include "common/ipc/transport/client_port.h"
#include "common/ipc/endpoint_ipc.h"

#include <functional>

namespace hvx {

class elevated_endpoint_ipc : public hvx::router::endpoint_ipc, public hvx::ipc::client_port_observer {
public:
    // The port is borrowed and must outlive the endpoint. Connects at once.
    elevated_endpoint_ipc(hvx::ipc::client_port& port, std::function<void()> on_connected, routes_callback on_routes,
                          std::function<void()> on_disconnected, bool framed = false);
    // Disconnects the port, then fails every waiting request.
    ~elevated_endpoint_ipc() override;

    void on_connected() override { on_client_connected(); }
    void on_data(std::string const& text) override { endpoint_ipc::on_data(text); }
    void on_disconnected() override { on_port_closed(); }

private:
    hvx::router::client_endpoint_port* port_;
};

}  // namespace hvx
