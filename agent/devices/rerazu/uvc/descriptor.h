// Reading a camera's class-specific video-control descriptors into the ids and control
// bitmaps of its camera terminal, processing unit and extension units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "uvc/guid.h"

namespace hvx::devices::uvc {

struct topology_info {
  struct extension_unit_entry {
    std::uint8_t unit_id = 255;
    std::uint32_t control_bits = 0xFFFFFFFF;
  };
  std::map<util::guid, extension_unit_entry> extension_units;
  std::uint8_t camera_terminal_id = 255;
  std::uint32_t camera_terminal_caps = 0xFFFFFFFF;
  std::uint8_t processing_unit_id = 255;
  std::uint32_t processing_unit_caps = 0xFFFFFFFF;
};

namespace descriptor {

// Reads one class-specific VC descriptor, of which `available` bytes lie inside the
// descriptor block, and returns its bLength. Nothing past min(bLength, available) is
// read; a descriptor too short for the fields it must carry, counting the bitmap bytes its
// own bControlSize declares, is logged and skipped.
// Returns 0 when the descriptor cannot be stepped over (its bLength reaches past the block).
std::uint8_t parse_control_interface(std::uint8_t const* descriptor, std::size_t available, topology_info& out);

// Walks a whole configuration descriptor, one topology per video function (iFunction).
void parse_configuration_descriptor(std::uint8_t const* data, std::size_t length,
                                    std::map<std::uint8_t, topology_info>& out);

// Hands every class-specific descriptor of a video-control interface's descriptor block
// (what follows the interface descriptor up to the next interface) to
// parse_control_interface. Stops with an error line at a descriptor that lies.
void parse_control_block(std::uint8_t const* data, std::size_t length, topology_info& out);

}  // namespace descriptor
}  // namespace hvx::devices::uvc
