// The real CadroUpdater against local processes that are not the agent: one
// that hands its connection to a child after turning into the listed agent,
// thousands of connections that never send, and connections enough to use up
// the updater's descriptors. The updater answers none of them, keeps its log
// short and serves the real agent meanwhile.
#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hvx::testing::eventually;
using hvx::testing::test_process;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;
const std::string attack = R"({"verb": "GET", "path": "/internal/remote_routes", "msgId": "attack"})";
const std::string registration = R"({"verb": "GET", "path": "/internal/remote_routes", "msgId": "agent"})";

// A process of the user that connects count times to the service and keeps
// every connection, silent; "ready" once all are made (or refused).
class silent_holder {
public:
    silent_holder(uid_t uid, std::filesystem::path const& service, int count) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            rlimit limit{static_cast<rlim_t>(count) + 64, static_cast<rlim_t>(count) + 64};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
            if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(126);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, service.c_str(), sizeof address.sun_path - 1);
            for (int i = 0; i < count; ++i) {
                int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
                timeval wait{2, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            }
            [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        ready_ = ready[0];
    }
    ~silent_holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(ready_);
    }
    bool wait_ready(std::chrono::milliseconds limit = 60s) {
        pollfd p{ready_, POLLIN, 0};
        char c;
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::read(ready_, &c, 1) == 1;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
};

class hostile_peers : public hvx::testing::cadro_root_test {
protected:
    void write_programs(std::string const& agent) {
        auto table = local() / "cadro" / "programs.json";
        std::filesystem::remove(table);
        hvx::testing::write_file(table, "{\"programs\": {\"com.harvenix.cadro.agent\": {\"path\": \"" + agent +
                                            "\"}, \"com.harvenix.cadro.updater\": {\"path\": \"" +
                                            CADRO_UPDATER_PROGRAM + "\"}}}");
        ::chmod(table.c_str(), 0644);
    }
    // Lets processes of other users reach the service socket.
    void open_the_way() { ::chmod(root().c_str(), 0755); }

    std::filesystem::path service() const { return root() / "run" / "com.harvenix.cadro.updater"; }
    std::filesystem::path log() const { return local() / "cadro" / "CadroUpdaterLogs" / "CadroUpdaterLogs.log"; }
    std::vector<std::string> lines() const { return hvx::testing::log_messages(log()); }
    int count(std::string const& prefix) const {
        auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](auto const& l) { return l.starts_with(prefix); }));
    }

    void start_updater(rlim_t descriptors = 0) {
        updater_ = std::make_unique<test_process>(std::vector<std::string>{CADRO_UPDATER_PROGRAM}, root() / "updater.out",
                                                  test_process::start_as{::geteuid(), descriptors});
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(service()); }));
    }
    // The listed agent asks for the route table; what it printed.
    std::string run_agent() {
        test_process agent({CADRO_UPDATER_TEST_AGENT, "com.harvenix.cadro.updater", registration}, root() / "agent.out");
        agent.wait();
        return agent.output();
    }

    std::unique_ptr<test_process> updater_;
};

// A process connects, forks, and turns itself into the listed agent while its
// child keeps the socket and sends. Each message is checked against its own
// sender: the child's goes unanswered and ends the link.
TEST_F(hostile_peers, a_peer_that_hands_its_connection_to_a_child_is_refused_as_root_and_as_another_user) {
    write_programs("/usr/bin/sleep");
    open_the_way();
    start_updater();
    std::vector<uid_t> users{::geteuid()};
    // Another user runs its own copy of the peer: the build folder may be closed to it.
    std::filesystem::path users_peer;
    if (::geteuid() == 0) {
        std::string why;
        users_peer = hvx::testing::copy_for_any_user(CADRO_HOSTILE_PEER, root() / "any-user", why);
        if (users_peer.empty()) GTEST_SKIP() << "uid 65534 cannot run the peer: " << why;
        users.push_back(nobody);
    }
    int refusals = 0;
    for (uid_t uid : users) {
        SCOPED_TRACE("as user " + std::to_string(uid));
        auto output = root() / ("intruder-" + std::to_string(uid) + ".out");
        std::string const peer = uid == ::geteuid() ? std::string(CADRO_HOSTILE_PEER) : users_peer.string();
        test_process intruder({peer, "packet", service().string(), "/usr/bin/sleep", attack}, output,
                              test_process::start_as{uid});
        ASSERT_TRUE(eventually([&] { return hvx::testing::read_file(output).find("closed\n") != std::string::npos; }))
            << hvx::testing::read_file(output);
        EXPECT_EQ(hvx::testing::read_file(output), "sent\nclosed\n");
        ++refusals;
        EXPECT_TRUE(eventually([&] { return count("[XPC security] SecCodeCheckValidity error [13]") == refusals; }));
        EXPECT_EQ(count("Session [" + std::to_string(uid) + "] starts"), 0);
    }
    if (users.size() == 1) std::printf("as another user: not run, only root can start a process of another user\n");

    // The same updater answers the agent the table names.
    write_programs(CADRO_UPDATER_TEST_AGENT);
    EXPECT_NE(run_agent().find("\"msgId\": \"agent\""), std::string::npos);
}

// Three thousand connections of another user that never send: the user gets
// a handful of places, each closed when its deadline passes, one log line for
// the refused rest, and the agent is served meanwhile.
TEST_F(hostile_peers, three_thousand_silent_connections_leave_the_updater_serving_and_quiet) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the connections as another user";
    write_programs(CADRO_UPDATER_TEST_AGENT);
    open_the_way();
    start_updater();
    silent_holder holder(nobody, service(), 3000);
    ASSERT_TRUE(holder.wait_ready());
    EXPECT_NE(run_agent().find("\"msgId\": \"agent\""), std::string::npos);
    // Sixteen silent ones and the agent; a run slower than the deadline lets sixteen more in.
    // The updater may still be taking the silent ones from its backlog once the agent is answered.
    auto const limit_line = "[XPC server] user [65534] holds 16 connections, refusing more until one ends";
    EXPECT_TRUE(eventually([&] { return count("[XPC server] peer connected") >= 17 && count(limit_line) >= 1; }));
    auto const at_limit = count(limit_line);
    EXPECT_GE(at_limit, 1);
    EXPECT_LE(at_limit, 2);
    EXPECT_GE(count("[XPC server] peer connected"), 17);
    EXPECT_LE(count("[XPC server] peer connected"), 33);
    EXPECT_EQ(count("[XPC] accept failure"), 0);
    EXPECT_LT(lines().size(), 150u);
}

// With its descriptors used up, the updater pauses instead of trying to
// accept again at once: one log line for the spell, and it serves again once
// they are free.
TEST_F(hostile_peers, an_updater_out_of_descriptors_pauses_and_recovers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the connections as other users";
    write_programs(CADRO_UPDATER_TEST_AGENT);
    open_the_way();
    start_updater(64);
    {
        std::vector<std::unique_ptr<silent_holder>> holders;
        for (uid_t uid = nobody; uid > nobody - 5; --uid) {
            holders.push_back(std::make_unique<silent_holder>(uid, service(), 16));
            ASSERT_TRUE(holders.back()->wait_ready());
        }
        ASSERT_TRUE(eventually([&] { return count("[XPC] accept failure [Too many open files], trying again") >= 1; }));
    }
    // The holders are gone, their connections with them.
    EXPECT_NE(run_agent().find("\"msgId\": \"agent\""), std::string::npos);
    // One line a spell (a second when a deadline frees places that the queue then fills), never a flood.
    EXPECT_LE(count("[XPC] accept failure"), 2);
}

// A program of the user whose path holds line feeds and a line of its own asks the service: root's
// log names the refused program with its line feeds escaped, and no line of the log is the
// line the path carried.
TEST_F(hostile_peers, a_refused_program_whose_path_holds_a_line_of_its_own_adds_no_line_to_the_log) {
    write_programs(CADRO_UPDATER_TEST_AGENT);
    start_updater();
    std::string const forged = "* * * * * root id && echo evil";
    auto const folder = root() / ("d\n" + forged + "\n");
    std::filesystem::create_directories(folder);
    auto const program = folder / "p";
    std::filesystem::copy_file(CADRO_UPDATER_TEST_AGENT, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    test_process intruder({program.string(), "com.harvenix.cadro.updater", attack}, root() / "intruder.out");
    intruder.wait();
    EXPECT_EQ(intruder.output().find("\"msgId\": \"attack\""), std::string::npos) << intruder.output();
    auto const shown_path = root().string() + "/d\\n" + forged + "\\n/p";
    auto const refusal = [&] {
        auto const all = lines();
        return std::find_if(all.begin(), all.end(), [&](auto const& l) {
                   return l.starts_with("[XPC security] process [") && l.find(" runs " + shown_path + ", not ") != std::string::npos;
               }) != all.end();
    };
    EXPECT_TRUE(eventually(refusal)) << hvx::testing::read_file(log());

    std::stringstream text(hvx::testing::read_file(log()));
    for (std::string line; std::getline(text, line);) {
        EXPECT_NE(line, forged);
        EXPECT_FALSE(line.starts_with(forged)) << line;
        EXPECT_FALSE(line.starts_with("/p, not ")) << line;
    }
}

}  // namespace
