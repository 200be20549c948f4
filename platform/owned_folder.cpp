// A folder only its owner may change; see owned_folder.h.
#include "platform/owned_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hvx::platform {
namespace {

constexpr mode_t others_write = S_IWGRP | S_IWOTH;

std::string error_text(int error) { return std::strerror(error); }

const char* kind_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
  return "entry";
}

// The rule a held folder is readied by.
folder_rule held_rule(const folder_rule::held_folder& held) {
  folder_rule rule;
  rule.what = held.what;
  rule.make = false;
  rule.replace_others = true;
  rule.users_files_stay = held.users_files_stay;
  rule.whole_tree = true;
  return rule;
}

bool of_others(const struct stat& st, uid_t owner) { return st.st_uid != 0 && st.st_uid != owner; }

// One folder of a walk down a tree: which folder it is, its name in the one above (a removal's)
// or its path (a readying's, for the lines), the entries listed when it was entered and how far
// they are done.
struct walk_level {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  std::filesystem::path path;
  std::vector<std::string> names;
  std::size_t next = 0;
  int error = 0;  // the first of its entries that could not be removed
};

// Back from the folder open at fd to the one of the level above, through "..": a walk holds one
// descriptor whatever its depth, so that a tree thousands of folders deep costs neither the stack
// nor a descriptor a level. The folder found there must be the one the walk came from (nothing
// but root can move a folder of a tree root walks, but should one have moved, the walk stops
// rather than work in another folder). Its descriptor, or -1 with errno.
int open_level_above(int fd, const walk_level& above) {
  int const up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (up < 0) return -1;
  struct stat st {};
  if (::fstat(up, &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino) {
    ::close(up);
    errno = ESTALE;
    return -1;
  }
  return up;
}

// The folder of that name in the folder open at parent, taken from its owner first (so that
// nothing more is put in it while it goes) and listed, as a level of a removal. Its descriptor,
// or -1 with errno.
int enter_for_removal(int parent, const std::string& name, std::vector<walk_level>& levels) {
  int const sub = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return -1;
  [[maybe_unused]] int const taken = ::fchown(sub, ::geteuid(), static_cast<gid_t>(-1));
  ::fchmod(sub, 0700);
  struct stat st {};
  if (::fstat(sub, &st) != 0) {
    int const error = errno;
    ::close(sub);
    errno = error;
    return -1;
  }
  walk_level level;
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  level.name = name;
  level.names = entry_names_at(sub, level.error);
  levels.push_back(std::move(level));
  return sub;
}

// Removes the entry, a folder with everything below it at any depth, depth first, each folder
// emptied before it goes; no link is followed. 0 or the first errno met.
int remove_tree_at(int folder_fd, const char* name) {
  if (::unlinkat(folder_fd, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  std::vector<walk_level> levels;
  int fd = enter_for_removal(folder_fd, name, levels);
  if (fd < 0) return errno;
  for (;;) {
    auto& at = levels.back();
    if (at.next < at.names.size()) {
      std::string const entry = at.names[at.next++];
      if (::unlinkat(fd, entry.c_str(), 0) == 0) continue;
      if (errno != EISDIR && errno != EPERM) {
        if (at.error == 0) at.error = errno;
        continue;
      }
      int const sub = enter_for_removal(fd, entry, levels);
      if (sub < 0) {
        if (at.error == 0) at.error = errno;
        continue;
      }
      ::close(fd);
      fd = sub;
      continue;
    }
    // Every entry of this folder is done: the folder goes from the one above.
    walk_level const done = std::move(levels.back());
    levels.pop_back();
    int const up = levels.empty() ? folder_fd : open_level_above(fd, levels.back());
    int const lost = up < 0 ? errno : 0;
    ::close(fd);
    if (up < 0) return lost;
    fd = up;
    int error = done.error;
    if (error == 0 && ::unlinkat(fd, done.name.c_str(), AT_REMOVEDIR) != 0) error = errno;
    if (levels.empty()) return error;
    if (error != 0 && levels.back().error == 0) levels.back().error = error;
  }
}

}  // namespace

int make_missing_folders(const std::filesystem::path& folder, mode_t mode) {
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) == 0) return 0;
  if (int const error = make_missing_folders(folder.parent_path(), mode)) return error;
  if (::mkdir(folder.c_str(), mode) != 0) return errno == EEXIST ? 0 : errno;
  int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) return error;
  int const parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return errno;
  error = ::fsync(parent) == 0 ? 0 : errno;
  ::close(parent);
  return error;
}

namespace {

class readying {
 public:
  readying(const folder_rule& rule, uid_t owner, folder_readiness& result)
      : rule_(rule), owner_(owner), result_(result) {}

  // The folder of that name in the parent, ready with everything below it: its descriptor, or -1
  // (refused said, or nothing stands where nothing is to be made).
  int ready_at(int parent, const std::string& name, const std::filesystem::path& path, bool top) {
    int const fd = open_ready(parent, name, path, top);
    if (fd < 0) return -1;
    if ((rule_.clear_entries || rule_.whole_tree) && !ready_tree(fd, path, top)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

 private:
  // The folder of that name in the parent, itself ready (its entries not yet looked at): its
  // descriptor, or -1.
  int open_ready(int parent, const std::string& name, const std::filesystem::path& path, bool top) {
    std::string const named = rule_.what + " " + path.string();
    struct stat st {};
    bool made = false;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return refuse("cannot open " + named + ": " + error_text(errno));
      if (!top || !rule_.make) return -1;
      if (!make_at(parent, name, named)) return -1;
      made = true;
    } else if (of_others(st, owner_) && top && rule_.replace_others) {
      if (int const error = remove_entry_at(parent, name.c_str())) {
        return refuse("cannot remove uid " + std::to_string(st.st_uid) + "'s " + kind_of(st) + " in place of " +
                      named + ": " + error_text(error));
      }
      result_.mended.push_back("uid " + std::to_string(st.st_uid) + "'s " + kind_of(st) + " stood in place of " +
                               named + ": it is removed");
      if (!rule_.make) return -1;
      if (!make_at(parent, name, named)) return -1;
      made = true;
    } else if (S_ISLNK(st.st_mode) && !(top && rule_.follow_owners_link && !of_others(st, owner_))) {
      return refuse(named + " is refused: it is a link of uid " + std::to_string(st.st_uid));
    } else if (of_others(st, owner_)) {
      return refuse(named + " is refused: it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                    std::to_string(owner_));
    }
    bool const follow = S_ISLNK(st.st_mode) && !made;
    int const fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      if (errno == ELOOP) return refuse(named + " is refused: it is no folder");
      return refuse("cannot open " + named + ": " + error_text(errno));
    }
    // What is mended is what was checked: the folder of this descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return close_refused(fd, named + " is refused: it is no folder");
    if (of_others(st, owner_)) {
      return close_refused(fd, named + " is refused: it belongs to uid " + std::to_string(st.st_uid) +
                                   ", not to uid " + std::to_string(owner_));
    }
    if (made) {
      if (::fchmod(fd, rule_.mode) != 0) return close_refused(fd, "cannot make " + named + ": " + error_text(errno));
    } else if (st.st_mode & others_write) {
      if (::fchmod(fd, st.st_mode & 07777 & ~others_write) != 0) {
        return close_refused(fd, "cannot take others' write access off " + named + ": " + error_text(errno));
      }
      result_.mended.push_back("others could write " + named + ": now only its owner may");
    }
    return fd;
  }

  bool make_at(int parent, const std::string& name, const std::string& named) {
    if (::mkdirat(parent, name.c_str(), rule_.mode) != 0 && errno != EEXIST) {
      refuse("cannot make " + named + ": " + error_text(errno));
      return false;
    }
    if (::fsync(parent) != 0) {
      refuse("cannot make " + named + ": " + error_text(errno));
      return false;
    }
    return true;
  }

  // The folder open at fd, ready, as a level of the walk below it; false when it cannot be
  // listed (said).
  bool enter(int fd, const std::filesystem::path& path, std::vector<walk_level>& levels) {
    struct stat st {};
    walk_level level;
    level.path = path;
    level.error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (level.error == 0) level.names = entry_names_at(fd, level.error);
    if (level.error != 0) {
      refuse("cannot read " + rule_.what + " " + path.string() + ": " + error_text(level.error));
      return false;
    }
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    levels.push_back(std::move(level));
    return true;
  }

  // Readies what the folder open at top_fd holds: another user's entries removed (a tree of any
  // depth), the folders it names of their own readied by their rules and, for a whole tree, each
  // folder of the owner's below it readied so, depth first, with one descriptor open at a time
  // besides top_fd (which stays the caller's) whatever the depth.
  bool ready_tree(int top_fd, const std::filesystem::path& top_path, bool top) {
    std::vector<walk_level> levels;
    if (!enter(top_fd, top_path, levels)) return false;
    int fd = top_fd;
    bool whole = true;
    while (!levels.empty()) {
      auto& at = levels.back();
      if (at.next == at.names.size()) {
        levels.pop_back();
        if (levels.empty()) break;
        int const up = levels.size() == 1 ? top_fd : open_level_above(fd, levels.back());
        if (up < 0) {
          refuse("cannot read " + rule_.what + " " + levels.back().path.string() + ": " + error_text(errno));
          ::close(fd);
          return false;
        }
        ::close(fd);
        fd = up;
        continue;
      }
      std::string const name = at.names[at.next++];
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      auto const entry = at.path / name;
      auto const held = std::find_if(rule_.held.begin(), rule_.held.end(),
                                     [&name](const folder_rule::held_folder& h) { return h.name == name; });
      if (top && levels.size() == 1 && held != rule_.held.end()) {
        auto rule = held_rule(*held);
        // An administrator's link at its name leads to its folder as one at the folder's own does.
        rule.follow_owners_link = rule_.follow_owners_link;
        readying below(rule, owner_, result_);
        int const sub = below.ready_at(fd, name, entry, true);
        if (sub >= 0) ::close(sub);
        if (!result_.refused.empty()) whole = false;
        continue;
      }
      if (of_others(st, owner_)) {
        if (!rule_.clear_entries || (rule_.users_files_stay && S_ISREG(st.st_mode))) continue;
        std::string const what = "uid " + std::to_string(st.st_uid) + "'s " + kind_of(st) + " " + entry.string() +
                                 " in " + rule_.what;
        if (int const removed = remove_entry_at(fd, name.c_str())) {
          refuse("cannot remove " + what + ": " + error_text(removed));
          whole = false;
        } else {
          result_.mended.push_back(what + " is removed: no one but its owner may put anything there");
        }
        continue;
      }
      if (!S_ISDIR(st.st_mode) || !rule_.whole_tree) continue;
      int const sub = open_ready(fd, name, entry, false);
      if (sub < 0) {
        whole = false;
        continue;
      }
      if (!enter(sub, entry, levels)) {
        ::close(sub);
        whole = false;
        continue;
      }
      if (fd != top_fd) ::close(fd);
      fd = sub;
    }
    if (fd != top_fd) ::close(fd);
    return whole;
  }

  int refuse(const std::string& why) {
    if (result_.refused.empty()) result_.refused = why;
    return -1;
  }

  int close_refused(int fd, const std::string& why) {
    ::close(fd);
    return refuse(why);
  }

  const folder_rule& rule_;
  uid_t const owner_;
  folder_readiness& result_;
};

}  // namespace

std::vector<std::string> entry_names_at(int folder_fd, int& error) {
  std::vector<std::string> names;
  error = 0;
  int const listed = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    error = errno;
    if (listed >= 0) ::close(listed);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

int remove_entry_at(int folder_fd, const char* name) { return remove_tree_at(folder_fd, name); }

folder_readiness ready_owned_folder(const std::filesystem::path& folder, const folder_rule& rule, uid_t owner,
                                    bool keep_open) {
  folder_readiness result;
  auto const path = folder.lexically_normal();
  auto const parent_path = path.has_relative_path() ? path.parent_path() : path;
  auto const name = path.filename().string();
  if (name.empty()) {
    result.refused = rule.what + " " + folder.string() + " is refused: it names no folder";
    return result;
  }
  if (rule.make && rule.make_parents) {
    if (int const error = make_missing_folders(parent_path, rule.mode)) {
      result.refused = "cannot make " + rule.what + " " + folder.string() + ": " + error_text(error);
      return result;
    }
  }
  // The folders on the way are the machine's, as its administrator made them.
  int const parent = ::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    if (errno == ENOENT && !rule.make) {
      result.ready = true;
      return result;
    }
    result.refused = "cannot open " + rule.what + " " + folder.string() + ": " + error_text(errno);
    return result;
  }
  result = ready_owned_folder_at(parent, name, path, rule, owner, keep_open);
  ::close(parent);
  return result;
}

folder_readiness ready_owned_folder_at(int parent_fd, const std::string& name, const std::filesystem::path& path,
                                       const folder_rule& rule, uid_t owner, bool keep_open) {
  folder_readiness result;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    result.refused = rule.what + " " + path.string() + " is refused: it names no folder";
    return result;
  }
  readying ready(rule, owner, result);
  int const fd = ready.ready_at(parent_fd, name, path, true);
  result.ready = result.refused.empty();
  if (fd >= 0 && keep_open && result.ready) {
    result.fd = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
  return result;
}

}  // namespace hvx::platform
