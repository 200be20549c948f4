// The pauses of the light responders: the retry of a verified write, the settling time after
// a write, the reload of a value another host changed and the wait for a clamp event. The
// defaults are the device's; tests give shorter ones.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "agent/devices/framework/core/action_repeater.h"

namespace hvx::devices {

struct light_timing {
  std::chrono::milliseconds retry{200};   // before each later attempt of a verified write
  std::chrono::milliseconds settle{200};  // after a write, before it is read back
  std::chrono::milliseconds reload{200};  // the period of a reload after another host's change
  int reload_attempts = 5;
  std::chrono::milliseconds clamp_wait{100};
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// A reload after another host's change replaces the one still running. Its first attempt
// never reads, so that the device is asked one period after the notice.
inline void restart_reload(std::unique_ptr<action_repeater>& slot, action_fifo& worker, const light_timing& timing,
                           std::function<bool(int)> reload) {
  slot.reset();
  slot = std::make_unique<action_repeater>(
      worker, timing.reload, timing.reload_attempts,
      [reload = std::move(reload)](int attempt) { return attempt > 1 && reload(attempt); }, nullptr, nullptr);
}

}  // namespace hvx::devices
