// The installer's two loads against the system's tools, in one run:
//   the unpacking, as the install script runs it (the shell, tar -xvf with its listing taken into
//   the log), against a plain `tar -xzf` of the same archive;
//   one progress tick (the lstat walk of the unpacked bundle) against the same walk done in this
//   process by the C library's walkers, nftw and fts (no process start), taking the faster of the
//   two in each round, with `du -sb` of it for reference.
// The tools are started directly (no shell), as the script's own run starts the shell.
// Besides, how soon the real program's log holds its first page's lines after its start (Qt's
// offscreen platform).
// cadro_installer_bench [Cadro.tgz] [rounds]: without an archive, one is made of a tree shaped like
// the suite's bundle (a few hundred files from a few bytes to a few megabytes).
#include <fts.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "installer/core/containers.h"
#include "installer/core/install_script.h"
#include "installer/core/logging.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using hvx::installer::quote_for_shell;

int shell(const std::string& command) {
  int const status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double seconds(F&& work) {
  auto const start = clock_type::now();
  work();
  return std::chrono::duration<double>(clock_type::now() - start).count();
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

// A bundle-like tree: programs of a few megabytes, libraries, many small resources.
void make_tree(const fs::path& bundle) {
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
}

// Milliseconds from the program's start to its log's "WelcomeViewController viewDidLoad" line.
double first_page_ms(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root);
  ::setenv("CADRO_ROOT", root.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string program = CADRO_INSTALLER_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  auto const start = clock_type::now();
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
  fs::path const folder = root / (::geteuid() == 0 ? "local" : "user") / "didavoza" / "CadroInstallerLogs";
  double elapsed = -1;
  while (clock_type::now() - start < std::chrono::seconds(30)) {
    std::error_code ec;
    bool found = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      found = found || text.find("WelcomeViewController viewDidLoad\n") != std::string::npos;
    }
    if (found) {
      elapsed = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::unsetenv("QT_QPA_PLATFORM");
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  char pattern[] = "/tmp/cadro-installer-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  fs::path const work = pattern;
  ::setenv("CADRO_ROOT", (work / "root").c_str(), 1);
  hvx::installer::log_manager log([&] { return work / "logs"; });
  hvx::installer::set_log(&log);

  // The installer bundle around the archive, with scripts that do nothing.
  fs::path const installer = work / "image" / "CadroInstaller.app";
  fs::path const resources = installer / "Contents" / "Resources";
  fs::create_directories(resources / "Applications");
  fs::path archive = resources / "Applications" / "Cadro.tgz";
  if (argc > 1 && argv[1][0] != '\0') {
    fs::copy_file(argv[1], archive);
  } else {
    make_tree(work / "staged" / "Cadro.app");
    if (shell("tar -C " + quote_for_shell((work / "staged").string()) + " -czf " + quote_for_shell(archive.string()) +
              " Cadro.app") != 0) {
      return 1;
    }
  }
  for (auto const* script : {"application-scripts/preinstall", "application-scripts/postinstall"}) {
    fs::create_directories((resources / script).parent_path());
    std::ofstream(resources / script) << "#!/bin/sh\nexit 0\n";
    fs::permissions(resources / script, fs::perms::owner_all);
  }
  auto const paths = hvx::installer::PathsContainer::make(installer);
  auto parameters = hvx::installer::ParametersContainer::make({"--update"});
  std::string const script = hvx::installer::generateShellScript(paths, parameters);
  fs::path const plain = work / "plain";

  std::vector<double> installer_unpack, tar_unpack, tick, walk, du, tick_ratios;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(paths.applicationsURL);
    fs::create_directories(paths.applicationsURL);
    installer_unpack.push_back(seconds([&] {
      if (!hvx::installer::runRootScript(script)) std::fprintf(stderr, "the script failed\n");
    }));
    fs::remove_all(plain);
    fs::create_directories(plain);
    tar_unpack.push_back(seconds([&] { hvx::installer::run_command({"tar", "-C", plain.string(), "-xzf", archive.string()}, false); }));
  }
  std::uint64_t measured = 0, by_nftw = 0, by_fts = 0;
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
    return 1;
  }
  log.shutdown();
  hvx::installer::set_log(nullptr);

  double const unpack = median(installer_unpack), untar = median(tar_unpack);
  double const one_tick = median(tick), one_walk = median(walk), one_du = median(du);
  std::printf("payload: %s, %llu bytes installed\n", fs::path(archive).filename().c_str(),
              static_cast<unsigned long long>(measured));
  std::printf("unpack:        installer %.1f ms, tar -xzf %.1f ms, ratio %.2f (median of %d)\n", unpack * 1e3,
              untar * 1e3, unpack / untar, rounds);
  std::sort(tick_ratios.begin(), tick_ratios.end());
  std::printf("progress tick: lstat walk %.3f ms, the faster of nftw and fts %.3f ms, ratio %.2f (median of %d "
              "interleaved rounds, min %.2f, max %.2f); du -sb %.3f ms\n",
              one_tick * 1e3, one_walk * 1e3, median(tick_ratios), rounds * 4, tick_ratios.front(), tick_ratios.back(),
              one_du * 1e3);
  std::fflush(stdout);
  std::vector<double> starts;
  for (int i = 0; i < rounds; ++i) starts.push_back(first_page_ms(work / ("start" + std::to_string(i))));
  std::printf("first page:    its log lines %.0f ms after the start (median of %d)\n", median(starts), rounds);
  std::fflush(stdout);
  fs::remove_all(work);
  return 0;
}
