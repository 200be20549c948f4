// True-wireless earbuds that swap the primary role (0x0614), read again on a thread of the
// feature's own after each swap, and the headset's battery saver (0x0618).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/records.h"

namespace vortelpp {

class Feature0614iTWBudsRoleSwitching final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0614;

  // Starts the role-switch thread; failing to start it is the standard library's system error.
  Feature0614iTWBudsRoleSwitching(IVppDevice& device, int index);
  // Waits for a pass that runs; a switch still pending is dropped.
  ~Feature0614iTWBudsRoleSwitching() override;

  // Turns role-switch reports on and takes the primary side from the hardware information.
  void init() override;
  bool setRoleSwitch(std::uint8_t value) { return setByte(2, value); }
  void subscribe(std::function<void(const TwsInfo&)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  // Function 0: byte 0 is 0 when the left earbud becomes primary, else the right one.
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  void loop();
  // With the callback's mutex held: starts the loop unless it runs or the feature stops. A thread
  // the system refuses is asked for again on the timer (FeatureLoop); a role switch met
  // meanwhile waits for it.
  void start_loop_locked();

  IVppDevice& m_earbuds;
  // Its mutex also guards both flags and the primary side.
  GuardedCallback<const TwsInfo&> m_callback;
  bool m_switch_pending = false;
  bool m_stop = false;
  std::uint32_t m_right_primary = 0;
  std::condition_variable m_wakeup;
  FeatureLoop m_loop;
};

class Feature0618iHeadsetBatterySaver final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0618;
  using Feature::Feature;

  // A one-byte answer gives flags 0.
  bool getEcoMode(std::uint8_t& mode, std::uint8_t& flags);
  bool setEcoMode(std::uint8_t mode, std::uint8_t flags);
  void subscribe(std::function<void(std::uint8_t, std::uint8_t)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<std::uint8_t, std::uint8_t> m_callback;
};

}  // namespace vortelpp
