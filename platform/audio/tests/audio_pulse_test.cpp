// The native audio backend against a private PulseAudio daemon that the test starts, with null
// sinks and sources: the device list without monitors, unique ids and transports from the
// device properties, volume and mute of each scope and element, the default devices, listeners
// hearing pactl's changes, the level meter hearing a tone that pacat plays, and all of it once
// threads can be had again after the system refused one of the backend's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "platform/audio/audio_system.hpp"
#include "platform/audio/usb_strings.hpp"

namespace hvx::platform::audio {
namespace {

using hvx::testing::eventually;
using hvx::testing::run_command;
using hvx::testing::test_process;

class AudioPulse : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    const auto home = root() / "pulse";
    std::filesystem::create_directories(home);
    socket_ = (home / "native").string();
    hvx::testing::write_file(
        home / "daemon.pa",
        "load-module module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1\n"
        "load-module module-null-sink sink_name=hs_out channels=2 sink_properties='device.bus=usb "
        "device.vendor.name=Vortel device.product.name=Zone device.serial=SER9'\n"
        "load-module module-remap-source source_name=hs_mic master=hs_out.monitor "
        "source_properties='device.bus=bluetooth api.bluez5.address=00:1b:66:aa:bb:cc'\n"
        "load-module module-null-source source_name=plain_in\n");
    const std::string h = home.string();
    daemon_ = std::make_unique<test_process>(
        std::vector<std::string>{"/usr/bin/env", "HOME=" + h, "XDG_RUNTIME_DIR=" + h, "PULSE_RUNTIME_PATH=" + h + "/run",
                                 "PULSE_STATE_PATH=" + h + "/state", "pulseaudio", "-n", "-F", h + "/daemon.pa",
                                 "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no"},
        home / "daemon.log");
    server_ = "unix:" + socket_;
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
    ASSERT_TRUE(eventually([&] { return pactl("info").status == 0; }, std::chrono::seconds(20)))
        << hvx::testing::read_file(home / "daemon.log");
    system_ = make_native_audio_system();
  }
  void TearDown() override {
    system_.reset();
    daemon_.reset();
    ::unsetenv("PULSE_SERVER");
    cadro_root_test::TearDown();
  }
  hvx::testing::command_result pactl(const std::string& args) {
    return run_command("PULSE_SERVER=" + server_ + " pactl " + args + " 2>&1");
  }
  // Three seconds of a 440 Hz tone at half scale, mono float, for pacat to play.
  std::filesystem::path tone() {
    const auto file = root() / "tone.raw";
    if (std::filesystem::exists(file)) return file;
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 3 * 44100; ++i) {
      const float s = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 44100.0));
      out.write(reinterpret_cast<const char*>(&s), sizeof s);
    }
    return file;
  }
  std::unique_ptr<test_process> play_tone() {
    return std::make_unique<test_process>(
        std::vector<std::string>{"/usr/bin/pacat", "--server=" + server_, "--device=hs_out", "--format=float32le",
                                 "--rate=44100", "--channels=1", tone().string()},
        root() / "pacat.log");
  }

  std::string socket_;
  std::string server_;
  std::unique_ptr<test_process> daemon_;
  std::shared_ptr<audio_system> system_;
};

// Object ids: twice the sink index, twice the source index plus one.
constexpr std::uint32_t hs_out = 0;   // sink 0
constexpr std::uint32_t hs_mic = 3;   // source 1 (source 0 is the sink's monitor)
constexpr std::uint32_t plain_in = 5;  // source 2

TEST_F(AudioPulse, DevicesWithoutMonitorsAndTheirIdsTransportsAndStreams) {
  EXPECT_EQ(system_->device_list(), (std::optional<std::vector<std::uint32_t>>({hs_out, hs_mic, plain_in})));
  struct row {
    std::uint32_t id;
    const char* uid;
    std::uint32_t transport;
    int inputs;
    int outputs;
  };
  for (const row& r : {row{hs_out, "AppleUSBAudioEngine:Vortel:Zone:SER9:0", transport_usb, 0, 1},
                       row{hs_mic, "00-1B-66-AA-BB-CC:input", transport_bluetooth, 1, 0},
                       row{plain_in, "plain_in", transport_virtual, 1, 0}}) {
    SCOPED_TRACE(r.uid);
    EXPECT_EQ(system_->device_uid(r.id), std::optional<std::string>(r.uid));
    EXPECT_EQ(system_->transport_type(r.id), std::optional<std::uint32_t>(r.transport));
    EXPECT_EQ(system_->stream_count(r.id, true), std::optional<int>(r.inputs));
    EXPECT_EQ(system_->stream_count(r.id, false), std::optional<int>(r.outputs));
  }
  EXPECT_EQ(system_->device_uid(1), std::nullopt);  // the monitor
}

TEST_F(AudioPulse, VolumeAndMuteOfEachScopeAndElementAsPactlSeesThem) {
  EXPECT_TRUE(system_->has_volume(hs_out, scope::output, 0));
  EXPECT_TRUE(system_->has_volume(hs_out, scope::output, 2));
  EXPECT_FALSE(system_->has_volume(hs_out, scope::output, 3));  // two channels
  EXPECT_FALSE(system_->has_volume(hs_out, scope::input, 0));
  EXPECT_FALSE(system_->has_mute(hs_out, scope::input));
  EXPECT_TRUE(system_->has_mute(hs_mic, scope::input));

  ASSERT_EQ(system_->set_volume(hs_out, scope::output, 0, 0.3f), 0);
  EXPECT_NE(pactl("get-sink-volume hs_out").output.find("front-left: 19661 /  30%"), std::string::npos)
      << pactl("get-sink-volume hs_out").output;
  ASSERT_EQ(system_->set_volume(hs_out, scope::output, 2, 0.5f), 0);
  EXPECT_NEAR(system_->volume(hs_out, scope::output, 1).value_or(-1), 0.3, 1e-4);
  EXPECT_NEAR(system_->volume(hs_out, scope::output, 2).value_or(-1), 0.5, 1e-4);
  EXPECT_NEAR(system_->volume(hs_out, scope::output, 0).value_or(-1), 0.5, 1e-4);  // the loudest
  EXPECT_NE(system_->set_volume(hs_out, scope::input, 0, 0.3f), 0);
  EXPECT_NE(system_->set_volume(hs_out, scope::output, 0, 1.5f), 0);

  ASSERT_EQ(system_->set_mute(hs_mic, scope::input, true), 0);
  EXPECT_EQ(pactl("get-source-mute hs_mic").output, "Mute: yes\n");
  EXPECT_EQ(system_->mute(hs_mic, scope::input), std::optional<bool>(true));
  ASSERT_EQ(pactl("set-sink-mute hs_out 1").status, 0);
  EXPECT_EQ(system_->mute(hs_out, scope::output), std::optional<bool>(true));
}

TEST_F(AudioPulse, DefaultDevicesOfEachScope) {
  ASSERT_EQ(system_->set_default_device(scope::input, plain_in), 0);
  ASSERT_EQ(system_->set_default_device(scope::output, hs_out), 0);
  EXPECT_EQ(pactl("get-default-source").output, "plain_in\n");
  EXPECT_EQ(pactl("get-default-sink").output, "hs_out\n");
  EXPECT_EQ(system_->default_device(scope::input), std::optional<std::uint32_t>(plain_in));
  EXPECT_NE(system_->set_default_device(scope::output, hs_mic), 0);  // not an output
  ASSERT_EQ(pactl("set-default-source hs_mic").status, 0);
  EXPECT_EQ(system_->default_device(scope::input), std::optional<std::uint32_t>(hs_mic));
}

TEST_F(AudioPulse, ListenersHearChangesMadeWithPactl) {
  std::mutex mutex;
  std::vector<float> volumes;
  int mutes = 0;
  int lists = 0;
  watch_ptr volume_listener;
  watch_ptr mute_listener;
  watch_ptr list_listener;
  ASSERT_EQ(system_->add_property_listener(hs_out, {property::volume, scope::output, 0},
                                           [&](std::uint32_t id, const property_address&) {
                                             auto v = system_->volume(id, scope::output, 0);  // may read here
                                             std::lock_guard lock(mutex);
                                             volumes.push_back(v.value_or(-1));
                                           },
                                           volume_listener),
            0);
  ASSERT_EQ(system_->add_property_listener(hs_out, {property::mute, scope::output, 0},
                                           [&](std::uint32_t, const property_address&) {
                                             std::lock_guard lock(mutex);
                                             ++mutes;
                                           },
                                           mute_listener),
            0);
  ASSERT_EQ(system_->add_device_list_listener(
                [&] {
                  std::lock_guard lock(mutex);
                  ++lists;
                },
                list_listener),
            0);
  ASSERT_EQ(pactl("set-sink-volume hs_out 40%").status, 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return volumes.size() == 1;
  }));
  ASSERT_EQ(pactl("set-sink-mute hs_out 1").status, 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return mutes == 1;
  }));
  ASSERT_EQ(pactl("load-module module-null-sink sink_name=late").status, 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return lists > 0;
  }));
  auto list = system_->device_list();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 4u);
  volume_listener.reset();
  ASSERT_EQ(pactl("set-sink-volume hs_out 45%").status, 0);
  ASSERT_EQ(pactl("set-sink-mute hs_out 0").status, 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return mutes == 2;  // the events come in order: the volume's has been handled by now
  }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(volumes.size(), 1u);  // not the mute change, nothing after the token went
  EXPECT_NEAR(volumes[0], 0.4, 1e-3);
}

TEST_F(AudioPulse, TheMeterHearsATonePlayedIntoTheSinkItRecords) {
  std::mutex mutex;
  float loudest = 0;
  std::thread::id meter_thread;
  EXPECT_FALSE(system_->make_level_meter("NO-SUCH-UID", [](float, float) {})->prepare());
  auto meter = system_->make_level_meter("00-1B-66-AA-BB-CC:input", [&](float average, float peak) {
    std::lock_guard lock(mutex);
    meter_thread = std::this_thread::get_id();
    loudest = std::max(loudest, peak);
    EXPECT_LE(average, peak);
  });
  ASSERT_TRUE(meter->prepare());
  meter->start();
  auto player = play_tone();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return loudest > 0.4f;
  }, std::chrono::seconds(20)));
  std::lock_guard lock(mutex);
  EXPECT_LT(loudest, 0.6f);
  EXPECT_NE(meter_thread, std::this_thread::get_id());
}

// Runs `step` on a thread of the test's own, started before `set_gate` sets the gate, so that the
// gate counts the step's starts and none of the test's; whether the step ended within the limit.
// A step that waits for good is left to its thread, with what it holds.
bool ended_within(const std::function<void()>& set_gate, std::function<void()> step,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
  struct shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    bool ended = false;
  };
  auto state = std::make_shared<shared>();
  std::thread runner([state, step = std::move(step)] {
    {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->go; });
    }
    step();
    std::lock_guard lock(state->mutex);
    state->ended = true;
    state->changed.notify_all();
  });
  set_gate();
  std::unique_lock lock(state->mutex);
  state->go = true;
  state->changed.notify_all();
  const bool ended = state->changed.wait_for(lock, limit, [&] { return state->ended; });
  lock.unlock();
  if (ended) {
    runner.join();
  } else {
    runner.detach();
  }
  return ended;
}

// The lines that tell of a refused start and of the start that ended its waiting.
std::vector<std::string> thread_lines(hvx::testing::log_capture& log) {
  std::vector<std::string> out;
  for (const auto& message : log.messages()) {
    if (message.rfind("No thread for ", 0) == 0 || message.find(" has its thread: ") != std::string::npos)
      out.push_back(message);
  }
  return out;
}

struct made_system {
  std::shared_ptr<audio_system> system;
  std::optional<std::vector<std::uint32_t>> list;
};

// The backend's thread starts refused in turn: for n = 1, 2, ... the gate refuses only the n-th
// start from the backend's making on (its main loop's, its notifications', its meter's). Whichever
// it was, the making does not wait for it; once threads can be had, a device list listener that
// came meanwhile hears the devices, and the listeners and the meter hear what pactl and pacat
// change. The refusal is told once, and so is the start that ends the waiting. The sweep ends at
// the first n that the backend no longer reaches.
TEST_F(AudioPulse, EachStartOfTheBackendRefusedInTurnLeavesItWholeOnceThreadsCome) {
  // One backend at a time, as a program has it: two contexts at once share libpulse's free lists,
  // whose atomics ThreadSanitizer cannot see in the uninstrumented library.
  system_.reset();
  const std::vector<std::uint32_t> whole{hs_out, hs_mic, plain_in};
  constexpr int bound = 20;
  for (int n = 1; n <= bound; ++n) {
    SCOPED_TRACE("the start refused: " + std::to_string(n));
    std::filesystem::create_directories(root() / std::to_string(n));
    hvx::testing::log_capture log(root() / std::to_string(n));
    hvx::testing::ThreadGate gate;
    auto made = std::make_shared<made_system>();
    ASSERT_TRUE(ended_within([&] { gate.RefuseNth(n); }, [made] { made->system = make_native_audio_system(); }))
        << "the making waits for good";
    auto system = made->system;

    // As the audio detector reads it: once when its listener is in, again at each notice.
    std::mutex mutex;
    std::optional<std::vector<std::uint32_t>> seen;
    int notices = 0;
    auto scan = [&] {
      auto list = system->device_list();
      std::lock_guard lock(mutex);
      seen = list;
    };
    watch_ptr list_listener;
    ASSERT_EQ(system->add_device_list_listener(
                  [&] {
                    {
                      std::lock_guard lock(mutex);
                      ++notices;
                    }
                    scan();
                  },
                  list_listener),
              0);
    scan();
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return seen == std::optional(whole);
    })) << "devices seen: " << (seen ? seen->size() : 0);

    std::vector<float> volumes;
    watch_ptr volume_listener;
    // Of a device that the meter's tone does not pass.
    ASSERT_EQ(system->add_property_listener(plain_in, {property::volume, scope::input, 0},
                                            [&](std::uint32_t id, const property_address&) {
                                              auto v = system->volume(id, scope::input, 0);
                                              std::lock_guard lock(mutex);
                                              volumes.push_back(v.value_or(-1));
                                            },
                                            volume_listener),
              0);
    const int percent = 20 + n;
    ASSERT_EQ(pactl("set-source-volume plain_in " + std::to_string(percent) + "%").status, 0);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return !volumes.empty() && std::fabs(volumes.back() - percent / 100.0f) < 1e-3f;
    }));
    const int before = [&] {
      std::lock_guard lock(mutex);
      return notices;
    }();
    const auto late = pactl("load-module module-null-sink sink_name=late");
    ASSERT_EQ(late.status, 0) << late.output;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return notices > before && seen && seen->size() == whole.size() + 1;
    }));

    std::mutex levels_mutex;
    float loudest = 0;
    auto meter = system->make_level_meter("00-1B-66-AA-BB-CC:input", [&](float, float peak) {
      std::lock_guard lock(levels_mutex);
      loudest = std::max(loudest, peak);
    });
    ASSERT_TRUE(meter->prepare());
    meter->start();
    {
      auto player = play_tone();
      EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(levels_mutex);
        return loudest > 0.4f;
      }, std::chrono::seconds(20)));
    }

    const bool reached = gate.NthRefused();
    gate.Open();
    if (reached) {
      // The start that ends the waiting is told by the retry that made it, beside what it lets run.
      EXPECT_TRUE(eventually([&] { return thread_lines(log).size() >= 2; }));
    }
    const auto lines = thread_lines(log);
    for (const auto& line : lines) std::printf("  start %d: %s\n", n, line.c_str());
    if (reached) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].rfind("No thread for ", 0), 0u);
      const std::string what = lines[0].substr(14, lines[0].find(" (") - 14);
      EXPECT_EQ(lines[1], what + " has its thread: what waited for it is taken up");
    } else {
      EXPECT_TRUE(lines.empty());
    }

    meter.reset();
    volume_listener.reset();
    list_listener.reset();
    system.reset();
    EXPECT_TRUE(ended_within([] {}, [made] { made->system.reset(); })) << "the stop waits for good";
    ASSERT_EQ(pactl("unload-module " + std::to_string(std::stoi(late.output))).status, 0);
    if (HasFailure()) return;
    if (!reached) {
      std::printf("  the backend's making and use reach %d starts\n", n - 1);
      return;
    }
  }
  ADD_FAILURE() << "the backend still starts threads after " << bound;
}

// Made while the system refuses every thread, the backend does not wait for the server its loop
// cannot reach: it has no devices meanwhile, tells why once, and its stop ends while the threads
// are still refused.
TEST_F(AudioPulse, MadeAndStoppedWhileEveryThreadIsRefusedItEndsAtOnce) {
  system_.reset();  // one backend at a time, as above
  hvx::testing::log_capture log(root());
  hvx::testing::ThreadGate gate;
  auto made = std::make_shared<made_system>();
  const bool ended = ended_within([&] { gate.Close(); }, [made] {
    made->system = make_native_audio_system();
    made->list = made->system->device_list();
    made->system.reset();
  });
  const int refused = gate.Refused();
  gate.Open();
  ASSERT_TRUE(ended) << "the making or the stop waits for good";
  EXPECT_EQ(made->list, std::optional(std::vector<std::uint32_t>{}));
  EXPECT_GT(refused, 0);
  const auto lines = thread_lines(log);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.rfind("No thread for the audio layer's link to the sound server (", 0) == 0 &&
                                   line.find("): the audio devices and their listeners' calls wait for one") !=
                                       std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(lines);
}

// A sound card's folder below its USB interface and device, as sysfs lays them out.
class AudioUsbStrings : public hvx::testing::cadro_root_test {};

TEST_F(AudioUsbStrings, TheCardsUsbDeviceGivesItsStrings) {
  const auto device = root() / "devices" / "pci0000:00" / "usb1" / "1-4";
  const auto card = device / "1-4:1.0" / "sound" / "card1";
  std::filesystem::create_directories(card);
  hvx::testing::write_file(root() / "devices" / "pci0000:00" / "usb1" / "idVendor", "1d6b\n");  // the root hub, above
  hvx::testing::write_file(device / "idVendor", "046d\n");
  hvx::testing::write_file(device / "manufacturer", "Vortel\n");
  hvx::testing::write_file(device / "product", "Vortel Zone 900\n");
  hvx::testing::write_file(device / "serial", "00AB12\n");
  auto found = usb_strings_above(card);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->manufacturer, "Vortel");
  EXPECT_EQ(found->product, "Vortel Zone 900");
  EXPECT_EQ(found->serial, "00AB12");
  std::filesystem::remove(device / "serial");
  EXPECT_EQ(usb_strings_above(card)->serial, "");
  EXPECT_FALSE(usb_strings_above(root() / "devices" / "platform" / "sound"));
}

}  // namespace
}  // namespace hvx::platform::audio
