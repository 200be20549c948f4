// CadroCrashHandler: the suite's crash handler. Processes of the suite connect to its
// socket when they start; when one of them crashes it sends its crash record, and the
// handler writes a minidump of it, "<uuid>.dmp", into the pending folder of the crash
// database, then lets it die. It runs as root where the suite is installed. A dump
// belongs to the user whose process crashed: the file is that user's (SO_PEERCRED of
// the process's connection) in a folder only root may enter, so only the updater can
// read it and tell whose it is.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/util/paths.h"
#include "common/util/strings.h"
#include "common/util/thread_start.h"
#include "common/util/utf8_text.h"
#include "platform/crash/crash_client.h"
#include "platform/listening_socket.h"
#include "platform/owned_folder.h"
#include "platform/crash/crash_record.h"
#include "platform/crash/minidump_writer.h"
#include "platform/peer_identity/peer_identity.h"

namespace {

using hvx::platform::crash::crash_record;
namespace identity = hvx::platform::peer_identity;

std::string socket_path;
std::string lock_path;

// The handler's log, on standard error; shown printable, since a line may carry what a crashed
// process sent.
void say(const std::string& text) {
  std::fprintf(stderr, "CadroCrashHandler: %s\n", hvx::util::printable_line(text).c_str());
}

// The name is ours until the process ends (the lock beside it says so): its file is removed
// first, then the lock's, while the lock is still held.
void on_stop(int) {
  ::unlink(socket_path.c_str());
  ::unlink(lock_path.c_str());
  ::_exit(0);
}

// A peer passes when it runs one of the programs of the suite's program table.
// The table is read as every check reads it: through its checked folder's descriptor, never
// through a link and never waiting on what is no file (a FIFO there is refused, said).
bool is_suite_program(const identity::credentials& peer) {
  const auto table = identity::list_programs(identity::program_table_file());
  if (table.status != 0) {
    say(table.reason);
    return false;
  }
  for (const auto& [identifier, entry] : table.programs) {
    auto required = identity::requirement::create(identifier, hvx::util::paths::team_id());
    if (required && identity::check(*required, peer).passed()) return true;
  }
  return false;
}

// The pending folder, open, with every folder on its way in the suite's data folder readied by
// the rule of root's folders there, each through the descriptor of the one before: the data
// folder (an administrator's link to it leads to its folder), "Dumps" and "crashpad_database"
// root's 0755, "pending" entered by its owner only. What another user put in one of them or in
// its place (a link on the way before an installation readied it) goes, their dumps but
// excepted; what cannot be readied is refused. Each change and a refusal are said on standard
// error. -1 when refused.
int open_pending_folder() {
  auto const data = hvx::util::paths::shared_data_folder();
  auto const pending = hvx::util::paths::pending_crash_dumps_folder();
  uid_t const owner = ::geteuid();
  hvx::platform::folder_rule data_rule;
  data_rule.what = "the suite's data folder";
  data_rule.follow_owners_link = true;
  data_rule.clear_entries = false;
  auto ready = hvx::platform::ready_owned_folder(data, data_rule, owner, true);
  auto const said = [](const hvx::platform::folder_readiness& r, const std::filesystem::path& folder) {
    for (auto const& line : r.mended) say(line);
    if (!r.ready || r.fd < 0) say(r.refused.empty() ? "cannot make " + folder.string() : r.refused);
    return r.ready && r.fd >= 0;
  };
  if (!said(ready, data)) return -1;
  int fd = ready.fd;
  auto const way = pending.lexically_relative(data);
  auto folder = data;
  for (auto it = way.begin(); it != way.end(); ++it) {
    bool const last = std::next(it) == way.end();
    folder /= *it;
    hvx::platform::folder_rule rule;
    rule.what = last ? "the pending crash dumps folder" : it == way.begin() ? "the crash dumps folder" : "the crash database";
    rule.make_parents = false;
    rule.replace_others = true;
    rule.users_files_stay = true;
    rule.mode = last ? 0700 : 0755;
    auto next = hvx::platform::ready_owned_folder_at(fd, it->string(), folder, rule, owner, true);
    ::close(fd);
    if (!said(next, folder)) return -1;
    fd = next.fd;
  }
  if (::fchmod(fd, 0700) != 0) {
    say("cannot protect " + pending.string());
    ::close(fd);
    return -1;
  }
  return fd;
}

// The dump, written into a new file of the pending folder made through the folder's descriptor.
bool store(const std::string& dump, uid_t owner) {
  const int folder = open_pending_folder();
  if (folder < 0) return false;
  const std::string name = hvx::util::random_uuid() + ".dmp";
  const auto file = hvx::util::paths::pending_crash_dumps_folder() / name;
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    say("cannot create " + file.string() + ": " + std::strerror(errno));
    ::close(folder);
    return false;
  }
  // Whose the dump is: without that it is of use to no one.
  bool complete = owner == ::geteuid() || ::fchown(fd, owner, static_cast<gid_t>(-1)) == 0;
  if (!complete) say("cannot give " + file.string() + " to user " + std::to_string(owner));
  std::size_t done = 0;
  while (complete && done < dump.size()) {
    const auto n = ::write(fd, dump.data() + done, dump.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  complete = complete && done == dump.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!complete) {
    // No half-written dump is left for the crash-event store.
    ::unlinkat(folder, name.c_str(), 0);
    ::close(folder);
    say("cannot write " + file.string());
    return false;
  }
  ::close(folder);
  say("minidump written: " + file.string());
  return true;
}

// The peer of a new connection, when it runs a program of the suite; any other connection is
// closed here, said.
std::optional<identity::credentials> admit(int connection) {
  auto peer = identity::socket_peer(connection);
  if (!peer || !is_suite_program(*peer)) {
    say("refused a process that is not a program of the suite" + (peer ? " [" + std::to_string(peer->pid) + "]" : ""));
    ::close(connection);
    return std::nullopt;
  }
  return peer;
}

// Waits on an admitted connection for its process's crash record, writes the dump and answers;
// a process that ends without a crash just closes it.
void serve_admitted(int connection, const identity::credentials& peer) {
  auto record = std::make_unique<crash_record>();
  const auto n = ::recv(connection, record.get(), sizeof *record, MSG_TRUNC);
  if (n == 0) {
    ::close(connection);  // the process ended without a crash
    return;
  }
  if (n != static_cast<ssize_t>(sizeof *record)) {
    say("dropped a malformed crash record of process " + std::to_string(peer.pid));
    ::close(connection);
    return;
  }
  std::string error;
  const std::string dump = hvx::platform::crash::make_minidump(peer.pid, *record, error);
  if (dump.empty()) {
    say("no minidump of process " + std::to_string(peer.pid) + ": " + error);
  } else {
    store(dump, peer.uid);
  }
  (void)::send(connection, &hvx::platform::crash::dump_written, 1, MSG_NOSIGNAL);
  ::close(connection);
}

void serve(int connection) {
  if (const auto peer = admit(connection)) serve_admitted(connection, *peer);
}

// Each connection is served on a thread of its own, which waits for a crash for as long as its
// process lives. While the system refuses threads (a task limit reached), a new connection's peer
// is checked on the main thread and the connection held open, so that its process keeps its
// handler: every held one is given a thread every thread_retry_period, and one whose process
// sends its record (or ends) before a thread can be had is served on the main thread, so that the
// crash still gets its dump within the process's wait. The refusal is said once for a spell, and
// so is its end.
class connections {
 public:
  // A new connection: its thread, or held.
  void take(int connection) {
    const bool holding = !held_.empty();
    if (!holding) {
      std::string refusal;
      if (start_thread(connection, refusal)) return;
      refused(refusal);
    }
    if (auto peer = admit(connection)) held_.push_back({connection, *peer});
    // Behind the held ones, in the order they came; a refusal just met is tried again after the wait.
    if (holding) take_up_held();
  }

  // How long the main loop may wait for a new connection before the held ones are tried again.
  int wait_ms() const {
    return held_.empty() ? -1 : static_cast<int>(hvx::util::thread_retry_period.count());
  }

  // The descriptors of the held connections, behind the listener's, for the main loop's poll.
  void add_to(std::vector<pollfd>& polled) const {
    for (const auto& h : held_) polled.push_back({h.fd, POLLIN, 0});
  }

  // After the poll: each held connection gets its thread if it can be had; one whose process has
  // sent its record or ended meanwhile, and got none, is served here.
  void after_poll(const std::vector<pollfd>& polled, std::size_t first) {
    std::vector<int> ready;
    for (std::size_t i = first; i < polled.size(); ++i) {
      if (polled[i].revents != 0) ready.push_back(polled[i].fd);
    }
    take_up_held();
    for (const int fd : ready) {
      const auto it = std::find_if(held_.begin(), held_.end(), [fd](const held& h) { return h.fd == fd; });
      if (it == held_.end()) continue;
      const held h = *it;
      held_.erase(it);
      serve_admitted(h.fd, h.peer);
    }
  }

 private:
  struct held {
    int fd;
    identity::credentials peer;
  };

  bool start_thread(int connection, std::string& refusal) {
    std::thread thread;
    if (!hvx::util::try_start_thread(thread, [connection] { serve(connection); }, &refusal)) return false;
    thread.detach();
    ended_spell();
    return true;
  }
  bool start_thread(const held& h, std::string& refusal) {
    std::thread thread;
    if (!hvx::util::try_start_thread(thread, [h] { serve_admitted(h.fd, h.peer); }, &refusal)) return false;
    thread.detach();
    ended_spell();
    return true;
  }

  void take_up_held() {
    while (!held_.empty()) {
      std::string refusal;
      if (!start_thread(held_.front(), refusal)) return refused(refusal);
      held_.pop_front();
    }
  }

  void refused(const std::string& refusal) {
    if (spell_) return;
    spell_ = true;
    say("no thread to serve a connection (" + refusal +
        "): it is held open, and so is each one after it, until a thread can be had");
  }
  void ended_spell() {
    if (!spell_) return;
    spell_ = false;
    say("a thread could be had again: the connections held are served");
  }

  std::deque<held> held_;
  bool spell_ = false;
};

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  socket_path = hvx::platform::crash::service_socket_path(hvx::platform::crash::handler_service);
  lock_path = hvx::platform::name_lock_file(socket_path);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(socket_path).parent_path(), ec);
  // The socket takes its name only once it listens, so that whoever finds the name can connect.
  // Every user's processes of the suite connect; the program table decides who is served.
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    say("cannot listen on " + socket_path + ": " + std::strerror(errno));
    return 1;
  }
  // The name is held until the process ends.
  auto listening = hvx::platform::listen_under_name(listener, socket_path, 0666, 16);
  if (listening.error != 0) {
    const auto refusal = listening.refusal;
    // The handler that serves the name writes the dumps; this one has nothing to do. One that
    // holds it without listening all through the wait leaves no handler: a failure, which its
    // starter may try again.
    say(refusal != hvx::platform::name_refusal::none
            ? listening.why
            : "cannot listen on " + socket_path + ": " + std::strerror(listening.error));
    return refusal == hvx::platform::name_refusal::served_by_another ? 0 : 1;
  }
  struct sigaction stop {};
  stop.sa_handler = &on_stop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  say("listening on " + socket_path);
  connections served;
  std::vector<pollfd> polled;
  for (;;) {
    polled.assign(1, pollfd{listener, POLLIN, 0});
    served.add_to(polled);
    if (::poll(polled.data(), polled.size(), served.wait_ms()) < 0 && errno != EINTR) {
      say(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    served.after_poll(polled, 1);
    if ((polled[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      say(std::string("accept failed: ") + std::strerror(errno));
      if (errno == EMFILE || errno == ENFILE) {
        ::sleep(1);
        continue;
      }
      return 1;
    }
    served.take(connection);
  }
}
