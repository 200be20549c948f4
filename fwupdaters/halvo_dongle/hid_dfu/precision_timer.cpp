#include "fwupdaters/halvo_dongle/hid_dfu/precision_timer.h"

#include <thread>

namespace bk {

PrecisionTimer::PrecisionTimer() : m_start(std::chrono::steady_clock::now()) {}

void PrecisionTimer::restart() { m_start = std::chrono::steady_clock::now(); }

double PrecisionTimer::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void PrecisionTimer::sleep(double seconds) {
  if (!(seconds > 0)) return;
  const PrecisionTimer timer;
  // Sleeps can end early; go on until the whole span has passed.
  for (double left = seconds; left > 0; left = seconds - timer.elapsed())
    std::this_thread::sleep_for(std::chrono::duration<double>(left < 900 ? left : 900));
}

}  // namespace bk
