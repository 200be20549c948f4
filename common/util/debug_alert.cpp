// The debug alert on the terminal; see debug_alert.h.
#include "common/util/debug_alert.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/util/strings.h"

namespace hvx::util {
namespace {

// Prints a message with the process name and id to stderr, then asks on the terminal for one of
// three answers. show_debug_alert turns the key into a button code and debug_alert_answer turns
// that into the result, so whatever is not recognised ends as abort in one place.
constexpr int first_button = 1000;
constexpr const char* informative_text =
    "Press 'Ignore' to continue the program execution, 'Debug' for debugging (please attach a debugger before "
    "pressing the button), and 'Abort' to terminate the program execution";

std::string process_name() {
  char buffer[256] = {};
  FILE* f = std::fopen("/proc/self/comm", "r");
  if (f != nullptr) {
    if (std::fgets(buffer, sizeof buffer, f) == nullptr) buffer[0] = '\0';
    std::fclose(f);
  }
  // fgets keeps the line feed, which would break the heading. An unreadable file gives an empty
  // name.
  return trim(buffer, "\n");
}

}  // namespace

int debug_alert_answer(int response) {
  switch (response) {
    case first_button: return debug_alert_ignore;
    case first_button + 1: return debug_alert_debug;
    case first_button + 2: return debug_alert_abort;
    default: return debug_alert_abort;
  }
}

int show_debug_alert(const char* message) {
  std::string text = format("%s (%d):\n\n%s", process_name().c_str(), static_cast<int>(getpid()), message);
  std::fprintf(stderr, "%s\n%s\n", text.c_str(), informative_text);
  // Opened directly, so the question reaches the user even when standard input is redirected.
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  // Without a terminal nobody can answer: that is a response outside the three buttons.
  if (tty < 0) return debug_alert_answer(0);
  const char prompt[] = "[i]gnore, [d]ebug or [a]bort? ";
  ssize_t ignored = ::write(tty, prompt, sizeof prompt - 1);
  (void)ignored;
  char answer = '\0';
  ssize_t n = ::read(tty, &answer, 1);
  ::close(tty);
  // Stays 0, and so means abort, on end of input, a read error or any other key.
  int response = 0;
  if (n == 1) {
    if (answer == 'i' || answer == 'I') response = first_button;
    if (answer == 'd' || answer == 'D') response = first_button + 1;
    if (answer == 'a' || answer == 'A') response = first_button + 2;
  }
  return debug_alert_answer(response);
}

}  // namespace hvx::util
