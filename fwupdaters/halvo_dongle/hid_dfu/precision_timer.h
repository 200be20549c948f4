// A monotonic stopwatch for the DFU engine's waits.
#pragma once

#include <chrono>

namespace bk {

class PrecisionTimer {
 public:
  // Starts now.
  PrecisionTimer();
  void restart();
  // Seconds since the start.
  double elapsed() const;
  // Returns once `seconds` have passed since the call.
  static void sleep(double seconds);

 private:
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace bk
