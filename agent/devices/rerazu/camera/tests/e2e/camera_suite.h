// The webcam family end to end on the suite's programs (agent_suite.hpp), and what the
// emulated cameras were asked for. Shared by the end-to-end tests and the arrival benchmark.
#pragma once

#include <string>
#include <vector>

#include "agent_suite.hpp"

namespace hvx::camera_e2e {

using hvx::protocol::Message;
using namespace std::chrono_literals;

using hvx::testing::api_client;
using hvx::testing::fresh_cadro_root;
using hvx::testing::program;
using hvx::testing::resident_kb;
using hvx::testing::settled_resident_kb;
using hvx::testing::suite;

// The emulator's SET_CUR requests to one control of a camera, their data in hex.
std::vector<std::string> control_writes(hvx::testing::emulator_process& emulator, int unit, int selector);
// The same with the emulator's time of each write (ms of its monotonic clock).
struct timed_write {
  std::string data;
  long long time_ms;
};
std::vector<timed_write> timed_control_writes(hvx::testing::emulator_process& emulator, int unit, int selector);
// Every control request, set or get, to one control.
std::size_t control_requests(hvx::testing::emulator_process& emulator, int unit, int selector);

}  // namespace hvx::camera_e2e
