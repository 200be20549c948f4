// Two figures of the provider, run by hand (never a test):
//
// 1. The round trip of GET "/internal/glarion/settings" over the pipes of a
//    real CadroProvider with the real highlight library, as a ratio to the
//    round trip of the same request, answered with the same message, over an
//    API socket of the kind the agent serves (the API server on the
//    Unix-domain socket port) in this process. Median and 99th percentile.
// 2. One poll of three presentation applications with 20 windows each (fake
//    applications on a private Xvfb with openbox): the time of the three
//    start checks together, as a share of the detector's 1000 ms period.
//
//   provider_bench [round trips, default 2000] [polls, default 50]
#include "common/ipc/api_server.h"
#include "common/ipc/endpoint_base.h"
#include "common/ipc/router.h"
#include "common/ipc/transport/unix_socket_server.h"
#include "common/util/main_runloop.h"
#include "platform/x11/testing/x_session.hpp"
#include "proto/hvx/protocol/glarion.pb.h"
#include "provider/presentation/app_context.h"

#include <fcntl.h>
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
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

// Makes a private folder under /tmp, takes three measurements one after the other, prints their
// figures and removes the folder. The first two drive the same framed GET through one request
// loop, once over the pipes of a spawned provider and once over a socket served by threads of this
// process, so that their times can be divided. The third starts fake applications on an X server
// of its own and times the start checks. A measurement that cannot be set up gives no samples, and
// its figures print as zero instead of ending the run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
// Used both for the requests and for the route the in-process endpoint serves, so the two must
// agree on it.
constexpr char settings_path[] = "/internal/glarion/settings";

// Both stay 0 when there were no samples; main tests for that before it divides.
struct figures {
    double median_us = 0;
    double p99_us = 0;
};

// Takes the samples by value, so the sort leaves the caller's order alone. Of 2000 samples the
// median is the one at index 1000 and the 99th percentile the one at index 1980. With 50 samples
// the latter is index 49, the largest one.
figures figures_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    figures f;
    if (samples.empty()) return f;
    f.median_us = samples[samples.size() / 2];
    f.p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return f;
}

// One framed request at a time over a pair of descriptors; the reply is the
// message that carries the request's id.
class wire {
public:
    // The descriptors are borrowed: the caller closes them after the last round trip. A socket
    // passes the same descriptor twice.
    wire(int in, int out) : in_(in), out_(out) {}

    // Sends one request, then reads until a message with its id arrives; a blank line ends every
    // message in both directions. The id must not have been used before on this wire, or an older
    // reply could match.
    bool round_trip(std::string const& id) {
        std::string const text = "{\"msgId\": \"" + id + "\", \"verb\": \"GET\", \"path\": \"" + settings_path + "\"}\n\n";
        // A short write counts as failure. Since main ignores SIGPIPE, writing to a peer that has
        // gone gives -1 here and does not kill the program.
        if (::write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        // The quotes belong to the marker: without them "pipe-1" would also match a reply to
        // "pipe-10".
        std::string const marker = "\"" + id + "\"";
        for (;;) {
            // The buffer is searched before reading, because one read may bring several messages
            // or only part of one. What follows the matching message stays for the next call.
            auto end = buffer_.find("\n\n");
            while (end != std::string::npos) {
                std::string const message = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                if (message.find(marker) != std::string::npos) return true;
                end = buffer_.find("\n\n");
            }
            char chunk[65536];
            ssize_t const n = ::read(in_, chunk, sizeof chunk);
            // 0 means that the other side closed, a negative value that the read failed; both end
            // the round trip without a reply.
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Stops at the first failed round trip and returns the samples taken so far, so the result may
    // be shorter than count or empty. Each time includes building the request and searching the
    // reply, equally for pipes and socket.
    std::vector<double> measure(int count, std::string const& prefix) {
        std::vector<double> samples;
        for (int i = 0; i < count; ++i) {
            auto const start = clock_type::now();
            if (!round_trip(prefix + std::to_string(i))) break;
            samples.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        }
        return samples;
    }

private:
    int in_;
    int out_;
    std::string buffer_;
};

// The pipes of a real provider in a CADRO_ROOT of its own.
std::vector<double> provider_round_trips(fs::path const& root, int count) {
    // The library is copied next to where the provider's program would sit in its bundle, below
    // the folder that CADRO_ROOT names for the child.
    auto const folder = root / "apps" / "Cadro.app" / "Contents" / "Helpers" / "CadroProvider.app" / "Contents" / "MacOS";
    fs::create_directories(folder);
    fs::create_directories(root / "user");
    fs::create_directories(root / "local");
    fs::copy_file(GLARION_LIBRARY, folder / "libHvxGlarion.dylib", fs::copy_options::overwrite_existing);
    // In each pair [0] is the read end and [1] the write end. The child gets to_child[0] and
    // from_child[1]; the other two stay here.
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return {};
    ::setenv("CADRO_ROOT", root.c_str(), 1);
    // The child inherits its two ends under the same numbers and learns them from its arguments,
    // so these two must stay open across exec.
    std::string const in = std::to_string(to_child[0]), out = std::to_string(from_child[1]);
    std::vector<std::string> arguments{PROVIDER_PROGRAM, "-t", "glarion", "-i", in, "-o", out};
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which must not change until the spawn is
    // done.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::fcntl(to_child[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(from_child[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = 0;
    // The two ends kept here are marked close-on-exec above. Otherwise the child would hold a
    // write end of its own input and never see it end.
    if (::posix_spawn(&pid, PROVIDER_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) return {};
    ::close(to_child[0]);
    ::close(from_child[1]);
    // This process has closed its copies of the child's ends, so a read returns 0 once the child
    // is gone and does not hang.
    wire w(from_child[0], to_child[1]);
    // These 100 round trips are thrown away: the first of them includes the provider's start.
    // Their own prefix keeps their ids apart from the measured ones.
    w.measure(100, "warm-");
    auto samples = w.measure(count, "pipe-");
    ::close(to_child[1]);
    // The input pipe is closed before the wait, since its end is what tells the child that no more
    // requests come.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(from_child[0]);
    return samples;
}

// The settings message the library gives by default, answered at once.
class settings_endpoint : public hvx::router::endpoint_base {
public:
    // The reply is built once and does not change afterwards, so the handler's time holds no work
    // of filling it in.
    settings_endpoint() {
        reply_.set_current_effect(hvx::protocol::graphics::VIGNETTE);
        for (auto e : {hvx::protocol::graphics::VIGNETTE, hvx::protocol::graphics::MAGNIFIER,
                       hvx::protocol::graphics::LASER}) {
            reply_.mutable_selected_effects()->add_effects(e);
        }
        reply_.mutable_misc_features()->set_recenter_effect(false);
        // Generic, because the three blocks are different message types that share these setters.
        auto fill = [](auto* block, float size, std::uint32_t color, std::uint32_t secondary) {
            block->set_size(size);
            block->set_color(color);
            block->set_secondary_color(secondary);
            block->set_cursor_control(true);
            block->set_freeze(false);
        };
        fill(reply_.mutable_vignette(), 40, 0xB2000000u, 0);
        fill(reply_.mutable_magnifier(), 40, 0xFFFFFFFFu, 0xFF000000u);
        fill(reply_.mutable_laser(), 4, 0xFFFF0900u, 0);
        // The handler keeps a pointer to this object and reads reply_ through it, so the route
        // must not outlive the endpoint.
        add_get(settings_path, [this](std::shared_ptr<hvx::router::request> r) { return r->complete_success(reply_); },
                std::make_shared<hvx::protocol::graphics::GlarionParams>());
    }
    // Runs before reply_ is destroyed, so no route is left that could use it.
    ~settings_endpoint() override { remove_routes(); }

private:
    hvx::protocol::graphics::GlarionParams reply_;
};

// The API server on a Unix-domain socket in this process, with the route.
std::vector<double> socket_round_trips(fs::path const& folder, int count) {
    // The loop runs on a thread of its own, because this thread spends its time in the blocking
    // round trips.
    auto* loop = hvx::util::main_runloop::create();
    loop->prepare(false);
    std::thread main_thread([loop] { loop->run(); });
    // The router comes before the endpoint that adds a route to it, and is released after that
    // endpoint has gone.
    hvx::router::router::create("backend", false, false);
    auto endpoint = std::make_unique<settings_endpoint>();
    hvx::api::server2::create(nullptr, nullptr, nullptr);
    auto const path = (folder / "sock" / "bench").string();
    fs::create_directories(folder / "sock");
    // Only the owner may enter the folder of the socket.
    fs::permissions(folder / "sock", fs::perms::owner_all);
    auto port = hvx::ipc::unix_socket_server_mac::create(path, {}, "");
    std::vector<double> samples;
    if (port) {
        hvx::api::server2::instance()->add_server_port(*port, true);
        hvx::api::server2::instance()->start();
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts off a path that is too long and still ends it with a zero; the path here
        // has 37 characters.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            wire w(fd, fd);
            w.measure(100, "warm-");
            samples = w.measure(count, "socket-");
        }
        ::close(fd);
        hvx::api::server2::instance()->stop();
    }
    // Taken down in the reverse order: server, port, endpoint, router. The loop is released only
    // after its thread has been joined, as that thread runs inside it.
    hvx::api::server2::release();
    port.reset();
    endpoint.reset();
    hvx::router::router::release();
    loop->stop();
    main_thread.join();
    hvx::util::main_runloop::release();
    return samples;
}

// Three applications of 20 windows each; the time of their start checks.
std::vector<double> poll_times(fs::path const& folder, int polls) {
    // Declared first, so the display is still there when the contexts and the applications are
    // ended below.
    hvx::x11_testing::x_session session(folder / "x");
    if (!session.started() || !session.start_window_manager()) return {};
    struct app_spec {
        std::string name, bundle_id;
    };
    std::vector<app_spec> const specs{{"Keynote", "com.apple.Keynote"},
                                      {"PowerPoint", "com.microsoft.Powerpoint"},
                                      {"Chrome", "com.google.Chrome"}};
    std::vector<pid_t> children;
    std::vector<std::unique_ptr<hvx::presentation::app_context>> contexts;
    for (auto const& spec : specs) {
        auto const bundle = folder / "apps" / (spec.name + ".app");
        auto const program = bundle / "Contents" / "MacOS" / spec.name;
        fs::create_directories(program.parent_path());
        fs::copy_file(FAKE_APP_PROGRAM, program, fs::copy_options::overwrite_existing);
        // The temporary stream closes at the end of this statement, so the property list is
        // complete before the program starts.
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<plist><dict><key>CFBundleIdentifier</key><string>" << spec.bundle_id
            << "</string><key>CFBundleName</key><string>" << spec.name << "</string></dict></plist>";
        auto const script = folder / (spec.name + ".json");
        {
            // The inner block closes the script before the application is started with it.
            std::ofstream out(script);
            out << "{\"windows\": [";
            for (int i = 0; i < 20; ++i) {
                // Window i is shifted by 10 * i in both directions, so window 3 lies at 30, 30;
                // names and titles differ as well.
                out << (i ? "," : "") << "{\"name\": \"w" << i << "\", \"title\": \"Document " << i
                    << "\", \"frame\": [" << 10 * i << ", " << 10 * i << ", 300, 200]}";
            }
            out << "]}";
        }
        std::vector<std::string> arguments{program.string(), script.string()};
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Keeps the applications' output out of the printed figures; their error output still
        // shows.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) children.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
        hvx::util::platform::application app;
        app.pid = pid;
        app.path = bundle.string();
        app.bundle_id = spec.bundle_id;
        // The windows are counted once the window manager lists all of them.
        auto const deadline = clock_type::now() + std::chrono::seconds(30);
        std::vector<hvx::presentation::window_info> windows;
        while (clock_type::now() < deadline) {
            windows.clear();
            // A failed query or a smaller count is tried again every 20 ms. After 30 seconds the
            // run goes on with the windows there are.
            if (hvx::platform::desktop::windows().app_windows(pid, windows) == 0 && windows.size() == 20) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        contexts.push_back(hvx::presentation::app_context::create(app));
    }
    std::vector<double> samples;
    for (int i = 0; i < polls; ++i) {
        // One sample covers the checks of all contexts in a row, as one poll would make them; a
        // context that could not be created is skipped.
        auto const start = clock_type::now();
        for (auto& context : contexts) {
            if (context) context->detect_start();
        }
        samples.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    // The contexts go before the applications they describe are ended.
    contexts.clear();
    for (pid_t pid : children) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi turns text that is no number into 0, which then means no round trips and figures of
    // zero.
    int const round_trips = argc > 1 ? std::atoi(argv[1]) : 2000;
    int const polls = argc > 2 ? std::atoi(argv[2]) : 50;
    char folder_template[] = "/tmp/provider-bench-XXXXXX";
    // mkdtemp writes the final name into the array, so it cannot be a string constant.
    if (!::mkdtemp(folder_template)) return 1;
    fs::path const folder = folder_template;
    ::signal(SIGPIPE, SIG_IGN);

    auto const pipe = figures_of(provider_round_trips(folder / "root", round_trips));
    auto const socket = figures_of(socket_round_trips(folder, round_trips));
    std::printf("GET %s, %d round trips\n", settings_path, round_trips);
    std::printf("  provider pipes: median %.1f us, p99 %.1f us\n", pipe.median_us, pipe.p99_us);
    std::printf("  API socket:     median %.1f us, p99 %.1f us\n", socket.median_us, socket.p99_us);
    // Zero here means that the socket run gave no samples, and there is nothing to divide by.
    if (socket.median_us > 0 && socket.p99_us > 0) {
        std::printf("  ratio pipes/socket: median %.2f, p99 %.2f\n", pipe.median_us / socket.median_us,
                    pipe.p99_us / socket.p99_us);
    }
    auto const poll = figures_of(poll_times(folder, polls));
    // One percent of 1000 ms is 10000 us, hence the divisor: a median of 250 us prints as 0.025%.
    std::printf("poll of 3 contexts x 20 windows, %d polls: median %.1f us (%.3f%% of 1000 ms), p99 %.1f us (%.3f%%)\n",
                polls, poll.median_us, poll.median_us / 10000.0, poll.p99_us, poll.p99_us / 10000.0);
    // With an error code remove_all reports a failure there and does not throw; a folder left
    // behind does not change the exit status.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
