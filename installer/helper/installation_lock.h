// One installation at a time: the install script that runs set-aside holds
// a lock on the Applications folder's installation until it has ended, so
// that a second script, started by an installer or by hand, waits before it
// touches the staging folder or the suite. The script is known by its
// process group (the installer starts it in a session of its own): set-aside
// leaves a small process in that group that keeps the lock until the
// group's first process, the script's shell, has ended; finish of the same
// script finds the lock its own.
#pragma once

#include <filesystem>

namespace hvx::installer::helper {

class installation_lock {
 public:
  // For set-aside: takes the lock for the script this step runs in, waiting
  // while another script holds it. False (said) when it cannot be had.
  static bool hold_for_script(const std::filesystem::path& lock_file);

  // For finish: the lock of this step's script; else this step takes it
  // until it ends, waiting while another script holds it.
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
