// Starts a program as a child process with two pipes whose descriptors it
// passes on the child's command line ("-o" the child writes, "-i" it reads),
// reads the child's output, writes its input, stops or kills it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ipc/transport/pipe_channel.h"
#include "common/util/non_copyable.h"

namespace hvx::ipc {

class subprocess : private hvx::util::non_copyable {
 public:
  // The child's command line is: path, "-o", its output descriptor, "-i", its
  // input descriptor, then the arguments. It inherits descriptors 0 to 2 and
  // those two only, with default signal handling. Nothing when the pipes or
  // the fork fail; a program that cannot be executed ends with status 1 and
  // its output reads as end of stream.
  static std::unique_ptr<subprocess> launch(const std::string& path, const std::vector<std::string>& arguments);

  // Closes every descriptor of both pipes; a child still tracked is left to
  // the child reaper.
  ~subprocess();

  // Reads the child's output until stopped, end of stream or a failure, then
  // closes the read end.
  void read(const pipe_channel::text_function& on_text);
  bool write(std::string const& text);
  // Ends the reading and closes the child's input without signalling it; the
  // child is reaped once it ends.
  void stop();
  // Kills the child and waits for it.
  void kill();

  // 0 once stopped or killed.
  pid_t pid() const { return pid_; }

 private:
  subprocess(std::unique_ptr<pipe_channel> output, std::unique_ptr<pipe_channel> input, pid_t pid);

  std::unique_ptr<pipe_channel> output_;  // the child writes, we read
  std::unique_ptr<pipe_channel> input_;   // we write, the child reads
  std::atomic<pid_t> pid_;
};

}  // namespace hvx::ipc
