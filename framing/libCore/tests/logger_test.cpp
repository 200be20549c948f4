// The message logger: mask thresholds, feed registration, message building, the log line and the
// file feeds. Behaviour that depends on the process's first use of the logger (the environment
// variables, the first feed ids) runs in a fresh child process of this test program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "hvx/core/logger.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::logger {
namespace {

using hvx::testing::LogCapture;

// The mask belongs to the one logger of the process and the tests leave it changed, so it is set
// again before each of them. 0xFFEF is every bit of 0xFFFF except 0x10, the trace bit.
class LoggerTest : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    // The override hides the base class's SetUp, which therefore has to be called by hand.
    cadro_root_test::SetUp();
    MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFEF));
  }
  // Goes from the least to the most severe level, and each text names its level, so the captured
  // list shows at once which levels got through.
  void LogEveryLevel() {
    HVX_LOG_TRACE() << "trace";
    HVX_LOG_DEBUG() << "debug";
    HVX_LOG_INFO() << "info";
    HVX_LOG_WARNING() << "warning";
    HVX_LOG_ERROR() << "error";
  }
  // Only builds the path; nothing is created on disk.
  std::string file(const std::string& name) const { return (root() / name).string(); }
  static std::string read(const std::string& path) { return hvx::testing::read_file(path); }
};

TEST_F(LoggerTest, the_mask_bit_of_a_level_shows_that_level_and_every_level_above_it) {
  struct Case {
    std::uint32_t mask;
    std::vector<std::string> delivered;
  };
  // The results match an AND of the mask with the visibility bits pinned in the next test. Mask
  // 0x2 meets info (0x13), warning (0x17) and error (0x1F) but not debug (0x11). Every level
  // carries 0x10, so the trace bit alone shows all five, and mask 0 shows none.
  const Case cases[] = {
      {0xFFEF, {"debug", "info", "warning", "error"}},
      {0x10, {"trace", "debug", "info", "warning", "error"}},
      {0x2, {"info", "warning", "error"}},
      {0x8, {"error"}},
      {0x0, {}},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    MessageLogger::Get().SetMask(static_cast<LogLevel>(c.mask));
    LogEveryLevel();
    EXPECT_EQ(capture.texts(), c.delivered) << "mask " << c.mask;
  }
}

TEST_F(LoggerTest, the_default_mask_is_everything_but_trace_and_the_fronts_carry_their_levels) {
  EXPECT_EQ(MessageLogger::Get().GetMask(), static_cast<LogLevel>(0xFFEF));
  LogCapture capture;
  // The usual mask hides trace, so it has to be opened before all five levels can be seen.
  MessageLogger::Get().SetMask(LogLevel::All);
  LogEveryLevel();
  std::vector<LogLevel> levels;
  for (const auto& r : capture.records()) levels.push_back(r.level);
  EXPECT_EQ(levels, (std::vector<LogLevel>{LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warning,
                                           LogLevel::Error}));
  auto& log = MessageLogger::Get();
  // A level carries its own bit and those of the levels below it: trace 0x10, debug adds 0x1, info
  // 0x2, warning 0x4 and error 0x8, which makes 0x1F.
  EXPECT_EQ(static_cast<std::uint32_t>(log.trace.visibility), 0x10u);
  EXPECT_EQ(static_cast<std::uint32_t>(log.debug.visibility), 0x11u);
  EXPECT_EQ(static_cast<std::uint32_t>(log.info.visibility), 0x13u);
  EXPECT_EQ(static_cast<std::uint32_t>(log.warning.visibility), 0x17u);
  EXPECT_EQ(static_cast<std::uint32_t>(log.error.visibility), 0x1Fu);
}

TEST_F(LoggerTest, level_names) {
  // Single levels have names, and so do 0 and 0xFFFF. Another combination is printed as its
  // number: 3 is Debug and Info together and gives "LogLevel(3)".
  const std::pair<std::uint32_t, const char*> cases[] = {{0, "Fatal"},  {1, "Debug"},  {2, "Info"},
                                                         {4, "Warning"}, {8, "Error"}, {16, "Trace"},
                                                         {0xFFFF, "All"}, {3, "LogLevel(3)"}, {32, "LogLevel(32)"}};
  for (auto [value, name] : cases) EXPECT_EQ(ToString(static_cast<LogLevel>(value)), name);
}

TEST_F(LoggerTest, stream_items_are_separated_by_one_space_and_printf_and_fmt_format) {
  LogCapture capture;
  // The stream is a temporary that sends its message when it is destroyed at the end of the
  // statement, so each statement here makes at most one text.
  HVX_LOG_INFO() << "a" << 5;
  HVX_LOG_INFO().Printf("x%d", 1);
  // The first true prints as 1 and the second as a word, because boolalpha acts from where it
  // stands. The manipulator itself gets no space.
  HVX_LOG_INFO() << std::string("s") << 2.5 << 'c' << true << std::boolalpha << true;
  HVX_LOG_INFO() << LogLevel::Warning << "name";
  HVX_LOG_INFO().SetAutoSpace(false) << "no" << "gap";
  HVX_LOG_INFO_FMT("{}-{}", "f", 7);
  // An empty item still makes a message, while a stream that was given nothing sends none: eight
  // statements, seven texts.
  HVX_LOG_INFO() << "";
  HVX_LOG_INFO();
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"a 5", "x1", "s 2.5 c 1 true", "Warning name", "nogap", "f-7", ""}));
}

TEST_F(LoggerTest, printf_of_a_long_text_grows_the_buffer_and_a_hidden_printf_writes_nothing) {
  LogCapture capture;
  // The result is 5002 characters long, and its last two, "|3", would be missing if the formatted
  // text were cut at the buffer's first size.
  std::string long_text(5000, 'y');
  HVX_LOG_INFO().Printf("%s|%d", long_text.c_str(), 3);
  // Hides info while the same capture stays registered. The text of the hidden call must neither
  // be delivered nor be left over at the start of "after".
  MessageLogger::Get().SetMask(LogLevel::Error);
  HVX_LOG_INFO().Printf("hidden %d", 1);
  MessageLogger::Get().SetMask(LogLevel::All);
  HVX_LOG_INFO() << "after";
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{long_text + "|3", "after"}));
}

// A value whose text form logs a message of its own while the outer message is being built.
struct Nested {};
// Found through the argument's namespace when a Nested is streamed. Its warning is complete and
// sent before the function returns, that is, while the outer message is still open.
std::string ToString(const Nested&) {
  HVX_LOG_WARNING() << "inner";
  return "outer-part";
}

TEST_F(LoggerTest, a_message_built_inside_another_uses_a_stream_of_its_own) {
  LogCapture capture;
  {
    // A named stream sends its message when its block ends, so the block must close before the
    // captured texts are read.
    auto outer = MessageLogger::Get().info.GetStream(HVX_LOG_CONTEXT);
    outer << "begin" << Nested{} << Nested{} << Nested{} << "end";
  }
  // The three inner messages come first, since the outer one is sent only at the end of its block,
  // and no inner text has leaked into it.
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"inner", "inner", "inner", "begin outer-part outer-part outer-part end"}));
}

TEST_F(LoggerTest, messages_of_a_megabyte_and_more_are_delivered_whole_and_the_stream_is_reused) {
  LogCapture capture;
  // 3145745 characters: three full mebibytes and 17 more, so a loss of the part after the last
  // full mebibyte would be noticed.
  std::string big(3 * 1048576 + 17, 'z');
  HVX_LOG_INFO() << big;
  HVX_LOG_INFO_FMT("{}", big);
  HVX_LOG_INFO() << "small";
  auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], big);
  EXPECT_EQ(texts[1], big);
  // Text left in a reused stream by the two large messages would show up in this one.
  EXPECT_EQ(texts[2], "small");
}

TEST_F(LoggerTest, the_context_names_file_function_and_line) {
  LogCapture capture;
  // The two statements must stay on neighbouring lines: the 1 added here stands for exactly that
  // distance.
  std::uint32_t line = __LINE__ + 1;
  HVX_LOG_ERROR() << "here";
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  // Only the file name is compared, as the folders in front of it depend on how the program was
  // built.
  EXPECT_EQ(std::filesystem::path(records[0].file).filename(), "logger_test.cpp");
  // GoogleTest turns the body of a test into a method named TestBody.
  EXPECT_EQ(records[0].function, "TestBody");
  EXPECT_EQ(records[0].line, line);
}

TEST_F(LoggerTest, unregistering_removes_a_feed_once) {
  LogCapture first;
  int kept = 0;
  // The feed refers to the local counter, so it has to be unregistered before the test ends.
  int id = MessageLogger::Get().RegisterLogFeed([&](LogLevel, const LogContext&, std::string_view) { ++kept; });
  EXPECT_GT(id, first.id());
  // An empty function is refused with -1 instead of being stored and failing at the next message.
  EXPECT_EQ(MessageLogger::Get().RegisterLogFeed(LogFeed()), -1);
  // Succeeds only while no other feed has been registered; the capture already is one.
  EXPECT_EQ(MessageLogger::Get().RegisterFirstLogFeed([](LogLevel, const LogContext&, std::string_view) {}), -1);
  HVX_LOG_INFO() << "one";
  EXPECT_TRUE(MessageLogger::Get().UnregisterLogFeed(id));
  EXPECT_FALSE(MessageLogger::Get().UnregisterLogFeed(id));
  EXPECT_FALSE(MessageLogger::Get().UnregisterLogFeed(-1));
  HVX_LOG_INFO() << "two";
  // The removed feed saw "one" only, while the capture went on to receive both messages.
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(first.texts(), (std::vector<std::string>{"one", "two"}));
}

// The line format of the console and single-file feeds.
TEST_F(LoggerTest, a_log_line_carries_time_process_thread_tag_text_and_position) {
  std::string path = file("line.log");
  std::FILE* out = std::fopen(path.c_str(), "w+");
  ASSERT_NE(out, nullptr);
  // The limit is 1048576 bytes, far more than three lines need, so no rewind disturbs the format
  // under test. The direct calls below write through the same FILE, which keeps all lines in
  // order.
  int id = MessageLogger::Get().RegisterLogFeed(StandardFileLogger(out, 1 << 20));
  HVX_LOG_WARNING() << "two\nlines";
  LogContext unnamed;
  PrintMessageToFile(out, LogLevel::Trace, unnamed, "no names");
  LogContext both;
  // Mixes both kinds of separator. What follows the last of either kind is kept, here "unit.cpp".
  both.file = "C:\\src/dir\\unit.cpp";
  both.function = "F";
  both.line = 9;
  PrintMessageToFile(out, LogLevel::Fatal, both, "sep");
  // Unregister before closing; otherwise the next message would be written through a closed FILE.
  MessageLogger::Get().UnregisterLogFeed(id);
  std::fclose(out);

  char thread[32];
  // The line shows the thread as a pointer, so the expected text is made with the same %p from the
  // calling thread.
  std::snprintf(thread, sizeof thread, "%p", reinterpret_cast<void*>(pthread_self()));
  // The thread's text goes into the pattern without escaping, which works because it holds only
  // "0x" and hex digits.
  std::string prefix = R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[)" + std::to_string(getpid()) + R"(\] \[)" + thread + R"(\] )";
  std::string text = read(path);
  // A message of two lines keeps one, its line feed shown; nothing it carries starts a line.
  EXPECT_TRUE(std::regex_search(text, std::regex("^" + prefix + R"(WRN: two\\nlines\t\[logger_test\.cpp:\d+ func:TestBody\]\n)")))
      << text;
  EXPECT_NE(text.find("TRC: no names\t[(NULL):0 func:(NULL)]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FTL: sep\t[unit.cpp:9 func:F]\n"), std::string::npos) << text;
  // rfind from position 0 can match only at the start, so this is a "starts with" check. The same
  // idiom is used for the file headers below.
  EXPECT_EQ(std::string(thread).rfind("0x", 0), 0u);
}

TEST_F(LoggerTest, file_feed_factories_refuse_bad_sizes_then_a_null_file) {
  // The return type is written out so that what() is copied into a string before the exception is
  // destroyed.
  auto message = [](auto&& make) -> std::string {
    try {
      make();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  };
  // Both arguments are bad here, and the message names the size: it is checked before the file.
  EXPECT_EQ(message([] { StandardFileLogger(nullptr, 0); }), "StandardFileLogger: got invalid Max File Size: 0");
  EXPECT_EQ(message([] { StandardFileLogger(nullptr, -5); }), "StandardFileLogger: got invalid Max File Size: -5");
  EXPECT_EQ(message([] { StandardFileLogger(nullptr, 10); }), "StandardFileLogger: got NULL file");
  // For stderr a limit of 0 is accepted, unlike for the null file above.
  EXPECT_EQ(message([] { StandardFileLogger(stderr, 0); }), "no error");
  EXPECT_EQ(message([&] { BiRotationFileLogger(file("a"), file("b"), 0); }),
            "BiRotationFileLogger: got invalid Max File Size: 0");
  // The parent folder does not exist, so the file can't be created; the message gives the full
  // path.
  EXPECT_EQ(message([&] { BiRotationFileLogger(file("missing/a"), file("b"), 10); }),
            "BiRotationFileLogger: failed to open 'a' file: " + file("missing/a"));
  EXPECT_EQ(message([&] { BiRotationFileLogger(file("a"), file("missing/b"), 10); }),
            "BiRotationFileLogger: failed to open 'b' file: " + file("missing/b"));
}

TEST_F(LoggerTest, a_single_file_feed_rewinds_to_the_start_past_its_limit_and_writes_the_header) {
  std::string path = file("single.log");
  std::FILE* out = std::fopen(path.c_str(), "w+");
  ASSERT_NE(out, nullptr);
  // The feed is called directly in this test, so neither the mask nor the registration plays a
  // part.
  LogFeed feed = StandardFileLogger(out, 150);
  LogContext context;
  // Long enough that the lines of the rewind and the next message do not reach its end.
  feed(LogLevel::Info, context, "first message " + std::string(400, 'x'));
  // The first line is over 400 characters and passes the limit of 150. The feed then notes the
  // stop, goes back to the start and writes the header and this message over the old text.
  feed(LogLevel::Info, context, "third");
  std::fclose(out);
  std::string text = read(path);
  std::string rewound = "------------------------------------------------------------------------ \n"
                        "!!!!!!!!!!!!!! ATTENTION LOG FILE IS OVEWRITTEN, CHECK TIME FOR MESSAGES \n"
                        "------------------------------------------------------------------------ \n";
  EXPECT_EQ(text.rfind(rewound, 0), 0u) << text;
  EXPECT_NE(text.find("] INF: third\t[(NULL):0 func:(NULL)]\n"), std::string::npos) << text;
  // The file is rewound but not cut, so the stop note written after the long first line is still
  // there behind the new text.
  EXPECT_NE(text.find("------------------------------------------------------------------ \n"
                      "-------->Stop appending messages due to file size, rewind to start \n"
                      "------------------------------------------------------------------ \n"),
            std::string::npos)
      << text;
  // The header lines, about 220 characters, cover the place where the first message began.
  EXPECT_EQ(text.find("first message"), std::string::npos) << text;
}

TEST_F(LoggerTest, two_files_alternate_at_the_limit) {
  std::string a = file("t.a.log"), b = file("t.b.log");
  // Old content in B shows later that a rotation empties the file it turns to.
  hvx::testing::write_file(b, "old content of b\n");
  LogFeed feed = BiRotationFileLogger(a, b, 100);
  LogContext context;
  std::string long_text(120, 'm');
  feed(LogLevel::Info, context, long_text);  // A is empty: written to A
  feed(LogLevel::Info, context, "into b");    // A passed 100 bytes: rotates to B
  // Both files are read while the feed still holds them, so each message must have reached the
  // file by the time the call returns.
  std::string text_a = read(a), text_b = read(b);
  EXPECT_NE(text_a.find("INF: " + long_text), std::string::npos);
  EXPECT_TRUE(text_a.ends_with("[Limit by filesize. Rotating to an alternative file: t.b.log]\n")) << text_a;
  EXPECT_EQ(text_b.rfind("[Previous log entries are in: t.a.log]\n", 0), 0u) << text_b;
  EXPECT_EQ(text_b.find("old content"), std::string::npos);
  EXPECT_NE(text_b.find("INF: into b\t"), std::string::npos);

  feed(LogLevel::Error, context, "back in a");  // B passed 100 bytes with its first line
  text_a = read(a);
  EXPECT_EQ(text_a.rfind("[Previous log entries are in: t.b.log]\n", 0), 0u) << text_a;
  // The way back empties A as well, so with this feed at most the last two files' worth of
  // messages is kept.
  EXPECT_EQ(text_a.find(long_text), std::string::npos) << "A was truncated";
  EXPECT_NE(text_a.find("ERR: back in a\t"), std::string::npos);
  EXPECT_TRUE(read(b).ends_with("[Limit by filesize. Rotating to an alternative file: t.a.log]\n"));
}

TEST_F(LoggerTest, a_two_file_feed_starts_in_b_when_a_is_full_and_appends_to_it) {
  std::string a = file("s.a.log"), b = file("s.b.log");
  // 200 bytes are already past the limit of 100, so the feed can't begin in A.
  hvx::testing::write_file(a, std::string(200, 'a'));
  hvx::testing::write_file(b, "kept\n");
  LogFeed feed = BiRotationFileLogger(a, b, 100);
  feed(LogLevel::Info, LogContext{}, "appended");
  // Starting in B writes nothing into A, not even the note about rotating.
  EXPECT_EQ(read(a), std::string(200, 'a'));
  std::string text_b = read(b);
  // The file chosen at the start is appended to; only a later turn empties the file it enters.
  EXPECT_EQ(text_b.rfind("kept\n", 0), 0u);
  EXPECT_NE(text_b.find("INF: appended"), std::string::npos);
}

TEST_F(LoggerTest, a_two_file_feed_whose_next_file_cannot_be_opened_drops_its_messages) {
  std::string a = file("r.a.log"), b = file("r.b.log");
  // A limit of 10 bytes is passed by any log line, so the second message forces the turn.
  LogFeed feed = BiRotationFileLogger(a, b, 10);
  feed(LogLevel::Info, LogContext{}, "fills a");
  // The factory has already created B. The turn opens it again by name, so replacing the name with
  // a folder makes that fail.
  std::filesystem::remove(b);
  std::filesystem::create_directory(b);  // a folder cannot be opened for writing
  ::testing::internal::CaptureStderr();
  feed(LogLevel::Info, LogContext{}, "lost");
  // Two messages are lost but the failure is reported once, as the single line expected below
  // shows.
  feed(LogLevel::Info, LogContext{}, "lost too");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to open log file for write '" + b + "'\n");
  // The lost messages do not fall back to A either.
  EXPECT_EQ(read(a).find("lost"), std::string::npos);
}

TEST_F(LoggerTest, a_two_file_feed_refuses_symbolic_links_at_either_file_and_leaves_their_targets_alone) {
  std::string target = file("target.txt");
  hvx::testing::write_file(target, "precious\n");
  std::string a = file("l.a.log"), b = file("l.b.log");
  // The link points to a file that could be written, so the refusal is due to the link itself.
  std::filesystem::create_symlink(target, a);
  auto message = [&] {
    try {
      BiRotationFileLogger(a, b, 10);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(), "BiRotationFileLogger: failed to open 'a' file: " + a);
  // Removes the link and not the file it points to.
  std::filesystem::remove(a);
  std::filesystem::create_symlink(target, b);
  EXPECT_EQ(message(), "BiRotationFileLogger: failed to open 'b' file: " + b);
  std::filesystem::remove(b);

  // A link planted at the next file before the turn: the turn is refused, not followed.
  LogFeed feed = BiRotationFileLogger(a, b, 10);
  feed(LogLevel::Info, LogContext{}, "fills a");
  std::filesystem::remove(b);
  std::filesystem::create_symlink(target, b);
  ::testing::internal::CaptureStderr();
  feed(LogLevel::Info, LogContext{}, "not into the target");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to open log file for write '" + b + "'\n");
  EXPECT_EQ(read(target), "precious\n");
  // The refused turn leaves what A already held in place.
  EXPECT_NE(read(a).find("INF: fills a"), std::string::npos);
}

TEST_F(LoggerTest, the_rotation_header_comes_first_to_a_new_feed_at_info_under_any_mask_and_tops_new_files) {
  // The strictest mask in use here hides info messages, yet the header must still arrive at that
  // level.
  MessageLogger::Get().SetMask(LogLevel::Error);
  std::vector<std::pair<LogLevel, std::string>> seen;
  // Set before the feed is registered, because the header is sent to a feed during its
  // registration.
  SetLogRotationHeader("Build 1.2.3");
  EXPECT_EQ(LogRotationHeader(), "Build 1.2.3");
  int id = MessageLogger::Get().RegisterLogFeed([&](LogLevel level, const LogContext& context, std::string_view text) {
    // Adds the function from the context, which tells the header, sent by DoRegisterLogFeed, from
    // a message logged by the test.
    seen.emplace_back(level, std::string(text) + "@" + context.function);
  });
  HVX_LOG_INFO() << "hidden";
  HVX_LOG_ERROR() << "shown";
  MessageLogger::Get().UnregisterLogFeed(id);

  std::string a = file("h.a.log"), b = file("h.b.log");
  LogFeed feed = BiRotationFileLogger(a, b, 10);
  feed(LogLevel::Info, LogContext{}, "message in a");
  // The first line has passed 10 bytes, so this one turns to B, which is where the header is
  // looked for.
  feed(LogLevel::Info, LogContext{}, "message in b");
  // Header and mask outlive the test. They are put back before the checks, since a failing ASSERT
  // returns at once.
  SetLogRotationHeader("");
  MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFEF));

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(LogLevel::Info, std::string("Build 1.2.3@DoRegisterLogFeed")));
  EXPECT_EQ(seen[1].second, "shown@TestBody");
  // The note about the previous file comes first, then the header in brackets.
  EXPECT_EQ(read(b).rfind("[Previous log entries are in: h.a.log]\n[Build 1.2.3]\n", 0), 0u) << read(b);
}

TEST_F(LoggerTest, several_threads_log_at_once_and_every_line_stays_whole) {
  std::string path = file("threads.log");
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // 67108864 bytes are far more than 800 lines take, so the feed never rewinds and every line
  // remains to be counted.
  int id = MessageLogger::Get().RegisterLogFeed(StandardFileLogger(out, 1 << 26));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread's number is captured by value, since the loop variable changes while the threads
    // run.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) HVX_LOG_INFO() << "thread" << t << "message" << i;
    });
  }
  // All threads must be done before the feed is removed and the file closed.
  for (auto& thread : threads) thread.join();
  MessageLogger::Get().UnregisterLogFeed(id);
  std::fclose(out);
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  // The pattern covers the whole line, so two lines mixed together fail it. The function is
  // operator() because the messages are logged inside a lambda.
  std::regex whole(R"(^\[[^\]]+\] \[\d+\] \[0x[0-9a-f]+\] INF: thread \d message \d+\t\[logger_test\.cpp:\d+ func:operator\(\)\]$)");
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    ++lines;
  }
  // 4 threads times 200 messages. The count catches lost lines, which the pattern alone can't.
  EXPECT_EQ(lines, 800);
}

// --- the first use of the logger in a process -----------------------------------------------

// The child runs this fixture again before the statement: it must not touch the logger, and it
// finds the parent's folder through the environment.
class LoggerStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the death test starts the program again instead of only forking, so the child
    // has a logger that was never used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv("KF4_LOGGER_START_DIR")) {
      folder_ = inherited;
      return;
    }
    // mkdtemp replaces the six X in place, so the string has to be writable, and afterwards it
    // holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kf4-logger-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    setenv("KF4_LOGGER_START_DIR", folder_.c_str(), 1);
    // Set last and in the parent only: neither a child nor a SetUp that failed to make the folder
    // can remove anything in TearDown.
    owner_ = true;
  }
  void TearDown() override {
    if (!owner_) return;
    // The variable is taken away so that the next test makes a folder of its own instead of
    // inheriting one that is gone.
    unsetenv("KF4_LOGGER_START_DIR");
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path root() const { return folder_; }
  std::string file(const std::string& name) const { return (folder_ / name).string(); }
  static std::string read(const std::string& path) { return hvx::testing::read_file(path); }

 private:
  std::filesystem::path folder_;
  bool owner_ = false;
};

// Runs in a fresh copy of this program: the logger is made there by the first call.
#define IN_FRESH_PROCESS(statement, expected_stderr) \
  EXPECT_EXIT(                                      \
      {                                             \
        statement;                                  \
        std::fflush(stdout);                        \
        std::fflush(stderr);                        \
        std::_Exit(0);                              \
      },                                            \
      ::testing::ExitedWithCode(0), expected_stderr)

TEST_F(LoggerStartTest, mask_letters_of_the_environment) {
  // Letters add up regardless of case: "We" is warning 0x4 and error 0x8, so 0xc; "di" is 0x1 and
  // 0x2, so 0x3. The star stands for every bit.
  const std::pair<const char*, const char*> cases[] = {
      {"We", "mask=0xc\n"}, {"we", "mask=0xc\n"}, {"*", "mask=0xffff\n"}, {"t", "mask=0x10\n"}, {"di", "mask=0x3\n"},
  };
  for (auto [letters, expected] : cases) {
    // The variable is set in the child, before the first call of Get reads it, so the cases can't
    // influence each other.
    IN_FRESH_PROCESS(
        {
          setenv("HVX_LOG_MASK", letters, 1);
          std::fprintf(stderr, "mask=0x%x\n", static_cast<unsigned>(MessageLogger::Get().GetMask()));
        },
        std::string("^") + expected + "$");
  }
}

TEST_F(LoggerStartTest, a_mask_without_known_letters_warns_and_keeps_the_default) {
  for (const char* letters : {"xyz", ""}) {
    // The warning precedes the mask line because the logger is made inside the Get call whose
    // result is then printed. The mask shown, 0xffef, is the default.
    IN_FRESH_PROCESS(
        {
          setenv("HVX_LOG_MASK", letters, 1);
          std::fprintf(stderr, "mask=0x%x\n", static_cast<unsigned>(MessageLogger::Get().GetMask()));
        },
        "^MessageLogger: Warning: [^\n]*HVX_LOG_MASK[^\n]*\nmask=0xffef\n$");
  }
}

TEST_F(LoggerStartTest, feed_ids_count_from_1_and_are_never_reused) {
  // A sink inherited from the environment would take id 1, so it is cleared first. The refused
  // second try uses up no number, and after 2 is released the next feed gets 3.
  IN_FRESH_PROCESS(
      {
        unsetenv("HVX_LOG_SINK");
        auto& log = MessageLogger::Get();
        auto nothing = [](LogLevel, const LogContext&, std::string_view) {};
        int first = log.RegisterFirstLogFeed(nothing);
        int again = log.RegisterFirstLogFeed(nothing);
        int second = log.RegisterLogFeed(nothing);
        log.UnregisterLogFeed(second);
        int third = log.RegisterLogFeed(nothing);
        std::fprintf(stderr, "%d %d %d %d\n", first, again, second, third);
      },
      "^1 -1 2 3\n$");
}

TEST_F(LoggerStartTest, a_sink_from_the_environment_is_feed_1) {
  // The sink is registered while the logger is made and takes id 1, so the "first" feed is refused
  // and the next gets 2. The error goes to stdout, and the anchored pattern shows that stderr
  // holds nothing but the ids.
  IN_FRESH_PROCESS(
      {
        setenv("HVX_LOG_SINK", "StdOut", 1);
        auto& log = MessageLogger::Get();
        int first = log.RegisterFirstLogFeed([](LogLevel, const LogContext&, std::string_view) {});
        int next = log.RegisterLogFeed([](LogLevel, const LogContext&, std::string_view) {});
        std::fprintf(stderr, "%d %d\n", first, next);
        HVX_LOG_ERROR() << "to stdout";
      },
      "^-1 2\n$");
}

TEST_F(LoggerStartTest, sinks_of_the_environment) {
  std::string base = file("env");
  // stderr, std (stdout for Info, stderr for Error), bi with a base path.
  IN_FRESH_PROCESS(
      {
        setenv("HVX_LOG_SINK", "STDERR", 1);
        HVX_LOG_INFO() << "on stderr";
      },
      "INF: on stderr\t");
  // The pattern is anchored at both ends, so it also proves that the info line did not go to
  // stderr.
  IN_FRESH_PROCESS(
      {
        setenv("HVX_LOG_SINK", "Std", 1);
        HVX_LOG_INFO() << "on stdout";
        HVX_LOG_ERROR() << "on stderr";
      },
      "^[^\n]*ERR: on stderr\t[^\n]*\n$");
  // What follows the two letters is the base path, to which ".a.log" and ".b.log" are added. The
  // letters may be in either case.
  IN_FRESH_PROCESS(
      {
        setenv("HVX_LOG_SINK", ("Bi" + base).c_str(), 1);
        HVX_LOG_INFO() << "into the file";
      },
      "^$");
  // The parent reads the file after the child has left through _Exit, which flushes no streams, so
  // the line must already have been written out by the feed.
  EXPECT_NE(read(base + ".a.log").find("INF: into the file\t"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(base + ".b.log"));
  // Names must match in full: "b" is too short and "stdoutx" has a tail, which only "bi" may have.
  // The message then goes nowhere, so the warning is all that stderr shows.
  for (const char* bad : {"x", "b", "stdoutx", "files"}) {
    IN_FRESH_PROCESS(
        {
          setenv("HVX_LOG_SINK", bad, 1);
          HVX_LOG_ERROR() << "nowhere";
        },
        "^MessageLogger: Warning: Invalid sink specified in HVX_LOG_SINK env var\n$");
  }
}

TEST_F(LoggerStartTest, bi_alone_writes_log_files_in_the_working_directory) {
  std::string folder = root().string();
  // The folder is changed in the child alone. Should that fail, exit code 2 fails the test instead
  // of leaving log files elsewhere.
  IN_FRESH_PROCESS(
      {
        if (chdir(folder.c_str()) != 0) std::_Exit(2);
        setenv("HVX_LOG_SINK", "bi", 1);
        HVX_LOG_WARNING() << "here";
      },
      "^$");
  EXPECT_NE(read(file("log.a.log")).find("WRN: here\t"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file("log.b.log")));
}

TEST_F(LoggerStartTest, a_sink_whose_file_cannot_be_opened_ends_the_process) {
  std::string base = file("no/such/folder/x");
  // Does not use the macro, because the child is expected to die by SIGABRT. The _Exit(0) is
  // reached only if Get returns, and that fails the test.
  EXPECT_EXIT(
      {
        setenv("HVX_LOG_SINK", ("bi" + base).c_str(), 1);
        MessageLogger::Get();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT),
      "Failed to initialize logger: BiRotationFileLogger: failed to open 'a' file: " + base + ".a.log\n");
}

}  // namespace
}  // namespace hvx::logger
