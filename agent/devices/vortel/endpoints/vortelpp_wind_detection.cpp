/*
 * Reports whether the headset detects wind, read as one bit of its state bitmap. The constructor
 * looks up the position of the wind state in the identifier list and keeps it in wind_index_; the
 * GET handler and the event handler both pass that position to bool_state_at. If the lookup fails,
 * the object exists but serves nothing.
 */
#include "agent/devices/vortel/endpoints/vortelpp_wind_detection.h"

#include <algorithm>

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::util::BoolValue;

constexpr char malformed[] = "[vortelpp_wind_detection] malformed state\n";

}  // namespace

// Index 10, for example, lies in byte 1 at shift 7 - 2 = 5, so it needs a bitmap of at least two
// bytes; with one byte the result is nullopt.
std::optional<bool> bool_state_at(const std::vector<std::uint8_t>& bitmap, std::size_t index) {
  if (bitmap.size() <= index / 8) return std::nullopt;
  return ((bitmap[index / 8] >> (7 - index % 8)) & 1) != 0;
}

vortelpp_wind_detection::vortelpp_wind_detection(const std::string& id,
                                                 vortelpp::Feature0116iDeviceBoolState& feature,
                                                 hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(id, device, worker), feature_(feature) {
  std::vector<std::uint16_t> ids;
  if (!feature_.getInfo(ids)) return;  // the feature has said why
  const auto wind = std::find(ids.begin(), ids.end(), wind_state_id);
  if (wind == ids.end()) {
    hvx::util::log_error("[vortelpp_wind_detection] wind identifier not found\n");
    return;
  }
  // The position in the list, not the identifier, selects the bit: for the list 3, 7, 9 the wind
  // state is bit 1. It is set before subscribing because the event handler reads it.
  wind_index_ = static_cast<std::size_t>(wind - ids.begin());
  const auto route = path(vortel_endpoint_paths::wind_detected);
  add_get(route, bind(&vortelpp_wind_detection::wind_detected), nullptr);
  add_broadcast(route);
  feature_.subscribe([this](const std::vector<std::uint8_t>& states) { on_state_change(states); });
  subscribed_ = true;
}

vortelpp_wind_detection::~vortelpp_wind_detection() {
  // The constructor can return before subscribing, and then there is nothing to undo.
  if (subscribed_) feature_.unsubscribe();
}

// A failed read and a bitmap too short for the wind bit get different messages but the same
// INVALID_ARG.
vortelpp_wind_detection::status vortelpp_wind_detection::wind_detected(request_ptr request) {
  std::vector<std::uint8_t> states;
  if (!feature_.getState(states)) return request->complete(Result::INVALID_ARG, "getState failed");
  const auto wind = bool_state_at(states, wind_index_);
  if (!wind) {
    hvx::util::log_error("%s", malformed);
    return request->complete(Result::INVALID_ARG, "failed to decode state");
  }
  BoolValue value;
  value.set_value(*wind);
  return request->complete_success(value);
}

// The bitmap is copied into the posted action, which may run after the caller's vector is gone. A
// short bitmap is logged and yields no broadcast.
void vortelpp_wind_detection::on_state_change(const std::vector<std::uint8_t>& states) {
  post([this, states] {
    const auto wind = bool_state_at(states, wind_index_);
    if (!wind) {
      hvx::util::log_error("%s", malformed);
      return;
    }
    BoolValue value;
    value.set_value(*wind);
    hvx::router::broadcast(path(vortel_endpoint_paths::wind_detected), value);
  });
}

}  // namespace hvx::devices
