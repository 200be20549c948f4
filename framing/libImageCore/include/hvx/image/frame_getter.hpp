// Pull-style frame sources: start one for a format and size, ask it for the current frame when
// ready for one, stop it. The base keeps the running state and refuses calls in the wrong state
// with std::logic_error; sources implement the Do hooks.
#pragma once

#include <vector>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/capture_format.hpp"
#include "hvx/image/color_format.hpp"
#include "hvx/image/frame.hpp"

namespace hvx::image {

class HVX_API IOnDemandFrameGetter {
 public:
  virtual ~IOnDemandFrameGetter();
  virtual void SetFPSHint(float fps) = 0;
  virtual void Start(ColorFormat format, const Size& size) = 0;
  virtual bool GetCurrentFrame(AllocatableFrame& frame) = 0;
  virtual void Stop() = 0;
  virtual bool IsStarted() const = 0;
  virtual video::CaptureFormat GetActiveConfig() const = 0;
  virtual void DoGetSupportedColorFormats(std::vector<ColorFormat>& formats) const = 0;
  virtual void DoGetSupportedResolutions(std::vector<Size>& sizes, ColorFormat format) const = 0;
  virtual void VTableAncor();
};

class HVX_API OnDemandFrameGetterBase : public IOnDemandFrameGetter {
 public:
  ~OnDemandFrameGetterBase() override;
  void SetFPSHint(float fps) override;
  void Start(ColorFormat format, const Size& size) override;
  bool GetCurrentFrame(AllocatableFrame& frame) override;
  void Stop() override;
  bool IsStarted() const override;
  video::CaptureFormat GetActiveConfig() const override;

 protected:
  virtual void DoSetFPSHint(float fps) = 0;
  // True when the source now runs.
  virtual bool DoStart(ColorFormat format, const Size& size) = 0;
  // The started format and size; sources report what they really deliver.
  virtual video::CaptureFormat DoGetActiveConfig() const;
  virtual bool DoGetCurrentFrame(AllocatableFrame& frame) = 0;
  virtual void DoStop() = 0;

  ColorFormat started_color_format() const { return started_color_format_; }
  const Size& started_size() const { return started_size_; }

 private:
  ColorFormat started_color_format_ = ColorFormat::Invalid;
  Size started_size_;
  bool started_ = false;
};

}  // namespace hvx::image
