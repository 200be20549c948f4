// The bundle watch in this process, on a main run loop of the test's own, with
// the order a loaded machine can give: an installation exchanges the bundle
// while it holds the watch, its hold ends, and only then does the watch read
// the exchange's events. The watch's report is held at its hook until the
// test has ended the hold.
#include "updater/bundle_watch.h"

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "common/util/bundle_aside.h"
#include "common/util/crypto.h"
#include "common/util/keychain.h"
#include "common/util/main_runloop.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace {

using hvx::testing::eventually;
using namespace std::chrono_literals;

// Where the watch's thread waits: reached() once it has come, open() lets it on.
class gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool reached(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return reached_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

class bundle_watch_order : public hvx::testing::cadro_root_test {
protected:
    static void SetUpTestSuite() {
        // An uninstallation in this process (the test failing) leaves the
        // updater's signal thread behind: no other thread may take its signals.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

    void SetUp() override {
        cadro_root_test::SetUp();
        log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs");
        std::filesystem::create_directories(bundle() / "Contents" / "MacOS");
        ASSERT_TRUE(hvx::util::keychain::ensure_settings_key());
        // No uninstall script: an uninstallation here must not replace the test's process.
        ASSERT_FALSE(std::filesystem::exists(local() / "cadro" / hvx::updater::uninstall_script_name));
        auto* loop = hvx::util::main_runloop::create();
        loop->prepare(false);
        runner_ = std::thread([loop] { loop->run(); });
    }

    void TearDown() override {
        gate_.open();
        on_main([this] { watch_.reset(); });
        hvx::updater::set_report_hook(nullptr);
        hvx::util::main_runloop::instance()->stop();
        runner_.join();
        hvx::util::main_runloop::release();
        log_.reset();
        cadro_root_test::TearDown();
    }

    std::filesystem::path bundle() const { return apps() / "Cadro.app"; }

    void on_main(std::function<void()> work) {
        std::promise<void> done;
        hvx::util::main_runloop::instance()->post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    bool logged(std::string const& text) {
        auto const m = log_->messages();
        return std::find(m.begin(), m.end(), text) != m.end();
    }

    // The watch of the bundle that stands, on the main run loop.
    void start_watching() {
        on_main([this] { watch_ = hvx::updater::watch_app_bundle(); });
        ASSERT_TRUE(watching());
    }
    bool watching() {
        bool watching = false;
        on_main([&] { watching = watch_->watching(); });
        return watching;
    }

    // The installation's lock held as an install script holds it, on a file of that mode; its descriptor.
    int hold_installation_lock(mode_t mode) {
        auto const lock_file = hvx::util::paths::installation_lock();
        std::filesystem::create_directories(lock_file.parent_path());
        int const lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(lock, 0) << std::strerror(errno);
        EXPECT_EQ(::fchmod(lock, mode), 0);
        EXPECT_EQ(::flock(lock, LOCK_EX), 0);
        return lock;
    }

    // The staged bundle exchanged for the watched one in one rename, as an installation's finish does.
    void exchange_for(std::filesystem::path const& staged) {
        ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, staged.c_str(), AT_FDCWD, bundle().c_str(), RENAME_EXCHANGE), 0)
            << std::strerror(errno);
    }

    // Until the watch has taken the going for a replacement or uninstalled.
    void wait_for_the_decision() {
        ASSERT_TRUE(eventually(
            [&] { return logged("bundle replaced: watching the new one") || logged("on_exit done"); }, 30s))
            << log_->text();
    }

    std::unique_ptr<hvx::testing::log_capture> log_;
    std::thread runner_;
    gate gate_;
    std::unique_ptr<hvx::updater::bundle_watch> watch_;
};

TEST_F(bundle_watch_order, a_bundle_exchanged_under_a_hold_whose_going_is_read_after_its_end_is_replaced) {
    ASSERT_NO_FATAL_FAILURE(start_watching());
    hvx::updater::set_report_hook([this] { gate_.pass(); });

    // The installation: its hold, and the new bundle exchanged for the old one in one rename.
    auto hold = std::make_unique<hvx::updater::bundle_watch_hold>();
    auto const staged = apps() / ".Cadro.app.staging";
    std::filesystem::create_directories(staged / "Contents" / "MacOS");
    ASSERT_NO_FATAL_FAILURE(exchange_for(staged));
    ASSERT_TRUE(gate_.reached(30s)) << "the watch read the bundle's going";

    // The installation ends before the watch looks at what held it.
    hold.reset();
    gate_.open();

    ASSERT_NO_FATAL_FAILURE(wait_for_the_decision());
    EXPECT_TRUE(logged("bundle replaced: watching the new one")) << log_->text();
    EXPECT_FALSE(logged("bundle moved"));
    EXPECT_TRUE(hvx::util::keychain::find_settings_key()) << "an update keeps the user's settings key";
    EXPECT_TRUE(watching()) << "the new bundle is watched";
}

// A watch that the system refuses its threads (a task limit reached) is tried again until they can
// be had, and then sees the bundle go. It once stayed away for good: nothing asked for it again.
TEST_F(bundle_watch_order, a_watch_refused_its_threads_is_made_once_they_can_be_had_and_sees_the_bundle_go) {
    // The jobs' timer thread, which a running updater has, comes before the limit.
    std::promise<void> ticked;
    auto const job = hvx::util::start_async_job([&] { ticked.set_value(); }, 0ms);
    ticked.get_future().wait();
    hvx::testing::ThreadGate threads;
    threads.Close();
    on_main([this] { watch_ = hvx::updater::watch_app_bundle(); });
    EXPECT_FALSE(watching());
    threads.Open();
    ASSERT_TRUE(eventually([&] { return watching(); })) << log_->text();
    auto const lines = log_->messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[bundle_watch] no thread to watch the bundle (Resource temporarily unavailable): tried again "
                         "every 250 ms"),
              1)
        << log_->text();
    std::filesystem::rename(bundle(), apps() / "Trash.app");
    ASSERT_NO_FATAL_FAILURE(wait_for_the_decision());
    EXPECT_TRUE(logged("bundle moved")) << log_->text();
}

// A bundle exchanged while an install script the updater holds no hold for is at work: the
// script's exclusive lock on the installation lock tells it, but only on a lock file no one
// else may open, as the install helper makes it. Held on one that others may read (whoever can
// open it can hold it), the lock is refused, and the exchange is a removal.
class bundle_watch_lock : public bundle_watch_order, public ::testing::WithParamInterface<mode_t> {};

TEST_P(bundle_watch_lock, counts_for_an_installation_only_as_a_file_no_one_else_may_open) {
    mode_t const mode = GetParam();
    bool const trusted = (mode & 077) == 0;
    hvx::updater::forget_ended_holds();
    ASSERT_NO_FATAL_FAILURE(start_watching());

    auto const lock_file = hvx::util::paths::installation_lock();
    int const lock = hold_installation_lock(mode);
    auto const staged = apps() / ".Cadro.app.staging";
    std::filesystem::create_directories(staged / "Contents" / "MacOS");
    ASSERT_NO_FATAL_FAILURE(exchange_for(staged));

    ASSERT_NO_FATAL_FAILURE(wait_for_the_decision());
    ::close(lock);
    EXPECT_EQ(logged("bundle replaced: watching the new one"), trusted) << log_->text();
    EXPECT_EQ(logged("[bundle_watch] the installation's lock [" + lock_file.string() +
                     "] is refused: others may open it"),
              !trusted)
        << log_->text();
    EXPECT_EQ(static_cast<bool>(hvx::util::keychain::find_settings_key()), trusted)
        << "only a removal deletes the settings key";
}

INSTANTIATE_TEST_SUITE_P(lock_mode, bundle_watch_lock, ::testing::Values(mode_t{0600}, mode_t{0644}, mode_t{0606}),
                         [](auto const& info) {
                             return info.param == 0600 ? "private" : info.param == 0644 ? "others_may_read" : "others_may_write";
                         });

// An update run by hand beside the updater (the image's installer, or its script): no hold
// of the updater's own, and the script lets go of the installation's lock a moment after it
// has exchanged the bundle. The watch reads the exchange only once the script has ended (its
// report held at the hook meanwhile), so what stands at the bundle's place decides: a whole
// suite that the program table vouches for is an update, anything else a removal.
struct by_hand_case {
    char const* name;
    // What the script leaves: the table's entry for the new bundle's program, the file's mode.
    enum { hashed, without_hash, other_hash, another_program, elsewhere } table;
    mode_t program_mode;
    mode_t table_mode;
    bool removed;  // the bundle removed (rm -rf) instead of exchanged
    bool replaced;
    char const* why;  // in the watch's line on what stands at the bundle's place, when it is no update's
};
void PrintTo(by_hand_case const& c, std::ostream* os) { *os << c.name; }

class bundle_watch_by_hand : public bundle_watch_order, public ::testing::WithParamInterface<by_hand_case> {
protected:
    static std::string sha256_of(std::filesystem::path const& file) {
        std::string hex;
        for (auto byte : hvx::util::crypto::sha256_file(file)) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        return hex;
    }
};

TEST_P(bundle_watch_by_hand, an_exchange_read_after_its_script_ended_is_an_update_only_for_a_suite_the_table_vouches_for) {
    auto const& c = GetParam();
    hvx::updater::forget_ended_holds();
    ASSERT_NO_FATAL_FAILURE(start_watching());
    hvx::updater::set_report_hook([this] { gate_.pass(); });

    // The script's lock, as the install helper makes it, held from its set-aside to its end.
    int const lock = hold_installation_lock(0600);

    auto const program = bundle() / "Contents" / "MacOS" / "CadroUpdater";
    if (c.removed) {
        std::filesystem::remove_all(bundle());
    } else {
        auto const staged = apps() / ".Cadro.app.staging";
        hvx::testing::write_file(staged / "Contents" / "MacOS" / "CadroUpdater", "the new updater\n");
        ::chmod((staged / "Contents" / "MacOS" / "CadroUpdater").c_str(), c.program_mode);
        ASSERT_NO_FATAL_FAILURE(exchange_for(staged));
    }
    // The table the script's finish writes once the new bundle stands.
    nlohmann::json entry{{"path", program.string()}};
    if (c.table == by_hand_case::hashed || c.table == by_hand_case::elsewhere) {
        entry["sha256"] = c.removed ? std::string(64, 'a') : sha256_of(program);
    }
    if (c.table == by_hand_case::other_hash) entry["sha256"] = std::string(64, 'b');
    if (c.table == by_hand_case::another_program) {
        entry = {{"path", (bundle() / "Contents" / "MacOS" / "CadroAgent").string()}, {"sha256", std::string(64, 'c')}};
    }
    if (c.table == by_hand_case::elsewhere) {
        auto const outside = root() / "elsewhere" / "CadroUpdater";
        hvx::testing::write_file(outside, "the new updater\n");
        ::chmod(outside.c_str(), 0755);
        entry["path"] = outside.string();
    }
    auto const table = local() / "cadro" / "programs.json";
    hvx::testing::write_file(table, nlohmann::json{{"programs", {{"com.harvenix.cadro.updater", entry}}}}.dump());
    ::chmod(table.c_str(), c.table_mode);
    ASSERT_TRUE(gate_.reached(30s)) << "the watch read the bundle's going";

    // The script ends (its lock let go, nothing of the updater's held) before the watch looks.
    ::close(lock);
    gate_.open();

    ASSERT_NO_FATAL_FAILURE(wait_for_the_decision());
    EXPECT_EQ(logged("bundle replaced: watching the new one"), c.replaced) << log_->text();
    EXPECT_EQ(logged(c.removed ? "bundle deleted" : "bundle moved"), !c.replaced) << log_->text();
    EXPECT_EQ(static_cast<bool>(hvx::util::keychain::find_settings_key()), c.replaced)
        << "only a removal deletes the settings key";
    if (c.replaced) {
        EXPECT_TRUE(watching()) << "the new bundle is watched";
    }
    auto const said = "[bundle_watch] what stands at the bundle's place [" + bundle().string() + "] is no installation's: ";
    auto const at = log_->text().find(said);
    EXPECT_EQ(at != std::string::npos, !c.replaced && !c.removed) << log_->text();
    if (at != std::string::npos) {
        EXPECT_NE(log_->text().find(c.why, at), std::string::npos) << log_->text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    what_stands, bundle_watch_by_hand,
    ::testing::Values(
        by_hand_case{"a_whole_suite_the_table_vouches_for", by_hand_case::hashed, 0755, 0644, false, true, ""},
        by_hand_case{"a_table_without_hashes", by_hand_case::without_hash, 0755, 0644, false, false,
                     "the program table gives no sha256 for com.harvenix.cadro.updater"},
        by_hand_case{"a_program_with_another_hash", by_hand_case::other_hash, 0755, 0644, false, false,
                     "CadroUpdater has sha256 "},
        by_hand_case{"a_program_of_the_table_missing", by_hand_case::another_program, 0755, 0644, false, false,
                     "CadroAgent cannot be opened: No such file or directory"},
        by_hand_case{"no_program_of_the_table_in_it", by_hand_case::elsewhere, 0755, 0644, false, false,
                     "the program table names no program in it"},
        by_hand_case{"a_program_others_may_write", by_hand_case::hashed, 0775, 0644, false, false,
                     "CadroUpdater is not trusted"},
        by_hand_case{"a_table_others_may_write", by_hand_case::hashed, 0755, 0664, false, false,
                     "programs.json is not trusted"},
        by_hand_case{"the_bundle_removed", by_hand_case::hashed, 0755, 0644, true, false, ""}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
