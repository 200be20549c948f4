// The personality registry.
#include "personality.hpp"

#include "personalities/tarsk_headset.hpp"

namespace hvx::emulator {

void personality_registry::add(const std::string& kind, const std::string& name, personality_factory factory) {
  m_factories[{kind, name}] = std::move(factory);
}

std::unique_ptr<personality> personality_registry::make(const std::string& kind, const std::string& name,
                                                        const nlohmann::json& entry) const {
  auto it = m_factories.find({kind, name});
  if (it == m_factories.end()) return nullptr;
  return it->second(entry);
}

bool personality_registry::has(const std::string& kind, const std::string& name) const {
  return m_factories.count({kind, name}) > 0;
}

void register_personalities(personality_registry& registry) {
  register_hid_generic(registry);
  register_usb_generic(registry);
  register_bluetooth_generic(registry);
  register_uvc_camera(registry);
  register_vexo_device(registry);
  register_drosk_dock(registry);
  register_vortel_device(registry);
  register_camera_stream(registry);
  register_vexo_receiver(registry);
  register_headset_receivers(registry);
  register_audio_device(registry);
  register_keenframe_camera(registry);
  register_rts_dock(registry);
  register_rts_camera_chip(registry);
  register_dfu_device(registry);
  register_quenzal_headset(registry);
  register_codec_bridge(registry);
  register_tarsk_headset(registry);
  // Audio devices have no protocol to answer: the bare personality serves them.
}

}  // namespace hvx::emulator
