// Test support: a capture surface that keeps what a capture tells it (starts with their formats,
// copies of the frames, about-to-stops, stops), and waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "hvx/image/memory_frame.hpp"
#include "hvx/video/capture.hpp"

namespace hvx::uvc::testing {

class RecordingSurface : public video::CaptureSurface {
 public:
  void Start(const image::FrameFormat& format) override {
    std::lock_guard lock(mutex_);
    starts.push_back(format);
    cv_.notify_all();
  }
  void Present(const image::Frame& frame) override {
    std::lock_guard lock(mutex_);
    frames.emplace_back(frame);
    cv_.notify_all();
  }
  void AboutToStop() override {
    std::lock_guard lock(mutex_);
    ++about_to_stop;
    cv_.notify_all();
  }
  void Stop() override {
    std::lock_guard lock(mutex_);
    ++stops;
    cv_.notify_all();
  }

  // Waits until the condition on this surface holds (at most `limit`).
  template <typename Condition>
  bool Wait(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return condition(*this); });
  }
  std::size_t frame_count() {
    std::lock_guard lock(mutex_);
    return frames.size();
  }
  int about_to_stop_count() {
    std::lock_guard lock(mutex_);
    return about_to_stop;
  }

  std::vector<image::FrameFormat> starts;
  std::vector<image::MemoryFrame> frames;
  int about_to_stop = 0;
  int stops = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace hvx::uvc::testing
