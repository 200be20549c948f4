// The agent's application and session cores in one process, with the
// updater's link, the API socket and the session events played by the test.
#include "agent/core/inactive_core.h"
#include "agent/core/main_app.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/tests/fake_ports.h"
#include "common/ipc/transport/api_socket.h"
#include "common/util/features.h"
#include "common/util/log_manager.h"
#include "common/testing/folder_events.h"
#include "common/util/main_runloop.h"
#include "platform/listening_socket.h"
#include "platform/session/fake_session_events.h"
#include "proto/hvx/protocol/util.pb.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using namespace hvx::ipc_testing;
using hvx::platform::session::event;
using hvx::protocol::Routes;

Routes updater_routes() {
    Routes routes;
    auto* autolaunch = routes.add_route();
    autolaunch->set_verb(Message::SET);
    autolaunch->set_path("/internal/elevated/autolaunch");
    auto* exit = routes.add_route();
    exit->set_verb(Message::BROADCAST);
    exit->set_path("/internal/elevated/fwu_mode/exit/notification");
    return routes;
}

// The services' starts and ends, made on the agent's thread and read on the test's.
class service_log {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

struct recorded_service : hvx::core_service {
    recorded_service(service_log& log, std::string name) : log_(log), name_(std::move(name)) { log_.add("+" + name_); }
    ~recorded_service() override { log_.add("-" + name_); }
    service_log& log_;
    std::string name_;
};

class agent : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs", true);
        hvx::util::main_runloop::create();
        hvx::features::create();
    }

    void TearDown() override {
        stop();
        hvx::features::release();
        hvx::util::main_runloop::release();
        log_.reset();
        cadro_root_test::TearDown();
    }

    hvx::agent_environment environment() {
        hvx::agent_environment env;
        env.updater_link = [this] {
            auto p = std::make_unique<tracked_link>(*this);
            link = p.get();
            return p;
        };
        env.active.api_socket = [this](std::filesystem::path const& path, std::vector<std::string> const& ids,
                                       std::string const& team) {
            socket_path = path;
            socket_team = team;
            auto p = std::make_unique<fake_server_port>();
            socket = p.get();
            return p;
        };
        env.active.networking = [this] { return std::make_unique<recorded_service>(services, "networking"); };
        env.active.foreground_app_watcher = [this] { return std::make_unique<recorded_service>(services, "watcher"); };
        env.active.crash_handler = [this] { return std::make_unique<recorded_service>(services, "crash"); };
        env.active.master = [this] { return std::make_unique<recorded_service>(services, "master"); };
        return env;
    }

    void start() {
        app = std::make_unique<hvx::main_app>(environment());
        runner = std::thread([this] { app->run({"CadroAgent", "--run"}); });
        ASSERT_TRUE(eventually([this] { return link != nullptr; }));
    }

    // Also for a run that made no link (it left the name, or it still waits for it, when a test
    // failed before the link came), or one whose link is not connected yet (it came just as the
    // test failed): its loop, stopped now, never runs.
    // A run that has ended by itself has let go of its link, or destroyed it.
    void stop() {
        if (!runner.joinable()) return;
        bool closed = false;
        {
            std::lock_guard lock(link_mutex);
            if (auto* l = link.load()) closed = l->close();
        }
        if (!closed) hvx::util::main_runloop::instance()->stop();
        runner.join();
        app.reset();
    }

    // Waits for the agent's nth message to the updater (from 0) and decodes it.
    Message to_updater(std::size_t n) {
        EXPECT_TRUE(link.load()->wait_sent(n + 1)) << "message " << n << " never came";
        auto sent = link.load()->sent();
        return n < sent.size() ? decode_sent(sent[n]) : Message();
    }
    std::size_t sent_count() { return link.load()->sent().size(); }

    void answer_registration() {
        auto answer = make_message(Message::GET, hvx::router::paths::remote_routes, updater_routes());
        answer.set_origin("updater");
        answer.mutable_result()->set_code(Result::SUCCESS);
        link.load()->observer()->on_data(wire(answer));
    }

    void on_main(std::function<void()> f) {
        std::promise<void> done;
        hvx::util::main_runloop::instance()->post([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    void drain() { on_main([] {}); }

    bool active() {
        return eventually([this] { return socket != nullptr && socket.load()->starts == 1; });
    }

    int count(std::string const& text) {
        int n = 0;
        for (auto const& m : log_->messages()) n += m == text ? 1 : 0;
        return n;
    }

    // The updater's link, known to the test until the agent destroys it.
    class tracked_link : public fake_client_port {
    public:
        explicit tracked_link(agent& test) : test_(test) {}
        ~tracked_link() override {
            std::lock_guard lock(test_.link_mutex);
            test_.link = nullptr;
        }

    private:
        agent& test_;
    };

    std::unique_ptr<hvx::testing::log_capture> log_;
    hvx::platform::session::fake_session_events session;
    std::unique_ptr<hvx::main_app> app;
    std::thread runner;
    // Made on the agent's thread; the test's thread waits for them.
    std::mutex link_mutex;
    std::atomic<fake_client_port*> link{nullptr};
    std::atomic<fake_server_port*> socket{nullptr};
    std::filesystem::path socket_path;
    std::string socket_team;
    service_log services;
};

TEST_F(agent, registers_then_serves_the_user_interface_and_forwards_to_the_updater) {
    start();
    auto registration = to_updater(0);
    EXPECT_EQ(registration.verb(), Message::GET);
    EXPECT_EQ(registration.path(), "/internal/remote_routes");
    answer_registration();
    ASSERT_TRUE(active());
    EXPECT_EQ(services.entries(), (std::vector<std::string>{"+networking", "+watcher", "+crash", "+master"}));
    EXPECT_EQ(socket_path, root() / "user" / "cadro" / "tessle15");
    EXPECT_EQ(socket_team, "K7M2RT9XNB");

    auto subscribe = to_updater(1);
    EXPECT_EQ(subscribe.verb(), Message::SUBSCRIBE);
    EXPECT_EQ(subscribe.path(), "/internal/elevated/fwu_mode/exit/notification");
    auto autolaunch = to_updater(2);
    EXPECT_EQ(autolaunch.path(), "/internal/elevated/autolaunch");
    EXPECT_EQ(autolaunch.msg_id(), "1");
    hvx::protocol::util::BoolValue value;
    ASSERT_TRUE(autolaunch.payload().UnpackTo(&value));
    EXPECT_TRUE(value.value());

    auto ui = socket.load()->open(0);
    auto listing = make_message(Message::GET, "/routes");
    listing.set_msg_id("42");
    socket.load()->data(ui, wire(listing) + "\n");
    ASSERT_TRUE(socket.load()->wait_sent(ui, 2));
    auto answer = decode_sent(socket.load()->sent_to(ui)[1]);
    EXPECT_EQ(answer.msg_id(), "42");
    EXPECT_EQ(answer.result().code(), Result::SUCCESS);
    socket.load()->close(ui);
}

TEST_F(agent, a_user_switch_shuts_the_session_down_and_registers_again_on_return) {
    start();
    to_updater(0);
    answer_registration();
    ASSERT_TRUE(active());
    to_updater(2);
    session.fire(event::session_inactive);
    auto stop = to_updater(3);
    EXPECT_EQ(stop.path(), "/internal/session_stop");
    EXPECT_EQ(services.entries(), (std::vector<std::string>{"+networking", "+watcher", "+crash", "+master", "-master",
                                                  "-crash", "-watcher", "-networking"}));
    drain();
    EXPECT_EQ(sent_count(), 4u) << "off the console: no registration";
    session.fire(event::session_active);
    EXPECT_EQ(to_updater(4).path(), "/internal/remote_routes");
}

TEST_F(agent, a_session_end_is_told_once_and_later_events_are_skipped) {
    start();
    to_updater(0);
    answer_registration();
    ASSERT_TRUE(active());
    to_updater(2);
    session.fire(event::session_end);
    EXPECT_EQ(to_updater(3).path(), "/internal/session_end");
    session.fire(event::sleep);
    session.fire(event::session_inactive);
    session.fire(event::session_active);
    drain();
    drain();
    EXPECT_EQ(sent_count(), 4u);
    EXPECT_EQ(count("Skipping suspend event, state [3]"), 1);
    EXPECT_EQ(count("Skipping disconnect event, state [3]"), 1);
    EXPECT_EQ(count("Unexpected connect event, state [3]"), 1);
}

TEST_F(agent, sleep_and_wake_suspend_and_resume_device_detection) {
    start();
    to_updater(0);
    answer_registration();
    ASSERT_TRUE(active());
    std::vector<std::string> heard;
    std::mutex heard_mutex;
    on_main([&] {
        for (auto const* path : {"/internal/device_detection_suspend", "/internal/device_detection_resume"}) {
            hvx::router::router::instance()->add_handler(false, this, Message::SUBSCRIBE, path,
                                                         [&](std::shared_ptr<hvx::router::request> r) {
                                                             std::lock_guard guard(heard_mutex);
                                                             heard.push_back(r->path());
                                                             return r->complete_success();
                                                         }, nullptr);
        }
    });
    session.fire(event::wake);   // no sleep before it: dropped
    session.fire(event::sleep);
    session.fire(event::sleep);  // repeated: dropped
    session.fire(event::wake);
    drain();
    drain();
    std::lock_guard guard(heard_mutex);
    EXPECT_EQ(heard, (std::vector<std::string>{"/internal/device_detection_suspend",
                                               "/internal/device_detection_resume"}));
    on_main([&] { hvx::router::router::instance()->remove_handlers(this); });
}

TEST_F(agent, a_confirmation_after_the_session_left_is_refused_with_a_stop) {
    start();
    to_updater(0);
    session.fire(event::session_inactive);
    drain();
    drain();
    answer_registration();
    EXPECT_EQ(to_updater(1).path(), "/internal/session_stop");
    drain();
    EXPECT_EQ(socket.load(), nullptr);
}

TEST_F(agent, a_lost_link_ends_the_run_with_the_teardown_in_order) {
    start();
    to_updater(0);
    answer_registration();
    ASSERT_TRUE(active());
    stop();
    std::vector<std::string> wanted = {"[Endpoint IPC] port is closed", "Main run loop stopped", "shutting down...",
                                       "shut down completed...", "Exiting main_app::run"};
    std::vector<std::string> seen;
    for (auto const& m : log_->messages()) {
        if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) seen.push_back(m);
    }
    EXPECT_EQ(seen, wanted);
}

// An active session that cannot start (what its start asks for is refused and nothing waits for
// it) ends the run once the session's start is torn down: the run throws the reason on, so that
// the program's main ends with "CadroAgent: cannot go on: <reason>" and status 1 (guarded_main),
// for its unit and whoever looks, not with status 0 and nothing said.
TEST_F(agent, an_active_session_that_cannot_start_ends_the_run_with_its_reason_after_the_teardown) {
    auto env = environment();
    env.active.api_socket = [](std::filesystem::path const&, std::vector<std::string> const&,
                               std::string const&) -> std::unique_ptr<hvx::ipc::server_port> {
        throw std::system_error(EAGAIN, std::generic_category(), "the API socket's thread");
    };
    std::atomic<bool> ended{false};
    std::string thrown;
    int status = -1;
    app = std::make_unique<hvx::main_app>(std::move(env));
    runner = std::thread([&] {
        try {
            status = app->run({"CadroAgent", "--run"});
        } catch (std::system_error const& e) {
            thrown = e.what();
        }
        ended = true;
    });
    ASSERT_TRUE(eventually([this] { return link != nullptr && link.load()->observer() != nullptr; }));
    to_updater(0);
    answer_registration();
    bool const over = eventually([&] { return ended.load(); });
    stop();
    ASSERT_TRUE(over) << "the agent ran on without its session";
    std::string const reason = "the API socket's thread: Resource temporarily unavailable";
    EXPECT_EQ(thrown, reason) << "the run ended with status " << status;
    auto const lines = log_->messages();
    auto const failed = std::find(lines.begin(), lines.end(), "The active session cannot start: " + reason);
    EXPECT_NE(failed, lines.end());
    EXPECT_NE(std::find(failed, lines.end(), "Exiting main_app::run"), lines.end()) << "not torn down first";
    EXPECT_EQ(services.entries(), (std::vector<std::string>{"+networking", "-networking"}));
}

TEST_F(agent, without_a_link_to_the_updater_the_agent_does_not_start) {
    auto env = environment();
    env.updater_link = [] { return std::unique_ptr<hvx::ipc::client_port>(); };
    hvx::main_app(std::move(env)).run({});
    EXPECT_EQ(count("No link to the updater: the agent does not start"), 1);
}

// The lines name the desktop's notifications, whatever the source of the events.
TEST_F(agent, session_events_are_logged_under_the_notifications_they_stand_for) {
    start();
    to_updater(0);
    answer_registration();
    ASSERT_TRUE(active());
    session.fire(event::session_inactive);
    session.fire(event::session_active);
    session.fire(event::session_end);
    drain();
    drain();
    std::vector<std::string> const wanted = {
        "received NSWorkspaceSessionDidResignActiveNotification event",
        "Received fast user switch disconnect event...",
        "received NSWorkspaceSessionDidBecomeActiveNotification event",
        "Received fast user switch connect event...",
        "received NSWorkspaceWillPowerOffNotification event",
        "Received session end event...",
    };
    std::vector<std::string> seen;
    for (auto const& m : log_->messages()) {
        if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) seen.push_back(m);
    }
    EXPECT_EQ(seen, wanted);
}

// An updater that does not answer the registration (hung, stopped) keeps the agent waiting: once
// the wait has lasted a watchdog period the log says so, and says it again when the answer comes.
TEST_F(agent, a_registration_the_updater_does_not_answer_is_told_and_so_is_its_late_answer) {
    hvx::features::release();
    hvx::testing::write_file(local() / "cadro-features.cfg", "router_watchdog_period_ms = 300\n");
    hvx::features::create();
    start();
    EXPECT_EQ(to_updater(0).path(), hvx::router::paths::remote_routes);
    std::string const waiting = "[inactive core] the updater has not answered the registration in 300 ms: waiting for it";
    ASSERT_TRUE(eventually([&] { return count(waiting) == 1; }));
    answer_registration();
    ASSERT_TRUE(active());
    std::string const answered = "[inactive core] the updater answered the registration after ";
    auto const lines = log_->messages();
    auto const told = std::find(lines.begin(), lines.end(), waiting);
    auto const after = std::find_if(told, lines.end(), [&](auto const& m) { return m.starts_with(answered); });
    EXPECT_NE(after, lines.end()) << "the answer that ended the wait is told";
    EXPECT_EQ(count(waiting), 1);
}

// The flag sets the watchdog's period: a request forwarded to the updater and never
// answered is reported at the second pass after it was sent, never before one period.
TEST_F(agent, the_watchdog_period_comes_from_its_feature_flag) {
    hvx::features::release();
    hvx::testing::write_file(local() / "cadro-features.cfg", "router_watchdog_period_ms = 300\n");
    hvx::features::create();
    start();
    to_updater(0);
    Routes routes = updater_routes();
    auto* silent = routes.add_route();
    silent->set_verb(Message::GET);
    silent->set_path("/device_monitor/silent");
    auto answer = make_message(Message::GET, hvx::router::paths::remote_routes, routes);
    answer.set_origin("updater");
    answer.mutable_result()->set_code(Result::SUCCESS);
    link.load()->observer()->on_data(wire(answer));
    ASSERT_TRUE(active());
    // The activation's own messages (subscription, autolaunch) come first.
    EXPECT_EQ(to_updater(2).path(), "/internal/elevated/autolaunch");
    auto const before = sent_count();
    auto ui = socket.load()->open(0);
    auto const sent_at = std::chrono::steady_clock::now();
    socket.load()->data(ui, wire(make_message(Message::GET, "/device_monitor/silent")) + "\n");
    EXPECT_EQ(to_updater(before).path(), "/device_monitor/silent");
    std::string const line = "Request [GET /device_monitor/silent] has not completed in a looooong time!";
    ASSERT_TRUE(eventually([&] { return count(line) == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - sent_at, std::chrono::milliseconds(300));
    socket.load()->close(ui);
}

// A SIGTERM from the signal thread's start on ends the agent, whatever step of its start it
// meets: here the step that makes the updater's link, between the signal thread and the run of
// the loop, which would restart a loop stopped before it and serve on. The agent runs in a child
// forked before any thread exists, as the program starts.
class agent_start : public hvx::testing::cadro_root_test {};

TEST_F(agent_start, a_sigterm_before_the_loop_runs_ends_the_agent) {
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        hvx::agent_environment env;
        auto signals = hvx::start_agent_process(env);
        env.updater_link = []() -> std::unique_ptr<hvx::ipc::client_port> {
            auto* loop = hvx::util::main_runloop::instance();
            auto const before = loop->stop_count();
            ::kill(::getpid(), SIGTERM);
            // Taken by the signal thread once the loop has counted it.
            if (!eventually([&] { return loop->stop_count() != before; })) _exit(4);
            return std::make_unique<fake_client_port>();
        };
        int const status = hvx::run_command_line({"CadroAgent", "--run"}, std::move(env));
        hvx::util::log_manager::release();
        hvx::features::release();
        hvx::util::main_runloop::release();
        signals.reset();
        _exit(status == 0 ? 0 : 3);
    }
    int status = 0;
    bool const ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the agent served on after a SIGTERM of its start";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(eventually([&] {
        auto const lines = hvx::testing::log_messages(user() / "cadro" / "CadroAgentLogs" / "CadroBackEndLogs.log");
        return std::find(lines.begin(), lines.end(), "Exiting main_app::run") != lines.end();
    }));
}

// A process beside the agent that holds the API socket's name, listening under it or not, until
// it is told to go; then it ends, with whatever it holds.
class name_holder {
public:
    name_holder(std::string const& path, bool listening) {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            auto hold = hvx::platform::hold_name(path, SOCK_STREAM);
            hvx::platform::listening_result listening_socket;
            if (listening) {
                listening_socket = hvx::platform::listen_under_name(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0),
                                                                    path, 0600, 16);
            }
            char const outcome = hold.hold.held() && (!listening || listening_socket.error == 0) ? 'h' : 'n';
            if (::write(report[1], &outcome, 1) != 1) _exit(2);
            ::pause();
            _exit(0);
        }
        ::close(report[1]);
        char outcome = 0;
        EXPECT_EQ(::read(report[0], &outcome, 1), 1);
        ::close(report[0]);
        EXPECT_EQ(outcome, 'h');
    }
    ~name_holder() { end(); }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// A SIGTERM while the agent waits for the lock of one that is ending ends the wait at once, and the
// agent with status 0, as a SIGTERM ends it at any other step of its start: with nothing made, no
// link to the updater and no log of its own (which would move the ending one's aside).
TEST_F(agent_start, a_sigterm_during_the_wait_for_the_names_lock_ends_the_agent_at_once) {
    auto const folder = hvx::ipc::api_socket_path().parent_path();
    std::filesystem::create_directories(folder);
    name_holder ending(hvx::ipc::api_socket_path().string(), false);
    hvx::testing::folder_events looks(folder, IN_CLOSE_NOWRITE);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        hvx::agent_environment env;
        auto signals = hvx::start_agent_process(env);
        // Far longer than the test waits: only the stop ends this wait.
        env.hold_api_socket = [](std::string const& name, std::function<bool()> const& stopped) {
            return hvx::platform::hold_name(name, SOCK_STREAM, std::chrono::hours(1), stopped);
        };
        env.updater_link = []() -> std::unique_ptr<hvx::ipc::client_port> { _exit(4); };
        int const status = hvx::run_command_line({"CadroAgent", "--run"}, std::move(env));
        hvx::util::log_manager::release();
        hvx::features::release();
        hvx::util::main_runloop::release();
        signals.reset();
        _exit(status == 0 ? 0 : 3);
    }
    bool const waits = eventually([&] { return looks.count("tessle15.lock", IN_CLOSE_NOWRITE) >= 2; });
    ::kill(child, SIGTERM);
    int status = 0;
    bool const ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(waits) << "the agent did not wait for the name's lock";
    ASSERT_TRUE(ended) << "the agent waited on for the name's lock after a SIGTERM";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(user() / "cadro" / "CadroAgentLogs" / "CadroBackEndLogs.log"));
}

// A second agent beside a live one leaves the API socket's name to it and ends before it does
// anything: no link to the updater, no session, no device opened.
TEST_F(agent, a_second_agent_leaves_the_name_to_the_live_one_and_ends) {
    auto const path = hvx::ipc::api_socket_path().string();
    std::filesystem::create_directories(hvx::ipc::api_socket_path().parent_path());
    name_holder first(path, true);

    auto env = environment();
    env.hold_api_socket = [](std::string const& name, std::function<bool()> const& stopped) {
        return hvx::platform::hold_name(name, SOCK_STREAM, hvx::platform::name_lock_wait, stopped);
    };
    hvx::main_app(std::move(env)).run({});
    first.end();
    EXPECT_EQ(link.load(), nullptr) << "the second agent made a link to the updater";
    EXPECT_EQ(count("another instance serves " + path + ": the name is left to it"), 1);
}

// An agent that is ending no longer listens but holds the name until its teardown has ended: one
// started meanwhile (by its unit, or at a log-in) waits for it and then serves.
TEST_F(agent, an_agent_started_while_the_last_one_ends_waits_for_the_name_and_serves) {
    auto const path = hvx::ipc::api_socket_path().string();
    std::filesystem::create_directories(hvx::ipc::api_socket_path().parent_path());
    name_holder ending(path, false);
    hvx::testing::folder_events looks(hvx::ipc::api_socket_path().parent_path(), IN_CLOSE_NOWRITE);

    auto env = environment();
    env.hold_api_socket = [](std::string const& name, std::function<bool()> const& stopped) {
        return hvx::platform::hold_name(name, SOCK_STREAM, hvx::platform::name_lock_wait, stopped);
    };
    app = std::make_unique<hvx::main_app>(std::move(env));
    runner = std::thread([this] { app->run({"CadroAgent", "--run"}); });
    // Each look at the held lock ends with its descriptor closed: after two, the agent found the
    // lock held and looks again instead of ending.
    bool const waits = eventually([&] { return looks.count("tessle15.lock", IN_CLOSE_NOWRITE) >= 2; });
    ending.end();
    EXPECT_TRUE(waits) << "the agent did not look at the name's lock again";
    ASSERT_TRUE(eventually([this] { return link != nullptr; })) << "the agent left the name to one that was ending";
    EXPECT_EQ(count("another instance serves " + path + ": the name is left to it"), 0);
}

struct held_name_case {
    char const* name;
    std::function<void(std::string const& path)> stand;  // what stands at the name's lock
    std::string held;                                     // the name the agent holds, when not its own
    bool serves;                                          // the agent runs on (without its name or with it)
    int status;                                           // of a run that ends
    std::string line;                                     // the whole line the agent says
};

// What the agent does when the name is not to be had: it ends where another instance holds it, and
// where the lock file is no lock of its user's, which guards nothing (one beside it would run on
// the same devices); it runs on without a name that no socket address holds, saying why.
TEST_F(agent, a_name_not_to_be_had_safely_ends_the_agent_and_one_too_long_leaves_it_without_its_socket) {
    auto const path = hvx::ipc::api_socket_path().string();
    auto const lock = path + ".lock";
    std::string const too_long(200, 'n');
    std::filesystem::create_directories(hvx::ipc::api_socket_path().parent_path());
    std::unique_ptr<name_holder> holder;
    for (auto const& c : std::vector<held_name_case>{
             {"held by an instance that never listens",
              [&](std::string const& p) { holder = std::make_unique<name_holder>(p, false); }, "", false, 0,
              "another instance holds " + lock + " and has not listened under " + path +
                  " for 100 ms: the name is left to it"},
             {"a folder", [](std::string const& p) { std::filesystem::create_directory(p + ".lock"); }, "", false, 1,
              "the lock " + lock + " is refused: a folder: the agent does not start"},
             {"a symbolic link",
              [](std::string const& p) { std::filesystem::create_symlink("/dev/null", p + ".lock"); }, "", false, 1,
              "the lock " + lock + " is refused: a symbolic link: the agent does not start"},
             {"another user's file",
              [](std::string const& p) {
                  hvx::testing::write_file(p + ".lock", "");
                  ASSERT_EQ(::chown((p + ".lock").c_str(), 65534, 65534), 0);
              },
              "", false, 1, "the lock " + lock + " is refused: another user's file (uid 65534): the agent does not start"},
             {"too long for a socket address", [](std::string const&) {}, too_long, true, 0,
              "socket name too long (200 characters, a socket address holds 107): " + too_long}}) {
        SCOPED_TRACE(c.name);
        if (geteuid() != 0 && std::string(c.name) == "another user's file") continue;
        c.stand(path);
        auto env = environment();
        env.hold_api_socket = [held = c.held](std::string const& name, std::function<bool()> const& stopped) {
            return hvx::platform::hold_name(held.empty() ? name : held, SOCK_STREAM, std::chrono::milliseconds(100),
                                            stopped);
        };
        link = nullptr;
        std::atomic<int> status{-1};
        app = std::make_unique<hvx::main_app>(std::move(env));
        runner = std::thread([this, &status] { status = app->run({"CadroAgent", "--run"}); });
        if (c.serves) {
            ASSERT_TRUE(eventually([this] { return link != nullptr; }));
            stop();
        } else {
            bool const ended = eventually([&] { return status != -1; });
            EXPECT_EQ(link.load(), nullptr) << "the agent made a link to the updater";
            stop();
            ASSERT_TRUE(ended) << "the agent ran on";
            EXPECT_EQ(status, c.status);
        }
        EXPECT_EQ(count(c.line), 1);
        holder.reset();
        std::filesystem::remove(lock);
    }
}

struct command_case {
    std::vector<std::string> arguments;
    std::string output;
};

TEST_F(agent, the_command_line_chooses_the_mode) {
    for (auto const& c : std::vector<command_case>{
             {{"CadroAgent"}, "Invalid command line arguments\n"},
             {{"CadroAgent", "--decrypt-settings"}, "Invalid command line arguments\n"},
             {{"CadroAgent", "--runs"}, "Invalid command line arguments\n"}}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(hvx::run_command_line(c.arguments, environment()), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    }
}

}  // namespace
