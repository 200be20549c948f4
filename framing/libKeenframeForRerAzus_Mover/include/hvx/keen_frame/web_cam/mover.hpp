// What turns accepted crops into pictures: the animator that eases the crop towards a new one
// over time codes, the converter between crops and the camera's integer pan, tilt and zoom, and
// the cropper that cuts and scales YUV frames on the CPU.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>

#include "hvx/core/timecode.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"

namespace hvx::keen_frame::web_cam {

class Animator {
 public:
  virtual ~Animator();
  virtual void SetDesiredCrop(const Rect& crop, Timecode start, std::chrono::milliseconds duration) = 0;
  virtual void SetAnimationFinishedCallback(std::function<void()> callback) = 0;
  virtual Rect GetCrop(Timecode time) = 0;

  static std::unique_ptr<Animator> Create(const Rect& initial_crop);
};

class PTZCropConverter {
 public:
  PTZCropConverter(const Size& frame_size, const config::PTZConfig& config);
  // The crop the camera shows at that PTZ; {0, 0, 0, 0} for an invalid PTZ or an empty frame.
  Rect CalcCropRect(const PTZ& ptz) const;
  // The PTZ that shows the crop; zoom -1 for an empty crop or frame.
  PTZ CalcPTZ(const Rect& crop) const;
  const Size& fov_size() const { return fov_size_; }

 private:
  Size frame_size_;
  Size fov_size_;
  config::PTZConfig config_;
};

class YuvFrameCropper {
 public:
  virtual ~YuvFrameCropper();
  virtual std::span<const image::ColorFormat> SupportedColorFormats() const = 0;
  virtual bool IsColorFormatSupported(image::ColorFormat format) const = 0;
  // Allocates `out` in the source's format at `out_size`; its time point becomes now, its time
  // code the source's.
  virtual void CropAndScale(image::AllocatableFrame& out, const image::Frame& in, const Size& out_size,
                            const Rect& crop) = 0;
  // Into `out` at its own size and format (expected to be the source's); time stamps untouched.
  virtual void CropAndScale(image::Frame& out, const image::Frame& in, const Rect& crop) = 0;
};

class CpuYuvFrameCropper final : public YuvFrameCropper {
 public:
  std::span<const image::ColorFormat> SupportedColorFormats() const override;
  bool IsColorFormatSupported(image::ColorFormat format) const override;
  void CropAndScale(image::AllocatableFrame& out, const image::Frame& in, const Size& out_size,
                    const Rect& crop) override;
  void CropAndScale(image::Frame& out, const image::Frame& in, const Rect& crop) override;

 private:
  void Check(const image::Frame& in) const;
  void CropScaleAndConvert(image::Frame& out, const image::Frame& in, const Rect& crop);

  image::MemoryFrame cropped_;
  image::MemoryFrame scaled_;
};

}  // namespace hvx::keen_frame::web_cam
