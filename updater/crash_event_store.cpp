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

// Whose the event is: its dump's user (root's when it holds none).
uid_t event_owner(const fsys::path& folder) {
  std::error_code ec;
  for (fsys::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (it->path().extension() == ".dmp" && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return st.st_uid;
    }
  }
  return 0;
}

bool sees_event(const fsys::path& folder, uid_t user) { return user == 0 || event_owner(folder) == user; }

// Creates the folder when missing (a link or a file there is refused) and
// publishes it.
bool ensure_event_folder(const fsys::path& folder) {
  if (::mkdir(folder.c_str(), event_folder_mode) != 0 && errno != EEXIST) {
    log_error("[sentry] Failed to create directory! %s\n", folder.c_str());
    return false;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    log_error("[sentry] path exists and is a file! %s\n", folder.c_str());
    return false;
  }
  bool const ok = publish(fd, event_folder_mode);
  ::close(fd);
  return ok;
}

bool ensure_events_folder() {
  auto const events = hvx::util::paths::crash_events_folder();
  if (!hvx::util::fs::exists(events.parent_path()) && !hvx::util::fs::create_directories(events.parent_path())) {
    log_error("[sentry] Failed to create directory! %s\n", events.parent_path().c_str());
    return false;
  }
  return ensure_event_folder(events);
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
bool copy_attachment(const fsys::path& source, const fsys::path& event_folder, const data_source& data) {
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
  auto const target = event_folder / source.filename();
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, event_file_mode);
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
  if (!ok && out >= 0) ::unlink(target.c_str());
  if (!ok) {
    log_warn("[sentry] Cannot copy attachment to destination:\nattachment %s\ndestination %s\n", source.c_str(),
             target.c_str());
  }
  return ok;
}

// The files directly in the folder with the extension, no links.
std::vector<fsys::directory_entry> entries_with_extension(const fsys::path& folder, const std::string& extension) {
  std::vector<fsys::directory_entry> found;
  std::error_code ec;
  for (fsys::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == extension) found.push_back(*it);
  }
  return found;
}

fsys::file_time_type modified(const fsys::path& path) {
  std::error_code ec;
  auto t = fsys::last_write_time(path, ec);
  return ec ? fsys::file_time_type::min() : t;
}

// The time points file as the store writes it holds five numbers; far more than that is no file
// of the store's, and is not read into memory whole.
constexpr std::size_t max_time_points_file_size = 1 << 20;

// The file's bytes up to the bound; `too_large` when it holds more (nothing is returned then).
std::string read_time_points(const fsys::path& file, bool& too_large) {
  too_large = false;
  FILE* in = hvx::util::open_file(file, "rb");
  if (in == nullptr) return {};
  std::string content;
  char block[4096];
  std::size_t got = 0;
  while (content.size() <= max_time_points_file_size && (got = std::fread(block, 1, sizeof block, in)) > 0) {
    content.append(block, got);
  }
  bool const failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return {};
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
  auto const pending = hvx::util::paths::pending_crash_dumps_folder();
  if (!hvx::util::fs::is_directory(pending)) {
    if (log_debug_enabled()) log_debug("[sentry] Minidump path doesn't exist: %s\n", pending.c_str());
    return dumps;
  }
  for (auto const& entry : entries_with_extension(pending, ".dmp")) {
    // A link is no dump of the crash handler's; another user's dump waits for that user.
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !takes_dump(st, p, user)) continue;
    if (log_debug_enabled()) log_debug("[sentry] Found minidump: %s\n", entry.path().c_str());
    dumps.push_back(entry.path());
  }
  return dumps;
}

bool may_create_event(std::int64_t now) {
  auto const file = hvx::util::paths::crash_events_folder() / time_points_file_name;
  std::vector<std::int64_t> points;
  if (hvx::util::fs::exists(file)) {
    bool too_large = false;
    std::string const content = read_time_points(file, too_large);
    if (too_large) {
      log_error("[sentry] Too large events time points file %s: over %zu bytes, removed\n", file.c_str(),
                max_time_points_file_size);
      hvx::util::fs::remove_all(file);
    } else if (content.empty()) {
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
        hvx::util::fs::remove_all(file);
        break;
      }
      points.push_back(value);
    }
  }
  bool const allowed = points.size() < static_cast<std::size_t>(max_time_points) ||
                       static_cast<std::uint64_t>(now - points.front()) > rate_window_seconds;
  if (allowed) points.push_back(now);
  if (points.size() > static_cast<std::size_t>(max_time_points)) {
    points.erase(points.begin(), points.end() - max_time_points);
  }
  std::string text;
  for (auto p : points) text += std::to_string(p) + ";";
  if (!hvx::util::bin_write(file, text)) {
    log_warn("[sentry] Failed to write events time points to a file %s\n", file.c_str());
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
  auto const project_folder = hvx::util::paths::crash_events_folder() / project_name;
  auto const folder = project_folder / id;
  log_info("[sentry] Preparing event data in: %s\n", folder.c_str());
  if (!ensure_event_folder(project_folder) || !ensure_event_folder(folder)) return {};
  auto const moved = folder / minidump.filename();
  if (!hvx::util::fs::rename(minidump, moved, false)) {
    log_error("[sentry] Failed to move minidump to destination:\nminidump %s\ndestination %s\n", minidump.c_str(),
              moved.c_str());
    return {};
  }
  int fd = ::open(moved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool const published = fd >= 0 && give_file(fd, data.owner);
  if (fd >= 0) ::close(fd);
  if (!published) return {};
  for (auto const& file : attachments) {
    if (!is_valid_file(file)) continue;
    copy_attachment(file, folder, data);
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
    for (auto const& dump : dumps) {
      if (!hvx::util::fs::remove(dump)) log_warn("[sentry] Failed to remove minidump: %s\n", dump.c_str());
    }
  }
  remove_old_events();
}

std::vector<std::pair<std::string, std::vector<fsys::path>>> scan_event_folders() {
  std::vector<std::pair<std::string, std::vector<fsys::path>>> found;
  auto const events = hvx::util::paths::crash_events_folder();
  if (!hvx::util::fs::is_directory(events)) {
    log_error("[sentry] Events dir doesn't exists: %s\n", events.c_str());
    return found;
  }
  std::error_code ec;
  for (fsys::directory_iterator it(events, ec), end; !ec && it != end; it.increment(ec)) {
    if (fsys::symlink_status(it->path(), ec).type() != fsys::file_type::directory) continue;
    std::vector<fsys::path> folders;
    std::error_code inner;
    for (fsys::directory_iterator e(it->path(), inner), stop; !inner && e != stop; e.increment(inner)) {
      if (fsys::symlink_status(e->path(), inner).type() == fsys::file_type::directory) {
        folders.push_back(e->path().lexically_normal());
      }
    }
    if (!folders.empty()) found.emplace_back(it->path().filename().string(), std::move(folders));
  }
  return found;
}

std::vector<event_record> list_events(uid_t user) {
  std::vector<event_record> records;
  for (auto const& [project_name, folders] : scan_event_folders()) {
    for (auto const& folder : folders) {
      if (sees_event(folder, user)) records.push_back({folder.filename().string(), project_name});
    }
  }
  return records;
}

void remove_old_events() {
  for (auto& [project_name, folders] : scan_event_folders()) {
    if (folders.size() <= static_cast<std::size_t>(kept_events_per_project)) continue;
    // Each folder's time taken once, not at every comparison.
    std::vector<std::pair<fsys::file_time_type, std::size_t>> ages;
    for (std::size_t i = 0; i < folders.size(); ++i) ages.emplace_back(modified(folders[i]), i);
    std::stable_sort(ages.begin(), ages.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<fsys::path> by_age;
    for (auto const& [time, i] : ages) by_age.push_back(std::move(folders[i]));
    folders = std::move(by_age);
    for (std::size_t i = 0; i + kept_events_per_project < folders.size(); ++i) {
      if (hvx::util::fs::remove_all(folders[i])) {
        log_info("[sentry] Removing old event without sending: %s\n", folders[i].c_str());
      } else {
        log_info("[sentry] Failed to remove old event: %s\n", folders[i].c_str());
      }
    }
  }
}

void remove_event_folders(const std::string& event_id, uid_t user) {
  for (auto const& [project_name, folders] : scan_event_folders()) {
    for (auto const& folder : folders) {
      if (folder.filename() != event_id) continue;
      if (!sees_event(folder, user)) {
        log_warn("[sentry] Event %s is not of user [%u]: not removed\n", folder.c_str(), static_cast<unsigned>(user));
        continue;
      }
      if (!hvx::util::fs::remove_all(folder)) log_info("[sentry] Failed to remove event: %s\n", folder.c_str());
    }
  }
}

updater_handler::updater_handler() {
  check_for_new_minidumps(project_by_type(project_type::updater), data_source{});
  attach_crash_handler();
}

updater_handler::~updater_handler() { delete_unmanaged_crashdumps(hvx::util::paths::pending_crash_dumps_folder()); }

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
