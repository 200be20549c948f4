// Product kinds, their protocol types and the supported-products portfolio.
#include "agent/devices/framework/core/product_kind.h"

namespace hvx::devices {

using hvx::protocol::devices::Device;

// Sorts product kinds through plain switches: into protocol device types, twin pairs and portfolio
// categories, each with a default for the kinds it does not list. The free functions keep no
// state; the portfolio gathers names in one set per category until to_protocol() copies them out.
// A new kind must be added to each switch that should know it, since a forgotten one falls
// silently to the default.
Device::Type to_protocol_device_type(product_kind kind) {
  switch (kind) {
    case 1: case 2: return Device::CAMERA;
    case 3: case 4: case 5: case 6: return Device::DONGLE;
    case 7: case 8: case 9: case 10: case 11: return Device::HEADSET;
    case 12: case 18: return Device::HUB;
    case 13: case 14: return Device::MOUSE;
    case 15: return Device::KEYBOARD;
    case 16: return Device::TRACKBALL;
    case 17: return Device::TOUCHPAD;
    case 19: case 20: return Device::STREAMING_LIGHT;
    case 22: return Device::PRESENTER;
    // Reached by kind 21 and by numbers outside 1 to 22.
    default: return Device::INVALID;
  }
}

// The pairs are written in both directions, so the twin of a twin is the kind itself: 7 gives 8
// and 8 gives 7. Kinds 9 and 10 are not a pair here and give 0, which is no valid kind.
product_kind twin_product_kind(product_kind kind) {
  switch (kind) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 4;
    case 4: return 3;
    case 5: return 6;
    case 6: return 5;
    case 7: return 8;
    case 8: return 7;
    case 13: return 14;
    case 14: return 13;
    case 19: return 20;
    case 20: return 19;
    default: return 0;
  }
}

// Narrower than the HEADSET device type: kinds 7 and 8 map to HEADSET but are not in this family.
bool is_headset_family_kind(product_kind kind) { return kind == 9 || kind == 10 || kind == 11; }

std::string category_text(int device_type) {
  switch (device_type) {
    case Device::KEYBOARD: return "Keyboard";
    case Device::MOUSE: return "Mouse";
    case Device::HEADSET: return "Headset";
    case Device::CAMERA: return "Rerazu";
    case Device::HUB: return "Dock";
    case Device::TRACKBALL: return "Trackball";
    case Device::TOUCHPAD: return "Touchpad";
    default: return "Unknown";
  }
}

// Only the first kind of a twin pair adds a name: 13 does, 14 does not.
void product_portfolio::add(product_kind kind, const std::string& name, bool bridge_peripheral) {
  switch (kind) {
    case 7: headsets_.insert(name); break;
    case 9:
    case 10:
      headsets_.insert(name);
      // The name then stands in both lists; the flag has no effect for other kinds.
      if (bridge_peripheral) bridge_peripherals_.insert(name);
      break;
    case 1: webcams_.insert(name); break;
    case 12:
    case 18: docks_.insert(name); break;
    case 13: mice_.insert(name); break;
    case 15: keyboards_.insert(name); break;
    case 16: trackballs_.insert(name); break;
    case 17: touchpads_.insert(name); break;
    case 19: streaming_lights_.insert(name); break;
    case 22: presenters_.insert(name); break;
    default: break;
  }
}

// The sets iterate in sorted order, so the message does not depend on the order of the add()
// calls.
hvx::protocol::devices::ProductPortfolio product_portfolio::to_protocol() const {
  hvx::protocol::devices::ProductPortfolio out;
  for (const auto& n : headsets_) out.add_headsets(n);
  for (const auto& n : webcams_) out.add_webcams(n);
  for (const auto& n : docks_) out.add_docks(n);
  for (const auto& n : bridge_peripherals_) out.add_bridge_peripherals(n);
  for (const auto& n : mice_) out.add_mouses(n);
  for (const auto& n : keyboards_) out.add_keyboards(n);
  for (const auto& n : trackballs_) out.add_trackballs(n);
  for (const auto& n : touchpads_) out.add_touchpads(n);
  for (const auto& n : streaming_lights_) out.add_streaming_lights(n);
  for (const auto& n : presenters_) out.add_presenters(n);
  return out;
}

}  // namespace hvx::devices
