// The log lines of a try made again while the system refuses threads (a task limit reached):
// while a hold lives, the info, warning and error lines that its thread logs are held back (and,
// with detailed logging, written at debug level at once), so that a limit that lasts does not
// repeat at every try the lines its first try told. The owner tells them at their own level
// when the try came to something, it succeeded or failed for its own cause; a try that found no
// thread again drops them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace hvx::util {

class held_log_lines {
 public:
  // The most lines one hold keeps; older ones go, and are counted in a line of their own.
  static constexpr std::size_t limit = 256;

  // Nothing is held when `holding` is false: a first try, whose lines are told as they come.
  explicit held_log_lines(bool holding = true) noexcept;
  // Drops what is held unless told.
  ~held_log_lines();
  held_log_lines(const held_log_lines&) = delete;
  held_log_lines& operator=(const held_log_lines&) = delete;

  // Writes the lines held, at their level and in their order, and ends the hold: the thread's
  // later lines are written as they come (or held by an enclosing hold).
  void tell();

  // For the log calls: the hold of the calling thread, if any.
  static held_log_lines* current() noexcept;
  // A line at its level, with the tag that its level writes.
  void keep(std::int32_t level, const char* tag, std::string text);

 private:
  struct line {
    std::int32_t level;
    const char* tag;
    std::string text;
  };
  void end() noexcept;

  bool holding_;
  held_log_lines* outer_ = nullptr;
  std::deque<line> lines_;
  std::size_t left_out_ = 0;
};

}  // namespace hvx::util
