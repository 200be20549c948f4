// The box of one wired Vortel headset or Vortel dock, and the rendering of a
// Vortel item that the wireless audio box shares.
#pragma once

#include <string>

#include "agent/devices/framework/core/packager/single_item_boxes.h"

namespace hvx::packager {

class vortelpp_box : public single_item_box {
 public:
  vortelpp_box(std::string id, const vortelpp_item_entry& entry,
               hvx::devices::provisioning_status_provider_interface& provider);
  // Announces the removal when announced.
  ~vortelpp_box() override;
  void update(const vortelpp_item_entry& entry);
  // The item went away while its box stays: removal broadcast, box unannounced.
  void announce_removal();
};

box_rendering render_vortelpp(const std::string& id, const vortelpp_item_entry& entry, bool announced);

// The version, build-type and chip fields of a Vortel item's interface.
void add_chip_versions(const vortelpp_item_entry& entry, hvx::protocol::devices::DeviceInterface& interface);

}  // namespace hvx::packager
