// The system log, shaped like syslog(3): openlog with an ident, options (LOG_PID,
// LOG_PERROR) and a default facility, syslog with a priority and a printf format (with %m),
// closelog. A real machine's messages go to syslog(3). Under CADRO_ROOT (folder T) each one
// is an RFC 3164 datagram "<PRI>Mmm dd hh:mm:ss ident[pid]: text" to the AF_UNIX datagram
// socket T/run/log; nothing fails, and nothing waits long, when nobody listens there. Either
// way the text is shown printable: its control characters escaped ("\n", "\xHH"), but for a
// final line feed.
#pragma once

#include <syslog.h>

#include <cstdarg>

namespace hvx::platform::system_log {

// The ident is copied. Without openlog (or after closelog) the ident is the program's short
// name, no option is set and the facility is LOG_USER.
void openlog(const char* ident, int option, int facility);
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vsyslog(int priority, const char* format, va_list args);
void closelog();

}  // namespace hvx::platform::system_log
