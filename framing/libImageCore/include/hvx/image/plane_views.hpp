// Matrix views of the planes and channels of frames, subframes that share a frame's bytes, and a
// frame assembled from separate plane buffers. Pixel code asks here for offsets and strides.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hvx/core/export.hpp"
#include "hvx/core/timecode.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/image/matrix_view.hpp"
#include "hvx/image/memory_frame.hpp"

namespace hvx::image {

// Views of a mapped frame: a read-write data view gives a writable view, a read-only one a const
// view. Formats without the channel throw RuntimeErrorWithStackTrace.
HVX_API MatrixView<std::uint8_t> MatrixViewFromGreyFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<std::uint8_t> MatrixViewFromGreyFrameView(const Frame::ReadOnlyDataView& view);
HVX_API MatrixView<float> YFloat32MatrixViewFromFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<float> YFloat32MatrixViewFromFrameView(const Frame::ReadOnlyDataView& view);
HVX_API MatrixView<std::uint8_t> YMatrixViewFromFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<std::uint8_t> YMatrixViewFromFrameView(const Frame::ReadOnlyDataView& view);
HVX_API MatrixView<std::uint8_t> UMatrixViewFromFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<std::uint8_t> UMatrixViewFromFrameView(const Frame::ReadOnlyDataView& view);
HVX_API MatrixView<std::uint8_t> VMatrixViewFromFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<std::uint8_t> VMatrixViewFromFrameView(const Frame::ReadOnlyDataView& view);
HVX_API MatrixView<std::uint8_t> RMatrixViewFromFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<std::uint8_t> RMatrixViewFromFrameView(const Frame::ReadOnlyDataView& view);
HVX_API MatrixView<std::uint8_t> GMatrixViewFromFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<std::uint8_t> GMatrixViewFromFrameView(const Frame::ReadOnlyDataView& view);
HVX_API MatrixView<std::uint8_t> BMatrixViewFromFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<std::uint8_t> BMatrixViewFromFrameView(const Frame::ReadOnlyDataView& view);
HVX_API MatrixView<std::uint8_t> AMatrixViewFromFrameView(const Frame::ReadWriteDataView& view);
HVX_API ConstMatrixView<std::uint8_t> AMatrixViewFromFrameView(const Frame::ReadOnlyDataView& view);

// The same over a memory frame's storage, without mapping.
HVX_API MatrixView<std::uint8_t> MatrixViewFromGreyMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<std::uint8_t> MatrixViewFromGreyMemoryFrame(const MemoryFrame& frame);
HVX_API MatrixView<float> YFloat32ViewFromMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<float> YFloat32ViewFromMemoryFrame(const MemoryFrame& frame);
HVX_API MatrixView<std::uint8_t> YViewFromMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<std::uint8_t> YViewFromMemoryFrame(const MemoryFrame& frame);
HVX_API MatrixView<std::uint8_t> UViewFromMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<std::uint8_t> UViewFromMemoryFrame(const MemoryFrame& frame);
HVX_API MatrixView<std::uint8_t> VViewFromMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<std::uint8_t> VViewFromMemoryFrame(const MemoryFrame& frame);
HVX_API MatrixView<std::uint8_t> RViewFromMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<std::uint8_t> RViewFromMemoryFrame(const MemoryFrame& frame);
HVX_API MatrixView<std::uint8_t> GViewFromMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<std::uint8_t> GViewFromMemoryFrame(const MemoryFrame& frame);
HVX_API MatrixView<std::uint8_t> BViewFromMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<std::uint8_t> BViewFromMemoryFrame(const MemoryFrame& frame);
HVX_API MatrixView<std::uint8_t> AViewFromMemoryFrame(MemoryFrame& frame);
HVX_API ConstMatrixView<std::uint8_t> AViewFromMemoryFrame(const MemoryFrame& frame);

namespace details {
// The channel rules over raw frame bytes, for writable and for const bytes. They trust the
// length to cover the layout (frames guarantee it).
#define HVX_CHANNEL_VIEW_FROM_FRAME_DATA(Name)                                                                    \
  HVX_API MatrixView<std::uint8_t> Name(std::uint8_t* data, std::size_t length, ColorFormat format, const Size& size, \
                                        std::uint32_t bytes_per_line);                                             \
  HVX_API ConstMatrixView<std::uint8_t> Name(const std::uint8_t* data, std::size_t length, ColorFormat format,      \
                                             const Size& size, std::uint32_t bytes_per_line);
HVX_CHANNEL_VIEW_FROM_FRAME_DATA(YViewFromFrameData)
HVX_CHANNEL_VIEW_FROM_FRAME_DATA(UViewFromFrameData)
HVX_CHANNEL_VIEW_FROM_FRAME_DATA(VViewFromFrameData)
HVX_CHANNEL_VIEW_FROM_FRAME_DATA(RViewFromFrameData)
HVX_CHANNEL_VIEW_FROM_FRAME_DATA(GViewFromFrameData)
HVX_CHANNEL_VIEW_FROM_FRAME_DATA(BViewFromFrameData)
HVX_CHANNEL_VIEW_FROM_FRAME_DATA(AViewFromFrameData)
#undef HVX_CHANNEL_VIEW_FROM_FRAME_DATA

// A thin frame over a rectangle of the bytes; read-only exactly for const bytes.
HVX_API ThinMemoryFrame Subframe(std::uint8_t* data, std::size_t length, ColorFormat format, const Size& size,
                                 std::uint32_t bytes_per_line, Frame::TimePoint time, Timecode time_code,
                                 const Rect& rect);
HVX_API ThinMemoryFrame Subframe(const std::uint8_t* data, std::size_t length, ColorFormat format, const Size& size,
                                 std::uint32_t bytes_per_line, Frame::TimePoint time, Timecode time_code,
                                 const Rect& rect);
}  // namespace details

// A frame over a rectangle of another's bytes; valid while those bytes are (and stay mapped).
HVX_API ThinMemoryFrame Subframe(const Frame::ReadWriteDataView& view, const Rect& rect);
HVX_API ThinMemoryFrame Subframe(const Frame::ReadOnlyDataView& view, const Rect& rect);
HVX_API ThinMemoryFrame Subframe(MemoryFrame& frame, const Rect& rect);
HVX_API ThinMemoryFrame Subframe(const MemoryFrame& frame, const Rect& rect);

// One plane of a frame to be assembled: its bytes, the distance between two samples of a row
// minus one, and the distance between two rows.
struct PlaneData {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::int32_t sample_skip = 0;
  std::uint32_t bytes_per_line = 0;
};

// Allocates the frame (minimum bytes per line) and copies the planes in: Grey and Jpeg take one,
// YUV420 and YUV422 three (Y, U, V). A plane shorter than its rows need is refused.
HVX_API void MultiplaneDataToFrame(AllocatableFrame& frame, std::span<const PlaneData> planes, ColorFormat format,
                                   const Size& size, Frame::TimePoint time, Timecode time_code);
HVX_API void MultiplaneDataToFrame(AllocatableFrame& frame, std::span<const PlaneData> planes, ColorFormat format,
                                   const Size& size, Frame::TimePoint time);

}  // namespace hvx::image
