// Times the agent as a user interface sees it: round trips of small requests
// through the real socket of a real CadroAgent (with its CadroUpdater), each
// beside a bare echo over a Unix socket that answers every request with the
// very bytes the agent answered it with, timed in alternating blocks of 500 so
// that both see the same load. Routes answered on the socket's own thread
// (GET "/routes", "/time_zone/get"), on the main run loop ("/updates/status")
// and on a device's worker thread ("/devices/<id>/update_info" of an emulated
// camera). Then the agent's CPU time and resident memory while idle with a
// client connected, without devices and with the emulated cameras of a scenario.
// Run by hand: agent_roundtrip_bench [requests] [idle seconds] [scenario file]
// (the scenario defaults to ten emulated cameras; "none" skips that part).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <functional>
#include <vector>

#include "agent/devices/rerazu/camera/camera_catalog.h"
#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char end_marker[] = "}\n\n";
constexpr int block = 500;

std::string request_text(char const* path) {
    return std::string("{\"verb\":\"GET\",\"path\":\"") + path + "\",\"msgId\":\"1\"}\n\n";
}

pid_t spawn(std::vector<std::string> const& argv) {
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 0;
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

bool wait_for(fs::path const& path) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int connect_to(fs::path const& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the buffer holds the end marker and takes one message off its
// front (into message when given); false on end of stream.
bool read_message(int fd, std::string& buffer, std::string* message = nullptr) {
    char chunk[65536];
    while (buffer.find(end_marker) == std::string::npos) {
        auto n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    auto const end = buffer.find(end_marker) + sizeof end_marker - 1;
    if (message) *message = buffer.substr(0, end);
    buffer.erase(0, end);
    return true;
}

struct figures {
    double median_us = 0, p99_us = 0, p999_us = 0, max_us = 0, per_second = 0;
};

figures summarise(std::vector<double> us, double seconds) {
    figures f;
    if (us.empty()) return f;
    std::sort(us.begin(), us.end());
    auto const at = [&](std::size_t per_thousand) {
        return us[std::min(us.size() - 1, us.size() * per_thousand / 1000)];
    };
    f.median_us = at(500);
    f.p99_us = at(990);
    f.p999_us = at(999);
    f.max_us = us.back();
    f.per_second = static_cast<double>(us.size()) / seconds;
    return f;
}

// One client of a socket that sends a request and waits for its answer.
struct client {
    int fd = -1;
    std::string buffer;
    std::vector<double> us;
    double seconds = 0;

    // Adds up to count timed round trips; false when the peer went away.
    bool time(int count, std::string const& request) {
        auto const start = clock_type::now();
        for (int i = 0; i < count; ++i) {
            auto const t0 = clock_type::now();
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            if (!read_message(fd, buffer)) return false;
            us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
        }
        seconds += std::chrono::duration<double>(clock_type::now() - start).count();
        return true;
    }
};

// The bare echo: one thread answers each message it reads with the given
// reply, the bytes the agent answers it with.
class bare_echo {
public:
    bare_echo(fs::path const& path, std::string reply) : reply_(std::move(reply)) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        server_ = std::thread([this] {
            int fd = accept(listener_, nullptr, nullptr);
            std::string buffer;
            while (read_message(fd, buffer)) send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            close(fd);
        });
        peer.fd = connect_to(path);
    }
    ~bare_echo() {
        close(peer.fd);
        server_.join();
        close(listener_);
    }
    client peer;

private:
    std::string reply_;
    int listener_ = -1;
    std::thread server_;
};

// User plus system time of every thread of a process, in seconds, at the
// scheduler's nanosecond resolution.
double cpu_seconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (auto const& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long run_ns = 0;
        if (stat >> run_ns) total += static_cast<double>(run_ns) / 1e9;
    }
    return total;
}

// A line of /proc/<pid>/status such as VmRSS, in kB.
long status_kb(pid_t pid, char const* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0 && line.size() > std::strlen(key) && line[std::strlen(key)] == ':') {
            return std::atol(line.c_str() + std::strlen(key) + 1);
        }
    }
    return -1;
}

std::size_t count_of(std::string const& text, std::string const& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The agent and its updater under one root, with a client connected.
struct agent_run {
    pid_t updater = 0, agent = 0;
    client ui;
    long resident_at_start = 0;

    bool start(fs::path const& root) {
        updater = spawn({CADRO_UPDATER_PROGRAM});
        if (!wait_for(root / "run" / "com.harvenix.cadro.updater")) return false;
        agent = spawn({CADRO_AGENT_PROGRAM, "--run"});
        auto const socket_path = root / "user" / "cadro" / "tessle15";
        if (!wait_for(socket_path)) return false;
        for (int i = 0; i < 200 && ui.fd < 0; ++i) {
            ui.fd = connect_to(socket_path);
            if (ui.fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ui.fd < 0 || !read_message(ui.fd, ui.buffer)) return false;  // the greeting
        resident_at_start = status_kb(agent, "VmRSS");
        return true;
    }
    std::string ask(char const* path) {
        auto const request = request_text(path);
        send(ui.fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply;
        read_message(ui.fd, ui.buffer, &reply);
        return reply;
    }
    void idle(int seconds, char const* what) {
        // What the requests or the devices' arrival set going settles first:
        // idle is what the agent does when nothing happens.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double const before = cpu_seconds(agent);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double const used = cpu_seconds(agent) - before;
        std::printf("agent idle %s, %d s with a client connected: CPU %.4f s (%.4f %%), resident %ld kB "
                    "(%ld kB once connected, peak %ld kB)\n",
                    what, seconds, used, 100.0 * used / seconds, status_kb(agent, "VmRSS"), resident_at_start,
                    status_kb(agent, "VmHWM"));
        std::fflush(stdout);
    }
    ~agent_run() {
        if (ui.fd >= 0) close(ui.fd);
        stop(agent);
        stop(updater);
    }
};

// Round trips of one request through the agent and through the bare echo, in
// alternating blocks.
bool compare_with_echo(agent_run& run, std::string const& path, int count, fs::path const& echo_path) {
    auto const reply = run.ask(path.c_str());
    if (reply.size() < 3) return false;
    if (reply.find("\"SUCCESS\"") == std::string::npos) {
        std::printf("GET %s is not answered with SUCCESS:\n%s\n", path.c_str(), reply.c_str());
        return false;
    }
    auto const request = request_text(path.c_str());
    bare_echo echo(echo_path, reply);
    run.ui.us.clear();
    run.ui.seconds = 0;
    double agent_cpu = 0;
    for (int done = 0; done < count; done += block) {
        auto const n = std::min(block, count - done);
        double const before = cpu_seconds(run.agent);
        if (!run.ui.time(n, request)) return false;
        agent_cpu += cpu_seconds(run.agent) - before;
        if (!echo.peer.time(n, request)) return false;
    }
    auto const agent = summarise(run.ui.us, run.ui.seconds);
    auto const bare = summarise(echo.peer.us, echo.peer.seconds);
    std::printf("GET %s: %d requests of %zu bytes, replies of %zu bytes, one request at a time\n", path.c_str(), count,
                request.size(), reply.size());
    auto const line = [](char const* who, figures const& f) {
        std::printf("  %s median %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us, %.0f requests/s\n", who,
                    f.median_us, f.p99_us, f.p999_us, f.max_us, f.per_second);
    };
    line("agent socket round trip:", agent);
    line("bare Unix socket echo:  ", bare);
    std::printf("  agent / echo at the median: %.2f (p99 %.2f, p99.9 %.2f); agent CPU per request %.1f us\n",
                agent.median_us / bare.median_us, agent.p99_us / bare.p99_us, agent.p999_us / bare.p999_us,
                1e6 * agent_cpu / count);
    // One line a route, for collecting runs.
    std::printf("result GET %s ratio %.2f median %.1f p99 %.1f p99.9 %.1f echo %.1f %.1f %.1f cpu %.1f\n",
                path.c_str(), agent.median_us / bare.median_us, agent.median_us, agent.p99_us, agent.p999_us,
                bare.median_us, bare.p99_us, bare.p999_us, 1e6 * agent_cpu / count);
    std::fflush(stdout);
    return true;
}

// The id of the first device in a reply of GET "/devices"; empty when none.
std::string first_device_id(std::string const& reply) {
    constexpr char key[] = "\"id\": \"";
    auto const at = reply.find(key);
    if (at == std::string::npos) return {};
    auto const start = at + sizeof key - 1;
    auto const end = reply.find('"', start);
    return end == std::string::npos ? std::string() : reply.substr(start, end - start);
}

fs::path make_root(std::string const& name) {
    auto const root = fs::temp_directory_path() / ("cadro-bench-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root / "local" / "cadro");
    setenv("CADRO_ROOT", root.c_str(), 1);
    auto const self = fs::read_symlink("/proc/self/exe").string();
    {
        std::ofstream table(root / "local" / "cadro" / "programs.json");
        table << "{\"programs\": {\"com.harvenix.cadro.updater\": {\"path\": \"" CADRO_UPDATER_PROGRAM
                 "\"}, \"com.harvenix.cadro.agent\": {\"path\": \"" CADRO_AGENT_PROGRAM
                 "\"}, \"com.harvenix.cadro.helper.Renderer\": {\"path\": \""
              << self << "\"}}}";
    }
    fs::permissions(root / "local" / "cadro" / "programs.json", fs::perms::owner_read | fs::perms::owner_write);
    return root;
}

// The agent beside the device emulator playing a scenario; calls work with
// the run once every device of the scenario is listed by GET "/devices".
bool with_devices(std::string const& name, fs::path const& scenario,
                  std::function<bool(agent_run&, fs::path const&, std::string const&)> const& work) {
    auto const root = make_root(name);
    auto const bus = root / "device-bus";
    setenv("CADRO_DEVICE_BUS", bus.c_str(), 1);
    pid_t const emulator =
        spawn({CADRO_DEVICE_EMULATOR, "--scenario", scenario.string(), "--socket", bus.string(), "--control",
               (root / "device-control").string(), "--log", (root / "device-requests.log").string()});
    bool done = false;
    if (wait_for(bus)) {
        agent_run run;
        if (run.start(root)) {
            // Cameras are listed once the agent has opened them.
            std::size_t listed = 0;
            std::string listing;
            auto const until = clock_type::now() + std::chrono::seconds(60);
            std::size_t const expected = count_of(std::string(std::istreambuf_iterator<char>(
                                                                  std::ifstream(scenario).rdbuf()),
                                                              {}),
                                                  "\"bcd_device\"");
            while (clock_type::now() < until) {
                listing = run.ask("/devices");
                listed = count_of(listing, "\"modelId\"");
                if (listed >= expected) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            std::printf("emulated cameras listed by GET /devices: %zu of %zu\n", listed, expected);
            done = work(run, root, listing);
        }
    }
    stop(emulator);
    unsetenv("CADRO_DEVICE_BUS");
    fs::remove_all(root);
    return done;
}

// One camera whose firmware can be updated: its "/devices/<id>/update_info"
// is answered on the camera's worker thread.
fs::path write_updatable_camera_scenario(fs::path const& folder) {
    hvx::devices::camera_catalog const catalog;
    auto const row = hvx::devices::emulation::row_by_codename(catalog, "Heron");
    auto const scenario = hvx::devices::emulation::camera_scenario(
        {{row, hvx::devices::emulation::emulated_camera_at("heron", {1}, "0x4e100001")}});
    fs::create_directories(folder);
    auto const file = folder / "updatable_camera.json";
    std::ofstream(file) << scenario.dump(2) << "\n";
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    int const count = argc > 1 ? std::atoi(argv[1]) : 20000;
    int const idle_seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    std::string const scenario = argc > 3 ? argv[3] : CADRO_CAMERA_SCENARIO;
    signal(SIGPIPE, SIG_IGN);

    {
        auto const root = make_root("plain");
        agent_run run;
        if (!run.start(root)) return 1;
        if (!compare_with_echo(run, "/routes", count, root / "echo.sock")) return 1;
        if (!compare_with_echo(run, "/time_zone/get", count, root / "echo2.sock")) return 1;
        if (!compare_with_echo(run, "/updates/status", count, root / "echo3.sock")) return 1;
        run.idle(idle_seconds, "without devices");
        fs::remove_all(root);
    }

    auto const scenarios = fs::temp_directory_path() / ("cadro-bench-" + std::to_string(getpid()) + "-scenarios");
    bool const device_route = with_devices(
        "updatable", write_updatable_camera_scenario(scenarios),
        [&](agent_run& run, fs::path const& root, std::string const& listing) {
            // Its firmware route comes once the camera is set up, after it is listed.
            auto const device = first_device_id(listing);
            if (device.empty()) return false;
            auto const info_path = "/devices/" + device + "/update_info";
            auto const until = clock_type::now() + std::chrono::seconds(60);
            while (clock_type::now() < until && run.ask(info_path.c_str()).find("\"SUCCESS\"") == std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            return compare_with_echo(run, info_path, count, root / "echo.sock");
        });
    fs::remove_all(scenarios);
    if (!device_route) return 1;
    if (scenario == "none") return 0;

    return with_devices("cameras", scenario,
                        [&](agent_run& run, fs::path const& root, std::string const&) {
                            if (!compare_with_echo(run, "/routes", count / 4, root / "echo.sock")) return false;
                            run.idle(idle_seconds, "with the emulated cameras");
                            return true;
                        })
               ? 0
               : 1;
}
