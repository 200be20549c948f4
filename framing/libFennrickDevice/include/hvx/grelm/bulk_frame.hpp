// The camera's snapshot channel: the snapshot status it reports over HID, and one snapshot read
// over its vendor bulk interface: the 72-byte frame header, the handshake that answers the
// header's challenge, and the payload copied into the caller's frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hvx/cv/geometry.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/usb/usb_device.hpp"

namespace hvx::grelm {

enum class SnapshotStatus : std::uint8_t { Disabled = 0, Enabled = 1, TimedOut = 2, NoStream = 3 };
// "Disabled", "Enabled", "TimedOut", "NoStream", else "SnapshotStatus(" value ")".
std::string ToString(SnapshotStatus status);

// Pan and tilt in 1/3600 degree, zoom in 1/100, as the header carries them.
struct RawPTZ {
  std::int32_t pan = 0;
  std::int32_t tilt = 0;
  std::uint32_t zoom = 0;
  friend bool operator==(const RawPTZ&, const RawPTZ&) = default;
};

inline constexpr std::size_t FrameHeaderSize = 72;
// Payloads above this are refused before the handshake: a snapshot is a small still, and the
// size would otherwise size the read buffer unchecked.
inline constexpr std::uint32_t MaxPayloadSize = 32u * 1024 * 1024;
// The largest snapshot a camera sends: its stream formats end at 4K (4096 by 2160, either way
// round). A header declaring more is refused before the handshake, whatever its payload holds,
// so that no frame ever asks a decoder for more than such a picture.
inline constexpr std::int32_t MaxSnapshotSide = 4096;
inline constexpr std::int64_t MaxSnapshotPixels = std::int64_t{4096} * 2160;

struct FrameHeader {
  struct Version {
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
  };
  Version version;
  std::uint8_t header_size = 0;
  std::uint32_t payload_size = 0;
  std::uint8_t color_code = 0;
  Size frame_size;
  Size mainstream_size;
  RawPTZ mainstream_ptz;
  RawPTZ frame_ptz;
  std::array<std::uint8_t, 32> challenge{};

  // The multi-byte fields are big-endian on the wire.
  static FrameHeader Parse(std::span<const std::uint8_t, FrameHeaderSize> bytes);
  // YUYV, UYVY, NV12 or Jpeg for the codes 1 to 4; UVCRuntimeError
  // "Unsupported Grelm color color format: " code otherwise.
  image::ColorFormat color_format() const;
};

// "1.0"
std::string ToString(FrameHeader::Version version);

// The key that proves to the camera that the host software is the maker's; 32 bytes, never
// logged. Chosen when the program is built (docs/keenframe.md).
const std::array<std::uint8_t, 32>& FrameHeaderKey();

// Reads the snapshot the camera announced. The outputs are written only once the payload has been
// read and checked; every failure is thrown and leaves them as they were.
void ReadBulkFrameHeaderMode(image::AllocatableFrame& frame, RawPTZ& frame_ptz, RawPTZ& mainstream_ptz,
                             Size& mainstream_size, usb::Device& device);

}  // namespace hvx::grelm
