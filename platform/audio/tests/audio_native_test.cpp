// The native audio backend without a sound server: an empty device list that never changes.
#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "platform/audio/audio_system.hpp"

namespace hvx::platform::audio {
namespace {

// The case's fixture keeps the client's run-time folder and cookie with the case, where no sound
// server runs, so that the list is empty on a desktop too.
using AudioNative = hvx::testing::cadro_root_test;

TEST_F(AudioNative, EmptyListAndAWorkingListener) {
  auto system = make_native_audio_system();
  EXPECT_TRUE(system->has_device_list());
  auto list = system->device_list();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  watch_ptr listener;
  EXPECT_EQ(system->add_device_list_listener([] {}, listener), 0);
  EXPECT_TRUE(listener);
}

TEST(AudioTransport, FourCharacterCodes) {
  EXPECT_EQ(transport_code("usb "), transport_usb);
  EXPECT_EQ(transport_code("blue"), transport_bluetooth);
  EXPECT_EQ(transport_bluetooth, 0x626c7565u);
  EXPECT_EQ(transport_code("usb"), 0u);
}

}  // namespace
}  // namespace hvx::platform::audio
