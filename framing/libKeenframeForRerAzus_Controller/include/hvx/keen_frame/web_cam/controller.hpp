// The facade of the framing pipeline: ordinary frames and snapshots in, head detection and head
// tracking on two workers, participants, navigator and animator on the event loop, and the crop
// for any time code out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>

#include "hvx/detect/engines.hpp"
#include "hvx/image/color_format.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"
#include "hvx/keen_frame/web_cam/controller_result_notifier.hpp"
#include "hvx/keen_frame/web_cam/event_loop.hpp"
#include "hvx/keen_frame/web_cam/frame_handling.hpp"

namespace hvx::keen_frame::web_cam {

class ControllerConfig : public CropConfig {
 public:
  virtual void SetInferenceTimeout(std::chrono::milliseconds timeout) = 0;
  virtual std::span<const image::ColorFormat> SupportedInputColorFormats() const = 0;
};

class Controller : public FrameWithContextConsumer, public SnapshotFrameConsumer {
 public:
  // Throws LogicErrorWithStackTrace "EventLoop must be started when the pipeline is started"
  // while the loop is not running.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual Rect ProcessFrame(const image::Frame& frame, const std::optional<Rect>& roi) = 0;
  // Waits for the event loop: never called on it.
  virtual Rect GetCrop(Timecode time) const = 0;
  virtual void OnPtzChange(bool moving) = 0;
  virtual ControllerConfig& GetControllerConfig() = 0;
  virtual const ControllerConfig& GetControllerConfig() const = 0;

  // The pipeline on the packaged head model of the settings' engine type. The notifier must
  // outlive the controller; its crop-changed and ideal-crop members are moved out.
  static std::unique_ptr<Controller> Create(const config::Settings& settings, EventLoop& loop,
                                            ControllerResultNotifier& notifier);
};

namespace details {
// The same pipeline on another heatmap engine (tests, benchmarks).
std::unique_ptr<Controller> CreateController(const config::Settings& settings, EventLoop& loop,
                                             ControllerResultNotifier& notifier,
                                             std::unique_ptr<detect::HeatmapEngine> head_engine);
// What the tracker worker holds queued: re-seeds, resets, and whether a task waits on the loop.
struct TrackerQueue {
  std::size_t reseeds = 0;
  std::size_t resets = 0;
  std::size_t total = 0;
  bool waiting_on_loop = false;
};
TrackerQueue InspectTrackerQueue(const Controller& controller);
}  // namespace details

}  // namespace hvx::keen_frame::web_cam
