// One installation at a time: an install script holds a lock on the
// Applications folder's installation from its set-aside until the last of its
// steps has ended, so that a second script, started by an installer or by
// hand, waits before it touches the staging folder or the suite.
//
// An installation is the one its install script names: the script's first
// line sets CADRO_INSTALLATION (a random name the installer made, and the
// running shell's pid), which every step it runs inherits, however the script
// is started and whatever shells run between it and the step. Set-aside
// leaves a small process that keeps the lock until no further step of the
// script can start (its shell has ended, or its finish has begun) and no
// process that carries the script's name is left: a shell killed amid the
// script leaves the lock with the steps that still run. Finish of the same
// script finds the lock its own.
#pragma once

#include <filesystem>
#include <string>

namespace hvx::installer::helper {

// The installation this step belongs to, as its script names it; empty when
// none is named (a step run by no install script).
std::string this_installation();

// Whether a recorded installation (a staging folder's mark) is this step's.
bool is_this_installation(const std::string& recorded);

class installation_lock {
 public:
  // For set-aside: takes the lock for this step's installation, waiting
  // while another one is at work, and leaves the process that keeps it.
  // False (said) when it cannot be had.
  static bool hold_for_script(const std::filesystem::path& lock_file);

  // For finish: the lock of this step's installation; else this step takes
  // it until it ends, waiting while another installation is at work.
  explicit installation_lock(const std::filesystem::path& lock_file);
  ~installation_lock();
  installation_lock(const installation_lock&) = delete;
  installation_lock& operator=(const installation_lock&) = delete;

  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace hvx::installer::helper
