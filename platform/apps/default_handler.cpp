// The default application of a URL, file or folder, as the user's XDG
// mime-apps settings give it, looked up through GIO.
#include "platform/apps/default_handler.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace hvx::platform::apps {
namespace {

// Finds the desktop entry file of the default application, either in this process or in a child.
// default_application_for chooses: with no program set it calls look_up_here, otherwise look_up_in
// starts that program and reads one line from its standard output. In the child,
// answer_lookup_command recognises the command line, runs the same look_up_here and prints the
// result. The two sides share lookup_switch and the closing newline as their protocol. The program
// path is shared between threads and guarded by program_mutex.
template <class T>
struct g_unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using g_ptr = std::unique_ptr<T, g_unref<T>>;

struct g_free_text {
  void operator()(char* p) const { g_free(p); }
};
using g_text = std::unique_ptr<char, g_free_text>;

std::filesystem::path file_of(GAppInfo* info) {
  // Only the desktop-file kind of GAppInfo has a file name. The string belongs to info, so it is
  // copied into a path before the caller lets info go.
  if (!info || !G_IS_DESKTOP_APP_INFO(info)) return {};
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  return file ? std::filesystem::path(file) : std::filesystem::path();
}

std::string content_type_of(const std::string& path) {
  g_ptr<GFile> file(g_file_new_for_path(path.c_str()));
  // Gives null when the path cannot be queried, for instance because nothing exists there; the
  // guess from the name then takes over.
  g_ptr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (info) {
    const char* type = g_file_info_get_content_type(info.get());
    if (type) return type;
  }
  // Nothing there (yet): the name alone.
  g_text guessed(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
  return guessed ? std::string(guessed.get()) : std::string();
}

constexpr char lookup_switch[] = "--default-application-of";
// Far more than a lookup takes; a child that hangs is ended then.
constexpr std::chrono::seconds child_bound{10};

std::mutex program_mutex;
std::filesystem::path lookup_program;

std::filesystem::path look_up_here(const std::string& url_or_path) {
  if (url_or_path.empty()) return {};
  g_text scheme(g_uri_parse_scheme(url_or_path.c_str()));
  std::string path = url_or_path;
  if (scheme && std::string(scheme.get()) != "file") {
    g_ptr<GAppInfo> info(g_app_info_get_default_for_uri_scheme(scheme.get()));
    return file_of(info.get());
  }
  if (scheme) {
    g_text local(g_filename_from_uri(url_or_path.c_str(), nullptr, nullptr));
    if (!local) return {};
    path = local.get();
  }
  std::string const type = content_type_of(path);
  if (type.empty()) return {};
  g_ptr<GAppInfo> info(g_app_info_get_default_for_type(type.c_str(), FALSE));
  return file_of(info.get());
}

// What the child wrote once it ended with status 0; empty when it failed, was not started or
// took longer than its bound.
std::filesystem::path look_up_in(const std::filesystem::path& program, const std::string& url_or_path) {
  int out[2];
  // Close-on-exec keeps the pipe out of children that other threads start meanwhile; one holding
  // the write end would delay the end of file here. The copy made on descriptor 1 does not carry
  // the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program_text = program.string();
  std::string switch_text = lookup_switch;
  std::string argument = url_or_path;
  char* argv[] = {program_text.data(), switch_text.data(), argument.data(), nullptr};
  pid_t child = -1;
  // The child gets this process's environment and so sees the same XDG variables. The parent's
  // write end is closed right afterwards, because read reports the end only when no writer is
  // left.
  const int spawned = ::posix_spawn(&child, program_text.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return {};
  }
  std::string answer;
  bool ended = false;
  // Fixed once, so interrupted calls and an answer that comes in pieces do not extend the bound.
  const auto deadline = std::chrono::steady_clock::now() + child_bound;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{out[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the output. A read error ends the loop too, and the checks on status and
    // newline below then decide.
    if (n <= 0) {
      ended = true;
    } else {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  // waitpid blocks until the child is gone, so one that ran out of time is killed first. The wait
  // is needed in either case, or a zombie would remain.
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  // The closing newline shows that the answer arrived whole. A lone newline becomes an empty path,
  // which means no application.
  if (answer.empty() || answer.back() != '\n') return {};
  answer.pop_back();
  return answer;
}

}  // namespace

void look_up_in_child(std::filesystem::path program) {
  std::lock_guard lock(program_mutex);
  lookup_program = std::move(program);
}

std::optional<int> answer_lookup_command(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], lookup_switch) != 0) return std::nullopt;
  const std::string answer = look_up_here(argv[2]).string() + "\n";
  const bool written = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
  // Output is buffered, so a failed write may show only at the flush; status 1 makes the parent
  // discard the answer.
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

std::filesystem::path default_application_for(const std::string& url_or_path) {
  if (url_or_path.empty()) return {};
  std::filesystem::path program;
  {
    // The path is copied under the lock, which is then released, so a slow lookup does not hold up
    // other threads.
    std::lock_guard lock(program_mutex);
    program = lookup_program;
  }
  return program.empty() ? look_up_here(url_or_path) : look_up_in(program, url_or_path);
}

}  // namespace hvx::platform::apps
