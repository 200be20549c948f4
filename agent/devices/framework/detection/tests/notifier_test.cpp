// The notifier cache every detector reports through.
#include <gtest/gtest.h>

#include "detection/detection_notifier.hpp"
#include "log_watch.hpp"

namespace device_detection {
namespace {

// Exercises the cache that sits between a detector and its callbacks: add() stores a record under
// a key and reports it, remove() reports the stored record and drops it, and set_callbacks()
// replays what is already held. The callbacks write sign, id and container into one list, so a
// text such as "+dev/new" shows which version of a record was delivered.
struct NotifierTest : ::testing::Test {
  detection_notifier<audio_info> notifier;
  std::vector<std::string> seen;
  hvx::testing::log_watch log;
  detection_callbacks<audio_info> recording() {
    return {[this](const audio_info& r) { seen.push_back("+" + r.id + "/" + r.container_id); },
            [this](const audio_info& r) { seen.push_back("-" + r.id + "/" + r.container_id); }};
  }
  static audio_info record(std::string id, std::string container) { return {std::move(id), std::move(container), 5}; }
};

TEST_F(NotifierTest, LateCallbacksReplayTheCacheInKeyOrder) {
  notifier.add("c", record("c", "3"));
  notifier.add("a", record("a", "1"));
  notifier.add("b", record("b", "2"));
  notifier.set_callbacks(recording());
  EXPECT_EQ(seen, (std::vector<std::string>{"+a/1", "+b/2", "+c/3"}));
  // Added as "a" but logged as A, because keys are folded to upper case.
  EXPECT_EQ(log.count("Device found in notifier's cache [A]"), 1u);
  seen.clear();
  notifier.set_callbacks(nullptr, nullptr);  // an empty arrival callback replays nothing
  EXPECT_TRUE(seen.empty());
}

TEST_F(NotifierTest, DuplicateArrivalIsReportedAgainAndRemovedOnceWithTheNewerRecord) {
  notifier.set_callbacks(recording());
  notifier.add("dev", record("dev", "old"));
  notifier.add("DEV", record("dev", "new"));  // keys differing in case are one device
  EXPECT_EQ(log.count("Device already present in cache [DEV]"), 1u);
  // The second add replaced the record, so the removal carries "new". The next remove() finds no
  // entry and calls nothing.
  notifier.remove("Dev");
  notifier.remove("dev");
  EXPECT_EQ(seen, (std::vector<std::string>{"+dev/old", "+dev/new", "-dev/new"}));
}

TEST_F(NotifierTest, UnknownRemovalAndRemovalAfterResetCallNothing) {
  notifier.set_callbacks(recording());
  notifier.remove("never");
  notifier.add("x", record("x", "1"));
  // Empties the cache without reporting removals, so "-x/1" does not appear and the later remove()
  // has nothing to find.
  notifier.reset();
  notifier.remove("x");
  EXPECT_EQ(seen, (std::vector<std::string>{"+x/1"}));
  EXPECT_EQ(notifier.size(), 0u);
}

}  // namespace
}  // namespace device_detection
