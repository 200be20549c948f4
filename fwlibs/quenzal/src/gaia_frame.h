// GAIA frames as the library sends them, the dongle's output reports that carry them, and the
// receive side's walk over one read: where the GAIA bytes start and which frames it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenzal::gaia {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t start_of_frame = 0xFF;
inline constexpr std::size_t header_size = 8;
inline constexpr std::size_t max_received_payload = 41;

enum class packet_type { command = 0, notification = 1, response = 2, error_response = 3 };

// The three kinds of frame the phases send: 0 the upgrade and configuration commands (version
// 4, vendor 0x001D), 1 the version request (version 1, vendor 0x000A, command 0x0300), 2 the
// maker's own commands (version 4, the maker's GAIA vendor id).
enum class frame_kind { standard = 0, legacy_version = 1, maker = 2 };

// Flags 0x02 and a two-byte length once the payload is longer than 255 bytes.
bytes build_frame(std::uint8_t version, std::uint16_t vendor, std::uint16_t command, const std::uint8_t* payload,
                  std::size_t length);
bytes build_frame(frame_kind kind, std::uint16_t command, const bytes& payload = {});

// (bit 0 of the high byte) x 2 + (bit 7 of the low byte).
packet_type type_of(std::uint16_t command_id);

// Dongle output reports of one frame: 27, frame bytes + 1, sequence, at most 124 frame bytes.
inline constexpr std::uint8_t dongle_report_id = 0x27;
inline constexpr std::size_t dongle_report_payload = 124;
std::vector<bytes> dongle_reports(const std::uint8_t* frame, std::size_t length);

// The 7-byte report by which the dongle says its earbuds are gone.
bool is_earbuds_gone_report(const std::uint8_t* report, std::size_t length);

// Where the GAIA bytes of a read start: at 0 for FF, after a "13 A0" packet (its 16-bit
// little-endian length at bytes 2-3, the frame at length + 5), else nowhere (npos). A start
// outside the bytes read is nowhere too. `vortel_length` receives the prefix's length.
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);
std::size_t gaia_start(const std::uint8_t* data, std::size_t count, bool dongle, int* vortel_length);

// One step of the walk over the frames of a read.
struct walk_step {
  enum class action {
    unknown_header,  // fewer than 8 bytes left or no FF: the walk ends
    vortel_prefix,   // a "13 A0" packet in front of the next frame: passed over (`vortel_length`)
    skipped,         // a payload above 41 bytes: passed over
    maker_notification,  // a notification from the maker's GAIA vendor id: the walk ends
    start_stop,      // 0x0C81 or a low byte 0x82 (after the timers were restarted): the walk ends
    frame,           // a frame to hand on by its packet type
  } what;
  std::size_t offset = 0;  // of the frame's first byte within the data
  packet_type type = packet_type::command;
  std::uint16_t command = 0;
  bool ends_upgrade = false;  // 0x0C80 with opcode 0x21 or 0x12: the receive thread stops
  int vortel_length = 0;
};
// Walks data[begin, limit); never reads at or past limit. A headset that puts a Vortel packet in
// front of each of its answers does so at every frame boundary, not only at the start of a read:
// the packet is passed over wherever a frame could start.
std::vector<walk_step> walk_frames(const std::uint8_t* data, std::size_t begin, std::size_t limit,
                                   std::uint16_t maker_vendor_id);

}  // namespace quenzal::gaia
