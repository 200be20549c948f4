// A hub, billboard or PD firmware image as the hub bridge library reads it before an update:
// the record with its tail block, detail strings and container id (`FwInitFromBuffer`), the
// dual-bank mark, the hub image's version (`hub_bin_version`) and the PD image's
// vendor-configuration tag (`Flash_GetVendorConfigAddr`).
#include <cstddef>
#include <cstdint>

#include "fw_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bool require_tail : {false, true}) {
    rts::bridge::FwImageInfo record;
    record.find_tail = require_tail;
    rts::bridge::FwInitFromBuffer(record, require_tail, data, static_cast<long long>(size));
  }
  rts::bridge::RtsFun_BinIsDualBank(data, size);
  rts::bridge::hub_bin_version(data, size);
  rts::bridge::Flash_GetVendorConfigAddr(data, size);
  return 0;
}
