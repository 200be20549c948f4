// A stand-in for the provider process: speaks the pipe protocol on the
// descriptors after -o and -i, answers the route request with the routes of
// its role (after -t) and those CADRO_TEST_CHILD_ROUTES names, reports its
// command line, open descriptors and every request it gets (with its text), and exits when told to.
#include "common/ipc/message_framer.h"
#include "common/ipc/message_protocol.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/transport/pipe_channel.h"
#include "common/ipc/transport/process_signals.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void report_line(std::string const& line) {
    auto const* file = std::getenv("CADRO_TEST_CHILD_REPORT");
    if (!file) return;
    std::ofstream(file, std::ios::app) << line << "\n";
}

void report(int argc, char** argv) {
    auto const* file = std::getenv("CADRO_TEST_CHILD_REPORT");
    if (!file) return;
    // Listed before the report file is opened, which would be one more.
    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        int const own = dirfd(dir);
        while (auto* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (std::atoi(entry->d_name) != own) fds += std::string(" ") + entry->d_name;
        }
        closedir(dir);
    }
    std::ofstream out(file, std::ios::app);
    out << "pid " << getpid() << "\nargv";
    for (int i = 0; i < argc; ++i) out << " " << argv[i];
    out << "\nfds" << fds << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    hvx::ipc::ignore_sigpipe();
    int out_fd = -1, in_fd = -1;
    std::string role = "glarion";
    for (int i = 1; i + 1 < argc; ++i) {
        std::string const a = argv[i];
        if (a == "-o") out_fd = std::atoi(argv[i + 1]);
        if (a == "-i") in_fd = std::atoi(argv[i + 1]);
        if (a == "-t") role = argv[i + 1];
    }
    std::string const exit_path = "/internal/" + role + "/exit";
    std::string const init_path = "/internal/" + role + "/init";
    report(argc, argv);
    auto channel = hvx::ipc::pipe_channel::create_from_fds(in_fd, out_fd);
    if (!channel) return 2;
    hvx::ipc::message_framer framer;
    channel->read_loop([&](std::string const& text) {
        for (auto const& m : framer.feed(text).messages) {
            hvx::router::message_protocol_json protocol;
            hvx::protocol::Message message;
            if (!protocol.decode(m, message)) continue;
            report_line("message " + message.path());
            // The message as it came, on one line: the child knows no payload types.
            std::string text = m;
            for (auto& c : text) {
                if (c == '\n') c = ' ';
            }
            report_line("text " + message.path() + " " + text);
            if (message.path() == exit_path) std::_Exit(0);
            if (message.path() != hvx::router::paths::remote_routes) continue;
            hvx::protocol::Routes routes;
            std::vector<std::string> paths{exit_path, init_path};
            // More routes to serve, from the test: paths separated by commas.
            if (auto const* extra = std::getenv("CADRO_TEST_CHILD_ROUTES")) {
                std::string list = extra;
                for (std::size_t start = 0; start < list.size();) {
                    auto end = list.find(',', start);
                    if (end == std::string::npos) end = list.size();
                    paths.push_back(list.substr(start, end - start));
                    start = end + 1;
                }
            }
            for (auto const& path : paths) {
                auto* route = routes.add_route();
                route->set_verb(hvx::protocol::Message::SET);
                route->set_path(path);
            }
            message.mutable_payload()->PackFrom(routes);
            message.set_origin(role);
            message.mutable_result()->set_code(hvx::protocol::Result::SUCCESS);
            channel->write(protocol.encode(message) + "\n");
        }
    });
    return 0;
}
