// The phases that carry the upgrade itself: upgrade configuration (3), data transfer (4) and
// reboot (5).
#pragma once

#include <memory>

#include "phases.h"

namespace quenzal {

std::unique_ptr<gaia_phase> make_upgrade_configuration_phase(GaiaPhaseManager& manager);
std::unique_ptr<gaia_phase> make_data_transfer_phase(GaiaPhaseManager& manager);
std::unique_ptr<gaia_phase> make_reboot_phase(GaiaPhaseManager& manager);

// The data transfer's read of the image: a skip moves the position, never past the image's end.
struct image_reader {
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  void skip(std::uint64_t count) { position = count >= size - std::min(position, size) ? size : position + count; }
  // Copies the image bytes left, at most `chunk`, from `image`; the rest of `out` stays zero.
  std::size_t read(const std::uint8_t* image, std::size_t chunk, std::uint8_t* out);
  int percentage() const { return size ? static_cast<int>(position * 100 / size) : 100; }
};

}  // namespace quenzal
