// The boxes of products made of exactly one item: a webcam, a Vexo device, a
// Vexo receiver and a Drosk dock. Each keeps the item's protocol description
// and announces it; webcam and Vexo boxes also keep a cloud-sync accessory.
// Boxes are used only under the product packager's mutex.
#pragma once

#include <optional>
#include <string>

#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/framework/core/provisioning.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/sync_accessory.pb.h"

namespace hvx::packager {

// One rendering of an item record.
struct box_rendering {
  hvx::protocol::devices::Device device;
  std::optional<hvx::protocol::sync_brakmor::Accessory> accessory;
};

class single_item_box {
 public:
  // Broadcasts the removal when announced.
  virtual ~single_item_box();
  single_item_box(const single_item_box&) = delete;
  single_item_box& operator=(const single_item_box&) = delete;

  void announce_arrival();
  // The description while announced, else nothing.
  std::optional<hvx::protocol::devices::Device> describe() const;
  // Boxes without an accessory give none.
  std::optional<accessory_record> make_accessory_record() const;
  const std::string& id() const { return id_; }
  bool announced() const { return announced_; }

 protected:
  // provider is null for boxes that keep no accessory; state_changed_on_arrival
  // makes the arrival also broadcast a change.
  single_item_box(std::string id, hvx::devices::provisioning_status_provider_interface* provider,
                  bool state_changed_on_arrival);
  // Replaces the rendering; broadcasts the change when announced.
  void replace(box_rendering rendering);
  void set_initial(box_rendering rendering);
  // Broadcasts the removal, reports it, and leaves the box unannounced and not ready.
  void withdraw();

 private:
  std::string id_;
  hvx::devices::provisioning_status_provider_interface* provider_;
  bool state_changed_on_arrival_;
  bool announced_ = false;
  box_rendering rendering_;
};

class camera_box : public single_item_box {
 public:
  camera_box(std::string id, const camera_item_entry& entry,
             hvx::devices::provisioning_status_provider_interface& provider);
  void update(const camera_item_entry& entry);
};

class vexo_box : public single_item_box {
 public:
  vexo_box(std::string id, const vexo_item_entry& entry, hvx::devices::provisioning_status_provider_interface& provider);
  void update(const vexo_item_entry& entry);
};

class vexo_dongle_box : public single_item_box {
 public:
  vexo_dongle_box(std::string id, const vexo_dongle_item_entry& entry);
  void update(const vexo_dongle_item_entry& entry);
};

class drosk_box : public single_item_box {
 public:
  drosk_box(std::string id, const drosk_item_entry& entry);
  void update(const drosk_item_entry& entry);
};

// The renderings, also for tests and for the families' own checks.
box_rendering render_camera(const std::string& id, const camera_item_entry& entry, bool announced);
box_rendering render_vexo(const std::string& id, const vexo_item_entry& entry, bool announced);
box_rendering render_vexo_dongle(const std::string& id, const vexo_dongle_item_entry& entry, bool announced);
box_rendering render_drosk(const std::string& id, const drosk_item_entry& entry, bool announced);

}  // namespace hvx::packager
