// Product visibility.
#include "agent/devices/framework/core/nameplate.h"

#include "common/util/features.h"

namespace hvx::devices {

bool nameplate::is_listed() const { return visibility == listed; }

bool nameplate::is_enabled() const {
  if (visibility != hidden) return true;
  const auto* flags = hvx::features::instance();
  return flags != nullptr && flags->get_bool(hidden_products_flag, false);
}

bool is_device_enabled(const std::string& key) {
  const auto* flags = hvx::features::instance();
  return flags == nullptr || flags->get_bool(std::string("device_enabled.") + key, true);
}

}  // namespace hvx::devices
