// The system microphones unmuted after a meeting microphone was toggled:
// the input mute of every capture device of the audio layer is cleared. The
// layer lists a sound server's sources without the outputs' monitors, so a
// monitor is never touched, nor is any output.
#include "plugins/integration/integration_manager.h"

#include "common/util/log.h"
#include "platform/audio/audio_system.hpp"

namespace hvx {

void mic_unmute() {
    namespace audio = hvx::platform::audio;
    auto system = audio::shared_audio_system();
    auto devices = system ? system->device_list() : std::nullopt;
    for (std::uint32_t id : devices.value_or(std::vector<std::uint32_t>{})) {
        auto const inputs = system->stream_count(id, true);
        if (!inputs || *inputs == 0) continue;
        // A device the layer lists but can no longer name has gone meanwhile.
        if (!system->device_uid(id)) {
            hvx::util::log_error("[mic_unmute] Failed to get object id\n");
            continue;
        }
        if (system->set_mute(id, audio::scope::input, false) != 0) {
            hvx::util::log_error("[mic_unmute] Failed to set property data for device with id: %d\n",
                                 static_cast<int>(id));
        }
    }
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("[mic_unmute] Mic unmuted\n");
}

}  // namespace hvx
