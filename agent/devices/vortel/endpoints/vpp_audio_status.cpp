/*
 * Answers which Bluetooth host has the headset's audio and announces changes of it. Both paths
 * build their message with active_device, so a GET reply and a broadcast have the same form, but
 * they use two different routes. The GET asks the feature afresh, while a change is broadcast from
 * the values handed in, with no cached state between them.
 */
#include "agent/devices/vortel/endpoints/vpp_audio_status.h"

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::wireless::AudioActiveDevice;
namespace paths = vortel_endpoint_paths;

// The state byte goes into status as it came, with no mapping or range check.
AudioActiveDevice active_device(const hardware_device::BluetoothAddress& address, std::uint8_t state) {
  AudioActiveDevice out;
  out.set_bt_address(address.to_string());
  out.set_status(state);
  return out;
}

}  // namespace

// The GET handler uses feature without a null test, so it must not be null.
vpp_audio_status::vpp_audio_status(std::string id, vortelpp::Feature0501iHeadsetBtConnInfo* feature,
                                   hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker), feature_(feature) {
  add_get(path(paths::audio_active_device), bind(&vpp_audio_status::get_audio_active_device), nullptr);
  add_broadcast(path(paths::audio_changed));
}

vpp_audio_status::status vpp_audio_status::get_audio_active_device(request_ptr request) {
  hardware_device::BluetoothAddress address;
  std::uint8_t state = 0;
  if (!feature_->getActiveAudioDevice(address, state)) {
    // The address in this text is a default-constructed one, not one read from the headset.
    return request->complete(Result::INVALID_ARG,
                             "Unable to get audio active device, BT addr: " +
                                 hardware_device::BluetoothAddress().to_string());
  }
  return request->complete_success(active_device(address, state));
}

void vpp_audio_status::on_audio_change(const hardware_device::BluetoothAddress& address, std::uint8_t state) {
  hvx::util::log_info("Audio change event: %s, status: %d\n", address.to_string().c_str(), state);
  hvx::router::broadcast(path(paths::audio_changed), active_device(address, state));
}

}  // namespace hvx::devices
