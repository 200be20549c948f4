// The Linux desktop backend; see linux_desktop.h.
#include "platform/queries/linux_desktop.h"

#include "common/util/strings.h"
#include "common/util/system_info.h"
#include "common/util/thread_retry.h"
#include "platform/file_watch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>

namespace hvx::platform::desktop {

namespace {

constexpr char zoneinfo_marker[] = "zoneinfo/";
constexpr char default_zone[] = "UTC";

std::string environment(char const* name) {
    char const* value = std::getenv(name);
    return value ? value : "";
}

std::string first_line(std::filesystem::path const& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return hvx::util::trim(line, " \t\r\n");
}

// "…/zoneinfo/Europe/Berlin" names "Europe/Berlin".
std::string zone_of_path(std::string const& path) {
    auto at = path.rfind(zoneinfo_marker);
    return at == std::string::npos ? std::string() : path.substr(at + sizeof zoneinfo_marker - 1);
}

std::string read_zone(linux_sources const& sources) {
    std::string tz = environment("TZ");
    if (!tz.empty()) {
        if (tz.front() == ':') tz.erase(0, 1);
        auto zone = zone_of_path(tz);
        if (!zone.empty()) return zone;
        if (!tz.empty()) return tz;
    }
    // One readlink: asked on every GET of the zone, and a link is all it reads.
    char target[PATH_MAX];
    auto const length = ::readlink(sources.localtime.c_str(), target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
        auto zone = zone_of_path(std::string(target, static_cast<std::size_t>(length)));
        if (!zone.empty()) return zone;
    }
    auto zone = first_line(sources.timezone_file);
    return zone.empty() ? default_zone : zone;
}

bool is_socket_file(std::filesystem::path const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The first executable regular file of that name on the PATH.
std::filesystem::path find_on_path(std::string const& program) {
    std::stringstream folders(environment("PATH"));
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        auto candidate = std::filesystem::path(folder) / program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Time-zone changes: every change of the files' entries is read again, and
// the function is called when the zone differs from the one seen last. A
// folder's watch whose thread the system refuses (a task limit reached) is
// made again on the jobs' timer; the zone is read again once it stands, as it
// may have changed meanwhile.
class time_zone_subscription : public subscription {
public:
    time_zone_subscription(linux_sources const& sources, std::function<void()> changed)
        : sources_(sources), changed_(std::move(changed)), last_(read_zone(sources)) {
        folders_.push_back(sources.localtime.parent_path());
        if (sources.timezone_file.parent_path() != folders_[0]) folders_.push_back(sources.timezone_file.parent_path());
        watches_.resize(folders_.size());
        std::lock_guard guard(watch_mutex_);
        if (make_watches_locked()) return;
        using outcome = hvx::util::thread_start_retry::outcome;
        retry_ = std::make_unique<hvx::util::thread_start_retry>(
            "the time zone's watch", "its changes", std::strerror(EAGAIN), [this](std::string& refusal) {
                {
                    std::lock_guard retry_guard(watch_mutex_);
                    if (stopping_) return outcome::unwanted;
                    if (!make_watches_locked()) {
                        refusal = std::strerror(EAGAIN);
                        return outcome::refused;
                    }
                }
                on_entry_changed();
                return outcome::started;
            });
    }

    ~time_zone_subscription() override {
        {
            std::lock_guard guard(watch_mutex_);
            stopping_ = true;
        }
        // Without the lock: a try under way takes it.
        retry_.reset();
    }

private:
    // Under watch_mutex_: a watch for each folder that has none; false while the
    // system refuses a thread for one. A folder that cannot be watched for
    // another cause (it does not exist) is not asked for again.
    bool make_watches_locked() {
        auto const names = std::vector<std::string>{sources_.localtime.filename(), sources_.timezone_file.filename()};
        bool refused = false;
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (watches_[i] || given_up_[i]) continue;
            int error = 0;
            watches_[i] = file_watch::create(
                folders_[i],
                file_watch::entry_created | file_watch::entry_written | file_watch::entry_moved_in |
                    file_watch::entry_moved_out | file_watch::entry_deleted,
                [this, names](std::uint32_t, std::string const& name) {
                    if (std::find(names.begin(), names.end(), name) != names.end()) on_entry_changed();
                },
                &error);
            if (watches_[i]) continue;
            if (error == EAGAIN) {
                refused = true;
            } else {
                given_up_[i] = true;
            }
        }
        return !refused;
    }

    void on_entry_changed() {
        auto zone = read_zone(sources_);
        {
            std::lock_guard guard(mutex_);
            if (zone == last_) return;
            last_ = zone;
        }
        changed_();
    }

    linux_sources sources_;
    std::function<void()> changed_;
    std::mutex mutex_;
    std::string last_;
    std::vector<std::filesystem::path> folders_;
    std::mutex watch_mutex_;  // over the watches' making and the stop
    bool stopping_ = false;
    bool given_up_[2] = {false, false};
    // Last: they go first, and with them every call in flight.
    std::unique_ptr<hvx::util::thread_start_retry> retry_;
    std::vector<std::unique_ptr<file_watch>> watches_;
};

}  // namespace

linux_sources linux_sources::system() {
    linux_sources sources;
    auto runtime = environment("XDG_RUNTIME_DIR");
    sources.runtime_folder = runtime.empty() ? std::filesystem::path("/run/user") / std::to_string(::getuid())
                                             : std::filesystem::path(runtime);
    return sources;
}

std::vector<settings_program> const& linux_desktop::microphone_settings_programs() {
    static std::vector<settings_program> const programs = {
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"pavucontrol", {"--tab=4"}},  // its input devices
    };
    return programs;
}

linux_desktop::linux_desktop(linux_sources sources) : sources_(std::move(sources)) {}

std::string os_release_pretty_name(std::string const& text) {
    static std::regex const pattern(R"(^PRETTY_NAME=(["']?)(.*)\1\s*$)");
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, pattern)) return match[2].str();
    }
    return {};
}

std::string linux_desktop::os_version() {
    std::string name;
    for (auto const& file : sources_.os_release) {
        std::ifstream in(file);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        name = os_release_pretty_name(text.str());
        break;
    }
    utsname names{};
    std::string const kernel = ::uname(&names) == 0 ? std::string("Kernel ") + names.release : std::string();
    if (name.empty()) return kernel;
    return kernel.empty() ? name : name + " (" + kernel + ")";
}

// The DISPLAY of a process's environment at its start; none when it names
// none or cannot be read.
static std::optional<std::string> display_of(std::filesystem::path const& folder) {
    std::ifstream in(folder / "environ", std::ios::binary);
    if (!in) return std::nullopt;
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (entry.rfind("DISPLAY=", 0) == 0) return entry.substr(8);
    }
    return std::nullopt;
}

// The user's session is the desktop this process shows on: an application
// that names another X display runs on another desktop, which the
// workspace of this one does not list.
std::vector<running_application> linux_desktop::running_applications() {
    auto const own_display = environment("DISPLAY");
    std::vector<pid_t> pids;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sources_.proc, ec), end; !ec && it != end; it.increment(ec)) {
        auto const name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pids.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    std::sort(pids.begin(), pids.end());
    std::vector<running_application> apps;
    for (pid_t pid : pids) {
        auto const folder = sources_.proc / std::to_string(pid);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        auto executable = std::filesystem::read_symlink(folder / "exe", ec);
        if (ec) continue;
        auto bundle = hvx::util::bundle_of_executable(executable);
        if (bundle.empty()) continue;
        auto identifier = hvx::util::read_bundle_info(bundle).identifier;
        if (identifier.empty()) continue;
        if (!own_display.empty()) {
            auto const display = display_of(folder);
            if (display && *display != own_display) continue;
        }
        apps.push_back({pid, std::move(identifier), std::move(bundle)});
    }
    return apps;
}

bool linux_desktop::microphone_access() {
    if (!environment("PULSE_SERVER").empty()) return true;
    if (is_socket_file(sources_.runtime_folder / "pipewire-0") || is_socket_file(sources_.runtime_folder / "pulse" / "native")) {
        return true;
    }
    static std::regex const capture_device(R"(pcmC\d+D\d+c)");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sources_.sound_devices, ec), end; !ec && it != end; it.increment(ec)) {
        auto const name = it->path().filename().string();
        if (std::regex_match(name, capture_device) && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

bool linux_desktop::open_microphone_settings() {
    for (auto const& program : microphone_settings_programs()) {
        if (find_on_path(program.name).empty()) continue;
        if (start_detached(program.name, program.arguments)) return true;
    }
    return false;
}

bool linux_desktop::screen_capture_access() {
    auto const session = environment("XDG_SESSION_TYPE");
    if (session == "x11") return true;
    if (session == "wayland") return false;
    return !environment("DISPLAY").empty() && environment("WAYLAND_DISPLAY").empty();
}

bool linux_desktop::request_screen_capture_access() { return screen_capture_access(); }

std::string linux_desktop::time_zone_name() { return read_zone(sources_); }

std::unique_ptr<subscription> linux_desktop::watch_time_zone(std::function<void()> changed) {
    return std::make_unique<time_zone_subscription>(sources_, std::move(changed));
}

bool start_detached(std::string const& program, std::vector<std::string> const& arguments) {
    auto const path = find_on_path(program);
    if (path.empty()) return false;
    // Everything the children use is made before they exist: between fork and
    // exec only async-signal-safe calls.
    std::string const path_text = path.string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t const middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        ::setsid();
        pid_t const program_pid = ::fork();
        if (program_pid == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // Standard streams only; the report pipe closes itself on exec.
            unsigned const keep = static_cast<unsigned>(report[1]);
            if (keep > 3) ::syscall(SYS_close_range, 3U, keep - 1, 0);
            ::syscall(SYS_close_range, keep + 1, ~0U, 0);
            ::execv(path_text.c_str(), argv.data());
            int const error = errno;
            [[maybe_unused]] auto n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        if (program_pid < 0) {
            int const error = errno;
            [[maybe_unused]] auto n = ::write(report[1], &error, sizeof error);
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // End of file: the program's exec closed the pipe. A number: its errno.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace hvx::platform::desktop
