// The start of an application update's installer. The installer arrives as a
// ".dmg" in the protected updates folder: a tar archive holding the installer
// application, whose program carries a detached signature ("<program>.sig",
// Base64 RSA-PSS-SHA-512 by the deployment's "installer-key.pem", the maker's
// key). Attaching the image extracts it into a new private folder of the
// shared data folder; only entries that are plain files and folders below it
// are taken. The program is checked through the descriptor it is then run
// from, so what was checked is what runs. The folder goes when the installer
// has ended (the child is reaped), or at once when anything fails.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/hvx/protocol/updates.pb.h"

namespace hvx::elevated {

namespace installer_texts {
inline constexpr char wrong_format[] = "launch_installer wrong format";
inline constexpr char name_is_path[] = "installer name cannot be a path";
inline constexpr char not_signed[] = "installer not signed";
inline constexpr char could_not_start[] = "installation couldn't start";
}  // namespace installer_texts

inline constexpr char installer_key_file[] = "installer-key.pem";
inline constexpr char mount_prefix[] = "CadroUpdater-";
inline constexpr char installer_program[] = "CadroInstaller.app/Contents/MacOS/CadroInstaller";
inline constexpr char signature_suffix[] = ".sig";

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

enum class launch_result { started, not_signed, could_not_start };

// Started installers, each waited for by a thread of its own that removes
// its folder once it has ended; until then the installation holds the bundle
// watch. Destroying it stops waiting: an installer may outlive the updater
// (it replaces it).
class installer_runs {
 public:
  installer_runs();
  ~installer_runs();

  launch_result launch(const hvx::protocol::updates::AppUpdate& update, const std::filesystem::path& installer);

 private:
  void reap(pid_t pid, int pidfd, std::filesystem::path folder);

  int stop_ = -1;  // eventfd
  std::mutex mutex_;
  std::vector<std::thread> waiters_;
};

}  // namespace hvx::elevated
