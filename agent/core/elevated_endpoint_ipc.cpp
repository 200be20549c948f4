// The agent's end of the link to the privileged updater.
#include "agent/core/elevated_endpoint_ipc.h"

namespace hvx {

// Hands the port's wrapper over to the base class and keeps a plain pointer to it, for connecting
// here and disconnecting in the destructor.
elevated_endpoint_ipc::elevated_endpoint_ipc(hvx::ipc::client_port& port, std::function<void()> on_connected,
                                             routes_callback on_routes, std::function<void()> on_disconnected,
                                             bool framed)
    : endpoint_ipc(std::move(on_connected), std::move(on_routes), std::move(on_disconnected), framed) {
    auto owned = std::make_unique<hvx::router::client_endpoint_port>(port);
    port_ = owned.get();
    set_port(std::move(owned));
    // Last, so that a callback during connect finds the port set.
    port_->connect(*this);
}

elevated_endpoint_ipc::~elevated_endpoint_ipc() { port_->disconnect(); }

}  // namespace hvx
