// In-process fakes under the camera device: a USB layer whose one device has the vendor bulk
// interface and answers control and bulk transfers from a script, a HID transport whose
// interrupt reports the test pushes and whose status report it sets, and the UVC unit control
// and unit information of a camera with the maker's extension units.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "hvx/hid/hid_device.hpp"
#include "hvx/keen_frame/interfaces.hpp"
#include "hvx/uvc/control.hpp"
#include "hvx/uvc/ptz_controls.hpp"
#include "platform/devices/hex.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx::testing {

using Bytes = std::vector<std::uint8_t>;

// Every transfer the device asked for, and the answers to give: bulk reads pop `bulk`, control
// reads of the probe answer `probe`.
struct UsbScript {
  std::mutex mutex;
  std::vector<std::string> log;  // "control 64 129 0 1 0", "bulk 129 72"
  std::deque<Bytes> bulk;
  Bytes probe = Bytes(34, 0);
  std::vector<Bytes> control_data;
};

class ScriptedUsbHandle final : public platform::usb::usb_device_handle {
 public:
  explicit ScriptedUsbHandle(std::shared_ptr<UsbScript> s) : s_(std::move(s)) {}
  platform::usb::transfer_result control_transfer(const platform::usb::control_request& r, std::span<std::uint8_t> data,
                                                  std::chrono::milliseconds) override {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back("control " + std::to_string(r.request_type) + " " + std::to_string(r.request) + " " +
                      std::to_string(r.value) + " " + std::to_string(r.index) + " " + std::to_string(r.length));
    if (r.device_to_host()) {
      std::copy_n(s_->probe.begin(), std::min<std::size_t>(r.length, s_->probe.size()), data.begin());
      return {platform::usb::transfer_status::success, r.length, {}};
    }
    s_->control_data.emplace_back(data.begin(), data.begin() + r.length);
    return {platform::usb::transfer_status::success, r.length, {}};
  }
  platform::usb::transfer_result bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                               std::chrono::milliseconds) override {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back("bulk " + std::to_string(endpoint) + " " + std::to_string(data.size()));
    if (s_->bulk.empty()) return {platform::usb::transfer_status::stall, 0, {}, 32, -9};
    Bytes next = std::move(s_->bulk.front());
    s_->bulk.pop_front();
    std::size_t n = std::min(next.size(), data.size());
    std::copy_n(next.begin(), n, data.begin());
    return {platform::usb::transfer_status::success, n, {}};
  }
  bool clear_halt(std::uint8_t, std::string&) override { return true; }
  bool claim_interface(int, std::string&) override { return true; }
  void release_interface(int) override {}
  platform::usb::usb_speed speed() const override { return platform::usb::usb_speed::high; }

 private:
  std::shared_ptr<UsbScript> s_;
};

// One camera: video control and streaming, and the vendor interface 2 with bulk IN 0x81.
class ScriptedUsbService final : public platform::usb::usb_service {
 public:
  ScriptedUsbService(UsbId id, const std::string& serial) {
    platform::usb::usb_device d;
    d.node.id = 1;
    d.node.path = "scripted/1";
    d.node.properties = {{"idVendor", id.vendor_id}, {"idProduct", id.product_id},
                         {"kUSBProductString", "Fennrick Cam"}, {"kUSBSerialNumberString", serial}};
    d.configuration_descriptor = *platform::from_hex(
        "0902" "2b00" "030100803209040000000e01000009040100000e02000009040200" "01ff000000" "07058102000200");
    platform::usb::add_interfaces(d);
    device_ = d;
  }
  std::shared_ptr<UsbScript> script = std::make_shared<UsbScript>();
  std::vector<platform::usb::usb_device> devices() override { return {device_}; }
  platform::watch_ptr watch(device_callback, device_callback) override { return nullptr; }
  std::unique_ptr<platform::usb::usb_device_handle> open(const platform::device_node&, std::string&) override {
    return std::make_unique<ScriptedUsbHandle>(script);
  }

 private:
  platform::usb::usb_device device_;
};

// Interrupt reports the test pushes; the status report and every output report it reads back.
class ScriptedHidTransport final : public hid::Device::Transport {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable pushed;
    std::deque<Bytes> reports;
    Bytes status{0x42, 0x02, 0x01};
    std::vector<Bytes> outputs;
    int status_reads = 0;
  };
  explicit ScriptedHidTransport(std::shared_ptr<State> s) : s_(std::move(s)) {}
  int Write(std::span<const std::uint8_t> report) override {
    std::lock_guard lock(s_->mutex);
    s_->outputs.emplace_back(report.begin(), report.end());
    return static_cast<int>(report.size());
  }
  int GetInputReport(std::span<std::uint8_t> report) override {
    std::lock_guard lock(s_->mutex);
    ++s_->status_reads;
    std::size_t n = std::min(report.size(), s_->status.size());
    std::copy_n(s_->status.begin(), n, report.begin());
    return static_cast<int>(n);
  }
  int ReadTimeout(std::span<std::uint8_t> report, int milliseconds) override {
    std::unique_lock lock(s_->mutex);
    s_->pushed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !s_->reports.empty(); });
    if (s_->reports.empty()) return 0;
    Bytes r = std::move(s_->reports.front());
    s_->reports.pop_front();
    std::copy(r.begin(), r.end(), report.begin());
    return static_cast<int>(r.size());
  }
  std::string Error() const override { return "scripted"; }

 private:
  std::shared_ptr<State> s_;
};

inline void Push(ScriptedHidTransport::State& s, Bytes report) {
  std::lock_guard lock(s.mutex);
  s.reports.push_back(std::move(report));
  s.pushed.notify_all();
}

// Controls by (unit, selector): current value and the four range answers; every SET_CUR logged.
class FakeUnits final : public uvc::UnitControl, public uvc::UnitInfo {
 public:
  struct Control {
    Bytes cur, min, max, res, def;
  };
  std::map<std::pair<int, int>, Control> controls;
  std::map<std::string, std::uint8_t> units;  // GUID text (lower case) -> unit id
  mutable std::mutex mutex;
  std::vector<std::string> sets;  // "unit selector hex"
  int gets = 0;

  uvc::ByteString GetUnit(std::uint8_t unit, std::uint8_t selector) const override {
    std::lock_guard lock(mutex);
    const_cast<FakeUnits*>(this)->gets++;
    auto it = controls.find({unit, selector});
    if (it == controls.end()) throw uvc::UVCRuntimeError("no control");
    return it->second.cur;
  }
  void SetUnit(const uvc::ByteString& data, std::uint8_t unit, std::uint8_t selector) override {
    std::lock_guard lock(mutex);
    sets.push_back(std::to_string(unit) + " " + std::to_string(selector) + " " + platform::to_hex(data));
    controls[{unit, selector}].cur = data;
  }
  void GetUnitParams(uvc::ByteString& min, uvc::ByteString& max, uvc::ByteString& res, uvc::ByteString& def,
                     std::uint8_t unit, std::uint8_t selector) override {
    std::lock_guard lock(mutex);
    auto it = controls.find({unit, selector});
    if (it == controls.end()) throw uvc::UVCRuntimeError("no control");
    min = it->second.min;
    max = it->second.max;
    res = it->second.res;
    def = it->second.def;
  }
  std::uint8_t camera_terminal_id() const override { return 1; }
  bool IsCameraTerminalSelectorSupported(std::uint8_t) const override { return false; }
  std::uint8_t xu_id(const Uuid& guid) const override {
    auto it = units.find(ToString(guid, Uuid::StringFormat::NoBraces));
    if (it == units.end()) throw uvc::UVCRuntimeError("Extension unit " + ToString(guid, Uuid::StringFormat::WithBraces) + " not found");
    return it->second;
  }
  bool HasXU(const Uuid& guid) const override { return units.count(ToString(guid, Uuid::StringFormat::NoBraces)) > 0; }
  bool IsXU(std::uint8_t) const override { return true; }
};

inline Bytes Le(std::int64_t v, int n) {
  Bytes b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}
inline Bytes PanTiltBytes(std::int32_t pan, std::int32_t tilt) {
  Bytes b = Le(pan, 4), t = Le(tilt, 4);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The maker's units at ids 10 (device information), 11 (video pipe), 12 (peripheral control):
// pan/tilt within 10 degrees (and for a home model its home and relative pan/tilt), zoom 100 to
// 500, the main stream's size.
inline std::shared_ptr<FakeUnits> MakeCameraUnits(Bytes version = {}, std::int32_t pan_range = 36000) {
  auto u = std::make_shared<FakeUnits>();
  u->units = {{"69678ee4-410f-40db-a850-7420d7d8240e", 10},
              {"49e40215-f434-47fe-b158-0e885023e51b", 11},
              {"ffe52d21-8030-4e2c-82d9-f587d00540bd", 12}};
  auto pt = FakeUnits::Control{PanTiltBytes(0, 0), PanTiltBytes(-pan_range, -pan_range), PanTiltBytes(pan_range, pan_range),
                               PanTiltBytes(1, 1), PanTiltBytes(0, 0)};
  u->controls[{12, 12}] = pt;
  u->controls[{12, 13}] = pt;
  u->controls[{12, 11}] = pt;
  u->controls[{12, 14}] = {{0x80, 0x07, 0x38, 0x04}, {}, {}, {}, {}};
  u->controls[{11, 6}] = {Le(100, 2), Le(100, 2), Le(500, 2), Le(1, 2), Le(100, 2)};
  if (!version.empty()) u->controls[{10, 1}] = {version, {}, {}, {}, {}};
  return u;
}

// Every notification the camera device hands its receiver, by name.
struct RecordingReceiver final : keen_frame::NotificationReceiver {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(const char* name) {
    std::lock_guard lock(mutex);
    calls.emplace_back(name);
  }
  std::size_t Count(const std::string& name) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
  }
  bool Has(const std::string& name) { return Count(name) > 0; }
  void NotifyMainstreamStart() override { Add("MainstreamStart"); }
  void NotifyMainstreamStop() override { Add("MainstreamStop"); }
  void NotifyMainstreamStopNoResolutionChange() override { Add("MainstreamStopNoResolutionChange"); }
  void RequestActivation() override { Add("RequestActivation"); }
  void RequestKeenframeMovementPause() override { Add("RequestKeenframeMovementPause"); }
  void NotifyVideoMute() override { Add("VideoMute"); }
  void NotifyVideoUnMute() override { Add("VideoUnMute"); }
  void NotifyPTZMovementStart() override { Add("PTZMovementStart"); }
  void NotifyPTZMovementEnd() override { Add("PTZMovementEnd"); }
  void NotifyCropAssistModeChanged() override { Add("CropAssistModeChanged"); }
};

}  // namespace hvx::testing
