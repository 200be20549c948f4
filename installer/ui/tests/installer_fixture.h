// Test support: an installer bundle made from the built program, with the
// resources a test gives it, and the installer run as a process of its own;
// an update's bundle with the checkout's real scripts, and gates that hold
// its script at each step.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace hvx::installer::testing {

struct bundle_resources {
  // Resource path (relative to Contents/Resources) -> executable shell script body.
  std::map<std::string, std::string> scripts;
  // Resource path -> file contents.
  std::map<std::string, std::string> files;
  // A folder whose "Cadro.app" becomes Applications/Cadro.tgz (with tar czf), when set.
  std::filesystem::path payload;
};

// "<folder>/CadroInstaller.app" with the built program, Info.plist and
// translations, and the given resources.
std::filesystem::path make_installer_bundle(const std::filesystem::path& folder, const bundle_resources& resources);

// The program inside such a bundle.
std::filesystem::path installer_program(const std::filesystem::path& bundle);

// A bundle "Cadro.app" in the folder whose program records its arguments
// ("N|arg|...|"), its user id and its display into `record`.
void make_recording_app(const std::filesystem::path& folder, const std::filesystem::path& record,
                        const std::string& version = "1.0");

// What the payload of an update's bundle holds besides its program.
struct update_payload {
  bool truncated = false;   // the archive cut in half: its unpacking fails
  std::string postinstall;  // in place of the checkout's post-install script, when set
  int blob = 0;             // that many random bytes more, to be seen half unpacked
};

// "<folder>/CadroInstaller.app" as an update's image carries it: the
// checkout's pre-install, analytics and post-install scripts and units, the
// built helper, and Cadro.tgz made by python's tarfile (every entry owned by
// uid 1000; its program a recorder writing into `record` as
// make_recording_app's does, its CadroUpdater a copy of sleep(1)) with its
// SHA-256 list Cadro.sha256.
std::filesystem::path make_update_bundle(const std::filesystem::path& folder, const std::filesystem::path& helper,
                                         const std::filesystem::path& record, const update_payload& payload = {});

// The paths of the bundle's payload as its archive lists them ("Cadro.app",
// "Cadro.app/Contents", ...), and those installed in the Applications folder.
std::set<std::string> archive_tree(const std::filesystem::path& bundle);
std::set<std::string> installed_tree(const std::filesystem::path& applications);

// Gates in a folder that hold an update's script: "pre" after the real
// pre-install script (the old suite set aside), "tar" amid the unpacking
// (the archive fed to tar in two halves), "post" before the real post-install
// script. Each waits until the test opens it; the script's end leaves a mark.
class script_gates {
 public:
  explicit script_gates(std::filesystem::path folder);

  // Moves the bundle's two real scripts beside gated ones, and writes into
  // `bin` a tar that unpacks in two halves (put `bin` first on the PATH of
  // the installer).
  void add_to(const std::filesystem::path& bundle, const std::filesystem::path& bin) const;

  bool reached(const std::string& gate) const;
  void open(const std::string& gate) const;
  // Every gate but that one is open from the start.
  void open_all_but(const std::string& gate) const;
  bool script_ended() const;

 private:
  std::filesystem::path file(const std::string& gate, const char* kind) const;
  std::string line(const std::string& gate) const;

  std::filesystem::path folder_;
};

// Whether the process has ended (and waits to be reaped), so that a test
// waits for it within a bound.
bool has_ended(pid_t pid);

// The newest "installer-*.log" of the folder; empty when there is none.
std::filesystem::path newest_log(const std::filesystem::path& folder);

// The messages of the newest log of the folder, each split into the lines it was written in.
std::vector<std::string> log_messages_in(const std::filesystem::path& folder);

}  // namespace hvx::installer::testing
