// CameraFwUpdater's front: the two operations the framework calls, the target id, the worker
// thread with its disconnection watch, and the choice of task.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/util/fwu_clock.h"
#include "common/util/updater_versions.h"
#include "fwupdaters/framework/ipc_pipe.h"
#include "fwupdaters/framework/updater_program.h"
#include "fwupdaters/rerazu/target.h"
#include "fwupdaters/rerazu/update_task.h"

namespace hvx::rerazu_updater {

using namespace logger;

namespace {

// What the worker and the watching thread share.
struct shared_run {
  std::mutex mutex;
  std::unique_ptr<update_task> task;
  bool result = false;
  bool done = false;
};

// Lets the capture of the standard streams pass on what is written before the process ends
// without its exit handlers: waits (at most a second) until neither stream's pipe holds bytes,
// then a moment more for the reader to forward its last line.
void let_captured_lines_leave() {
  std::fflush(stdout);
  std::fflush(stderr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    int waiting_out = 0;
    int waiting_err = 0;
    const bool out_known = ::ioctl(STDOUT_FILENO, FIONREAD, &waiting_out) == 0;
    const bool err_known = ::ioctl(STDERR_FILENO, FIONREAD, &waiting_err) == 0;
    if ((!out_known || waiting_out == 0) && (!err_known || waiting_err == 0)) break;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

template <typename Step>
result_code run(const char* title, const std::string& target, Step step) {
  update_info info;
  std::string error_text;
  switch (parse_target(target, info, error_text)) {
    case target_parse::bad_pattern:
      log(error, "Failure! Couldn't parse regex!");
      return 1;
    case target_parse::bad_target:
      log(error, "Failure! Couldn't parse target_id: %s\n%s", target.c_str(), error_text.c_str());
      return 1;
    case target_parse::parsed:
      break;
  }
  const std::string description =
      string_helper::format("%s for VID: %04X, PID: %04X, %s", title, info.vid, info.pid, info.serial_number.c_str());
  log(logger::info, "%s started.", description.c_str());

  shared_run shared;
  std::thread worker([&] {
    try {
      auto task = create_update_task(info);
      update_task* running = task.get();
      {
        std::lock_guard lock(shared.mutex);
        shared.task = std::move(task);
      }
      if (running) {
        const bool result = step(*running);
        std::lock_guard lock(shared.mutex);
        shared.result = result;
      }
    } catch (const std::exception& e) {
      log(error, "%s failed:\n%s", description.c_str(), e.what());
    } catch (...) {
      log(error, "%s failed due to unknown error!", description.c_str());
    }
    std::unique_ptr<update_task> finished;
    std::lock_guard lock(shared.mutex);
    shared.done = true;
    finished = std::move(shared.task);
    finished.reset();
  });

  for (;;) {
    {
      std::lock_guard lock(shared.mutex);
      if (shared.done) break;
      if (shared.task && shared.task->device_disconnected_during_update()) {
        log(error, "%s failed: video device disconnected during the process.", description.c_str());
        let_captured_lines_leave();
        end_process_after_parent_left();
      }
    }
    fwu::clock::sleep_for(std::chrono::seconds(1));
  }
  worker.join();
  return shared.result ? 0 : 1;
}

}  // namespace

}  // namespace hvx::rerazu_updater

// This program has no implementation object: the facade does the work itself.
class hvx::adapter::implementation {};

hvx::adapter::adapter() = default;
hvx::adapter::~adapter() = default;

hvx::result_code hvx::adapter::read_fw_version(const std::string& target, const std::string&, std::string& version) {
  return rerazu_updater::run("FW version check", target, [&](rerazu_updater::update_task_base& task) {
    version = task.get_firmware_version();
    return !version.empty();
  });
}

hvx::result_code hvx::adapter::run_fw_update(const std::string& target, const std::string& firmware,
                                             const std::string&, std::function<void(int)> progress) {
  return rerazu_updater::run("DFU Update", target, [&](rerazu_updater::update_task_base& task) {
    task.set_progress_callback(progress);
    if (!task.set_image(firmware)) return false;
    return task.perform_update();
  });
}

CADRO_FWU_PROGRAM_IDENTITY("CameraFwUpdater", hvx::util::updater_versions::camera_fw_updater)
