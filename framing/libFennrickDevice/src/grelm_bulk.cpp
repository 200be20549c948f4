// One snapshot over the camera's bulk interface, strictly in the camera's order: header request,
// header, checks, handshake answer, payload.
#include <optional>

#include "hvx/core/aes.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/timecode.hpp"
#include "hvx/grelm/bulk_frame.hpp"
#include "hvx/jpeg/jpeg.hpp"
#include "hvx/uvc/control.hpp"

namespace hvx::grelm {
namespace {

constexpr std::uint8_t vendor_out = 0x40;  // vendor request, host to device, to the device
constexpr std::uint8_t bulk_request = 0x81;
constexpr std::uint16_t header_index = 1;
constexpr std::uint16_t answer_index = 2;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
RawPTZ PtzAt(const std::uint8_t* p) {
  return {static_cast<std::int32_t>(U32(p)), static_cast<std::int32_t>(U32(p + 4)), U32(p + 8)};
}

// The header as it came; a size byte above 72 is only noted.
std::array<std::uint8_t, FrameHeaderSize> ReadFrameHeader(usb::Device& device, std::uint8_t endpoint) {
  auto read = device.BulkReadFixedSize(endpoint, FrameHeaderSize);
  std::array<std::uint8_t, FrameHeaderSize> bytes;
  std::copy_n(read.begin(), FrameHeaderSize, bytes.begin());
  if (bytes[2] > FrameHeaderSize)
    HVX_LOG_TRACE() << "Got extra USB header data:" << static_cast<int>(bytes[2] - FrameHeaderSize) << "extra bytes";
  return bytes;
}

}  // namespace

std::string ToString(SnapshotStatus status) {
  switch (status) {
    case SnapshotStatus::Disabled: return "Disabled";
    case SnapshotStatus::Enabled: return "Enabled";
    case SnapshotStatus::TimedOut: return "TimedOut";
    case SnapshotStatus::NoStream: return "NoStream";
  }
  return "SnapshotStatus(" + std::to_string(static_cast<int>(status)) + ")";
}

std::string ToString(FrameHeader::Version version) {
  return std::to_string(version.version_major) + "." + std::to_string(version.version_minor);
}

FrameHeader FrameHeader::Parse(std::span<const std::uint8_t, FrameHeaderSize> b) {
  FrameHeader h;
  h.version = {b[0], b[1]};
  h.header_size = b[2];
  h.payload_size = U32(&b[3]);
  h.color_code = b[7];
  h.frame_size = {U16(&b[8]), U16(&b[10])};
  h.mainstream_size = {U16(&b[12]), U16(&b[14])};
  h.mainstream_ptz = PtzAt(&b[16]);
  h.frame_ptz = PtzAt(&b[28]);
  std::copy_n(&b[40], 32, h.challenge.begin());
  return h;
}

image::ColorFormat FrameHeader::color_format() const {
  switch (color_code) {
    case 1: return image::ColorFormat::YUYV;
    case 2: return image::ColorFormat::UYVY;
    case 3: return image::ColorFormat::NV12;
    case 4: return image::ColorFormat::Jpeg;
  }
  throw uvc::UVCRuntimeError("Unsupported Grelm color color format: " + std::to_string(color_code));
}

void ReadBulkFrameHeaderMode(image::AllocatableFrame& frame, RawPTZ& frame_ptz, RawPTZ& mainstream_ptz,
                             Size& mainstream_size, usb::Device& device) {
  const auto endpoints = device.info().endpoints();
  const std::uint8_t endpoint = endpoints.empty() ? 0 : endpoints[0];
  const std::string& serial = device.info().serial_number();

  device.ControlTransfer(vendor_out, bulk_request, 0, header_index, std::nullopt);
  const auto bytes = ReadFrameHeader(device, endpoint);
  const FrameHeader header = FrameHeader::Parse(bytes);
  if (header.version.version_major != 1)
    throw uvc::UVCRuntimeError("Unsupported BULK frame header version: " + ToString(header.version));
  {
    auto line = HVX_LOG_TRACE();
    line.SetAutoSpace(false) << serial << ": ";
    line.SetAutoSpace(true) << "Got BULK frame header:" << ToString(header.version)
                            << image::ToString(header.color_format()) << header.frame_size
                            << static_cast<float>(header.payload_size) * (1.0f / 1024) << "Kb at";
  }
  if (header.payload_size > MaxPayloadSize)
    throw uvc::UVCRuntimeError("Unsupported BULK payload size: " + std::to_string(header.payload_size));
  const Size& size = header.frame_size;
  if (size.width > MaxSnapshotSide || size.height > MaxSnapshotSide ||
      std::int64_t{size.width} * size.height > MaxSnapshotPixels)
    throw uvc::UVCRuntimeError("Unsupported BULK frame size: " + hvx::ToString(size));
  {
    auto line = HVX_LOG_TRACE();
    line.SetAutoSpace(false) << serial << ": ";
    line.SetAutoSpace(true) << "Got BULK frame header: Mainstream" << header.mainstream_size;
  }

  std::vector<std::uint8_t> answer;
  {
    Aes<256> cipher(FrameHeaderKey());
    cipher.ECBEncrypt(header.challenge, answer);
  }
  answer.resize(32, 0);
  device.ControlTransfer(vendor_out, bulk_request, 0, answer_index, std::span(answer));

  const auto payload = device.BulkReadFixedSize(endpoint, header.payload_size);
  const image::ColorFormat format = header.color_format();
  if (format == image::ColorFormat::Jpeg) {
    thread_local jpeg::Decompressor decompressor;
    const auto jpeg = decompressor.ReadJpegHeader(payload);
    if (jpeg.size.width != header.frame_size.width || jpeg.size.height != header.frame_size.height)
      throw uvc::UVCRuntimeError("Got broken Jpeg with unexpected size: " + ToString(jpeg.size));
  }
  const auto t = std::chrono::steady_clock::now();
  frame.AssignFromBytes(format, header.frame_size, 0, payload.data(), payload.size(), t, Timecode::FromSteadyClock(t));
  frame_ptz = header.frame_ptz;
  mainstream_ptz = header.mainstream_ptz;
  mainstream_size = header.mainstream_size;
}

}  // namespace hvx::grelm
