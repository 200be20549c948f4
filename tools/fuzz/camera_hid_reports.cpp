// The auto-framing camera's HID reports as its device object takes them: the snapshot status
// (report 0x42, read at start-up, `ReadSnapshotStatus`) and the events (report 0x40) that the
// HID interface's interrupt thread hands to `OnHidInterruption`, one at a time. The camera's
// extension units and USB layer are the camera tests' fakes.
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

#include "camera_fakes.hpp"
#include "fuzz_input.h"
#include "hvx/keen_frame/fennrick/fennrick_device.hpp"

namespace {

using namespace hvx;
using Bytes = std::vector<std::uint8_t>;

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
  auto service = std::make_shared<testing::ScriptedUsbService>(UsbId{0x2b9a, 0x0150}, "FZ1");
  try {
    usb::DeviceEnumerator devices(service, UsbId{0x2b9a, 0x0150}, 255);
    hid::Device hid(std::make_unique<hid::Device::Impl>(std::make_unique<hid_link>(link), "FZ1"));
    auto units = testing::MakeCameraUnits({0, 1, 2, 0});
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
