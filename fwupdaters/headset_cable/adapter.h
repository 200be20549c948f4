// HeadsetCableUpdater's adapter: the framework's two jobs for one wired headset, through the
// codec update facade.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "fwupdaters/framework/updater.h"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"

class hvx::adapter::implementation {
 public:
  implementation();
  ~implementation();
  hvx::result_code read_fw_version(const std::string& target, const std::string& log, std::string& version);
  hvx::result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                                 std::function<void(int)> progress);
  static bool parse_fw_file_vid_pid(const std::string& text, unsigned short& vid, unsigned short& pid);
  // The polling thread's body: the facade's progress every 50 ms, each change reported.
  static void update_progress(implementation* self);
  // The loop of the polling thread over any progress source: while `running` holds and the
  // last value is at most 99, each value that differs from the last one is reported.
  static void poll_progress(const std::function<int()>& read, const std::atomic<bool>& running,
                            const std::function<void(int)>& report);

 private:
  std::function<void(int)> progress_callback;
  std::atomic<bool> update_running{false};
  std::unique_ptr<rvc::iRvcLib> codec_lib;
};
