// A camera's configuration descriptor with its class-specific video-control
// descriptors, as the camera hands it over.
#include <cstddef>
#include <cstdint>
#include <map>

#include "uvc/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::uint8_t, hvx::devices::uvc::topology_info> functions;
  hvx::devices::uvc::descriptor::parse_configuration_descriptor(data, size, functions);
  hvx::devices::uvc::topology_info block;
  hvx::devices::uvc::descriptor::parse_control_block(data, size, block);
  return 0;
}
