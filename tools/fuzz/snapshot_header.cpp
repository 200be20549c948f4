// A snapshot over the auto-framing camera's vendor bulk interface: the 72-byte frame header
// (`FrameHeader::Parse`), the handshake answering its challenge, then the payload of the size
// the header gives, checked and copied into a frame (`hvx::grelm::ReadBulkFrameHeaderMode`,
// over the camera tests' scripted USB layer, whose bulk reads are the input's pieces: a
// two-byte length and that many bytes, 0xFFFF for the rest).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>

#include "camera_fakes.hpp"
#include "fuzz_input.h"
#include "hvx/grelm/bulk_frame.hpp"
#include "hvx/image/memory_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= hvx::grelm::FrameHeaderSize) {
    auto header = hvx::grelm::FrameHeader::Parse(std::span<const std::uint8_t, hvx::grelm::FrameHeaderSize>(
        data, hvx::grelm::FrameHeaderSize));
    try {
      header.color_format();
    } catch (const std::exception&) {
    }
  }
  hvx::fuzz::input in(data, size);
  auto service = std::make_shared<hvx::testing::ScriptedUsbService>(hvx::UsbId{0x2b9a, 0x0150}, "FZ1");
  while (!in.empty()) {
    const std::uint16_t length = in.u16();
    service->script->bulk.push_back(in.bytes(length == 0xFFFF ? in.left() : length));
  }
  try {
    hvx::usb::DeviceEnumerator devices(service, hvx::UsbId{0x2b9a, 0x0150}, 255);
    hvx::usb::Device device(devices.Get(0));
    hvx::image::MemoryFrame frame;
    hvx::grelm::RawPTZ frame_ptz, mainstream_ptz;
    hvx::Size mainstream_size;
    while (!service->script->bulk.empty())
      hvx::grelm::ReadBulkFrameHeaderMode(frame, frame_ptz, mainstream_ptz, mainstream_size, device);
  } catch (const std::exception&) {
  }
  return 0;
}
