// Keeps a multi-platform Vexo keyboard (feature 0x4531) on the key layout the user chose, for
// the host it served when the controller was made: the layout names a platform kind, the
// device's descriptors give that kind's platform index, and the controller writes it whenever
// the device or another program moves the host elsewhere, except after a change made on the
// keyboard itself. It listens only while a layout other than DISABLED is in force.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/devices/vexo/input_options/option_controller.h"
#include "agent/devices/vexo/protocol/keyboard_features.h"

namespace hvx::devices {

class layout_controller : public option_controller<vexo::Feature4531MultiPlatform> {
 public:
  // KeyboardOptions.Layout.
  static constexpr std::uint32_t disabled = 0, automatic = 1, windows = 2, mac = 3;

  layout_controller(std::shared_ptr<vexo::Feature4531MultiPlatform> feature, std::uint8_t host_index,
                    std::string device_id, action_fifo& worker);
  ~layout_controller() override;

  bool set_layout(std::uint32_t layout);
  bool get_layout(std::uint32_t& layout);
  // The device's current platform index for the host: the chosen one written when it differs.
  bool apply_platform(std::uint8_t current);

 private:
  void platform_change_event(const vexo::PlatformStatus& status);
  bool flush(int attempt) override;

  const std::uint8_t host_index_;
  std::uint8_t platform_index_ = 0;
  std::uint32_t layout_ = disabled;
};

// Null without the feature, or when the keyboard cannot detect its platform or be told one.
std::unique_ptr<layout_controller> make_layout_controller(vexo::IHidDevice& device, const std::string& device_id,
                                                          action_fifo& worker);

}  // namespace hvx::devices
