// One installation at a time: the install script that runs set-aside holds
// a lock on the Applications folder's installation until it has ended, so
// that a second script, started by an installer or by hand, waits before it
// touches the staging folder or the suite. A script is known by its shell,
// the process that runs its lines ("<shell> -c <script>", the nearest such
// ancestor of the step; its pid, its start time and the boot it runs in,
// which no other process shares): set-aside leaves a small process that
// keeps the lock until that shell has ended, and finish of the same script
// finds the lock its own. Two scripts started by one shell, in one process
// group, are two scripts.
#pragma once

#include <filesystem>
#include <string>

namespace hvx::installer::helper {

// The script that this step runs in, as set-aside records it in the lock and
// in the staging folder it makes: its shell's identity.
std::string this_script();

// Whether a recorded script is the one this step runs in: its shell, or the
// step itself when the shell gave its process to the step's program (a
// shell that runs its last line in its own process).
bool is_this_script(const std::string& recorded);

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
