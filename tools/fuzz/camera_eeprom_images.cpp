// A webcam EEPROM image in S-record form as CameraFwUpdater reads it before an update: the
// lines, the records with their checksums, the blocks and the bytes they place.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fwupdaters/rerazu/eeprom_update_task.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::rerazu_updater::logger::set_max_log_level(hvx::rerazu_updater::logger::error);
  hvx::rerazu_updater::video_eeprom_update_task task;
  if (!task.set_image(std::vector<std::uint8_t>(data, data + size))) return 0;
  if (task.parse_s19()) {
    std::uint8_t value = 0;
    task.read_image_byte(0x0000, value);
    task.read_image_byte(0x0121, value);
    task.count_image_bytes();
  }
  return 0;
}
