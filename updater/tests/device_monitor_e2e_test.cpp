// The usage monitor in the running CadroUpdater: a private pulseaudio with a
// null source as the machine's microphone, pacat recording from it, and a
// user database of the test's own (libnss-wrapper) that lists root, or not,
// among the administrators.
#include <signal.h>

#include <fstream>

#include "emulator_process.hpp"
#include "updater/tests/elevated_e2e_support.h"

namespace {

using hvx::testing::eventually;
using hvx::testing::test_process;
using hvx::testing::write_file;
using hvx::updater_testing::elevated_updater;
using hvx::updater_testing::json;

class device_monitor : public elevated_updater {
 protected:
  void SetUp() override {
    elevated_updater::SetUp();
    if (IsSkipped()) return;
    auto const pulse = root() / "pulse";
    std::filesystem::create_directories(pulse);
    write_file(pulse / "server.pa", "load-module module-native-protocol-unix socket=" + (pulse / "native").string() +
                                        " auth-anonymous=1\n"
                                        "load-module module-null-source source_name=mic description=TestMic\n");
    ::setenv("PULSE_SERVER", ("unix:" + (pulse / "native").string()).c_str(), 1);
    server_ = std::make_unique<test_process>(
        std::vector<std::string>{"/usr/bin/env", "HOME=" + pulse.string(), "XDG_RUNTIME_DIR=" + pulse.string(),
                                 "pulseaudio", "-n", "-F", (pulse / "server.pa").string(), "--daemonize=no",
                                 "--exit-idle-time=-1"},
        pulse / "server.out");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pulse / "native"); })) << server_->output();
  }
  void TearDown() override {
    stop_updater();
    server_.reset();
    ::unsetenv("PULSE_SERVER");
    elevated_updater::TearDown();
  }
  // The updater with a user database in which root is, or is not, an administrator; `preload` is
  // given to it beside the database's library.
  void start_with_admins(const std::string& members, const std::string& root_entry = "root:x:0:0:root:/root:/bin/sh",
                         const std::string& preload = {}) {
    write_file(root() / "passwd", root_entry + "\n");
    write_file(root() / "group", "root:x:0:\nsudo:x:27:" + members + "\n");
    ::setenv("LD_PRELOAD", preload.empty() ? "libnss_wrapper.so" : ("libnss_wrapper.so:" + preload).c_str(), 1);
    ::setenv("NSS_WRAPPER_PASSWD", (root() / "passwd").c_str(), 1);
    ::setenv("NSS_WRAPPER_GROUP", (root() / "group").c_str(), 1);
    start_updater();
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("NSS_WRAPPER_PASSWD");
    ::unsetenv("NSS_WRAPPER_GROUP");
  }
  // An emulated USB camera on the device bus whose capture node is that file.
  static json camera_scenario(const std::filesystem::path& node) {
    return {{"devices",
             {{{"id", "cam"}, {"kind", "usb"}, {"vendor_id", 0x0012}, {"product_id", 0x00AB}, {"bus", 20}, {"ports", {2}},
               {"interfaces", {{{"class", 14}, {"subclass", 1}}}}},
              {{"id", "cam-video"}, {"kind", "video"}, {"personality", "camera_stream"}, {"bus", 20}, {"ports", {2}},
               {"card", "Cadro Cam"}, {"node", node.string()},
               {"formats", {{{"fourcc", "YUYV"}, {"width", 64}, {"height", 32}, {"intervals", {{1, 30}}}}}}}}}};
  }
  json devices() { return ask("GET", "/device_monitor/devices"); }
  json device(const std::string& id) {
    for (auto const& d : devices()["payload"].value("devices", json::array())) {
      if (d.value("nativeId", "") == id) return d;
    }
    return json();
  }

  std::unique_ptr<test_process> server_;
};

TEST_F(device_monitor, a_recording_client_is_seen_on_its_microphone_and_goes_with_it) {
  start_with_admins("root");
  ASSERT_TRUE(eventually([&] { return !device("mic").is_null(); })) << devices().dump();
  auto mic = device("mic");
  EXPECT_EQ(mic.value("name", ""), "TestMic");
  EXPECT_EQ(mic.value("type", ""), "AUDIO_INPUT");
  EXPECT_FALSE(mic.value("running", false));

  auto pacat = std::make_unique<test_process>(
      std::vector<std::string>{"/usr/bin/pacat", "--record", "--device=mic", "/dev/null"}, root() / "pacat.out");
  ASSERT_TRUE(eventually([&] { return device("mic").value("running", false); })) << devices().dump();
  mic = device("mic");
  ASSERT_EQ(mic["clients"].size(), 1u) << mic.dump();
  EXPECT_EQ(mic["clients"][0].value("pid", 0), pacat->pid());
  EXPECT_EQ(mic["clients"][0].value("name", ""), "pacat");
  EXPECT_EQ(mic["clients"][0].value("exePath", ""), "/usr/bin/pacat");

  pacat->kill(SIGTERM);
  pacat->wait();
  EXPECT_TRUE(eventually([&] { return !device("mic").value("running", true); })) << devices().dump();
  EXPECT_TRUE(eventually([&] { return logged("-[HDMHvxDeviceMonitor start]: App: "); }));
}

// An emulated USB camera on the device bus: its capture node is a file that
// a process holds open; the holder is the camera's client.
TEST_F(device_monitor, a_process_holding_a_cameras_node_is_its_client) {
  auto const node = root() / "video0";
  hvx::testing::emulator_process emulator(camera_scenario(node));
  ASSERT_TRUE(emulator.ready());
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
  start_with_admins("root");
  ::unsetenv("CADRO_DEVICE_BUS");
  ASSERT_TRUE(eventually([&] { return !device("0x14200000001200ab").is_null(); })) << devices().dump();
  auto camera = device("0x14200000001200ab");
  EXPECT_EQ(camera.value("name", ""), "Cadro Cam");
  EXPECT_EQ(camera.value("connectionType", ""), "USB");
  EXPECT_EQ(camera["usbInfo"],
            (json{{"vid", "0x0012"}, {"pid", "0x00AB"}, {"locationId", "0x14200000"}, {"serialNr", ""}}))
      << "no serial: an empty one";
  EXPECT_FALSE(camera.value("running", false));

  auto holder = std::make_unique<test_process>(
      std::vector<std::string>{"/bin/sh", "-c", "exec 3<'" + node.string() + "'; exec /usr/bin/sleep 60"},
      root() / "holder.out");
  ASSERT_TRUE(eventually([&] { return device("0x14200000001200ab").value("running", false); })) << devices().dump();
  camera = device("0x14200000001200ab");
  ASSERT_EQ(camera["clients"].size(), 1u) << camera.dump();
  EXPECT_EQ(camera["clients"][0].value("pid", 0), holder->pid());
  EXPECT_EQ(camera["clients"][0].value("name", ""), "sleep");
  EXPECT_EQ(camera["clients"][0].value("exePath", ""), "/usr/bin/sleep");
  holder.reset();
  EXPECT_TRUE(eventually([&] { return !device("0x14200000001200ab").value("running", true); })) << devices().dump();
}

// The monitor's thread starts refused in turn, from the updater's exec: for n = 1, 2, ... the
// thread gate refuses the updater's n-th start and only that one. Once threads can be had again
// the monitor lists the camera and the microphone, and sees a process open the camera's node and
// one record from the microphone, whichever start was refused; the sweep ends at the first n
// that the updater's start and this use no longer reach.
TEST_F(device_monitor, each_thread_start_refused_in_turn_leaves_the_monitor_whole) {
  auto const node = root() / "video0";
  hvx::testing::emulator_process emulator(camera_scenario(node));
  ASSERT_TRUE(emulator.ready());
  auto const gate = root() / "thread-gate";
  auto const marker = gate.string() + ".refused";
  constexpr char camera_id[] = "0x14200000001200ab";
  constexpr int bound = 40;
  for (int n = 1; n <= bound; ++n) {
    SCOPED_TRACE("the start refused: " + std::to_string(n));
    std::filesystem::remove(marker);
    write_file(gate, std::to_string(n) + "\n");
    std::filesystem::remove(log_file());
    ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);
    ::setenv("CADRO_THREAD_GATE", gate.c_str(), 1);
    start_with_admins("root", "root:x:0:0:root:/root:/bin/sh", CADRO_THREAD_GATE_PROBE);
    ::unsetenv("CADRO_THREAD_GATE");
    ::unsetenv("CADRO_DEVICE_BUS");
    if (HasFatalFailure()) {
      // An updater whose start hangs would not end at SIGTERM either.
      updater_->kill(SIGKILL);
      updater_->wait();
      updater_.reset();
      return;
    }
    EXPECT_TRUE(eventually([&] { return !device(camera_id).is_null() && !device("mic").is_null(); }))
        << devices().dump();
    {
      auto holder = std::make_unique<test_process>(
          std::vector<std::string>{"/bin/sh", "-c", "exec 3<'" + node.string() + "'; exec /usr/bin/sleep 60"},
          root() / "holder.out");
      auto pacat = std::make_unique<test_process>(
          std::vector<std::string>{"/usr/bin/pacat", "--record", "--device=mic", "/dev/null"}, root() / "pacat.out");
      EXPECT_TRUE(eventually([&] {
        return device(camera_id).value("running", false) && device("mic").value("running", false);
      })) << devices().dump();
    }
    bool const reached = std::filesystem::exists(marker);
    if (reached) {
      for (auto const& line : log_lines()) {
        if (line.find("hread") != std::string::npos || line.find("cannot go on") != std::string::npos)
          std::printf("  start %d: %s\n", n, line.c_str());
      }
    }
    ASSERT_TRUE(updater_ && ::kill(updater_->pid(), 0) == 0) << "the updater ended: " << updater_->output();
    stop_updater();
    if (HasFailure()) return;
    if (!reached) {
      std::printf("  the updater's start and the monitor's use reach %d starts\n", n - 1);
      return;
    }
  }
  ADD_FAILURE() << "the updater still starts threads after " << bound;
}

TEST_F(device_monitor, without_administrator_rights_the_list_stays_empty) {
  start_with_admins("");
  auto const reply = devices();
  EXPECT_EQ(code(reply), "SUCCESS") << reply.dump();
  EXPECT_TRUE(reply["payload"].value("devices", json::array()).empty()) << reply.dump();
  EXPECT_TRUE(eventually([&] {
    return logged("-[HDMHvxDeviceMonitor start]: HvxDeviceMonitor can only run on account with administrative privileges");
  }));
}

// The start line names the user the updater runs as by its passwd entry
// (not by $USER): the full name before the first comma, else the login
// name; and the kernel's release.
TEST_F(device_monitor, the_start_line_names_the_users_full_name_and_the_kernel_release) {
  auto const release = hvx::testing::run_command("uname -r");
  ASSERT_EQ(release.status, 0);
  std::string const kernel = release.output.substr(0, release.output.find('\n'));
  struct row {
    const char* entry;
    const char* user;
  };
  for (auto const& r : {row{"root:x:0:0:Ada Root,Room 1,,:/root:/bin/sh", "Ada Root"},
                        row{"root:x:0:0::/root:/bin/sh", "root"}}) {
    SCOPED_TRACE(r.entry);
    std::filesystem::remove(log_file());
    ::setenv("USER", "someone-else", 1);
    start_with_admins("", r.entry);
    ::unsetenv("USER");
    EXPECT_TRUE(eventually([&] {
      return logged(std::string("-[HDMHvxDeviceMonitor start]: App: ") + updater_program_.string() + ", OS: " + kernel +
                    ", User: " + r.user + ", Model: ");
    })) << ::testing::PrintToString(log_lines());
    stop_updater();
  }
}

}  // namespace
