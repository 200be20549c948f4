// An agent's end of the link to the updater, as a second process:
//   <service> <text>...   connects, sends each text in turn and prints each
//                         answer as "data: <text>" (a SUBSCRIBE is not
//                         answered: the next text follows it); before each text after the
//                         first it waits for the file named by CADRO_TEST_GATE
//                         when that is set. Prints "disconnected" when the link
//                         ends and "timeout" when an answer takes over 30 s (a loaded machine
//                         may answer slowly).
//                         With CADRO_TEST_LINGER naming a file, it goes on
//                         printing what arrives (broadcasts) until that file
//                         exists (at most 60 s).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "common/ipc/transport/process_signals.h"
#include "common/ipc/transport/xpc_client_port.h"

namespace {

class printer : public hvx::ipc::client_port_observer {
 public:
  void on_connected() override {}
  void on_data(std::string const& text) override {
    std::printf("data: %s\n", text.c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(mutex);
    ++answers;
    changed.notify_all();
  }
  void on_disconnected() override {
    std::printf("disconnected\n");
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(mutex);
    gone = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int answers = 0;
  bool gone = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  hvx::ipc::ignore_sigpipe();
  auto port = hvx::ipc::xpc_client_port::create(argv[1], "com.harvenix.cadro.updater", "K7M2RT9XNB");
  if (!port) return 3;
  printer observer;
  port->connect(observer);
  const char* gate = std::getenv("CADRO_TEST_GATE");
  int expected = 0;  // answers owed: a subscription gets none
  for (int i = 2; i < argc; ++i) {
    if (i > 2 && gate != nullptr) {
      while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    port->send(argv[i]);
    if (std::string(argv[i]).find("\"SUBSCRIBE\"") != std::string::npos) continue;
    ++expected;
    std::unique_lock<std::mutex> lock(observer.mutex);
    if (!observer.changed.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return observer.gone || observer.answers >= expected; })) {
      std::printf("timeout\n");
      return 1;
    }
    if (observer.gone) break;
  }
  if (const char* linger = std::getenv("CADRO_TEST_LINGER")) {
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(linger) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  port->disconnect();
  return 0;
}
