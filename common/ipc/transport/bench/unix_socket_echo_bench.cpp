// The bare round trip over the API socket: one client writes a message, the
// server's observer echoes it through the port, the client reads it back.
// The agent's full round trip adds decoding, routing and encoding to this.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/ipc/transport/api_socket.h"
#include "common/ipc/transport/process_signals.h"
#include "common/ipc/transport/unix_socket_server.h"

namespace {

using hvx::ipc::generic_connection;

class echo_observer : public hvx::ipc::server_port_observer {
 public:
  hvx::ipc::server_port* port = nullptr;
  void on_connection_opened(std::shared_ptr<generic_connection>, std::uint32_t) override {}
  void on_data(std::shared_ptr<generic_connection> connection, std::string const& text) override {
    port->send(connection, text);
  }
  void on_connection_closed(std::shared_ptr<generic_connection>) override {}
};

// A server on a socket under a fresh CADRO_ROOT, removed afterwards.
class echo_server {
 public:
  echo_server() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cadro-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("CADRO_ROOT", root_.c_str(), 1);
    path_ = hvx::ipc::api_socket_path().string();
    server_ = hvx::ipc::unix_socket_server_mac::create(path_, {}, "");
    observer_.port = server_.get();
    server_->start(observer_);
  }
  ~echo_server() {
    server_->stop();
    std::filesystem::remove_all(root_);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path root_;
  std::string path_;
  echo_observer observer_;
  std::unique_ptr<hvx::ipc::unix_socket_server_mac> server_;
};

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_unix_socket_echo_round_trip(benchmark::State& state) {
  hvx::ipc::ignore_sigpipe();
  echo_server server;
  int fd = connect_to(server.path());
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  // A message of the protocol's shape: a JSON object ending in "}\n\n".
  std::string message = "{\"verb\": \"GET\", \"path\": \"/devices\", \"payload\": \"";
  message.append(std::max<int64_t>(0, state.range(0) - static_cast<int64_t>(message.size()) - 4), 'x');
  message += "\"}\n\n";
  std::vector<char> buffer(message.size());
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  double total = 0;

  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    size_t received = 0;
    while (received < message.size()) {
      ssize_t n = ::recv(fd, buffer.data() + received, buffer.size() - received, 0);
      if (n <= 0) {
        state.SkipWithError("connection lost");
        break;
      }
      received += static_cast<size_t>(n);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1e6);
    total += seconds;
  }
  ::close(fd);
  state.counters["median_us"] = percentile(latencies, 0.50);
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["requests_per_s"] = total > 0 ? static_cast<double>(latencies.size()) / total : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()) * 2);
}

BENCHMARK(BM_unix_socket_echo_round_trip)->Arg(128)->Arg(4096)->Arg(65536)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
