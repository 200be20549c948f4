// Test support: a camera device whose snapshot reads answer from a script of results, each read
// held until the test lets it through when `hold_reads` is set.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "hvx/keen_frame/fennrick/fennrick_device.hpp"

namespace hvx::keen_frame::web_cam::fakes {

// Keeps no state: Set echoes its argument, but Get goes on returning a default PTZ.
class FixedPtz final : public PTZControl {
 public:
  hvx::PTZ Get() const override { return {}; }
  hvx::PTZ Set(hvx::PTZ value) override { return value; }
  hvx::PTZ Min() const override { return {}; }
  hvx::PTZ Max() const override { return {}; }
  hvx::PTZ Default() const override { return {}; }
};

// Answers reads on the protocol's thread while the test watches from its own. One mutex guards the
// shared state and one condition variable serves the reader and the test, hence notify_all
// everywhere. Tests fill in the script before Start.
class ScriptedCamera final : public fennrick::FennrickDevice {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<bool> results;  // a read with none left fails
  // Counts finished reads, whether they succeeded or failed.
  int reads = 0;
  bool hold_reads = false;
  bool in_read = false;
  bool mainstream = true;
  Size resolution{1920, 1080};
  std::string reader_name;
  std::vector<std::string> calls;
  std::shared_ptr<NotificationReceiver> receiver;

  void SetNotificationReceiver(std::shared_ptr<NotificationReceiver> r) override {
    std::lock_guard lock(mutex);
    receiver = std::move(r);
  }
  void SetHidErrorCallback(std::function<void(std::string_view)>) override {}
  void SetHomeChangedCallback(std::function<void(PanTilt)>) override {}
  PanTilt GetCurrentHome() override { return {}; }
  void SetSnapshotEnabled(bool enabled) override {
    std::lock_guard lock(mutex);
    calls.push_back(enabled ? "snapshots on" : "snapshots off");
  }
  bool is_mainstream_running() const override { return mainstream; }
  // There is no DeviceInfo to return a reference to, so a call shows up as an exception.
  const usb::DeviceInfo& info() const override { throw std::logic_error("not used"); }
  const std::shared_ptr<uvc::UnitControl>& uvc_unit_control() const override { return control_; }
  const std::shared_ptr<uvc::UnitInfo>& uvc_unit_control_info() const override { return unit_info_; }
  void AllowSnapshotRequestDuringMovement(bool) override {}
  void SetClearHaltEndpointAfterFailure(bool) override {}
  PTZControl& ptz_control() override { return ptz_; }
  Size mainstream_resolution() const override { return resolution; }
  bool is_camera_moving() const override { return false; }
  VerticalOrientation physical_orientation() const override { return VerticalOrientation::Normal; }
  void DoGetSupportedColorFormats(std::vector<image::ColorFormat>&) const override {}
  void DoGetSupportedResolutions(std::vector<Size>&, image::ColorFormat) const override {}

  // Waits until `n` reads have been made.
  bool WaitForReads(int n) {
    std::unique_lock lock(mutex);
    // The limit of 30 seconds turns a missing read into a false result instead of a test that
    // hangs.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return reads >= n; });
  }
  // Needs hold_reads. Without it a read sets and clears in_read without letting go of the lock, so
  // the waiter would never see it true.
  bool WaitInRead() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return in_read; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    hold_reads = false;
    changed.notify_all();
  }

 protected:
  void DoSetFPSHint(float) override {}
  bool DoStart(image::ColorFormat, const Size&) override { return true; }
  bool DoGetCurrentFrame(image::AllocatableFrame&) override { return false; }
  // The overload that follows the script; the one without a PTZ always fails.
  bool DoGetCurrentFrame(image::AllocatableFrame& frame, hvx::PTZ&) override {
    // Sixteen bytes hold the longest Linux thread name, 15 characters and the terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::unique_lock lock(mutex);
    reader_name = name;
    in_read = true;
    changed.notify_all();
    // Waiting releases the mutex, which lets WaitInRead see in_read and Release clear hold_reads.
    changed.wait(lock, [&] { return !hold_reads; });
    in_read = false;
    // Each read uses up one entry. With {true} the first read succeeds and later ones fail.
    bool ok = !results.empty() && results.front();
    if (!results.empty()) results.pop_front();
    // Only a successful read gives the frame a size. Its width of 64 is what the tests see as
    // "frame 64", apart from the 1920x1080 of the main stream.
    if (ok) frame.Allocate(image::ColorFormat::YUYV, Size{64, 36});
    // Raised before the result goes back to the caller, so WaitForReads(n) does not mean that the
    // handler calls for read n are done.
    ++reads;
    changed.notify_all();
    return ok;
  }
  void DoStop() override {}

 private:
  FixedPtz ptz_;
  // Never set, so the two uvc getters return references to null pointers.
  std::shared_ptr<uvc::UnitControl> control_;
  std::shared_ptr<uvc::UnitInfo> unit_info_;
};

}  // namespace hvx::keen_frame::web_cam::fakes
