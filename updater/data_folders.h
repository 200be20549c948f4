// The folders of the suite's data folder that the updater works in as root, each readied before
// use by the rule of root's folders there (platform/owned_folder): others' write access taken off,
// what another user put in it or in its place removed, each said in the log; an administrator's
// own link at the data folder's name followed. What the updater opens, makes, renames or removes
// there goes through the readied folder's descriptor, so that a name swapped meanwhile leads it
// nowhere else.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hvx::updater {

// A readied folder, open read-only for the *at calls; closed with the object.
class folder_fd {
 public:
  folder_fd() = default;
  folder_fd(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  folder_fd(folder_fd&& other) noexcept;
  folder_fd& operator=(folder_fd&& other) noexcept;
  folder_fd(const folder_fd&) = delete;
  folder_fd& operator=(const folder_fd&) = delete;
  ~folder_fd();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// One folder on the way from the data folder: its name, how the lines name it, its mode when made,
// and whether other users' regular files stay in it (the crash dumps and events, theirs by design).
struct data_folder_step {
  const char* name;
  const char* what;
  mode_t mode;
  bool users_files_stay = false;
};

namespace data_folder_steps {
inline constexpr data_folder_step validation{"Validation", "the validation folder", 0700};
inline constexpr data_folder_step updates{"Updates", "the updates folder", 0755};
inline constexpr data_folder_step volumes{"Volumes", "the installer images folder", 0700};
inline constexpr data_folder_step dumps{"Dumps", "the crash dumps folder", 0755, true};
inline constexpr data_folder_step crash_events{"sentry_events", "the crash events folder", 0750, true};
inline constexpr data_folder_step crash_database{"crashpad_database", "the crash database", 0755, true};
inline constexpr data_folder_step pending_dumps{"pending", "the pending crash dumps folder", 0700, true};
}  // namespace data_folder_steps

// Whose the folders and files are: root, under CADRO_ROOT the running user.
uid_t data_folder_owner();

// The data folder, readied (its own entries of other users removed; the folders in it are
// readied when used), made when missing. Empty when refused (said).
folder_fd ready_data_folder();

// The last folder of the way below the data folder, each folder on it readied whole through the
// descriptor of the one before. With `make` a folder missing on the way is made with its step's
// mode; without, a way that does not stand gives an empty folder_fd and no refusal (`refused`
// false). Refusals are said.
folder_fd ready_data_subfolder(const std::vector<data_folder_step>& way, bool make, bool* refused = nullptr);

// At the updater's start: each folder of the data folder that it uses, as far as it stands.
void ready_data_folders_at_start();

// Opens the entry of the readied folder for reading (platform::open_regular_file_at): without
// following a link and never blocking, only a regular file that `refusal` takes (it answers why
// not, empty when it takes it; none: the machine's own file, of root's and writable by no one
// else) comes back, in blocking mode. -1 with errno ENOENT when nothing stands there; else EPERM
// with why in `why` ("it is a FIFO", "it belongs to uid 65534, not to uid 0").
int open_file_in(const folder_fd& folder, const std::string& name, std::string& why,
                 const std::function<std::string(const struct stat&)>& refusal = nullptr);

}  // namespace hvx::updater
