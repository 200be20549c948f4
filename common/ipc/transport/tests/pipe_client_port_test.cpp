// The child's end of its two pipes: descriptors from command-line texts, the
// reader thread's reports, sends before, during and after the connection, and
// the same pipes shown to a server as one connection.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/ipc/transport/posix_pipe_client_port.h"
#include "common/ipc/transport/tests/transport_test_support.h"
#include "common/ipc/transport/transformed_port.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "platform/peer_identity/tests/logged_root_test.h"

namespace hvx::ipc {
namespace {

using hvx::ipc::testing::recording_client_observer;
using hvx::ipc::testing::recording_server_observer;
using hvx::testing::eventually;

// Two pipes as a parent makes them: the child reads `to_child` and writes
// `to_parent`; the test holds the other ends.
struct pipe_pair {
  int to_child[2] = {-1, -1};
  int to_parent[2] = {-1, -1};
  pipe_pair() {
    EXPECT_EQ(::pipe(to_child), 0);
    EXPECT_EQ(::pipe(to_parent), 0);
  }
  ~pipe_pair() {
    for (int fd : {to_child[1], to_parent[0]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::string child_read_text() const { return std::to_string(to_child[0]); }
  std::string child_write_text() const { return std::to_string(to_parent[1]); }
  void parent_writes(const std::string& text) {
    ASSERT_EQ(::write(to_child[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string parent_reads(std::size_t size) {
    std::string text(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(to_parent[0], text.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
  }
  void close_parent_write() {
    ::close(to_child[1]);
    to_child[1] = -1;
  }
  void close_parent_read() {
    ::close(to_parent[0]);
    to_parent[0] = -1;
  }
};

class pipe_client_port_test : public hvx::testing::logged_root_test {};

TEST(pipe_descriptor_text, reads_the_leading_decimal_number_as_strtol_does) {
  struct row {
    const char* text;
    bool valid;
    int fd;
  } const rows[] = {
      {"5", true, 5},   {"7x", true, 7},  {" 12", true, 12}, {"+3", true, 3}, {"-4", true, -4},
      {"abc", false, 0}, {"", false, 0}, {"x7", false, 0},   {"99999999999", false, 0},
  };
  for (const auto& r : rows) {
    int fd = 0;
    EXPECT_EQ(parse_descriptor(r.text, fd), r.valid) << r.text;
    if (r.valid) {
      EXPECT_EQ(fd, r.fd) << r.text;
    }
  }
}

TEST_F(pipe_client_port_test, texts_that_are_no_numbers_give_no_port_and_name_both_texts) {
  EXPECT_EQ(posix_pipe_client_port::create("5", ""), nullptr);
  EXPECT_EQ(posix_pipe_client_port::create("abc", "6"), nullptr);
  EXPECT_TRUE(wait_for_log("wrong file descriptors [5][]"));
  EXPECT_TRUE(wait_for_log("wrong file descriptors [abc][6]"));
}

TEST_F(pipe_client_port_test, reads_one_descriptor_and_writes_the_other) {
  pipe_pair pipes;
  auto port = posix_pipe_client_port::create(pipes.child_read_text() + "trailing", pipes.child_write_text());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->read_fd(), pipes.to_child[0]);
  EXPECT_EQ(port->write_fd(), pipes.to_parent[1]);

  // Nothing is written before the reader runs.
  EXPECT_FALSE(port->write("early"));

  recording_client_observer observer;
  port->connect(observer);
  port->connect(observer);  // a second reader is not started
  pipes.parent_writes("{\"a\": 1}");
  ASSERT_TRUE(observer.wait_for_text("{\"a\": 1}"));
  EXPECT_TRUE(port->write("reply"));
  EXPECT_EQ(pipes.parent_reads(5), "reply");
  EXPECT_EQ(observer.count("connected"), 1u);

  port->disconnect();
  EXPECT_EQ(observer.kinds(), "connected data disconnected");
  EXPECT_FALSE(port->write("late"));
}

TEST_F(pipe_client_port_test, the_parent_closing_its_end_is_reported_once_and_later_sends_only_fail) {
  pipe_pair pipes;
  auto port = posix_pipe_client_port::create(pipes.child_read_text(), pipes.child_write_text());
  ASSERT_NE(port, nullptr);
  recording_client_observer observer;
  port->connect(observer);
  pipes.close_parent_write();
  ASSERT_TRUE(observer.wait_for_count("disconnected", 1));

  // The reader has ended but is not joined: the other pipe still takes text.
  EXPECT_TRUE(port->write("still"));
  EXPECT_EQ(pipes.parent_reads(5), "still");
  pipes.close_parent_read();
  EXPECT_FALSE(port->write("gone"));  // a broken pipe is an answer, not a signal

  port->disconnect();
  EXPECT_EQ(observer.count("disconnected"), 1u);
}

TEST_F(pipe_client_port_test, connecting_again_after_a_disconnect_reads_the_same_pipe) {
  pipe_pair pipes;
  auto port = posix_pipe_client_port::create(pipes.child_read_text(), pipes.child_write_text());
  ASSERT_NE(port, nullptr);
  recording_client_observer first;
  port->connect(first);
  ASSERT_TRUE(first.wait_for_count("connected", 1));
  port->disconnect();

  recording_client_observer second;
  port->connect(second);
  pipes.parent_writes("again");
  EXPECT_TRUE(second.wait_for_text("again"));
  EXPECT_EQ(first.all_text(), "");
  // The reader reports its end to the observer: it ends while the observer is there.
  port->disconnect();
  EXPECT_EQ(second.count("disconnected"), 1u);
}

// A reader the system refuses (a task limit reached) is asked for again on the jobs' timer: the
// port throws nothing, what the parent wrote meanwhile is read once threads can be had, and a
// disconnect while the reader waits ends the waiting.
TEST_F(pipe_client_port_test, a_reader_refused_its_thread_reads_once_threads_can_be_had) {
  // The jobs' timer thread stands, as in a program that has run for a while.
  ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
  pipe_pair pipes;
  auto port = posix_pipe_client_port::create(pipes.child_read_text(), pipes.child_write_text());
  ASSERT_NE(port, nullptr);
  hvx::testing::ThreadGate gate;
  {
    recording_client_observer abandoned;
    gate.Close();
    ASSERT_NO_THROW(port->connect(abandoned));
    port->disconnect();
    gate.Open();
    EXPECT_EQ(abandoned.kinds(), "") << "no reader ran";
  }
  recording_client_observer observer;
  gate.Close();
  ASSERT_NO_THROW(port->connect(observer));
  pipes.parent_writes("waited");
  gate.Open();
  ASSERT_TRUE(observer.wait_for_text("waited"));
  EXPECT_TRUE(port->write("reply"));
  EXPECT_EQ(pipes.parent_reads(5), "reply");
  port->disconnect();
  EXPECT_EQ(observer.kinds(), "connected data disconnected");
  EXPECT_TRUE(wait_for_log("No thread for the pipe's reader (Resource temporarily unavailable): the parent's requests "
                           "wait for one"));
  EXPECT_TRUE(wait_for_log("the pipe's reader has its thread: what waited for it is taken up"));
}

TEST_F(pipe_client_port_test, the_transformed_port_shows_the_pipes_as_one_connection_of_this_user) {
  pipe_pair pipes;
  auto client = posix_pipe_client_port::create(pipes.child_read_text(), pipes.child_write_text());
  ASSERT_NE(client, nullptr);
  transformed_port port(std::move(client));
  port.stop();  // never started: nothing to stop

  recording_server_observer observer;
  port.start(observer);
  pipes.parent_writes("request");
  ASSERT_TRUE(observer.wait_for_text("request"));
  auto const reports = observer.reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, "opened");
  EXPECT_EQ(reports[0].session_id, static_cast<std::uint32_t>(::geteuid()));
  EXPECT_EQ(reports[1].connection, reports[0].connection);

  port.send(std::weak_ptr<generic_connection>(), "answer");  // whichever connection is named
  EXPECT_EQ(pipes.parent_reads(6), "answer");

  pipes.close_parent_write();
  ASSERT_TRUE(observer.wait_for_count("closed", 1));
  EXPECT_EQ(observer.kinds(), "opened data closed");

  // A new start is a new connection.
  port.stop();
  auto const first_connection = observer.last_opened();
  port.start(observer);
  ASSERT_TRUE(observer.wait_for_count("opened", 2));
  EXPECT_NE(observer.last_opened(), first_connection);
}

}  // namespace
}  // namespace hvx::ipc
