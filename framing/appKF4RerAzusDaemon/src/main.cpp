// HvxKeenframe, the auto-framing daemon: prepares the process (signals, log folder, log feeds,
// the trace switch), starts the daemon object and runs the main loop until SIGINT or SIGTERM.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/filesystem.hpp>
#include <opencv2/core/utility.hpp>

#include "hvx/core/logger.hpp"
#include "hvx/core/version.hpp"
#include "hvx/keen_frame/web_cam/configuration.hpp"
#include "hvx/keen_frame/web_cam/kf_rerazu_daemon.hpp"
#include "hvx/util/login_session_util.hpp"
#include "platform/owned_folder.h"

namespace {

using hvx::keen_frame::web_cam::KfRerAzuDaemon;
namespace login_session_util = hvx::util::login_session_util;

constexpr std::int64_t LogFileSizeLimit = 0x500000;
constexpr const char* LogFileA = "/Keenframe4RerAzus_a.log";
constexpr const char* LogFileB = "/Keenframe4RerAzus_b.log";
constexpr const char* TraceSwitch = "KF4RERAZUS_LOGTRACE";
constexpr std::uint32_t TraceBit = 0x10;
constexpr int StartFailureExitCode = 15;
const hvx::Version AppVersion{1, 2, 272};

std::unique_ptr<KfRerAzuDaemon> cam_daemon;
int logger_feed = -1;

std::string ChooseLogFolder() {
  return login_session_util::IsAppRunningAsRoot() ? login_session_util::LogDirectory()
                                                  : login_session_util::UserLogDirectoryPath();
}

// The folder is made when nothing is there, by one creation whose parent must exist. The root
// run's is root's 0755 whatever the mask, and no one else may change it: what another user put
// there or in its place goes (the lines come back, for the log), and a folder that is not root's
// is refused; an administrator's link leads to its folder. A file of root's in its place leaves
// the run without its files. Failures throw.
std::vector<std::string> PrepareLogFolder() {
  const boost::filesystem::path folder(ChooseLogFolder());
  if (login_session_util::IsAppRunningAsRoot()) {
    hvx::platform::folder_rule rule;
    rule.what = "the daemon's log folder";
    rule.make_parents = false;
    rule.follow_owners_link = true;
    rule.replace_others = true;
    auto ready = hvx::platform::ready_owned_folder(folder.string(), rule, 0);
    if (!ready.ready && boost::filesystem::symlink_status(folder).type() != boost::filesystem::regular_file) {
      throw std::runtime_error(ready.refused);
    }
    return std::move(ready.mended);
  }
  if (boost::filesystem::status(folder).type() == boost::filesystem::file_not_found) {
    boost::filesystem::create_directory(folder);
  }
  return {};
}

// The two alternating files; -1 when they cannot be opened.
int RegisterFileFeed() {
  const std::string folder = ChooseLogFolder();
  try {
    return hvx::logger::MessageLogger::Get().RegisterLogFeed(
        hvx::logger::BiRotationFileLogger(folder + LogFileA, folder + LogFileB, LogFileSizeLimit));
  } catch (const std::runtime_error&) {
    return -1;
  }
}

// The trace switch of the daemon's user defaults sets or clears the Trace bit of the mask.
void ApplyTraceSwitch() {
  auto defaults = hvx::keen_frame::web_cam::DataStorage::Create("Harvenix", "KeenframeForRerAzus");
  const bool trace = defaults->GetBool(TraceSwitch).value_or(false);
  auto& logger = hvx::logger::MessageLogger::Get();
  auto mask = static_cast<std::uint32_t>(logger.GetMask());
  mask = trace ? (mask | TraceBit) : (mask & ~TraceBit);
  logger.SetMask(static_cast<hvx::logger::LogLevel>(mask));
}

// The stop steps, on the main thread.
void Stop(boost::asio::io_context& main_loop, int signal_number) {
  HVX_LOG_INFO() << "Received signal" << signal_number << ", exiting.";
  cam_daemon.reset();
  hvx::logger::MessageLogger::Get().UnregisterLogFeed(logger_feed);
  main_loop.stop();
}

int DoMain() {
  // The signals reach the main loop, where the stop steps run. Both live until the process ends:
  // destroying the set would give the signals their default action back while the process is
  // still ending, and a second signal would then kill it.
  auto& main_loop = *new boost::asio::io_context;
  auto& signals = *new boost::asio::signal_set(main_loop, SIGINT, SIGTERM);
  auto work = boost::asio::make_work_guard(main_loop);
  signals.async_wait([&main_loop](const boost::system::error_code& error, int signal_number) {
    if (!error) Stop(main_loop, signal_number);
  });
  std::signal(SIGPIPE, SIG_IGN);
  // OpenCV runs each call on the thread that makes it. Its own pool (TBB) starts workers as the
  // detector's and the tracker's calls ask for them, and one refused (a task limit reached) left
  // the call waiting for it for good, the other workers spinning and the daemon's stop waiting
  // for the detector. A snapshot a second needs no pool; every thread of the daemon is its own.
  cv::setNumThreads(0);

  try {
    const auto mended = PrepareLogFolder();
    const int file_feed = RegisterFileFeed();
    if (file_feed != -1) ApplyTraceSwitch();
    // HVX_LOG_SINK names the console sink the logger was made with; else the standard one.
    if (std::getenv("HVX_LOG_SINK") == nullptr) {
      hvx::logger::MessageLogger::Get().RegisterLogFeed(hvx::logger::StandardLogger());
    }
    logger_feed = file_feed;
    for (const auto& line : mended) HVX_LOG_WARNING() << line;
    cam_daemon.reset();
    cam_daemon = std::make_unique<KfRerAzuDaemon>(main_loop);
    cam_daemon->Run();
    HVX_LOG_INFO() << "KF4RerAzus daemon app version" << AppVersion << "successfully connected to UVC device";
  } catch (const std::exception& e) {
    HVX_LOG_ERROR() << "Failed to run web cam daemon:" << e.what();
    cam_daemon.reset();
    std::exit(StartFailureExitCode);
  }

  main_loop.run();
  return 0;
}

}  // namespace

int main() { return DoMain(); }
