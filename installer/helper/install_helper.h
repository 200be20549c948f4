// cadro-install-helper: the root side of an installation that the install
// script's own scripts call from the installer's resources folder. It makes
// the staging folder the payload is unpacked into beside the installed suite,
// turns usage data off, and finishes: it checks the unpacked bundle against
// the payload's SHA-256 list, unpacks and checks the auto-framing daemon
// beside it, flushes both to disk, installs the deployment files, the
// autostart entry and the suite's systemd units, and exchanges the daemon and
// then the bundle with the installed ones, each in one rename, the program
// table written so that it vouches for whichever suite stands. Only then does
// what they replaced go. A step that fails puts the machine's files back as
// they were and the replaced bundles back in their places. So Cadro.app is
// the old suite or the new one at every instant, whole, whatever ends the
// helper, and the program table matches it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hvx::installer::helper {

// Where an installation goes; the machine's folders, or all under CADRO_ROOT.
struct install_layout {
  std::filesystem::path resources;     // the installer's resources folder
  std::filesystem::path applications;  // the Applications folder
  std::filesystem::path staging;       // the folder the payload is unpacked into, beside the suite
  std::filesystem::path aside;         // where earlier installers set the installed bundle aside
  std::filesystem::path data;          // the suite's shared data folder, which holds the two below
  std::filesystem::path program_table;
  std::filesystem::path lock;          // held by one installation's script at a time
  std::filesystem::path deployment;    // the deployment files' folder
  std::filesystem::path autostart;     // the autostart entry's folder
  std::filesystem::path admin_policy;  // admin-policy.json
  std::filesystem::path units_root;    // "/" or T: units in <root>/etc/systemd/{system,user}
  bool under_cadro_root = false;
  // The data folder as ready_data_folder readied it, open (read-only): what
  // a step opens or writes in it goes through this descriptor. -1 before.
  int data_fd = -1;
};

install_layout layout_for(const std::filesystem::path& resources);

// The uid that installs the suite: root, or the owner of a private
// CADRO_ROOT that runs it unprivileged.
uid_t installing_user();

// The suite's data folder ready for a step, with everything it holds: made
// when it does not stand, root's 0755 (under CADRO_ROOT the installing
// user's) whatever the caller's mask. Others' write access comes off it and
// every folder below it, and what another user put there or in the place of
// one of its folders is removed (each said on standard output); another's
// data folder, or one that is no folder, is refused (said): false then, and
// the step does nothing. On success layout.data_fd holds the folder.
bool ready_data_folder(install_layout& layout);

inline constexpr char kSuiteBundle[] = "Cadro.app";
inline constexpr char kKeenframeBundle[] = "HvxKeenframe.app";
inline constexpr char kAutostartEntry[] = "com.harvenix.cadro.launcher.desktop";

// The programs of the suite's program table: signing identifier and the
// executable's path inside the bundle.
struct program_row {
  const char* identifier;
  const char* path;
};
inline constexpr program_row kPrograms[] = {
    {"com.harvenix.cadro.updater", "Contents/MacOS/CadroUpdater"},
    {"com.harvenix.cadro.agent", "Contents/MacOS/CadroAgent"},
    {"com.harvenix.cadro.provider", "Contents/Helpers/CadroProvider.app/Contents/MacOS/CadroProvider"},
};

// Each step answers 0 on success; on failure it explains on standard error.
// What became of the suite is said on standard output.
// set_aside readies the Applications folder (made when there is none) for
// the unpacking: what earlier runs left beside the suite goes and a new
// staging folder stands. It never removes a suite that stands: a bundle that
// an earlier installer set aside comes back to its place unless the program
// table vouches for the bundle that stands there, and goes then.
int set_aside(const install_layout& layout);
int analytics_off(const install_layout& layout);
int finish(const install_layout& layout);

// The files of a SHA-256 list ("<hex>  <path>" lines, as sha256sum writes
// them) below the folder that differ or are missing; the list's own faults
// (a malformed line, a path that leaves the folder) count as such too.
std::vector<std::string> check_files(const std::filesystem::path& folder, const std::string& list);

// Puts everything of a tree that was just written on the disk, as finish
// does with what was unpacked before a bundle takes its place; false (said)
// when a flush fails.
bool flush_tree(const std::filesystem::path& tree);

// The SHA-256 of a regular file in lower-case hex, read without following a
// link; empty when it is none.
std::string file_sha256(const std::filesystem::path& file);

// The list of the parts of the suite that stand in an image's resources
// folder beside its payload (the daemon's archive and list, the deployment
// files, the units), as the image script writes it: finish installs what it
// names, and fails, installing nothing, when one of them is missing.
std::string parts_list(const std::filesystem::path& resources);

// The SHA-256 of the bytes in lower-case hex; empty should it fail.
std::string text_sha256(const std::string& text);

}  // namespace hvx::installer::helper
