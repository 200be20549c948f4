// What every Vortel manager, worker and device is built from: the device framework's shared
// services, the family's catalog, the factories of the other subsystems' parts and the waits of
// an arrival.
#pragma once

#include <chrono>

#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/observers.h"
#include "agent/devices/framework/core/packager/base_packager.h"
#include "agent/devices/framework/core/provisioning.h"
#include "agent/devices/vortel/vortelpp_components.h"
#include "agent/updates/fw_controller.h"
#include "common/ipc/protobuf_responder.h"

namespace hvx::devices {

class fw_update_setup;
class vortelpp_catalog;

// The waits of an arrival. The defaults are the family's; tests shorten them.
struct vortelpp_timing {
  std::chrono::milliseconds transport_period{1000};  // between tries to open the transport
  int transport_attempts = 60;
  std::chrono::milliseconds check_step{300};  // attempt n waits n steps for the ping's answer
  int check_attempts = 7;
  std::chrono::milliseconds delayed_start{5000};  // arrivals known to come too early
  std::chrono::milliseconds silent_update_settle{10000};  // the silent update's second look
  // The longest a secondary earbud read before its primary was boxed waits for that box: the
  // primary reads a few more features after the bridge that brought the secondary, each of
  // which may wait out its 5 s. A primary that goes ends the wait sooner, through the removal
  // of the peripherals of its bridge.
  std::chrono::milliseconds primary_box_wait{30000};
};

// The feature flags that shorten the waits (whole milliseconds), read when the manager is made.
namespace vortelpp_timing_flags {
inline constexpr const char* transport_period = "vortel_transport_period_ms";
inline constexpr const char* check_step = "vortel_check_step_ms";
inline constexpr const char* delayed_start = "vortel_delayed_start_ms";
inline constexpr const char* silent_update_settle = "vortel_silent_update_settle_ms";
}  // namespace vortelpp_timing_flags
vortelpp_timing vortelpp_timing_from_features();

struct vortel_family_options {
  fw_controller_factory make_fw_controller;          // none: no firmware controller
  vortel_endpoint_factory make_endpoint;             // none: no feature endpoints
  vortel_audio_factory audio;                        // none: announced without audio components
  vortel_version_query_factory make_version_query;  // none: the monitor chip's version stays unread
};

struct vortelpp_services {
  const vortelpp_catalog& catalog;
  vortelpp_packager& packager;
  provisioning_status_provider_interface& provider;
  hub_registry& hubs;
  hvx::router::protobuf_linker& linker;
  fw_update_setup* fw_setup;  // null where the program has no update subsystem
  bridge_observer& bridges;   // hears of the peripherals accepted behind a bridge
  vortel_family_options options;
  vortelpp_timing timing;
  vortel_eq_presets* presets = nullptr;  // the manager's, when the audio side makes one
};

}  // namespace hvx::devices
