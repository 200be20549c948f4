// The product packager as each device family holds it: the common box
// operations and one interface per family for its item records.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "agent/devices/framework/core/packager/item_entries.h"
#include "common/util/non_copyable.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

class base_packager : private hvx::util::non_copyable {
 public:
  virtual ~base_packager() = default;
  // Takes the item of that kind out of its box; one-item boxes go with it.
  virtual void remove_item(const std::string& id, int kind) = 0;
  virtual void announce_arrival(const std::string& id, int kind) = 0;
  // A Vortel item (kinds 7 to 12) went away while its box stays.
  virtual void announce_removal(const std::string& id, int kind) = 0;
  // Copies the description of an announced box; false leaves the output untouched.
  virtual bool describe(const std::string& id, int kind, hvx::protocol::devices::Device& out) = 0;
};

class camera_packager : public base_packager {
 public:
  virtual void add_camera_item(const std::string& id, const hvx::packager::camera_item_entry& entry) = 0;
  virtual void update_camera_item(const std::string& id, const hvx::packager::camera_item_entry& entry) = 0;
};

class vortelpp_packager : public base_packager {
 public:
  // Returns the id of the box the item went into, empty when it has none;
  // every later call about the item uses that id.
  virtual std::string add_vortelpp_item(const std::string& item_id, const hvx::packager::vortelpp_item_entry& entry) = 0;
  // For a secondary earbud read before its primary was boxed: waits until a box holds the
  // primary of that item id, `give_up` holds (asked between short waits, without the packager's
  // lock) or the time is up; true once that box stands.
  virtual bool wait_for_primary_box(const std::string& primary_id, std::chrono::milliseconds limit,
                                    const std::function<bool()>& give_up) = 0;
  virtual void update_vortelpp_item(const std::string& box_id, const hvx::packager::vortelpp_item_entry& entry) = 0;
  virtual void update_true_wireless_items(const std::string& box_id,
                                          const hvx::packager::true_wireless_update& update) = 0;
};

class drosk_packager : public base_packager {
 public:
  virtual void add_drosk_item(const std::string& id, const hvx::packager::drosk_item_entry& entry) = 0;
  virtual void update_drosk_item(const std::string& id, const hvx::packager::drosk_item_entry& entry) = 0;
};

class dongle_packager : public base_packager {
 public:
  virtual void add_dongle_item(const std::string& id, const hvx::packager::dongle_item_entry& entry) = 0;
  virtual void update_dongle_item(const std::string& id, const hvx::packager::dongle_item_entry& entry) = 0;
  virtual void add_vexo_dongle_item(const std::string& id, const hvx::packager::vexo_dongle_item_entry& entry) = 0;
  virtual void update_vexo_dongle_item(const std::string& id, const hvx::packager::vexo_dongle_item_entry& entry) = 0;
};

class vexo_packager : public base_packager {
 public:
  virtual void add_vexo_item(const std::string& id, const hvx::packager::vexo_item_entry& entry) = 0;
  virtual void update_vexo_item(const std::string& id, const hvx::packager::vexo_item_entry& entry) = 0;
};

}  // namespace hvx::devices
