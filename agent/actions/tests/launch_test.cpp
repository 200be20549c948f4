// Launches on the real workspace: a desktop entry under the Applications
// folder started with its launch arguments, and URLs opened whole by the
// default application of the user's XDG mime-apps settings or by a named one.
#include "agent/actions/executors/app_launch_executor.h"
#include "agent/actions/tests/launch_testing.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/fresh_process.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "platform/apps/default_handler.h"
#include "platform/apps/tests/app_fixtures.h"

#include <gtest/gtest.h>

#include <list>
#include <sstream>

namespace {

namespace ae = hvx::action_engine;
using strings = std::vector<std::string>;

class launches_for_real : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        env_.emplace_back("XDG_DATA_HOME", (root() / "data").string());
        env_.emplace_back("XDG_CONFIG_HOME", (root() / "config").string());
        env_.emplace_back("XDG_DATA_DIRS", (root() / "nowhere").string());
        // Writes each argument on a line of its own, then a line "end".
        recorder = root() / "bin" / "recorder";
        hvx::apps_testing::make_script(recorder,
                                       "out=\"$1\"; shift\n"
                                       "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.part\"; done\n"
                                       "echo end >> \"$out.part\"; mv \"$out.part\" \"$out\"\n");
    }
    void TearDown() override {
        env_.clear();
        cadro_root_test::TearDown();
    }
    // The arguments the recorder got, once it has ended.
    strings arguments_in(std::filesystem::path const& file) {
        EXPECT_TRUE(hvx::testing::eventually([&] { return std::filesystem::exists(file); })) << file;
        strings lines;
        std::istringstream in(hvx::testing::read_file(file));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    static ae::launch_params launch(std::int32_t kind, strings arguments) {
        return hvx::actions_testing::launch_request(kind, std::move(arguments));
    }

    std::filesystem::path recorder;
    ae::app_launch_executor launcher;

private:
    std::list<hvx::actions_testing::scoped_env> env_;
};

TEST_F(launches_for_real, a_desktop_entry_starts_with_its_launch_arguments) {
    auto const out = root() / "tool.txt";
    hvx::apps_testing::make_desktop_entry(apps(), "com.example.tool.desktop",
                                          "Type=Application\nName=Tool\nExec=" + recorder.string() + " " +
                                              out.string() + " --from-entry\n");
    ASSERT_TRUE(launcher.perform(launch(ae::launch_params::application, {"com.example.tool", "two words", "x;y"})));
    EXPECT_EQ(arguments_in(out), (strings{"--from-entry", "two words", "x;y", "end"}));
}

// GIO reads the XDG folders and the mime-apps settings once per process: the case runs in a
// process of its own.
TEST_F(launches_for_real, a_url_reaches_the_default_application_as_one_argument) {
    hvx::testing::InFreshProcess([&] {
        auto const out = root() / "browser.txt";
        hvx::apps_testing::make_desktop_entry(root() / "data" / "applications", "cadro-browser.desktop",
                                              "Type=Application\nName=Browser\nMimeType=x-scheme-handler/cadrotest;\n"
                                              "Exec=" + recorder.string() + " " + out.string() + " %u\n");
        hvx::testing::write_file(root() / "config" / "mimeapps.list",
                                 "[Default Applications]\nx-scheme-handler/cadrotest=cadro-browser.desktop\n");
        std::string const url = "cadrotest://host/a b?q=\"x\";touch " + (root() / "pwned").string();
        ASSERT_TRUE(launcher.perform(launch(ae::launch_params::url, {url})));
        EXPECT_EQ(arguments_in(out), (strings{url, "end"}));
        EXPECT_FALSE(std::filesystem::exists(root() / "pwned")) << "nothing but the application was run";
    });
}

// GIO reads the XDG folders and the mime-apps settings once per process: the case runs in a
// process of its own.
TEST_F(launches_for_real, a_named_application_gets_the_url_and_its_flags) {
    hvx::testing::InFreshProcess([&] {
        auto const out = root() / "named.txt";
        hvx::apps_testing::make_desktop_entry(apps(), "com.example.viewer.desktop",
                                              "Type=Application\nName=Viewer\nExec=" + recorder.string() + " " +
                                                  out.string() + "\n");
        std::string const url = "https://example.com/path with space;&|$(id)";
        ASSERT_TRUE(launcher.perform(launch(ae::launch_params::url, {url, "com.example.viewer", "--new-window"})));
        EXPECT_EQ(arguments_in(out), (strings{url, "--new-window", "end"}));
        EXPECT_FALSE(launcher.perform(launch(ae::launch_params::url, {"nohandler:x"})));
    });
}

// GIO reads the XDG folders and the mime-apps settings once per process: the case runs in a
// process of its own.
TEST_F(launches_for_real, a_folder_opens_with_its_default_application) {
    hvx::testing::InFreshProcess([&] {
        auto const out = root() / "files.txt";
        hvx::apps_testing::make_desktop_entry(root() / "data" / "applications", "cadro-files.desktop",
                                              "Type=Application\nName=Files\nMimeType=inode/directory;\n"
                                              "Exec=" + recorder.string() + " " + out.string() + " %U\n");
        hvx::testing::write_file(root() / "config" / "mimeapps.list",
                                 "[Default Applications]\ninode/directory=cadro-files.desktop\n");
        auto const folder = root() / "some folder";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(launcher.perform(launch(ae::launch_params::folder, {folder.string()})));
        EXPECT_EQ(arguments_in(out), (strings{folder.string(), "end"}));
    });
}

// GLib starts threads of its own at a process's first lookup and ends the process when the system
// refuses one (a task limit reached). The agent looks up in a child of its own program: while this
// process gets no thread the URL and the folder still open with their default applications, and a
// child that gets none fails only the action it serves, which opens once threads can be had.
TEST_F(launches_for_real, a_default_application_is_looked_up_in_a_child_whose_want_of_a_thread_fails_only_its_action) {
    hvx::testing::InFreshProcess([&] {
        hvx::platform::apps::look_up_in_child(CADRO_AGENT_PROGRAM);
        auto const out = root() / "browser.txt";
        auto const files_out = root() / "files.txt";
        hvx::apps_testing::make_desktop_entry(root() / "data" / "applications", "cadro-browser.desktop",
                                              "Type=Application\nName=Browser\nMimeType=x-scheme-handler/cadrotest;\n"
                                              "Exec=" + recorder.string() + " " + out.string() + " %u\n");
        hvx::apps_testing::make_desktop_entry(root() / "data" / "applications", "cadro-files.desktop",
                                              "Type=Application\nName=Files\nMimeType=inode/directory;\n"
                                              "Exec=" + recorder.string() + " " + files_out.string() + " %U\n");
        hvx::testing::write_file(root() / "config" / "mimeapps.list",
                                 "[Default Applications]\nx-scheme-handler/cadrotest=cadro-browser.desktop\n"
                                 "inode/directory=cadro-files.desktop\n");
        auto const folder = root() / "some folder";
        std::filesystem::create_directories(folder);
        std::string const url = "cadrotest://host/page";
        {
            hvx::testing::ThreadGate gate;
            gate.Close();
            ASSERT_TRUE(launcher.perform(launch(ae::launch_params::url, {url})));
            ASSERT_TRUE(launcher.perform(launch(ae::launch_params::folder, {folder.string()})));
        }
        EXPECT_EQ(arguments_in(out), (strings{url, "end"}));
        EXPECT_EQ(arguments_in(files_out), (strings{folder.string(), "end"}));
        std::filesystem::remove(out);
        {
            hvx::testing::write_file(root() / "refuse_all", "");
            hvx::actions_testing::scoped_env preload("LD_PRELOAD", CADRO_THREAD_GATE_PRELOAD);
            hvx::actions_testing::scoped_env gate_file("CADRO_THREAD_GATE", (root() / "refuse_all").string());
            EXPECT_FALSE(launcher.perform(launch(ae::launch_params::url, {url})));
        }
        EXPECT_FALSE(std::filesystem::exists(out));
        ASSERT_TRUE(launcher.perform(launch(ae::launch_params::url, {url})));
        EXPECT_EQ(arguments_in(out), (strings{url, "end"}));
    });
}

}  // namespace
