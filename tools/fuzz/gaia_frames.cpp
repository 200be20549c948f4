// Reads from a Quenzal headset as the library's receive side takes them apart: where the GAIA
// bytes of a read start (behind a 13 A0 packet or not, from a dongle report or an RFCOMM read),
// the walk over the frames of the read, and the version line the handlers read at fixed offsets
// of each frame, inside a buffer laid out as the transport's (the bytes read, then a zeroed
// margin); and the dongle's output reports of a frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "gaia_frame.h"
#include "phases.h"
#include "quenzal/quenzal_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  while (!in.empty()) {
    const bool dongle = in.flag();
    auto read = in.chunk();
    std::vector<std::uint8_t> buffer;
    if (dongle) {
      // A report of at most 41 bytes: the GAIA bytes from its offset 3.
      if (read.size() > 41) read.resize(41);
      if (read.size() < 8) continue;
      buffer.assign(read.begin() + 3, read.end());
    } else {
      if (read.size() > 50) read.resize(50);
      buffer = read;
    }
    const std::size_t held = buffer.size();
    buffer.resize(held + 64, 0);
    int vortel_length = 0;
    const std::size_t begin = quenzal::gaia::gaia_start(buffer.data(), held, dongle, &vortel_length);
    if (begin == quenzal::gaia::npos) continue;
    const int count = dongle ? static_cast<int>(read.size()) : static_cast<int>(held);
    for (const auto& step : quenzal::gaia::walk_frames(buffer.data(), begin, held, quenzal::ids::gaia_vendor_id)) {
      if (step.what != quenzal::gaia::walk_step::action::frame) continue;
      (void)quenzal::version_line(buffer.data() + step.offset, count);
    }
    const auto reports = quenzal::gaia::dongle_reports(read.data(), read.size());
    (void)reports;
  }
  return 0;
}
