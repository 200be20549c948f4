// The real CadroUpdater under a temporary CADRO_ROOT: removing or renaming the
// suite's application bundle tears the updater down and hands its process to
// the uninstall script, which runs only when it can be trusted; also for an
// updater that runs from inside the bundle, as it does once installed.
#include "common/testing/cadro_root_test.h"
#include "common/util/keychain.h"
#include "common/testing/test_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

namespace {

using hvx::testing::eventually;

class bundle_watch : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        std::filesystem::create_directories(bundle() / "Contents" / "MacOS");
        ASSERT_TRUE(hvx::util::keychain::ensure_settings_key());
        // Leaves its process id and argument count behind.
        write_script("#!/bin/sh\necho \"$$ $#\" > " + marker().string() + "\n", 0755);
    }

    std::filesystem::path bundle() const { return apps() / "Cadro.app"; }
    std::filesystem::path script() const { return local() / "cadro" / "uninstall_app_async.sh"; }
    std::filesystem::path marker() const { return root() / "uninstalled"; }
    std::filesystem::path log() const { return local() / "cadro" / "CadroUpdaterLogs" / "CadroUpdaterLogs.log"; }
    std::vector<std::string> messages() const { return hvx::testing::log_messages(log()); }
    bool logged(std::string const& text) const {
        auto m = messages();
        return std::find(m.begin(), m.end(), text) != m.end();
    }

    void write_script(std::string const& text, mode_t mode) {
        std::filesystem::remove(script());
        hvx::testing::write_file(script(), text);
        ::chmod(script().c_str(), mode);
    }

    // The built updater, or its copy at its installed place inside the bundle.
    std::unique_ptr<hvx::testing::test_process> start_updater(bool from_inside_the_bundle = false) {
        std::filesystem::path program = CADRO_UPDATER_PROGRAM;
        if (from_inside_the_bundle) {
            auto const installed = bundle() / "Contents" / "MacOS" / "CadroUpdater";
            std::filesystem::copy_file(program, installed);
            program = installed;
        }
        auto updater = std::make_unique<hvx::testing::test_process>(std::vector<std::string>{program.string()},
                                                                      root() / "updater.out");
        // The watch stands before the service is offered.
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(root() / "run" / "com.harvenix.cadro.updater"); }));
        return updater;
    }
};

struct bundle_case {
    char const* name;
    bool rename;
    char const* line;
    // The updater runs from inside the bundle: the bundle's folder keeps its
    // inode while the program lives, so its own deletion is never reported.
    bool from_inside;
};

class bundle_gone : public bundle_watch, public ::testing::WithParamInterface<bundle_case> {};

TEST_P(bundle_gone, removes_the_key_tears_down_and_becomes_the_uninstall_script) {
    auto updater = start_updater(GetParam().from_inside);
    if (GetParam().rename) {
        std::filesystem::rename(bundle(), apps() / "Trash.app");
    } else {
        std::filesystem::remove_all(bundle());
    }
    ASSERT_TRUE(eventually([&] { return !hvx::testing::read_file(marker()).empty(); }));
    EXPECT_EQ(updater->wait(), 0) << "the script's own status";
    EXPECT_EQ(hvx::testing::read_file(marker()), std::to_string(updater->pid()) + " 0\n")
        << "the updater's process, no arguments";
    EXPECT_TRUE(logged(GetParam().line));
    EXPECT_EQ(messages().back(), "on_exit done");
    EXPECT_FALSE(hvx::util::keychain::find_settings_key());
}

INSTANTIATE_TEST_SUITE_P(deleted_or_moved, bundle_gone,
                         ::testing::Values(bundle_case{"deleted", false, "bundle deleted", false},
                                           bundle_case{"moved", true, "bundle moved", false},
                                           bundle_case{"deleted_under_the_updater_inside", false, "bundle deleted", true},
                                           bundle_case{"moved_under_the_updater_inside", true, "bundle moved", true}),
                         [](auto const& info) { return std::string(info.param.name); });

struct script_case {
    char const* name;
    mode_t mode;
    bool symlink;
};

class untrusted_script : public bundle_watch, public ::testing::WithParamInterface<script_case> {};

TEST_P(untrusted_script, is_not_run_and_the_updater_waits_for_its_stop) {
    if (GetParam().symlink) {
        auto real = root() / "elsewhere.sh";
        std::filesystem::copy_file(script(), real);
        std::filesystem::remove(script());
        std::filesystem::create_symlink(real, script());
    } else {
        ::chmod(script().c_str(), GetParam().mode);
    }
    auto updater = start_updater();
    std::filesystem::remove_all(bundle());
    ASSERT_TRUE(eventually([&] { return logged("on_exit done"); }));
    EXPECT_TRUE(logged("bundle deleted"));
    EXPECT_FALSE(hvx::util::keychain::find_settings_key());
    ASSERT_TRUE(eventually([&] {
        auto m = messages();
        return std::any_of(m.begin(), m.end(), [](auto const& line) { return line.starts_with("uninstall script ["); });
    }));
    EXPECT_FALSE(std::filesystem::exists(marker()));

    updater->kill(SIGTERM);
    EXPECT_EQ(updater->wait(), 0);
    auto m = messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), "on_exit done"), 2);
    EXPECT_EQ(m.back(), "on_exit done");
}

INSTANTIATE_TEST_SUITE_P(refused, untrusted_script,
                         ::testing::Values(script_case{"writable_by_others", 0757, false},
                                           script_case{"group_writable", 0775, false},
                                           script_case{"a_symbolic_link", 0755, true},
                                           script_case{"not_executable", 0644, false}),
                         [](auto const& info) { return std::string(info.param.name); });

// An updater started while no bundle stands (amid an installation, after its
// set-aside) watches the bundle once one stands: its removal then uninstalls.
TEST_F(bundle_watch, without_a_bundle_the_updater_serves_and_watches_one_once_it_stands) {
    std::filesystem::remove_all(bundle());
    auto updater = start_updater();
    EXPECT_TRUE(eventually([&] { return logged("failed to access the bundle [2]"); }));
    EXPECT_TRUE(eventually([&] { return logged("waiting for a bundle at its place"); }));
    EXPECT_TRUE(hvx::util::keychain::find_settings_key()) << "nothing was uninstalled";

    std::filesystem::create_directories(bundle() / "Contents" / "MacOS");
    ASSERT_TRUE(eventually([&] { return logged("a bundle stands at its place: watching it"); }));
    std::filesystem::remove_all(bundle());
    ASSERT_TRUE(eventually([&] { return !hvx::testing::read_file(marker()).empty(); }));
    EXPECT_EQ(updater->wait(), 0);
    EXPECT_TRUE(logged("bundle deleted"));
    EXPECT_FALSE(hvx::util::keychain::find_settings_key());
}

// Outside an installation a bundle moved away is an uninstallation, also
// when another stands at its place at once, which the program table does not
// vouch for: one exchanged in by hand in one rename, or one moved in right
// after.
struct replacement_case {
    char const* name;
    bool exchange;  // else a rename away, then one into the bundle's place
};

class moved_outside_an_installation : public bundle_watch, public ::testing::WithParamInterface<replacement_case> {};

TEST_P(moved_outside_an_installation, uninstalls_whatever_else_stands_at_the_bundles_place) {
    auto updater = start_updater();
    auto const other = apps() / ".Cadro.app.other";
    std::filesystem::create_directories(other / "Contents" / "MacOS");
    if (GetParam().exchange) {
        ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, other.c_str(), AT_FDCWD, bundle().c_str(), RENAME_EXCHANGE), 0)
            << std::strerror(errno);
    } else {
        std::filesystem::rename(bundle(), apps() / "Trash.app");
        std::filesystem::rename(other, bundle());
    }
    ASSERT_TRUE(eventually([&] { return !hvx::testing::read_file(marker()).empty(); }))
        << hvx::testing::read_file(log());
    EXPECT_EQ(updater->wait(), 0);
    EXPECT_TRUE(logged("bundle moved"));
    EXPECT_FALSE(logged("bundle replaced: watching the new one"));
    EXPECT_FALSE(hvx::util::keychain::find_settings_key());
    EXPECT_TRUE(std::filesystem::exists(bundle() / "Contents" / "MacOS")) << "the script decides what goes";
}

INSTANTIATE_TEST_SUITE_P(another_at_its_place, moved_outside_an_installation,
                         ::testing::Values(replacement_case{"exchanged_in_one_rename", true},
                                           replacement_case{"moved_away_and_another_moved_in", false}),
                         [](auto const& info) { return std::string(info.param.name); });

// What an installation leaves, whoever ran it and whenever its going is read: a whole suite in
// the bundle's place that the program table vouches for (its programs with the table's hashes).
// Exchanged in by hand beside the updater, with no lock held, it is an update; its removal then
// uninstalls.
TEST_F(bundle_watch, a_suite_the_program_table_vouches_for_exchanged_in_is_an_update) {
    auto updater = start_updater();
    auto const other = apps() / ".Cadro.app.other";
    auto const program = other / "Contents" / "MacOS" / "CadroUpdater";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(CADRO_UPDATER_PROGRAM, program);
    auto const hashed = hvx::testing::run_command("sha256sum '" + program.string() + "'");
    ASSERT_EQ(hashed.status, 0);
    // The table as the installation's finish leaves it, vouching for the suite it exchanges in.
    auto const table = local() / "cadro" / "programs.json";
    hvx::testing::write_file(table, "{\"programs\": {\"com.harvenix.cadro.updater\": {\"path\": \"" +
                                        (bundle() / "Contents" / "MacOS" / "CadroUpdater").string() +
                                        "\", \"sha256\": \"" + hashed.output.substr(0, 64) + "\"}}}");
    ::chmod(table.c_str(), 0644);
    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, other.c_str(), AT_FDCWD, bundle().c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);

    ASSERT_TRUE(eventually([&] {
        return logged("bundle replaced: watching the new one") || !hvx::testing::read_file(marker()).empty();
    })) << hvx::testing::read_file(log());
    EXPECT_TRUE(logged("bundle replaced: watching the new one")) << hvx::testing::read_file(log());
    EXPECT_FALSE(logged("bundle moved"));
    EXPECT_TRUE(hvx::util::keychain::find_settings_key());

    std::filesystem::remove_all(bundle());
    ASSERT_TRUE(eventually([&] { return !hvx::testing::read_file(marker()).empty(); })) << hvx::testing::read_file(log());
    EXPECT_EQ(updater->wait(), 0);
    EXPECT_TRUE(logged("bundle deleted"));
    EXPECT_FALSE(hvx::util::keychain::find_settings_key());
}

}  // namespace
