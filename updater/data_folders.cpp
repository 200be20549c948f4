// The updater's folders of the data folder; see data_folders.h.
#include "updater/data_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/util/log.h"
#include "common/util/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/owned_folder.h"

namespace hvx::updater {

namespace {

// One readying at a time: the main loop's, the bundle watch's and the image keeper's would
// otherwise remove the same entry of another user twice, the second failing.
std::mutex& readying_mutex() {
  // A function's static is built on first use, and the language makes that safe between threads.
  // The mutex is not recursive, so no function that holds it may call another that takes it.
  static std::mutex mutex;
  return mutex;
}

void say_mended(const hvx::platform::folder_readiness& ready) {
  for (auto const& line : ready.mended) hvx::util::log_warn("[data folder] %s\n", line.c_str());
}

}  // namespace

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
folder_fd::folder_fd(folder_fd&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

folder_fd& folder_fd::operator=(folder_fd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number, which
  // a later open could hand out again.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

folder_fd::~folder_fd() {
  if (fd_ >= 0) ::close(fd_);
}

uid_t data_folder_owner() { return hvx::platform::cadro_root() ? ::geteuid() : 0; }

folder_fd ready_data_folder() {
  // What it holds decides what the suite trusts and whose the installation is; the installation
  // readies it whole, and the updater takes nothing of another user's left there since.
  hvx::platform::folder_rule rule;
  rule.what = "the suite's data folder";
  rule.follow_owners_link = true;
  auto const path = hvx::util::paths::shared_data_folder();
  std::lock_guard lock(readying_mutex());
  auto ready = hvx::platform::ready_owned_folder(path, rule, data_folder_owner(), true);
  say_mended(ready);
  // Here a missing descriptor is a failure even when the folder counts as ready; in
  // ready_data_subfolder it means that the folder does not stand.
  if (!ready.ready || ready.fd < 0) {
    hvx::util::log_error("[data folder] %s\n", ready.refused.empty() ? ("cannot open " + path.string()).c_str()
                                                                      : ready.refused.c_str());
    // No folder_fd has taken the descriptor yet, so a refusal has to close it by hand.
    if (ready.fd >= 0) ::close(ready.fd);
    return {};
  }
  return {ready.fd, path};
}

folder_fd ready_data_subfolder(const std::vector<data_folder_step>& way, bool make, bool* refused) {
  // Set first, so that every early return counts as a refusal unless it says otherwise.
  if (refused) *refused = true;
  // This call has to come before the lock below: ready_data_folder takes the same mutex and would
  // deadlock.
  folder_fd folder = ready_data_folder();
  if (!folder) return {};
  std::lock_guard lock(readying_mutex());
  for (auto const& step : way) {
    hvx::platform::folder_rule rule;
    rule.what = step.what;
    rule.make = make;
    // The parent is the folder of the step before, already readied and open.
    rule.make_parents = false;
    rule.mode = step.mode;
    rule.replace_others = true;
    rule.users_files_stay = step.users_files_stay;
    rule.whole_tree = true;
    auto const path = folder.path() / step.name;
    auto ready = hvx::platform::ready_owned_folder_at(folder.fd(), step.name, path, rule, data_folder_owner(), true);
    say_mended(ready);
    if (!ready.ready) {
      hvx::util::log_error("[data folder] %s\n", ready.refused.c_str());
      if (ready.fd >= 0) ::close(ready.fd);
      return {};
    }
    if (ready.fd < 0) {
      if (refused) *refused = false;
      return {};  // it does not stand, and nothing is to be made
    }
    // The assignment closes the parent only now, after the child was opened through it. The way
    // {crash_database, pending} thus ends with the descriptor of "crashpad_database/pending"
    // alone; an empty way gives the data folder itself.
    folder = folder_fd(ready.fd, path);
  }
  if (refused) *refused = false;
  return folder;
}

void ready_data_folders_at_start() {
  namespace steps = data_folder_steps;
  std::vector<std::vector<data_folder_step>> const ways{
      {steps::validation}, {steps::updates}, {steps::volumes}, {steps::dumps}};
  // The returned folder is dropped at once, which closes it: only the readying counts here, and a
  // refusal does not keep the other folders from their turn.
  for (auto const& way : ways) ready_data_subfolder(way, false);
}

int open_file_in(const folder_fd& folder, const std::string& name, std::string& why,
                 const std::function<std::string(const struct stat&)>& refusal) {
  why.clear();
  std::string refused;
  // The refusal's words are kept outside the lambda, since the open itself reports no more than an
  // error number.
  auto const accept = [&](const struct stat& st) {
    refused = refusal ? refusal(st) : hvx::platform::not_the_machines_why(st);
    return refused.empty();
  };
  struct stat st {};
  int error = 0;
  int const fd = hvx::platform::open_regular_file_at(folder.fd(), name, accept, st, &error);
  if (fd < 0) {
    // The refusal's own words go first. Without any, a regular file must have changed between the
    // look and the open, and anything else is named by its kind. ENOENT leaves `why` empty, so a
    // caller can tell a missing file from a refused one.
    if (error == EPERM) {
      why = !refused.empty()      ? refused
            : S_ISREG(st.st_mode) ? std::string("it was replaced while it was opened")
                                  : std::string("it is ") + hvx::platform::kind_of_entry(st.st_mode);
    } else if (error != ENOENT) {
      why = std::strerror(error);
    }
    // Set last, because building the texts above may change errno.
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace hvx::updater
