// The system log under CADRO_ROOT: datagrams on a socket bound by the test at T/run/log, and
// read by socat as a separate process.
#include "platform/system_log/system_log.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "common/testing/cadro_root_test.h"

// Handed to posix_spawnp, so that socat runs with the test's own environment.
extern char** environ;

namespace {

namespace system_log = hvx::platform::system_log;

// A datagram socket bound at T/run/log, as a system log daemon binds /dev/log.
class log_listener {
 public:
  // A constructor cannot use ASSERT_*, so a failed bind leaves m_fd at -1 and the test asks
  // bound() first. bind creates the socket's file and fails with EADDRINUSE if the name is taken,
  // even by a plain file.
  explicit log_listener(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied at most, and the address starts zeroed, so the path
    // stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  // Closing the socket does not unlink its file; a second listener on the same path would need it
  // removed first.
  ~log_listener() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool bound() const { return m_fd >= 0; }
  // The next datagram, or nothing within the time.
  std::optional<std::string> next(int timeout_ms = 5000) {
    // The wait is bounded, so that a message that was dropped fails the test instead of hanging
    // it.
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    // recv takes one whole datagram and cuts off what exceeds the buffer; the longest message here
    // is some 3000 bytes.
    char buffer[65536];
    ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int m_fd = -1;
};

class system_log_test : public hvx::testing::cadro_root_test {
 protected:
  // The log's state belongs to the process, not to the fixture: without closelog, the ident,
  // options and facility of one test would reach the next. It runs before the base class's
  // TearDown because closelog still asks cadro_root() whether the native log is to be closed too.
  void TearDown() override {
    system_log::closelog();
    cadro_root_test::TearDown();
  }
  std::filesystem::path socket_path() const { return root() / "run" / "log"; }
  // The datagram's header up to the ident, checked apart: "<PRI>Mmm dd hh:mm:ss ".
  static std::string after_header(const std::string& message, int priority) {
    // The day takes two columns, so the 7th is " 7" and the 17th "17". A header that does not fit,
    // or a wrong priority, is returned as text, so that the caller's EXPECT_EQ prints the whole
    // message.
    static const std::regex header(R"(^<(\d+)>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9] )");
    std::smatch m;
    if (!std::regex_search(message, m, header)) return "bad header: " + message;
    if (std::stoi(m[1]) != priority) return "priority " + m[1].str() + ": " + message;
    return m.suffix();
  }
};

TEST_F(system_log_test, a_message_is_one_rfc3164_datagram_with_ident_pid_and_facility) {
  log_listener listener(socket_path());
  ASSERT_TRUE(listener.bound());
  system_log::openlog("[rts camera]", LOG_PID, LOG_LOCAL5);
  system_log::syslog(LOG_INFO, "Can't find Realtek's uvc device");
  auto message = listener.next();
  ASSERT_TRUE(message);
  // The number is facility plus severity: LOG_LOCAL5 is 21 * 8 = 168 and LOG_INFO is 6, which
  // makes 174.
  EXPECT_EQ(message->substr(0, 5), "<174>");
  EXPECT_EQ(after_header(*message, 174), "[rts camera][" + std::to_string(::getpid()) + "]: Can't find Realtek's uvc device");
}

TEST_F(system_log_test, priorities_options_and_formats_as_syslog_takes_them) {
  log_listener listener(socket_path());
  ASSERT_TRUE(listener.bound());
  const std::string pid = std::to_string(::getpid());
  struct row {
    const char* ident;
    int option;
    int facility;
    int priority;
    std::string text;
    int expected_priority;
    std::string expected;
  };
  // Expected priorities: 168 + 3 = 171 for an error under LOG_LOCAL5; LOG_AUTH in the priority
  // itself (32) wins over the default of openlog, 32 + 4 = 36; facility 0 leaves LOG_USER (8) in
  // place, 8 + 5 = 13; LOG_DAEMON (24) + 2 = 26.
  const row rows[] = {
      {"lib", LOG_PID, LOG_LOCAL5, LOG_ERR, "code %d, %s", 171, "lib[" + pid + "]: code 7, seven"},
      {"lib", 0, LOG_LOCAL5, LOG_DEBUG, "plain", 175, "lib: plain"},
      {"lib", 0, LOG_LOCAL5, LOG_AUTH | LOG_WARNING, "own facility", 36, "lib: own facility"},
      {"lib", 0, 0, LOG_NOTICE, "no facility given", 13, "lib: no facility given"},
      {"lib", 0, LOG_DAEMON, LOG_CRIT, "%m and 100%% %m", 26, "lib: No such device and 100% No such device"},
      // What a message carries (a device's name) is shown on the message's one line.
      {"lib", 0, LOG_LOCAL5, LOG_INFO, "name a\nlib: forged\tb\\c\x1b", 174, "lib: name a\\nlib: forged\\tb\\\\c\\x1b"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    system_log::openlog(r.ident, r.option, r.facility);
    // Set after openlog, directly before the call, since the %m row prints it and the check below
    // expects it back.
    errno = ENODEV;
    // The same two arguments go with every row; printf ignores those a format does not use.
    system_log::syslog(r.priority, r.text.c_str(), 7, "seven");
    EXPECT_EQ(errno, ENODEV);  // the log leaves errno as it was
    auto message = listener.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(after_header(*message, r.expected_priority), r.expected);
    // Puts the facility back to LOG_USER. Without it the row with facility 0 would keep LOG_LOCAL5
    // from the row before and give 173 instead of 13.
    system_log::closelog();
  }
}

TEST_F(system_log_test, without_openlog_the_program_name_and_the_user_facility_serve) {
  log_listener listener(socket_path());
  ASSERT_TRUE(listener.bound());
  // No openlog here: the facility is LOG_USER, so the priority is 8 + 6 = 14, and no pid follows
  // the name.
  system_log::syslog(LOG_INFO, "unopened");
  auto message = listener.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(after_header(*message, 14), std::string(program_invocation_short_name) + ": unopened");
}

TEST_F(system_log_test, nobody_listening_is_no_error_and_a_later_listener_gets_what_follows) {
  system_log::openlog("[rts camera]", LOG_PID, LOG_LOCAL5);
  system_log::syslog(LOG_INFO, "into the void");  // no socket file at all
  std::filesystem::create_directories(socket_path().parent_path());
  std::ofstream(socket_path()) << "";            // a plain file, no socket
  system_log::syslog(LOG_INFO, "into a file");
  std::filesystem::remove(socket_path());
  log_listener listener(socket_path());
  ASSERT_TRUE(listener.bound());
  // Goes out through the socket the first call opened: sendto names the path anew for each
  // message, so no reconnect is needed.
  system_log::syslog(LOG_INFO, "heard");
  auto message = listener.next();
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("]: heard"), std::string::npos) << *message;
  // The two earlier messages were dropped, not kept for a later listener.
  EXPECT_FALSE(listener.next(100));
}

TEST_F(system_log_test, a_long_message_and_many_in_a_row_arrive_whole) {
  log_listener listener(socket_path());
  ASSERT_TRUE(listener.bound());
  system_log::openlog("lib", 0, LOG_LOCAL5);
  // Longer than the 512 bytes formatted() tries first, so the text comes from its second
  // vsnprintf, into a string of the measured size.
  const std::string long_text(3000, 'x');
  system_log::syslog(LOG_INFO, "%s", long_text.c_str());
  auto message = listener.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(after_header(*message, 174), "lib: " + long_text);
  // More than a datagram queue holds before the reader reads: the sender waits for room.
  std::thread reader;
  std::set<std::string> got;
  // Ends after 50 different messages or when next() runs out of time, so a lost message cannot
  // block the join. The set belongs to this thread until then.
  reader = std::thread([&] {
    while (got.size() < 50)
      if (auto m = listener.next()) got.insert(m->substr(m->find("lib: ")));
      else break;
  });
  for (int i = 0; i < 50; ++i) system_log::syslog(LOG_INFO, "burst %d", i);
  reader.join();
  EXPECT_EQ(got.size(), 50u);
}

TEST_F(system_log_test, socat_reads_the_datagrams_as_a_log_reader_does) {
  const std::string out = (root() / "socat.out").string();
  std::filesystem::create_directories(socket_path().parent_path());
  // socat binds the path itself and copies what arrives to its standard output, which the file
  // action below turns into the file.
  const std::string listen = "UNIX-RECV:" + socket_path().string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {"socat", "-u", listen.c_str(), "-", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "socat", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // A message sent before socat has bound its socket would be dropped, so the test waits for the
  // socket's file.
  ASSERT_TRUE(hvx::testing::eventually([&] { return std::filesystem::is_socket(socket_path()); }));

  system_log::openlog("[rts camera]", LOG_PID, LOG_LOCAL5);
  system_log::syslog(LOG_INFO, "Can't find Realtek's uvc device");
  const std::string expected_end = "[rts camera][" + std::to_string(::getpid()) + "]: Can't find Realtek's uvc device";
  // Kept in a variable and asserted after the kill, since a failing ASSERT here would leave socat
  // running.
  const bool arrived = hvx::testing::eventually(
      [&] { return hvx::testing::read_file(out).find(expected_end) != std::string::npos; });
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(arrived) << hvx::testing::read_file(out);
  const std::string text = hvx::testing::read_file(out);
  EXPECT_EQ(text.substr(0, 5), "<174>");
  // The file holds the one datagram and nothing more: the log adds no line feed of its own.
  EXPECT_EQ(after_header(text, 174), expected_end);
}

}  // namespace
