// Times the scroll wheel of a Vexo mouse: what one wheel movement costs the connection's
// reading thread (the movement handler with the settings read and the scroll handed on), and
// the time from the emulated mouse's report to the synthesised scroll when the wheel reports
// 125 and 1000 times a second. The emulator runs as a process; the connection, the scroll
// wheel controller and a counting input backend run here.
// Run by hand: vexo_wheel_bench [calls] [reports]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "agent/actions/tests/actions_testing.h"
#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent/devices/vexo/input_options/scroll_wheel_controller.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "agent/devices/vexo/protocol/wheel_features.h"
#include "bus_hid_record.hpp"
#include "detection/hid_detector.hpp"
#include "emulator_process.hpp"
#include "hardware_device/hid_device.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"
#include "platform/input/input_events.hpp"
#include "platform/preferences/user_defaults.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;
namespace pi = hvx::platform::input;

long long monotonic_us(clock_type::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Posts nothing; keeps the time of every scroll.
class counting_backend : public pi::backend {
 public:
  class sink : public pi::event_sink {
   public:
    explicit sink(counting_backend& owner) : owner_(owner) {}
    bool key(std::uint16_t, bool, std::uint64_t) override { return true; }
    bool button(int, bool, std::int64_t, std::uint64_t, pi::point) override { return true; }
    bool scroll_lines(std::int32_t, std::int32_t, std::uint64_t) override { return true; }
    bool scroll_pixels(std::int32_t, std::int32_t) override {
      owner_.scrolled();
      return true;
    }
    bool media_key(std::uint16_t, bool) override { return true; }
    bool text(const std::u16string&, bool) override { return true; }
    bool gesture(const std::vector<std::uint8_t>&) override { return true; }
    bool move_pointer(pi::point) override { return true; }
    std::optional<pi::point> pointer() override { return pi::point{}; }
    std::uint64_t modifier_flags() override { return 0; }

   private:
    counting_backend& owner_;
  };
  counting_backend() { pi::install(this); }
  ~counting_backend() override { pi::install(nullptr); }
  std::unique_ptr<pi::event_sink> open() override { return std::make_unique<sink>(*this); }
  double double_click_interval() override { return 0.5; }

  void scrolled() {
    if (!keep_times.load(std::memory_order_relaxed)) {
      count.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const auto now = clock_type::now();
    std::lock_guard held(mutex);
    times.push_back(monotonic_us(now));
    count.fetch_add(1, std::memory_order_relaxed);
  }

  std::atomic<bool> keep_times{false};
  std::atomic<long> count{0};
  std::mutex mutex;
  std::vector<long long> times;
};

std::shared_ptr<vexo::IHidDevice> open(const std::shared_ptr<hvx::platform::hid::hid_service>& hid,
                                       const emu::emulated_vexo& device) {
  device_detection::hid_info info;
  const auto deadline = clock_type::now() + 5s;
  while (info.path.empty() && clock_type::now() < deadline) {
    if (const auto found = device_detection::testing::bus_hid_record(*hid, device.id)) info = *found;
    if (info.path.empty()) std::this_thread::sleep_for(20ms);
  }
  if (info.path.empty()) return nullptr;
  auto transport = std::make_shared<hardware_device::HIDDevice>(info, 62, hid);
  if (!transport->init()) return nullptr;
  auto connection = vexo::HidDeviceFactory::create(transport, 0x0D, 1, vexo::HidDeviceTimings{});
  return connection->init() ? connection : nullptr;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

std::unique_ptr<hvx::devices::scroll_wheel_controller> divert(vexo::IHidDevice& device,
                                                             hvx::actions_testing::test_worker& worker) {
  std::unique_ptr<hvx::devices::scroll_wheel_controller> controller;
  worker.run([&] {
    controller = hvx::devices::scroll_wheel_controller::create(device, nullptr, nullptr, "BENCH", worker);
    if (!controller) return;
    controller->set_authorization(true);
    controller->set_acceleration(50);
    controller->set_reporting(true);
  });
  return controller;
}

// The reading thread's share: the feature's event dispatch with the controller's handler,
// called here as the connection would call it.
template <class Feature>
double handler_ns(vexo::IHidDevice& device, const std::vector<std::uint8_t>& payload, int calls,
                  counting_backend& backend, bool scrolls_at_once = true) {
  auto feature = vexo::getOrCreateFeature<Feature>(device, 2000);
  if (!feature) return -1;
  const long before = backend.count.load();
  const auto start = clock_type::now();
  for (int i = 0; i < calls; ++i) feature->onEvent(0, payload);
  const auto elapsed = clock_type::now() - start;
  if (scrolls_at_once && backend.count.load() - before < calls) std::fprintf(stderr, "vexo_wheel_bench: some movements scrolled nothing\n");
  return std::chrono::duration<double, std::nano>(elapsed).count() / calls;
}

int latency(hvx::testing::emulator_process& emulator, const emu::emulated_vexo& mouse, const char* feature,
            counting_backend& backend, int rate, int reports) {
  {
    std::lock_guard held(backend.mutex);
    backend.times.clear();
  }
  const long before = backend.count.load();
  backend.keep_times = true;
  emulator.command({{"cmd", "personality"},
                    {"device", mouse.id},
                    {"action", "wheel"},
                    {"feature", feature},
                    {"delta", std::string(feature) == "2121" ? 8 : 1},
                    {"count", 1},
                    {"high_resolution", true},
                    {"repeat", reports},
                    {"rate", rate}});
  const auto deadline = clock_type::now() + std::chrono::milliseconds(reports * 1000 / rate) + 10s;
  while (backend.count.load() - before < reports && clock_type::now() < deadline) std::this_thread::sleep_for(5ms);
  backend.keep_times = false;
  const auto state = emulator.command({{"cmd", "personality"}, {"device", mouse.id}, {"action", "state"}});
  const auto sent = state["state"]["wheel_sent_us"].get<std::vector<long long>>();
  std::vector<long long> scrolled;
  {
    std::lock_guard held(backend.mutex);
    scrolled = backend.times;
  }
  if (scrolled.size() < static_cast<std::size_t>(reports) || sent.size() < static_cast<std::size_t>(reports)) {
    std::fprintf(stderr, "vexo_wheel_bench: %zu of %d reports scrolled\n", scrolled.size(), reports);
    return 1;
  }
  std::vector<double> us;
  const std::size_t first_sent = sent.size() - static_cast<std::size_t>(reports);
  for (int i = 0; i < reports; ++i) us.push_back(static_cast<double>(scrolled[i] - sent[first_sent + i]));
  std::printf("%s report to scroll at %4d reports/s (%d reports): median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
              std::string(feature) == "2121" ? "high-resolution" : "ratchet", rate, reports, percentile(us, 0.5), percentile(us, 0.9), percentile(us, 0.99),
              *std::max_element(us.begin(), us.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int reports = argc > 2 ? std::atoi(argv[2]) : 1000;
  counting_backend backend;
  hvx::platform::preferences::fake_user_defaults defaults;
  defaults.set("com.apple.swipescrolldirection", 0);

  const auto hi_res = emu::zodez_avovu_mouse();
  const auto ratchet = emu::ratchet_wheel_mouse();
  hvx::testing::emulator_process emulator(emu::vexo_scenario({hi_res, ratchet}));
  if (!emulator.ready()) {
    std::fprintf(stderr, "vexo_wheel_bench: the emulator did not start\n");
    return 1;
  }
  auto hid = hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path()));
  auto hi_res_device = open(hid, hi_res);
  auto ratchet_device = open(hid, ratchet);
  if (!hi_res_device || !ratchet_device) {
    std::fprintf(stderr, "vexo_wheel_bench: the mice did not open\n");
    return 1;
  }
  hvx::actions_testing::test_worker worker;
  auto hi_res_wheel = divert(*hi_res_device, worker);
  auto ratchet_wheel = divert(*ratchet_device, worker);
  if (!hi_res_wheel || !ratchet_wheel) {
    std::fprintf(stderr, "vexo_wheel_bench: no scroll wheel controller\n");
    return 1;
  }

  std::printf("event thread per wheel movement (%d calls, acceleration 50):\n", calls);
  std::printf("  high-resolution wheel, 1 period of 8 counts: %.0f ns\n",
              handler_ns<vexo::Feature2121HiResWheel>(*hi_res_device, {0x11, 0x00, 0x08}, calls, backend));
  std::printf("  high-resolution wheel, 4 periods, per period: %.0f ns\n",
              handler_ns<vexo::Feature2121HiResWheel>(*hi_res_device, {0x14, 0x00, 0x08}, calls / 4, backend) / 4);
  std::printf("  ratchet wheel, one detent:                   %.0f ns\n",
              handler_ns<vexo::Feature2130RatchetWheel>(*ratchet_device, {0x01, 0x00}, calls, backend));
  worker.run([&] { ratchet_wheel->set_smooth_scrolling(true); });
  std::printf("  ratchet wheel with smooth scrolling (push):  %.0f ns\n",
              handler_ns<vexo::Feature2130RatchetWheel>(*ratchet_device, {0x01, 0x00}, calls / 100, backend, false));
  worker.run([&] { ratchet_wheel->set_smooth_scrolling(false); });

  int failed = 0;
  for (int rate : {125, 1000}) {
    const int n = rate == 125 ? reports / 4 : reports;
    failed |= latency(emulator, ratchet, "2130", backend, rate, n);
    failed |= latency(emulator, hi_res, "2121", backend, rate, n);
  }
  worker.run([&] {
    hi_res_wheel->detach();
    ratchet_wheel->detach();
    hi_res_wheel.reset();
    ratchet_wheel.reset();
  });
  return failed;
}
