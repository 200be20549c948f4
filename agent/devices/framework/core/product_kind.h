// Product kinds of the catalog rows (1 to 22) and what they mean: the protocol
// device type, the twin kind, the category texts, and the portfolio of
// supported product names per category.
#pragma once

#include <set>
#include <string>

#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

using product_kind = int;

namespace kinds {
inline constexpr product_kind camera = 1;
inline constexpr product_kind camera_update = 2;
inline constexpr product_kind headset_receiver = 3;
inline constexpr product_kind headset_receiver_update = 4;
inline constexpr product_kind vexo_receiver = 5;
inline constexpr product_kind vexo_receiver_update = 6;
inline constexpr product_kind vortel_headset = 7;
inline constexpr product_kind vortel_headset_update = 8;
inline constexpr product_kind primary_earbud = 9;
inline constexpr product_kind primary_earbud_alternate = 10;
inline constexpr product_kind secondary_earbud = 11;
inline constexpr product_kind vortel_dock = 12;
inline constexpr product_kind mouse = 13;
inline constexpr product_kind mouse_update = 14;
inline constexpr product_kind keyboard = 15;
inline constexpr product_kind trackball = 16;
inline constexpr product_kind touchpad = 17;
inline constexpr product_kind drosk_dock = 18;
inline constexpr product_kind streaming_light = 19;
inline constexpr product_kind streaming_light_update = 20;
inline constexpr product_kind no_product = 21;
inline constexpr product_kind presenter = 22;
inline constexpr product_kind first = 1;
inline constexpr product_kind last = 22;
}  // namespace kinds

hvx::protocol::devices::Device::Type to_protocol_device_type(product_kind kind);
// The other kind of a product seen under two product ids; 0 when it has none.
product_kind twin_product_kind(product_kind kind);
bool is_headset_family_kind(product_kind kind);
// The category text of a protocol device type number for cloud-sync accessories.
std::string category_text(int device_type);

// Names of the supported products, per category, sorted and without duplicates.
class product_portfolio {
 public:
  void add(product_kind kind, const std::string& name, bool bridge_peripheral);
  hvx::protocol::devices::ProductPortfolio to_protocol() const;

 private:
  std::set<std::string> headsets_, webcams_, docks_, mice_, keyboards_, trackballs_, touchpads_,
      streaming_lights_, presenters_, bridge_peripherals_;
};

}  // namespace hvx::devices
