// The root side of an installation; see install_helper.h.
#include "installer/helper/install_helper.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/util/bundle_aside.h"
#include "common/util/paths.h"
#include "installer/core/image_parts.h"
#include "installer/core/install_script.h"
#include "installer/helper/installation_lock.h"
#include "installer/helper/lines.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/owned_folder.h"

namespace hvx::installer::helper {

namespace {

constexpr char payload_list[] = "Applications/Cadro.sha256";
constexpr const char* deployment_resources = kDeploymentParts;
constexpr const char* unit_resources = kUnitParts;
constexpr char analytics_key[] = "analytics";
constexpr char installed_prefix[] = "/opt/";

bool stands(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Bundles beside their places. An installer before this one renamed the
// installed bundle and daemon aside (".<name>.previous") while it unpacked
// the new ones in their places, and on its way out renamed the aside once
// more (".<name>.replaced") before removing it.
struct earlier_aside {
  std::filesystem::path place;
  std::filesystem::path aside;
};

earlier_aside suite_aside(const install_layout& layout) { return {layout.applications / kSuiteBundle, layout.aside}; }

earlier_aside daemon_aside(const install_layout& layout) {
  return {layout.applications / kKeenframeBundle,
          layout.applications / ("." + std::string(kKeenframeBundle) + ".previous")};
}

// What leaves the Applications folder for good is renamed to a unique name
// of this stem first ("-1", "-2", ...), so that a removal cut short leaves a
// leftover that the next installation removes, never half a bundle under a
// name that it reads. The earlier installers' ".<name>.replaced" are such
// leftovers too.
constexpr const char* leftover_stems[] = {".Cadro.app.replaced", ".HvxKeenframe.app.replaced"};

// Faults that leave the installation standing are told with its success,
// the only output the installer logs then.
bool remove_tree(const std::filesystem::path& path, const std::string& what,
                 void (*report)(const std::string&) = say) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) report("cannot remove " + what + " " + path.string() + ": " + ec.message());
  return !ec;
}

// Takes a folder out of the Applications folder for good: renamed to a
// leftover's name, then removed. A folder that cannot be renamed is removed
// where it stands only when asked: a bundle that an installation reads under
// its name stays whole there instead.
enum class discarded { removed, leftover, stays };

discarded discard(const std::filesystem::path& folder, const std::string& what, bool in_place_too,
                  void (*report)(const std::string&) = say) {
  if (!stands(folder)) return discarded::removed;
  std::filesystem::path doomed;
  int error = EEXIST;
  for (int n = 1; n <= 1000 && error == EEXIST; ++n) {
    auto const candidate = folder.parent_path() / (std::string(leftover_stems[0]) + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      doomed = candidate;
      error = 0;
    } else {
      error = errno;
    }
  }
  if (doomed.empty()) {
    if (!in_place_too) {
      report("cannot rename " + what + " " + folder.string() + " for its removal: " + std::strerror(error) +
             "; it stays");
      return discarded::stays;
    }
    doomed = folder;
  }
  if (remove_tree(doomed, what, report)) return discarded::removed;
  return doomed == folder ? discarded::stays : discarded::leftover;
}

// The staging folder is this installation's when its set-aside made it: the
// mark it leaves there, once the folder stands ready, names the
// installation. What an earlier run left there, and what a set-aside that
// failed could not remove, never has this installation's mark.
constexpr char staging_mark[] = ".installation";
constexpr std::size_t staging_mark_bound = 256;

bool mark_staging(const std::filesystem::path& staging) {
  auto const mark = staging / staging_mark;
  int const fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  int error = fd < 0 ? errno : hvx::platform::write_all(fd, this_installation_mark());
  if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) say("cannot mark " + staging.string() + " as this installation's: " + std::strerror(error));
  return error == 0;
}

bool staging_of_this_installation(const std::filesystem::path& staging) {
  struct stat st {};
  int error = 0;
  int const fd = hvx::platform::open_regular_file_checked(staging / staging_mark, nullptr, st, &error);
  if (fd < 0) return false;
  char buffer[staging_mark_bound + 1];
  ssize_t const n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) > staging_mark_bound) return false;
  struct stat folder {};
  return ::lstat(staging.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
         is_this_installation(std::string(buffer, static_cast<std::size_t>(n)));
}

bool flushed(const std::filesystem::path& folder, int error) {
  if (error != 0) say("cannot flush " + folder.string() + " to disk: " + std::strerror(error));
  return error == 0;
}

// How many flushes of a tree are under way at once: enough for the disk to
// merge its own flushes, few enough to cost nothing much.
constexpr std::size_t tree_flushers = 8;

// A rename in the folder is on the disk.
bool flush_folder(const std::filesystem::path& folder) { return flushed(folder, hvx::platform::sync_folder(folder)); }

// The folders of a path that do not stand yet, made, root's 0755; each
// one's entry in the folder it is made in is flushed with it, so that what
// goes into it later does not vanish with it at a cut. 0 or errno.
int make_folders(const std::filesystem::path& folder) { return hvx::platform::make_missing_folders(folder, 0755); }

// The folders below a folder (itself with them, where it stands) and the
// links below it with their targets.
struct tree_shape {
  std::set<std::filesystem::path> folders;
  std::map<std::filesystem::path, std::filesystem::path> links;
};

tree_shape shape_below(const std::filesystem::path& folder) {
  tree_shape shape;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return shape;
  shape.folders.insert(folder);
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_symlink(kind_ec)) {
      auto const target = std::filesystem::read_symlink(it->path(), kind_ec);
      if (!kind_ec) shape.links[it->path()] = target;
    } else if (it->is_directory(kind_ec)) {
      shape.folders.insert(it->path());
    }
  }
  return shape;
}

std::map<std::filesystem::path, std::filesystem::path> links_below(const std::filesystem::path& folder) {
  return shape_below(folder).links;
}

// A regular file's bytes, read without following a link and never
// blocking (a FIFO or a device is not opened); empty for any other.
std::string read_text(const std::filesystem::path& file) {
  std::string text;
  hvx::platform::read_checked_file_at(AT_FDCWD, file.string(), std::string::npos, nullptr, text);
  return text;
}

// The most of a file of the data folder (the program table, the
// administrator's policy) that a step reads.
constexpr std::size_t data_file_bound = 1 << 20;
constexpr char program_table_name[] = "programs.json";
constexpr char administration_name[] = "Administration";
constexpr char admin_policy_name[] = "admin-policy.json";

// A file of the machine's in a folder of the data folder, read through the
// folder's descriptor: read, none standing there, or refused (said) when
// what stands there is no such file or cannot be read.
enum class data_file { read, none, refused };

data_file read_data_file(int folder_fd, const std::filesystem::path& shown, const char* name, std::string& text) {
  auto const read = hvx::platform::read_checked_file_at(folder_fd, name, data_file_bound,
                                                        hvx::platform::not_the_machines_why, text);
  if (read.error == 0) return data_file::read;
  if (read.error == ENOENT) return data_file::none;
  say((shown / name).string() + " is not read: " +
      (read.refused.empty() ? std::string(std::strerror(read.error)) : read.refused));
  return data_file::refused;
}

// Writes a file of a folder of the data folder whole or not at all,
// through the folder's descriptor, root's 0644.
bool install_data_file(int folder_fd, const std::filesystem::path& shown, const char* name, const std::string& bytes) {
  if (int const error = hvx::platform::replace_file_at(folder_fd, shown, name, bytes, 0644)) {
    say("cannot write " + (shown / name).string() + ": " + std::strerror(error));
    return false;
  }
  return true;
}

// The machine's files that finishing an installation changes, as they were
// before, so that an installation that fails leaves them so.
class file_journal {
 public:
  // Remembers what stands at the path, the first time it is about to change.
  void keep(const std::filesystem::path& target) {
    for (auto const& file : files_) {
      if (file.target == target) return;
    }
    kept_file file;
    file.target = target;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      file.kind = kept_file::none;
    } else if (S_ISREG(st.st_mode)) {
      file.kind = kept_file::regular;
      file.bytes = read_text(target);
      file.mode = st.st_mode & 07777;
    } else if (S_ISLNK(st.st_mode)) {
      file.kind = kept_file::symlink;
      std::error_code ec;
      file.link = std::filesystem::read_symlink(target, ec);
    } else {
      file.kind = kept_file::other;  // nothing writes over it
    }
    files_.push_back(std::move(file));
  }

  // The same for the entry `name` of a folder of the data folder, through the readied folder's
  // descriptor, which outlives the journal: looked at, read and put back relative to it, no link
  // followed, nothing but a regular file opened. `shown` names the folder in the lines.
  void keep_at(int folder_fd, const std::filesystem::path& shown, const std::string& name) {
    auto const target = shown / name;
    for (auto const& file : files_) {
      if (file.target == target) return;
    }
    kept_file file;
    file.target = target;
    file.folder_fd = folder_fd;
    file.name = name;
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      file.kind = kept_file::none;
    } else if (S_ISREG(st.st_mode)) {
      file.kind = kept_file::regular;
      hvx::platform::read_checked_file_at(folder_fd, name, std::string::npos, nullptr, file.bytes);
      file.mode = st.st_mode & 07777;
    } else if (S_ISLNK(st.st_mode)) {
      file.kind = kept_file::symlink;
      std::string link(PATH_MAX, '\0');
      ssize_t const n = ::readlinkat(folder_fd, name.c_str(), link.data(), link.size());
      file.link = n > 0 ? link.substr(0, static_cast<std::size_t>(n)) : std::string();
    } else {
      file.kind = kept_file::other;  // nothing writes over it
    }
    files_.push_back(std::move(file));
  }

  // Remembers the links below a folder before a command that makes links.
  void keep_links(const std::filesystem::path& folder) { links_.push_back({folder, links_below(folder)}); }

  // On a running systemd, a restore of units is followed by a reload.
  void reload_after_restore() { reload_ = true; }

  // Puts back what was kept, the last change first; false when something
  // could not be (each such file or link is said).
  bool restore() {
    bool whole = true;
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      auto const now = links_below(it->folder);
      for (auto const& [link, target] : now) {
        if (!it->links.count(link) && ::unlink(link.c_str()) != 0) {
          say("cannot remove the link " + link.string() + ": " + std::strerror(errno));
          whole = false;
        }
      }
      for (auto const& [link, target] : it->links) {
        auto const was = now.find(link);
        if (was != now.end() && was->second == target) continue;
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(target, link, ec);
        if (ec) {
          say("cannot put back the link " + link.string() + ": " + ec.message());
          whole = false;
        }
      }
    }
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      if (it->folder_fd >= 0) {
        if (int const error = restore_at(*it)) {
          say("cannot put back " + it->target.string() + ": " + std::strerror(error));
          whole = false;
        }
        continue;
      }
      struct stat st {};
      bool const regular_now = ::lstat(it->target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      int error = 0;
      switch (it->kind) {
        case kept_file::none:
          if (regular_now && ::unlink(it->target.c_str()) != 0) error = errno;
          break;
        case kept_file::regular:
          error = hvx::platform::replace_file(it->target, it->bytes, it->mode);
          if (error == 0 && ::chmod(it->target.c_str(), it->mode) != 0) error = errno;
          break;
        case kept_file::symlink: {
          std::error_code ec;
          if (regular_now) std::filesystem::remove(it->target, ec);
          std::filesystem::create_symlink(it->link, it->target, ec);
          if (ec) error = ec.value();
          break;
        }
        case kept_file::other:
          break;
      }
      if (error != 0) {
        say("cannot put back " + it->target.string() + ": " + std::strerror(error));
        whole = false;
      }
    }
    if (reload_) {
      auto const outcome = hvx::installer::run_command({"systemctl", "daemon-reload"}, false);
      if (!outcome.success) say("systemctl daemon-reload failed: " + outcome.error);
    }
    return whole;
  }

 private:
  struct kept_file {
    std::filesystem::path target;
    enum { none, regular, symlink, other } kind = none;
    std::string bytes;
    mode_t mode = 0644;
    std::filesystem::path link;
    int folder_fd = -1;  // kept through its folder's descriptor (keep_at), by this name in it
    std::string name;
  };

  // Puts back a file kept through its folder's descriptor; 0 or errno.
  static int restore_at(const kept_file& file) {
    struct stat st {};
    bool const stands = ::fstatat(file.folder_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool const regular_now = stands && S_ISREG(st.st_mode);
    auto const shown = file.target.parent_path();
    switch (file.kind) {
      case kept_file::none:
        return regular_now && ::unlinkat(file.folder_fd, file.name.c_str(), 0) != 0 ? errno : 0;
      case kept_file::regular:
        if (int const error = hvx::platform::replace_file_at(file.folder_fd, shown, file.name, file.bytes, file.mode)) {
          return error;
        }
        // What the mask took off the mode: the file is the one just renamed in, no link.
        return ::fchmodat(file.folder_fd, file.name.c_str(), file.mode, 0) == 0 ? 0 : errno;
      case kept_file::symlink:
        if (regular_now && ::unlinkat(file.folder_fd, file.name.c_str(), 0) != 0) return errno;
        return ::symlinkat(file.link.c_str(), file.folder_fd, file.name.c_str()) == 0 || errno == EEXIST ? 0 : errno;
      case kept_file::other:
        return 0;
    }
    return 0;
  }
  struct kept_links {
    std::filesystem::path folder;
    std::map<std::filesystem::path, std::filesystem::path> links;
  };

  std::vector<kept_file> files_;
  std::vector<kept_links> links_;
  bool reload_ = false;
};

// Writes a root-owned 0644 file whole or not at all, and on the disk.
bool install_file(const std::filesystem::path& target, const std::string& bytes) {
  int error = make_folders(target.parent_path());
  if (error == 0) error = hvx::platform::replace_file(target, bytes, 0644);
  if (error != 0) {
    say("cannot write " + target.string() + ": " + std::strerror(error));
    return false;
  }
  return true;
}

bool install_file(file_journal& journal, const std::filesystem::path& target, const std::string& bytes) {
  journal.keep(target);
  return install_file(target, bytes);
}

// A failure is told with the command as it was given, or as told names it.
bool run(const std::vector<std::string>& command, const std::vector<std::string>& told = {}) {
  auto const outcome = hvx::installer::run_command(command, false);
  if (!outcome.success) {
    std::string line;
    for (auto const& word : told.empty() ? command : told) line += (line.empty() ? "" : " ") + word;
    say(line + " failed: " + outcome.error);
  }
  return outcome.success;
}

// No one but the owner may change what the program table vouches for.
void seal(const std::filesystem::path& tree) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) ::chmod(it->path().c_str(), st.st_mode & 07755);
  }
  struct stat st {};
  if (::lstat(tree.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(tree.c_str(), st.st_mode & 07755);
}

bool verify(const std::filesystem::path& folder, const std::string& list) {
  auto const faults = check_files(folder, list);
  for (auto const& fault : faults) say(fault);
  return faults.empty();
}

bool verify(const std::filesystem::path& folder, const std::filesystem::path& list_file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(list_file, ec)) {
    say("the payload's list is missing: " + list_file.string());
    return false;
  }
  return verify(folder, read_text(list_file));
}

// What the image carries beside its payload, as its list of parts names it,
// read (the daemon's archive held open) before finish changes anything: an
// image that goes meanwhile, wholly or in part, is installed whole all the
// same from what was read, and one that lacks a part it names installs
// nothing.
struct held_parts {
  struct file {
    std::string name;
    std::string bytes;
  };
  int daemon_archive = -1;  // -1: the image carries no daemon, and the installed one stays
  std::string daemon_list;
  std::vector<file> deployment;
  std::vector<file> units[2];  // system, user, each in name order

  held_parts() = default;
  held_parts(const held_parts&) = delete;
  held_parts& operator=(const held_parts&) = delete;
  ~held_parts() {
    if (daemon_archive >= 0) ::close(daemon_archive);
  }
  bool carries_daemon() const { return daemon_archive >= 0; }
};

constexpr const char* unit_kinds[] = {"system", "user"};

// Reads an opened part to its end, its SHA-256 with it; its bytes too when
// asked. 0 or errno.
int read_part(int fd, std::string* bytes, std::string& sha256);

bool hold_parts(const install_layout& layout, held_parts& held) {
  auto const list_file = layout.resources / kPartsList;
  struct stat st {};
  int error = 0;
  int fd = hvx::platform::open_regular_file_checked(list_file, nullptr, st, &error);
  std::string list;
  std::string ignored;
  if (fd >= 0) {
    error = read_part(fd, &list, ignored);
    ::close(fd);
  }
  if (error != 0) {
    say("cannot read the image's list of its parts " + list_file.string() + ": " + std::strerror(error));
    return false;
  }
  std::vector<std::string> faults;
  auto const parts = parts_of(list, faults);
  bool whole = faults.empty();
  for (auto const& fault : faults) say(fault);
  bool daemon_listed = false;
  for (auto const& part : parts) {
    auto const path = layout.resources / part.path;
    fd = hvx::platform::open_regular_file_checked(path, nullptr, st, &error);
    bool const archive = part.path == kKeenframeArchive;
    std::string bytes;
    std::string sha256;
    if (fd >= 0) error = read_part(fd, archive ? nullptr : &bytes, sha256);
    if (fd >= 0 && error == 0 && archive && ::lseek(fd, 0, SEEK_SET) != 0) error = errno;
    if (error != 0 || sha256 != part.sha256) {
      if (fd >= 0) ::close(fd);
      say(error != 0 ? "cannot read " + path.string() + ", a part of the image that its list names: " +
                           std::strerror(error)
                     : path.string() + " is not the part of the image that its list names");
      whole = false;
      continue;
    }
    std::filesystem::path const relative(part.path);
    auto const top = relative.begin()->string();
    if (archive) {
      if (held.daemon_archive >= 0) ::close(held.daemon_archive);
      held.daemon_archive = fd;
      continue;
    }
    ::close(fd);
    if (part.path == kKeenframeList) {
      held.daemon_list = std::move(bytes);
      daemon_listed = true;
    } else if (top == kDeploymentParts) {
      held.deployment.push_back({relative.filename().string(), std::move(bytes)});
    } else {
      auto const kind = relative.parent_path().filename() == unit_kinds[0] ? 0 : 1;
      held.units[kind].push_back({relative.filename().string(), std::move(bytes)});
    }
  }
  if (held.carries_daemon() && !daemon_listed) {
    say("the image's list of its parts names " + std::string(kKeenframeArchive) + " without its list " +
        kKeenframeList);
    whole = false;
  }
  for (auto& kind : held.units) {
    std::sort(kind.begin(), kind.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
  }
  return whole;
}

bool install_deployment_files(const install_layout& layout, file_journal& journal, const held_parts& held) {
  for (auto const& file : held.deployment) {
    if (!install_file(journal, layout.deployment / file.name, file.bytes)) return false;
  }
  return true;
}

// The entry starts the suite's program at log-in; a user's earlier choice
// not to (Hidden=true) stays.
bool install_autostart_entry(const install_layout& layout, file_journal& journal) {
  auto const target = layout.autostart / kAutostartEntry;
  std::string entry = "[Desktop Entry]\nType=Application\nName=Cadro\nComment=Starts Cadro when you log in\nExec=" +
                      (layout.applications / kSuiteBundle / "Contents" / "MacOS" / "Cadro").string() +
                      "\nTerminal=false\n";
  std::istringstream old(read_text(target));
  for (std::string line; std::getline(old, line);) {
    if (line == "Hidden=true") entry += "Hidden=true\n";
  }
  return install_file(journal, target, entry);
}

// The unit with its programs where this installation put them.
std::string placed_unit(const std::string& text, const install_layout& layout) {
  std::string const prefix = layout.applications.string() + "/";
  if (prefix == installed_prefix) return text;
  std::string placed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto const at = line.find(installed_prefix);
    if (line.rfind("ExecStart=", 0) == 0 && at != std::string::npos) {
      line.replace(at, std::strlen(installed_prefix), prefix);
    }
    placed += line + "\n";
  }
  return placed;
}

// The links that a command made below a folder, on the disk: the folders
// they went into, and the folders it made for them in the folders they were
// made in. Nothing else, and nothing where it made none.
bool flush_new_links(const std::filesystem::path& folder, const tree_shape& before) {
  std::set<std::filesystem::path> changed;
  for (auto const& [link, target] : links_below(folder)) {
    auto const was = before.links.find(link);
    if (was != before.links.end() && was->second == target) continue;
    for (auto at = link.parent_path(); changed.insert(at).second && !before.folders.count(at) && at != folder;
         at = at.parent_path()) {
    }
  }
  for (auto const& at : changed) {
    if (!flush_folder(at)) return false;
  }
  return true;
}

// The unit files and their links. The units start the suite's programs by
// their places, which the old suite and the new one share.
bool install_units(const install_layout& layout, file_journal& journal, const held_parts& held,
                   std::vector<std::string>& system_units) {
  std::vector<std::string> user_units;
  for (int kind = 0; kind < 2; ++kind) {
    for (auto const& unit : held.units[kind]) {
      auto const target = layout.units_root / "etc" / "systemd" / unit_kinds[kind] / unit.name;
      if (!install_file(journal, target, placed_unit(unit.bytes, layout))) return false;
      (kind == 0 ? system_units : user_units).push_back(unit.name);
    }
  }
  for (auto const* kind : {"system", "user"}) journal.keep_links(layout.units_root / "etc" / "systemd" / kind);
  auto const systemd = layout.units_root / "etc" / "systemd";
  auto const before = shape_below(systemd);
  std::vector<std::string> systemctl{"systemctl"};
  if (layout.under_cadro_root) systemctl.push_back("--root=" + layout.units_root.string());
  if (!system_units.empty()) {
    auto command = systemctl;
    command.push_back("enable");
    command.insert(command.end(), system_units.begin(), system_units.end());
    if (!run(command)) return false;
  }
  if (!user_units.empty()) {
    auto command = systemctl;
    command.insert(command.end(), {"--global", "enable"});
    command.insert(command.end(), user_units.begin(), user_units.end());
    if (!run(command)) return false;
  }
  return flush_new_links(systemd, before);
}

// Every running user manager reads its units anew. A user's systemd keeps the units it read at
// its start: the upgrade that changes the agent's unit (how it is started again) would leave each
// logged-in user's agent under the old one until a `systemctl --user daemon-reload` that nobody
// runs. A user manager runs where the user's run-time folder holds its private socket
// (/run/user/<uid>/systemd/private, T/run/user/... under CADRO_ROOT); each is reloaded through
// `systemctl --user -M <user>@ daemon-reload`. A reload that fails is said with the installation's
// lines and fails nothing: that user's manager reads the new units at its next start. The
// installation holds its lock meanwhile, so a reload that hangs (a manager that does not answer)
// is ended at a bound and said so, and the next user's goes on.
constexpr std::chrono::seconds user_reload_bound{10};

void reload_user_managers() {
  auto const users = hvx::platform::shared_runtime_folder() / "user";
  std::vector<uid_t> uids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec)) {
    auto const name = it->path().filename().string();
    uid_t uid = 0;
    auto const [at, error] = std::from_chars(name.data(), name.data() + name.size(), uid);
    if (name.empty() || error != std::errc{} || at != name.data() + name.size()) continue;
    struct stat st {};
    if (::lstat((it->path() / "systemd" / "private").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    uids.push_back(uid);
  }
  std::sort(uids.begin(), uids.end());
  for (uid_t const uid : uids) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
      tell("the user manager of uid " + std::to_string(uid) + " is not reloaded: no user has that uid");
      continue;
    }
    std::vector<std::string> const command{"systemctl", "--user", "-M", std::string(entry.pw_name) + "@",
                                           "daemon-reload"};
    auto const outcome = hvx::installer::run_command_within(command, user_reload_bound);
    if (outcome.timed_out) {
      tell("systemctl --user -M " + command[3] + " daemon-reload did not end within " +
           std::to_string(user_reload_bound.count()) +
           " s: it is stopped; that user's manager reads the new units at its next start");
    } else if (!outcome.success) {
      tell("systemctl --user -M " + command[3] + " daemon-reload failed: " + outcome.error +
           "; that user's manager reads the new units at its next start");
    }
  }
}

// On a running system the new programs start now; the updater's unit
// leaves this installer (its child) alone.
bool restart_units(const install_layout& layout, file_journal& journal, const std::vector<std::string>& system_units) {
  std::error_code ec;
  if (layout.under_cadro_root || !std::filesystem::is_directory("/run/systemd/system", ec) || system_units.empty()) {
    return true;
  }
  journal.reload_after_restore();
  if (!run({"systemctl", "daemon-reload"})) return false;
  auto command = std::vector<std::string>{"systemctl", "--no-block", "restart"};
  command.insert(command.end(), system_units.begin(), system_units.end());
  return run(command);
}

// A bundle that takes its place in one rename: exchanged with the installed
// one, which then stands where the new one was unpacked, or moved in where
// none stood. Undone the same way, so the place never stands empty or half
// filled.
struct bundle_swap {
  std::filesystem::path staged;
  std::filesystem::path place;
  const char* what;       // for the lines
  bool replaced = false;  // an installed bundle stood in the place
  bool done = false;
};

bool swap_in(bundle_swap& swap) {
  swap.replaced = stands(swap.place);
  unsigned const flags = swap.replaced ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, swap.staged.c_str(), AT_FDCWD, swap.place.c_str(), flags) != 0) {
    say("cannot put the new " + std::string(swap.what) + " in its place " + swap.place.string() + ": " +
        std::strerror(errno));
    return false;
  }
  swap.done = true;
  return flush_folder(swap.place.parent_path()) && flush_folder(swap.staged.parent_path());
}

bool swap_back(bundle_swap& swap) {
  if (!swap.done) return true;
  unsigned const flags = swap.replaced ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, swap.place.c_str(), AT_FDCWD, swap.staged.c_str(), flags) != 0) {
    say("cannot put the installed " + std::string(swap.what) + " back from " + swap.staged.string() + ": " +
        std::strerror(errno));
    return false;
  }
  swap.done = false;
  flush_folder(swap.place.parent_path());
  return true;
}

// The program table of the suite, every program at its place in the bundle.
// With hashes it vouches for the one bundle it is made from; without, for the
// programs by their files alone: so it stands while one bundle is exchanged
// for another, and the suite's programs pass the check under it whichever
// stands.
bool write_program_table(const install_layout& layout, file_journal& journal,
                         const std::vector<std::filesystem::path>& bundles, bool with_hashes) {
  nlohmann::json programs = nlohmann::json::object();
  auto const place = layout.applications / kSuiteBundle;
  for (auto const& row : kPrograms) {
    std::string hash;
    for (auto const& bundle : bundles) {
      if (hash.empty()) hash = file_sha256(bundle / row.path);
    }
    if (hash.empty()) continue;  // not part of these payloads
    nlohmann::json entry{{"path", (place / row.path).string()}};
    if (with_hashes) entry["sha256"] = hash;
    programs[row.identifier] = entry;
  }
  journal.keep_at(layout.data_fd, layout.data, program_table_name);
  return install_data_file(layout.data_fd, layout.data, program_table_name,
                           nlohmann::json{{"programs", programs}}.dump(2) + "\n");
}

// The hashes the program table gives for programs in the suite's place, by
// their paths inside the bundle.
std::map<std::string, std::string> table_hashes(const install_layout& layout) {
  std::map<std::string, std::string> hashes;
  std::string text;
  read_data_file(layout.data_fd, layout.data, program_table_name, text);
  auto const table = nlohmann::json::parse(text, nullptr, false);
  if (!table.is_object() || !table.contains("programs") || !table["programs"].is_object()) return hashes;
  std::string const prefix = (layout.applications / kSuiteBundle).string() + "/";
  for (auto const& [identifier, entry] : table["programs"].items()) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() || !entry.contains("sha256") ||
        !entry["sha256"].is_string()) {
      continue;
    }
    auto const path = entry["path"].get<std::string>();
    if (path.rfind(prefix, 0) == 0) hashes[path.substr(prefix.size())] = entry["sha256"].get<std::string>();
  }
  return hashes;
}

// Whether the program table gives hashes and they are not those of the
// programs in the bundle, as if it stood in the suite's place: an
// installation writes them once its bundle stands whole there. A table
// without hashes disowns no bundle.
bool table_disowns(const install_layout& layout, const std::filesystem::path& bundle) {
  for (auto const& [path, hash] : table_hashes(layout)) {
    if (file_sha256(bundle / path) != hash) return true;
  }
  return false;
}

// The steps of finish with what they changed, so that a failure undoes them,
// the last first.
class suite_installation {
 public:
  explicit suite_installation(const install_layout& layout)
      : layout_(layout),
        suite_{layout.staging / kSuiteBundle, layout.applications / kSuiteBundle, "suite"},
        daemon_{layout.staging / kKeenframeBundle, layout.applications / kKeenframeBundle, "auto-framing daemon"},
        replaces_(stands(suite_.place)) {}

  int install() {
    if (!hold_parts(layout_, parts_)) {
      put_back("the new suite cannot be installed");
      return 1;
    }
    if (!verify(layout_.staging, layout_.resources / payload_list)) {
      put_back("the new suite is not whole");
      return 1;
    }
    seal(suite_.staged);
    std::vector<std::string> system_units;
    // Everything the old suite can run with is in place before the bundles
    // are exchanged, and the table vouches for either of them meanwhile: a
    // cut before the exchange leaves the old suite, one after it the new.
    // Where no suite stands (a first installation) nothing runs with them
    // yet: the autostart entry and the units, which start the suite's
    // programs, come once its bundle stands, so that a cut before the
    // exchange leaves none that starts a program that is not there.
    auto const starters = [&] {
      return install_autostart_entry(layout_, journal_) && install_units(layout_, journal_, parts_, system_units);
    };
    bool const installed =
        unpack_keenframe() && flush_staged() && install_deployment_files(layout_, journal_, parts_) &&
        (!replaces_ || starters()) && write_program_table(layout_, journal_, {suite_.staged, suite_.place}, false) &&
        (!parts_.carries_daemon() || swap_in(daemon_)) && swap_in(suite_) && (replaces_ || starters()) &&
        write_program_table(layout_, journal_, {suite_.place}, true) && reload_user_units() &&
        restart_units(layout_, journal_, system_units);
    if (!installed) {
      put_back("the new suite cannot be installed");
      return 1;
    }
    return remove_replaced();
  }

 private:
  // The daemon beside the new suite in the staging folder, checked like it.
  bool unpack_keenframe() {
    if (!parts_.carries_daemon()) return true;  // a payload without the daemon keeps the installed one
    if (!remove_tree(daemon_.staged, "the unpacked " + std::string(daemon_.what))) return false;
    // tar reads the archive this helper holds open, whatever became of its name.
    std::vector<std::string> tar{"tar", "-C", layout_.staging.string(), "--no-same-owner", "-xzf",
                                 "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(parts_.daemon_archive)};
    auto told = tar;
    told.back() = (layout_.resources / kKeenframeArchive).string();
    if (!run(tar, told)) return false;
    if (!verify(layout_.staging, parts_.daemon_list)) return false;
    seal(daemon_.staged);
    return true;
  }

  // The user units just installed, read by every running user manager before the updater's
  // restart ends the agents' links, so that each agent is started again by its new unit. Fails
  // nothing (each failure is said).
  bool reload_user_units() {
    if (parts_.units[1].empty()) return true;
    reload_user_managers();
    return true;
  }

  // What was unpacked into the staging folder, on the disk before a bundle
  // takes its place.
  bool flush_staged() {
    if (!flush_tree(suite_.staged)) return false;
    if (parts_.carries_daemon() && !flush_tree(daemon_.staged)) return false;
    return flush_folder(layout_.staging);
  }

  // After a failed step: the replaced bundles back in their places, the
  // machine's files as they were, and what was unpacked gone. The table
  // vouches for either suite while they go back, and for the old one (or
  // none) once its files are back. Says which suite stands, whatever fails.
  void put_back(const std::string& failure) {
    std::string const new_stands = failure + (replaces_ ? "; the suite it was to replace cannot be put back" :
                                                          " and cannot be removed") + ": the new suite stands";
    if ((suite_.done || daemon_.done) &&
        !write_program_table(layout_, journal_, {suite_.staged, suite_.place}, false)) {
      if (suite_.done) {
        say(new_stands);
        return;
      }
    }
    if (!swap_back(suite_)) {
      say(new_stands);
      return;
    }
    bool whole = swap_back(daemon_);
    whole = journal_.restore() && whole;
    discard(layout_.staging, "the unpacked suite", true);
    if (!replaces_) {
      say(failure + " and is removed; no suite was installed before");
    } else if (whole) {
      say(failure + "; the suite it was to replace is put back");
    } else {
      say(failure + "; the suite it was to replace could not be put back whole");
    }
  }

  // Once every step has succeeded: the staging folder, which holds what the
  // new bundles replaced, goes. What cannot be removed is a leftover under a
  // name the next installation removes.
  int remove_replaced() {
    bool const removed = discard(layout_.staging, "the replaced suite", true, tell) == discarded::removed;
    if (!replaces_) {
      tell("the new suite stands");
    } else if (removed) {
      tell("the new suite stands; the suite it replaces is removed");
    } else {
      tell("the new suite stands; the suite it replaces could not be removed whole");
    }
    return 0;
  }

  const install_layout& layout_;
  held_parts parts_;
  file_journal journal_;
  bundle_swap suite_;
  bundle_swap daemon_;
  bool const replaces_;
};
}  // namespace

// A power cut cannot leave a bundle in its place whose files had not been
// written yet. File by file and folder by folder, so that the cost follows
// the tree's size and not what else waits to be written on the file system:
// the disk is first asked to write every file's data, which it then does in
// one go, and the flushes that follow, a few at a time, wait for it and share
// the disk's own flushes.
bool flush_tree(const std::filesystem::path& tree) {
  struct entry {
    std::filesystem::path path;
    int error = 0;
  };
  std::vector<entry> files;
  std::vector<entry> folders{{tree}};
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) files.push_back({it->path()});
    if (S_ISDIR(st.st_mode)) folders.push_back({it->path()});
  }
  if (ec) return flushed(tree, ec.value());
  for (auto const& file : files) {
    int const fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // said by its flush below
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
  }
  std::vector<entry*> all;
  for (auto* list : {&files, &folders}) {
    for (auto& one : *list) all.push_back(&one);
  }
  std::atomic<std::size_t> next{0};
  auto const flush_some = [&] {
    for (std::size_t i = next++; i < all.size(); i = next++) {
      int const fd = ::open(all[i]->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      all[i]->error = fd < 0 ? errno : (::fsync(fd) == 0 ? 0 : errno);
      if (fd >= 0) ::close(fd);
    }
  };
  std::vector<std::thread> flushers;
  for (std::size_t n = 1; n < tree_flushers && n < all.size(); ++n) {
    try {
      flushers.emplace_back(flush_some);
    } catch (const std::system_error&) {
      break;  // this thread does the rest
    }
  }
  flush_some();
  for (auto& flusher : flushers) flusher.join();
  for (auto const* one : all) {
    if (!flushed(one->path, one->error)) return false;
  }
  return true;
}

install_layout layout_for(const std::filesystem::path& resources) {
  install_layout layout;
  layout.resources = resources;
  layout.applications = hvx::platform::applications_folder();
  layout.staging = hvx::util::paths::app_bundle_staging();
  layout.aside = hvx::util::paths::app_bundle_aside();
  layout.data = hvx::util::paths::shared_data_folder();
  layout.program_table = layout.data / "programs.json";
  layout.lock = hvx::util::paths::installation_lock();
  layout.deployment = hvx::util::paths::deployment_folder();
  layout.autostart = hvx::platform::autostart_folder();
  layout.admin_policy = hvx::util::paths::admin_policy_file();
  auto const root = hvx::platform::cadro_root();
  layout.under_cadro_root = root.has_value();
  layout.units_root = root ? *root : std::filesystem::path("/");
  return layout;
}

namespace {

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

}  // namespace

uid_t installing_user() { return hvx::platform::cadro_root() ? ::geteuid() : 0; }

namespace {

// The folders of the data folder that the lines name of their own: the
// updater's log, the verified downloads, the crash dumps and events (whose
// files are their users' by design), the administrator's policy and
// packages, the setup and the shared settings.
const std::vector<hvx::platform::folder_rule::held_folder>& held_folders() {
  static std::vector<hvx::platform::folder_rule::held_folder> const held{
      {"CadroUpdaterLogs", "the updater's log folder", false},
      {"Updates", "the updates folder", false},
      {"Dumps", "the crash dumps folder", true},
      {"Administration", "the administrator's folder", false},
      {"Setup", "the setup folder", false},
      {"Settings", "the settings folder", false},
  };
  return held;
}

}  // namespace

bool ready_data_folder(install_layout& layout) {
  // What it holds decides what the suite trusts (the program table, the
  // administrator's policy) and whose the installation is (the lock): no one
  // but its owner may change any of it, and root reads and writes there
  // only what is root's. So it is readied whole: others' write access comes
  // off every folder in it, and what another user put in it, in a folder
  // below it or in the place of one, goes, each said. An administrator's
  // link to a folder elsewhere leads to that folder.
  hvx::platform::folder_rule rule;
  rule.what = "the suite's data folder";
  rule.follow_owners_link = true;
  rule.whole_tree = true;
  rule.held = held_folders();
  auto data = hvx::platform::ready_owned_folder(layout.data, rule, installing_user(), true);
  for (auto const& line : data.mended) tell(line);
  if (!data.ready) {
    say(data.refused);
    return false;
  }
  if (layout.data_fd >= 0) ::close(layout.data_fd);
  layout.data_fd = data.fd;
  return true;
}

namespace {

int read_part(int fd, std::string* bytes, std::string& sha256) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return ENOMEM;
  }
  char buffer[1 << 16];
  int error = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(n));
    if (bytes) bytes->append(buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  if (error == 0) sha256 = hex_of(digest, length);
  return error;
}

}  // namespace

std::string file_sha256(const std::filesystem::path& file) {
  int const fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  std::string sha256;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) read_part(fd, nullptr, sha256);
  ::close(fd);
  return sha256;
}

std::string parts_list(const std::filesystem::path& resources) {
  std::vector<std::string> names;
  auto const regular = [&](const std::filesystem::path& relative) {
    struct stat st {};
    return ::lstat((resources / relative).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  for (auto const* name : {kKeenframeArchive, kKeenframeList}) {
    if (regular(name)) names.push_back(name);
  }
  std::vector<std::string> found;
  std::error_code ec;
  for (auto const& entry : std::filesystem::directory_iterator(resources / kDeploymentParts, ec)) {
    auto const relative = std::string(kDeploymentParts) + "/" + entry.path().filename().string();
    if (regular(relative)) found.push_back(relative);
  }
  for (auto const* kind : unit_kinds) {
    for (auto const& entry : std::filesystem::directory_iterator(resources / kUnitParts / kind, ec)) {
      auto const relative = std::string(kUnitParts) + "/" + kind + "/" + entry.path().filename().string();
      if (entry.path().extension() == ".service" && regular(relative)) found.push_back(relative);
    }
  }
  std::sort(found.begin(), found.end());
  names.insert(names.end(), found.begin(), found.end());
  std::string list;
  for (auto const& name : names) list += file_sha256(resources / name) + "  " + name + "\n";
  return list;
}

std::string text_sha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return hex_of(digest, length);
}

std::vector<std::string> check_files(const std::filesystem::path& folder, const std::string& list) {
  std::vector<std::string> faults;
  std::istringstream lines(list);
  int number = 0;
  std::set<std::string> listed;
  std::set<std::string> bundles;  // the list's top folders
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.empty()) continue;
    // "<64 hex>  <path>" (or " *<path>" in binary mode).
    bool const well_formed = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*') &&
                             line.find_first_not_of("0123456789abcdef") >= 64;
    std::string const name = well_formed ? line.substr(66) : std::string();
    bool leaves = name.empty() || name.front() == '/';
    for (auto const& part : std::filesystem::path(name)) leaves = leaves || part == ".." || part == ".";
    if (!well_formed || leaves) {
      faults.push_back("line " + std::to_string(number) + " of the payload's list is not a file of it");
      continue;
    }
    listed.insert(std::filesystem::path(name).lexically_normal().string());
    bundles.insert(std::filesystem::path(name).begin()->string());
    std::string const actual = file_sha256(folder / name);
    if (actual.empty()) {
      faults.push_back("missing: " + name);
    } else if (actual != line.substr(0, 64)) {
      faults.push_back("different: " + name);
    }
  }
  if (listed.empty()) faults.push_back("the payload's list names no file");
  // Nothing beside what the list names: a file that an earlier run left, or
  // that the archive holds and its list does not, is no file of the payload.
  for (auto const& bundle : bundles) {
    struct stat st {};
    if (::lstat((folder / bundle).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      faults.push_back("not a folder: " + bundle);
      continue;
    }
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder / bundle, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code kind_ec;
      if (it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) {
        auto const name = it->path().lexically_relative(folder).string();
        if (!listed.count(name)) faults.push_back("not in the payload's list: " + name);
      }
    }
    if (ec) faults.push_back("cannot read " + (folder / bundle).string() + ": " + ec.message());
  }
  return faults;
}

// Whether what stands at an aside's name is a bundle that an earlier
// installer set aside: a folder, not a link, of the machine's (root's; under
// CADRO_ROOT also the running user's), as the bundles it installed were.
bool earlier_installers_bundle(const std::filesystem::path& aside) {
  struct stat st {};
  if (::lstat(aside.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == 0 || (hvx::platform::cadro_root() && st.st_uid == ::geteuid());
}

// An aside back in its place: exchanged in one rename with what stands there
// (moved in where nothing does), so that a bundle stands at the place at
// every instant, and then what it replaced goes.
bool put_back(const earlier_aside& bundle, const std::string& what) {
  bool const replaces = stands(bundle.place);
  unsigned const flags = replaces ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, bundle.aside.c_str(), AT_FDCWD, bundle.place.c_str(), flags) != 0) {
    say("cannot put back the " + what + " set aside at " + bundle.aside.string() + ": " + std::strerror(errno));
    return false;
  }
  if (!flush_folder(bundle.place.parent_path())) return false;
  if (replaces) discard(bundle.aside, "the unfinished " + what, true);
  return true;
}

// What an earlier installer, which set the installed bundle aside while it
// unpacked the new one in its place, left when it was cut off, or when it
// could not remove the aside after its success. The suite that stands is the
// one the program table vouches for: that installer wrote the table with the
// new bundle's hashes only once it stood whole, and with the old one's
// before. A table without hashes is this helper's own, written while it
// exchanged a whole bundle into the place: the bundle there stands. Only
// over a table with hashes that are not those of the bundle in the place, or
// where none stands, does the aside come back, and only when it is a bundle
// that installer set aside. A daemon aside belongs to the suite put back,
// and to a finished run when none stands in its place (a daemon it kept and
// could not move back); else it is a leftover.
bool read_earlier_asides(const install_layout& layout) {
  auto const suite = suite_aside(layout);
  auto const daemon = daemon_aside(layout);
  bool suite_back = false;
  if (stands(suite.aside)) {
    bool const bundle = earlier_installers_bundle(suite.aside);
    suite_back = bundle && (!stands(suite.place) || table_disowns(layout, suite.place));
    if (suite_back) {
      if (!put_back(suite, "suite")) return false;
      tell("an earlier installation did not finish; the suite it set aside is put back");
    } else if (!bundle) {
      discard(suite.aside, "what stands at the suite's aside", false, tell);
      tell("what stands at " + suite.aside.string() + " is no suite an earlier installation set aside: it goes");
    } else if (discard(suite.aside, "the suite an earlier installation replaced", false, tell) ==
               discarded::stays) {
      tell("an earlier installation finished; the suite it replaced stays aside");
    } else {
      tell("an earlier installation finished; the suite it replaced is removed");
    }
  }
  if (stands(daemon.aside)) {
    if (earlier_installers_bundle(daemon.aside) && (suite_back || !stands(daemon.place))) {
      if (!put_back(daemon, "auto-framing daemon")) return false;
    } else {
      discard(daemon.aside, "the auto-framing daemon an earlier installation replaced", false, tell);
    }
  }
  return true;
}

// What a run cut off between writing a file of the machine and renaming it
// into place left: the temporary files beside each file the helper writes.
// Only the helper writes them, and only while it holds the installation's
// lock, as set-aside does now: what stands beside them is no one's work.
void remove_leftover_replacements(const install_layout& layout) {
  // Those of the data folder's files through the readied folders' descriptors.
  if (layout.data_fd >= 0) {
    hvx::platform::remove_stale_replacements_at(layout.data_fd, program_table_name, std::chrono::seconds(0));
    int const administration =
        ::openat(layout.data_fd, administration_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (administration >= 0) {
      hvx::platform::remove_stale_replacements_at(administration, admin_policy_name, std::chrono::seconds(0));
      ::close(administration);
    }
  }
  std::vector<std::filesystem::path> targets{layout.autostart / kAutostartEntry};
  std::error_code ec;
  for (auto const& entry : std::filesystem::directory_iterator(layout.resources / deployment_resources, ec)) {
    targets.push_back(layout.deployment / entry.path().filename());
  }
  for (auto const* kind : {"system", "user"}) {
    for (auto const& entry : std::filesystem::directory_iterator(layout.resources / unit_resources / kind, ec)) {
      targets.push_back(layout.units_root / "etc" / "systemd" / kind / entry.path().filename());
    }
  }
  for (auto const& target : targets) hvx::platform::remove_stale_replacements(target, std::chrono::seconds(0));
}

int set_aside(const install_layout& layout) {
  // The payload is unpacked beside the suite, in the Applications folder, which a fresh machine may lack.
  std::error_code ec;
  if (!std::filesystem::is_directory(layout.applications, ec)) {
    std::filesystem::create_directories(layout.applications, ec);
    ::chmod(layout.applications.c_str(), 0755);
  }
  remove_leftover_replacements(layout);
  if (!read_earlier_asides(layout)) return 1;
  // Leftovers of removals cut short.
  std::vector<std::filesystem::path> leftovers;
  for (std::filesystem::directory_iterator it(layout.applications, ec), end; !ec && it != end; it.increment(ec)) {
    auto const name = it->path().filename().string();
    for (auto const* stem : leftover_stems) {
      if (name.rfind(stem, 0) == 0) leftovers.push_back(it->path());
    }
  }
  for (auto const& leftover : leftovers) remove_tree(leftover, "a leftover of an earlier installation");
  // A run cut off before its end: what it unpacked, or what its bundles
  // replaced. Never the suite that stands.
  if (stands(layout.staging)) {
    if (discard(layout.staging, "what an earlier installation left", true) == discarded::stays) return 1;
    tell("what an earlier installation left beside the suite is removed");
  }
  if (::mkdir(layout.staging.c_str(), 0755) != 0) {
    say("cannot make " + layout.staging.string() + ": " + std::strerror(errno));
    return 1;
  }
  // Last: a set-aside that failed leaves no staging folder of this script.
  if (!mark_staging(layout.staging)) return 1;
  if (stands(layout.applications / kSuiteBundle)) tell("the installed suite stands until the new one is whole");
  return 0;
}

int analytics_off(const install_layout& layout) {
  auto const folder = layout.data / administration_name;
  // The administrator's folder, made where none stands; ready_data_folder
  // left none of another user's there, nor a link.
  if (::mkdirat(layout.data_fd, administration_name, 0755) != 0 && errno != EEXIST) {
    say("cannot make " + folder.string() + ": " + std::strerror(errno));
    return 1;
  }
  int const fd = ::openat(layout.data_fd, administration_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    say("cannot open " + folder.string() + ": " + std::strerror(errno));
    return 1;
  }
  std::string text;
  nlohmann::json policy = nlohmann::json::object();
  auto const read = read_data_file(fd, folder, admin_policy_name, text);
  if (read == data_file::read) policy = nlohmann::json::parse(text, nullptr, false);
  if (read == data_file::refused || !policy.is_object()) {
    // The administrator's file stays as it is.
    if (read == data_file::read) say(layout.admin_policy.string() + " is no JSON object; usage data is left as it was");
    ::close(fd);
    return 1;
  }
  policy[analytics_key] = false;
  bool const written = install_data_file(fd, folder, admin_policy_name, policy.dump(2) + "\n");
  ::close(fd);
  return written ? 0 : 1;
}

int finish(const install_layout& layout) {
  if (!staging_of_this_installation(layout.staging)) {
    say("the staging folder " + layout.staging.string() +
        " is not this installation's: its set-aside did not make it, and nothing is installed");
    return 1;
  }
  return suite_installation(layout).install();
}

}  // namespace hvx::installer::helper
