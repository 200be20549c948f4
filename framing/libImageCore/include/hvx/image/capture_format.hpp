// What a frame source delivers: colour format and size. The video library's captures and the
// frame getters of the image library share this record.
#pragma once

#include "hvx/cv/geometry.hpp"
#include "hvx/image/color_format.hpp"

namespace hvx::video {

struct CaptureFormat {
  image::ColorFormat color_format = image::ColorFormat::Invalid;
  Size size;
  friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

}  // namespace hvx::video
