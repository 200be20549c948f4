// The console user from logind; see console_user.h.
#include "platform/session/console_user.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hvx::platform::session {
namespace {

constexpr const char* logind_service = "org.freedesktop.login1";
constexpr const char* seat_path = "/org/freedesktop/login1/seat/seat0";
constexpr const char* seat_interface = "org.freedesktop.login1.Seat";
constexpr const char* session_interface = "org.freedesktop.login1.Session";
constexpr const char* user_interface = "org.freedesktop.login1.User";

struct bus_deleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct message_deleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using message_ptr = std::unique_ptr<sd_bus_message, message_deleter>;

struct bus_error {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~bus_error() { sd_bus_error_free(&error); }
  std::string text(int status) const {
    if (error.message != nullptr) return error.message;
    return std::strerror(-status);
  }
};

void say(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
}

// One property of a logind object; null with the reason on failure.
message_ptr property(sd_bus* bus, const char* path, const char* interface, const char* member, const char* type,
                     std::string* reason) {
  bus_error error;
  sd_bus_message* reply = nullptr;
  int const status = sd_bus_get_property(bus, logind_service, path, interface, member, &error.error, &reply, type);
  if (status < 0) {
    say(reason, std::string(member) + ": " + error.text(status));
    return nullptr;
  }
  return message_ptr(reply);
}

// An environment block (NUL-separated) is at most this long; a longer one is
// read only this far.
constexpr std::size_t environment_limit = 1 << 20;

// The environment a process started with, as /proc shows it; empty when it
// cannot be read (the process went, or belongs to another user).
std::string environment_of(int proc_fd, const char* pid) {
  std::string const name = std::string(pid) + "/environ";
  int const fd = ::openat(proc_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[16384];
  while (text.size() < environment_limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The value of one variable of an environment block; nothing when unset.
std::optional<std::string> variable(const std::string& block, const std::string& name) {
  std::string const key = name + "=";
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find('\0', at);
    if (end == std::string::npos) end = block.size();
    if (block.compare(at, key.size(), key) == 0) return block.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return std::nullopt;
}

// An authority file where display managers keep it: a regular file (not a
// link) of the user. Whoever reads it for another program checks it again
// (x_display.h): a look here only picks the place.
bool usual_authority(const std::string& path, uid_t uid) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid;
}

// The display and authority file that the session's processes were given:
// each process of the user whose environment names the session.
void complete_from_session_processes(console_user& user) {
  if (user.session.empty()) return;
  int const proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return;
  DIR* dir = ::fdopendir(proc_fd);
  if (dir == nullptr) {
    ::close(proc_fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    struct stat st {};
    if (::fstatat(proc_fd, entry->d_name, &st, 0) != 0 || st.st_uid != user.uid) continue;
    auto const block = environment_of(proc_fd, entry->d_name);
    if (variable(block, "XDG_SESSION_ID") != user.session) continue;
    if (user.display.empty()) user.display = variable(block, "DISPLAY").value_or("");
    if (user.xauthority.empty()) {
      // Named as the session was told it; what it is, is judged where it is read.
      auto const file = variable(block, "XAUTHORITY").value_or("");
      if (!file.empty() && file.front() == '/') user.xauthority = file;
    }
    if (!user.display.empty() && !user.xauthority.empty()) break;
  }
  ::closedir(dir);
}

// Where display managers keep the authority file when no process of the
// session names it.
void complete_from_usual_places(console_user& user) {
  if (!user.xauthority.empty()) return;
  for (auto const& file : {user.runtime_folder + "/gdm/Xauthority", user.home + "/.Xauthority"}) {
    if (usual_authority(file, user.uid)) {
      user.xauthority = file;
      return;
    }
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> console_user::environment() const {
  std::vector<std::pair<std::string, std::string>> variables{
      {"HOME", home}, {"USER", name}, {"LOGNAME", name}, {"XDG_RUNTIME_DIR", runtime_folder}};
  if (!display.empty()) variables.emplace_back("DISPLAY", display);
  if (!display.empty() && !xauthority.empty()) variables.emplace_back("XAUTHORITY", xauthority);
  return variables;
}

std::optional<console_user> active_console_user(std::string* reason) {
  sd_bus* opened = nullptr;
  if (int status = sd_bus_open_system(&opened); status < 0) {
    say(reason, std::string("no system bus: ") + std::strerror(-status));
    return std::nullopt;
  }
  std::unique_ptr<sd_bus, bus_deleter> bus(opened);

  auto seat = property(bus.get(), seat_path, seat_interface, "ActiveSession", "(so)", reason);
  if (!seat) return std::nullopt;
  const char* session_id = nullptr;
  const char* session_path = nullptr;
  if (sd_bus_message_read(seat.get(), "(so)", &session_id, &session_path) < 0 || session_path == nullptr ||
      session_id == nullptr || session_id[0] == '\0') {
    say(reason, "no active session on seat0");
    return std::nullopt;
  }
  std::string const session = session_path;
  std::string const session_name = session_id;

  auto user_reply = property(bus.get(), session.c_str(), session_interface, "User", "(uo)", reason);
  if (!user_reply) return std::nullopt;
  std::uint32_t uid = 0;
  const char* user_path = nullptr;
  if (sd_bus_message_read(user_reply.get(), "(uo)", &uid, &user_path) < 0 || user_path == nullptr) {
    say(reason, "the session names no user");
    return std::nullopt;
  }
  console_user user;
  user.uid = static_cast<uid_t>(uid);
  user.session = session_name;
  std::string const user_object = user_path;

  if (auto display = property(bus.get(), session.c_str(), session_interface, "Display", "s", nullptr)) {
    const char* text = nullptr;
    if (sd_bus_message_read(display.get(), "s", &text) >= 0 && text != nullptr) user.display = text;
  }
  if (auto runtime = property(bus.get(), user_object.c_str(), user_interface, "RuntimePath", "s", nullptr)) {
    const char* text = nullptr;
    if (sd_bus_message_read(runtime.get(), "s", &text) >= 0 && text != nullptr) user.runtime_folder = text;
  }
  if (user.runtime_folder.empty()) user.runtime_folder = "/run/user/" + std::to_string(uid);

  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    say(reason, "user " + std::to_string(uid) + " is not in the user database");
    return std::nullopt;
  }
  user.gid = entry.pw_gid;
  user.name = entry.pw_name;
  user.home = entry.pw_dir;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) + 16);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  user.groups = std::move(groups);
  complete_from_session_processes(user);
  if (!user.display.empty()) complete_from_usual_places(user);
  return user;
}

}  // namespace hvx::platform::session
