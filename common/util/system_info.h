// Small queries that describe the machine, the process and the running
// applications. They never throw: an unanswerable query gives "", 0 or false.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hvx::util {

namespace platform {
// An application as the foreground watcher reports it.
struct application {
  int32_t pid = 0;    // 0 when there is no application
  std::string path;   // its bundle (or desktop entry), else its executable
  std::vector<std::string> process_chain;  // the processes above it, when known
  int32_t number = 0;  // left 0 here; compared by the window listeners
  std::string bundle_id;
};
}  // namespace platform

struct os_record {
  std::string name;          // "linux"
  std::string version;       // major.minor.patch of the running kernel
  std::string architecture;  // architecture_name(detect_architecture())
};

// Architecture codes.
constexpr int architecture_x86 = 1;
constexpr int architecture_x64 = 2;
constexpr int architecture_arm32 = 3;
constexpr int architecture_arm64 = 4;

// The machine's serial number (DMI product serial), read once; empty when unreadable.
const std::string& serial_number();
// The machine's identifier (DMI product UUID, else /etc/machine-id), read once.
const std::string& machine_id();
const os_record& os_info();
int detect_architecture();
// Maps uname's machine field to an architecture code.
int architecture_from_machine(const std::string& machine);
std::string architecture_name(int code);
// Compares with the running kernel's version.
bool is_os_at_least(int major, int minor, int patch);
int32_t process_id();
uint32_t effective_user_id();
// The calling thread's system-wide id, the one printed in log lines.
uint64_t thread_id();
// Broken-down local time of the given second; 0 means now.
std::tm local_time(std::time_t seconds);
// The user's languages from LANGUAGE, else LC_ALL, LC_MESSAGES or LANG, as
// "de-DE,en"; empty when none is set.
std::string preferred_languages();

// The name of the application bundle that holds the process's executable, or
// its command name; empty when there is no such process.
std::string running_app_name(pid_t pid);
// The version of the bundle that holds the process's executable.
std::string running_app_version(pid_t pid);
// Whether a running process's executable lies in a bundle with that identifier.
bool is_app_running(const std::string& bundle_id);
// The desktop's foreground application, as the source that the desktop
// layer sets answers it; the empty record while there is none.
platform::application frontmost_app();
void set_frontmost_app_source(std::function<platform::application()> source);
// True when the path's file name is the suite's bundle name in any letter case.
bool is_own_app_bundle(const std::string& path);

// Bundle facts read from "<bundle>/Contents/Info.plist".
struct bundle_info {
  std::string identifier;  // CFBundleIdentifier
  std::string name;        // CFBundleName
  std::string version;     // CFBundleShortVersionString
  std::string build;       // CFBundleVersion
};
bundle_info read_bundle_info(const std::filesystem::path& bundle);
// The "*.app" folder that holds an executable, or empty.
std::filesystem::path bundle_of_executable(const std::filesystem::path& executable);

}  // namespace hvx::util
