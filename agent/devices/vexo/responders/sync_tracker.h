// The agent-wide register of the Vexo lights whose RGB effects run together. The groups the
// user chose are kept in the global setting "rgb_effects_sync_settings" by the devices'
// settings keys; in memory each group has a leader (its first registered member) and
// followers. The tracker tells every registered device its membership, hands an effect set
// on one member to the others and the leader's effect-cycle timing to the followers. It talks
// to no device: everything it causes runs through the three callbacks each device gave,
// which are called with the tracker's lock held and must only post to their own worker.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

inline constexpr const char* rgb_sync_setting = "rgb_effects_sync_settings";

class sync_tracker {
 public:
  using sync_list = std::vector<std::pair<bool, std::string>>;  // (in this device's group, device id)
  using sync_callback = std::function<void(const sync_list& others, bool sync)>;
  using timepoint_callback = std::function<void(std::chrono::steady_clock::time_point start, std::chrono::milliseconds period)>;
  using effect_callback = std::function<void(const hvx::protocol::devices::RgbEffect& effect)>;

  // A device without an id, a serial number or any of the callbacks takes no part.
  void register_device(const std::string& id, const device_key& key, sync_callback on_sync,
                       timepoint_callback on_timepoint, effect_callback on_effect);
  // The stored groups stay: the device rejoins its group at its next registration.
  void unregister_device(const std::string& id);
  // The user's choice of devices to run in sync with this one, and the group's effect.
  void set_sync_devices(const std::string& id, const sync_list& devices, const hvx::protocol::devices::RgbEffect& effect);
  // A leader's cycle start and period, for its followers.
  void share_timepoint(const std::string& id, std::chrono::steady_clock::time_point start,
                       std::chrono::milliseconds period);
  // An effect of one member, for the others; it becomes the group's stored effect.
  void share_effect(const std::string& id, const hvx::protocol::devices::RgbEffect& effect);

 private:
  struct entry {
    device_key key;
    sync_callback on_sync;
    timepoint_callback on_timepoint;
    effect_callback on_effect;
  };
  struct found_group {
    hvx::protocol::devices::RgbEffect effect;
    std::vector<std::string> members;
  };

  // Everything below runs with the mutex held.
  void join_group(const std::string& id, const std::string& key_text, const effect_callback& on_effect);
  void leave_group(const std::string& id);
  void notify_sync(const std::vector<std::string>& list);
  device_key device_key_of(const std::string& id) const;
  bool find_group(const std::string& key_text, found_group& out) const;
  bool store_sync_groups(const std::string& own_text, const std::vector<std::pair<bool, std::string>>& requested,
                         const hvx::protocol::devices::RgbEffect& effect, std::vector<std::string>& members,
                         std::vector<std::string>& leavers);
  bool store_group_effect(const std::string& key_text, const hvx::protocol::devices::RgbEffect& effect);
  const entry* first_entry_with_key(const std::string& key_text, std::string& id) const;

  std::mutex mutex_;
  std::map<std::string, entry> entries_;
  std::map<std::string, std::vector<std::string>> groups_;  // leader id -> followers, in joining order
};

}  // namespace hvx::devices
