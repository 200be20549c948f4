// The blocking byte FIFO: growth and shrinking, limits, and the ends of producers and consumers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "pipe.h"

namespace quenzal {
namespace {

TEST(Pipe, APushOf1000BytesGrowsTheQueueFrom32To1024) {
  pipe_t* p = l_pipe_new(1, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(l_pipe_capacity(p), 32u);
  std::vector<std::uint8_t> in(1000);
  std::iota(in.begin(), in.end(), 0);
  l_pipe_push(p, in.data(), in.size());
  EXPECT_EQ(l_pipe_capacity(p), 1024u);
  std::vector<std::uint8_t> out(1000);
  EXPECT_EQ(l_pipe_pop(p, out.data(), out.size()), 1000u);
  EXPECT_EQ(out, in);
  l_pipe_free(p);
}

TEST(Pipe, APopTakesWhatIsThereWithoutBlocking) {
  pipe_t* p = l_pipe_new(1, 0);
  std::uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, out[50] = {};
  l_pipe_push(p, ten, 10);
  EXPECT_EQ(l_pipe_pop(p, out, 50), 10u);
  EXPECT_EQ(out[9], 10);
  EXPECT_EQ(l_pipe_pop(p, out, 0), 0u);
  l_pipe_free(p);
}

TEST(Pipe, CapacityHalvesOnceReadDownToAQuarterButNotDownToTheMinimum) {
  pipe_t* p = l_pipe_new(1, 0);
  std::vector<std::uint8_t> burst(4000, 7), out(4000);
  l_pipe_push(p, burst.data(), burst.size());
  EXPECT_EQ(l_pipe_capacity(p), 4096u);
  EXPECT_EQ(l_pipe_pop(p, out.data(), 2900), 2900u);  // 1100 left: above a quarter
  EXPECT_EQ(l_pipe_capacity(p), 4096u);
  EXPECT_EQ(l_pipe_pop(p, out.data(), 100), 100u);  // 1000 left: a quarter or less
  EXPECT_EQ(l_pipe_capacity(p), 2048u);
  EXPECT_EQ(l_pipe_pop(p, out.data(), 1000), 1000u);
  // Each nearly empty pop halves it again while the half stays above the 32-byte minimum.
  for (int i = 0; i < 12; ++i) {
    std::uint8_t one = 1;
    l_pipe_push(p, &one, 1);
    ASSERT_EQ(l_pipe_pop(p, &one, 1), 1u);
  }
  EXPECT_EQ(l_pipe_capacity(p), 64u);
  l_pipe_free(p);
}

TEST(Pipe, ALimitOf4ElementsGivesTheMinimumOf32BytesAndAWriterWaitsThere) {
  pipe_t* p = l_pipe_new(1, 4);
  EXPECT_EQ(l_pipe_max_capacity(p), 32u);
  auto* consumer = l_pipe_consumer_new(p);
  std::atomic<bool> pushed{false};
  std::thread writer([&] {
    std::vector<std::uint8_t> data(40, 3);
    l_pipe_push(p, data.data(), data.size());
    pushed = true;
  });
  while (l_pipe_bytes_in_use(p) < 32) std::this_thread::yield();
  EXPECT_FALSE(pushed);
  std::uint8_t out[40];
  std::size_t got = 0;
  while (got < 40) got += l_pipe_pop(consumer, out, 40 - got);
  writer.join();
  EXPECT_TRUE(pushed);
  l_pipe_consumer_free(consumer);
  l_pipe_free(p);
}

TEST(Pipe, ABlockedReaderSeesTheEndWhenTheLastProducerGoes) {
  pipe_t* p = l_pipe_new(1, 0);
  auto* producer = l_pipe_producer_new(p);
  auto* consumer = l_pipe_consumer_new(p);
  l_pipe_free(p);  // only the two handles remain
  std::atomic<int> result{-1};
  std::thread reader([&] {
    std::uint8_t out[8];
    result = static_cast<int>(l_pipe_pop(consumer, out, 8));
  });
  l_pipe_producer_free(producer);
  reader.join();
  EXPECT_EQ(result, 0);
  l_pipe_consumer_free(consumer);
}

TEST(Pipe, PushesWithoutAConsumerAreDropped) {
  pipe_t* p = l_pipe_new(1, 4);
  auto* producer = l_pipe_producer_new(p);
  l_pipe_free(p);  // the last consumer goes with the queue handle
  std::vector<std::uint8_t> data(100, 1);
  // Far more than the queue may hold: with a consumer the push would wait for room, without one it
  // drops the bytes and returns (the bound only tells a hang).
  auto pushed = std::async(std::launch::async, [&] { l_pipe_push(producer, data.data(), data.size()); });
  EXPECT_EQ(pushed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pushed.wait();
  l_pipe_producer_free(producer);
}

TEST(PipeDeathTest, GivingUpMoreReferencesThanWereTakenEndsTheProcessWithTheRule) {
  EXPECT_DEATH(
      {
        pipe_t* p = l_pipe_new(1, 0);
        auto* producer = l_pipe_producer_new(p);
        l_pipe_producer_free(producer);
        l_pipe_producer_free(producer);
        l_pipe_producer_free(producer);
      },
      "pipe consistency check failed: p->producer_refcount > 0\n");
  EXPECT_DEATH(
      {
        pipe_t* p = l_pipe_new(1, 0);
        auto* consumer = l_pipe_consumer_new(p);
        l_pipe_consumer_free(consumer);
        l_pipe_consumer_free(consumer);
        l_pipe_consumer_free(consumer);
      },
      "pipe consistency check failed: p->consumer_refcount > 0\n");
  EXPECT_DEATH(l_pipe_new(0, 0), "pipe consistency check failed: elem_size != 0\n");
}

}  // namespace
}  // namespace quenzal
