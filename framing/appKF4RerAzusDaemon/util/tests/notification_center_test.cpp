// The process-local notification center: synchronous delivery, removal from within handlers and
// removal while other threads post.
#include "hvx/keen_frame/web_cam/notification_center.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace hvx::keen_frame::web_cam {
namespace {

TEST(notification_center, the_daemons_notification_names) {
  EXPECT_STREQ(kWasConnectedNotification, "KFRERAZU_WAS_CONNECTED_NOTIFICATION");
  EXPECT_STREQ(kWasDisconnectedNotification, "KFRERAZU_WAS_DISCONNECTED_NOTIFICATION");
  EXPECT_STREQ(kControllerServiceErrorNotification, "KFRERAZU_CONTROLLER_SERVICE_ERROR_NOTIFICATION");
}

TEST(notification_center, a_post_runs_the_matching_handlers_at_once_in_order) {
  NotificationCenter center;
  int a = 0, b = 0;
  std::vector<std::string> seen;
  auto record = [&seen](const char* who) {
    return [&seen, who](const std::string& name, const std::optional<std::string>& object) {
      seen.push_back(std::string(who) + " " + name + " " + object.value_or("(none)"));
    };
  };
  center.AddObserver(&a, kWasConnectedNotification, record("a"));
  center.AddObserver(&b, kWasConnectedNotification, record("b"));
  center.AddObserver(&a, kWasDisconnectedNotification, record("a"));
  center.AddObserver(&b, kControllerServiceErrorNotification, record("b"));

  center.Post(kWasConnectedNotification, "0x012000002b9a0150");
  center.Post(kControllerServiceErrorNotification, std::nullopt);
  center.Post("SOMETHING_ELSE", "x");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "a KFRERAZU_WAS_CONNECTED_NOTIFICATION 0x012000002b9a0150",
                      "b KFRERAZU_WAS_CONNECTED_NOTIFICATION 0x012000002b9a0150",
                      "b KFRERAZU_CONTROLLER_SERVICE_ERROR_NOTIFICATION (none)",
                  }));

  // Every registration of one observer goes; the other's stay.
  seen.clear();
  center.RemoveObserver(&a);
  center.Post(kWasConnectedNotification, "u");
  center.Post(kWasDisconnectedNotification, "u");
  EXPECT_EQ(seen, (std::vector<std::string>{"b KFRERAZU_WAS_CONNECTED_NOTIFICATION u"}));
  EXPECT_EQ(&NotificationCenter::Default(), &NotificationCenter::Default());
}

TEST(notification_center, handlers_may_post_again_and_remove_observers_including_their_own) {
  NotificationCenter center;
  int self = 0, other = 0;
  std::vector<std::string> seen;
  center.AddObserver(&self, kControllerServiceErrorNotification, [&](const std::string&, const std::optional<std::string>&) {
    seen.push_back("error");
    center.Post(kWasConnectedNotification, "again");  // a post from inside a post
    center.RemoveObserver(&other);
    center.RemoveObserver(&self);  // its own registration, while it runs
    seen.push_back("error done");
  });
  center.AddObserver(&self, kWasConnectedNotification,
                     [&](const std::string&, const std::optional<std::string>& o) { seen.push_back("self " + *o); });
  center.AddObserver(&other, kControllerServiceErrorNotification,
                     [&](const std::string&, const std::optional<std::string>&) { seen.push_back("other"); });
  center.Post(kControllerServiceErrorNotification, std::nullopt);
  center.Post(kControllerServiceErrorNotification, std::nullopt);
  center.Post(kWasConnectedNotification, "later");
  // The removed handler of `other` was taken before the removal but never ran.
  EXPECT_EQ(seen, (std::vector<std::string>{"error", "self again", "error done"}));
}

// While threads post without pause, a removal returns only when none of the observer's handlers
// runs any more, and none starts afterwards.
TEST(notification_center, no_handler_of_a_removed_observer_runs_after_the_removal_returned) {
  NotificationCenter center;
  for (int round = 0; round < 50; ++round) {
    int observer = 0;
    std::atomic<int> running{0};
    std::atomic<bool> removed{false};
    std::atomic<int> after_removal{0};
    std::atomic<int> calls{0};
    center.AddObserver(&observer, kWasConnectedNotification, [&](const std::string&, const std::optional<std::string>&) {
      ++running;
      if (removed) ++after_removal;
      std::atomic<int> spin{0};  // some work, so that calls overlap
      while (spin.fetch_add(1, std::memory_order_relaxed) < 2000) {
      }
      ++calls;
      --running;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
      posters.emplace_back([&] {
        while (!stop) center.Post(kWasConnectedNotification, "u");
      });
    }
    while (calls < 20) std::this_thread::yield();
    center.RemoveObserver(&observer);
    removed = true;
    const int running_at_return = running.load();
    stop = true;
    for (auto& t : posters) t.join();
    EXPECT_EQ(running_at_return, 0) << "round " << round;
    EXPECT_EQ(after_removal.load(), 0) << "round " << round;
  }
}

// Two threads that each remove the other's observer from inside their own handler finish.
TEST(notification_center, a_handler_removing_an_observer_waits_only_for_other_threads) {
  NotificationCenter center;
  int first = 0, second = 0;
  std::atomic<int> done{0};
  center.AddObserver(&first, "A", [&](const std::string&, const std::optional<std::string>&) {
    center.RemoveObserver(&first);
    ++done;
  });
  center.AddObserver(&second, "B", [&](const std::string&, const std::optional<std::string>&) {
    center.RemoveObserver(&first);  // waits for the handler of `first` running on the other thread
    ++done;
  });
  std::thread a([&] { center.Post("A", std::nullopt); });
  std::thread b([&] { center.Post("B", std::nullopt); });
  a.join();
  b.join();
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
