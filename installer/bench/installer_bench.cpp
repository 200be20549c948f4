// The installation against the system's tools, in one run:
//   an update as the installer runs it: the install script with the checkout's pre- and
//   post-install scripts and the real cadro-install-helper under a private CADRO_ROOT (set-aside,
//   the unpacking into the staging folder with tar -xvf, finish with its checks, flushes and
//   exchanges), each of its steps timed, with the installer's progress ticks over the folder being
//   filled meanwhile; the unpacking against a plain `tar -xzf` of the same archive; the installed
//   bytes checked against the payload's (the bench fails when they differ);
//   the flush of what was unpacked (as finish flushes it, file by file and folder by folder) on
//   its own, once on a clean file system and once with other programs' unwritten data on it
//   (--dirty MB, default 2048; 0 leaves it out), the update's finish timed in both cases; with
//   --syncfs also, once each, a flush of the whole file system after the same unpacking, which
//   writes the other programs' data too;
//   one progress tick (the lstat walk of the unpacked bundle) against the same walk done in this
//   process by the C library's walkers, nftw and fts (no process start), taking the faster of the
//   two in each round, with `du -sb` of it for reference.
// Besides, how soon the real program's log holds its first page's lines after a user's start, on a
// private Xvfb; the bench fails when it cannot tell (no X server, no first page within 30 s).
// cadro_installer_bench [Cadro.tgz] [rounds] [--dirty MB] [--syncfs]: without an archive, one is made of a
// tree shaped like the suite's bundle (a few hundred files from a few bytes to a few megabytes).
// The work folder is made in TMPDIR (default /tmp): the dirty data goes to its file system.
#include <fcntl.h>
#include <fts.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_process.h"
#include "installer/core/containers.h"
#include "installer/core/install_script.h"
#include "installer/core/logging.h"
#include "installer/core/unpacking_watch.h"
#include "installer/helper/install_helper.h"
#include "platform/files.h"
#include "platform/x11/testing/x_session.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using hvx::installer::quote_for_shell;

int shell(const std::string& command) {
  int const status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double seconds(F&& work) {
  auto const start = clock_type::now();
  work();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes below a folder (the folder itself not counted, links not followed) as nftw and as
// fts walk it.
std::uint64_t nftw_total = 0;
int add_to_nftw_total(const char*, const struct stat* st, int, struct FTW* at) {
  if (at->level > 0) nftw_total += static_cast<std::uint64_t>(st->st_size);
  return 0;
}

std::uint64_t nftw_size(const fs::path& folder) {
  nftw_total = 0;
  ::nftw(folder.c_str(), add_to_nftw_total, 64, FTW_PHYS);
  return nftw_total;
}

std::uint64_t fts_size(const fs::path& folder) {
  char* roots[] = {const_cast<char*>(folder.c_str()), nullptr};
  FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (walk == nullptr) return 0;
  std::uint64_t total = 0;
  while (FTSENT* entry = ::fts_read(walk)) {
    if (entry->fts_level == 0 || entry->fts_info == FTS_DP || entry->fts_statp == nullptr) continue;
    if (entry->fts_info != FTS_NS && entry->fts_info != FTS_ERR) total += static_cast<std::uint64_t>(entry->fts_statp->st_size);
  }
  ::fts_close(walk);
  return total;
}

// A bundle-like tree: programs of a few megabytes, libraries, many small resources. The version
// goes into one file, so that two trees differ.
void make_tree(const fs::path& bundle, const std::string& version) {
  std::mt19937 random(42);
  auto write = [&](const fs::path& file, std::size_t size) {
    fs::create_directories(file.parent_path());
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 64) bytes[i] = static_cast<char>(random());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  for (int i = 0; i < 12; ++i) write(bundle / "Contents" / "MacOS" / ("Program" + std::to_string(i)), 3 << 20);
  for (int i = 0; i < 30; ++i) write(bundle / "Contents" / "MacOS" / ("lib" + std::to_string(i) + ".so"), 400 << 10);
  for (int d = 0; d < 20; ++d) {
    for (int i = 0; i < 25; ++i) {
      write(bundle / "Contents" / "Resources" / ("set" + std::to_string(d)) / ("item" + std::to_string(i)),
            200 + static_cast<std::size_t>(random() % 20000));
    }
  }
  std::ofstream(bundle / "Contents" / "version") << version << "\n";
}

// The kernel's count of data not yet written, in megabytes.
long dirty_megabytes() {
  std::istringstream info(read_text("/proc/meminfo"));
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("Dirty:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  return -1;
}

// Other programs' unwritten data on the file system: a file written and never flushed.
bool write_dirty(const fs::path& file, long megabytes) {
  int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string block(1 << 20, 'd');
  bool ok = true;
  for (long i = 0; ok && i < megabytes; ++i) {
    block[0] = static_cast<char>(i);
    ok = hvx::platform::write_all(fd, block) == 0;
  }
  ::close(fd);
  return ok;
}

// Milliseconds from the program's start to its log's "WelcomeViewController viewDidLoad" line, its
// first page, on the X server the session runs (a user's start: the offscreen platform shows
// no page to anyone, and the installer refuses it); -1 with why set when it never came.
double first_page_ms(const fs::path& root, std::string& why) {
  fs::remove_all(root);
  fs::create_directories(root);
  ::setenv("CADRO_ROOT", root.c_str(), 1);
  fs::path const output = root / "installer.out";
  fs::path const folder = root / (::geteuid() == 0 ? "local" : "user") / "didavoza" / "CadroInstallerLogs";
  double elapsed = -1;
  {
    auto const start = clock_type::now();
    hvx::testing::test_process installer({CADRO_INSTALLER_PROGRAM}, output);
    while (clock_type::now() - start < std::chrono::seconds(30)) {
      std::error_code ec;
      bool found = false;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        found = found || read_text(it->path()).find("WelcomeViewController viewDidLoad\n") != std::string::npos;
      }
      if (found) {
        elapsed = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        break;
      }
      siginfo_t ended {};
      if (::waitid(P_PID, static_cast<id_t>(installer.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == installer.pid()) {
        break;  // without a page
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // It ends as on any page, removing what it made for its run.
    installer.kill(SIGTERM);
    installer.wait();
  }
  if (elapsed < 0) {
    std::string said = read_text(output);
    while (!said.empty() && said.back() == '\n') said.pop_back();
    why = "the installer showed no first page within 30 s" + (said.empty() ? std::string() : " (it said: " + said + ")");
  }
  return elapsed;
}

// An installer image of a payload: the archive, its list and size, the checkout's scripts and
// the built helper; no daemon, no units, no deployment files, and a list of parts that says so.
struct image {
  fs::path bundle;
  fs::path archive;
  fs::path list;
  std::uint64_t bytes = 0;  // the payload's, as the progress measures it
};

bool make_image(image& made, const fs::path& folder, const fs::path& staged) {
  made.bundle = folder / "CadroInstaller.app";
  auto const resources = made.bundle / "Contents" / "Resources";
  fs::create_directories(resources / "Applications");
  made.archive = resources / "Applications" / "Cadro.tgz";
  made.list = resources / "Applications" / "Cadro.sha256";
  if (shell("tar -C " + quote_for_shell(staged.string()) + " -czf " + quote_for_shell(made.archive.string()) +
            " Cadro.app") != 0 ||
      shell("cd " + quote_for_shell(staged.string()) + " && find Cadro.app -type f -print0 | LC_ALL=C sort -z | " +
            "xargs -0 sha256sum > " + quote_for_shell(made.list.string())) != 0) {
    return false;
  }
  made.bytes = hvx::installer::sizeForFolderAtPath(staged / "Cadro.app");
  std::ofstream(resources / "app_size") << made.bytes << "\n";
  fs::create_directories(resources / "application-scripts");
  for (auto const& [from, to] : {std::pair{"preinstall", "application-scripts/preinstall"},
                                 std::pair{"postinstall", "application-scripts/postinstall"}}) {
    fs::copy_file(fs::path(CADRO_SOURCE_DIR) / "installer" / "scripts" / from, resources / to);
    fs::permissions(resources / to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  }
  fs::copy_file(CADRO_INSTALL_HELPER_PROGRAM, resources / "cadro-install-helper");
  // The list of the parts it carries beside the payload, which names none here.
  return shell(quote_for_shell((resources / "cadro-install-helper").string()) + " parts " +
               quote_for_shell(resources.string()) + " > " + quote_for_shell((resources / "parts.sha256").string())) == 0;
}

// One installation's steps, from the time stamps its script writes between its lines.
struct steps {
  bool success = false;
  double set_aside = 0, unpacking = 0, finish = 0;
  int ticks = 0;
  double last_fraction = 0;
  std::vector<double> tick_seconds;
};

// The install script as the installer makes it, with a time stamp after each line, run as the
// installer runs it; the progress ticks every 0.1 s meanwhile, as the install page's do.
steps install(const image& payload, const fs::path& stamps) {
  auto const paths = hvx::installer::PathsContainer::make(payload.bundle);
  auto const parameters = hvx::installer::ParametersContainer::make({"--update"});
  std::string const stamp = "date +%s.%N >> " + quote_for_shell(stamps.string());
  std::string script;
  std::istringstream lines(hvx::installer::generateShellScript(paths, parameters));
  for (std::string line; std::getline(lines, line);) script += line + "\n" + stamp + "\n";
  fs::remove(stamps);
  std::ofstream(stamps) << "";
  auto const start = std::chrono::system_clock::now();

  steps done;
  hvx::installer::unpacking_watch watch(paths.appStagingURL, paths.appTargetURL);
  std::atomic<bool> running{true};
  std::thread ticker([&] {
    while (running) {
      std::uint64_t installed = 0;
      done.tick_seconds.push_back(seconds([&] {
        watch.take_events();
        if (auto const place = watch.measured()) installed = hvx::installer::sizeForFolderAtPath(*place);
      }));
      done.last_fraction = hvx::installer::progress_fraction(installed, payload.bytes);
      ++done.ticks;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  done.success = hvx::installer::runRootScript(script, paths.resourcePath);
  running = false;
  ticker.join();
  // The last tick, after the script: what the page shows at its end.
  watch.take_events();
  if (auto const place = watch.measured()) {
    done.last_fraction = hvx::installer::progress_fraction(hvx::installer::sizeForFolderAtPath(*place), payload.bytes);
  }

  std::vector<double> at;
  std::istringstream times(read_text(stamps));
  double const begun = std::chrono::duration<double>(start.time_since_epoch()).count();
  for (std::string line; std::getline(times, line);) at.push_back(std::atof(line.c_str()) - begun);
  // The lines: the installation's name, the receipt, cd, the pre-install script, tar, the post-install script.
  if (at.size() == 6) {
    done.set_aside = at[3] - at[2];
    done.unpacking = at[4] - at[3];
    done.finish = at[5] - at[4];
  } else {
    done.success = false;
  }
  return done;
}

// The installed suite is the payload: its bytes as the progress counts them, and each file of
// its list with its hash and nothing beside them.
bool installed_whole(const image& payload, const fs::path& bundle) {
  std::uint64_t const installed = hvx::installer::sizeForFolderAtPath(bundle);
  auto const faults = hvx::installer::helper::check_files(bundle.parent_path(), read_text(payload.list));
  if (installed != payload.bytes || !faults.empty()) {
    std::fprintf(stderr, "installed %llu bytes, the payload has %llu%s%s\n", static_cast<unsigned long long>(installed),
                 static_cast<unsigned long long>(payload.bytes), faults.empty() ? "" : "; first fault: ",
                 faults.empty() ? "" : faults.front().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string given;
  int rounds = 5;
  long dirty_mb = 2048;
  bool whole_file_system = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dirty") == 0 && i + 1 < argc) {
      dirty_mb = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--syncfs") == 0) {
      whole_file_system = true;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (!positional.empty()) given = positional[0];
  if (positional.size() > 1) rounds = std::max(1, std::atoi(positional[1].c_str()));

  std::string pattern = (fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
                         "cadro-installer-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path const work = pattern;
  ::setenv("CADRO_ROOT", (work / "root").c_str(), 1);
  hvx::installer::log_manager log([&] { return work / "logs"; });
  hvx::installer::set_log(&log);
  int failed = 0;
  auto const fail = [&](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    failed = 1;
  };

  // Two payloads that differ, so that each update exchanges one suite for another.
  image payloads[2];
  for (int i = 0; i < 2; ++i) {
    fs::path const staged = work / ("staged-" + std::to_string(i));
    if (!given.empty()) {
      fs::create_directories(staged);
      if (shell("tar -C " + quote_for_shell(staged.string()) + " -xzf " + quote_for_shell(given)) != 0) return 1;
      std::ofstream(staged / "Cadro.app" / "Contents" / "bench-version") << i << "\n";
    } else {
      make_tree(staged / "Cadro.app", std::to_string(i));
    }
    if (!make_image(payloads[i], work / ("image-" + std::to_string(i)), staged)) return 1;
  }
  auto const paths = hvx::installer::PathsContainer::make(payloads[0].bundle);
  fs::path const stamps = work / "stamps";
  // A first installation, so that every round measured is an update.
  if (!install(payloads[1], stamps).success) fail("the first installation failed");

  // A payload unpacked by a plain tar into a folder of its own, timed; then flushed as finish
  // flushes what it unpacked, or, for reference, by a flush of the whole file system.
  fs::path const plain = work / "plain";
  auto const unpack_plainly = [&](const image& payload) {
    fs::remove_all(plain);
    fs::create_directories(plain);
    return seconds([&] {
      hvx::installer::run_command({"tar", "-C", plain.string(), "-xzf", payload.archive.string()}, false);
    });
  };
  auto const flush_unpacked = [&] {
    return seconds([&] {
      if (!hvx::installer::helper::flush_tree(plain / "Cadro.app")) std::fprintf(stderr, "the flush failed\n");
    });
  };
  auto const syncfs_after_unpacking = [&] {
    unpack_plainly(payloads[0]);
    return seconds([&] {
      int const fd = ::open(plain.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0 && ::syncfs(fd) != 0) std::fprintf(stderr, "syncfs failed\n");
      if (fd >= 0) ::close(fd);
    });
  };
  double syncfs_clean = 0, syncfs_dirty = 0;
  if (whole_file_system) syncfs_clean = syncfs_after_unpacking();
  std::vector<double> set_aside, unpacking, finish, tar_unpack, flushes, tick_costs;
  int ticks = 0;
  // Each round a clean update and one with other programs' unwritten data on the file system
  // (when asked), one after the other, so that both meet the same load of the machine.
  std::vector<double> dirty_finish, dirty_flushes;
  long dirty_seen = 0;
  fs::path const other = work / "other-programs-data";
  for (int round = 0; round < rounds && failed == 0; ++round) {
    auto const& payload = payloads[round % 2];
    auto const done = install(payload, stamps);
    if (!done.success) fail("the installation failed");
    if (!installed_whole(payload, paths.appTargetURL)) fail("the installed suite is not the payload");
    if (done.ticks == 0 || done.last_fraction != 1.0) fail("the progress did not end at 100 %");
    set_aside.push_back(done.set_aside);
    unpacking.push_back(done.unpacking);
    finish.push_back(done.finish);
    ticks += done.ticks;
    tick_costs.insert(tick_costs.end(), done.tick_seconds.begin(), done.tick_seconds.end());
    tar_unpack.push_back(unpack_plainly(payload));
    flushes.push_back(flush_unpacked());
    if (dirty_mb <= 0 || failed != 0) continue;
    if (!write_dirty(other, dirty_mb)) {
      fail("cannot write the other programs' data");
      break;
    }
    dirty_seen = std::max(dirty_seen, dirty_megabytes());
    auto const& next = payloads[(round + 1) % 2];
    auto const dirty = install(next, stamps);
    if (!dirty.success) fail("the installation failed");
    if (!installed_whole(next, paths.appTargetURL)) fail("the installed suite is not the payload");
    dirty_finish.push_back(dirty.finish);
    unpack_plainly(next);
    dirty_flushes.push_back(flush_unpacked());
    // Removed before it is written: its data never reaches the disk.
    fs::remove(other);
    // The next round starts from the same suite as this one did.
    if (!install(payload, stamps).success) fail("the installation failed");
  }
  if (whole_file_system && dirty_mb > 0 && failed == 0 && write_dirty(other, dirty_mb)) {
    syncfs_dirty = syncfs_after_unpacking();
    fs::remove(other);
  }

  std::uint64_t measured = 0, by_nftw = 0, by_fts = 0;
  std::vector<double> tick, walk, du, tick_ratios;
  for (int i = 0; i < rounds * 4; ++i) {
    tick.push_back(seconds([&] { measured = hvx::installer::sizeForFolderAtPath(paths.appTargetURL); }));
    double const one_nftw = seconds([&] { by_nftw = nftw_size(paths.appTargetURL); });
    double const one_fts = seconds([&] { by_fts = fts_size(paths.appTargetURL); });
    walk.push_back(std::min(one_nftw, one_fts));
    tick_ratios.push_back(tick.back() / walk.back());
    du.push_back(seconds([&] { hvx::installer::run_command({"du", "-sb", paths.appTargetURL.string()}, false); }));
  }
  if (by_nftw != measured || by_fts != measured) {
    std::fprintf(stderr, "the walks disagree: tick %llu, nftw %llu, fts %llu bytes\n",
                 static_cast<unsigned long long>(measured), static_cast<unsigned long long>(by_nftw),
                 static_cast<unsigned long long>(by_fts));
    failed = 1;
  }
  log.shutdown();
  hvx::installer::set_log(nullptr);
  if (failed) {
    fs::remove_all(work);
    return 1;
  }

  std::size_t files = 0;
  for (std::istringstream list(read_text(payloads[0].list)); list.ignore(1 << 20, '\n');) ++files;
  std::printf("payload: %s of %zu files, %llu bytes installed (the payload's %llu) in each of %d updates\n",
              given.empty() ? "a bundle-like tree" : fs::path(given).filename().c_str(), files,
              static_cast<unsigned long long>(measured), static_cast<unsigned long long>(payloads[0].bytes), rounds);
  double const untar = median(tar_unpack);
  std::printf("update:        set-aside %.1f ms, unpacking %.1f ms (tar -xzf %.1f ms, ratio %.2f), finish %.1f ms "
              "(medians of %d)\n",
              median(set_aside) * 1e3, median(unpacking) * 1e3, untar * 1e3, median(unpacking) / untar,
              median(finish) * 1e3, rounds);
  std::printf("flush:         what was unpacked, file by file and folder by folder, %.1f ms beside its unpacking's "
              "%.1f ms\n",
              median(flushes) * 1e3, median(unpacking) * 1e3);
  if (!dirty_finish.empty()) {
    std::printf("with %ld MB of other programs' data unwritten (%ld MB dirty at most): flush %.1f ms (%.2f times "
                "the clean case), finish %.1f ms (%.2f times)\n",
                dirty_mb, dirty_seen, median(dirty_flushes) * 1e3, median(dirty_flushes) / median(flushes),
                median(dirty_finish) * 1e3, median(dirty_finish) / median(finish));
  }
  if (whole_file_system) {
    std::printf("for reference, a flush of the whole file system after the same unpacking: %.1f ms clean, %.1f ms "
                "with the other programs' data\n",
                syncfs_clean * 1e3, syncfs_dirty * 1e3);
  }
  std::printf("progress:      %d ticks over the folder being filled, each %.3f ms at the median, ending at 100 %%\n",
              ticks, median(tick_costs) * 1e3);
  std::sort(tick_ratios.begin(), tick_ratios.end());
  std::printf("progress tick: lstat walk %.3f ms, the faster of nftw and fts %.3f ms, ratio %.2f (median of %d "
              "interleaved rounds, min %.2f, max %.2f); du -sb %.3f ms\n",
              median(tick) * 1e3, median(walk) * 1e3, median(tick_ratios), rounds * 4, tick_ratios.front(),
              tick_ratios.back(), median(du) * 1e3);
  std::fflush(stdout);
  // The installer's pages on a private X server of their own.
  std::vector<double> starts;
  std::string why;
  {
    hvx::x11_testing::x_session x(work / "x");
    if (!x.started()) why = "no private X server (/usr/bin/Xvfb) could be started";
    for (int i = 0; i < rounds && why.empty(); ++i) {
      double const ms = first_page_ms(work / ("start" + std::to_string(i)), why);
      if (ms > 0) starts.push_back(ms);
    }
  }
  fs::remove_all(work);
  if (!why.empty()) {
    std::fprintf(stderr, "first page: not measured: %s\n", why.c_str());
    return 1;
  }
  std::printf("first page:    its log lines %.0f ms after the start, on a private X server (median of %d)\n",
              median(starts), rounds);
  return 0;
}
