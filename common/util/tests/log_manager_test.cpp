// The log manager through its real files: line format, start-up archiving,
// rotation at the size limit, purging and the end of the writer.
#include "common/util/log_manager.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
using hvx::testing::read_file;
using hvx::testing::write_file;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace util = hvx::util;

class log_manager_test : public cadro_root_test {
 protected:
  std::filesystem::path folder() const { return root() / "logs"; }

  std::vector<std::string> file_names() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder())) names.push_back(e.path().filename());
    return names;
  }

  static void set_age(const std::filesystem::path& file, std::chrono::minutes age) {
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
  }
};

TEST_F(log_manager_test, every_call_writes_the_exact_line_format) {
  log_capture log(folder(), true);
  long writer_tid = 0;
  std::time_t before = std::time(nullptr);
  std::thread([&] {
    writer_tid = ::syscall(SYS_gettid);
    util::log_error("[unit] %s %d\n", "error", 1);
    util::log_error_formatted("[unit] %s %d\n", "formatted", 2);
    util::log_warn("[unit] %s %d\n", "warn", 3);
    util::log_info("[unit] %s %d\n", "info", 4);
    util::log_debug("[unit] %s %d\n", "debug", 5);
  }).join();
  std::time_t after = std::time(nullptr);

  std::regex shape(R"(^(Error|Warn |Info |Debug) (\d\d-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) (\d{6,}) (.*)$)");
  const char* expected[][2] = {{"Error", "[unit] error 1"}, {"Error", "[unit] formatted 2"}, {"Warn ", "[unit] warn 3"},
                               {"Info ", "[unit] info 4"},  {"Debug", "[unit] debug 5"}};
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(m[1].str(), expected[i][0]);
    EXPECT_EQ(m[5].str(), expected[i][1]);
    EXPECT_EQ(std::stol(m[4].str()), writer_tid);
    std::tm tm{};
    ASSERT_NE(strptime(m[2].str().c_str(), "%y-%m-%d %H:%M:%S", &tm), nullptr);
    tm.tm_isdst = -1;
    std::time_t stamped = std::mktime(&tm);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
  }
}

TEST_F(log_manager_test, short_thread_ids_are_padded_to_six_digits) {
  log_capture log(folder());
  util::log_manager::instance()->write_line("x\n", "Info ");
  std::string line = log.lines().at(0);
  std::string id = line.substr(28, line.find(' ', 28) - 28);
  EXPECT_GE(id.size(), 6u);
  EXPECT_EQ(std::stol(id), ::syscall(SYS_gettid));
}

TEST_F(log_manager_test, a_message_without_line_feed_ends_its_own_line) {
  log_capture log(folder());
  util::log_info("first ");
  util::log_info("second\n");
  util::log_warn("third");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("Info  [^ ]+ [^ ]+ [0-9]+ first "));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("Info  [^ ]+ [^ ]+ [0-9]+ second"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex("Warn  [^ ]+ [^ ]+ [0-9]+ third"));
  // One line feed each: a message that has one gets no second.
  const std::string text = log.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

// Text a message carries (a peer's program path) cannot start a line of its own; a message
// written over several lines stays one line too.
TEST_F(log_manager_test, control_characters_of_a_message_are_escaped_and_it_keeps_one_line) {
  log_capture log(folder());
  const std::string path = "/home/u/d\n* * * * * root id && echo evil\n/p";
  util::log_info("[XPC security] process 7 runs %s, not /opt/agent\n", path.c_str());
  util::log_error("first\nsecond\r\n");
  util::log_error_and_tell("told\nline");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << log.text();
  EXPECT_THAT(lines[0], ::testing::EndsWith(
                            " [XPC security] process 7 runs /home/u/d\\n* * * * * root id && echo evil\\n/p, not /opt/agent"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" first\\nsecond\\r"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(" told\\nline"));
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::MatchesRegex("(Error|Info ) [^ ]+ [^ ]+ [0-9]+ .*"));
}

TEST_F(log_manager_test, debug_mode_decides_only_the_debug_test) {
  {
    log_capture log(folder(), false);
    EXPECT_FALSE(util::log_debug_enabled());
    util::log_info("info\n");
    util::log_debug("%s", "");  // an empty text writes nothing even unguarded
    EXPECT_THAT(log.messages(), ElementsAre("info"));
  }
  {
    log_capture log(root() / "logs2", true);
    EXPECT_TRUE(util::log_debug_enabled());
    EXPECT_TRUE(util::log_manager::instance()->is_enabled(util::log_manager::level_info));
  }
}

TEST_F(log_manager_test, nothing_is_logged_before_init_or_without_a_folder) {
  util::log_info("no manager\n");  // must not crash
  auto* manager = util::log_manager::create();
  util::log_info("before init\n");
  write_file(root() / "plain", "x");
  manager->init(root() / "plain" / "logs", "test", false, false, true);
  util::log_info("after failed init\n");
  manager->flush();
  util::log_manager::release();
  EXPECT_FALSE(std::filesystem::exists(root() / "plain" / "logs"));
}

TEST_F(log_manager_test, start_up_renames_earlier_logs_after_their_first_line) {
  write_file(folder() / "test.log", "Info  24-05-01 10:11:12.345 000123 hello\nmore\n");
  write_file(folder() / "test_old.log", "Warn  70-01-02 03:04:05.000 000001 old\n");
  write_file(folder() / "other.log", "Info  24-05-01 10:11:12.345 000123 not ours\n");
  {
    log_capture log(folder());
    util::log_info("new run\n");
    EXPECT_THAT(log.messages(), ElementsAre("new run"));
  }
  EXPECT_THAT(file_names(), UnorderedElementsAre("test.log", "test-20240501T101112.log", "test-19700102T030405.log",
                                                 "other.log"));
  EXPECT_EQ(read_file(folder() / "test-20240501T101112.log"), "Info  24-05-01 10:11:12.345 000123 hello\nmore\n");
}

TEST_F(log_manager_test, a_current_log_without_tag_and_time_keeps_its_name_and_is_truncated) {
  write_file(folder() / "test.log", "\nstale\n");
  write_file(folder() / "test_old.log", "Info  not a time\n");
  { log_capture log(folder()); }
  EXPECT_THAT(file_names(), UnorderedElementsAre("test.log", "test_old.log"));
  EXPECT_EQ(read_file(folder() / "test.log"), "");
}

// Archives whose first lines fall in the same second each keep a name of their own: the rotated
// part under the second's name, the current log after it with the next free suffix.
TEST_F(log_manager_test, archives_of_the_same_second_each_keep_a_name_of_their_own) {
  write_file(folder() / "test_old.log", "Info  24-05-01 10:11:12.000 000001 rotated part\n");
  write_file(folder() / "test.log", "Info  24-05-01 10:11:12.999 000001 current part\n");
  write_file(folder() / "test-20240501T101112_002.log", "Info  24-05-01 10:11:12.500 000001 an earlier run\n");
  { log_capture log(folder()); }
  EXPECT_THAT(file_names(), UnorderedElementsAre("test.log", "test-20240501T101112.log", "test-20240501T101112_002.log",
                                                 "test-20240501T101112_003.log"));
  EXPECT_EQ(read_file(folder() / "test-20240501T101112.log"), "Info  24-05-01 10:11:12.000 000001 rotated part\n");
  EXPECT_EQ(read_file(folder() / "test-20240501T101112_002.log"), "Info  24-05-01 10:11:12.500 000001 an earlier run\n");
  EXPECT_EQ(read_file(folder() / "test-20240501T101112_003.log"), "Info  24-05-01 10:11:12.999 000001 current part\n");
}

// A program started again and again within a second or two (a unit restarted at once) leaves
// every run's lines in the folder, each in a file of its own; the purge takes the archives for
// the files of the log they are.
TEST_F(log_manager_test, runs_started_within_one_second_each_leave_their_lines) {
  using namespace std::chrono_literals;
  constexpr int runs = 4;
  for (int run = 0; run < runs; ++run) {
    auto* manager = util::log_manager::create();
    manager->init(folder(), "test", false, false, true);
    util::log_info("run %d of the program\n", run);
    manager->flush();
    util::log_manager::release();
  }
  std::vector<std::string> said;
  for (auto const& name : file_names()) {
    for (auto const& message : hvx::testing::log_messages(folder() / name)) said.push_back(message);
  }
  EXPECT_THAT(said, UnorderedElementsAre("run 0 of the program", "run 1 of the program", "run 2 of the program",
                                         "run 3 of the program"));
  for (auto const& name : file_names()) set_age(folder() / name, 169h);
  auto* manager = util::log_manager::create();
  manager->init(folder(), "test", false, true, true);
  util::log_manager::release();
  EXPECT_THAT(file_names(), ElementsAre("test.log"));
}

TEST_F(log_manager_test, a_failed_archive_logs_into_the_exc_file) {
  write_file(folder() / "test.log", "Info  24-05-01 10:11:12.345 000123 hello\n");
  // Every name an archive of that second may take is taken.
  write_file(folder() / "test-20240501T101112.log" / "blocker", "x");
  for (int n = 2; n <= 1000; ++n) write_file(folder() / util::format("test-20240501T101112_%03d.log", n), "x");
  {
    log_capture log(folder());
    util::log_info("here\n");
    util::log_manager::instance()->flush();
  }
  EXPECT_THAT(read_file(folder() / "test_exc.log"), ::testing::EndsWith(" here\n"));
  EXPECT_EQ(read_file(folder() / "test.log"), "Info  24-05-01 10:11:12.345 000123 hello\n");
}

// A second instance of a program leaves the live one's log files where they are and adds its
// one line at the end of the current file, where the live writer's later lines leave it whole.
TEST_F(log_manager_test, a_line_told_beside_a_live_log_stays_whole_between_its_lines) {
  util::log_manager live;
  live.init(folder(), "test", false, false, true);
  live.write_line("first of the live one\n", "Info ");
  live.flush();
  const auto files = file_names();
  util::log_error_and_tell_beside(folder(), "test", "another instance serves /x: the name is left to it");
  live.write_line("second of the live one\n", "Info ");
  live.flush();
  EXPECT_THAT(hvx::testing::log_messages(folder() / "test.log"),
              ElementsAre("first of the live one", "another instance serves /x: the name is left to it",
                          "second of the live one"));
  EXPECT_EQ(file_names(), files);
}

TEST_F(log_manager_test, the_write_past_ten_mebibytes_is_the_last_in_the_file) {
  write_file(folder() / "test_old.log", "older rotation without a time stamp\n");
  log_capture log(folder());
  auto* manager = util::log_manager::instance();
  const std::string chunk(1024 * 1024, 'a');
  for (int i = 0; i < 10; ++i) {
    manager->enqueue(chunk);
    manager->flush();
  }
  EXPECT_EQ(std::filesystem::file_size(folder() / "test.log"), util::log_manager::rotation_size);
  EXPECT_EQ(read_file(folder() / "test_old.log"), "older rotation without a time stamp\n");

  manager->enqueue("b");
  manager->flush();
  EXPECT_EQ(std::filesystem::file_size(folder() / "test_old.log"), util::log_manager::rotation_size + 1);
  EXPECT_EQ(std::filesystem::file_size(folder() / "test.log"), 0u);
  manager->enqueue("next\n");
  manager->flush();
  EXPECT_EQ(read_file(folder() / "test.log"), "next\n");
}

TEST_F(log_manager_test, purge_removes_week_old_files_in_every_subfolder) {
  using namespace std::chrono_literals;
  write_file(folder() / "young.log", "x");
  write_file(folder() / "old.log", "x");
  write_file(folder() / "sub" / "deeper" / "old.dmp", "x");
  write_file(folder() / "sub" / "almost.txt", "x");
  set_age(folder() / "young.log", 1h);
  set_age(folder() / "old.log", 168h);
  set_age(folder() / "sub" / "deeper" / "old.dmp", 200h);
  set_age(folder() / "sub" / "almost.txt", 167h + 59min);

  auto* manager = util::log_manager::create();
  manager->init(folder(), "test", false, true, true);
  util::log_manager::release();

  EXPECT_TRUE(std::filesystem::exists(folder() / "young.log"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "sub" / "almost.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "old.log"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "sub" / "deeper" / "old.dmp"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "sub" / "deeper"));  // folders stay
}

// The purge walks the folder that init readied, through its descriptor: a folder put at its
// path afterwards (by whoever renamed the first one away) is not the log's, and nothing in it
// is touched.
TEST_F(log_manager_test, the_purge_walks_the_folder_init_readied_whatever_is_at_its_path_later) {
  using namespace std::chrono_literals;
  auto* manager = util::log_manager::create(50ms);
  manager->init(folder(), "test", false, true, true);
  auto const moved = root() / "moved";
  std::filesystem::rename(folder(), moved);
  write_file(folder() / "sub" / "old.log", "another folder's file\n");
  set_age(folder() / "sub" / "old.log", 200h);
  write_file(moved / "sub" / "old.log", "the log's own old file\n");
  set_age(moved / "sub" / "old.log", 200h);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::filesystem::exists(moved / "sub" / "old.log") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  util::log_manager::release();
  EXPECT_FALSE(std::filesystem::exists(moved / "sub" / "old.log"));
  EXPECT_EQ(read_file(folder() / "sub" / "old.log"), "another folder's file\n");
}

// A link in the folder whose status, the link followed, is a regular file a week old goes as
// such a file does: the link's entry, never what it names, which stays as it was however old. A
// link to a younger file, to a folder (whose files the purge never walks into) or to nothing
// stays.
TEST_F(log_manager_test, the_purge_removes_links_to_old_files_and_nothing_they_name) {
  using namespace std::chrono_literals;
  auto const outside = root() / "outside";
  write_file(outside / "old.txt", "outside\n");
  set_age(outside / "old.txt", 200h);
  write_file(outside / "young.txt", "young\n");
  set_age(outside / "young.txt", 1h);
  write_file(outside / "inside" / "old.txt", "in the linked folder\n");
  set_age(outside / "inside" / "old.txt", 200h);
  std::filesystem::create_directories(folder() / "sub");
  struct row {
    std::filesystem::path link;
    std::filesystem::path to;
    bool goes;
  };
  std::vector<row> const rows{
      {folder() / "to_old", outside / "old.txt", true},
      {folder() / "sub" / "to_old", outside / "old.txt", true},
      {folder() / "to_young", outside / "young.txt", false},
      {folder() / "to_folder", outside / "inside", false},
      {folder() / "to_nothing", outside / "gone.txt", false},
  };
  for (auto const& r : rows) std::filesystem::create_symlink(r.to, r.link);
  auto* manager = util::log_manager::create();
  manager->init(folder(), "test", false, true, true);
  util::log_manager::release();
  for (auto const& r : rows) {
    EXPECT_EQ(std::filesystem::is_symlink(r.link), !r.goes) << r.link;
  }
  EXPECT_EQ(read_file(outside / "old.txt"), "outside\n");
  EXPECT_EQ(read_file(outside / "young.txt"), "young\n");
  EXPECT_EQ(read_file(outside / "inside" / "old.txt"), "in the linked folder\n");
}

TEST_F(log_manager_test, purge_repeats_with_its_period) {
  using namespace std::chrono_literals;
  auto* manager = util::log_manager::create(50ms);
  manager->init(folder(), "test", false, true, true);
  write_file(folder() / "later" / "old.log", "x");
  set_age(folder() / "later" / "old.log", 169h);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::filesystem::exists(folder() / "later" / "old.log") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists(folder() / "later" / "old.log"));
  util::log_manager::release();
}

TEST_F(log_manager_test, lines_queued_before_exit_are_all_written) {
  {
    auto* manager = util::log_manager::create();
    manager->init(folder(), "test", false, false, true);
    for (int i = 0; i < 2000; ++i) util::log_info("line %d\n", i);
    util::log_manager::release();  // no flush: the stop itself must not lose them
  }
  std::string text = read_file(folder() / "test.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
  EXPECT_THAT(text, ::testing::EndsWith(" line 1999\n"));
}

// A thread that outlives the process's release of its log manager (the child
// reaper's, which reaps until the static objects go) logs while main releases
// it. The threads tell each other through relaxed flags only, so that nothing
// but the log manager orders its log call before the manager's end;
// ThreadSanitizer reports it otherwise. A call after the release leaves no trace.
TEST_F(log_manager_test, a_log_call_on_another_thread_while_the_manager_goes_uses_nothing_freed) {
  auto* manager = util::log_manager::create();
  manager->init(folder(), "test", false, false, true);
  std::atomic<bool> logged{false};
  std::atomic<bool> released{false};
  std::thread reaper([&] {
    util::log_info("subprocess [%d] exited with status %d\n", 4242, 0);
    logged.store(true, std::memory_order_relaxed);
    hvx::testing::eventually([&] { return released.load(std::memory_order_relaxed); });
    util::log_info("subprocess [%d] exited with status %d\n", 4343, 0);
  });
  EXPECT_TRUE(hvx::testing::eventually([&] { return logged.load(std::memory_order_relaxed); }));
  util::log_manager::release();
  released.store(true, std::memory_order_relaxed);
  reaper.join();

  EXPECT_EQ(util::log_manager::instance(), nullptr);
  std::string const text = read_file(folder() / "test.log");
  EXPECT_THAT(text, ::testing::EndsWith(" subprocess [4242] exited with status 0\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("[4343]")));
}

TEST_F(log_manager_test, lines_from_many_threads_never_interleave) {
  log_capture log(folder());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) util::log_info("[thread %d] message %d of a fixed length\n", t, i);
    });
  }
  for (auto& th : threads) th.join();
  auto messages = log.messages();
  ASSERT_EQ(messages.size(), 4000u);
  std::regex shape(R"(\[thread \d\] message \d+ of a fixed length)");
  for (const auto& m : messages) ASSERT_TRUE(std::regex_match(m, shape)) << m;
}

// A writer that cannot write (here: a pipe nobody reads, as a stuck disk
// would hold it) holds the queue to its bound; what does not fit is dropped
// and counted in one line, where the dropped lines would have stood.
TEST_F(log_manager_test, a_stuck_writer_holds_the_queue_to_its_bound_and_counts_what_it_dropped) {
  std::filesystem::create_directories(folder());
  auto const pipe_path = folder() / "test.log";
  ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
  int const reader = ::open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  int const filler = ::open(pipe_path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  std::string const block(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
  ::close(filler);

  constexpr std::size_t limit = 4096;
  constexpr int lines = 300;
  auto* manager = util::log_manager::create(util::log_manager::default_purge_period, limit);
  manager->init(folder(), "test", false, false, true);
  for (int i = 0; i < lines; ++i) util::log_info("line %03d of a burst\n", i);

  // Read everything back until the line logged after the burst arrives.
  std::string text;
  std::thread drain([&] {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find(" after the burst\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{reader, POLLIN, 0};
      ::poll(&wait, 1, 100);
      char chunk[8192];
      for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    }
  });
  manager->flush();
  util::log_info("after the burst\n");
  drain.join();
  util::log_manager::release();
  ::close(reader);

  ASSERT_GE(text.size(), filled);
  std::istringstream rest(text.substr(filled));
  std::vector<std::string> got;
  for (std::string line; std::getline(rest, line);) got.push_back(line.substr(line.find(' ', 29) + 1));
  // Every line of the burst either stands in its place or is counted by the
  // note that stands there instead; the line logged afterwards comes last.
  std::size_t const line_size = text.find('\n', filled) + 1 - filled;
  int next = 0;
  int notes = 0;
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    if (got[i] == util::format("line %03d of a burst", next)) {
      ++next;
      continue;
    }
    int dropped = 0;
    std::size_t bytes = 0;
    ASSERT_EQ(std::sscanf(got[i].c_str(), "[log_manager] %d lines (%zu bytes) dropped", &dropped, &bytes), 2)
        << got[i];
    EXPECT_EQ(got[i], util::format("[log_manager] %d lines (%zu bytes) dropped: the log could not be written fast enough",
                                   dropped, bytes));
    EXPECT_EQ(bytes, static_cast<std::size_t>(dropped) * line_size);
    next += dropped;
    ++notes;
  }
  EXPECT_EQ(next, lines);
  EXPECT_GE(notes, 1);
  EXPECT_EQ(got.back(), "after the burst");
}

// Root's log goes only into a file of its own, in a folder only root may change, whatever
// another user left there while others could write it (a folder made under umask 000): their
// links, to a file of root's or to nothing, and their folder or link in place of the log folder
// are removed, each said in the log; a second name of a root file (a hard link) is written not.
// Every file they name stays as it was.
constexpr uid_t nobody = 65534;

struct planted_case {
  const char* name;
  std::function<void(const std::filesystem::path& folder, const std::filesystem::path& victim)> plant;
  const char* current;  // the file the run logs into
  std::vector<std::string> said;  // its first lines
};

class root_log_folder : public log_manager_test, public ::testing::WithParamInterface<planted_case> {};

void plant_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);
}

TEST_P(root_log_folder, the_log_lands_in_a_file_of_roots_own_and_nothing_it_was_pointed_at_changes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  auto const victim = root() / "victim";
  write_file(victim, "root's own file\n");
  ::chmod(victim.c_str(), 0600);
  auto const nowhere = root() / "nowhere";
  mode_t const mask = ::umask(022);
  ::umask(mask);
  GetParam().plant(folder(), victim);
  {
    log_capture log(folder());
    util::log_info("the first line of this run\n");
  }
  ::umask(mask);
  EXPECT_EQ(read_file(victim), "root's own file\n");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  auto const current = folder() / GetParam().current;
  ASSERT_EQ(::lstat(current.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_nlink, 1u);
  auto said = GetParam().said;
  for (auto& line : said) line = util::format(line.c_str(), folder().c_str(), folder().c_str());
  said.push_back("the first line of this run");
  EXPECT_EQ(hvx::testing::log_messages(current), said);
}

INSTANTIATE_TEST_SUITE_P(
    planted, root_log_folder,
    ::testing::Values(
        planted_case{"made_under_umask_000",
                     [](const std::filesystem::path&, const std::filesystem::path&) {
                       ::umask(0);  // the test's own is back once the log has ended
                     },
                     "test.log",
                     {}},
        planted_case{"another_users_link_to_a_root_file",
                     [](const std::filesystem::path& folder, const std::filesystem::path& victim) {
                       std::filesystem::create_directories(folder);
                       ::chmod(folder.c_str(), 0777);
                       plant_link(folder / "test.log", victim);
                     },
                     "test.log",
                     {"[log_manager] others could write the log folder %s: now only its owner may",
                      "[log_manager] uid 65534's link %s/test.log in the log folder is removed: no one but its owner "
                      "may put anything there"}},
        planted_case{"another_users_dangling_link",
                     [](const std::filesystem::path& folder, const std::filesystem::path& victim) {
                       std::filesystem::create_directories(folder);
                       ::chmod(folder.c_str(), 0777);
                       plant_link(folder / "test.log", victim.parent_path() / "nowhere");
                     },
                     "test.log",
                     {"[log_manager] others could write the log folder %s: now only its owner may",
                      "[log_manager] uid 65534's link %s/test.log in the log folder is removed: no one but its owner "
                      "may put anything there"}},
        planted_case{"another_users_folder_in_its_place",
                     [](const std::filesystem::path& folder, const std::filesystem::path& victim) {
                       std::filesystem::create_directories(folder);
                       plant_link(folder / "test.log", victim);
                       ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
                       ::chmod(folder.c_str(), 0777);
                     },
                     "test.log",
                     {"[log_manager] uid 65534's folder stood in place of the log folder %s: it is removed"}},
        planted_case{"another_users_link_in_its_place",
                     [](const std::filesystem::path& folder, const std::filesystem::path& victim) {
                       auto const elsewhere = victim.parent_path() / "elsewhere";
                       std::filesystem::create_directories(elsewhere);
                       std::filesystem::create_symlink(victim, elsewhere / "test.log");
                       plant_link(folder, elsewhere);
                     },
                     "test.log",
                     {"[log_manager] uid 65534's link stood in place of the log folder %s: it is removed"}},
        planted_case{"a_second_name_of_a_root_file",
                     [](const std::filesystem::path& folder, const std::filesystem::path& victim) {
                       std::filesystem::create_directories(folder);
                       ASSERT_EQ(::link(victim.c_str(), (folder / "test.log").c_str()), 0);
                     },
                     "test_exc.log",
                     {"[log_manager] %s/test.log is no file of this program's own: this run logs into "
                      "%s/test_exc.log"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An administrator's own link in place of root's log folder leads to the folder it names, as the
// suite's data folder's does; a link of root's to a folder that another user owns leads nowhere,
// and nothing is written there.
TEST_F(log_manager_test, roots_link_in_place_of_its_log_folder_leads_to_the_folder_it_names) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  auto const elsewhere = root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  std::filesystem::create_symlink(elsewhere, folder());
  {
    log_capture log(folder());
    util::log_info("through root's link\n");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(folder()));
  EXPECT_THAT(hvx::testing::log_messages(elsewhere / "test.log"), ElementsAre("through root's link"));

  auto const users = root() / "users";
  std::filesystem::create_directories(users);
  ASSERT_EQ(::chown(users.c_str(), nobody, nobody), 0);
  std::filesystem::remove(folder());
  std::filesystem::create_symlink(users, folder());
  {
    log_capture log(folder());
    util::log_info("not written\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(users));
}

// Start-up archiving renames only the program's own files: a user's run, whose log folder
// holds root's files under its log's names, leaves them where they are and logs beside them.
TEST_F(log_manager_test, archiving_moves_no_other_users_file) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  std::filesystem::create_directories(folder());
  ::chmod(root().c_str(), 0755);
  ASSERT_EQ(::chown(folder().c_str(), nobody, nobody), 0);
  std::string const current = "Info  24-05-01 10:11:12.345 000123 root's current\n";
  std::string const rotated = "Info  24-05-01 09:00:00.000 000123 root's rotated\n";
  write_file(folder() / "test.log", current);
  write_file(folder() / "test_old.log", rotated);
  // The user's run, in a child of this process that becomes the user.
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
      ::_exit(2);
    }
    util::log_manager::create()->init(folder(), "test", false, false, true);
    util::log_info("the user's run\n");
    util::log_manager::release();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(folder() / "test.log"), current);
  EXPECT_EQ(read_file(folder() / "test_old.log"), rotated);
  EXPECT_THAT(file_names(), UnorderedElementsAre("test.log", "test_old.log", "test_exc.log"));
  struct stat st {};
  ASSERT_EQ(::lstat((folder() / "test_exc.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_THAT(hvx::testing::log_messages(folder() / "test_exc.log"),
              ElementsAre(util::format("[log_manager] %s/test.log is no file of this program's own: this run logs "
                                       "into %s/test_exc.log",
                                       folder().c_str(), folder().c_str()),
                          "the user's run"));
}

}  // namespace
