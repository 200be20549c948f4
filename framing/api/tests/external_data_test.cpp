// The relay of external camera data: one warning without a callback, delivery unchanged, and the
// lock that keeps the callback from running twice at once.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "hvx/keen_frame/external_data.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::keen_frame {
namespace {

using hvx::logger::LogLevel;

TEST(ExternalDataProducerTest, warns_once_then_delivers_then_drops_quietly) {
  hvx::testing::LogCapture log;
  ExternalDataProducer producer;
  const unsigned char bytes[] = {0x00, 0xff, 0x7e};
  producer.SendExternalCameraData("cam1", bytes);
  producer.SendExternalCameraData("cam2", bytes);
  EXPECT_EQ(log.texts(LogLevel::Warning), std::vector<std::string>{"ExternalDataProducer callback is not set. Camera ID: cam1"});

  std::vector<std::pair<std::string, std::vector<unsigned char>>> received;
  producer.SetOnExternalCameraData([&](std::string_view id, std::span<const unsigned char> data) {
    received.emplace_back(std::string(id), std::vector<unsigned char>(data.begin(), data.end()));
  });
  producer.SendExternalCameraData("cam1", bytes);
  producer.SendExternalCameraData(std::string_view("a\0b", 3), {});
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, "cam1");
  EXPECT_EQ(received[0].second, (std::vector<unsigned char>{0x00, 0xff, 0x7e}));
  EXPECT_EQ(received[1].first, std::string("a\0b", 3));
  EXPECT_TRUE(received[1].second.empty());

  producer.SetOnExternalCameraData({});
  producer.SendExternalCameraData("cam3", bytes);
  EXPECT_EQ(received.size(), 2u);
  EXPECT_EQ(log.texts(LogLevel::Warning).size(), 1u);
}

TEST(ExternalDataProducerTest, a_throwing_callback_reaches_the_caller_and_stays_set) {
  ExternalDataProducer producer;
  int calls = 0;
  producer.SetOnExternalCameraData([&](std::string_view, std::span<const unsigned char>) {
    if (++calls == 1) throw std::runtime_error("consumer failed");
  });
  EXPECT_THROW(producer.SendExternalCameraData("cam1", {}), std::runtime_error);
  // The lock was released: a second send gets through instead of deadlocking.
  producer.SendExternalCameraData("cam1", {});
  EXPECT_EQ(calls, 2);
}

TEST(ExternalDataProducerTest, replacing_the_callback_waits_for_a_running_call) {
  ExternalDataProducer producer;
  std::atomic<bool> entered{false}, release{false}, old_returned{false};
  producer.SetOnExternalCameraData([&](std::string_view, std::span<const unsigned char>) {
    entered = true;
    while (!release) std::this_thread::yield();
    old_returned = true;
  });
  std::thread sender([&] { producer.SendExternalCameraData("cam1", {}); });
  while (!entered) std::this_thread::yield();
  std::atomic<bool> replaced{false};
  std::thread setter([&] {
    producer.SetOnExternalCameraData([](std::string_view, std::span<const unsigned char>) {});
    replaced = true;
  });
  // The setter cannot finish while the old callback runs; once released it must see it returned.
  EXPECT_FALSE(replaced.load());
  release = true;
  setter.join();
  EXPECT_TRUE(old_returned.load());
  sender.join();
}

}  // namespace
}  // namespace hvx::keen_frame
