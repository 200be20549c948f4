// Test support for the X11 backends: a private Xvfb on a display number the
// server picks itself (so that tests running side by side never meet), with
// DISPLAY pointing at it while it lives; openbox as window manager when asked;
// and xev windows whose events are read back. A server that asks its clients
// for an authority cookie (Xvfb -auth) has XAUTHORITY pointing at its file too.
#pragma once

#include "common/testing/test_process.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::x11_testing {

class x_session {
 public:
  // Starts the server with one screen of the given size ("WxHxDEPTH"), on
  // the display number given (a server that takes the place of one gone) or
  // on one it picks; started() tells whether it came up.
  // With `authority`, the server takes only clients that show the cookie of
  // its file ("<folder>/Xauthority", which XAUTHORITY names while it lives).
  explicit x_session(const std::filesystem::path& folder, const std::string& screen = "1280x1024x24",
                     int display_number = -1, bool authority = false);
  ~x_session();
  x_session(const x_session&) = delete;
  x_session& operator=(const x_session&) = delete;

  bool started() const { return display_number_ >= 0; }
  int display_number() const { return display_number_; }
  std::string display() const { return ":" + std::to_string(display_number_); }
  // The authority file; empty without one.
  const std::filesystem::path& authority() const { return authority_; }
  // Starts openbox and waits until it has taken over the screen.
  bool start_window_manager();
  // Moves the pointer (keys go to the window under it when nothing has focus).
  void move_pointer(int x, int y);
  // Runs a command line with DISPLAY set; its exit status.
  int run(const std::string& command_line);
  // The output of a command line run with DISPLAY set.
  std::string output_of(const std::string& command_line);

 private:
  std::filesystem::path folder_;
  pid_t server_ = 0;
  int display_number_ = -1;
  std::string previous_display_;
  bool had_display_ = false;
  std::filesystem::path authority_;
  std::string previous_authority_;
  bool had_authority_ = false;
  std::unique_ptr<hvx::testing::test_process> window_manager_;
};

// One event as xev prints it.
struct x_event {
  std::string type;    // "KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease"
  unsigned state = 0;  // the modifier and button mask at the event
  unsigned keycode = 0;
  unsigned long keysym = 0;
  std::string keysym_name;
  unsigned button = 0;
  std::chrono::steady_clock::time_point seen;  // when this reader first saw it

  std::string brief() const;  // "KeyPress c 0x40", "ButtonPress 8 0x0"
};

// An xev window at the top left of the screen, listening for keys and buttons.
class xev_window {
 public:
  xev_window(x_session& session, const std::filesystem::path& output, int width = 400, int height = 300);
  ~xev_window();
  bool ready();
  unsigned long window_id() const { return window_; }
  // The key and button events read so far, after the window's own warm-up.
  std::vector<x_event> events();
  // What xev has printed, for failure messages.
  std::string output() const { return process_.output(); }
  // Waits until at least n events have been read.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void read_more();

  std::filesystem::path output_;
  hvx::testing::test_process process_;
  unsigned long window_ = 0;
  std::size_t baseline_ = 0;  // events of the warm-up, not shown
  std::vector<x_event> events_;
};

}  // namespace hvx::x11_testing
