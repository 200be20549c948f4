// The real CadroUpdater and CadroAgent under a temporary CADRO_ROOT, talked to
// through the agent's real socket by this test process and by cadro-api-client,
// both of which the program table names as user interfaces.
#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "common/ipc/protobuf_json.h"
#include "common/util/keychain.h"
#include "proto/hvx/protocol/message.pb.h"
#include "proto/hvx/protocol/util.pb.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <thread>

extern char** environ;

namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::testing::eventually;
using hvx::testing::resident_kb;
using namespace std::chrono_literals;

struct process {
    pid_t pid = 0;
    int status = -1;

    void start(std::vector<std::string> const& argv) {
        std::vector<char*> args;
        for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // SIGPIPE at its default, whatever this test process does with it: a
        // program that ignores it has done so itself.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        int const spawned = posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environ);
        posix_spawnattr_destroy(&attributes);
        ASSERT_EQ(spawned, 0);
    }
    // Whether the running process ignores the signal, as its /proc status says.
    bool ignores(int number) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigIgn:")) {
                return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
            }
        }
        return false;
    }
    // The exit status, once the process has ended within the limit; -1 otherwise.
    int wait(std::chrono::milliseconds limit = 10s) {
        if (pid == 0) return status;
        eventually([&] {
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) != pid) return false;
            status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            pid = 0;
            return true;
        }, limit);
        return status;
    }
    void signal(int number) {
        if (pid) ::kill(pid, number);
    }
    ~process() {
        signal(SIGKILL);
        wait();
    }
};

// A user-interface connection on the agent's socket.
class client {
public:
    explicit client(std::filesystem::path const& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // The socket's file exists from its bind on, a moment before the agent listens: a
        // refused connect is tried again until it listens.
        auto const end = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (connected_ || errno != ECONNREFUSED || std::chrono::steady_clock::now() >= end) break;
            close(fd_);
            std::this_thread::sleep_for(10ms);
        }
    }
    ~client() { close(fd_); }
    bool connected() const { return connected_; }

    void write(std::string const& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

    // The next whole message as the agent wrote it (up to "}\n\n"), or empty.
    std::string read_message(std::chrono::milliseconds limit = 5s) {
        auto const end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto at = buffer_.find("}\n\n");
            if (at != std::string::npos) {
                auto message = buffer_.substr(0, at + 3);
                buffer_.erase(0, at + 3);
                return message;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[65536];
            auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                return {};
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    Message read(std::chrono::milliseconds limit = 5s) {
        Message m;
        hvx::util::protobuf::from_json_text(read_message(limit), m, true);
        return m;
    }
    // True once the agent closed this connection.
    bool closed_by_peer(std::chrono::milliseconds limit = 5s) {
        read_message(limit);
        return closed_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

// Runs the program as another user, its output (and errors) into a file, and
// returns its exit status; -1 when it did not exit normally.
int run_as(uid_t uid, std::vector<std::string> const& argv, std::filesystem::path const& output) {
    hvx::testing::test_process program(argv, output, hvx::testing::test_process::start_as{uid});
    return program.wait();
}

std::string request(Message::Verb verb, std::string const& path, std::string const& id,
                    google::protobuf::Message const* payload = nullptr) {
    Message m;
    m.set_verb(verb);
    m.set_path(path);
    m.set_msg_id(id);
    if (payload) m.mutable_payload()->PackFrom(*payload);
    return hvx::util::protobuf::to_json_text(m, true, true) + "\n";
}

std::string self_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

class agent_process : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        hvx::testing::write_file(local() / "cadro-features.cfg",
                                 "test_routes_enabled = true\nrouter_watchdog_period_ms = 200\n"
                                 "detailed_logging_enabled = true\n");
        write_programs(CADRO_UPDATER_PROGRAM, CADRO_AGENT_PROGRAM);
    }

    void write_programs(std::string const& updater, std::string const& agent) {
        auto table = local() / "cadro" / "programs.json";
        std::filesystem::remove(table);
        hvx::testing::write_file(table, "{\"programs\": {\"com.harvenix.cadro.updater\": {\"path\": \"" + updater +
                                            "\"}, \"com.harvenix.cadro.agent\": {\"path\": \"" + agent +
                                            "\"}, \"com.harvenix.cadro.helper.Renderer\": {\"path\": \"" +
                                            self_executable() +
                                            "\"}, \"com.harvenix.orrindel.helper.Renderer\": {\"path\": \"" +
                                            CADRO_API_CLIENT + "\"}}}");
        std::filesystem::permissions(table, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    std::filesystem::path service() const { return root() / "run" / "com.harvenix.cadro.updater"; }
    std::filesystem::path socket_file() const { return user() / "cadro" / "tessle15"; }
    std::filesystem::path agent_log() const { return user() / "cadro" / "CadroAgentLogs" / "CadroBackEndLogs.log"; }
    std::filesystem::path updater_log() const {
        return local() / "cadro" / "CadroUpdaterLogs" / "CadroUpdaterLogs.log";
    }

    void start_updater(std::string const& program = CADRO_UPDATER_PROGRAM) {
        updater.start({program});
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(service()); }));
    }
    void start_agent() { agent.start({CADRO_AGENT_PROGRAM, "--run"}); }
    void start_both() {
        start_updater();
        start_agent();
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket_file()); }));
    }

    static std::vector<std::string> messages(std::filesystem::path const& log) {
        return hvx::testing::log_messages(log);
    }
    static int count(std::filesystem::path const& log, std::string const& text) {
        auto m = messages(log);
        return static_cast<int>(std::count(m.begin(), m.end(), text));
    }
    // The updater's line for the agent's session, numbered by the agent's user.
    static std::string session_starts() { return "Session [" + std::to_string(getuid()) + "] starts"; }
    static std::ptrdiff_t index_of(std::vector<std::string> const& lines, std::string const& prefix) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].starts_with(prefix)) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }

    // The build folder may lie where another user cannot reach (a private home folder):
    // a copy of the agent, with the libraries it loads beside it, in the test's root,
    // which is then given to that user with everything in it; empty when no copy can be made.
    std::filesystem::path program_for(uid_t user) {
        std::string why;
        auto const program = hvx::testing::copy_for_any_user(CADRO_AGENT_PROGRAM, root() / "bin", why);
        EXPECT_FALSE(program.empty()) << why;
        EXPECT_EQ(::chown(root().c_str(), user, user), 0);
        for (auto const& entry : std::filesystem::recursive_directory_iterator(root())) {
            EXPECT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
        }
        return program;
    }

    process updater;
    process agent;
};

TEST_F(agent_process, greets_each_client_with_the_exact_bytes) {
    start_both();
    client ui(socket_file());
    ASSERT_TRUE(ui.connected());
    EXPECT_EQ(ui.read_message(),
              "{\n \"msgId\": \"\",\n \"verb\": \"OPTIONS\",\n \"path\": \"/\",\n \"origin\": \"backend\",\n"
              " \"sessionId\": 0\n}\n\n");
}

// A write to a peer that went away must be a failed write, never the end of
// the program.
TEST_F(agent_process, both_programs_ignore_sigpipe) {
    start_both();
    EXPECT_TRUE(updater.ignores(SIGPIPE));
    EXPECT_TRUE(agent.ignores(SIGPIPE));
    EXPECT_FALSE(updater.ignores(SIGTERM));
    EXPECT_FALSE(agent.ignores(SIGTERM));
}

TEST_F(agent_process, registers_with_the_updater_before_its_socket_appears) {
    start_both();
    // The log writer runs on its own thread: wait until the lines are on disk.
    ASSERT_TRUE(eventually([&] {
        return index_of(messages(agent_log()), "[Socket server] socket folder made private") >= 0 &&
               count(updater_log(), session_starts()) >= 1;
    }));
    auto lines = messages(agent_log());
    auto asked = index_of(lines, "[Endpoint IPC] proxy received: updater GET /internal/remote_routes");
    auto done = index_of(lines, "[Endpoint IPC] Done with remote initialization.");
    auto socket = index_of(lines, "[Socket server] socket folder made private");
    ASSERT_GE(asked, 0);
    EXPECT_LT(asked, done);
    EXPECT_LT(done, socket);
    EXPECT_EQ(count(updater_log(), session_starts()), 1);
}

// The agent's start tells the updater whether the user interface starts at
// log-in (by default it does): the updater shows the suite's autostart entry.
TEST_F(agent_process, the_agents_start_switches_the_autostart_entry_through_the_updater) {
    auto const entry = root() / "xdg" / "autostart" / "com.harvenix.cadro.launcher.desktop";
    std::string const shown = "[Desktop Entry]\nType=Application\nName=Cadro\nExec=/opt/Cadro.app/Contents/MacOS/Cadro\n";
    hvx::testing::write_file(entry, shown + "Hidden=true\n");
    start_both();
    EXPECT_TRUE(eventually([&] { return hvx::testing::read_file(entry) == shown; })) << hvx::testing::read_file(entry);
}

TEST_F(agent_process, answers_route_errors_and_undecodable_text_and_keeps_the_connection) {
    start_both();
    client ui(socket_file());
    ui.read();
    ui.write(request(Message::GET, "/nope", "1"));
    auto nope = ui.read();
    EXPECT_EQ(nope.msg_id(), "1");
    EXPECT_EQ(nope.result().code(), Result::NO_SUCH_PATH);
    EXPECT_EQ(nope.result().what(), "No handler");
    ui.write(request(Message::GET, "/internal/elevated/test/echo", "2"));
    auto internal = ui.read();
    EXPECT_EQ(internal.result().code(), Result::UNAUTHORIZED);
    EXPECT_EQ(internal.result().code(), -10);
    EXPECT_EQ(internal.result().what(), "Client tried to use internal API");
    ui.write("this is no message}\n\n");
    auto invalid = ui.read();
    EXPECT_EQ(invalid.verb(), Message::OPTIONS);
    EXPECT_EQ(invalid.path(), "INVALID_MESSAGE_RECEIVED");
    EXPECT_EQ(invalid.result().code(), Result::INVALID_ARG);
    EXPECT_EQ(invalid.result().what(), "this is no message}\\n\\n");
    ui.write(request(Message::GET, "/routes", "3"));
    EXPECT_EQ(ui.read().msg_id(), "3");
    ASSERT_TRUE(eventually([&] { return count(agent_log(), "Request ([GET /nope]) failed with fffffffd: No handler") == 1; }));
    EXPECT_TRUE(eventually([&] {
        return count(agent_log(),
                     "Request ([GET /internal/elevated/test/echo]) failed with fffffff6: Client tried to use internal API") == 1;
    }));
}

// What cadro-api-client prints for one request: the greeting as the agent
// wrote it, then the reply; a failed request ends it with a status of its own.
TEST_F(agent_process, the_api_client_gets_the_greeting_and_each_routes_result) {
    struct client_case {
        std::string path;
        Result::Code code;
        std::string what;
        std::string log_line;  // empty: the request succeeded
        int status;
    };
    client_case const cases[] = {
        {"/routes", Result::SUCCESS, "", "", 0},
        {"/nope", Result::NO_SUCH_PATH, "No handler", "Request ([GET /nope]) failed with fffffffd: No handler", 6},
        {"/internal/elevated/test/echo", Result::UNAUTHORIZED, "Client tried to use internal API",
         "Request ([GET /internal/elevated/test/echo]) failed with fffffff6: Client tried to use internal API", 6},
    };
    std::string const greeting =
        "{\n \"msgId\": \"\",\n \"verb\": \"OPTIONS\",\n \"path\": \"/\",\n \"origin\": \"backend\",\n"
        " \"sessionId\": 0\n}\n\n";
    start_both();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = hvx::testing::run_command(std::string(CADRO_API_CLIENT) + " --count 2 --timeout 10 GET " + c.path);
        EXPECT_EQ(r.status, c.status) << r.output;
        ASSERT_TRUE(r.output.starts_with(greeting)) << r.output;
        Message reply;
        ASSERT_TRUE(hvx::util::protobuf::from_json_text(r.output.substr(greeting.size()), reply, true)) << r.output;
        EXPECT_EQ(reply.path(), c.path);
        EXPECT_EQ(reply.result().code(), c.code);
        EXPECT_EQ(reply.result().what(), c.what);
        if (!c.log_line.empty()) {
            EXPECT_TRUE(eventually([&] { return count(agent_log(), c.log_line) == 1; }));
        }
    }
}

// --json takes its objects with white space around and between them, as a payload may have it,
// and the agent answers each.
TEST_F(agent_process, the_api_client_sends_json_objects_with_white_space_around_and_between_them) {
    start_both();
    struct json_case {
        std::string name;
        std::string text;
        std::vector<std::string> paths;  // of the replies, in the order of their paths (each is answered as it ends)
        int status;
    };
    json_case const cases[] = {
        {"a leading blank", R"( {"verb": "GET", "path": "/routes"})", {"/routes"}, 0},
        {"a trailing line feed", "{\"verb\": \"GET\", \"path\": \"/routes\"}\n", {"/routes"}, 0},
        {"blanks and line feeds between two", "\n {\"verb\": \"GET\", \"path\": \"/routes\"} \n\t{\"verb\": \"GET\", \"path\": \"/nope\"}\n\n\n",
         {"/nope", "/routes"}, 6},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        hvx::testing::test_process client({CADRO_API_CLIENT, "--compact", "--timeout", "10", "--count",
                                           std::to_string(c.paths.size() + 1), "--json", c.text},
                                          root() / "client.out");
        int const status = client.wait();
        std::string const output = client.output();
        EXPECT_EQ(status, c.status) << output;
        std::vector<std::string> paths;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            Message reply;
            if (line.starts_with("{") && hvx::util::protobuf::from_json_text(line, reply, true) && reply.path() != "/") {
                paths.push_back(reply.path());
            }
        }
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths) << output;
    }
}

// The user-interface routes of the master endpoints and the devices endpoint as the product
// documents them, against the agent's own listing: a path, verb or payload type spelled
// differently in the code shows here, whatever constants the code uses.
TEST_F(agent_process, lists_every_documented_route_of_the_master_endpoints) {
    struct documented_route {
        Message::Verb verb;
        char const* path;
        char const* payload;  // the payload type, full or short name; empty: none
    };
    documented_route const documented[] = {
        // Presenter highlight.
        {Message::GET, "/glarion/capabilities", "hvx.protocol.graphics.GlarionCapabilities"},
        {Message::BROADCAST, "/glarion/set_presentation_status", "hvx.protocol.presentation.PresentationState"},
        {Message::GET, "/glarion/screen_recording_permission", "hvx.protocol.graphics.GlarionQueryPermission"},
        {Message::BROADCAST, "/glarion/screen_recording_permission", ""},
        // Configuration.
        {Message::GET, "/configuration/parameter", "KeyValue"},
        {Message::SET, "/configuration/parameter", "KeyValue"},
        {Message::REMOVE, "/configuration/parameter", "KeyValue"},
        {Message::GET, "/configuration", ""},
        // Application catalog.
        {Message::GET, "/app/all", ""},
        {Message::GET, "/app/all/refresh", ""},
        {Message::SET, "/app/custom", "StringValue"},
        {Message::REMOVE, "/app/custom", "StringValue"},
        {Message::GET, "/app/icon", "StringValue"},
        // Application update.
        {Message::GET, "/updates/info", ""},
        {Message::GET, "/updates/next/info", ""},
        {Message::GET, "/updates/status", ""},
        {Message::SET, "/updates/check_now", ""},
        {Message::SET, "/updates/download", ""},
        {Message::SET, "/updates/cancel_download", ""},
        {Message::SET, "/updates/install", ""},
        {Message::BROADCAST, "/updates/status", ""},
        // Utility.
        {Message::GET, "/configuration/audio_access", ""},
        {Message::SET, "/configuration/open_audio_access", ""},
        {Message::GET, "/configuration/encrypt_data", "EncryptionInput"},
        {Message::GET, "/configuration/release_notes", "ReleaseNotesUrl"},
        {Message::GET, "/configuration/preferred_languages", ""},
        {Message::SET, "/harvenix_app/start", "HarvenixApp"},
        {Message::SET, "/harvenix_app/installed", "InstalledAppTracking"},
        {Message::SET, "/headset_diagnostics", "ReportInfo"},
        {Message::GET, "/time_zone/get", ""},
        {Message::BROADCAST, "/time_zone/changed", ""},
        {Message::BROADCAST, "/harvenix_app/installed", ""},
        // Devices and their announcements.
        {Message::GET, "/devices", ""},
        {Message::GET, "/devices/supported", ""},
        {Message::SET, "/devices/refresh", ""},
        {Message::BROADCAST, "/devices/arrival", ""},
        {Message::BROADCAST, "/devices/state_changed", ""},
        {Message::BROADCAST, "/devices/removal", ""},
    };
    start_both();
    client ui(socket_file());
    ui.read();
    ui.write(request(Message::GET, "/routes", "listing"));
    auto const reply = ui.read();
    ASSERT_EQ(reply.result().code(), Result::SUCCESS);
    hvx::protocol::Routes listing;
    ASSERT_TRUE(reply.payload().UnpackTo(&listing));
    std::map<std::pair<int, std::string>, std::string> listed;
    for (auto const& route : listing.route()) listed[{route.verb(), route.path()}] = route.payload();

    auto const same_type = [](std::string const& listed_type, std::string const& wanted) {
        if (wanted.empty() || listed_type == wanted) return listed_type == wanted;
        return wanted.find('.') == std::string::npos && listed_type.ends_with("." + wanted);
    };
    std::set<std::pair<int, std::string>> wanted;
    for (auto const& route : documented) {
        SCOPED_TRACE(Message::Verb_Name(route.verb) + " " + route.path);
        wanted.insert({route.verb, route.path});
        auto const it = listed.find({route.verb, route.path});
        ASSERT_NE(it, listed.end()) << "not listed";
        EXPECT_TRUE(same_type(it->second, route.payload)) << "payload " << it->second;
    }
    // Under the master endpoints' own prefixes nothing but the documented routes ("/devices"
    // is shared with the families and the cloud-sync side, which add routes of their own).
    char const* const prefixes[] = {"/glarion", "/configuration", "/app/", "/updates/", "/harvenix_app",
                                    "/headset_diagnostics", "/time_zone"};
    for (auto const& [key, payload] : listed) {
        bool const ours = std::any_of(std::begin(prefixes), std::end(prefixes),
                                      [&](char const* p) { return key.second.starts_with(p); });
        if (ours) {
            EXPECT_TRUE(wanted.count(key)) << Message::Verb_Name(static_cast<Message::Verb>(key.first)) << " "
                                           << key.second << " is listed but not documented";
        }
    }
}

TEST_F(agent_process, cuts_two_messages_from_one_write_and_joins_one_across_two) {
    start_both();
    client ui(socket_file());
    ui.read();
    ui.write(request(Message::GET, "/routes", "a") + request(Message::GET, "/routes", "b"));
    EXPECT_EQ(ui.read().msg_id(), "a");
    EXPECT_EQ(ui.read().msg_id(), "b");
    auto split = request(Message::GET, "/routes", "c");
    ui.write(split.substr(0, 17));
    EXPECT_TRUE(ui.read_message(200ms).empty());
    ui.write(split.substr(17));
    EXPECT_EQ(ui.read().msg_id(), "c");
}

TEST_F(agent_process, a_second_client_closes_the_first) {
    start_both();
    client first(socket_file());
    first.read();
    client second(socket_file());
    EXPECT_EQ(second.read().path(), "/");
    EXPECT_TRUE(first.closed_by_peer());
}

TEST_F(agent_process, forwards_to_the_updater_without_the_payload_and_maps_the_reply_back_to_the_clients_id) {
    start_both();
    client ui(socket_file());
    ui.read();
    hvx::protocol::util::StringValue ping;
    ping.set_value("ping");
    ui.write(request(Message::GET, "/device_monitor/test/echo", "ui-7", &ping));
    auto reply = ui.read();
    EXPECT_EQ(reply.msg_id(), "ui-7");
    EXPECT_EQ(reply.result().code(), Result::SUCCESS);
    // The agent's router has no payload type for a route of the updater: the payload was
    // dropped on the way, and the echo had nothing to give back.
    hvx::protocol::util::StringValue pong;
    ASSERT_TRUE(reply.payload().UnpackTo(&pong));
    EXPECT_EQ(pong.value(), "");
}

TEST_F(agent_process, the_watchdog_reports_a_request_the_updater_never_answers_once) {
    start_both();
    client ui(socket_file());
    ui.read();
    ui.write(request(Message::GET, "/device_monitor/test/silent", "s"));
    auto const line = "Request [GET /device_monitor/test/silent] has not completed in a looooong time!";
    ASSERT_TRUE(eventually([&] { return count(agent_log(), line) == 1; }));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count(agent_log(), line), 1);
}

TEST_F(agent_process, sigterm_ends_the_agent_in_order_with_status_0) {
    start_both();
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(), 0);
    auto lines = messages(agent_log());
    std::vector<std::ptrdiff_t> at;
    for (auto const* text : {"Main run loop stopped", "shutting down...", "shut down completed...",
                             "Exiting main_app::run"}) {
        at.push_back(index_of(lines, text));
    }
    EXPECT_GE(at[0], 0);
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    updater.signal(SIGTERM);
    EXPECT_EQ(updater.wait(), 0);
    EXPECT_EQ(messages(updater_log()).back(), "on_exit done");
}

ino_t inode_of(std::filesystem::path const& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::set<std::string> files_in(std::filesystem::path const& folder) {
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A second agent beside a live one leaves the socket's name to it and ends with status 0, saying
// so on its standard error and in the live one's log, which it leaves where it is.
TEST_F(agent_process, a_second_agent_leaves_the_name_and_the_log_to_the_live_one_and_ends) {
    start_both();
    client first(socket_file());
    ASSERT_TRUE(first.connected());
    ASSERT_FALSE(first.read_message().empty());
    auto const served = inode_of(socket_file());
    auto const logs = files_in(agent_log().parent_path());
    std::string const line = "another instance serves " + socket_file().string() + ": the name is left to it";
    // The live agent's log has its first line (its writer thread's) before the second starts.
    ASSERT_TRUE(eventually([&] { return index_of(messages(agent_log()), "Cadro App version:") == 0; }));

    hvx::testing::test_process second({CADRO_AGENT_PROGRAM, "--run"}, root() / "second.out");
    ASSERT_TRUE(second.wait_for_output("CadroAgent: " + line + "\n")) << second.output();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(inode_of(socket_file()), served);
    EXPECT_EQ(files_in(agent_log().parent_path()), logs) << "the live agent's log stays as it is";
    EXPECT_EQ(count(agent_log(), line), 1);
    EXPECT_EQ(index_of(messages(agent_log()), "Cadro App version:"), 0) << "the live agent's log, from its start";

    // The live one serves on: its client is still there, and a new client is served.
    first.write(request(Message::GET, "/nope", "1"));
    EXPECT_EQ(first.read().msg_id(), "1");
    client next(socket_file());
    ASSERT_TRUE(next.connected());
    EXPECT_FALSE(next.read_message().empty());
}

// The same for a second updater: the agents keep reaching the live one, also those that start
// after the second has gone.
TEST_F(agent_process, a_second_updater_leaves_the_name_and_the_log_to_the_live_one_and_ends) {
    start_updater();
    auto const served = inode_of(service());
    std::string const line = "another instance serves " + service().string() + ": the name is left to it";
    ASSERT_TRUE(eventually([&] { return index_of(messages(updater_log()), "Cadro App version:") == 0; }));

    hvx::testing::test_process second({CADRO_UPDATER_PROGRAM}, root() / "second.out");
    ASSERT_TRUE(second.wait_for_output("CadroUpdater: " + line + "\n")) << second.output();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(inode_of(service()), served);
    EXPECT_EQ(count(updater_log(), line), 1);
    EXPECT_EQ(index_of(messages(updater_log()), "Cadro App version:"), 0) << "the live updater's log, from its start";

    start_agent();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket_file()); }));
    client ui(socket_file());
    ASSERT_TRUE(ui.connected());
    EXPECT_FALSE(ui.read_message().empty());
    // The updater's writer thread puts the line in its file a little after the session started.
    EXPECT_TRUE(eventually([&] { return count(updater_log(), session_starts()) == 1; }));
}

// A CADRO_ROOT in which the updater's service is named with 100 to 107 characters, the longest a
// socket address holds: the updater listens and the agent reaches it and serves its clients,
// whatever the processes' ids.
class long_root : public agent_process, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(long_root, the_updater_and_the_agent_listen_and_answer) {
    std::string const service_name = "/run/com.harvenix.cadro.updater";
    std::size_t const length = GetParam() - service_name.size();
    ASSERT_GT(length, root().string().size() + 1);
    auto const base = root() / std::string(length - root().string().size() - 1, 'r');
    ASSERT_EQ(base.string().size(), length);
    std::filesystem::create_directories(base / "local" / "cadro");
    for (auto const* file : {"cadro-features.cfg", "cadro/programs.json"}) {
        std::filesystem::copy_file(local() / file, base / "local" / file);
    }
    ::setenv("CADRO_ROOT", base.c_str(), 1);
    auto const service = base.string() + service_name;
    ASSERT_EQ(service.size(), GetParam());
    updater.start({CADRO_UPDATER_PROGRAM});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(service); }));
    start_agent();
    auto const socket = base / "user" / "cadro" / "tessle15";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }));
    client ui(socket);
    ASSERT_TRUE(ui.connected());
    EXPECT_FALSE(ui.read_message().empty());
    ui.write(request(Message::GET, "/nope", "1"));
    EXPECT_EQ(ui.read().msg_id(), "1");
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(), 0);
    updater.signal(SIGTERM);
    EXPECT_EQ(updater.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(service));
}

INSTANTIATE_TEST_SUITE_P(service_names, long_root, ::testing::Values(100, 103, 107),
                         [](auto const& info) { return std::to_string(info.param) + "_characters"; });

TEST_F(agent_process, a_lost_link_ends_the_agent_with_status_0) {
    start_both();
    updater.signal(SIGKILL);
    EXPECT_EQ(agent.wait(), 0);
    auto lines = messages(agent_log());
    auto closed = index_of(lines, "[Endpoint IPC] port is closed");
    auto stopped = index_of(lines, "Main run loop stopped");
    auto exiting = index_of(lines, "Exiting main_app::run");
    EXPECT_GE(closed, 0);
    EXPECT_LT(closed, stopped);
    EXPECT_LT(stopped, exiting);
}

// An updater that takes the agent's connection and ends before it answers anything: the
// link is lost before its first message, and the agent ends all the same.
TEST_F(agent_process, an_updater_that_ends_before_it_registers_ends_the_agent) {
    std::filesystem::create_directories(service().parent_path());
    int const listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, service().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    pid_t const short_lived = ::fork();
    if (short_lived == 0) {
        int const agent_link = ::accept(listener, nullptr, nullptr);
        ::_exit(agent_link >= 0 ? 0 : 1);
    }
    ::close(listener);
    start_agent();
    int status = -1;
    ASSERT_EQ(::waitpid(short_lived, &status, 0), short_lived);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the agent never connected";
    EXPECT_EQ(agent.wait(), 0);
    auto const lines = messages(agent_log());
    auto const error = index_of(lines, "[XPC client] error event [Connection interrupted]");
    auto const stopped = index_of(lines, "Main run loop stopped");
    EXPECT_GE(error, 0);
    EXPECT_LT(error, stopped);
    EXPECT_GE(index_of(lines, "Exiting main_app::run"), stopped);
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
}

// An agent started while no updater serves (its unit starts it again however it ended, every 5 s)
// waits for the updater's service, as a link to a service started on demand waits, instead of
// ending: one start and one log, whatever the time it waits, serve once the updater is there,
// whether no socket stood under the service's name or the file of an updater that was killed.
TEST_F(agent_process, an_agent_started_before_its_updater_waits_for_it_in_one_log_and_then_serves) {
    std::filesystem::create_directories(service().parent_path());
    for (bool const left_file : {false, true}) {
        SCOPED_TRACE(left_file ? "the file of a killed updater" : "no socket");
        if (left_file) {
            int const killed = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, service().c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(killed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(killed);
        }
        std::string const waiting = std::string("[XPC] service [com.harvenix.cadro.updater] not there (") +
                                    std::strerror(left_file ? ECONNREFUSED : ENOENT) + "): waiting for it";
        auto const logs_before =
            std::filesystem::exists(agent_log().parent_path()) ? files_in(agent_log().parent_path()).size() : 0;
        start_agent();
        ASSERT_TRUE(eventually([&] { return count(agent_log(), waiting) == 1; }));
        int status = 0;
        EXPECT_EQ(::waitpid(agent.pid, &status, WNOHANG), 0) << "the agent ended without its updater";
        start_updater();
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket_file()); }));
        client ui(socket_file());
        ASSERT_TRUE(ui.connected());
        EXPECT_FALSE(ui.read_message().empty());
        EXPECT_EQ(count(agent_log(), waiting), 1) << "looked again without a line each time";
        // Each log's writer thread puts its line in the file a little after the link was made.
        EXPECT_TRUE(eventually([&] {
            return count(agent_log(), "[XPC] service [com.harvenix.cadro.updater] is there: connected") == 1 &&
                   count(updater_log(), session_starts()) == 1;
        }));
        // The earlier start's log kept aside, and this start's: no more.
        EXPECT_EQ(files_in(agent_log().parent_path()).size(), logs_before + 1);
        agent.signal(SIGTERM);
        EXPECT_EQ(agent.wait(), 0);
        updater.signal(SIGTERM);
        EXPECT_EQ(updater.wait(), 0);
    }
}

// The agent whose threads are refused as its active session starts (a task limit reached once the
// agent is up, a few tasks left) neither ends with status 0 and nothing said nor gives its session
// up: what the session asks for waits for a thread, and once the limit lifts it serves the user
// interface. (Where a session cannot start at all, the run ends with the reason and status 1:
// the cores test.)
TEST_F(agent_process, an_active_session_that_gets_no_thread_waits_for_threads_and_then_serves) {
    auto const gate = root() / "threads.closed";
    ::setenv("LD_PRELOAD", CADRO_THREAD_GATE_PROBE, 1);
    ::setenv("CADRO_THREAD_GATE", gate.c_str(), 1);
    hvx::testing::test_process gated({CADRO_AGENT_PROGRAM, "--run"}, root() / "gated-agent.out");
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("CADRO_THREAD_GATE");
    // Up with every thread of its start, the updater's link among them, waiting for the updater.
    ASSERT_TRUE(eventually([&] {
        return count(agent_log(),
                     "[XPC] service [com.harvenix.cadro.updater] not there (No such file or directory): waiting for it") ==
               1;
    })) << gated.output();
    hvx::testing::write_file(gate, "");
    start_updater();
    // The session started with no thread to be had: its API socket's queue is among what waits.
    ASSERT_TRUE(eventually([&] {
        auto const lines = messages(agent_log());
        return index_of(lines, "No thread for the serial queue [socket_server]") >= 0;
    }, 30s)) << gated.output();
    EXPECT_EQ(index_of(messages(agent_log()), "The active session cannot start"), -1);
    EXPECT_EQ(::waitpid(gated.pid(), nullptr, WNOHANG), 0) << "the agent ended at the limit: " << gated.output();
    std::filesystem::remove(gate);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket_file()); }, 30s)) << gated.output();
    client ui(socket_file());
    ASSERT_TRUE(ui.connected());
    EXPECT_FALSE(ui.read_message().empty());
    EXPECT_TRUE(eventually([&] { return count(updater_log(), session_starts()) == 1; }));
    gated.kill(SIGTERM);
    EXPECT_EQ(gated.wait(), 0) << gated.output();
}

// The updater with the thread gate preloaded from its exec: a number n in the gate's file, there
// when it starts, refuses its n-th thread start and only that one. For n = 1, 2, ...: the updater
// started so, the agent connects and registers, and a request of the user interface's to one of
// the updater's routes goes through the agent and is answered; both end with status 0. Once n is
// past every start that the updater's start, the agent's connection and the request reach, the
// sweep ends. Before, the first start (the watch for SIGTERM), the second (the log's writer) and
// the usage monitor's timers ended the updater with "cannot go on" and status 1.
TEST_F(agent_process, the_updaters_nth_thread_start_refused_from_its_exec_leaves_it_serving_the_agent) {
    constexpr int bound = 40;
    auto const gate = root() / "thread-gate";
    auto const marker = root() / "thread-gate.refused";
    // The suite's bundle stands, as where it is installed: the updater watches it.
    auto const bundle = apps() / "Cadro.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    auto const has = [](std::vector<std::string> const& lines, std::string const& text) {
        return std::any_of(lines.begin(), lines.end(), [&](auto const& l) { return l.starts_with(text); });
    };
    for (int n = 1; n <= bound; ++n) {
        SCOPED_TRACE("the start refused: " + std::to_string(n));
        std::filesystem::remove(marker);
        hvx::testing::write_file(gate, std::to_string(n) + "\n");
        ::setenv("LD_PRELOAD", CADRO_THREAD_GATE_PROBE, 1);
        ::setenv("CADRO_THREAD_GATE", gate.c_str(), 1);
        updater.start({CADRO_UPDATER_PROGRAM});
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("CADRO_THREAD_GATE");
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(service()); }));
        start_agent();
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket_file()); }, 20s));
        {
            client ui(socket_file());
            ASSERT_TRUE(ui.connected());
            ui.read();
            ui.write(request(Message::GET, "/device_monitor/test/echo", "echo"));
            auto const reply = ui.read(20s);
            EXPECT_EQ(reply.msg_id(), "echo");
            EXPECT_EQ(reply.result().code(), Result::SUCCESS) << reply.result().what();
        }
        bool const reached = std::filesystem::exists(marker);
        // Its watch of the bundle stands as well, once it has its threads: the bundle's going tears
        // the updater down, which ends the agent's link and so the agent.
        ASSERT_TRUE(eventually([&] {
            auto const lines = messages(updater_log());
            return !has(lines, "[bundle_watch] no thread to watch the bundle") ||
                   has(lines, "[bundle_watch] the watches have their threads: watching the bundle");
        }));
        std::filesystem::rename(bundle, apps() / "Elsewhere.app");
        EXPECT_EQ(agent.wait(20s), 0) << "the updater did not see its bundle go";
        std::filesystem::rename(apps() / "Elsewhere.app", bundle);
        updater.signal(SIGTERM);
        EXPECT_EQ(updater.wait(), 0) << "the updater ended";
        if (reached) {
            // Each start of the updater begins a log of its own.
            for (auto const& line : messages(updater_log())) {
                if (line.find("hread") != std::string::npos || line.find("cannot go on") != std::string::npos)
                    std::printf("  start %d: %s\n", n, line.c_str());
            }
        }
        if (HasFailure()) return;
        if (!reached) {
            std::printf("  the updater's start, the agent's connection and a request reach %d starts\n", n - 1);
            return;
        }
    }
    ADD_FAILURE() << "the updater still starts threads after " << bound;
}

// A hung updater (stopped here) that holds its service's socket answers nothing: the agent, which
// connects and asks for its registration, says after the watchdog's period that the updater has
// not answered, and says it again once the updater answers and the agent serves.
TEST_F(agent_process, an_agent_whose_updater_does_not_answer_says_so_and_again_when_it_answers) {
    start_updater();
    updater.signal(SIGSTOP);
    start_agent();
    std::string const waiting = "[inactive core] the updater has not answered the registration in 200 ms: waiting for it";
    bool const told = eventually([&] { return count(agent_log(), waiting) == 1; });
    updater.signal(SIGCONT);
    ASSERT_TRUE(told);
    EXPECT_FALSE(std::filesystem::exists(socket_file())) << "served before the updater answered";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket_file()); }));
    auto const lines = messages(agent_log());
    auto const answered = std::count_if(lines.begin(), lines.end(), [](auto const& m) {
        return m.starts_with("[inactive core] the updater answered the registration after ");
    });
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(count(agent_log(), waiting), 1);
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(), 0);
    updater.signal(SIGTERM);
    EXPECT_EQ(updater.wait(), 0);
}

// A lock beside the API socket that is another user's file (a folder others may write) guards
// nothing: an agent that ran on without its name would run beside a second one on the same
// devices. Each start ends with the reason and status 1, before it makes its link to the updater.
TEST_F(agent_process, an_agent_that_cannot_hold_its_name_safely_does_not_start_nor_does_a_second) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's lock file is made by root";
    start_updater();
    std::filesystem::create_directories(socket_file().parent_path());
    auto const lock = socket_file().string() + ".lock";
    hvx::testing::write_file(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    std::string const line =
        "the lock " + lock + " is refused: another user's file (uid 65534): the agent does not start";
    for (int start = 0; start < 2; ++start) {
        hvx::testing::test_process refused({CADRO_AGENT_PROGRAM, "--run"},
                                           root() / ("refused-" + std::to_string(start) + ".out"));
        bool const said = refused.wait_for_output("CadroAgent: " + line + "\n");
        if (!said) refused.kill(SIGKILL);
        EXPECT_TRUE(said) << refused.output();
        EXPECT_EQ(refused.wait(), 1) << refused.output();
    }
    EXPECT_EQ(count(agent_log(), line), 2);
    EXPECT_EQ(files_in(agent_log().parent_path()), std::set<std::string>{"CadroBackEndLogs.log"});
    EXPECT_EQ(count(updater_log(), session_starts()), 0) << "an agent made its link to the updater";
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
}

TEST_F(agent_process, the_updater_refuses_an_agent_that_is_not_the_program_the_table_names) {
    write_programs(CADRO_UPDATER_PROGRAM, "/bin/true");
    start_updater();
    start_agent();
    ASSERT_TRUE(eventually([&] {
        return count(updater_log(), "[XPC security] SecCodeCheckValidity error [13]") == 1;
    }));
    EXPECT_EQ(count(updater_log(), session_starts()), 0);
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
}

TEST_F(agent_process, the_agent_refuses_an_updater_that_is_not_the_program_the_table_names) {
    write_programs("/bin/true", CADRO_AGENT_PROGRAM);
    start_updater();
    start_agent();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_EQ(count(agent_log(), "[XPC security] SecCodeCheckValidity error [13]"), 1);
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
}

TEST_F(agent_process, decrypting_the_settings_writes_private_new_files_and_never_overwrites) {
    auto out = root() / "export";
    process first;
    first.start({CADRO_AGENT_PROGRAM, "--decrypt-settings", out.string()});
    EXPECT_EQ(first.wait(), 0);
    auto const exported = out / "backend-settings.json";
    ASSERT_TRUE(std::filesystem::exists(exported));
    EXPECT_EQ(std::filesystem::status(exported).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (geteuid() == 0) {
        EXPECT_TRUE(std::filesystem::exists(out / "setup-settings.json"));
    }
    hvx::testing::write_file(out / "marker", "x");
    process second;
    second.start({CADRO_AGENT_PROGRAM, "--decrypt-settings", out.string()});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_TRUE(std::filesystem::exists(out / "marker"));
}

// A user may decrypt their own settings and copy the clear admin-policy.json,
// but never the administrator's encrypted setup-settings, even when every file
// is theirs to read: the one difference is that they are not root.
TEST_F(agent_process, decrypting_as_a_user_exports_their_settings_and_the_policy_but_never_the_setup_settings) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as another user";
    uid_t const nobody = 65534;
    std::string user_text = "{\"language\": \"user's own\"}";
    std::string admin_text = "{\"autostart\": \"administrator's\"}";
    std::string const user_plain = user_text;
    std::string const admin_plain = admin_text;
    std::string const policy = "{\"ota_fw_update\": false}";
    ASSERT_TRUE(hvx::util::keychain::encrypt_settings_text(user_text));
    ASSERT_TRUE(hvx::util::keychain::encrypt_settings_text(admin_text));
    hvx::testing::write_file(user() / "cadro" / "backend-settings", user_text);
    hvx::testing::write_file(local() / "cadro" / "Setup" / "setup-settings", admin_text);
    hvx::testing::write_file(local() / "cadro" / "Administration" / "admin-policy.json", policy);
    auto const program = program_for(nobody);
    ASSERT_FALSE(program.empty());
    // The machine's folders and files stay root's, as an installation leaves them: root takes
    // the administrator's settings only from there, and the user reads the policy there.
    for (auto const& machines : {root(), local(), local() / "cadro", local() / "cadro" / "Setup",
                                 local() / "cadro" / "Setup" / "setup-settings", local() / "cadro" / "Administration",
                                 local() / "cadro" / "Administration" / "admin-policy.json"}) {
        ASSERT_EQ(::lchown(machines.c_str(), 0, 0), 0) << machines;
        ASSERT_EQ(::chmod(machines.c_str(), std::filesystem::is_directory(machines) ? 0755 : 0644), 0) << machines;
    }
    auto const outs = root() / "exports";
    std::filesystem::create_directory(outs);
    ASSERT_EQ(::chown(outs.c_str(), nobody, nobody), 0);

    auto const as_user = outs / "export-user";
    EXPECT_EQ(run_as(nobody, {program.string(), "--decrypt-settings", as_user.string()}, outs / "user.out"), 0)
        << hvx::testing::read_file(outs / "user.out");
    EXPECT_EQ(hvx::testing::read_file(as_user / "backend-settings.json"), user_plain);
    EXPECT_FALSE(std::filesystem::exists(as_user / "setup-settings.json"));
    EXPECT_EQ(hvx::testing::read_file(as_user / "admin-policy.json"), policy);
    EXPECT_NE(hvx::testing::read_file(outs / "user.out")
                  .find("The administrator's setup-settings are decrypted only for root"),
              std::string::npos);

    auto const as_root = root() / "export-root";
    process root_export;
    root_export.start({CADRO_AGENT_PROGRAM, "--decrypt-settings", as_root.string()});
    EXPECT_EQ(root_export.wait(), 0);
    EXPECT_EQ(hvx::testing::read_file(as_root / "backend-settings.json"), user_plain);
    EXPECT_EQ(hvx::testing::read_file(as_root / "setup-settings.json"), admin_plain);
    EXPECT_EQ(hvx::testing::read_file(as_root / "admin-policy.json"), policy);
}

// A policy the user cannot read is not copied, and the export says it failed.
TEST_F(agent_process, a_policy_the_user_cannot_read_fails_the_users_export) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as another user";
    uid_t const nobody = 65534;
    hvx::testing::write_file(local() / "cadro" / "Administration" / "admin-policy.json", "{}");
    auto const program = program_for(nobody);
    ASSERT_FALSE(program.empty());
    auto const policy = local() / "cadro" / "Administration" / "admin-policy.json";
    ASSERT_EQ(::chown(policy.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(policy.c_str(), 0600), 0);
    auto const as_user = root() / "export-user";
    int const status =
        run_as(nobody, {program.string(), "--decrypt-settings", as_user.string()}, root() / "user.out");
    EXPECT_EQ(status, 1) << hvx::testing::read_file(root() / "user.out");
    EXPECT_TRUE(std::filesystem::exists(as_user / "backend-settings.json"));
    EXPECT_FALSE(std::filesystem::exists(as_user / "admin-policy.json"));
}

// --- clients and input that do not play by the rules -------------------------

// Whether the process is stopped, as /proc shows it: a stop signal takes
// effect a moment after it is sent.
bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto const end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

// Writes the text again and again without reading until the agent has taken
// nothing for a second, or the limit is up; the bytes written.
std::size_t write_until_refused(std::filesystem::path const& path, int& fd, std::string const& text,
                                std::chrono::seconds limit) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    std::size_t written = 0;
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0) break;  // a second without room: the agent reads no more
    }
    return written;
}

class agent_under_attack : public agent_process {
protected:
    // The user interfaces: this test program and, as the second identity, the given one.
    void write_ui_programs(std::string const& second_ui, std::string const& agent_program = CADRO_AGENT_PROGRAM,
                           std::string const& updater_program = CADRO_UPDATER_PROGRAM) {
        auto table = local() / "cadro" / "programs.json";
        std::filesystem::remove(table);
        hvx::testing::write_file(table, std::string("{\"programs\": {\"com.harvenix.cadro.updater\": {\"path\": \"") +
                                            updater_program + "\"}, \"com.harvenix.cadro.agent\": {\"path\": \"" +
                                            agent_program +
                                            "\"}, \"com.harvenix.cadro.helper.Renderer\": {\"path\": \"" +
                                            self_executable() +
                                            "\"}, \"com.harvenix.orrindel.helper.Renderer\": {\"path\": \"" +
                                            second_ui + "\"}}}");
        ::chmod(table.c_str(), 0644);
    }
    // What the intruder printed once it reports the end of its connection.
    static std::string wait_for_end(std::filesystem::path const& output) {
        eventually([&] {
            auto text = hvx::testing::read_file(output);
            return text.find("closed\n") != std::string::npos || text.find("open\n") != std::string::npos;
        }, 20s);
        return hvx::testing::read_file(output);
    }
};

// A process connects, forks and becomes a listed user interface while its
// child keeps the socket. The agent is stopped meanwhile, as a busy agent may
// be, so the check at accept finds the listed program; the child's request is
// checked against the child and never answered.
TEST_F(agent_under_attack, a_client_that_hands_its_connection_to_a_child_is_refused_at_its_first_read) {
    write_ui_programs("/usr/bin/sleep");
    start_both();
    agent.signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return stopped(agent.pid); }));
    auto const output = root() / "intruder.out";
    hvx::testing::test_process intruder(
        {CADRO_HOSTILE_PEER, "stream", socket_file().string(), "/usr/bin/sleep", request(Message::GET, "/routes", "attack") + "\n"},
        output);
    ASSERT_TRUE(intruder.wait_for_output("sent\n"));
    agent.signal(SIGCONT);
    auto const said = wait_for_end(output);
    EXPECT_TRUE(said.ends_with("closed\n")) << said;
    EXPECT_EQ(said.find("answered"), std::string::npos) << said;
    EXPECT_TRUE(eventually([&] { return count(agent_log(), "[Socket security] client signature invalid") == 1; }));
    intruder.kill(SIGKILL);

    // A real user interface is served as before.
    client ui(socket_file());
    EXPECT_EQ(ui.read().path(), "/");
    ui.write(request(Message::GET, "/routes", "after"));
    EXPECT_EQ(ui.read().msg_id(), "after");
}

// The same for an agent of another user and an intruder of that user.
TEST_F(agent_under_attack, a_client_that_hands_its_connection_to_a_child_is_refused_for_another_user_too) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the agent and the intruder as another user";
    uid_t const nobody = 65534;
    // The user runs copies of the agent and the intruder, and its agent checks the updater by
    // a copy's file: the build folder may be closed to it.
    ::chmod(root().c_str(), 0755);
    std::string why;
    std::vector<std::filesystem::path> copies;
    for (const char* program : {CADRO_AGENT_PROGRAM, CADRO_HOSTILE_PEER, CADRO_UPDATER_PROGRAM}) {
        copies.push_back(hvx::testing::copy_for_any_user(program, root() / "any-user", why));
        if (copies.back().empty()) GTEST_SKIP() << "uid 65534 cannot run " << program << ": " << why;
    }
    auto const& users_agent = copies[0];
    auto const& users_intruder = copies[1];
    write_ui_programs("/usr/bin/sleep", users_agent.string(), copies[2].string());
    // The agent's own folders are the user's; the program table's stay root's.
    for (auto const& folder : {user(), local() / "cadro" / "Settings", keys()}) {
        std::filesystem::create_directories(folder);
        for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    }
    start_updater(copies[2].string());
    hvx::testing::test_process user_agent({users_agent.string(), "--run"}, root() / "agent.out",
                                          hvx::testing::test_process::start_as{nobody});
    // The socket's file comes only once the agent listens; the intruder connects once, so the
    // agent must listen before it stops.
    auto const listening = [&] { return std::filesystem::is_socket(socket_file()); };
    ASSERT_TRUE(eventually(listening, 20s)) << hvx::testing::read_file(root() / "agent.out");
    user_agent.kill(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return stopped(user_agent.pid()); }));
    auto const output = root() / "intruder.out";
    hvx::testing::test_process intruder({users_intruder.string(), "stream", socket_file().string(), "/usr/bin/sleep",
                                         request(Message::GET, "/routes", "attack") + "\n"},
                                        output, hvx::testing::test_process::start_as{nobody});
    ASSERT_TRUE(eventually([&] { return hvx::testing::read_file(output).find("sent\n") != std::string::npos; }))
        << hvx::testing::read_file(output);
    user_agent.kill(SIGCONT);
    auto const said = wait_for_end(output);
    EXPECT_TRUE(said.ends_with("closed\n")) << said;
    EXPECT_EQ(said.find("answered"), std::string::npos) << said;
    EXPECT_TRUE(eventually([&] { return count(agent_log(), "[Socket security] client signature invalid") == 1; }));
}

// A client that writes GET "/routes" without end and never reads: the agent
// stops reading from it, stays within a bound of memory, and the next client
// is served at once.
TEST_F(agent_under_attack, a_client_that_never_reads_holds_no_more_than_a_bound_and_the_next_is_served) {
    start_both();
    {
        client probe(socket_file());
        probe.read();
        probe.write(request(Message::GET, "/routes", "warm"));
        ASSERT_EQ(probe.read().msg_id(), "warm");
    }
    long const before = resident_kb(agent.pid);
    ASSERT_GT(before, 0);
    std::string burst;
    for (int i = 0; i < 64; ++i) burst += request(Message::GET, "/routes", "r") + "\n";
    int fd = -1;
    std::size_t const written = write_until_refused(socket_file(), fd, burst, 30s);
    long const after = resident_kb(agent.pid);
    EXPECT_GT(written, 0u);
    // The bounds: 256 requests in flight and 4 MiB of unsent answers, far below this.
    EXPECT_LT(after - before, 128 * 1024) << "grew from " << before << " kB to " << after << " kB";

    client next(socket_file());
    EXPECT_EQ(next.read().path(), "/");
    next.write(request(Message::GET, "/routes", "next"));
    EXPECT_EQ(next.read().msg_id(), "next");
    ::close(fd);
}

// 15 MiB that are no message: the answer echoes a few hundred bytes of it.
TEST_F(agent_under_attack, a_fifteen_mib_invalid_message_is_answered_in_a_few_hundred_bytes) {
    start_both();
    client ui(socket_file());
    ui.read();
    ui.write(std::string(15 * 1024 * 1024, 'x') + "}\n\n");
    auto const answer = ui.read_message(30s);
    EXPECT_LT(answer.size(), 600u);
    Message invalid;
    ASSERT_TRUE(hvx::util::protobuf::from_json_text(answer, invalid, true)) << answer.substr(0, 200);
    EXPECT_EQ(invalid.path(), "INVALID_MESSAGE_RECEIVED");
    EXPECT_EQ(invalid.result().what(), std::string(253, 'x') + "\u2026");
    ui.write(request(Message::GET, "/routes", "after"));
    EXPECT_EQ(ui.read().msg_id(), "after");
}

// A device bus whose emulator end sends a line nested 60,000 deep, and a
// features file with a line of 100 KB: both are refused with a log line and
// the agent serves as usual.
TEST_F(agent_under_attack, a_deep_bus_line_and_an_overlong_feature_line_are_refused_and_the_agent_runs) {
    hvx::testing::write_file(local() / "cadro-features.cfg",
                             "test_routes_enabled = true\n" + std::string(100 * 1024, 'f') + " = on\n");
    // The emulator's end of the bus: a hello, the deep line, then an empty ok for every request.
    auto const bus = root() / "bus.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, bus.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::atomic<bool> done{false};
    std::thread emulator([&] {
        int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        std::string const deep = std::string(60000, '[') + std::string(60000, ']');
        std::string const lines = std::string("{\"event\":\"hello\",\"protocol\":1,\"devices\":[]}\n") +
                                  "{\"event\":\"arrival\",\"device\":{\"id\":\"d\",\"kind\":\"hid\",\"properties\":{\"x\":" +
                                  deep + "}}}\n";
        ::send(peer, lines.data(), lines.size(), MSG_NOSIGNAL);
        std::string buffer;
        while (!done) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (auto at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n')) {
                auto number = nlohmann::json::parse(buffer.substr(0, at), nullptr, false).value("req", 0);
                buffer.erase(0, at + 1);
                std::string const answer = "{\"re\":" + std::to_string(number) + ",\"status\":\"ok\",\"data\":{}}\n";
                ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        ::close(peer);
    });
    ::setenv("CADRO_DEVICE_BUS", bus.c_str(), 1);
    start_both();
    ::unsetenv("CADRO_DEVICE_BUS");

    std::string const line_start = "{\"event\":\"arrival\",\"device\":{\"id\":\"d\",\"kind\":\"hid\",\"properties\":{\"x\":";
    EXPECT_TRUE(eventually([&] {
        return count(agent_log(), "[Device bus] malformed message ignored (nested deeper than 32 levels): " +
                                      (line_start + std::string(200, '[')).substr(0, 200)) == 1;
    })) << "the line is logged cut to 200 bytes";
    EXPECT_TRUE(eventually([&] { return count(agent_log(), "Feature flag line 2 ignored: 102405 bytes, more than 4096") == 1; }));
    client ui(socket_file());
    ui.read();
    ui.write(request(Message::GET, "/routes", "alive"));
    EXPECT_EQ(ui.read().msg_id(), "alive");
    done = true;
    emulator.join();
    ::close(listener);
}

// A stray comma in settings.json costs no setting: the file is kept aside.
TEST_F(agent_under_attack, an_unreadable_settings_json_is_kept_aside) {
    auto const settings = local() / "cadro" / "Settings" / "settings.json";
    std::string const broken = "{\n  \"language\": \"de-DE\",\n}";
    hvx::testing::write_file(settings, broken);
    start_both();
    auto const kept = local() / "cadro" / "Settings" / "settings.json.bad";
    ASSERT_TRUE(eventually([&] { return hvx::testing::read_file(kept) == broken; }));
    EXPECT_TRUE(eventually([&] {
        auto m = messages(agent_log());
        return std::any_of(m.begin(), m.end(), [](auto const& l) {
            return l.starts_with("Critical error while reading the settings file from disk: ");
        });
    }));
}

}  // namespace
