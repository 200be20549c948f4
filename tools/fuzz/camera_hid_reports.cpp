// The auto-framing camera's HID reports as its device object takes them: the snapshot status
// (report 0x42, read at start-up, `ReadSnapshotStatus`) and the events (report 0x40) that the
// HID interface's interrupt thread hands to `OnHidInterruption`, one at a time. The camera's
// extension units answer from a fixed table.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "fakes/usb_camera.h"
#include "hvx/keen_frame/fennrick/fennrick_device.hpp"

namespace {

using namespace hvx;
using Bytes = std::vector<std::uint8_t>;

Bytes le(std::int64_t v, int n) {
  Bytes b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// The maker's extension units: device information 10, video pipe 11, peripheral control 12.
class camera_units final : public uvc::UnitControl, public uvc::UnitInfo {
 public:
  camera_units() {
    Bytes pan_tilt = le(0, 8), low = le(-36000, 4), high = le(36000, 4);
    Bytes min = low, max = high;
    min.insert(min.end(), low.begin(), low.end());
    max.insert(max.end(), high.begin(), high.end());
    for (int selector : {11, 12, 13}) m_controls[{12, selector}] = {pan_tilt, min, max, le(0x100000001, 8), pan_tilt};
    m_controls[{12, 14}] = {{0x80, 0x07, 0x38, 0x04}, {}, {}, {}, {}};
    m_controls[{11, 6}] = {le(100, 2), le(100, 2), le(500, 2), le(1, 2), le(100, 2)};
    m_controls[{10, 1}] = {{0, 1, 2, 0}, {}, {}, {}, {}};
  }
  uvc::ByteString GetUnit(std::uint8_t unit, std::uint8_t selector) const override {
    std::lock_guard lock(m_mutex);
    auto it = m_controls.find({unit, selector});
    if (it == m_controls.end()) throw uvc::UVCRuntimeError("no control");
    return it->second.cur;
  }
  void SetUnit(const uvc::ByteString& data, std::uint8_t unit, std::uint8_t selector) override {
    std::lock_guard lock(m_mutex);
    m_controls[{unit, selector}].cur = data;
  }
  void GetUnitParams(uvc::ByteString& min, uvc::ByteString& max, uvc::ByteString& res, uvc::ByteString& def,
                     std::uint8_t unit, std::uint8_t selector) override {
    std::lock_guard lock(m_mutex);
    auto it = m_controls.find({unit, selector});
    if (it == m_controls.end()) throw uvc::UVCRuntimeError("no control");
    min = it->second.min;
    max = it->second.max;
    res = it->second.res;
    def = it->second.def;
  }
  std::uint8_t camera_terminal_id() const override { return 1; }
  bool IsCameraTerminalSelectorSupported(std::uint8_t) const override { return false; }
  std::uint8_t xu_id(const Uuid& guid) const override {
    auto it = units.find(ToString(guid, Uuid::StringFormat::NoBraces));
    if (it == units.end()) throw uvc::UVCRuntimeError("no extension unit");
    return it->second;
  }
  bool HasXU(const Uuid& guid) const override { return units.count(ToString(guid, Uuid::StringFormat::NoBraces)) > 0; }
  bool IsXU(std::uint8_t) const override { return true; }

  const std::map<std::string, std::uint8_t> units{{"69678ee4-410f-40db-a850-7420d7d8240e", 10},
                                                  {"49e40215-f434-47fe-b158-0e885023e51b", 11},
                                                  {"ffe52d21-8030-4e2c-82d9-f587d00540bd", 12}};

 private:
  struct control {
    Bytes cur, min, max, res, def;
  };
  mutable std::mutex m_mutex;
  std::map<std::pair<int, int>, control> m_controls;
};

// The HID interface: the status report comes from the input; interrupt reports are handed over
// one at a time, and the next read of the interrupt thread tells that the last one was taken.
class hid_link final : public hid::Device::Transport {
 public:
  struct state {
    std::mutex mutex;
    std::condition_variable changed;
    Bytes status;
    std::optional<Bytes> pending;
    bool taken = true;  // the last report handed over has been handled
  };
  explicit hid_link(std::shared_ptr<state> s) : m_s(std::move(s)) {}
  int Write(std::span<const std::uint8_t> report) override { return static_cast<int>(report.size()); }
  int GetInputReport(std::span<std::uint8_t> report) override {
    std::lock_guard lock(m_s->mutex);
    const std::size_t n = std::min(report.size(), m_s->status.size());
    std::copy_n(m_s->status.begin(), n, report.begin());
    return static_cast<int>(n);
  }
  int ReadTimeout(std::span<std::uint8_t> report, int milliseconds) override {
    std::unique_lock lock(m_s->mutex);
    if (!m_s->taken) {
      m_s->taken = true;
      m_s->changed.notify_all();
    }
    // A short wait, so that the thread stops soon when the device goes.
    m_s->changed.wait_for(lock, std::chrono::milliseconds(std::min(milliseconds, 1)), [&] { return m_s->pending.has_value(); });
    if (!m_s->pending) return 0;
    Bytes r = std::move(*m_s->pending);
    m_s->pending.reset();
    m_s->taken = false;
    m_s->changed.notify_all();
    const std::size_t n = std::min(report.size(), r.size());
    std::copy_n(r.begin(), n, report.begin());
    return static_cast<int>(n);
  }
  std::string Error() const override { return "fuzz"; }

 private:
  std::shared_ptr<state> m_s;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  auto link = std::make_shared<hid_link::state>();
  link->status = in.chunk();
  auto service = std::make_shared<fuzz::usb_camera>(in);
  try {
    usb::DeviceEnumerator devices(service, UsbId{0x2b9a, 0x0150}, 255);
    hid::Device hid(std::make_unique<hid::Device::Impl>(std::make_unique<hid_link>(link), "FZ1"));
    auto units = std::make_shared<camera_units>();
    auto camera = keen_frame::fennrick::FennrickDevice::Create(units, units, std::move(hid), usb::Device(devices.Get(0)));
    while (!in.empty()) {
      Bytes report = in.chunk();
      std::unique_lock lock(link->mutex);
      link->pending = std::move(report);
      link->changed.notify_all();
      link->changed.wait_for(lock, std::chrono::seconds(5), [&] { return !link->pending && link->taken; });
    }
  } catch (const std::exception&) {
  }
  return 0;
}
