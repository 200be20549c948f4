#include "agent/devices/vortel/endpoints/vortelpp_ear_detection.h"

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"

namespace hvx::devices {

namespace {
using hvx::protocol::Result;
namespace paths = vortel_endpoint_paths;
}  // namespace

vortelpp_ear_detection::vortelpp_ear_detection(vortelpp::Feature0613iTWBudsInEarDetection* ear_detection,
                                               vortelpp::Feature060FiAutoCallAnswer* auto_answer,
                                               vortelpp::Feature0610iAutoMuteOnCall* auto_mute, std::string id,
                                               hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker),
      ear_detection_(ear_detection),
      auto_answer_(auto_answer),
      auto_mute_(auto_mute) {
  if (auto* f = ear_detection_) {
    const auto route = path(paths::ear_detection);
    add_byte_setting({route, [f](std::uint8_t& v) { return f->getInEarDetection(v); },
                      [f](std::uint8_t v) { return f->setInEarDetection(v); }, Result::FAULTED,
                      "getting ear detection failed", "wrong format of ear detection request", Result::INVALID_ARG,
                      "setting ear detection failed"});
    f->subscribe([this, route](std::uint8_t v) { feature_uint8_changed(route, v); });
  }
  if (auto* f = auto_answer_) {
    const auto route = path(paths::auto_answer);
    add_byte_setting({route, [f](std::uint8_t& v) { return f->getAutoCallAnswer(v); },
                      [f](std::uint8_t v) { return f->setAutoCallAnswer(v); }, Result::FAULTED,
                      "getting auto answer failed", "wrong format of auto answer request", Result::FAULTED,
                      "setting auto answer failed"});
    f->subscribe([this, route](std::uint8_t v) { feature_uint8_changed(route, v); });
  }
  if (auto* f = auto_mute_) {
    const auto route = path(paths::auto_mute);
    add_byte_setting({route, [f](std::uint8_t& v) { return f->getAutoMuteOnCall(v); },
                      [f](std::uint8_t v) { return f->setAutoMuteOnCall(v); }, Result::FAULTED,
                      "getting auto mute failed", "wrong format of auto mute request", Result::FAULTED,
                      "setting auto mute failed"});
    f->subscribe([this, route](std::uint8_t v) { feature_uint8_changed(route, v); });
  }
}

vortelpp_ear_detection::~vortelpp_ear_detection() {
  if (ear_detection_) ear_detection_->unsubscribe();
  if (auto_answer_) auto_answer_->unsubscribe();
  if (auto_mute_) auto_mute_->unsubscribe();
}

}  // namespace hvx::devices
