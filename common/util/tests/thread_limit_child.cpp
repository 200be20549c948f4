// A process that meets a real task limit: it starts an async job while it may start no thread
// (RLIMIT_NPROC of 1 for a user without privileges, as a user session's TasksMax does), lifts
// the limit, and waits for the job to run. Run by async_job_test.
//   cadro_thread_limit_child LOG_FOLDER
// Exit status: 0 the job ran once threads could be had again; 2 it never ran; 3 the limit
// could not be set up (no user of its own for a root process, or the limit is not enforced);
// 1 anything else. The log (with the lines of the refusal) is in LOG_FOLDER.
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/async_job.h"
#include "common/util/log.h"

namespace {

using namespace std::chrono_literals;

constexpr uid_t unprivileged_user = 65534;  // nobody

// Ends at once: a job whose run never came would hold the exit in its destructor.
[[noreturn]] void fail(int status, const char* why) {
  std::fprintf(stderr, "thread_limit_child: %s\n", why);
  std::fflush(stderr);
  ::_exit(status);
}

bool thread_can_start() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail(1, "usage: cadro_thread_limit_child LOG_FOLDER");
  hvx::testing::log_capture log(argv[1]);
  // The timer thread exists before the limit, as in a program that has run for a while.
  auto far = hvx::util::async_job::create([] {});
  far->start_once(hvx::util::async_job::longest_delay_ms);
  hvx::util::log_info("thread_limit_child: started\n");
  // The log stays readable to the process once it is no longer root.
  ::chmod(argv[1], 0777);
  ::chmod(log.file().c_str(), 0666);
  if (::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_user) != 0 || ::setuid(unprivileged_user) != 0) {
      fail(3, "no user of its own");
    }
  }
  rlimit open{};
  if (::getrlimit(RLIMIT_NPROC, &open) != 0) fail(1, "getrlimit");
  rlimit closed = open;
  closed.rlim_cur = 1;
  if (::setrlimit(RLIMIT_NPROC, &closed) != 0) fail(3, "setrlimit");
  if (thread_can_start()) fail(3, "the task limit is not enforced");

  std::atomic<bool> ran{false};
  auto job = hvx::util::start_async_job([&] { ran = true; }, 0ms);
  if (!hvx::testing::eventually(
          [&] { return log.text().find("async_job: no thread for a run") != std::string::npos; }, 10s)) {
    fail(1, "the refused thread was not logged");
  }
  if (ran) fail(1, "the job ran without a thread");
  if (::setrlimit(RLIMIT_NPROC, &open) != 0) fail(1, "the limit could not be lifted");
  if (!hvx::testing::eventually([&] { return ran.load(); }, 10s)) fail(2, "the job never ran");
  job.reset();
  far.reset();
  return 0;
}
