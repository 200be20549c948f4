// Test support: what a capture layer's stream hands out, kept for the test: each frame (its
// buffer held until release_all), a copy of its bytes, the thread it came on, and the errors that
// ended the stream. The callbacks share the recorder, so that it outlives a stream a test fails
// to stop.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/video_device.hpp"

namespace hvx::testing {

struct stream_recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<platform::capture::captured_frame> frames;
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<std::string> threads;
  std::vector<int> errors;

  static platform::capture::video_device::frame_callback on_frame(const std::shared_ptr<stream_recorder>& self) {
    return [self](const platform::capture::captured_frame& f) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      f.buffer->lock_base_address(platform::pixel_buffer_lock_read_only);
      const auto* data = static_cast<const std::uint8_t*>(f.buffer->base_address());
      std::vector<std::uint8_t> copy(data, data + f.buffer->data_size());
      f.buffer->unlock_base_address(platform::pixel_buffer_lock_read_only);
      f.buffer->retain();
      std::lock_guard lock(self->mutex);
      self->frames.push_back(f);
      self->bytes.push_back(std::move(copy));
      self->threads.push_back(name);
      self->cv.notify_all();
    };
  }
  static platform::capture::video_device::error_callback on_error(const std::shared_ptr<stream_recorder>& self) {
    return [self](int e) {
      std::lock_guard lock(self->mutex);
      self->errors.push_back(e);
      self->cv.notify_all();
    };
  }
  template <typename Condition>
  bool wait(Condition condition) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), condition);
  }
  // Gives every buffer held back.
  void release_all() {
    std::lock_guard lock(mutex);
    for (auto& f : frames) {
      if (f.buffer) f.buffer->release();
      f.buffer = nullptr;
    }
  }
  ~stream_recorder() { release_all(); }
};

}  // namespace hvx::testing
