// The provider link with real child processes over real pipes: the child's
// command line and inherited descriptors, restarts with their delays, no
// child left behind, and the meeting provider that the action engine keeps.
#include "agent/actions/action_engine.h"
#include "agent/actions/triggers/key_triggers.h"
#include <nlohmann/json.hpp>
#include "agent/core/agent_action_engine.h"
#include "agent/core/provider_link.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/ipc/transport/posix_pipe_server_port.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace {

using namespace hvx::ipc_testing;

// The child appends to one report file across restarts, so the lists are in order of time. The
// first three get one entry per start, and index i in them is the same process; messages gets one
// entry per request, over all starts.
struct child_report {
    std::vector<std::string> pids, argvs, fds, messages;
};

// Sorts lines by their first word and keeps what follows it, so "pid 4711" gives "4711". The
// child's "text" lines match no prefix and are passed over.
child_report read_report(std::filesystem::path const& file) {
    child_report r;
    std::istringstream in(hvx::testing::read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("pid ")) r.pids.push_back(line.substr(4));
        if (line.starts_with("argv ")) r.argvs.push_back(line.substr(5));
        if (line.starts_with("fds ")) r.fds.push_back(line.substr(4));
        if (line.starts_with("message ")) r.messages.push_back(line.substr(8));
    }
    return r;
}

// Children of this process that have ended but were not waited for.
int zombie_children() {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (auto* e = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        // Entries that are no process, such as /proc/meminfo, have no stat file to read and are
        // skipped here, as is a process that ends during the scan.
        if (!std::getline(stat, text)) continue;
        // The program name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one. From "42 (a) b) Z 17 ..." the rest is "Z 17 ...",
        // giving state Z and parent 17.
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && state == 'Z') ++zombies;
    }
    closedir(proc);
    return zombies;
}

class provider_process : public router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        // root() is used only after the base class has been set up. The variable must be in the
        // environment before a launch, because the child inherits it then.
        report = root() / "child-report.txt";
        setenv("CADRO_TEST_CHILD_REPORT", report.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CADRO_TEST_CHILD_REPORT");
        router_test::TearDown();
    }

    hvx::provider_launcher launcher() {
        hvx::provider_launcher l;
        l.executable = CADRO_PROVIDER_TEST_CHILD;
        l.start_process = [](std::filesystem::path const& path, std::vector<std::string> const& args)
            -> std::unique_ptr<hvx::ipc::server_port> {
            return hvx::ipc::posix_pipe_server_port::create(path.string(), args);
        };
        l.now = [] { return std::int64_t(1'000'000); };  // every crash within one series
        l.schedule = [this](std::function<void()> action, std::chrono::seconds delay) {
            // The link may ask for a recovery on another thread than the test's, so the list is
            // written and read under the mutex.
            std::lock_guard guard(mutex);
            delays.push_back(delay);
            // Restarted at once: the delay is checked, not waited for.
            return hvx::util::start_async_job(std::move(action), std::chrono::milliseconds(0));
        };
        return l;
    }

    std::filesystem::path report;
    std::mutex mutex;
    std::vector<std::chrono::seconds> delays;
    std::atomic<int> ready{0};
};

TEST_F(provider_process, the_child_gets_its_role_and_only_its_two_pipe_descriptors) {
    {
        hvx::provider_link link({"-t", "glarion"}, {"/internal/glarion"}, [this] { ++ready; },
                                hvx::provider_link::project_type::glarion, launcher());
        // The child writes its report before it reads its first request, so once its routes have
        // been answered the report is complete.
        ASSERT_TRUE(eventually([this] { return ready == 1; }));
    }
    auto r = read_report(report);
    ASSERT_EQ(r.argvs.size(), 1u);
    std::istringstream argv(r.argvs[0]);
    // The child joins its arguments with spaces, so this split gives seven words only while the
    // executable's path has no space in it.
    std::vector<std::string> words{std::istream_iterator<std::string>(argv), {}};
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words[0], CADRO_PROVIDER_TEST_CHILD);
    EXPECT_EQ(words[1], "-o");
    EXPECT_EQ(words[3], "-i");
    EXPECT_EQ(words[5], "-t");
    EXPECT_EQ(words[6], "glarion");
    std::istringstream fds(r.fds[0]);
    std::set<std::string> open{std::istream_iterator<std::string>(fds), {}};
    // The child leaves out the descriptor it lists the directory with and has not yet opened the
    // report. Anything beyond the standard three and the two pipe ends would therefore be a
    // descriptor leaked from this process.
    EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2", words[2], words[4]}));
}

TEST_F(provider_process, a_crashing_provider_restarts_five_times_quickly_then_slowly_and_none_is_left_behind) {
    {
        hvx::provider_link link({"-t", "glarion"}, {"/internal/glarion"}, [this] { ++ready; },
                                hvx::provider_link::project_type::glarion, launcher());
        for (int crash = 1; crash <= 6; ++crash) {
            // The exit route exists only once the new child has answered the route request, so
            // each round waits for that start before it asks the child to end.
            ASSERT_TRUE(eventually([&] { return ready == crash; })) << "start " << crash;
            hvx::router::set("/internal/glarion/exit");
        }
        ASSERT_TRUE(eventually([&] { return ready == 7; }));
    }
    {
        std::lock_guard guard(mutex);
        using s = std::chrono::seconds;
        // Six exits give six recoveries. The clock stands still, so all fall in one series: five
        // after 1 s, the sixth after 60 s.
        EXPECT_EQ(delays, (std::vector<s>{s(1), s(1), s(1), s(1), s(1), s(60)}));
    }
    auto r = read_report(report);
    EXPECT_EQ(r.pids.size(), 7u);
    // Seven different process ids show that each start made a new process.
    EXPECT_EQ(std::set<std::string>(r.pids.begin(), r.pids.end()).size(), 7u);
    // An ended child stays a zombie until its parent waits for it, so a count of zero means that
    // all seven were reaped.
    EXPECT_TRUE(eventually([] { return zombie_children() == 0; }));
}

TEST_F(provider_process, the_meeting_provider_runs_from_the_first_hold_to_the_last_release) {
    namespace ae = hvx::action_engine;
    auto engine = hvx::create_action_engine(launcher());
    // Registers or releases the provider for one device, through the same action that the engine
    // offers to its other callers.
    auto hold = [](std::int32_t operation, std::string const& device) {
        ae::provider_params p;
        p.operation = operation;
        p.device_id = device;
        return ae::action_engine::instance()->execute(ae::provider_action, p);
    };
    auto const init = [this] {
        auto m = read_report(report).messages;
        return std::count(m.begin(), m.end(), "/internal/integration/init");
    };

    ASSERT_TRUE(hold(ae::provider_params::register_trigger, "mouse"));
    ASSERT_TRUE(eventually([&] { return init() == 1; })) << "the ready provider is initialised";
    ASSERT_TRUE(hold(ae::provider_params::register_trigger, "presenter"));
    auto r = read_report(report);
    // The second device joins the running provider: a second process would have added its own pid
    // line.
    ASSERT_EQ(r.pids.size(), 1u);
    std::istringstream argv(r.argvs[0]);
    std::vector<std::string> words{std::istream_iterator<std::string>(argv), {}};
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words[5], "-t");
    EXPECT_EQ(words[6], "integration");
    pid_t const child = std::stoi(r.pids[0]);

    ASSERT_TRUE(hold(ae::provider_params::unregister_trigger, "mouse"));
    // Signal 0 delivers nothing and only tells whether the process exists.
    EXPECT_EQ(::kill(child, 0), 0) << "the presenter still holds it";
    ASSERT_TRUE(hold(ae::provider_params::unregister_trigger, "presenter"));
    // A zombie still counts as existing for kill, so ESRCH comes only after the child has both
    // ended and been waited for.
    EXPECT_TRUE(eventually([&] { return ::kill(child, 0) != 0 && errno == ESRCH; })) << "ended and reaped";

    EXPECT_EQ(count_log("meeting trigger count is zero"), 0);
    // One release more than there were holds still succeeds; it is logged and starts or stops
    // nothing.
    EXPECT_TRUE(hold(ae::provider_params::unregister_trigger, "presenter"));
    EXPECT_EQ(count_log("meeting trigger count is zero"), 1);
    engine.reset();
    EXPECT_EQ(read_report(report).pids.size(), 1u) << "two holds, one provider";
    EXPECT_EQ(init(), 1);
}

}  // namespace

namespace {

TEST_F(provider_process, meeting_controls_and_media_keys_reach_the_provider_as_sets) {
    namespace ae = hvx::action_engine;
    // Set before anything launches the child, which inherits it and splits it at the commas into
    // three routes beside its own exit and init.
    setenv("CADRO_TEST_CHILD_ROUTES", "/app/zoom/sharing,/internal/integration/camera_toggle,"
                                      "/internal/integration/generate_input", 1);
    auto engine = hvx::create_action_engine(launcher());
    auto messages = [this] { return read_report(report).messages; };
    {
        hvx::devices::meeting_control_trigger sharing(1, 3, "mouse");
        // Creating the trigger is enough to start the provider, with no press. The presses wait
        // for init, since their routes are served only after the child has answered with them.
        ASSERT_TRUE(eventually([&] {
            auto m = messages();
            return std::count(m.begin(), m.end(), "/internal/integration/init") == 1;
        }));
        sharing.press(hvx::devices::action_trigger_context::live);
        hvx::devices::meeting_control_trigger camera(0, 1, "mouse");
        camera.press(hvx::devices::action_trigger_context::live);
        auto volume = hvx::devices::make_keystroke_trigger({"AudioVolumeUp"}, "mouse");
        volume->press(hvx::devices::action_trigger_context::live);
        volume->release(hvx::devices::action_trigger_context::live);
        // Six messages: the route request, init, one each for sharing and camera, and two for the
        // volume key, its press and its release.
        ASSERT_TRUE(eventually([&] { return messages().size() >= 6; }));
    }
    unsetenv("CADRO_TEST_CHILD_ROUTES");
    auto const m = messages();
    // Skips the route request and init. The wait above has seen at least six messages and the
    // report only grows, so the range is within the list.
    std::vector<std::string> sets(m.begin() + 2, m.begin() + 6);
    EXPECT_EQ(sets, (std::vector<std::string>{"/app/zoom/sharing", "/internal/integration/camera_toggle",
                                              "/internal/integration/generate_input",
                                              "/internal/integration/generate_input"}));
    // The keys with their state, as the integration plug-in reads them.
    std::vector<nlohmann::json> inputs;
    std::istringstream in(hvx::testing::read_file(report));
    std::string line;
    std::string const prefix = "text /internal/integration/generate_input ";
    while (std::getline(in, line)) {
        // What follows the prefix is the whole message as JSON on one line, of which only the
        // payload is kept.
        if (line.starts_with(prefix)) inputs.push_back(nlohmann::json::parse(line.substr(prefix.size()))["payload"]);
    }
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]["keys"], nlohmann::json::array({"AudioVolumeUp"}));
    EXPECT_EQ(inputs[0]["pressed"], true);
    // Protobuf's JSON form leaves out a bool that is false, so a release may come without the
    // field; the default covers both forms.
    EXPECT_EQ(inputs[1].value("pressed", false), false);
}

}  // namespace
