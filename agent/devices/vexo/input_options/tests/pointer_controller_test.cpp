// The pointer controller against the emulated mice: which features make which controller,
// the DPI range and its step, the numbers each setter sends and each getter reads, the
// precision mode with its LED, and the write-back after another program changed a value.
#include <gtest/gtest.h>

#include <mutex>

#include "agent/devices/vexo/input_options/pointer_controller.h"
#include "agent/devices/vexo/input_options/tests/options_test_support.h"

namespace hvx::devices {
namespace {

using hvx::devices::emulation::dpi_mouse;
using hvx::devices::emulation::emulated_vexo;
using hvx::devices::emulation::light_keyboard;
using hvx::devices::emulation::scaling_mouse;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using namespace std::chrono_literals;

// The reports as the bus logs them: report 0x11, device 0xFF, index, function and software
// id 0xD, parameters, zeros to 20 bytes.
using hvx::options_testing::wire;

class pointer : public vexo_rig {
 protected:
  bool start_mouse(const emulated_vexo& mouse) {
    mouse_ = mouse;
    if (!start({mouse})) return false;
    device_ = open(mouse);
    return device_ != nullptr;
  }
  pointer_controller* controller() {
    on_worker([&] {
      controller_ = pointer_controller::create(
          device_,
          [this](std::uint16_t min, std::uint16_t max, std::uint16_t res, std::uint16_t def) {
            std::lock_guard held(mutex_);
            ranges_.push_back({min, max, res, def});
          },
          "DEV", *worker_);
    });
    return controller_.get();
  }
  void TearDown() override {
    on_worker([&] { controller_.reset(); });
    vexo_rig::TearDown();
  }
  std::size_t sent(const std::string& report) {
    std::size_t n = 0;
    for (const auto& r : reports()) n += r == report;
    return n;
  }
  void answer(const char* feature, int function, const std::string& hex) {
    ASSERT_TRUE(personality(mouse_.id,
                            {{"action", "function"}, {"feature", feature}, {"function", function}, {"answer", hex}})["ok"]);
  }
  void external(const char* feature, int function) {
    ASSERT_TRUE(
        personality(mouse_.id, {{"action", "external"}, {"feature", feature}, {"function", function}, {"swid", 2}})["ok"]);
  }
  std::vector<std::vector<int>> ranges() {
    std::lock_guard held(mutex_);
    return ranges_;
  }

  emulated_vexo mouse_;
  std::shared_ptr<vexo::IHidDevice> device_;
  std::unique_ptr<pointer_controller> controller_;
  std::mutex mutex_;
  std::vector<std::vector<int>> ranges_;
};

TEST_F(pointer, TheFeaturesChooseTheController) {
  ASSERT_TRUE(start({dpi_mouse(), scaling_mouse(), light_keyboard()}));
  struct made {
    emulated_vexo device;
    bool exists, dpi, scaling, axes;
  };
  for (const auto& m : {made{dpi_mouse(), true, true, false, false}, made{scaling_mouse(), true, false, true, true},
                        made{light_keyboard(), false, false, false, false}}) {
    device_ = open(m.device);
    ASSERT_TRUE(device_) << m.device.id;
    auto* made = controller();
    ASSERT_EQ(made != nullptr, m.exists) << m.device.id;
    if (!made) continue;
    EXPECT_EQ(made->has_sensor_dpi(), m.dpi) << m.device.id;
    EXPECT_EQ(made->has_pointer_scaling(), m.scaling) << m.device.id;
    EXPECT_EQ(made->has_pointer_axes(), m.axes) << m.device.id;
  }
}

TEST_F(pointer, SensorDpiRangeStepAndWrites) {
  ASSERT_TRUE(start_mouse(dpi_mouse()));
  auto* c = controller();
  ASSERT_TRUE(c);
  std::uint16_t min = 0, max = 0, res = 0, def = 0, dpi = 0;
  ASSERT_TRUE(worker_result([&] { return c->get_sensor_dpi_range(min, max, res, def) && c->get_sensor_dpi(dpi); }));
  EXPECT_EQ(std::vector<int>({min, max, res, def, dpi}), std::vector<int>({400, 8000, 50, 1000, 1000}));

  // 1600 goes out as sensor 0, 0x0640; the same value again writes nothing; 0 is refused.
  ASSERT_TRUE(worker_result([&] { return c->set_sensor_dpi(1600); }));
  EXPECT_EQ(sent(wire("11ff8e3d000640")), 1u);
  const auto before = reports().size();
  ASSERT_TRUE(worker_result([&] { return c->set_sensor_dpi(1600); }));
  EXPECT_FALSE(worker_result([&] { return c->set_sensor_dpi(0); }));
  EXPECT_EQ(reports().size(), before);
  EXPECT_EQ(state(mouse_.id)["pointer"]["dpi"], 1600);

  // Above 4000 a step of 50 is shown as 100, once per change of the shown step.
  ASSERT_TRUE(worker_result([&] { return c->set_sensor_dpi(4050) && c->set_sensor_dpi(4100); }));
  ASSERT_TRUE(worker_result([&] { return c->set_sensor_dpi(1000); }));
  EXPECT_EQ(ranges(), (std::vector<std::vector<int>>{{400, 8000, 100, 1000}, {400, 8000, 50, 1000}}));

  // A list of values: the first and the last, step 1 (at 1000 DPI). Above 4000 a step of 30
  // stays 30, and so does a step of 50 from a minimum of 250.
  struct list_case {
    const char* answer;
    std::uint16_t dpi;
    std::vector<int> expected;  // min, max, res
  };
  const std::vector<list_case> lists{{"00019003200640" "0c800000", 1000, {400, 3200, 1}},
                                     {"000190e01e1f400000", 6000, {400, 8000, 30}},
                                     {"0000fae0321f400000", 6000, {250, 8000, 50}}};
  for (const auto& l : lists) {
    ASSERT_TRUE(worker_result([&] { return c->set_sensor_dpi(l.dpi); })) << l.answer;
    answer("2201", 1, l.answer);
    ASSERT_TRUE(worker_result([&] { return c->get_sensor_dpi_range(min, max, res, def); })) << l.answer;
    EXPECT_EQ(std::vector<int>({min, max, res}), l.expected) << l.answer;
  }
}

TEST_F(pointer, AngleScalingAndPresenterSpeedNumbers) {
  ASSERT_TRUE(start_mouse(scaling_mouse()));
  auto* c = controller();
  ASSERT_TRUE(c);
  // Index 162 is 0x2205, 163 0x2006.
  struct write_case {
    const char* what;
    std::function<bool()> set;
    const char* report;
  };
  const std::vector<write_case> writes{
      {"angle -25 is -20, sent as 340", [&] { return c->set_pointer_angle(-25); }, "11ffa31d0154"},
      {"angle 25 is 20", [&] { return c->set_pointer_angle(25); }, "11ffa31d0014"},
      {"scaling level 1", [&] { return c->set_pointer_scaling(1); }, "11ffa21d0140"},
      {"scaling level -9 is the lowest", [&] { return c->set_pointer_scaling(-9); }, "11ffa21d0033"},
      {"scaling level 20 is the highest", [&] { return c->set_pointer_scaling(20); }, "11ffa21d05cc"},
      {"presenter speed 52", [&] { return c->set_presenter_speed(52); }, "11ffa21d0a00"},
      {"presenter speed 100", [&] { return c->set_presenter_speed(100); }, "11ffa21d1400"},
      {"presenter speed 180 is 150", [&] { return c->set_presenter_speed(180); }, "11ffa21d1e00"},
  };
  for (const auto& w : writes) {
    ASSERT_TRUE(worker_result(w.set)) << w.what;
    EXPECT_EQ(sent(wire(w.report)), 1u) << w.what;
  }
  struct read_case {
    const char* feature;
    const char* answer;
    std::function<int()> get;
    int expected;
  };
  const std::vector<read_case> reads{
      {"2006", "015e",
       [&] {
         std::int16_t v = 0;
         return worker_result([&] { return c->get_pointer_angle(v); }) ? v : 999;
       },
       -10},
      {"2006", "005a",
       [&] {
         std::int16_t v = 0;
         return worker_result([&] { return c->get_pointer_angle(v); }) ? v : 999;
       },
       20},
      {"2205", "012c",
       [&] {
         std::int16_t v = 0;
         return worker_result([&] { return c->get_pointer_scaling(v); }) ? v : 999;
       },
       1},
      {"2205", "1450",
       [&] {
         std::uint16_t v = 0;
         return worker_result([&] { return c->get_presenter_speed(v); }) ? v : 999;
       },
       101},
  };
  for (const auto& r : reads) {
    answer(r.feature, 0, r.answer);
    EXPECT_EQ(r.get(), r.expected) << r.feature << " " << r.answer;
  }
}

TEST_F(pointer, PrecisionModeTogglesTheScalingAndLightsTheLed) {
  ASSERT_TRUE(start_mouse(scaling_mouse()));
  auto* c = controller();
  ASSERT_TRUE(c);
  std::int16_t level = 0;
  ASSERT_TRUE(worker_result([&] { return c->get_pointer_scaling(level); }));
  EXPECT_EQ(level, 0);
  on_worker([&] { c->toggle_precision_mode(); });
  EXPECT_EQ(state(mouse_.id)["pointer"]["scaling"], 51);
  EXPECT_EQ(state(mouse_.id)["pointer"]["sw_control"], 1);
  EXPECT_EQ(state(mouse_.id)["pointer"]["led_states"], nlohmann::json::parse("[0, 2]")) << "the second LED";
  on_worker([&] { c->toggle_precision_mode(); });
  EXPECT_EQ(state(mouse_.id)["pointer"]["scaling"], 256);
  EXPECT_EQ(state(mouse_.id)["pointer"]["sw_control"], 0);
  EXPECT_EQ(count_log("[pointer_controller] Toggle Pointer scaling precision mode: ON [DEV]"), 1);
  EXPECT_EQ(count_log("[pointer_controller] Toggle Pointer scaling precision mode: OFF [DEV]"), 1);

  // At the slowest speed already nothing is written.
  ASSERT_TRUE(worker_result([&] { return c->set_pointer_scaling(-7); }));
  const auto before = reports().size();
  on_worker([&] { c->toggle_precision_mode(); });
  EXPECT_EQ(reports().size(), before);
}

TEST_F(pointer, AnotherProgramsDpiIsWrittenBackOnceAPeriodLater) {
  ASSERT_TRUE(start_mouse(dpi_mouse()));
  auto* c = controller();
  ASSERT_TRUE(c);
  ASSERT_TRUE(worker_result([&] { return c->set_sensor_dpi(1600); }));
  const auto written = wire("11ff8e3d000640");
  ASSERT_EQ(sent(written), 1u);
  const auto changed = std::chrono::steady_clock::now();
  external("2201", 3);
  ASSERT_TRUE(saw_report(written, 2));
  EXPECT_GE(std::chrono::steady_clock::now() - changed, 200ms) << "the first attempt writes nothing";
  worker_->drain();
  EXPECT_EQ(sent(written), 2u) << "once";
}

}  // namespace
}  // namespace hvx::devices
