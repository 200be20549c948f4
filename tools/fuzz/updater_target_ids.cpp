// The target ids the updater programs are given on their command line: the first byte picks the
// grammar (the shared "vvvv_pppp_serial" id, which libHidDfu also reads; VortelUpdater's
// feature id with its identifier and bridge; VexoUpdater's receiver slot and paired ids;
// HalvoDongleUpdater's id with its action and its hexadecimal fields; CameraFwUpdater's
// serial and component; ZubrikRealtekUpdater's dock and component), the rest is the text.
// A refused id is an answer, never a crash; HalvoDongleUpdater refuses with
// std::invalid_argument, which its adapter shows.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "fwupdaters/common/device_id.h"
#include "fwupdaters/halvo_dongle/target.h"
#include "fwupdaters/rerazu/target.h"
#include "fwupdaters/vexo/target.h"
#include "fwupdaters/vortel/adapter.h"
#include "fwupdaters/zubrik/fw_validation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parsers say on standard output why they refuse.
  std::cout.setstate(std::ios::badbit);
  std::cerr.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  const std::uint8_t pick = in.byte();
  const std::string text = in.rest_text();
  switch (pick % 6) {
    case 0: {
      unsigned short vid = 0, pid = 0;
      std::string serial;
      if (util::parse_device_id(text, vid, pid, serial) && serial.size() > 128) __builtin_trap();
      break;
    }
    case 1: {
      const auto info = hvx::parse_target_id(text);
      if (info && info->identifier.size() + info->bridge.size() > text.size()) __builtin_trap();
      break;
    }
    case 2: {
      hvx::vexo_updater::target_id target;
      if (hvx::vexo_updater::parse_target_id(text, target) && target.device_index > 10) __builtin_trap();
      util::is_dongle_identifier(target.vid, target.pid, target.identifier);
      break;
    }
    case 3: {
      std::uint16_t vendor = 0, product = 0;
      std::string id, action;
      try {
        hvx::parse_hvx_device_target_id(text, vendor, product, id, action);
        hvx::usage_of(vendor, product);
      } catch (const std::invalid_argument&) {
      }
      const int value = hvx::parse_hex_id_to_ushort(text.c_str());
      if (value < -1 || value > 0xFFFF) __builtin_trap();
      break;
    }
    case 4: {
      hvx::rerazu_updater::update_info info;
      std::string error;
      hvx::rerazu_updater::parse_target(text, info, error);
      break;
    }
    case 5: {
      hvx::zubrik::fw_validation::target_component component{};
      hvx::zubrik::fw_validation::validate_target_id(text, component);
      break;
    }
  }
  return 0;
}
