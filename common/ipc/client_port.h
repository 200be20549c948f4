// The connecting side of a byte transport and the observer of its one link.
#pragma once

#include "common/util/non_copyable.h"

#include <string>

namespace hvx::ipc {

class client_port_observer : private hvx::util::non_copyable {
public:
    virtual ~client_port_observer() = default;
    virtual void on_connected() = 0;
    virtual void on_data(std::string const& text) = 0;
    virtual void on_disconnected() = 0;
};

class client_port : private hvx::util::non_copyable {
public:
    virtual ~client_port() = default;
    virtual void connect(client_port_observer& observer) = 0;
    virtual void disconnect() = 0;
    // Callable from any thread; false when the text was refused.
    virtual bool send(std::string const& text) = 0;
};

}  // namespace hvx::ipc
