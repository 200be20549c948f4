// Service links between real processes: dictionaries, the peer's credentials,
// connection loss, oversized and malformed packets.
#include "platform/xpc/xpc.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "common/testing/test_process.h"

namespace hvx::platform::xpc {
namespace {

using hvx::testing::test_process;
using hvx::testing::eventually;

constexpr const char* service = "com.harvenix.cadro.updater";

// What stood at the service's name each time a socket of this process began
// to listen (the file's inode, 0 for none), seen by the listen below.
std::atomic<int> listens{0};
// Atomic like the counter above, because the listener's work runs on the queue's thread while the
// test reads both from its own.
std::atomic<ino_t> name_at_listen{0};

// A queue of our own: one thread running an io_context.
class queue_thread {
 public:
  // The guard keeps run from returning while the queue has nothing to do. The thread is the last
  // member, so the context and the guard exist before it starts.
  queue_thread() : guard_(boost::asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~queue_thread() {
    // Stop makes run return without waiting for handlers still queued; after the join no handler
    // runs, so what the handlers write to may go.
    guard_.reset();
    context_.stop();
    thread_.join();
  }
  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Collects the events of one connection.
class recorder {
 public:
  // The handler keeps a bare pointer to this recorder, so the recorder has to outlive the events
  // of the connection it is given to.
  connection::event_handler handler() {
    return [this](const event& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
    };
  }
  // Gives a copy, so a test can index it without the lock while the queue's thread appends further
  // events.
  std::vector<event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Satisfied by more events than asked for as well. The lock is taken anew for each look, so the
  // handler can add events between two of them.
  bool wait_for(size_t count) {
    return eventually([&] { return events().size() >= count; });
  }
  void add_peer(std::shared_ptr<connection> peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    peers_.push_back(std::move(peer));
  }
  std::vector<std::shared_ptr<connection>> peers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_;
  }

 private:
  std::mutex mutex_;
  std::vector<event> events_;
  std::vector<std::shared_ptr<connection>> peers_;
};

// Plays one end of a link on a queue of its own; the other end is a second process, a raw socket
// or another connection on the same queue.
class xpc_test : public hvx::testing::logged_root_test {
 protected:

  // A listener whose peers are recorded and resumed as they come.
  std::shared_ptr<connection> listen() {
    // The handlers are set before each resume, because resume is what starts the events. The
    // listener lets go of events other than new connections.
    auto listener = connection::create_mach_service(service, queue_.context(), connection::listener);
    listener->set_event_handler([this](const event& e) {
      if (e.type != event::kind::new_connection) return;
      // Recorded before its resume: once a test sees an event of this peer, peers() already holds
      // it and can be used for the reply.
      peer_events_.add_peer(e.peer);
      e.peer->set_event_handler(peer_events_.handler());
      e.peer->resume();
    });
    listener->resume();
    // Resume returns before the queue has begun to listen, so the file is waited for. A file left
    // by an earlier listener satisfies this at once; a test that starts with one has to wait for
    // the new inode itself.
    EXPECT_TRUE(eventually([] { return std::filesystem::exists(connection::service_path(service)); }));
    return listener;
  }


  recorder peer_events_;
  recorder events_;
  // Last, so that it stops before the recorders its handlers write to go.
  queue_thread queue_;
};

TEST(xpc_dictionary, entries_keep_their_types) {
  dictionary nested;
  nested.set_int64("n", -7);
  dictionary d;
  d.set_string("", "{\"verb\": \"GET\"}\n");
  // 1LL << 40 is 1099511627776, past 32 bits: an entry cut to 32 bits would come back as 0.
  d.set_int64("count", 1LL << 40);
  d.set_bool("flag", true);
  d.set_dictionary("nested", nested);

  auto parsed = dictionary::parse(d.serialize());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->count(), 4u);
  EXPECT_EQ(parsed->get_string(""), "{\"verb\": \"GET\"}\n");
  EXPECT_EQ(parsed->get_int64("count"), 1LL << 40);
  EXPECT_EQ(parsed->get_bool("flag"), true);
  EXPECT_EQ(parsed->get_dictionary("nested")->get_int64("n"), -7);
  // Asked for another type, or a missing key: nothing.
  EXPECT_FALSE(parsed->get_string("count"));
  EXPECT_FALSE(parsed->get_int64(""));
  EXPECT_FALSE(parsed->get_string("missing"));

  // An array and a bare string are valid JSON but no object, and the third text breaks off after
  // the colon; all three give nothing rather than a dictionary with no entries.
  EXPECT_FALSE(dictionary::parse("[1, 2]"));
  EXPECT_FALSE(dictionary::parse("\"text\""));
  EXPECT_FALSE(dictionary::parse("{\"a\": "));
}

TEST_F(xpc_test, service_lies_in_the_shared_runtime_folder) {
  EXPECT_EQ(connection::service_path(service), root() / "run" / service);
}

TEST_F(xpc_test, a_client_process_exchanges_messages_and_its_loss_is_reported) {
  auto listener = listen();
  recorder& peer_events = peer_events_;

  // The client sends its text, then stays until a first reply or an error, so it is still there
  // when the reply below goes out.
  test_process client({CADRO_XPC_TEST_PEER, "client", service, "hello"}, root() / "client.out");
  ASSERT_TRUE(peer_events.wait_for(1));
  event first = peer_events.events()[0];
  ASSERT_EQ(first.type, event::kind::message);
  EXPECT_EQ(first.message.get_string(""), "hello");
  ASSERT_TRUE(first.sender);
  // The pid has to be the child's, which tells the sending process from this one; the uid alone
  // could not, as both run under the same user.
  EXPECT_EQ(first.sender->pid, client.pid());
  EXPECT_EQ(first.sender->uid, ::geteuid());
  ASSERT_EQ(peer_events.peers().size(), 1u);
  EXPECT_EQ(peer_events.peers()[0]->peer_euid(), ::geteuid());

  dictionary reply;
  reply.set_string("", "world");
  EXPECT_TRUE(peer_events.peers()[0]->send_message(reply));
  // The client ends with 0 after its first event, even an error, so it is the output that shows
  // the reply arrived, and arrived once.
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(client.output(), "world\n");

  // The client process has gone: its peer connection ends with an error event.
  ASSERT_TRUE(peer_events.wait_for(2));
  event loss = peer_events.events()[1];
  EXPECT_EQ(loss.type, event::kind::error);
  EXPECT_EQ(loss.description, error_connection_invalid);
  // The recorder still holds the peer, so the object outlives its link, but it takes no more
  // messages.
  EXPECT_FALSE(peer_events.peers()[0]->send_message(reply));
  listener->cancel();
}

TEST_F(xpc_test, a_client_without_service_gets_connection_invalid) {
  recorder& events = events_;
  // Nothing listens here and waits_for_service is not given, so the first look for the service
  // already ends the client.
  auto client = connection::create_mach_service(service, queue_.context(), connection::privileged);
  client->set_event_handler(events.handler());
  client->resume();
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.events()[0].type, event::kind::error);
  EXPECT_EQ(events.events()[0].description, error_connection_invalid);
}

// A client that waits for its service: what it sends before the service listens goes out once it
// does, whether no socket stood under the name or the file of a killed listener (which refuses
// every connection); no error meanwhile.
TEST_F(xpc_test, a_client_that_waits_for_its_service_is_served_once_it_listens) {
  // No listener has run yet to make the folder, and the bind below needs it.
  std::filesystem::create_directories(connection::service_path(service).parent_path());
  for (const bool left_file : {false, true}) {
    SCOPED_TRACE(left_file ? "the file of a killed listener" : "no socket");
    if (left_file) {
      // A bind makes the socket file and close does not remove it. With no socket behind the file,
      // a connect to it fails with ECONNREFUSED, as after a killed listener.
      const int killed = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // Copies at most one byte less than the array holds; the address was zeroed, so the path
      // stays terminated.
      std::strncpy(address.sun_path, connection::service_path(service).c_str(), sizeof address.sun_path - 1);
      ASSERT_EQ(::bind(killed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(killed);
    }
    recorder events;
    auto client = connection::create_mach_service(service, queue_.context(),
                                                  connection::privileged | connection::waits_for_service);
    client->set_event_handler(events.handler());
    client->resume();
    dictionary message;
    message.set_string("", "before the service");
    // True means only that the message was queued: there is no link yet.
    ASSERT_TRUE(client->send_message(message));
    // Waiting for this line makes sure that the client has looked and found nothing before the
    // server starts. The two rounds expect different error texts, so the first round's line cannot
    // pass for the second's.
    const std::string waiting = std::string("[XPC] service [") + service + "] not there (" +
                                std::strerror(left_file ? ECONNREFUSED : ENOENT) + "): waiting for it";
    ASSERT_TRUE(eventually([&] { return log_text().find(waiting) != std::string::npos; }));
    EXPECT_TRUE(events.events().empty());

    test_process server({CADRO_XPC_TEST_PEER, "serve", service}, root() / "server.out");
    // The client looks again every second, so the answer may take that long. The echo being the
    // first event shows both that the queued message went out and that no error came before it.
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.events()[0].type, event::kind::message);
    EXPECT_EQ(events.events()[0].message.get_string(""), "echo: before the service");
    client->cancel();
    server.kill(SIGKILL);
    server.wait();
    // A killed server leaves its file behind, and the bind of the second round would fail on it
    // with EADDRINUSE. Remove does not mind when the file has already gone.
    std::filesystem::remove(connection::service_path(service));
  }
}

TEST_F(xpc_test, a_service_that_goes_away_interrupts_its_clients) {
  test_process server({CADRO_XPC_TEST_PEER, "serve", service}, root() / "server.out");
  // This client does not wait for its service, so it must not start before the name is there.
  ASSERT_TRUE(eventually([] { return std::filesystem::exists(connection::service_path(service)); }));

  recorder& events = events_;
  auto client = connection::create_mach_service(service, queue_.context(), connection::privileged);
  client->set_event_handler(events.handler());
  client->resume();
  dictionary message;
  message.set_string("", "ping");
  ASSERT_TRUE(client->send_message(message));
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.events()[0].message.get_string(""), "echo: ping");
  ASSERT_TRUE(events.events()[0].sender);
  EXPECT_EQ(events.events()[0].sender->pid, server.pid());

  // SIGKILL gives the server no chance to cancel its connections; the client learns of the loss
  // from the socket alone.
  server.kill(SIGKILL);
  server.wait();
  ASSERT_TRUE(events.wait_for(2));
  EXPECT_EQ(events.events()[1].type, event::kind::error);
  // A client whose link once stood gets "interrupted"; one that found no service, and a listener's
  // peer, get "invalid".
  EXPECT_EQ(events.events()[1].description, error_connection_interrupted);
  client->cancel();
}

TEST_F(xpc_test, oversized_messages_are_refused_with_a_log_line_never_cut) {
  auto listener = listen();
  recorder& peer_events = peer_events_;

  auto client = connection::create_mach_service(service, queue_.context(), connection::privileged);
  client->set_event_handler(events_.handler());
  client->resume();

  // {"":"xxx..."} is 7 bytes of frame around the text.
  dictionary largest;
  largest.set_string("", std::string(max_message_size - 7, 'x'));
  ASSERT_EQ(largest.serialize().size(), max_message_size);
  dictionary too_large;
  // One byte too many: 196608 - 6 = 196602 characters and the 7 bytes of frame make 196609, the
  // size in the log line expected below.
  too_large.set_string("", std::string(max_message_size - 6, 'x'));

  // The refused message goes first, so the next one also shows that a refusal leaves the link
  // usable and that nothing of the refused text was sent.
  EXPECT_FALSE(client->send_message(too_large));
  EXPECT_TRUE(client->send_message(largest));
  ASSERT_TRUE(peer_events.wait_for(1));
  EXPECT_EQ(peer_events.events()[0].message.get_string("")->size(), max_message_size - 7);
  EXPECT_NE(log_text().find("[XPC] refused to send a message of 196609 bytes, more than the packet limit of 196608 bytes"),
            std::string::npos);
  client->cancel();
  listener->cancel();
}

TEST_F(xpc_test, a_peer_that_sends_oversized_or_malformed_packets_is_refused_and_kept) {
  auto listener = listen();
  recorder& peer_events = peer_events_;

  // A raw peer that ignores the packet limit.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // A packet goes out whole or not at all, and the limit is chosen to fit a default buffer, so a
  // larger one is asked for to get a packet past the limit through.
  int buffer = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, connection::service_path(service).c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The text alone has max_message_size characters, so with its 7 bytes of frame the packet is
  // 196615 bytes.
  std::string oversized = "{\"\":\"" + std::string(max_message_size, 'y') + "\"}";
  // Each send is one packet on this socket type. MSG_NOSIGNAL turns a broken link into an error
  // return; a SIGPIPE would end the test program.
  ASSERT_EQ(::send(fd, oversized.data(), oversized.size(), MSG_NOSIGNAL), static_cast<ssize_t>(oversized.size()));
  std::string not_a_dictionary = "[\"GET\"]";
  ASSERT_GT(::send(fd, not_a_dictionary.data(), not_a_dictionary.size(), MSG_NOSIGNAL), 0);
  std::string good = "{\"\":\"after\"}";
  ASSERT_GT(::send(fd, good.data(), good.size(), MSG_NOSIGNAL), 0);

  // Packets arrive in order, so once the good one is delivered the two before it have been dealt
  // with and their log lines can be checked. Its being the first event shows that they brought
  // none.
  ASSERT_TRUE(peer_events.wait_for(1));
  EXPECT_EQ(peer_events.events()[0].message.get_string(""), "after");
  std::string log = log_text();
  EXPECT_NE(log.find("[XPC] refused a received message of " + std::to_string(oversized.size()) + " bytes"),
            std::string::npos);
  EXPECT_NE(log.find("[XPC] refused a received packet that is not a dictionary"), std::string::npos);
  ::close(fd);
  ASSERT_TRUE(peer_events.wait_for(2));
  EXPECT_EQ(peer_events.events()[1].type, event::kind::error);
  listener->cancel();
}

// A client that finds the service's name is served: the name comes to the
// listener's socket only once it listens, also over a file that an earlier
// listener left (killed, it refuses every client), and never between its bind
// and its listen, where a client that found it would be refused.
class service_name : public xpc_test, public ::testing::WithParamInterface<bool> {};

TEST_P(service_name, is_given_only_to_a_listening_socket) {
  auto const path = connection::service_path(service);
  // 0 stands for no file, the same value that the listen below stores when lstat finds nothing, so
  // one comparison serves both parameters.
  ino_t earlier = 0;
  if (GetParam()) {
    std::filesystem::create_directories(path.parent_path());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    earlier = st.st_ino;
  }
  // Taken just before, because other tests in this program have raised the count as well.
  auto const before = listens.load();
  auto listener = listen();
  struct stat st {};
  // Over an earlier file, listen() returns before the name has changed hands, so the inode has to
  // differ too. The last lstat leaves the new file's data in st for the checks below.
  ASSERT_TRUE(eventually([&] { return ::lstat(path.c_str(), &st) == 0 && st.st_ino != earlier; }));
  ASSERT_EQ(listens.load(), before + 1);
  // At the moment of the listen call the name still led to the earlier file, or to none: the new
  // socket got it afterwards.
  EXPECT_EQ(name_at_listen.load(), earlier) << "the name was the listener's before it listened";
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Read and write for everyone, since connecting to a socket file takes write permission on it.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  std::set<std::string> names;
  for (auto const& entry : std::filesystem::directory_iterator(path.parent_path())) {
    names.insert(entry.path().filename().string());
  }
  // Compares the whole folder, so a temporary name that the socket may have had before it was
  // given this one would show up here.
  EXPECT_EQ(names, (std::set<std::string>{service, std::string(service) + ".lock"})) << "no other name is left beside it";

  test_process client({CADRO_XPC_TEST_PEER, "client", service, "hello"}, root() / "client.out");
  ASSERT_TRUE(peer_events_.wait_for(1));
  EXPECT_EQ(peer_events_.events()[0].message.get_string(""), "hello");
  dictionary reply;
  reply.set_string("", "world");
  EXPECT_TRUE(peer_events_.peers()[0]->send_message(reply));
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(client.output(), "world\n");
  listener->cancel();
  // Cancel returns before the queue has done the work, so the removal is polled for.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(path); }));
}

// Bool gives false, named "none", then true, named "over_an_earlier_listeners".
INSTANTIATE_TEST_SUITE_P(earlier_file, service_name, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "over_an_earlier_listeners" : "none"; });

TEST_F(xpc_test, cancel_silences_a_connection_and_removes_the_service_file) {
  auto listener = listen();
  listener->cancel();
  EXPECT_TRUE(eventually([] { return !std::filesystem::exists(connection::service_path(service)); }));

  recorder& events = events_;
  auto client = connection::create_mach_service(service, queue_.context(), connection::privileged);
  client->set_event_handler(events.handler());
  // Cancelled before it is resumed. No service listens by now, so a client that was still alive
  // would report "Connection invalid".
  client->cancel();
  client->resume();
  dictionary message;
  message.set_string("", "dropped");
  EXPECT_FALSE(client->send_message(message));
  // The absence of an event cannot be waited for, so the queue gets 50 ms in which a wrong one
  // could come.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace hvx::platform::xpc

// Every listen of the test program comes here first, then goes on to the C
// library's.
extern "C" int listen(int fd, int backlog) noexcept {
  using call = int (*)(int, int);
  // RTLD_NEXT finds the definition after this one in the search order; a plain lookup could find
  // this function again and recurse. Looked up once, on the first call.
  static call const next = reinterpret_cast<call>(::dlsym(RTLD_NEXT, "listen"));
  using namespace hvx::platform::xpc;
  struct stat st {};
  auto const path = connection::service_path(service);
  // Read before the call goes on, so it shows the name as it was while the socket did not listen
  // yet. It is stored before the count rises, so whoever sees the new count sees the inode that
  // belongs to it.
  name_at_listen = ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  ++listens;
  return next(fd, backlog);
}
