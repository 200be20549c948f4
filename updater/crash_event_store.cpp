// The updater's crash-event store; see crash_event_store.h.
#include "updater/crash_event_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <ctime>

#include "agent/updates/crash/crash_files.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/strings.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/owned_folder.h"
#include "updater/data_folders.h"

namespace hvx::sentry {

namespace {

using hvx::util::log_debug;
using hvx::util::log_debug_enabled;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;
namespace fsys = std::filesystem;

constexpr gid_t no_group = static_cast<gid_t>(-1);

// The suite's users read events through this group; under CADRO_ROOT (tests,
// the demo) the files keep the running user's group.
gid_t users_group() {
  if (hvx::platform::cadro_root()) return no_group;
  if (auto* g = ::getgrnam("cadro")) return g->gr_gid;
  return no_group;
}

// Sets the mode and the group of an event folder by its descriptor.
bool publish(int fd, mode_t mode) {
  gid_t const group = users_group();
  if (group != no_group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) return false;
  return ::fchmod(fd, mode) == 0;
}

// Gives an event's file to the event's user, for that user alone.
bool give_file(int fd, uid_t owner) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_uid != owner && ::fchown(fd, owner, static_cast<gid_t>(-1)) != 0) return false;
  return ::fchmod(fd, event_file_mode) == 0;
}

// A request of the user for the project may take the dump: root's dumps are
// the updater's project's, any other user's are that user's own.
bool takes_dump(const struct stat& dump, const project& p, uid_t user) {
  if (p.type == project_type::updater) return dump.st_uid == 0 && user == 0;
  return dump.st_uid == user && user != 0;
}

namespace steps = hvx::updater::data_folder_steps;
using hvx::updater::folder_fd;

// The folders of the store, readied by the rule of root's folders in the data folder each time
// they are used (the crash handler's and its users' dumps and event files stay, being theirs).
folder_fd events_folder(bool make) { return hvx::updater::ready_data_subfolder({steps::dumps, steps::crash_events}, make); }
folder_fd pending_folder() {
  return hvx::updater::ready_data_subfolder({steps::dumps, steps::crash_database, steps::pending_dumps}, false);
}

// The folder of that name in the open folder, no link followed; empty when there is none.
folder_fd open_folder_at(const folder_fd& parent, const std::string& name) {
  int const fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  return {fd, parent.path() / name};
}

// The entries directly in the open folder, with what each is (not followed).
std::vector<std::pair<std::string, struct stat>> entries_of(const folder_fd& folder) {
  std::vector<std::pair<std::string, struct stat>> found;
  int unread = 0;
  for (auto const& name : hvx::platform::entry_names_at(folder.fd(), unread)) {
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) found.emplace_back(name, st);
  }
  return found;
}

bool has_extension(const std::string& name, std::string_view extension) {
  std::size_t const dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && std::string_view(name).substr(dot) == extension;
}

// Whose the event of that folder is: its dump's user (root's when it holds none).
uid_t event_owner(const folder_fd& event) {
  for (auto const& [name, st] : entries_of(event)) {
    if (has_extension(name, ".dmp") && S_ISREG(st.st_mode)) return st.st_uid;
  }
  return 0;
}

bool sees_event(const folder_fd& event, uid_t user) { return user == 0 || event_owner(event) == user; }

// The folder of that name in the open one, made when missing (a link or a file there is
// refused), and published.
folder_fd ensure_event_folder(const folder_fd& parent, const std::string& name) {
  auto const path = parent.path() / name;
  if (::mkdirat(parent.fd(), name.c_str(), event_folder_mode) != 0 && errno != EEXIST) {
    log_error("[sentry] Failed to create directory! %s\n", path.c_str());
    return {};
  }
  auto folder = open_folder_at(parent, name);
  if (!folder) {
    log_error("[sentry] path exists and is a file! %s\n", path.c_str());
    return {};
  }
  if (!publish(folder.fd(), event_folder_mode)) return {};
  return folder;
}

// The events folder, made when missing, and published.
folder_fd ensure_events_folder() {
  auto events = events_folder(true);
  if (!events) {
    log_error("[sentry] Failed to create directory! %s\n", hvx::util::paths::crash_events_folder().c_str());
    return {};
  }
  if (!publish(events.fd(), event_folder_mode)) return {};
  return events;
}

// The user may read the file anyway: it is the user's, or anyone's to read.
bool readable_by(const struct stat& st, uid_t user) {
  if (user == 0) return true;
  if (st.st_uid == user) return (st.st_mode & S_IRUSR) != 0;
  return (st.st_mode & S_IROTH) != 0;
}

// Copies the attachment into the event folder through one descriptor, opened
// for reading only once what the path names has been looked at: a regular
// file, no link, and, when it comes from the user's data folder, that user's
// own file; any other file only when the user may read it. At most
// max_attachment_size bytes are copied; a longer file ends in a line that says
// it was cut.
bool copy_attachment(const fsys::path& source, const folder_fd& event_folder, const data_source& data) {
  bool const from_data = !data.folder.empty() && source.native().starts_with(data.folder.native() + "/");
  struct stat st {};
  int in = hvx::platform::open_regular_file_checked(
      source,
      [&](const struct stat& s) { return from_data ? s.st_uid == data.owner : readable_by(s, data.owner); }, st,
      nullptr);
  if (in < 0) {
    log_warn("[sentry] Attachment skipped, not the user's regular file: %s\n", source.c_str());
    return false;
  }
  auto const name = source.filename().string();
  auto const target = event_folder.path() / name;
  int out = ::openat(event_folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                     event_file_mode);
  bool ok = out >= 0;
  char buffer[65536];
  std::uint64_t copied = 0;
  bool cut = false;
  while (ok) {
    // One byte past the bound tells a file that holds more from one that ends there.
    std::uint64_t const room = max_attachment_size - copied;
    std::size_t const want = room == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room));
    ssize_t n = ::read(in, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (room == 0) {
      cut = true;
      break;
    }
    ok = hvx::platform::write_all(out, std::string_view(buffer, static_cast<std::size_t>(n))) == 0;
    copied += static_cast<std::uint64_t>(n);
  }
  if (ok && cut) {
    std::string const line = "\n[sentry] Attachment cut: only its first " + std::to_string(copied) + " of " +
                             std::to_string(static_cast<std::intmax_t>(st.st_size)) + " bytes were copied\n";
    ok = hvx::platform::write_all(out, line) == 0;
    log_warn("[sentry] Attachment cut at %ju bytes: %s\n", static_cast<std::uintmax_t>(copied), source.c_str());
  }
  if (ok) ok = give_file(out, data.owner);
  if (out >= 0) ::close(out);
  ::close(in);
  if (!ok && out >= 0) ::unlinkat(event_folder.fd(), name.c_str(), 0);
  if (!ok) {
    log_warn("[sentry] Cannot copy attachment to destination:\nattachment %s\ndestination %s\n", source.c_str(),
             target.c_str());
  }
  return ok;
}

// The time points file as the store writes it holds five numbers; far more than that is no file
// of the store's, and is not read into memory whole.
constexpr std::size_t max_time_points_file_size = 1 << 20;

// The file's bytes up to the bound, read through the events folder's descriptor, only from a
// regular file of root's (a FIFO or a link there is never opened, nor waited on); `too_large`
// when it holds more (nothing is returned then), `refused` with why when it is no such file.
std::string read_time_points(const folder_fd& events, bool& too_large, std::string& refused) {
  too_large = false;
  int const fd = hvx::updater::open_file_in(events, time_points_file_name, refused);
  if (fd < 0) return {};
  std::string content;
  int const error = hvx::platform::read_at_most(fd, max_time_points_file_size + 1, content);
  ::close(fd);
  if (error != 0) return {};
  if (content.size() > max_time_points_file_size) {
    too_large = true;
    return {};
  }
  return content;
}

}  // namespace

data_source peer_data_source(const std::string& asked_folder, uid_t peer) {
  data_source source;
  source.owner = peer;
  if (asked_folder.empty()) return source;
  fsys::path own;
  if (hvx::platform::cadro_root()) {
    own = hvx::util::paths::user_data_folder();
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(peer, &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
      own = fsys::path(found->pw_dir) / ".local" / "share" / "cadro";
    }
  }
  struct stat st {};
  fsys::path const asked = fsys::path(asked_folder).lexically_normal();
  if (own.empty() || asked != own.lexically_normal() || ::lstat(asked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != peer) {
    log_warn("[sentry] Data folder [%s] is not the asking user's [%u]: its files are not attached\n",
             asked_folder.c_str(), static_cast<unsigned>(peer));
    return source;
  }
  source.folder = asked;
  return source;
}

std::string generate_event_id() {
  std::string id = hvx::util::random_uuid();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

std::vector<fsys::path> list_minidumps(const project& p, uid_t user) {
  std::vector<fsys::path> dumps;
  auto const pending = pending_folder();
  if (!pending) {
    if (log_debug_enabled()) {
      log_debug("[sentry] Minidump path doesn't exist: %s\n", hvx::util::paths::pending_crash_dumps_folder().c_str());
    }
    return dumps;
  }
  auto entries = entries_of(pending);
  std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
  for (auto const& [name, st] : entries) {
    // A link is no dump of the crash handler's; another user's dump waits for that user.
    if (!has_extension(name, ".dmp") || !S_ISREG(st.st_mode) || !takes_dump(st, p, user)) continue;
    if (log_debug_enabled()) log_debug("[sentry] Found minidump: %s\n", (pending.path() / name).c_str());
    dumps.push_back(pending.path() / name);
  }
  return dumps;
}

bool may_create_event(std::int64_t now) {
  auto const events = ensure_events_folder();
  if (!events) return false;
  auto const file = events.path() / time_points_file_name;
  std::vector<std::int64_t> points;
  auto const remove_file = [&] {
    if (::unlinkat(events.fd(), time_points_file_name, 0) != 0 && errno != ENOENT) {
      log_warn("[sentry] Failed to remove events time points file %s: %s\n", file.c_str(), std::strerror(errno));
    }
  };
  bool too_large = false;
  std::string refused;
  std::string const content = read_time_points(events, too_large, refused);
  if (!refused.empty()) {
    // Root's file takes its place below.
    log_error("[sentry] Events time points file %s is refused: %s\n", file.c_str(), refused.c_str());
  } else if (too_large) {
    log_error("[sentry] Too large events time points file %s: over %zu bytes, removed\n", file.c_str(),
              max_time_points_file_size);
    remove_file();
  } else if (struct stat st {}; content.empty() && ::fstatat(events.fd(), time_points_file_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    log_warn("[sentry] Empty events time points file %s\n", file.c_str());
  }
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find(';', start);
    if (end == std::string::npos) end = content.size();
    std::string_view piece(content.data() + start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    std::int64_t value = 0;
    auto [rest, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A time point is a moment of an event made so far: one before the epoch or after now
    // is no such moment (and would overflow the window's difference below).
    if (error != std::errc() || rest != piece.data() + piece.size() || value < 0 || value > now) {
      log_error("[sentry] Failed to parse time points file %s\n", file.c_str());
      remove_file();
      break;
    }
    points.push_back(value);
  }
  bool const allowed = points.size() < static_cast<std::size_t>(max_time_points) ||
                       static_cast<std::uint64_t>(now - points.front()) > rate_window_seconds;
  if (allowed) points.push_back(now);
  if (points.size() > static_cast<std::size_t>(max_time_points)) {
    points.erase(points.begin(), points.end() - max_time_points);
  }
  std::string text;
  for (auto p : points) text += std::to_string(p) + ";";
  if (int const error = hvx::platform::replace_file_at(events.fd(), events.path(), time_points_file_name, text, 0644)) {
    log_warn("[sentry] Failed to write events time points to a file %s: %s\n", file.c_str(), std::strerror(error));
  }
  return allowed;
}

fsys::path newest_log_file(const fsys::path& folder, bool skip_newest) {
  if (!hvx::util::fs::is_directory(folder)) {
    log_warn("[sentry] Log path doesn't exist: %s\n", folder.c_str());
    return {};
  }
  // One pass that keeps the two newest, each file's time taken once: what the last two of the
  // files sorted oldest first would be, a later listed file coming after an earlier one of the
  // same time. A user's folder of any size costs root one look at each entry and no list; the
  // look is by name in the open folder, not by a path walked again for every entry.
  using stamp = std::pair<std::int64_t, long>;
  struct dated {
    std::string name;
    stamp time;
  };
  std::optional<dated> newest, second;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return {};
  while (dirent* entry = ::readdir(listing)) {
    std::string_view const name = entry->d_name;
    std::size_t const dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos || name.substr(dot) != ".log") continue;
    // As the path's time: through a link, and the oldest of all when it cannot be read.
    struct stat st {};
    stamp const time = ::fstatat(::dirfd(listing), entry->d_name, &st, 0) == 0
                           ? stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}
                           : stamp{std::numeric_limits<std::int64_t>::min(), 0};
    if (newest && time < newest->time) {
      if (!second || time >= second->time) second = dated{std::string(name), time};
      continue;
    }
    second = std::move(newest);
    newest = dated{std::string(name), time};
  }
  ::closedir(listing);
  if (!skip_newest) return newest ? folder / newest->name : fsys::path();
  return second ? folder / second->name : fsys::path();
}

std::vector<fsys::path> collect_attachments(const project& p, const data_source& data) {
  namespace paths = hvx::util::paths;
  std::vector<fsys::path> files{paths::features_file(), paths::cleartext_settings_file()};
  if (p.type == project_type::updater) {
    files.push_back(newest_log_file(paths::updater_log_folder(), true));
    return files;
  }
  if (data.folder.empty()) {
    log_warn("[sentry] Failed to get logs files for project: %s. Empty data dir provided.\n",
             p.program_name.c_str());
    return files;
  }
  auto const role_log = [&](const std::string& folder) {
    files.push_back(data.folder / folder / (folder + "Sentry.log"));
  };
  if (p.type == project_type::integration) role_log(paths::integration_log_folder_name());
  if (p.type == project_type::glarion) role_log(paths::glarion_log_folder_name());
  if (p.type == project_type::radial) role_log(paths::radial_log_folder_name());
  files.push_back(newest_log_file(paths::agent_log_folder_in(data.folder), p.type == project_type::agent));
  files.push_back(paths::ui_log_folder_in(data.folder) / "renderer.log");
  files.push_back(paths::ui_log_folder_in(data.folder) / "renderer.old.log");
  return files;
}

fsys::path prepare_event_data(const fsys::path& minidump, const std::vector<fsys::path>& attachments,
                              const std::string& project_name, const data_source& data) {
  std::string const id = generate_event_id();
  if (id.empty()) {
    log_error("[sentry] Failed to generate event id\n");
    return {};
  }
  auto const events = ensure_events_folder();
  if (!events) return {};
  auto const folder = events.path() / project_name / id;
  log_info("[sentry] Preparing event data in: %s\n", folder.c_str());
  auto const project_folder = ensure_event_folder(events, project_name);
  if (!project_folder) return {};
  auto const event = ensure_event_folder(project_folder, id);
  if (!event) return {};
  // The dump goes from the pending folder as readied now, by its name there, to the event's.
  auto const name = minidump.filename().string();
  auto const moved = folder / name;
  auto const pending = pending_folder();
  if (!pending || minidump.parent_path() != pending.path() ||
      ::renameat(pending.fd(), name.c_str(), event.fd(), name.c_str()) != 0) {
    log_error("[sentry] Failed to move minidump to destination:\nminidump %s\ndestination %s\n", minidump.c_str(),
              moved.c_str());
    return {};
  }
  // What was moved is the dump that was listed: a regular file of the event's user.
  std::string why;
  int fd = hvx::updater::open_file_in(event, name, why, [&](const struct stat& st) {
    return st.st_uid == data.owner ? std::string()
                                   : "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                                         std::to_string(data.owner);
  });
  if (fd < 0) log_error("[sentry] Minidump %s is refused: %s\n", moved.c_str(), why.c_str());
  bool const published = fd >= 0 && give_file(fd, data.owner);
  if (fd >= 0) ::close(fd);
  if (!published) return {};
  for (auto const& file : attachments) {
    if (!is_valid_file(file)) continue;
    copy_attachment(file, event, data);
  }
  return folder;
}

void check_for_new_minidumps(const project& p, const data_source& data) {
  log_info("[sentry] Checking for [%s] minidumps\n", p.program_name.c_str());
  if (!ensure_events_folder()) return;
  auto dumps = list_minidumps(p, data.owner);
  if (dumps.empty()) {
    log_info("[sentry] No new minidumps found\n");
  } else {
    if (may_create_event(static_cast<std::int64_t>(std::time(nullptr)))) {
      auto const attachments = collect_attachments(p, data);
      if (!prepare_event_data(dumps.back(), attachments, p.program_name, data).empty()) {
        dumps.pop_back();
      } else {
        log_error("[sentry] Failed to prepare event data\n");
      }
    }
    auto const pending = pending_folder();
    for (auto const& dump : dumps) {
      if (!pending || ::unlinkat(pending.fd(), dump.filename().c_str(), 0) != 0) {
        log_warn("[sentry] Failed to remove minidump: %s\n", dump.c_str());
      }
    }
  }
  remove_old_events();
}

namespace {

// One event folder of a project, open, with what was looked at of it.
struct event_folder {
  std::string id;
  struct stat st;
};

// Each project's folder of the events folder (no link), open, with its event folders.
void for_each_project(const std::function<void(const folder_fd&, std::vector<event_folder>&)>& each) {
  auto const events = events_folder(false);
  if (!events) {
    log_error("[sentry] Events dir doesn't exists: %s\n", hvx::util::paths::crash_events_folder().c_str());
    return;
  }
  for (auto const& [project_name, st] : entries_of(events)) {
    if (!S_ISDIR(st.st_mode)) continue;
    auto const project_folder = open_folder_at(events, project_name);
    if (!project_folder) continue;
    std::vector<event_folder> folders;
    for (auto const& [id, event_st] : entries_of(project_folder)) {
      if (S_ISDIR(event_st.st_mode)) folders.push_back({id, event_st});
    }
    if (!folders.empty()) each(project_folder, folders);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::vector<fsys::path>>> scan_event_folders() {
  std::vector<std::pair<std::string, std::vector<fsys::path>>> found;
  for_each_project([&](const folder_fd& project_folder, std::vector<event_folder>& folders) {
    std::vector<fsys::path> paths;
    for (auto const& folder : folders) paths.push_back(project_folder.path() / folder.id);
    found.emplace_back(project_folder.path().filename().string(), std::move(paths));
  });
  return found;
}

std::vector<event_record> list_events(uid_t user) {
  std::vector<event_record> records;
  for_each_project([&](const folder_fd& project_folder, std::vector<event_folder>& folders) {
    for (auto const& folder : folders) {
      auto const event = open_folder_at(project_folder, folder.id);
      if (event && sees_event(event, user)) {
        records.push_back({folder.id, project_folder.path().filename().string()});
      }
    }
  });
  return records;
}

void remove_old_events() {
  for_each_project([](const folder_fd& project_folder, std::vector<event_folder>& folders) {
    if (folders.size() <= static_cast<std::size_t>(kept_events_per_project)) return;
    auto const time = [](const struct stat& st) { return std::pair{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; };
    std::stable_sort(folders.begin(), folders.end(),
                     [&](auto const& a, auto const& b) { return time(a.st) < time(b.st); });
    for (std::size_t i = 0; i + kept_events_per_project < folders.size(); ++i) {
      auto const path = project_folder.path() / folders[i].id;
      if (hvx::platform::remove_entry_at(project_folder.fd(), folders[i].id.c_str()) == 0) {
        log_info("[sentry] Removing old event without sending: %s\n", path.c_str());
      } else {
        log_info("[sentry] Failed to remove old event: %s\n", path.c_str());
      }
    }
  });
}

void remove_event_folders(const std::string& event_id, uid_t user) {
  for_each_project([&](const folder_fd& project_folder, std::vector<event_folder>& folders) {
    for (auto const& folder : folders) {
      if (folder.id != event_id) continue;
      auto const path = project_folder.path() / folder.id;
      auto const event = open_folder_at(project_folder, folder.id);
      if (!event || !sees_event(event, user)) {
        log_warn("[sentry] Event %s is not of user [%u]: not removed\n", path.c_str(), static_cast<unsigned>(user));
        continue;
      }
      if (hvx::platform::remove_entry_at(project_folder.fd(), folder.id.c_str()) != 0) {
        log_info("[sentry] Failed to remove event: %s\n", path.c_str());
      }
    }
  });
}

updater_handler::updater_handler() {
  check_for_new_minidumps(project_by_type(project_type::updater), data_source{});
  attach_crash_handler();
}

updater_handler::~updater_handler() {
  // Emptied through the pending folder's descriptor, nothing followed on the way.
  auto const pending = pending_folder();
  if (!pending) return;
  for (auto const& [name, st] : entries_of(pending)) {
    if (int const error = hvx::platform::remove_entry_at(pending.fd(), name.c_str())) {
      log_error("[sentry] Failed to delete unmanaged crashdumps: %s: %s\n", (pending.path() / name).c_str(),
                std::strerror(error));
    }
  }
}

std::vector<event_record> updater_handler::get_events(const std::string& project_name, const data_source& data) {
  auto const p = find_project(project_name);
  if (p.type == project_type::unknown) {
    log_error("[sentry] Failed to get events list: unknown project name: %s\n", project_name.c_str());
    return {};
  }
  check_for_new_minidumps(p, data);
  return list_events(data.owner);
}

void updater_handler::remove_event(const std::string& event_id, uid_t user) { remove_event_folders(event_id, user); }

}  // namespace hvx::sentry
