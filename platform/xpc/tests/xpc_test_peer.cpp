// The second process of the service-link tests.
//   serve <service>          echoes every message's "" entry back as "echo: <text>"
//                            (after a dictionary without that entry when the
//                            text is "no-text") until its first peer has gone.
//   client <service> <text>  sends {"": text}, prints each reply's "" entry and
//                            "error: <description>" when the link ends.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/xpc/xpc.h"

using hvx::platform::xpc::connection;
using hvx::platform::xpc::dictionary;
using hvx::platform::xpc::event;

namespace {

// Guards done, which the handlers set on the queue's thread while main waits for it.
std::mutex mutex;
std::condition_variable done_cv;
bool done = false;

void finish() {
  std::lock_guard<std::mutex> lock(mutex);
  // Set under the lock, so main cannot miss the wake-up between its check and its wait. Calling it
  // again changes nothing.
  done = true;
  done_cv.notify_all();
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Output that goes to a file is buffered in blocks; flushed here, a line is there even if the
  // process is killed next.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  boost::asio::io_context queue;
  // Keeps run from returning before the link has brought it any work.
  auto guard = boost::asio::make_work_guard(queue);
  std::thread runner([&] { queue.run(); });

  std::shared_ptr<connection> link;
  std::shared_ptr<connection> current_peer;
  if (mode == "serve") {
    link = connection::create_mach_service(argv[2], queue, connection::listener | connection::privileged);
    link->set_event_handler([&](const event& e) {
      if (e.type != event::kind::new_connection) return;
      current_peer = e.peer;
      // The handler is stored in the peer itself, so a shared pointer here would make the peer
      // keep itself alive.
      std::weak_ptr<connection> weak = e.peer;
      e.peer->set_event_handler([weak](const event& pe) {
        auto peer = weak.lock();
        if (!peer) return;
        if (pe.type == event::kind::message) {
          if (pe.message.get_string("") == "no-text") {
            dictionary other;
            other.set_string("other", "not a protocol message");
            peer->send_message(other);
          }
          dictionary reply;
          reply.set_string("", "echo: " + pe.message.get_string("").value_or("<none>"));
          peer->send_message(reply);
        } else if (pe.type == event::kind::error) {
          print("peer gone");
          // The first peer to go ends the whole service, even if others are still connected.
          finish();
        }
      });
      e.peer->resume();
    });
    link->resume();
  } else if (mode == "client" && argc >= 4) {
    link = connection::create_mach_service(argv[2], queue, connection::privileged);
    link->set_event_handler([](const event& e) {
      if (e.type == event::kind::message) {
        print(e.message.get_string("").value_or("<none>"));
        finish();
      } else if (e.type == event::kind::error) {
        print("error: " + e.description);
        finish();
      }
    });
    link->resume();
    dictionary message;
    message.set_string("", argv[3]);
    // Sent without waiting for the link: the connection queues it until it stands.
    link->send_message(message);
  } else {
    return 2;
  }

  {
    std::unique_lock<std::mutex> lock(mutex);
    done_cv.wait(lock, [] { return done; });
  }
  link->cancel();
  if (current_peer) current_peer->cancel();
  guard.reset();
  queue.stop();
  // Joined before main returns, because the handlers on that thread refer to main's locals.
  runner.join();
  return 0;
}
