// The device-bus audio backend against the emulator process: volume scalars and mute of each
// scope and element, missing properties, the default devices, listeners that may read devices
// while they run, and the level meter.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "emulator_process.hpp"
#include "platform/audio/audio_system.hpp"
#include "platform/bus/client.hpp"

namespace hvx::platform::audio {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

// Tests the bus audio system from both ends: calls go through audio_system, while a separate
// command channel to the emulator process changes device properties and reads back what arrived.
// Every test starts from the same three devices, addressed by object_id in audio_system calls, by
// id in emulator commands and by uid for the level meter. Callbacks arrive on other threads, so
// the tests collect results under a mutex and wait for them with eventually.
nlohmann::json scenario() {
  // The devices differ in what they offer: spk has a main output volume and a mute, mic has two
  // channel volumes with neither main volume nor mute, and plain states no levels at all, for
  // which the tests expect volume 1.0 and a mute.
  return {{"devices",
           {{{"id", "spk"}, {"kind", "audio"}, {"object_id", 60}, {"uid", "SPK-UID"}, {"transport", "usb "},
             {"output_streams", 1}, {"output", {{"volume", 0.5}, {"mute", false}}}},
            {{"id", "mic"}, {"kind", "audio"}, {"personality", "audio"}, {"object_id", 61}, {"uid", "MIC-UID"},
             {"transport", "usb "}, {"input_streams", 1}, {"input", {{"channels", {0.504, 0.496}}}}},
            {{"id", "plain"}, {"kind", "audio"}, {"object_id", 62}, {"uid", "PLAIN"}, {"transport", "blue"},
             {"input_streams", 1}, {"output_streams", 2}}}}};
}

// Members are initialised in this order, each from the one before, and destroyed in reverse, so
// the emulator outlives the client and system that talk to it. Reordering them breaks both ends.
struct AudioBus : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<bus::client> client = bus::client::connect(emulator.bus_path());
  std::shared_ptr<audio_system> system = make_bus_audio_system(client);

  // Reads the state from the emulator itself, so a check on a write does not depend on the getters
  // being tested.
  nlohmann::json state(const std::string& device) {
    return emulator.command({{"cmd", "personality"}, {"device", device}, {"state", true}});
  }
  // Changes a property without going through audio_system, as another program would. A failed
  // ASSERT here returns from this helper only; the calling test is marked failed but runs on.
  void change(const std::string& device, const char* property, const char* scope, int element, nlohmann::json value) {
    auto r = emulator.command({{"cmd", "personality"},
                               {"device", device},
                               {"set", {{"property", property}, {"scope", scope}, {"element", element}, {"value", value}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
  }
};

TEST_F(AudioBus, VolumeAndMuteOfEachScopeAndElement) {
  struct row {
    std::uint32_t id;
    scope s;
    std::uint32_t element;
    // Empty means the element has no volume: has_volume must be false and volume must return
    // nullopt.
    std::optional<float> volume;
  };
  // Element 0 is the main control and 1 and up are channels. So 60 has nothing at element 1, 61
  // has nothing at element 0 but 0.504 and 0.496 at 1 and 2, and 99 matches no device.
  const std::vector<row> rows = {
      {60, scope::output, 0, 0.5f},    {60, scope::output, 1, std::nullopt}, {60, scope::input, 0, std::nullopt},
      {61, scope::input, 0, std::nullopt}, {61, scope::input, 1, 0.504f},    {61, scope::input, 2, 0.496f},
      {62, scope::output, 0, 1.0f},    {62, scope::input, 0, 1.0f},          {99, scope::output, 0, std::nullopt}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.id << " element " << r.element);
    EXPECT_EQ(system->has_volume(r.id, r.s, r.element), r.volume.has_value());
    EXPECT_EQ(system->volume(r.id, r.s, r.element), r.volume);
  }
  EXPECT_EQ(system->mute(60, scope::output), std::optional<bool>(false));
  EXPECT_FALSE(system->has_mute(61, scope::input));
  EXPECT_EQ(system->mute(61, scope::input), std::nullopt);
  EXPECT_TRUE(system->has_mute(62, scope::input));

  EXPECT_EQ(system->set_volume(60, scope::output, 0, 0.25f), 0);
  EXPECT_EQ(system->set_mute(60, scope::output, true), 0);
  EXPECT_EQ(system->set_volume(61, scope::input, 2, 0.75f), 0);
  EXPECT_NE(system->set_volume(61, scope::input, 0, 0.75f), 0);  // no main element
  EXPECT_NE(system->set_mute(61, scope::input, true), 0);         // no mute
  EXPECT_NE(system->set_volume(60, scope::output, 0, 1.5f), 0);   // out of range
  // Read after the refused writes, so it also shows they changed nothing: the output stays at 0.25
  // despite the 1.5, and below, channel 1 of mic keeps 0.504 while channel 2 takes 0.75.
  EXPECT_EQ(state("spk")["output"], (nlohmann::json{{"volume", 0.25}, {"mute", true}}));
  EXPECT_EQ(state("mic")["input"], (nlohmann::json{{"channels", {0.504, 0.75}}}));
  EXPECT_EQ(system->volume(60, scope::output, 0), std::optional<float>(0.25f));
  EXPECT_EQ(system->mute(60, scope::output), std::optional<bool>(true));
}

TEST_F(AudioBus, DefaultDevicesOfEachScope) {
  EXPECT_EQ(system->default_device(scope::output), std::nullopt);
  EXPECT_EQ(system->set_default_device(scope::output, 60), 0);
  EXPECT_EQ(system->set_default_device(scope::input, 61), 0);
  EXPECT_NE(system->set_default_device(scope::input, 99), 0);
  // The refused 99 must leave input at mic. The emulator answers with scenario ids, so this also
  // checks that 60 and 61 were mapped to the right devices.
  EXPECT_EQ(emulator.command({{"cmd", "audio_defaults"}})["defaults"],
            (nlohmann::json{{"input", "mic"}, {"output", "spk"}}));
  EXPECT_EQ(system->default_device(scope::output), std::optional<std::uint32_t>(60));
  EXPECT_EQ(system->default_device(scope::input), std::optional<std::uint32_t>(61));
}

TEST_F(AudioBus, ListenersHearChangesFromAnywhereAndMayReadTheDeviceMeanwhile) {
  std::mutex mutex;
  std::vector<float> heard;
  std::vector<property_address> mutes;
  std::thread::id listener_thread;
  watch_ptr volume_listener;
  watch_ptr mute_listener;
  ASSERT_EQ(system->add_property_listener(60, {property::volume, scope::output, 0},
                                          [&](std::uint32_t id, const property_address&) {
                                            // Read before the mutex is taken, so the test thread
                                            // is not held up for the length of a request. A failed
                                            // read is recorded as -1 and fails the comparison with
                                            // the expected volumes.
                                            auto v = system->volume(id, scope::output, 0);  // a request, in the call
                                            std::lock_guard lock(mutex);
                                            listener_thread = std::this_thread::get_id();
                                            heard.push_back(v.value_or(-1));
                                          },
                                          volume_listener),
            0);
  ASSERT_EQ(system->add_property_listener(60, {property::mute, scope::output, 0},
                                          [&](std::uint32_t, const property_address& a) {
                                            std::lock_guard lock(mutex);
                                            mutes.push_back(a);
                                          },
                                          mute_listener),
            0);
  change("spk", "volume", "output", 0, 0.3);  // elsewhere
  // The listener records the volume it reads, not one carried by the notification. Without this
  // wait the next write could land first, and both calls would read 0.7.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return heard.size() == 1;
  }));
  ASSERT_EQ(system->set_volume(60, scope::output, 0, 0.7f), 0);  // here
  change("spk", "mute", "output", 0, true);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return heard.size() == 2 && mutes.size() == 1;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<float>{0.3f, 0.7f}));
    EXPECT_EQ(mutes[0], (property_address{property::mute, scope::output, 0}));
    EXPECT_NE(listener_thread, std::this_thread::get_id());
  }
  volume_listener.reset();
  change("spk", "volume", "output", 0, 0.1);
  change("spk", "mute", "output", 0, false);  // the mute listener still hears, in order after the volume
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return mutes.size() == 2;
  }));
  // Declared after the watch pointers, so it is released before mute_listener is destroyed, and a
  // callback still under way can get the mutex and finish.
  std::lock_guard lock(mutex);
  // The second mute came after the 0.1 volume change, so a count still at 2 shows that the dropped
  // listener was not called, with no need for a timed wait.
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(AudioBus, TheMeterHandsOutPushedLevelsInOrderOnItsOwnThreadUntilStopped) {
  // These locals come before the meter so that they outlive it; its callback refers to them from
  // another thread.
  std::mutex mutex;
  std::vector<std::pair<float, float>> levels;
  std::thread::id meter_thread;
  auto meter = system->make_level_meter("MIC-UID", [&](float average, float peak) {
    std::lock_guard lock(mutex);
    meter_thread = std::this_thread::get_id();
    levels.emplace_back(average, peak);
  });
  ASSERT_TRUE(meter);
  // An unknown uid still yields a meter object; it is prepare that reports the failure.
  EXPECT_FALSE(system->make_level_meter("NO-SUCH-UID", [](float, float) {})->prepare());
  ASSERT_TRUE(meter->prepare());
  meter->start();
  auto pushed = emulator.command({{"cmd", "personality"}, {"device", "mic"},
                                  {"levels", {0.03, {{"average", 0.01}, {"peak", 0.04}}}}});
  EXPECT_EQ(pushed["meters"], 1);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return levels.size() == 2;
  }));
  {
    std::lock_guard lock(mutex);
    // A bare number is a peak with half of it as the average, so 0.03 arrives as 0.015 and 0.03.
    // The object form passes both values through unchanged.
    EXPECT_EQ(levels, (std::vector<std::pair<float, float>>{{0.015f, 0.03f}, {0.01f, 0.04f}}));
    EXPECT_NE(meter_thread, std::this_thread::get_id());
  }
  // Stopped, it hands out nothing; started again, it goes on with the same capture.
  meter->stop();
  emulator.command({{"cmd", "personality"}, {"device", "mic"}, {"levels", {0.5}}});
  system->volume(61, scope::input, 1);  // its answer comes after the level: the level has been seen
  meter->start();
  EXPECT_EQ(emulator.command({{"cmd", "personality"}, {"device", "mic"}, {"levels", {0.25}}})["meters"], 1);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return levels.size() == 3;
  }));
  std::lock_guard lock(mutex);
  // The third entry is 0.25, so the 0.5 pushed while stopped was dropped, not kept for the
  // restart.
  EXPECT_EQ(levels[2].second, 0.25f);
  // Two starts and the failed prepare add up to a single request, so neither the restart nor the
  // unknown uid sent one.
  EXPECT_EQ(emulator.requests("audio_meter").size(), 1u);
}

}  // namespace
}  // namespace hvx::platform::audio
