// The start of an application update's installer. The installer arrives as a
// ".dmg" in the protected updates folder: a tar archive holding the installer
// application, whose program carries a detached signature ("<program>.sig",
// Base64 RSA-PSS-SHA-512 by the deployment's "installer-key.pem", the maker's
// key). Attaching the image extracts it into a new private folder of the
// shared data folder; only entries that are plain files and folders below it
// are taken. The program is checked through the descriptor it is then run
// from, so what was checked is what runs. The folder goes once nothing uses
// it any more (the installer and its install script have both ended), or at
// once when anything fails.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proto/hvx/protocol/updates.pb.h"
#include "updater/bundle_watch.h"

namespace hvx::elevated {

namespace installer_texts {
inline constexpr char wrong_format[] = "launch_installer wrong format";
inline constexpr char name_is_path[] = "installer name cannot be a path";
inline constexpr char not_signed[] = "installer not signed";
inline constexpr char could_not_start[] = "installation couldn't start";
inline constexpr char no_program[] = "installer image holds no installer program";
}  // namespace installer_texts

inline constexpr char installer_key_file[] = "installer-key.pem";
inline constexpr char mount_prefix[] = "CadroUpdater-";
inline constexpr char installer_program[] = "CadroInstaller.app/Contents/MacOS/CadroInstaller";
inline constexpr char signature_suffix[] = ".sig";
// The installer's copy of the console user's display authority, in its run's folder.
inline constexpr char authority_copy_name[] = "Xauthority";

// Where images are attached: "Volumes" in the shared data folder.
std::filesystem::path volumes_folder();

// Checks the file's detached signature through the descriptor given.
bool verify_installer_signature(int fd, const std::filesystem::path& program);

// A file that is no disk image passes only with a valid signature; an image
// is checked once attached.
bool check_installer_signature(const std::filesystem::path& installer);

// Extracts the image's plain files and folders into the new folder; false
// (nothing kept) on an absolute or ".." path, a link, a device or any error.
bool attach_image(const std::filesystem::path& image, const std::filesystem::path& mount_point);

enum class launch_result { started, not_signed, no_program, installation_runs, could_not_start };

// The processes (other than this one) that use each folder: their working
// folder, their program or one of their open files is the folder or lies in
// it, by device and inode (what a process of another mount namespace has
// under the same name is another file). A folder nothing uses maps to no
// entry. Without /proc every folder maps to an empty list: in use, by
// processes unknown.
std::map<std::filesystem::path, std::vector<pid_t>> processes_using(const std::vector<std::filesystem::path>& folders);

// The environment of the installer: this process's, with the display of the
// console user's session (logind's active session of seat0) in place of its
// own, so that the window opens where the user sees it: a local display
// only, and the authority to draw there as a copy in the run's folder of the
// entries for that display, read from the user's own file (x_display.h).
// Where the session names no display, this process's own display variables
// stay (none for the system service: the installer then runs without a
// window); where its display or authority is refused, the installer gets no
// display at all. The log says which.
std::vector<std::string> installer_environment(const std::filesystem::path& folder);

// Started installers and the folders of their runs (the image, and the copy
// of the display authority). Each installer is waited for by a thread of its
// own. The install script runs in a session of its own from the image's
// folder and may outlive the installer (its window closed, its X connection
// killed, SIGKILL) and this updater (stopped, or restarted by the
// installation itself), so a folder stays while any process uses it. A
// keeper removes each folder of "Volumes" that nothing uses, those of
// earlier runs too: at construction, and again whenever a user of one ends.
// An installation is under way while a folder stays for its installer or
// its users: it holds the bundle watch, and no further installer starts.
// Destroying it stops waiting: what still runs is left to the next updater.
class installer_runs {
 public:
  installer_runs();
  ~installer_runs();

  launch_result launch(const hvx::protocol::updates::AppUpdate& update, const std::filesystem::path& installer);

 private:
  void reap(pid_t pid, int pidfd, std::filesystem::path folder);
  // Removes the folders of "Volumes" that no installer being started or
  // running and no process uses; the users of those that stay.
  std::vector<pid_t> sweep();
  void keep();
  // Starts the keeper unless it runs; a refused thread is logged once and tried again.
  void start_keeper();
  // With mutex_ held: the bundle watch held while an installation is under way.
  void hold_while_under_way();

  int stop_ = -1;  // eventfd
  int wake_ = -1;  // eventfd: an installer of this process has ended
  std::mutex sweeping_;  // one sweep at a time, the keeper's or a launch's
  std::mutex mutex_;
  // Folders whose installer this process starts or runs: never swept.
  std::set<std::filesystem::path> launched_;
  std::set<std::filesystem::path> kept_;  // the folders that stayed at the last sweep
  std::unique_ptr<hvx::updater::bundle_watch_hold> hold_;
  std::vector<std::thread> waiters_;
  std::mutex keeper_mutex_;
  bool keeper_refused_ = false;
  std::thread keeper_;
};

}  // namespace hvx::elevated
