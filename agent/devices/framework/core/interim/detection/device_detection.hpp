// Interim copy of the detection owner's interface (see records.hpp).
#pragma once

#include "detection/detection_config.hpp"

namespace device_detection {

class device_detection_base {
 public:
  virtual ~device_detection_base() = default;
};

}  // namespace device_detection
