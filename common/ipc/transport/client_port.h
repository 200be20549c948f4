// The connecting side of a byte transport and the observer it reports to.
#pragma once

#include <string>

#include "common/util/non_copyable.h"

namespace hvx::ipc {

// Every call comes on the port's own thread.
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
  // Begins connecting and reports to the observer.
  virtual void connect(client_port_observer& observer) = 0;
  // Closes and stops.
  virtual void disconnect() = 0;
  // Writes the text to the peer; callable from any thread; dropped while not connected.
  virtual void send(std::string const& text) = 0;
};

}  // namespace hvx::ipc
