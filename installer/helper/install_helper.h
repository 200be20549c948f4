// cadro-install-helper: the root side of an installation that the install
// script's own scripts call from the installer's resources folder. It sets
// the installed bundle and the auto-framing daemon beside it aside, turns
// usage data off, and finishes: it checks the unpacked bundle against the
// payload's SHA-256 list, writes the program table, installs the deployment
// files, the autostart entry, the daemon and the suite's systemd units, and
// only then removes what was set aside. A step that fails puts the machine's
// files back as they were, removes what was unpacked and puts back what was
// set aside. So the old suite or the new one always stands, whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hvx::installer::helper {

// Where an installation goes; the machine's folders, or all under CADRO_ROOT.
struct install_layout {
  std::filesystem::path resources;     // the installer's resources folder
  std::filesystem::path applications;  // the Applications folder
  std::filesystem::path aside;         // the installed bundle while it is replaced
  std::filesystem::path program_table;
  std::filesystem::path deployment;    // the deployment files' folder
  std::filesystem::path autostart;     // the autostart entry's folder
  std::filesystem::path admin_policy;  // admin-policy.json
  std::filesystem::path units_root;    // "/" or T: units in <root>/etc/systemd/{system,user}
  bool under_cadro_root = false;
};

install_layout layout_for(const std::filesystem::path& resources);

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
// set_aside moves the installed bundle and daemon aside, unless an earlier
// installation left the bundle there (then what stands in the bundle's
// place is that run's unfinished work and goes, and so does the daemon's
// when a daemon stands aside; with none aside, the daemon goes aside); it
// also makes the Applications folder when there is none.
int set_aside(const install_layout& layout);
int analytics_off(const install_layout& layout);
int finish(const install_layout& layout);

// The files of a SHA-256 list ("<hex>  <path>" lines, as sha256sum writes
// them) below the folder that differ or are missing; the list's own faults
// (a malformed line, a path that leaves the folder) count as such too.
std::vector<std::string> check_files(const std::filesystem::path& folder, const std::string& list);

// The SHA-256 of a regular file in lower-case hex, read without following a
// link; empty when it is none.
std::string file_sha256(const std::filesystem::path& file);

}  // namespace hvx::installer::helper
