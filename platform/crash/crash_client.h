// A process's link to the suite's crash handler, shaped like the client of the crash kit
// the suite was written for: it connects to the handler's service, lets the handler read
// the process, and catches the crash signals on an alternate stack so that the handler can
// write a minidump before the process dies of the signal.
#pragma once

#include <string>

namespace hvx::platform::crash {

// The service the suite's crash handler offers.
inline constexpr char handler_service[] = "com.harvenix.cadro.crashpad";

class crashpad_client {
 public:
  // Connects to the socket of that name in the shared run-time folder, run by root or by
  // this process's user, and installs the crash handling for the life of the process.
  // False, with nothing installed, when no such handler answers. A second successful call
  // replaces the connection.
  bool set_handler_service(const std::string& service_name);
};

// The handler's socket for a service name.
std::string service_socket_path(const std::string& service_name);

}  // namespace hvx::platform::crash
