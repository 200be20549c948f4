// Session changes from the platform's session source, with a fake source and a queue standing
// for the owner's main loop.
#include "hvx/util/fast_user_switching.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "hvx/util/reference_counter.hpp"
#include "platform/session/fake_session_events.h"

namespace hvx::util {
namespace {

using hvx::platform::session::event;
using hvx::platform::session::fake_session_events;

// What the two session callbacks were called with, in order.
struct calls {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> seen;
  void add(const char* which, bool value) {
    std::lock_guard lock(mutex);
    seen.emplace_back(which, value);
  }
};

// The owner's loop: posted calls wait here until the test runs them.
struct loop {
  std::mutex mutex;
  std::deque<std::function<void()>> queued;
  // The poster keeps a pointer to this loop, so the loop must outlive the listener that holds the
  // poster. The tests declare the loop first for that reason.
  fast_user_switching::poster poster() {
    return [this](std::function<void()> f) {
      std::lock_guard lock(mutex);
      queued.push_back(std::move(f));
    };
  }
  // Runs calls in the order they were posted until the queue is empty, and returns how many ran. A
  // call posted by a running one is run in the same pass.
  std::size_t run() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard lock(mutex);
        if (queued.empty()) return ran;
        // The call is moved out and the lock dropped before it runs, so it may post again without
        // blocking on this mutex.
        f = std::move(queued.front());
        queued.pop_front();
      }
      f();
      ++ran;
    }
  }
};

// The callbacks hold out by reference, so it must live as long as the listener can call them.
void listen(fast_user_switching& listener, calls& out) {
  listener.listen_for_events([&out](bool v) { out.add("active", v); }, [&out](bool v) { out.add("inactive", v); });
}

TEST(fast_user_switching, session_events_map_to_the_two_callbacks) {
  struct row {
    event fired;
    std::optional<std::pair<std::string, bool>> expected;
  };
  // The flag separates the two ways to become inactive: session_end gives true, session_inactive
  // gives false. Sleep and wake must reach neither callback.
  const row rows[] = {
      {event::session_active, std::pair<std::string, bool>{"active", false}},
      {event::session_inactive, std::pair<std::string, bool>{"inactive", false}},
      {event::session_end, std::pair<std::string, bool>{"inactive", true}},
      {event::sleep, std::nullopt},
      {event::wake, std::nullopt},
  };
  fake_session_events source;
  calls seen;
  auto listener = fast_user_switching::create_listener();
  // create_listener has already started watching, unlike the plain constructor in the next test,
  // which creates no monitor until initialize.
  EXPECT_EQ(source.monitors_created(), 1);
  listen(*listener, seen);
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.fired));
    // Cleared for each row, so the comparison sees the calls of this event alone.
    seen.seen.clear();
    source.fire(r.fired);
    if (r.expected) {
      EXPECT_EQ(seen.seen, (std::vector<std::pair<std::string, bool>>{*r.expected}));
    } else {
      EXPECT_TRUE(seen.seen.empty());
    }
  }
}

TEST(fast_user_switching, nothing_is_watched_before_initialize_and_empty_callbacks_ignore_their_events) {
  fake_session_events source;
  calls seen;
  fast_user_switching listener;
  EXPECT_EQ(source.monitors_created(), 0);
  EXPECT_TRUE(listener.initialize());
  // A repeated initialize also reports success but must not add a second monitor, or events would
  // arrive twice.
  EXPECT_TRUE(listener.initialize());
  EXPECT_EQ(source.monitors_created(), 1);
  // With no active callback, the session_active below is dropped, while session_end still records
  // {"inactive", true}.
  listener.listen_for_events(nullptr, [&seen](bool v) { seen.add("inactive", v); });
  source.fire(event::session_active);
  source.fire(event::session_end);
  // Replaced callbacks: only the newest pair is called.
  listen(listener, seen);
  source.fire(event::session_active);
  // Three events leave two entries: the end seen by the first pair, then the activation seen by
  // the second. The earlier activation left nothing behind.
  EXPECT_EQ(seen.seen, (std::vector<std::pair<std::string, bool>>{{"inactive", true}, {"active", false}}));
}

TEST(fast_user_switching, posted_events_run_on_the_owners_thread) {
  fake_session_events source;
  loop owner;
  calls seen;
  std::thread::id ran_on;
  auto listener = fast_user_switching::create_listener(owner.poster());
  listener->listen_for_events([&](bool v) { ran_on = std::this_thread::get_id(); seen.add("active", v); },
                              [&](bool v) { seen.add("inactive", v); });
  std::thread source_thread([&] {
    source.fire(event::session_active);
    source.fire(event::wake);
    source.fire(event::session_inactive);
  });
  // After the join all three events have been fired, so an empty list means they were held back
  // and not merely late.
  source_thread.join();
  EXPECT_TRUE(seen.seen.empty());  // nothing runs on the source's thread
  EXPECT_EQ(owner.run(), 2u);       // wake is not even posted
  EXPECT_EQ(seen.seen, (std::vector<std::pair<std::string, bool>>{{"active", false}, {"inactive", false}}));
  // ran_on starts as the id of no thread, so this also fails if the active callback never ran.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(fast_user_switching, destruction_stops_the_source_frees_the_callbacks_and_voids_posted_calls) {
  fake_session_events source;
  loop owner;
  reference_counter references;
  int called = 0;
  auto listener = fast_user_switching::create_listener(owner.poster());
  auto holder = references.reference_holder();
  // Both callbacks share one holder object, so the count is 1, not 2. Once the local pointer is
  // reset, the callbacks alone keep it above zero.
  listener->listen_for_events([holder, &called](bool) { ++called; }, [holder, &called](bool) { ++called; });
  holder.reset();
  source.fire(event::session_active);
  source.fire(event::session_end);
  // Two calls are still queued in the owner's loop when the listener goes.
  listener.reset();
  EXPECT_EQ(source.monitors_alive(), 0);
  // A zero timeout does not wait, so the callbacks must be gone by the time reset returns, even
  // though the posted calls are still queued.
  EXPECT_TRUE(references.wait_for_zero(0));  // the callbacks and their holders are gone
  // Both queued calls do run, but they find the listener gone and call nothing, so called stays 0.
  EXPECT_EQ(owner.run(), 2u);
  EXPECT_EQ(called, 0);
  source.fire(event::session_active);  // no monitor left to deliver it
  EXPECT_EQ(owner.run(), 0u);
}

}  // namespace
}  // namespace hvx::util
