// Times the agent as a user interface sees it: the round trip of a small
// request through the real socket of a real CadroAgent (with its CadroUpdater),
// beside a bare echo over a Unix socket, and the agent's CPU time while idle
// with a client connected. Run by hand: agent_roundtrip_bench [requests] [idle seconds].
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
#include <vector>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char request_text[] = "{\"verb\":\"GET\",\"path\":\"/routes\",\"msgId\":\"1\"}\n\n";

pid_t spawn(std::vector<std::string> const& argv) {
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 0;
    return pid;
}

bool wait_for(fs::path const& path) {
    for (int i = 0; i < 400; ++i) {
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

// Reads until the buffer holds the end marker; false on end of stream.
bool read_until(int fd, std::string& buffer, std::string const& marker) {
    char chunk[65536];
    while (buffer.find(marker) == std::string::npos) {
        auto n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.erase(0, buffer.find(marker) + marker.size());
    return true;
}

struct figures {
    double median_us = 0, p99_us = 0, per_second = 0;
};

template <class RoundTrip>
figures time_round_trips(int count, RoundTrip&& round_trip) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    auto const start = clock_type::now();
    for (int i = 0; i < count; ++i) {
        auto const t0 = clock_type::now();
        if (!round_trip()) break;
        us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    auto const total = std::chrono::duration<double>(clock_type::now() - start).count();
    figures f;
    if (us.empty()) return f;
    std::sort(us.begin(), us.end());
    f.median_us = us[us.size() / 2];
    f.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    f.per_second = static_cast<double>(us.size()) / total;
    return f;
}

// User plus system time of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The bare echo: one thread writes back whatever it reads, in messages of the
// same size as the agent's answer.
figures bare_echo(int count, std::size_t reply_size, fs::path const& folder) {
    auto const path = folder / "echo.sock";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    std::string const reply = std::string(reply_size - 3, 'x') + "}\n\n";
    std::thread server([&] {
        int fd = accept(listener, nullptr, nullptr);
        std::string buffer;
        while (read_until(fd, buffer, "}\n\n")) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(fd);
    });
    int fd = connect_to(path);
    std::string buffer;
    auto f = time_round_trips(count, [&] {
        send(fd, request_text, sizeof request_text - 1, MSG_NOSIGNAL);
        return read_until(fd, buffer, "}\n\n");
    });
    close(fd);
    server.join();
    close(listener);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int const count = argc > 1 ? std::atoi(argv[1]) : 20000;
    int const idle_seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    signal(SIGPIPE, SIG_IGN);

    auto const root = fs::temp_directory_path() / ("cadro-bench-" + std::to_string(getpid()));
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

    pid_t const updater = spawn({CADRO_UPDATER_PROGRAM});
    if (!wait_for(root / "run" / "com.harvenix.cadro.updater")) return 1;
    pid_t const agent = spawn({CADRO_AGENT_PROGRAM, "--run"});
    auto const socket_path = root / "user" / "cadro" / "tessle15";
    if (!wait_for(socket_path)) return 1;

    int fd = connect_to(socket_path);
    std::string buffer;
    read_until(fd, buffer, "}\n\n");  // the greeting
    std::size_t reply_size = 0;
    {
        send(fd, request_text, sizeof request_text - 1, MSG_NOSIGNAL);
        std::string whole;
        char chunk[65536];
        while (whole.find("}\n\n") == std::string::npos) {
            auto n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return 1;
            whole.append(chunk, static_cast<std::size_t>(n));
        }
        reply_size = whole.find("}\n\n") + 3;
    }
    auto const through_agent = time_round_trips(count, [&] {
        send(fd, request_text, sizeof request_text - 1, MSG_NOSIGNAL);
        return read_until(fd, buffer, "}\n\n");
    });
    auto const echo = bare_echo(count, reply_size, root);

    std::printf("requests: %d of %zu bytes, replies of %zu bytes, one client, one request at a time\n", count,
                sizeof request_text - 1, reply_size);
    std::printf("agent socket round trip: median %.1f us, p99 %.1f us, %.0f requests/s\n", through_agent.median_us,
                through_agent.p99_us, through_agent.per_second);
    std::printf("bare Unix socket echo:   median %.1f us, p99 %.1f us, %.0f requests/s\n", echo.median_us,
                echo.p99_us, echo.per_second);
    std::fflush(stdout);

    double const before = cpu_seconds(agent);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double const after = cpu_seconds(agent);
    std::printf("agent CPU time while idle for %d s with a client connected: %.3f s\n", idle_seconds, after - before);

    close(fd);
    kill(agent, SIGTERM);
    waitpid(agent, nullptr, 0);
    kill(updater, SIGTERM);
    waitpid(updater, nullptr, 0);
    fs::remove_all(root);
    return 0;
}
