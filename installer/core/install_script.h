// The install script: six lines made from the installer's resources, run by
// the system shell as root (through pkexec when the installer runs as a
// user), and the progress measurement of the unpacking.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "installer/core/containers.h"

namespace hvx::installer {

// The install helper, which the script's own scripts run as root: the name
// that begins each of its lines ("cadro-install-helper: ..."), and what it
// says on standard output when its installation waits for another one's end,
// which the installer shows while the script runs.
inline constexpr char kInstallHelper[] = "cadro-install-helper";
inline constexpr char kWaitingForAnotherInstallation[] =
    "another installation is at work on the suite: this one waits for its end";
// How every line the helper says on standard output when its finish has
// installed the new suite begins.
inline constexpr char kNewSuiteStands[] = "the new suite stands";

// The variable through which the script names its installation for every
// step it runs: its first line sets it to a name that no other run shares
// (a random word of the installer's and the shell's pid), and the helper's
// steps know their installation by it, whatever shells run between the
// script and the step.
inline constexpr char kInstallationVariable[] = "CADRO_INSTALLATION";

// The script's first line. Every step the script runs knows its installation
// by its name: a random word that the shell running the script draws (the
// kernel's, new at each read) and the shell's pid, so that two runs of one
// script differ too. The shell makes the name itself, so it stands in no
// command line (which every user may read in /proc), in no log and in no
// file: only the installation's own processes carry it. The line also sets
// the mask the script creates files with, whatever the caller's.
inline constexpr char kInstallationLine[] =
    "export CADRO_INSTALLATION=$(cat /proc/sys/kernel/random/uuid)-$$; umask 022";

// A line of the install helper's as it writes it: "<helper>: <text>".
inline std::string install_helper_line(const std::string& text) {
  std::string line;
  line.reserve(sizeof kInstallHelper + 1 + text.size());
  line.append(kInstallHelper).append(": ").append(text);
  return line;
}

// The path in single quotes, a quote inside it written as '\'' so that the
// shell takes every character literally.
std::string quote_for_shell(const std::string& text);

// The script, lines joined by line feeds without a final one: the naming of
// its installation (kInstallationLine), the receipt's removal, cd
// into the resources, the pre-install script (and the
// analytics-off script when usage data was declined on a first
// installation), the unpacking into the staging folder beside the installed
// suite, the post-install script. Its status is the post-install script's.
std::string generateShellScript(const PathsContainer& paths, const ParametersContainer& parameters);

// The resources the script would run that the installer's bundle lacks (the
// payload, the pre- and post-install scripts, and the analytics-off script
// when its line is in the script), as paths below the resources folder. A
// script runs only without any: a line without its resource would run an
// empty path.
std::vector<std::string> missing_resources(const PathsContainer& paths, const ParametersContainer& parameters);

// The command that runs the script as root: the shell itself when we are
// root or run under CADRO_ROOT (the user's own tree), else through pkexec.
std::vector<std::string> root_command(const std::string& script, uid_t euid, bool under_cadro_root);

struct script_outcome {
  bool success = false;
  std::string output;  // the script's standard output
  std::string error;   // why it failed: status, standard error
  std::string reason;  // the same in one line, for a terminal
  // The signal that ended the script's shell, 0 when it exited: its steps
  // then ran on to their own ends, and the helper's lines say what they did.
  int shell_signal = 0;
  // A command run within a bound that was still running at it, and was ended.
  bool timed_out = false;
};

// What a script that has started runs as: its session (the shell's pid, which
// every process of the script shares as its session id until it ends) and the
// files its standard output and error go to.
struct script_started {
  pid_t session = 0;
  std::filesystem::path output;
  std::filesystem::path error;
  // Started through pkexec: its session is pkexec's until pkexec, authorised,
  // becomes the script's shell.
  bool through_pkexec = false;
};

// A script's start as whoever answers a signal meanwhile sees it: the start
// and its calling off exclude each other, so that the answer is given only
// once it is known what runs. The script's start holds the lock from before
// its spawn until what it started is stored; the child may run before the
// spawn has returned, and an answer read meanwhile would tell of a script
// that had not started, or of none.
class script_start {
 public:
  // What runs, once that is decided: a start under way is waited for (its
  // spawn, moments; before_waiting is called first), and a start that has not
  // begun is called off, so that none follows: a session of 0 then, nothing
  // runs nor will.
  script_started settle(const std::function<void()>& before_waiting = {});
  // For the script's run: calls spawn, which answers what it started (a
  // session of 0 when it could not), unless the start was called off: false
  // then, and spawn is not called.
  bool start(const std::function<script_started()>& spawn);

 private:
  std::mutex mutex_;
  bool decided_ = false;
  script_started started_;
};

// Runs the command and waits for it; success when it exits with status 0.
// Its output comes back through pipes, so it must not outlive the caller.
script_outcome run_command(const std::vector<std::string>& command, bool through_pkexec);

// The same within a bound: a command still running then, or whose output something it started
// still holds open, is ended with every process of its group (it is started in a group of its
// own) and the outcome says so (timed_out, "it did not end within 10 s: it is stopped").
script_outcome run_command_within(const std::vector<std::string>& command, std::chrono::milliseconds bound);

// Runs the command that runs the install script and waits for it: for its
// shell, and when a signal ended that shell, for every process of the
// script's session, so that a step that runs on after its shell was killed
// (the post-install script amid its finish) is waited for; the helper's
// lines then decide the outcome (a success when its finish said that the new
// suite stands). Nothing that happens to this process can break the script:
// it runs in a session of its own with SIGPIPE as this process has it (the installer ignores it, so
// the script does too), and its standard output and error go to
// files made in the log's folder through its descriptor (private temporary
// files without one), read back through the descriptors they were made with
// once it has ended and then removed. It starts in the working folder when one is
// given, so that from its first instruction on it is seen to use that folder
// (the updater keeps an installer image's folder while anything does). Each
// whole line of its standard output goes to on_line (on this thread) as the
// script writes it, when one is given; start, when one is given, is where its
// start is decided and told (script_start).
// Where the run's log stands: its file, and the folder it was made in, open
// (-1 for none; the caller keeps it).
struct log_place {
  std::filesystem::path file;
  int folder = -1;
};

script_outcome run_script_command(const std::vector<std::string>& command, bool through_pkexec,
                                  const log_place& log,
                                  const std::filesystem::path& working_folder = {},
                                  const std::function<void(const std::string&)>& on_line = {},
                                  script_start* start = nullptr);

// Runs the script as root, from the working folder when one is given, and
// logs its text and outcome; true on success. A failure also says on
// standard error why, in one line naming the log. When the install helper says
// that the installation waits for another one, the log says so at once and
// on_waiting is called (on this thread), once; start as for
// run_script_command, the start logged once it is stored there.
bool runRootScript(const std::string& script, const std::filesystem::path& working_folder = {},
                   const std::function<void()>& on_waiting = {}, script_start* start = nullptr);

// The sum of the sizes of every item below the folder at any depth (files,
// folders and links, not followed); an item that cannot be read counts 0.
// 0 when the path is no folder.
std::uint64_t sizeForFolderAtPath(const std::filesystem::path& path);

// The leading decimal number of the text (white space skipped); 0 without one.
std::uint64_t leading_number(const std::string& text);

// installed / expected, at most 1; 0 while nothing is measured.
double progress_fraction(std::uint64_t installed, std::uint64_t expected);

// "%d%%" of 100 times the fraction, truncated.
std::string percent_text(double fraction);

// The removal of a bundle folder from its place, deleted or moved away
// (inotify's IN_DELETE_SELF, IN_MOVE_SELF) on the bundle at the target
// place, else at the legacy place. The descriptor is for the
// toolkit's loop; take_events reads what came.
class bundle_deletion_watch {
 public:
  // Logs and yields an inactive watch when neither bundle can be opened.
  bundle_deletion_watch(const std::filesystem::path& target, const std::filesystem::path& legacy);
  ~bundle_deletion_watch();
  bundle_deletion_watch(const bundle_deletion_watch&) = delete;
  bundle_deletion_watch& operator=(const bundle_deletion_watch&) = delete;

  bool active() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  enum class event { none, deleted, closed };
  // The events waiting on the descriptor: deleted once the bundle went or moved,
  // closed when the kernel ended the watch without it.
  event take_events();

 private:
  int fd_ = -1;
  bool deleted_ = false;
};

}  // namespace hvx::installer
