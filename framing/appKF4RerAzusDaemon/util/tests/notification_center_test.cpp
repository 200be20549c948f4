// The process-local notification center: synchronous delivery, removal from within handlers and
// removal while other threads post.
#include "hvx/keen_frame/web_cam/notification_center.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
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

// A handler that removes its own observer does not wait for itself, and one on another thread that
// removes that observer meanwhile waits only until the first handler has finished. The second post
// starts once the first handler runs, so that neither removal can come before the first post.
TEST(notification_center, a_handler_removing_an_observer_waits_only_for_other_threads) {
  NotificationCenter center;
  int first = 0, second = 0;
  std::atomic<bool> first_running{false};
  std::atomic<bool> second_running{false};
  std::atomic<bool> first_finished{false};
  std::atomic<int> done{0};
  std::atomic<bool> second_saw_first_finished{false};
  center.AddObserver(&first, "A", [&](const std::string&, const std::optional<std::string>&) {
    first_running = true;
    while (!second_running) std::this_thread::yield();
    center.RemoveObserver(&first);  // its own: no wait
    first_finished = true;
    ++done;
  });
  center.AddObserver(&second, "B", [&](const std::string&, const std::optional<std::string>&) {
    second_running = true;
    center.RemoveObserver(&first);  // waits for the handler of `first` running on the other thread
    second_saw_first_finished = first_finished.load();
    ++done;
  });
  std::thread a([&] { center.Post("A", std::nullopt); });
  while (!first_running) std::this_thread::yield();
  std::thread b([&] { center.Post("B", std::nullopt); });
  a.join();
  b.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_TRUE(second_saw_first_finished.load());
  // Removed by both: a later post reaches only the second observer.
  done = 0;
  center.Post("A", std::nullopt);
  EXPECT_EQ(done.load(), 0);
}

// Whether the thread sleeps (a wait on a lock or a condition), from its /proc stat line.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A handler has removed its own observer and still runs: a removal of that observer from another
// thread finds it gone from the list, yet returns only once that handler has finished.
TEST(notification_center, a_removal_waits_for_a_handler_that_removed_its_own_observer) {
  NotificationCenter center;
  int observer = 0;
  std::atomic<bool> self_removed{false};
  std::atomic<bool> release{false};
  std::atomic<bool> handler_finished{false};
  center.AddObserver(&observer, "A", [&](const std::string&, const std::optional<std::string>&) {
    center.RemoveObserver(&observer);
    self_removed = true;
    while (!release) std::this_thread::yield();
    handler_finished = true;
  });
  std::thread poster([&] { center.Post("A", std::nullopt); });
  while (!self_removed) std::this_thread::yield();
  std::atomic<pid_t> remover_tid{0};
  std::atomic<bool> removed{false};
  std::atomic<bool> saw_handler_finished{false};
  std::thread remover([&] {
    remover_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    center.RemoveObserver(&observer);
    saw_handler_finished = handler_finished.load();
    removed = true;
  });
  // The handler goes on once the removal waits (or, wrongly, has returned).
  while (remover_tid == 0) std::this_thread::yield();
  while (!removed && !Sleeping(remover_tid)) std::this_thread::yield();
  release = true;
  poster.join();
  remover.join();
  EXPECT_TRUE(saw_handler_finished.load());
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
