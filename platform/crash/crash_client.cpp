// See crash_client.h. Everything the signal handler does is async-signal-safe: it copies
// the register state into a record prepared beforehand, sends it in one packet, waits a
// bounded time for the answer and raises the signal again with its default action.
#include "platform/crash/crash_client.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/crash/crash_record.h"
#include "platform/folders.h"
#include "platform/peer_identity/peer_identity.h"

namespace hvx::platform::crash {

namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t alternate_stack_size = 256 * 1024;

std::atomic<int> handler_fd{-1};
std::atomic<bool> reporting{false};
crash_record record;  // filled in the signal handler; static so the alternate stack stays small

void on_crash(int signal, siginfo_t* info, void* context) {
  const int fd = handler_fd.load();
  if (fd >= 0 && !reporting.exchange(true)) {
    record.signal = signal;
    record.code = info != nullptr ? info->si_code : 0;
    record.address = info != nullptr ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    record.thread_id = static_cast<std::int32_t>(::syscall(SYS_gettid));
    if (context != nullptr) {
      const auto* uc = static_cast<const ucontext_t*>(context);
      std::memcpy(&record.context, uc, sizeof record.context);
      if (uc->uc_mcontext.fpregs != nullptr) {
        std::memcpy(&record.fpstate, uc->uc_mcontext.fpregs, sizeof record.fpstate);
        record.has_fpstate = 1;
      }
    }
    if (::send(fd, &record, sizeof record, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof record)) {
      pollfd answer{fd, POLLIN, 0};
      if (::poll(&answer, 1, answer_wait_ms) > 0) {
        char reply = 0;
        (void)::recv(fd, &reply, 1, 0);
      }
    }
  }
  // Dies of the signal with its default action: a fault comes again on return, a raised
  // signal is raised again; it is blocked until the handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
}

bool install_alternate_stack() {
  static void* stack = nullptr;
  if (stack == nullptr) {
    stack = ::mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
      stack = nullptr;
      return false;
    }
  }
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = alternate_stack_size;
  return ::sigaltstack(&alternate, nullptr) == 0;
}

int connect_to(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string service_socket_path(const std::string& service_name) {
  return (shared_runtime_folder() / service_name).string();
}

bool crashpad_client::set_handler_service(const std::string& service_name) {
  const int fd = connect_to(service_socket_path(service_name));
  if (fd < 0) return false;
  // Only a handler of root or of this user may read this process.
  const auto handler = peer_identity::socket_peer(fd);
  if (!handler || (handler->uid != 0 && handler->uid != ::geteuid())) {
    ::close(fd);
    return false;
  }
  // Where Yama restricts tracing, the handler needs this process's leave; elsewhere the
  // call fails with EINVAL and the kernel's own rule applies.
  (void)::prctl(PR_SET_PTRACER, static_cast<unsigned long>(handler->pid), 0, 0, 0);
  if (!install_alternate_stack()) {
    ::close(fd);
    return false;
  }
  struct sigaction action {};
  action.sa_sigaction = &on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : crash_signals) ::sigaction(signal, &action, nullptr);
  const int previous = handler_fd.exchange(fd);
  if (previous >= 0) ::close(previous);
  return true;
}

}  // namespace hvx::platform::crash
