// A camera's MJPEG frame: the JPEG header read (`hvx::jpeg::Decompressor::ReadJpegHeader`),
// then the picture decoded into a frame (`DecompressTo`).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "hvx/image/memory_frame.hpp"
#include "hvx/jpeg/jpeg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static hvx::jpeg::Decompressor decompressor;
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    decompressor.ReadJpegHeader(bytes);
    hvx::image::MemoryFrame frame;
    decompressor.DecompressTo(frame, bytes);
  } catch (const std::exception&) {
  }
  return 0;
}
