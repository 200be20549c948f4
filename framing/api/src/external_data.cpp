/*
 * Passes camera data to a single registered callback, with one mutex guarding both its replacement
 * and its use.
 */
#include "hvx/keen_frame/external_data.hpp"

#include <utility>

#include "hvx/core/logger.hpp"

namespace hvx::keen_frame {

ExternalDataProducer::ExternalDataProducer() = default;
ExternalDataProducer::~ExternalDataProducer() = default;

void ExternalDataProducer::SetOnExternalCameraData(Callback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void ExternalDataProducer::SendExternalCameraData(std::string_view camera_id, std::span<const unsigned char> data) {
  std::lock_guard lock(mutex_);
  if (callback_) {
    // Runs with mutex_ held, so replacing the callback from another thread waits for a call in
    // progress.
    callback_(camera_id, data);
    return;
  }
  std::call_once(warned_, [&] { HVX_LOG_WARNING_FMT("ExternalDataProducer callback is not set. Camera ID: {}", camera_id); });
}

}  // namespace hvx::keen_frame
