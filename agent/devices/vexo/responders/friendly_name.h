// The name of a Vexo device that the user may change: kept in the device through the
// friendly-name feature (0x0007) when it has one, else by the agent in the device's settings
// ("friendly_name_settings"). Every read or change is announced through the creator's callback.
#pragma once

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/protocol/shared_settings_features.h"
#include "agent/devices/vexo/responders/vexo_responder.h"

namespace hvx::devices {

namespace name_paths {
inline constexpr const char* name = "/devices/%s/name";
inline constexpr const char* max_length = "/devices/%s/name/maxlen";
inline constexpr const char* setting = "friendly_name_settings";
}  // namespace name_paths

class vexo_friendly_name : public vexo_responder {
 public:
  // Names of more bytes are refused when the agent keeps the name.
  static constexpr std::uint8_t stored_max_length = 31;

  vexo_friendly_name(std::shared_ptr<vexo::IHidDevice> device, device_key key, std::string default_name,
                     std::function<void()> on_name_changed, const hvx::router::protobuf_responder& parent,
                     action_fifo& worker);
  ~vexo_friendly_name() override;

  // Back to the default name.
  bool reset();

 private:
  request_status on_name(request_ptr request);
  request_status on_max_length(request_ptr request);
  bool get_name(std::string& name, std::uint8_t& max_length);
  bool set_name(const std::string& name);
  bool get_max_length(std::uint8_t& max_length);

  const device_key key_;
  const std::string default_name_;
  std::shared_ptr<vexo::IHidDevice> device_;
  std::shared_ptr<vexo::Feature0007DeviceFriendlyName> feature_;
  std::function<void()> on_name_changed_;
};

}  // namespace hvx::devices
