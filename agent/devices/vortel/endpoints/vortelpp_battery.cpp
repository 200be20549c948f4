/*
 * Serves the battery level and the battery saver setting by asking the headset on each GET,
 * without keeping a copy of either. Changes reported by the headset take the other path: the
 * feature callback posts a task to the worker, which broadcasts the same message type that a GET
 * returns. Which routes exist is decided once, in the constructor, by the feature pointers that
 * are not null.
 */
#include "agent/devices/vortel/endpoints/vortelpp_battery.h"

#include <limits>

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "common/ipc/router.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::BatterySaver;
using hvx::protocol::wireless::BatterySimple;

BatterySimple to_message(const vortelpp::BatteryStatus& battery) {
  BatterySimple out;
  out.set_detailed_percentage(battery.detailedPercentage);
  out.set_user_percentage(battery.userPercentage);
  // Codes the headset may add later read as unknown.
  out.set_charging_status(battery.chargingStatus < BatterySimple::UNKNOWN
                              ? static_cast<BatterySimple::ChargingStatus>(battery.chargingStatus)
                              : BatterySimple::UNKNOWN);
  return out;
}

// Shared by the GET reply and the change broadcast, so both carry the same fields.
BatterySaver saver_message(unsigned mode, unsigned flags) {
  BatterySaver out;
  out.set_mode(mode);
  out.set_flags(flags);
  return out;
}

}  // namespace

vortelpp_battery::vortelpp_battery(vortelpp::Feature0104iBatterySOC* status,
                                   vortelpp::Feature0618iHeadsetBatterySaver* saver, std::string id,
                                   hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker), status_(status), saver_(saver) {
  // The handlers use their feature pointer without a null test. That holds because a route and its
  // callback are set up only inside the matching test here.
  if (status_) {
    const auto state = path(vortel_endpoint_paths::battery_state);
    add_get(state, bind(&vortelpp_battery::get_battery_state), nullptr);
    add_broadcast(state);
    status_->subscribe([this](vortelpp::BatteryStatus battery) { battery_status_changed(battery); });
  }
  if (saver_) {
    add_get_set_broadcast(path(vortel_endpoint_paths::battery_saver), bind(&vortelpp_battery::battery_saver),
                          payload<BatterySaver>());
    saver_->subscribe([this](std::uint8_t mode, std::uint8_t flags) { battery_saver_changed(mode, flags); });
  }
}

vortelpp_battery::~vortelpp_battery() {
  // The callbacks capture this, so they must be gone before the members and then the frame are
  // destroyed; a later one would post work for an object that no longer exists.
  if (status_) status_->unsubscribe();
  if (saver_) saver_->unsubscribe();
}

vortelpp_battery::status vortelpp_battery::get_battery_state(request_ptr request) {
  vortelpp::BatteryStatus battery;
  // A failed read is answered as FAULTED, so a default-filled status never reaches the client as a
  // real level.
  if (!status_->getBatteryStatus(battery)) return request->complete(Result::FAULTED, "Get battery status data failed");
  return request->complete_success(to_message(battery));
}

vortelpp_battery::status vortelpp_battery::battery_saver(request_ptr request) {
  // One handler serves both methods of the route; whatever is not a GET is treated as a SET below.
  if (request->is_get()) {
    std::uint8_t mode = 0;
    std::uint8_t flags = 0;
    if (!saver_->getEcoMode(mode, flags)) return request->complete(Result::FAULTED, "Get battery saver failed");
    return request->complete_success(saver_message(mode, flags));
  }
  BatterySaver wanted;
  // The headset keeps each value in one byte: a larger one would be cut to its low byte.
  constexpr auto byte = std::numeric_limits<std::uint8_t>::max();
  // Checked before anything is written: a mode of 255 passes, 256 is refused with INVALID_ARG, and
  // the headset keeps its old values.
  if (!request->get_payload(wanted) || wanted.mode() > byte || wanted.flags() > byte) {
    return request->complete(Result::INVALID_ARG, "Set battery saver wrong format");
  }
  if (!saver_->setEcoMode(static_cast<std::uint8_t>(wanted.mode()), static_cast<std::uint8_t>(wanted.flags()))) {
    return request->complete(Result::FAULTED, "Set battery saver failed");
  }
  // The reply repeats the requested values once the headset accepted them; they are not read back.
  return request->complete_success(wanted);
}

void vortelpp_battery::battery_status_changed(vortelpp::BatteryStatus battery) {
  // The status is captured by value because the task runs after the callback has returned.
  post([this, battery] { hvx::router::broadcast(path(vortel_endpoint_paths::battery_state), to_message(battery)); });
}

void vortelpp_battery::battery_saver_changed(unsigned char mode, unsigned char flags) {
  post([this, mode, flags] {
    hvx::router::broadcast(path(vortel_endpoint_paths::battery_saver), saver_message(mode, flags));
  });
}

}  // namespace hvx::devices
