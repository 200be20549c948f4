// The modal debug alert. On Linux it asks on the controlling terminal; a
// process without one has no answer, which is "abort" like any answer that
// is none of the three buttons.
#pragma once

namespace hvx::util {

constexpr int debug_alert_ignore = 0;
constexpr int debug_alert_debug = 1;
constexpr int debug_alert_abort = 2;

// Shows the message and returns ignore, debug or abort.
int show_debug_alert(const char* message);
// Maps a button response (1000, 1001, 1002 for the three buttons) to an answer;
// any other response is abort.
int debug_alert_answer(int response);

}  // namespace hvx::util
