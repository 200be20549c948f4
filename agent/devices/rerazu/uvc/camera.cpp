// Building a camera object and binding its units to the camera's descriptors.
#include "uvc/camera.h"

#include "uvc/descriptor.h"
#include "uvc/logging.h"

namespace hvx::devices::uvc {
namespace {
constexpr char category[] = "hvx.uvc.camera";

}  // namespace

camera::camera(std::unique_ptr<platform_impl> platform_object)
    : platform(std::move(platform_object)),
      device_information(*platform),
      videopipe(*platform),
      peripheral(*platform),
      app_settings(*platform),
      video_statistics(*platform),
      test_debug(*platform),
      ait_custom(*platform),
      microsoft("Microsoft", xu::unit_guids::microsoft),
      elgato(*platform),
      realtek(*platform),
      tevrin_camera(*platform),
      lenovo_smart(*platform),
      huddly_iq(*platform) {}

camera::~camera() = default;

void camera::bind_extension_units(topology_info const& topology) {
  xu::extension_unit* const groups[] = {&device_information, &videopipe,     &peripheral, &app_settings, &video_statistics,
                                        &test_debug,         &ait_custom,    &microsoft,  &elgato,       &realtek,
                                        &tevrin_camera,      &lenovo_smart,  &huddly_iq};
  for (xu::extension_unit* group : groups) {
    auto const found = topology.extension_units.find(group->guid);
    if (found == topology.extension_units.end()) continue;
    if (found->second.unit_id == 255) {
      UVC_LOG_DEBUG(category, "XU %s found in descriptor but no matching KS node", group->name.c_str());
      continue;
    }
    group->present = true;
    group->id = found->second.unit_id;
    group->parse_controls(found->second.control_bits);
    UVC_LOG_DEBUG(category, "Found XU: %s at %hhu, controls: 0x%08x", group->name.c_str(), group->id,
                  found->second.control_bits);
  }
}

bool camera::init(std::shared_ptr<native_handle> handle) {
  if (!platform->init(std::move(handle))) return false;
  topology_info topology;
  if (!platform->get_topology_info(topology)) return false;
  UVC_LOG_DEBUG(category, "Camera terminal at %hhu, caps: %08x", topology.camera_terminal_id,
                topology.camera_terminal_caps);
  UVC_LOG_DEBUG(category, "Processing unit at %hhu, caps: %08x", topology.processing_unit_id,
                topology.processing_unit_caps);
  if (!topology.extension_units.empty()) bind_extension_units(topology);

  auto const bind_standard = [](auto& standard_unit, std::uint8_t id, std::uint32_t caps, char const* missing) {
    if (id == 255) {
      UVC_LOG_ERROR(category, "%s", missing);
      return;
    }
    standard_unit.present = true;
    standard_unit.id = id;
    standard_unit.parse_caps(caps);
  };
  bind_standard(camera_terminal(), topology.camera_terminal_id, topology.camera_terminal_caps,
                "No camera terminal found");
  bind_standard(processing_unit(), topology.processing_unit_id, topology.processing_unit_caps,
                "No processing unit found");
  return true;
}

}  // namespace hvx::devices::uvc
