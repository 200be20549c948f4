// The RGB effect sync tracker.
#include "agent/devices/vexo/responders/sync_tracker.h"

#include <algorithm>

namespace hvx::devices {

using hvx::protocol::devices::RgbEffect;
using hvx::protocol::devices::RgbEffectsSyncSettings;

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A failed read counts as no groups; Clear drops whatever it may have left in the message.
RgbEffectsSyncSettings stored_groups() {
  RgbEffectsSyncSettings groups;
  if (!device_settings::get_global_message(rgb_sync_setting, groups)) groups.Clear();
  return groups;
}

}  // namespace

// An incomplete registration is ignored without a report. A repeated id replaces its key and
// callbacks. The callbacks run while mutex_ is held, here and in the other public calls, so a slow
// one holds up the whole tracker.
void sync_tracker::register_device(const std::string& id, const device_key& key, sync_callback on_sync,
                                   timepoint_callback on_timepoint, effect_callback on_effect) {
  if (id.empty() || key.serial.empty() || !on_sync || !on_timepoint || !on_effect) return;
  std::lock_guard held(mutex_);
  auto& e = entries_[id];
  e = entry{key, std::move(on_sync), std::move(on_timepoint), std::move(on_effect)};
  join_group(id, device_settings::make_key(key), e.on_effect);
}

void sync_tracker::unregister_device(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard held(mutex_);
  // The entry goes first, so the notification sent by leave_group neither reaches this device nor
  // lists it. The stored group stays untouched, which lets the device rejoin when it registers
  // again.
  entries_.erase(id);
  leave_group(id);
}

// An unknown id yields a default key. Callers test for an empty serial, which register_device
// never lets into entries_.
device_key sync_tracker::device_key_of(const std::string& id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() ? it->second.key : device_key{};
}

// Looks a key up in the stored groups and turns the group's keys into ids of registered devices.
// Keys of absent devices yield no id, so members can be shorter than the stored group.
bool sync_tracker::find_group(const std::string& key_text, found_group& out) const {
  if (key_text.empty()) return false;
  const auto groups = stored_groups();
  for (const auto& group : groups.sync_groups()) {
    const std::vector<std::string> keys(group.device_keys().begin(), group.device_keys().end());
    if (!contains(keys, key_text)) continue;
    out.effect = group.has_effect() ? group.effect() : RgbEffect();
    out.members.clear();
    for (const auto& text : keys) {
      for (const auto& [id, e] : entries_) {
        if (device_settings::make_key(e.key) == text) out.members.push_back(id);
      }
    }
    return true;
  }
  return false;
}

// Brings the live groups_ map, leader id to follower ids, in line with the stored group. The
// leader is set by arrival, not stored order: with A, B, C stored and B registering first, B leads
// with no followers, then A and C are appended to its list.
void sync_tracker::join_group(const std::string& id, const std::string& key_text, const effect_callback& on_effect) {
  if (id.empty() || key_text.empty() || !on_effect) return;
  found_group group;
  if (!find_group(key_text, group)) {
    notify_sync({});
    return;
  }
  on_effect(group.effect);
  bool followed = false;
  for (const auto& member : group.members) {
    auto leader = groups_.find(member);
    if (leader == groups_.end()) continue;
    // A device that already leads must not follow itself, and one that registers again must not be
    // listed twice.
    if (member != id && !contains(leader->second, id)) leader->second.push_back(id);
    followed = true;
    break;
  }
  // No member leads yet, so this device starts the live group with an empty follower list.
  if (!followed) groups_[id].clear();
  notify_sync(group.members);
}

// Changes only groups_, never the stored record. If A leads B and C and leaves, B takes over with
// C as follower; if C leaves instead, A keeps B.
void sync_tracker::leave_group(const std::string& id) {
  if (id.empty()) return;
  std::vector<std::string> list;
  if (auto leader = groups_.find(id); leader != groups_.end()) {
    // The followers are moved out before the erase, which would destroy them along with the
    // leader's entry.
    auto followers = std::move(leader->second);
    groups_.erase(leader);
    // The check also guards begin() + 1 below. A lone follower becomes a leader with no followers,
    // and its one-element list makes notify_sync report it as not synced.
    if (!followers.empty()) {
      groups_[followers.front()] = std::vector<std::string>(followers.begin() + 1, followers.end());
    }
    list = std::move(followers);
  } else {
    for (auto& [leader_id, followers] : groups_) {
      auto it = std::find(followers.begin(), followers.end(), id);
      if (it == followers.end()) continue;
      followers.erase(it);
      list.push_back(leader_id);
      list.insert(list.end(), followers.begin(), followers.end());
      break;
    }
  }
  notify_sync(list);
}

// Tells each registered device which of the others are in list, and whether it is synced itself.
// That needs at least two ids in list, since a device alone has no partner.
void sync_tracker::notify_sync(const std::vector<std::string>& list) {
  for (const auto& [id, e] : entries_) {
    if (!e.on_sync) continue;
    sync_list others;
    for (const auto& [other, unused] : entries_) {
      if (other != id) others.emplace_back(contains(list, other), other);
    }
    e.on_sync(others, contains(list, id) && list.size() > 1);
  }
}

// Returns a pointer into entries_, so it is good only while mutex_ is held and the entry remains.
const sync_tracker::entry* sync_tracker::first_entry_with_key(const std::string& key_text, std::string& id) const {
  for (const auto& [entry_id, e] : entries_) {
    if (device_settings::make_key(e.key) == key_text) {
      id = entry_id;
      return &e;
    }
  }
  return nullptr;
}

// Works on keys rather than ids because the stored groups outlive a registration. The store comes
// first: join_group reads the new group back from it, and if it fails the live groups stay as they
// were.
void sync_tracker::set_sync_devices(const std::string& id, const sync_list& devices, const RgbEffect& effect) {
  if (id.empty()) return;
  std::lock_guard held(mutex_);
  const device_key own = device_key_of(id);
  if (own.serial.empty()) return;
  const std::string own_text = device_settings::make_key(own);
  std::vector<std::pair<bool, std::string>> requested;
  for (const auto& [sync, other_id] : devices) {
    const device_key other = device_key_of(other_id);
    if (other.serial.empty()) continue;
    const std::string text = device_settings::make_key(other);
    // The caller is added by store_sync_groups itself. For a key named twice, the first sync flag
    // counts.
    if (text == own_text) continue;
    if (std::any_of(requested.begin(), requested.end(), [&](const auto& r) { return r.second == text; })) continue;
    requested.emplace_back(sync, text);
  }
  std::vector<std::string> members, leavers;
  if (!store_sync_groups(own_text, requested, effect, members, leavers)) return;
  // Old live memberships are dissolved before anyone joins; otherwise join_group could find a
  // member still leading its former group.
  for (const auto& text : leavers) {
    std::string leaver;
    if (first_entry_with_key(text, leaver)) leave_group(leaver);
  }
  for (const auto& text : members) {
    std::string member;
    if (const auto* e = first_entry_with_key(text, member)) join_group(member, text, e->on_effect);
  }
}

// Rebuilds the whole stored record. The caller and every requested device, whether sync is true or
// false, are taken out of their old groups; then the caller and those with true form a new one. If
// A names B true and C false, members becomes A, B.
bool sync_tracker::store_sync_groups(const std::string& own_text, const std::vector<std::pair<bool, std::string>>& requested,
                                     const RgbEffect& effect, std::vector<std::string>& members,
                                     std::vector<std::string>& leavers) {
  if (own_text.empty()) return false;
  const auto stored = stored_groups();
  RgbEffectsSyncSettings groups;
  const auto named = [&](const std::string& text) {
    return text == own_text ||
           std::any_of(requested.begin(), requested.end(), [&](const auto& r) { return r.second == text; });
  };
  for (const auto& group : stored.sync_groups()) {
    std::vector<std::string> kept;
    for (const auto& text : group.device_keys()) {
      if (named(text)) {
        leavers.push_back(text);
      } else {
        kept.push_back(text);
      }
    }
    if (kept.size() > 1) {
      auto* out = groups.add_sync_groups();
      *out->mutable_effect() = group.has_effect() ? group.effect() : RgbEffect();
      for (const auto& text : kept) out->add_device_keys(text);
    } else if (kept.size() == 1) {
      leavers.push_back(kept.front());
    }
  }
  std::vector<std::string> group{own_text};
  for (const auto& [sync, text] : requested) {
    if (sync && !text.empty()) group.push_back(text);
  }
  // With no partner asked for, no group is written and members stays empty, so naming all partners
  // with false dissolves the group.
  if (group.size() > 1) {
    auto* out = groups.add_sync_groups();
    *out->mutable_effect() = effect;
    for (const auto& text : group) out->add_device_keys(text);
    members = group;
  }
  return device_settings::set_global_message(rgb_sync_setting, groups);
}

// Only the leader's timepoint spreads. A follower's id is no key in groups_, so its call ends
// without effect.
void sync_tracker::share_timepoint(const std::string& id, std::chrono::steady_clock::time_point start,
                                   std::chrono::milliseconds period) {
  if (id.empty()) return;
  std::lock_guard held(mutex_);
  const auto leader = groups_.find(id);
  if (leader == groups_.end()) return;
  for (const auto& follower : leader->second) {
    if (auto it = entries_.find(follower); it != entries_.end()) it->second.on_timepoint(start, period);
  }
}

// Replaces the effect in the group that holds the key and writes the whole record back. Returns
// false when the key is in no group or the write fails.
bool sync_tracker::store_group_effect(const std::string& key_text, const RgbEffect& effect) {
  if (key_text.empty()) return false;
  auto groups = stored_groups();
  if (groups.sync_groups_size() == 0) return false;
  for (auto& group : *groups.mutable_sync_groups()) {
    const std::vector<std::string> keys(group.device_keys().begin(), group.device_keys().end());
    if (!contains(keys, key_text)) continue;
    *group.mutable_effect() = effect;
    return device_settings::set_global_message(rgb_sync_setting, groups);
  }
  return false;
}

void sync_tracker::share_effect(const std::string& id, const RgbEffect& effect) {
  if (id.empty()) return;
  std::lock_guard held(mutex_);
  const device_key own = device_key_of(id);
  if (own.serial.empty()) return;
  // The result is not checked: live members are told even when nothing was stored. Devices that
  // join later get the stored effect through join_group.
  store_group_effect(device_settings::make_key(own), effect);
  const auto tell = [&](const std::string& member) {
    if (auto it = entries_.find(member); it != entries_.end()) it->second.on_effect(effect);
  };
  if (const auto leader = groups_.find(id); leader != groups_.end()) {
    for (const auto& follower : leader->second) tell(follower);
    return;
  }
  // The sender is a follower, so the leader is told first and then the other followers. The sender
  // gets no callback for its own effect.
  for (const auto& [leader_id, followers] : groups_) {
    if (!contains(followers, id)) continue;
    tell(leader_id);
    for (const auto& follower : followers) {
      if (follower != id) tell(follower);
    }
    return;
  }
}

}  // namespace hvx::devices
