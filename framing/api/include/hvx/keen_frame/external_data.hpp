// Relays opaque data that a camera sends to whoever registered for it, one callback at a time.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "hvx/core/export.hpp"

namespace hvx::keen_frame {

class HVX_API ExternalDataProducer {
 public:
  using Callback = std::function<void(std::string_view camera_id, std::span<const unsigned char> data)>;

  ExternalDataProducer();
  virtual ~ExternalDataProducer();
  ExternalDataProducer(const ExternalDataProducer&) = delete;
  ExternalDataProducer& operator=(const ExternalDataProducer&) = delete;

  // Replaces the callback, waiting for a running call of the old one; an empty one clears it.
  void SetOnExternalCameraData(Callback callback);
  // Calls the callback on this thread with the producer's lock held, so the callback must not
  // call back into this producer. Without a callback the data are dropped, with one warning in
  // the producer's life. What the callback throws reaches the caller.
  void SendExternalCameraData(std::string_view camera_id, std::span<const unsigned char> data);

 private:
  std::once_flag warned_;
  std::mutex mutex_;
  Callback callback_;
};

}  // namespace hvx::keen_frame
