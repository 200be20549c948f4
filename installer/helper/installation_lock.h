// One installation at a time: an install script holds a lock on the
// Applications folder's installation from its set-aside until the last of its
// steps has ended, so that a second script, started by an installer or by
// hand, waits before it touches the staging folder or the suite.
//
// An installation is the one its install script names: the script's first
// line sets CADRO_INSTALLATION (a random word the running shell draws, and
// its pid), which every step it runs inherits, however the script is started
// and whatever shells run between it and the step. The name stands in no
// command line and no file: only the installation's own processes know it,
// and only its own count as carrying it (the machine's, or those of its
// script's session), so no other user can hold an installation by carrying
// its name. Set-aside leaves a small process that keeps the lock until no
// further step of the script can start (its shell has ended, or its finish
// has begun) and no process of the installation that carries its name is
// left: a shell killed amid the script leaves the lock with the steps that
// still run. Finish of the same script finds the lock its own.
#pragma once

#include <filesystem>
#include <string>

namespace hvx::installer::helper {

// What a file may record of the installation this step belongs to: a digest
// of the name its script gives it, from which no one can learn the name;
// empty when none is named (a step run by no install script).
std::string this_installation_mark();

// Whether a recorded mark (a staging folder's) is this step's installation's.
bool is_this_installation(const std::string& recorded);

class installation_lock {
 public:
  // The lock file is lock_file's name in the folder open at folder_fd (the
  // readied data folder), which lock_file names in lines.
  // For set-aside: takes the lock for this step's installation, waiting
  // while another one is at work, and leaves the process that keeps it.
  // False (said) when it cannot be had.
  static bool hold_for_script(int folder_fd, const std::filesystem::path& lock_file);

  // For finish: the lock of this step's installation; else this step takes
  // it until it ends, waiting while another installation is at work.
  installation_lock(int folder_fd, const std::filesystem::path& lock_file);
  ~installation_lock();
  installation_lock(const installation_lock&) = delete;
  installation_lock& operator=(const installation_lock&) = delete;

  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace hvx::installer::helper
