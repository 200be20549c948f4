// Earbud role switching and battery saver.
#include "agent/devices/vortel/protocol/earbud_features.h"

#include <string>
#include <utility>

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

Feature0614iTWBudsRoleSwitching::Feature0614iTWBudsRoleSwitching(IVppDevice& device, int index)
    : Feature(device, index),
      m_earbuds(device),
      m_loop(m_callback.mutex(), m_stop, "Feature0614iTWBudsRoleSwitching", "role-switch loop", "role switches") {
  std::lock_guard lock(m_callback.mutex());
  start_loop_locked();
}

void Feature0614iTWBudsRoleSwitching::start_loop_locked() { m_loop.start([this] { loop(); }); }

Feature0614iTWBudsRoleSwitching::~Feature0614iTWBudsRoleSwitching() {
  {
    std::lock_guard lock(m_callback.mutex());
    m_stop = true;
  }
  m_wakeup.notify_all();
  m_loop.join();
}

void Feature0614iTWBudsRoleSwitching::init() {
  std::lock_guard lock(m_callback.mutex());
  if (!setByte(2, 0x01)) vpp_log_error("[Vortel++][Feature0614iTWBudsRoleSwitching::init] Role switch: init failed\n");
  m_right_primary = m_earbuds.hardwareInfo().rightPrimary;
}

void Feature0614iTWBudsRoleSwitching::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  {
    std::lock_guard lock(m_callback.mutex());
    if (function != 0) {
      vpp_log_warn("[Vortel++][Feature0614iTWBudsRoleSwitching::onEvent] Role switch: unknown event [%d]\n", function);
      return;
    }
    if (payload.empty()) {
      vpp_log_error("[Vortel++][Feature0614iTWBudsRoleSwitching::onEvent] Role switch: no data\n");
      return;
    }
    const std::uint32_t right = payload[0] != 0 ? 1 : 0;
    if (right == m_right_primary) {
      vpp_log_info("[Vortel++][Feature0614iTWBudsRoleSwitching::onEvent] Role switch: unnecessary event [%d]\n",
                          payload[0]);
      return;
    }
    vpp_log_info("[Vortel++][Feature0614iTWBudsRoleSwitching::onEvent] Role switch: [%s] earbud becomes primary\n",
                        right ? "right" : "left");
    m_right_primary = right;
    m_switch_pending = true;
    start_loop_locked();
  }
  m_wakeup.notify_all();
}

void Feature0614iTWBudsRoleSwitching::loop() {
  for (;;) {
    {
      std::unique_lock lock(m_callback.mutex());
      m_wakeup.wait(lock, [this] { return m_stop || m_switch_pending; });
      if (m_stop) return;
      m_switch_pending = false;
    }
    // Reading both earbuds again takes several requests: the mutex stays free meanwhile.
    TwsInfo info;
    const bool read = m_earbuds.handleRoleSwitch(info);
    std::lock_guard lock(m_callback.mutex());
    if (read) m_callback.call(info);
  }
}

bool Feature0618iHeadsetBatterySaver::getEcoMode(std::uint8_t& mode, std::uint8_t& flags) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature0618iHeadsetBatterySaver] getEcoMode failure");
    return false;
  }
  if (answer.empty()) {
    vpp_log_error("[Feature0618iHeadsetBatterySaver] getEcoMode empty response");
    return false;
  }
  mode = answer[0];
  flags = answer.size() >= 2 ? answer[1] : 0;
  return true;
}

bool Feature0618iHeadsetBatterySaver::setEcoMode(std::uint8_t mode, std::uint8_t flags) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(1, {mode, flags}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature0618iHeadsetBatterySaver] setEcoMode failure");
    return false;
  }
  return true;
}

void Feature0618iHeadsetBatterySaver::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callback.mutex());
  if (function != 0) return;
  if (payload.empty()) {
    vpp_log_error("[Feature0618iHeadsetBatterySaver] EcoModeChange no payload");
    return;
  }
  m_callback.call(payload[0], payload.size() >= 2 ? payload[1] : std::uint8_t{0});
}

}  // namespace vortelpp
