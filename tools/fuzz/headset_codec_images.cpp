// A wired headset's codec image as the updater reads it before it touches the device: the image
// record (`FwInitFromBuffer`), its IC type and USB identity, and the DSP image's identification
// text from byte 40 (`dsp_identification`) at the offsets the facade and a fuzzed one read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fwupdaters/headset_cable/codec/fw_image.h"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rvc::FwInfo record;
  rvc::FwInitFromBuffer(&record, data, static_cast<std::int32_t>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
  rvc::FwGetICType(&record);
  rvc::Fw_GetVidPid(&record);
  const std::vector<std::uint8_t> bytes(data, data + size);
  rvc::dsp_identification(bytes, 40);
  if (size > 0) rvc::dsp_identification(bytes, data[0]);
  if (size >= 8) rvc::format_version_block(data);
  return 0;
}
