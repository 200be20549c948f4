// A process that meets a real task limit: it starts an async job while it may start no thread
// (RLIMIT_NPROC of 1 for a user without privileges, as a user session's TasksMax does), lifts
// the limit, and waits for the job to run. Run by async_job_test.
//   cadro_thread_limit_child LOG_FOLDER
// The limit counts every task of the process's real user, so a root process gives up root for a
// user of its own that no other process has: one derived from its pid, which no other live
// process has, in a range that no account and no running process uses. LOG_FOLDER is given to
// that user.
// Exit status: 0 the job ran once threads could be had again; 2 it never ran; 3 the limit
// could not be set up (no user of its own for a root process, or the limit is not enforced);
// 1 anything else. The log (with the lines of the refusal) is in LOG_FOLDER.
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/async_job.h"
#include "common/util/log.h"
#include "common/util/log_manager.h"

namespace {

using namespace std::chrono_literals;

// Far above the accounts' uids and the ranges usually given to containers; below (uid_t)-1.
constexpr uid_t own_users_base = 0x40000000;

// Ends at once: a job whose run never came would hold the exit in its destructor. What was
// logged is written out first, for the test to show.
[[noreturn]] void fail(int status, const char* why) {
  if (auto* manager = hvx::util::log_manager::instance()) manager->flush();
  std::fprintf(stderr, "thread_limit_child: %s\n", why);
  std::fflush(stderr);
  ::_exit(status);
}

// Whether a process runs under the real uid.
bool uid_in_use(uid_t uid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("Uid:")) continue;
      if (std::stoul(line.substr(4)) == uid) return true;
      break;
    }
  }
  return false;
}

// A user of this process's own: its pid above the base, or the next one that is free.
uid_t own_user() {
  for (uid_t uid = own_users_base + static_cast<uid_t>(::getpid());; uid += 0x400000) {
    if (::getpwuid(uid) == nullptr && !uid_in_use(uid)) return uid;
  }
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
  if (::geteuid() == 0) {
    // The log folder and file go with the process to its user; the file is there once the
    // first line is written.
    log.text();
    const uid_t user = own_user();
    if (::chown(argv[1], user, user) != 0 || ::chown(log.file().c_str(), user, user) != 0) fail(1, "chown");
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
      fail(3, "no user of its own");
    }
    hvx::util::log_info("thread_limit_child: runs as user %u\n", static_cast<unsigned>(user));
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
