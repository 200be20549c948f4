// A device's place behind the maker's docks, and the registry of top-level
// docks that names one primary dock per dock kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "detection/records.hpp"

namespace hvx::devices {

// The maker's USB vendor id and the product ids of the hub chips built into
// each dock kind: an ancestor with one of them is that dock's hub.
namespace dock_hubs {
inline constexpr std::int32_t maker_vendor_id = 0x2b9a;
inline constexpr std::int32_t vortel_dock_hub_ids[6] = {0x5401, 0x5402, 0x5403, 0x5411, 0x5412, 0x5413};
inline constexpr std::int32_t drosk_dock_hub_ids[6] = {0x6601, 0x6602, 0x6603, 0x6611, 0x6612, 0x6613};
}  // namespace dock_hubs

struct primary_hubs {
  std::string vortel_dock;  // kind 12
  std::string drosk_dock;   // kind 18
};

class device_topology {
 public:
  struct hub_info {
    std::string id;  // empty when not behind a dock
    int kind = 0;    // 0, 12 or 18
    bool operator==(const hub_info&) const = default;
  };

  // A device outside the USB tree: the given hub id, kind 0, no parents.
  explicit device_topology(std::string hub_id = {});
  // A USB device from its ancestors, nearest first. type is 12 or 18 for a
  // dock's own interface (its own two hub chips are then not counted), else 0.
  device_topology(const primary_hubs& primaries, const std::vector<device_detection::usb_parent>& ancestors, int type);

  // Takes the new id when the kind matches and the id differs.
  bool update_hub(const std::string& id, int kind);
  int hub_kind() const { return hub_.kind; }
  std::string hub_id() const { return hub_.id; }
  const hub_info& hub() const { return hub_; }
  int type() const { return type_; }
  const std::vector<device_detection::usb_parent>& parents() const { return parents_; }
  bool behind_dock() const { return hub_.kind == 12 || hub_.kind == 18; }

  // Whether an auxiliary chip (its USB ancestors nearest first and the names
  // of its firmware components) belongs to this Vortel dock.
  bool shares_dock_with(const std::vector<device_detection::usb_parent>& chip_ancestors,
                        const std::vector<std::string>& component_names) const;

 private:
  hub_info hub_;
  int type_ = 0;
  std::vector<device_detection::usb_parent> parents_;
};

// What the Vortel and receiver managers post to a worker for a device that
// arrives in its bootloader.
struct dfu_arrival_message : device_detection::hid_info {
  dfu_arrival_message(const device_detection::hid_info& hid, device_topology topology,
                      std::vector<device_detection::usb_parent> parents)
      : device_detection::hid_info(hid), topology(std::move(topology)), parents(std::move(parents)) {}
  dfu_arrival_message(const dfu_arrival_message&) = default;
  ~dfu_arrival_message() = default;

  device_topology topology;
  std::vector<device_detection::usb_parent> parents;  // the receiver manager's copy of the USB ancestors
};

class hub_registry {
 public:
  using hub_info = device_topology::hub_info;

  explicit hub_registry(std::function<void(const hub_info&)> on_primary_changed);

  // A dock's own HID interface arrived (kind 12 or 18); chained docks are not recorded.
  void on_hub_arrival(const std::string& id, const device_detection::hid_info& hid, const device_topology& topology,
                      int kind);
  void on_hub_removal(const hub_info& hub);
  devices::primary_hubs primary_hubs() const;
  std::string primary_hub(int kind) const;

 private:
  std::function<void(const hub_info&)> on_primary_changed_;
  std::vector<hub_info> hubs_;
};

}  // namespace hvx::devices
