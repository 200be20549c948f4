// Runs cadro-device-emulator as a child process for a test: writes the scenario into a fresh
// temporary folder, waits until the emulator listens, talks to its control socket and reaps it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"

namespace hvx::testing {

// One command on an emulator's control socket; {"ok":false,...} when it cannot be reached.
nlohmann::json control_command(const std::string& control_path, const nlohmann::json& cmd);

class emulator_process {
 public:
  explicit emulator_process(const nlohmann::json& scenario);
  ~emulator_process();
  emulator_process(const emulator_process&) = delete;
  emulator_process& operator=(const emulator_process&) = delete;

  bool ready() const { return m_ready; }
  const std::string& bus_path() const { return m_bus_path; }
  const std::string& folder() const { return m_folder; }

  // One command on the control socket; {"ok":false,...} when the emulator cannot be reached.
  nlohmann::json command(const nlohmann::json& cmd);
  // The requests the emulator received, optionally only those of one op.
  std::vector<nlohmann::json> requests(const std::string& op = {});
  // The same with the emulator's monotonic time of each request, in milliseconds and
  // microseconds, and the number of the bus connection that sent it.
  struct timed_request {
    nlohmann::json request;
    long long time_ms = 0;
    long long time_us = 0;
    int client = 0;
  };
  std::vector<timed_request> timed_requests(const std::string& op = {});
  // Polls the request log until `count` requests of `op` arrived or the time runs out.
  std::vector<nlohmann::json> wait_requests(const std::string& op, std::size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

  // Waits until at least `count` transfers of the device wait for their answers (control
  // commands "hold" and "held"); false when they do not in time.
  bool wait_held(const std::string& device, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  // On a thread of its own: lets `wait` pass, then releases the device's held transfers. The
  // future gives the requests of `op` the emulator had received by the release: what the host
  // did while its transfers were under way (a close of a handle whose write is still out).
  // The wait is the time a host that does not wait for its transfers takes to do so.
  std::future<std::vector<nlohmann::json>> release_after(const std::string& device, std::chrono::milliseconds wait,
                                                          const std::string& op);

  // Runs the emulator to its end on a scenario text (not necessarily valid JSON); returns the
  // exit status and what it wrote to stderr.
  struct outcome {
    int status = -1;
    std::string errors;
  };
  static outcome run_to_end(const std::string& scenario_text, std::chrono::milliseconds timeout);

 private:
  std::string m_folder;
  std::string m_bus_path;
  std::string m_control_path;
  int m_pid = -1;
  bool m_ready = false;
};


}  // namespace hvx::testing
