// HeadsetCableUpdater's adapter (see adapter.h).
#include "fwupdaters/headset_cable/adapter.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "common/util/fwu_clock.h"
#include "fwupdaters/common/device_id.h"

namespace {

void fail_line(const std::string& text) { std::cerr << text << std::endl; }

// The target's ids and serial, or the failure line.
bool parse_target(const std::string& target, unsigned short& vid, unsigned short& pid, std::string& serial) {
  if (util::parse_device_id(target, vid, pid, serial)) return true;
  fail_line("> Invalid target device id: " + target);
  return false;
}

}  // namespace

hvx::adapter::implementation::implementation() : codec_lib(std::make_unique<rvc::iRvcLib>()) { codec_lib->init(); }

hvx::adapter::implementation::~implementation() {
  codec_lib.reset();
  progress_callback = nullptr;
}

bool hvx::adapter::implementation::parse_fw_file_vid_pid(const std::string& text, unsigned short& vid,
                                                         unsigned short& pid) {
  return std::sscanf(text.c_str(), "VID_%4hx PID_%4hx", &vid, &pid) == 2;
}

hvx::result_code hvx::adapter::implementation::read_fw_version(const std::string& target, const std::string&,
                                                               std::string& version) {
  if (!codec_lib) return 1;
  unsigned short vid = 0, pid = 0;
  std::string serial;
  if (!parse_target(target, vid, pid, serial)) return 1;
  std::optional<std::string> text;
  if (codec_lib->GetFWVerFromDevice(vid, pid, serial, text) != 0 || !text) {
    fail_line("> Failed to get FW version");
    return 1;
  }
  version = *text;
  return 0;
}

hvx::result_code hvx::adapter::implementation::run_fw_update(const std::string& target, const std::string& firmware,
                                                             const std::string&, std::function<void(int)> progress) {
  if (!codec_lib) return 1;
  unsigned short vid = 0, pid = 0;
  std::string serial;
  if (!parse_target(target, vid, pid, serial)) return 1;
  std::optional<std::string> identity;
  if (codec_lib->GetVidPidFromFile(util::utf8_to_system_utf(firmware), identity) != 0 || !identity) {
    fail_line("> Failed to get firmware file VID and PID");
    return 1;
  }
  unsigned short file_vid = 0, file_pid = 0;
  if (!parse_fw_file_vid_pid(*identity, file_vid, file_pid)) {
    fail_line("> Invalid firmware file VID and PID: " + *identity);
    return 1;
  }
  if (file_vid != vid || file_pid != pid) {
    fail_line("> Firmware file VID and PID do not correspond to device VID and PID");
    return 1;
  }
  progress_callback = std::move(progress);
  update_running.exchange(true);
  std::thread poller(&implementation::update_progress, this);
  const int code = codec_lib->UpdateFW_ALC5516(vid, pid, serial, util::utf8_to_system_utf(firmware), 1, 30);
  update_running.exchange(false);
  poller.join();
  progress_callback = nullptr;
  if (code != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
    fail_line(std::string("> Failed to update device FW: 0x") + text);
    return 1;
  }
  return 0;
}

void hvx::adapter::implementation::update_progress(implementation* self) {
  if (!self || !self->progress_callback || !self->codec_lib) return;
  poll_progress([self] { return self->codec_lib->GetUpdateProgress(); }, self->update_running, self->progress_callback);
}

void hvx::adapter::implementation::poll_progress(const std::function<int()>& read, const std::atomic<bool>& running,
                                                 const std::function<void(int)>& report) {
  int last = 0;
  while (last <= 99 && running.load()) {
    const int p = read();
    if (p != last) report(p);
    if (p <= 99) hvx::fwu::clock::sleep_for(std::chrono::milliseconds(50));
    last = p;
  }
}
