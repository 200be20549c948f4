// A folder that only its owner may change, readied before a program writes in it as root:
// made whatever the mask, others' write access taken off, and what another user put in it or
// in its place removed, each change said in a line; or refused, saying why. One rule for the
// suite's data folder, the folders it holds and the log folders of root's programs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hvx::platform {

struct folder_rule {
  std::string what;  // how the lines name the folder: "the suite's data folder"
  // Made, with the folders missing on its way, when nothing stands at its name; else a folder
  // that does not stand is ready and nothing is done.
  bool make = true;
  bool make_parents = true;  // the folders on its way too; else they must stand
  mode_t mode = 0755;  // of every folder made, whatever the caller's mask
  // A link at its name of root's or of the owner's (an administrator's) leads to the folder it
  // names; else a link is no folder of the owner's.
  bool follow_owners_link = false;
  // What another user has at its name (a link, a file, a folder) is removed and the folder made
  // in its place; else such a folder is refused. A link of root's is refused all the same.
  bool replace_others = false;
  // Entries of another user in it are removed.
  bool clear_entries = true;
  // Regular files of another user stay (the crash dumps and event files that are theirs by
  // design); their links and folders go all the same.
  bool users_files_stay = false;
  // The folders below it of the owner's are readied so too.
  bool whole_tree = false;
  // Folders it holds that the lines name of their own, each readied with the folders below it (as
  // whole_tree has it) by its own rule: another user's entry at its name removed ("... stood in
  // place of <what> <path>: it is removed"), a link of root's or the owner's at its name followed
  // when follow_owners_link is (else refused), and nothing made.
  struct held_folder {
    std::string name;
    std::string what;
    bool users_files_stay = false;
  };
  std::vector<held_folder> held;
};

struct folder_readiness {
  bool ready = false;
  std::vector<std::string> mended;  // what was changed, a line each
  std::string refused;              // why it is not ready: empty when it is
  int fd = -1;                      // the folder, read-only, when asked for and ready
};

// Readies the folder by the rule for the owner (root always counts as one). With keep_open the
// folder's descriptor comes back, so that what the caller opens in it is in the folder checked
// (openat), whatever is renamed meanwhile; the caller closes it.
folder_readiness ready_owned_folder(const std::filesystem::path& folder, const folder_rule& rule, uid_t owner,
                                    bool keep_open = false);

// The same for the folder of that name in the folder open at parent_fd, which the caller has
// readied: the way to it is that descriptor, looked up by no path again. `path` names it in the
// lines; a name that is no single entry ("", ".", "..", one with a '/') is refused.
folder_readiness ready_owned_folder_at(int parent_fd, const std::string& name, const std::filesystem::path& path,
                                       const folder_rule& rule, uid_t owner, bool keep_open = false);

// The folders of the path that do not stand, made with the mode whatever the mask; each one's
// entry is flushed with the folder it is made in, so that what goes into it later does not
// vanish with it at a power cut. 0 or errno.
int make_missing_folders(const std::filesystem::path& folder, mode_t mode);

// The names in the folder open at folder_fd ("." and ".." left out), read through a descriptor of
// its own; error holds errno when it cannot be read.
std::vector<std::string> entry_names_at(int folder_fd, int& error);

// Removes the entry of the folder, a folder with all it holds, without following a link on the
// way. 0 or errno.
int remove_entry_at(int folder_fd, const char* name);

}  // namespace hvx::platform
