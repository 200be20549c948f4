// The files of the protocol schema by their registered names, for tests that
// check every file is compiled in and registered.
#pragma once

#include <array>
#include <string_view>

namespace hvx::protocol::testing {

inline constexpr std::array<std::string_view, 18> schema_files = {
    "hvx/protocol/message.proto",        "hvx/protocol/util.proto",
    "hvx/protocol/devices.proto",        "hvx/protocol/application.proto",
    "hvx/protocol/settings.proto",       "hvx/protocol/updates.proto",
    "hvx/protocol/dfu.proto",            "hvx/protocol/diagnostics.proto",
    "hvx/protocol/sentry.proto",         "hvx/protocol/audio.proto",
    "hvx/protocol/wireless.proto",       "hvx/protocol/haptic.proto",
    "hvx/protocol/presentation.proto",   "hvx/protocol/glarion.proto",
    "hvx/protocol/sync_accessory.proto", "hvx/protocol/sync_policies.proto",
    "hvx/protocol/sync_brakmor.proto",   "hvx/protocol/device_monitor.proto",
};

}  // namespace hvx::protocol::testing
