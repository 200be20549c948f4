// One equaliser setting as a headset and the preset store exchange it: the band values in the
// device's units and the device's preset mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hvx::audio {

struct eq_config {
  // The preset's name ("EQUALIZER_DEFAULT" ...); empty when read from a device.
  std::string name;
  // The band values, band 0 first.
  std::vector<float> values;
  // The device's preset mode; 255 is none.
  std::uint8_t mode = 255;
};

}  // namespace hvx::audio
