// The wheels of Vexo mice in the real programs: the device emulator with a mouse of each wheel
// kind, CadroUpdater and CadroAgent under one CADRO_ROOT on a private X server, and this test
// as the user interface on the agent's socket. A diverted wheel's detents reach the X server as
// wheel clicks (40 px each); another program's write to a wheel is put back.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "platform/x11/testing/x_session.hpp"
#include "proto/hvx/protocol/devices.pb.h"
#include "vexo_e2e_support.h"

namespace hvx::vexo_e2e {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::Devices;
using hvx::protocol::devices::MouseOptions;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
namespace emu = hvx::devices::emulation;
using json = nlohmann::json;
using strings = std::vector<std::string>;
using clock_type = std::chrono::steady_clock;

const std::string hi_res_id = "2B9A_B00D_2307WM0001";
const std::string ratchet_id = "2B9A_B002_2307RM0003";

class vexo_wheels_e2e : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    session_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(session_->started());
    xev_ = std::make_unique<hvx::x11_testing::xev_window>(*session_, root() / "xev.txt");
    ASSERT_TRUE(xev_->ready());
    session_->move_pointer(100, 100);
    processes_ = std::make_unique<suite>(root(), emu::vexo_scenario({hi_res_, ratchet_}));
    ASSERT_TRUE(processes_->emulator_ready());
    ASSERT_TRUE(processes_->start());
    devices_ = std::make_unique<emulated_vexo_devices>(processes_->emulator());
    ui_ = std::make_unique<api_client>(processes_->socket_path());
    ASSERT_TRUE(ui_->connected());
    ASSERT_TRUE(eventually([&] { return listed(hi_res_id) && listed(ratchet_id); }, std::chrono::seconds(20)));
  }
  void TearDown() override {
    ui_.reset();
    devices_.reset();
    processes_.reset();
    xev_.reset();
    session_.reset();
    cadro_root_test::TearDown();
  }
  bool listed(const std::string& id) {
    auto reply = ui_->ask(Message::GET, "/devices");
    Devices list;
    if (!reply || !reply->payload().UnpackTo(&list)) return false;
    return std::any_of(list.devices().begin(), list.devices().end(), [&](const auto& d) { return d.id() == id; });
  }
  Result::Code set_wheel(const std::string& id, const std::function<void(MouseOptions::WheelOptions&)>& fill) {
    MouseOptions options;
    fill(*options.mutable_scroll_wheel());
    auto reply = ui_->ask(Message::SET, "/devices/" + id + "/mouse_options", &options);
    EXPECT_TRUE(reply);
    return reply ? reply->result().code() : Result::FAULTED;
  }
  strings clicks(std::size_t from, std::size_t n) {
    EXPECT_TRUE(xev_->wait_for(from + n)) << xev_->output();
    strings lines;
    const auto events = xev_->events();
    for (std::size_t i = from; i < events.size(); ++i) lines.push_back(events[i].brief());
    return lines;
  }

  emu::emulated_vexo hi_res_ = emu::zodez_avovu_mouse();
  emu::emulated_vexo ratchet_ = emu::ratchet_wheel_mouse();
  std::unique_ptr<hvx::x11_testing::x_session> session_;
  std::unique_ptr<hvx::x11_testing::xev_window> xev_;
  std::unique_ptr<suite> processes_;
  std::unique_ptr<emulated_vexo_devices> devices_;
  std::unique_ptr<api_client> ui_;
};

// Natural scrolling is off on this server until the test swaps buttons 4 and 5; the agent is
// trusted under X11.
TEST_F(vexo_wheels_e2e, RatchetDetentsBecomeWheelClicksOfTheSystemsDirection) {
  ASSERT_EQ(set_wheel(ratchet_id,
                      [](auto& w) {
                        w.set_use_software_control(true);
                        w.set_scrolling_speed(50);
                        w.set_scrolling_acceleration(0);
                      }),
            Result::SUCCESS);
  ASSERT_TRUE(devices_->saw_report(emu::request_report(ratchet_, "2130", 1, 0xD, "01")));
  ASSERT_TRUE(devices_->personality(ratchet_.id, {{"action", "wheel"}, {"feature", "2130"}, {"delta", -3}})["ok"]);
  const strings down(3, "ButtonPress 5 0x0");
  strings got;
  for (const auto& line : clicks(0, 6)) {
    if (line.rfind("ButtonPress", 0) == 0) got.push_back(line);
  }
  EXPECT_EQ(got, down) << xev_->output();

  // The desktop's natural scrolling (buttons 4 and 5 swapped in the server's pointer mapping),
  // read when the wheel is diverted again: the same detents scroll up.
  ASSERT_EQ(set_wheel(ratchet_id, [](auto& w) { w.set_use_software_control(false); }), Result::SUCCESS);
  ASSERT_TRUE(devices_->saw_report(emu::request_report(ratchet_, "2130", 1, 0xD, "00")));
  ASSERT_EQ(session_->run("xmodmap -e 'pointer = 1 2 3 5 4 6 7 8 9 10'"), 0);
  ASSERT_EQ(set_wheel(ratchet_id, [](auto& w) { w.set_use_software_control(true); }), Result::SUCCESS);
  ASSERT_TRUE(devices_->saw_report(emu::request_report(ratchet_, "2130", 1, 0xD, "01"), 2));
  const auto before = xev_->events().size();
  ASSERT_TRUE(devices_->personality(ratchet_.id, {{"action", "wheel"}, {"feature", "2130"}, {"delta", -3}})["ok"]);
  got.clear();
  for (const auto& line : clicks(before, 6)) {
    if (line.rfind("ButtonPress", 0) == 0) got.push_back(line);
  }
  EXPECT_EQ(got, strings(3, "ButtonPress 4 0x0")) << xev_->output();
}

// Each wheel feature: the user's setting through "/devices/<id>/mouse_options", then another
// software id's answer to the feature's setter; what the agent writes back, about 200 ms later.
TEST_F(vexo_wheels_e2e, AnotherProgramsWriteToAWheelIsPutBack) {
  struct c {
    const emu::emulated_vexo* mouse;
    std::string id;
    const char* feature;
    int setter;
    std::function<void(MouseOptions&)> fill;
    const char* written;                // by the setting
    std::vector<const char*> put_back;  // after the other program's write
  };
  const std::vector<c> cases{
      {&hi_res_, hi_res_id, "2121", 2, [](MouseOptions& o) { o.mutable_scroll_wheel()->set_use_software_control(true); },
       "01", {"01"}},
      {&ratchet_, ratchet_id, "2130", 1,
       [](MouseOptions& o) { o.mutable_scroll_wheel()->set_use_software_control(true); }, "01", {"01"}},
      {&hi_res_, hi_res_id, "2110", 1, [](MouseOptions& o) { o.set_ratchet_mode(MouseOptions::RATCHET); }, "00ff00",
       {"020000", "00ff00"}},
      {&hi_res_, hi_res_id, "2150", 2,
       [](MouseOptions& o) { o.mutable_thumb_wheel_action()->set_action(hvx::protocol::devices::ACTION_WHEEL_HORIZONTAL); },
       "0100", {"0100"}},
  };
  for (const auto& k : cases) {
    MouseOptions options;
    k.fill(options);
    auto reply = ui_->ask(Message::SET, "/devices/" + k.id + "/mouse_options", &options);
    ASSERT_TRUE(reply) << k.feature;
    ASSERT_EQ(reply->result().code(), Result::SUCCESS) << k.feature;
    ASSERT_TRUE(devices_->saw_report(emu::request_report(*k.mouse, k.feature, k.setter, 0xD, k.written))) << k.feature;
    std::vector<std::size_t> before;
    for (const auto* p : k.put_back) {
      before.push_back(devices_->sent(emu::request_report(*k.mouse, k.feature, k.setter, 0xD, p)));
    }
    const auto notified = clock_type::now();
    ASSERT_TRUE(devices_->external(k.mouse->id, k.feature, k.setter));
    for (std::size_t i = 0; i < k.put_back.size(); ++i) {
      const auto report = emu::request_report(*k.mouse, k.feature, k.setter, 0xD, k.put_back[i]);
      EXPECT_TRUE(devices_->saw_report(report, before[i] + 1))
          << k.feature << " " << k.put_back[i];
    }
    EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200)) << k.feature;
  }
}

}  // namespace
}  // namespace hvx::vexo_e2e
