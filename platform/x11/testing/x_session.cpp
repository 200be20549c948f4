// See x_session.hpp.
#include "platform/x11/testing/x_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Runs a private X server for tests and reads back what an xev window sees on it. The session
// spawns Xvfb, learns its display number through a pipe and then points DISPLAY, and XAUTHORITY
// when a cookie is asked for, at it, so programs started afterwards find the server through the
// environment. The xev reader needs a started session; it parses xev's growing output file anew at
// each read and hides its own warm-up events. As the environment belongs to the whole process,
// sessions that overlap have to end in reverse order.
extern char** environ;

namespace hvx::x11_testing {

namespace {

// An authority file of one MIT-MAGIC-COOKIE-1 entry for any address of the
// display number (the server takes every cookie of its file, whatever the
// number; a client looks up its display's).
void write_authority(const std::filesystem::path& file, const std::string& number, const std::string& cookie) {
  std::string bytes;
  // A field is a two-byte length, high byte first, and then the bytes: the 18 characters of the
  // protocol name are preceded by 00 12.
  auto const field = [&](const std::string& value) {
    bytes += static_cast<char>((value.size() >> 8) & 0xff);
    bytes += static_cast<char>(value.size() & 0xff);
    bytes += value;
  };
  bytes += "\xff\xff";  // FamilyWild
  field("");
  field(number);
  field("MIT-MAGIC-COOKIE-1");
  field(cookie);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

x_session::x_session(const std::filesystem::path& folder, const std::string& screen, int display_number,
                     bool authority)
    : folder_(folder) {
  std::filesystem::create_directories(folder_);
  if (const char* d = std::getenv("DISPLAY")) {
    previous_display_ = d;
    had_display_ = true;
  }
  std::string cookie;
  if (authority) {
    std::ifstream random("/dev/urandom", std::ios::binary);
    cookie.resize(16);
    random.read(cookie.data(), static_cast<std::streamsize>(cookie.size()));
    authority_ = folder_ / "Xauthority";
    // The server may pick its number only after it has read this file, so the cookie is filed
    // under 0 first; once the number is known, the same cookie is written again under it for the
    // clients.
    write_authority(authority_, "0", cookie);
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::string const log = (folder_ / "xvfb.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                   "-screen", "0", screen, "-noreset"};
  if (display_number >= 0) argv.insert(argv.begin() + 1, ":" + std::to_string(display_number));
  if (authority) {
    argv.push_back("-auth");
    argv.push_back(authority_.string());
  }
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must not change or grow before the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // With server_ at 0 the loop below is skipped and the destructor signals nobody.
  if (::posix_spawn(&server_, args[0], &actions, nullptr, args.data(), environ) != 0) server_ = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server_ > 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    // The parent has closed its own write end, so a server that exits early gives end of file here
    // instead of a wait until the deadline.
    if (n <= 0) break;
    // The number counts only with its newline: "99\n" gives 99, while a "9" cut short leaves
    // display_number_ at -1.
    if (c == '\n') {
      display_number_ = std::atoi(number.c_str());
      break;
    }
    number += c;
  }
  ::close(fds[0]);
  if (!started()) return;
  ::setenv("DISPLAY", display().c_str(), 1);
  if (authority) {
    if (const char* a = std::getenv("XAUTHORITY")) {
      previous_authority_ = a;
      had_authority_ = true;
    }
    write_authority(authority_, std::to_string(display_number_), cookie);
    ::setenv("XAUTHORITY", authority_.c_str(), 1);
  }
}

x_session::~x_session() {
  window_manager_.reset();
  if (server_ > 0) {
    // A server ended by SIGTERM removes its socket and lock file from the system's /tmp; one
    // that hangs is killed after a while rather than holding the test.
    ::kill(server_, SIGTERM);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Zero means the child still runs; its process id, now reaped, or an error ends the loop.
    while (::waitpid(server_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (had_display_) {
    ::setenv("DISPLAY", previous_display_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  // XAUTHORITY was changed only for a started session with a cookie, so only then is there
  // something to put back.
  if (authority_.empty() || !started()) return;
  if (had_authority_) {
    ::setenv("XAUTHORITY", previous_authority_.c_str(), 1);
  } else {
    ::unsetenv("XAUTHORITY");
  }
}

// True once xprop shows the root property that a window manager sets when it runs. If that takes
// more than 20 seconds the result is false, and openbox stays with the session until the
// destructor.
bool x_session::start_window_manager() {
  if (!started()) return false;
  // openbox keeps its log in the user's cache folder: the session's own.
  window_manager_ = std::make_unique<hvx::testing::test_process>(
      std::vector<std::string>{"/usr/bin/env", "XDG_CACHE_HOME=" + (folder_ / "cache").string(), "/usr/bin/openbox",
                               "--sm-disable"},
      folder_ / "openbox.log");
  return hvx::testing::eventually(
      [&] { return output_of("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
      std::chrono::seconds(20));
}

void x_session::move_pointer(int x, int y) {
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
}

int x_session::run(const std::string& command_line) { return hvx::testing::run_command(command_line).status; }

std::string x_session::output_of(const std::string& command_line) {
  return hvx::testing::run_command(command_line + " 2>/dev/null").output;
}

std::string x_event::brief() const {
  char buffer[96];
  if (type.rfind("Key", 0) == 0) {
    std::snprintf(buffer, sizeof buffer, "%s %s 0x%x", type.c_str(), keysym_name.c_str(), state);
  } else {
    std::snprintf(buffer, sizeof buffer, "%s %u 0x%x", type.c_str(), button, state);
  }
  return buffer;
}

// xev writes to a file, so without stdbuf's line buffering its events would sit in a buffer until
// that fills. The pointer goes to the middle, 200,150 for 400 x 300, so that keys reach the
// window. The warm-up key makes a press and a release; baseline_ is still 0, so wait_for(2) waits
// for these two.
xev_window::xev_window(x_session& session, const std::filesystem::path& output, int width, int height)
    : output_(output),
      process_({"/usr/bin/stdbuf", "-oL", "/usr/bin/xev", "-geometry", std::to_string(width) + "x" + std::to_string(height) + "+0+0",
                "-event", "keyboard", "-event", "button"},
               output) {
  if (!ready()) return;
  session.move_pointer(width / 2, height / 2);
  // A client reads its keyboard map with its first key event and follows the
  // map's changes from then on; real clients do so when they start.
  session.run("xdotool key Shift_L");
  if (wait_for(2)) baseline_ = events_.size();
}

xev_window::~xev_window() = default;

// The id is kept, so later calls return at once. Waiting for "inner window is" means the outer id
// printed before it is already in the text; the 16 skips the length of "Outer window is ".
bool xev_window::ready() {
  if (window_ != 0) return true;
  if (!process_.wait_for_output("inner window is")) return false;
  std::string const text = process_.output();
  auto at = text.find("Outer window is ");
  if (at == std::string::npos) return false;
  window_ = std::strtoul(text.c_str() + at + 16, nullptr, 16);
  return window_ != 0;
}

namespace {

// xev begins every event with a blank line, so the last block has no end
// mark: it counts once its last line is there.
bool complete(const std::string& block) {
  if (block.rfind("Key", 0) == 0) return block.find("XFilterEvent returns:") != std::string::npos;
  return block.find("same_screen") != std::string::npos;
}

}  // namespace

// Parses the whole file from its start and replaces events_. The file only grows, so an event
// keeps its index from one read to the next, even if it was first taken from the unfinished tail
// and later as a block of its own.
void xev_window::read_more() {
  std::ifstream in(output_, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string const text = all.str();
  std::vector<std::string> blocks;
  std::size_t start = 0, end;
  while ((end = text.find("\n\n", start)) != std::string::npos) {
    blocks.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  std::string tail = text.substr(start);
  if (!tail.empty() && tail.back() == '\n' && complete(tail)) blocks.push_back(tail);
  std::vector<x_event> parsed;
  for (const auto& block : blocks) {
    x_event e;
    for (const char* kind : {"KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease"}) {
      if (block.rfind(std::string(kind) + " event", 0) == 0) e.type = kind;
    }
    if (e.type.empty()) continue;
    auto state = block.find("state 0x");
    if (state == std::string::npos) continue;
    e.state = static_cast<unsigned>(std::strtoul(block.c_str() + state + 8, nullptr, 16));
    if (auto k = block.find("keycode "); k != std::string::npos) {
      char name[64] = {0};
      // From "keycode 54 (keysym 0x63, c)" come 54, 0x63 and "c"; the width of 63 leaves room for
      // the closing null in name.
      std::sscanf(block.c_str() + k, "keycode %u (keysym 0x%lx, %63[^)])", &e.keycode, &e.keysym, name);
      e.keysym_name = name;
    }
    if (auto b = block.find("button "); b != std::string::npos) {
      std::sscanf(block.c_str() + b, "button %u", &e.button);
    }
    // The index this event will get tells whether an earlier read had it; if so its first time is
    // kept, otherwise it is seen now.
    e.seen = parsed.size() < events_.size() ? events_[parsed.size()].seen : std::chrono::steady_clock::now();
    parsed.push_back(e);
  }
  events_ = std::move(parsed);
}

std::vector<x_event> xev_window::events() {
  read_more();
  return std::vector<x_event>(events_.begin() + static_cast<long>(std::min(baseline_, events_.size())), events_.end());
}

// Counts from the end of the warm-up and not from the last call: with a baseline of 2, n = 1 waits
// for three events in all.
bool xev_window::wait_for(std::size_t n, std::chrono::milliseconds limit) {
  return hvx::testing::eventually(
      [&] {
        read_more();
        return events_.size() >= n + baseline_;
      },
      limit);
}

}  // namespace hvx::x11_testing
