// The real CadroUpdater and CadroAgent under a temporary CADRO_ROOT, talked to
// through the agent's real socket by this test process, which the program
// table names as the user interface.
#include "common/testing/cadro_root_test.h"
#include "common/ipc/protobuf_json.h"
#include "proto/hvx/protocol/message.pb.h"
#include "proto/hvx/protocol/util.pb.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::testing::eventually;
using namespace std::chrono_literals;

struct process {
    pid_t pid = 0;
    int status = -1;

    void start(std::vector<std::string> const& argv) {
        std::vector<char*> args;
        for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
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
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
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
                                            self_executable() + "\"}}}");
        std::filesystem::permissions(table, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    std::filesystem::path service() const { return root() / "run" / "com.harvenix.cadro.updater"; }
    std::filesystem::path socket_file() const { return user() / "cadro" / "tessle15"; }
    std::filesystem::path agent_log() const { return user() / "cadro" / "CadroAgentLogs" / "CadroBackEndLogs.log"; }
    std::filesystem::path updater_log() const {
        return local() / "cadro" / "CadroUpdaterLogs" / "CadroUpdaterLogs.log";
    }

    void start_updater() {
        updater.start({CADRO_UPDATER_PROGRAM});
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
    static std::ptrdiff_t index_of(std::vector<std::string> const& lines, std::string const& prefix) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].starts_with(prefix)) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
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

TEST_F(agent_process, registers_with_the_updater_before_its_socket_appears) {
    start_both();
    // The log writer runs on its own thread: wait until the lines are on disk.
    ASSERT_TRUE(eventually([&] {
        return index_of(messages(agent_log()), "[Socket server] socket folder made private") >= 0 &&
               count(updater_log(), "Session [0] starts") >= 1;
    }));
    auto lines = messages(agent_log());
    auto asked = index_of(lines, "[Endpoint IPC] proxy received: updater GET /internal/remote_routes");
    auto done = index_of(lines, "[Endpoint IPC] Done with remote initialization.");
    auto socket = index_of(lines, "[Socket server] socket folder made private");
    ASSERT_GE(asked, 0);
    EXPECT_LT(asked, done);
    EXPECT_LT(done, socket);
    EXPECT_EQ(count(updater_log(), "Session [0] starts"), 1);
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
    EXPECT_EQ(invalid.result().what(), "this is no message}\n\n");
    ui.write(request(Message::GET, "/routes", "3"));
    EXPECT_EQ(ui.read().msg_id(), "3");
    ASSERT_TRUE(eventually([&] { return count(agent_log(), "Request ([GET /nope]) failed with fffffffd: No handler") == 1; }));
    EXPECT_TRUE(eventually([&] {
        return count(agent_log(),
                     "Request ([GET /internal/elevated/test/echo]) failed with fffffff6: Client tried to use internal API") == 1;
    }));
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

TEST_F(agent_process, forwards_to_the_updater_and_maps_the_reply_back_to_the_clients_id) {
    start_both();
    client ui(socket_file());
    ui.read();
    hvx::protocol::util::StringValue ping;
    ping.set_value("ping");
    ui.write(request(Message::GET, "/device_monitor/test/echo", "ui-7", &ping));
    auto reply = ui.read();
    EXPECT_EQ(reply.msg_id(), "ui-7");
    EXPECT_EQ(reply.result().code(), Result::SUCCESS);
    hvx::protocol::util::StringValue pong;
    ASSERT_TRUE(reply.payload().UnpackTo(&pong));
    EXPECT_EQ(pong.value(), "ping");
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

TEST_F(agent_process, the_updater_refuses_an_agent_that_is_not_the_program_the_table_names) {
    write_programs(CADRO_UPDATER_PROGRAM, "/bin/true");
    start_updater();
    start_agent();
    ASSERT_TRUE(eventually([&] {
        return count(updater_log(), "[XPC security] SecCodeCheckValidity error [13]") == 1;
    }));
    EXPECT_EQ(count(updater_log(), "Session [0] starts"), 0);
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

}  // namespace
