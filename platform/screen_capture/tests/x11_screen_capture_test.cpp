// The X11 capture service against a private Xvfb while the system refuses threads (a task limit
// reached): no call throws, the completions wait for a thread and come once one can be had, and a
// capture refused its own thread is answered so and can be started again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/x11/testing/x_session.hpp"

namespace hvx::platform::screen_capture {
namespace {

using hvx::testing::eventually;

// The answers of completions, as they come.
class answers {
 public:
  completion recorder() {
    return [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      texts_.push_back(error);
    };
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

class X11ScreenCapture : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    session = std::make_unique<x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(session->started());
    // The jobs' timer thread stands, as in a program that has run for a while.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
  }
  void TearDown() override {
    session.reset();
    cadro_root_test::TearDown();
  }
  std::unique_ptr<x11_testing::x_session> session;
};

TEST_F(X11ScreenCapture, EveryCallAnswersOnceThreadsCanBeHad) {
  auto service = make_x11_service();
  hvx::testing::ThreadGate gate;

  std::promise<std::optional<shareable_content>> listed;
  gate.Close();
  ASSERT_NO_THROW(service->get_shareable_content(
      [&](std::optional<shareable_content> content, const std::string&) { listed.set_value(content); }));
  gate.Open();
  auto listing = listed.get_future();
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the content is answered";
  auto const content = listing.get();
  ASSERT_TRUE(content);
  ASSERT_FALSE(content->displays.empty());

  content_filter filter;
  filter.shown = content->displays.front();
  stream_configuration config;
  config.width = filter.shown.width;
  config.height = filter.shown.height;
  auto stream = service->make_stream(filter, config);
  ASSERT_TRUE(stream);

  answers started;
  gate.Close();
  ASSERT_NO_THROW(stream->start_capture(started.recorder()));
  EXPECT_TRUE(started.texts().empty()) << "never on the caller's thread";
  gate.Open();
  ASSERT_TRUE(eventually([&] { return started.texts().size() == 1; }));
  EXPECT_EQ(started.texts().front(), "no thread for the capture (Resource temporarily unavailable)");

  answers again;
  stream->start_capture(again.recorder());
  ASSERT_TRUE(eventually([&] { return again.texts() == std::vector<std::string>{""}; }))
      << "a capture refused its thread starts at the next asking";

  answers stopped;
  gate.Close();
  ASSERT_NO_THROW(stream->stop_capture(stopped.recorder()));
  gate.Open();
  ASSERT_TRUE(eventually([&] { return stopped.texts() == std::vector<std::string>{""}; }));
}

}  // namespace
}  // namespace hvx::platform::screen_capture
