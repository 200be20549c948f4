// The live log stream's filter predicates, and the fake source the readers'
// tests feed: what passes the filter, on which thread, and nothing after the
// stream is invalidated; the native source has no stream.
#include "platform/log_stream/fake_log_source.hpp"
#include "platform/log_stream/log_predicate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace hvx::platform::log_stream {
namespace {

log_event event(std::string process, std::string category, std::string message, std::int32_t pid = 0) {
  log_event e;
  e.process = std::move(process);
  e.category = std::move(category);
  e.composed_message = std::move(message);
  e.process_identifier = pid;
  return e;
}

TEST(log_predicate, compares_properties_as_the_predicate_language_does) {
  const std::string assertions =
      "process == 'powerd' AND category == 'assertions' AND composedMessage BEGINSWITH 'Process '";
  const std::string capture = "process=='ContinuityCaptureAgent' OR process=='coreaudiod'";
  struct row {
    std::string predicate;
    log_event event;
    bool matches;
  } const rows[] = {
      {assertions, event("powerd", "assertions", "Process firefox.1234 Created NoDisplaySleepAssertion"), true},
      {assertions, event("powerd", "assertions", "process firefox"), false},  // case matters
      {assertions, event("powerd", "sleep", "Process x"), false},
      {assertions, event("powerdx", "assertions", "Process x"), false},
      {capture, event("coreaudiod", "", "x"), true},
      {capture, event("ContinuityCaptureAgent", "", "x"), true},
      {capture, event("systemstatusd", "", "x"), false},
      {"process == 'a' OR process == 'b' AND category == 'c'", event("a", "z", ""), true},  // AND binds closer
      {"(process == 'a' OR process == 'b') AND category == 'c'", event("a", "z", ""), false},
      {"NOT process == 'a'", event("b", "", ""), true},
      {"process != \"a\"", event("a", "", ""), false},
      {"composedMessage ENDSWITH 'Assertion'", event("", "", "NoDisplaySleepAssertion"), true},
      {"composedMessage CONTAINS ' Released '", event("", "", "x.1 Released y"), true},
      {"processIdentifier == 42", event("", "", "", 42), true},
      {"processIdentifier == 42", event("", "", "", 43), false},
      {"process beginswith 'pow' && category = 'assertions'", event("powerd", "assertions", ""), true},
  };
  for (const auto& r : rows) {
    auto p = log_predicate::parse(r.predicate);
    ASSERT_NE(p, nullptr) << r.predicate;
    EXPECT_EQ(p->matches(r.event), r.matches) << r.predicate << " / " << r.event.process << " / "
                                              << r.event.composed_message;
  }
}

TEST(log_predicate, texts_that_are_no_predicates_are_refused) {
  for (const char* text : {"", "process", "process ==", "process == 'open", "colour == 'x'", "process < 'a'",
                           "(process == 'a'", "process == 'a' AND", "processIdentifier == 'x'"}) {
    EXPECT_EQ(log_predicate::parse(text), nullptr) << text;
  }
}

TEST(log_event_sources, the_native_source_has_no_stream_class) {
  open_failure failure = open_failure::none;
  std::string detail;
  EXPECT_EQ(native_source().open(failure, detail), nullptr);
  EXPECT_EQ(failure, open_failure::class_missing);
  EXPECT_EQ(detail, "OSLogEventLiveStream");
  EXPECT_EQ(&current(), &native_source());
}

class fake_source : public ::testing::Test {
 protected:
  fake_log_source source;

  std::unique_ptr<live_stream> open_stream(const std::string& predicate) {
    open_failure failure = open_failure::none;
    std::string detail;
    auto stream = current().open(failure, detail);
    EXPECT_NE(stream, nullptr);
    stream->set_flags(1);
    EXPECT_TRUE(stream->set_filter_predicate(predicate));
    stream->set_event_handler([this](const log_event& e) {
      std::lock_guard lock(mutex);
      messages.push_back(e.composed_message);
      on_caller_thread = on_caller_thread || std::this_thread::get_id() == caller;
    });
    return stream;
  }

  std::mutex mutex;
  std::vector<std::string> messages;
  bool on_caller_thread = false;
  std::thread::id caller = std::this_thread::get_id();
};

TEST_F(fake_source, an_active_stream_hands_on_what_its_filter_lets_through_on_its_own_thread) {
  auto stream = open_stream("process == 'powerd'");
  source.post_message("powerd", "", "before activation");
  ASSERT_TRUE(source.flush());
  stream->activate();
  source.post_message("powerd", "", "one");
  source.post_message("kernel", "", "other process");
  source.post_message("powerd", "", "two");
  ASSERT_TRUE(source.flush());
  EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(on_caller_thread);

  stream->invalidate();
  source.post_message("powerd", "", "after");
  ASSERT_TRUE(source.flush());
  EXPECT_EQ(messages.size(), 2u);
  auto const records = source.streams();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].predicate, "process == 'powerd'");
  EXPECT_EQ(records[0].flags, 1u);
  EXPECT_TRUE(records[0].active);
  EXPECT_TRUE(records[0].invalidated);
}

TEST_F(fake_source, open_fails_at_the_step_the_test_names) {
  source.failure = open_failure::methods_missing;
  open_failure failure = open_failure::none;
  std::string detail;
  EXPECT_EQ(current().open(failure, detail), nullptr);
  EXPECT_EQ(failure, open_failure::methods_missing);
  EXPECT_TRUE(source.streams().empty());
}

}  // namespace
}  // namespace hvx::platform::log_stream
