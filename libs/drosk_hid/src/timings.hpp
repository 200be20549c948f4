// Every wait of the library in one place, so that tests can shorten them. The defaults are the
// dock protocol's; the environment variable HVX_HID_LIBRARY_TIMINGS ("name=ms,name=ms", names
// as below) overrides them for a process, which is how tests of a host program shorten them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace hvx::drosk {

struct timings {
  using ms = std::chrono::milliseconds;
  ms hid_wait{5000};            // "hid_wait": a caller's wait for the HID worker's result
  ms poll{20};                  // "poll": one timed interrupt read
  ms transport_ack_wait{5000};  // "ack_wait": the dock's ACK or NACK of one packet
  ms handshake_push{5000};      // "handshake_push": room in the full handshake queue
  ms session_ack_wait{10000};   // "session_ack_wait": the dock's session ACK of one chunk
  ms mailbox_push{5000};        // "mailbox_push": room in the full session-ACK mailbox
  ms ready_pause{1000};         // "ready_pause": between two system-on-chip ready reads

  // The defaults with the overrides of `text`; every name or value it cannot use goes into
  // `ignored`.
  static timings parse(const std::string& text, std::vector<std::string>& ignored);
  static timings from_environment(std::vector<std::string>& ignored);
};

inline constexpr const char* timings_variable = "HVX_HID_LIBRARY_TIMINGS";

}  // namespace hvx::drosk
