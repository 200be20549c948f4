// See subprocess.h.
#include "common/ipc/transport/subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/ipc/transport/child_reaper.h"
#include "common/util/crypto.h"
#include "common/util/log.h"

namespace hvx::ipc {
namespace {

using hvx::util::log_error;
using hvx::util::log_info;

// Upper end of the descriptor sweep where close_range is missing.
constexpr long max_swept_descriptor = 65536;

// Closes [first, last] in the child; only async-signal-safe calls.
void close_descriptors(unsigned first, unsigned last) {
  // The range can be empty: keeping 1 and 3 asks for 3 to 2 between them.
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  // Reached when close_range fails, for example on a kernel without it. With a soft limit of 1024
  // the sweep ends after descriptor 1023.
  struct rlimit limit {};
  long end = max_swept_descriptor;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    end = std::min<long>(end, static_cast<long>(limit.rlim_cur));
  }
  for (long fd = first; fd < end && fd <= static_cast<long>(last); ++fd) ::close(static_cast<int>(fd));
}

// Between fork and exec: only async-signal-safe calls, and _exit, so that
// the parent's atexit handlers and static destructors never run twice.
[[noreturn]] void exec_child(const char* path, char* const* argv, int keep_a, int keep_b) {
  // The signal mask survives both fork and exec, so signals blocked in the launching thread would
  // stay blocked in the new program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec, unlike one with a handler, so SIGPIPE is put back
  // to its default explicitly.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGPIPE, &default_action, nullptr);

  ::fcntl(keep_a, F_SETFD, 0);
  ::fcntl(keep_b, F_SETFD, 0);
  // The two kept descriptors split the sweep into three ranges. Keeping 6 and 9 closes 3 to 5, 7
  // to 8, and everything from 10 up.
  unsigned low = static_cast<unsigned>(std::min(keep_a, keep_b));
  unsigned high = static_cast<unsigned>(std::max(keep_a, keep_b));
  const unsigned first = 3;
  if (low >= first) close_descriptors(first, low - 1);
  if (high > low + 1) close_descriptors(std::max(first, low + 1), high - 1);
  close_descriptors(std::max(first, high + 1), UINT_MAX);

  ::execv(path, argv);
  ::_exit(1);
}

// Hands a child that no one waits for any more to the reaper.
void reap_later(pid_t pid) {
  // The pid is 0 when stop or kill has already taken the child, and then there is nothing to hand
  // over.
  if (pid > 0 && child_reaper::available()) child_reaper::instance().adopt(pid);
}

}  // namespace

subprocess::subprocess(std::unique_ptr<pipe_channel> output, std::unique_ptr<pipe_channel> input, pid_t pid)
    : output_(std::move(output)), input_(std::move(input)), pid_(pid) {}

std::unique_ptr<subprocess> subprocess::launch(const std::string& path, const std::vector<std::string>& arguments) {
  auto output = pipe_channel::create();
  auto input = pipe_channel::create();
  if (!output || !input) return nullptr;

  // A forked child has the same descriptor numbers as its parent, so they can go on the command
  // line beforehand: 6 and 9 become "-o 6 -i 9".
  const int child_writes = output->write_fd();
  const int child_reads = input->read_fd();
  std::vector<std::string> line = {path, "-o", std::to_string(child_writes), "-i", std::to_string(child_reads)};
  line.insert(line.end(), arguments.begin(), arguments.end());
  std::string logged;
  for (const std::string& argument : line) logged += argument + " ";
  log_info("launching executable [%s]\n", logged.c_str());

  // Everything the child needs is built before the fork.
  std::vector<char*> argv;
  // argv points into the strings of line, so line must not change from here until the fork.
  for (std::string& argument : line) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) exec_child(path.c_str(), argv.data(), child_writes, child_reads);
  if (pid < 0) {
    log_error("fork failure [%s]\n", hvx::util::errno_text().c_str());
    return nullptr;
  }
  // The parent drops its copies of the child's ends. If it kept the write end of output, reading
  // would not reach end of stream when the child exits.
  output->close_write();
  input->close_read();
  return std::unique_ptr<subprocess>(new subprocess(std::move(output), std::move(input), pid));
}

subprocess::~subprocess() {
  // stop, kill and the destructor each take the pid by exchange, so only one of them gets it and
  // the child is waited for by one owner.
  reap_later(pid_.exchange(0));
  output_->close();
  input_->close();
}

void subprocess::read(const pipe_channel::text_function& on_text) {
  output_->read_loop(on_text);
  output_->close_read();
}

bool subprocess::write(std::string const& text) { return input_->write(text); }

void subprocess::stop() {
  pid_t pid = pid_.exchange(0);
  if (pid == 0) return;
  output_->stop();
  // Closing the write end lets the child read end of file on its input once it has consumed what
  // was written.
  input_->close_write();
  reap_later(pid);
}

void subprocess::kill() {
  // The child has not been waited for yet, so the system cannot have given its pid to another
  // process before the signal is sent.
  pid_t pid = pid_.exchange(0);
  if (pid == 0) return;
  log_info("terminating subprocess\n");
  if (::kill(pid, SIGKILL) != 0) log_error("process kill error [%s]\n", hvx::util::errno_text().c_str());
  int status = 0;
  pid_t result;
  // A signal handled during the wait makes waitpid fail with EINTR; giving up there would leave
  // the child a zombie.
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) log_error("waitpid error [%s]\n", hvx::util::errno_text().c_str());
  // Only the input is closed here. Output written before the kill can still be read, up to end of
  // stream.
  input_->close_write();
}

}  // namespace hvx::ipc
