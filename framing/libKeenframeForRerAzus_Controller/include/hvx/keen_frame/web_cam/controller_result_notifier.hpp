// The callbacks through which the framing controller, its crop handler and navigator, the
// controller service and the camera device report results to whoever built the service.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "hvx/cv/geometry.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"
#include "hvx/keen_frame/web_cam/head_detector.hpp"
#include "hvx/keen_frame/web_cam/heads.hpp"

namespace hvx::keen_frame::web_cam {

struct ControllerResultNotifier {
  std::function<void(const HeadsDetection&, const std::optional<Rect>& crop_context, const image::Frame& heatmap)>
      on_heads_detection;
  std::function<void(Rect)> on_crop_changed;
  std::function<void(Rect)> on_ideal_crop;
  std::function<void(const HeadsTrackingHistory&, const std::optional<Rect>& crop_context)> on_tracking_history;
  std::function<void(RacersScores)> on_racers_scores;
  std::function<void(config::AutoCropState)> on_auto_crop_state;
  std::function<void(Size)> on_resolution_changed;
  std::function<void(std::string_view)> on_hid_error;
  // Called without a test: whoever builds a service sets it.
  std::function<void()> on_service_error;
};

}  // namespace hvx::keen_frame::web_cam
