// Stateless operations on frames: copying into a rectangle, luma extraction, fills, blackout,
// flips and padding to a resolution or an aspect ratio. Refusals are exceptions with fixed texts;
// frames mapped by an operation are unmapped on every exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/color.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/image/matrix_view.hpp"

namespace hvx::image {

// Copies all of the input into the rectangle of the output (the whole output without one), with
// the input's capture time and time code.
HVX_API void CopyPerLine(const Frame::ReadWriteDataView& out, const Frame::ReadOnlyDataView& in,
                         std::optional<Rect> rect = std::nullopt);

namespace details {
// The line copy without checks.
HVX_API void PerLineCopySameColorFormat(const Frame::ReadWriteDataView& out, const Frame::ReadOnlyDataView& in,
                                        const Rect& rect);
}  // namespace details

// The luma of the input as a Grey frame at full, half and third size.
HVX_API void CopyYChannelCpu(AllocatableFrame& out, const Frame::ReadOnlyDataView& in);
HVX_API void CopyYChannelDownscale2xCpu(AllocatableFrame& out, const Frame::ReadOnlyDataView& in);
HVX_API void CopyYChannelDownscale3xCpu(AllocatableFrame& out, const Frame::ReadOnlyDataView& in);

HVX_API void FillMatrix1(const MatrixView<std::uint8_t>& matrix, std::uint8_t value,
                         std::optional<Rect> rect = std::nullopt);
HVX_API void FillMatrix1(const MatrixView<float>& matrix, float value, std::optional<Rect> rect = std::nullopt);
HVX_API void FillMatrix2(const MatrixView<std::uint8_t>& m1, std::uint8_t v1, const MatrixView<std::uint8_t>& m2,
                         std::uint8_t v2, std::optional<Rect> rect = std::nullopt);
HVX_API void FillMatrix3(const MatrixView<std::uint8_t>& m1, std::uint8_t v1, const MatrixView<std::uint8_t>& m2,
                         std::uint8_t v2, const MatrixView<std::uint8_t>& m3, std::uint8_t v3,
                         std::optional<Rect> rect = std::nullopt);

HVX_API void FillGreyFrame(const Frame::ReadWriteDataView& frame, std::uint8_t value,
                           std::optional<Rect> rect = std::nullopt);
HVX_API void FillRgbFrame(const Frame::ReadWriteDataView& frame, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::optional<Rect> rect = std::nullopt);
HVX_API void FillYuvFrame(const Frame::ReadWriteDataView& frame, std::uint8_t y, std::uint8_t u, std::uint8_t v,
                          std::optional<Rect> rect = std::nullopt);
// The colour converted to the frame's format.
HVX_API void FillFrame(const Frame::ReadWriteDataView& frame, const Color& color,
                       std::optional<Rect> rect = std::nullopt);
HVX_API void BlackoutFrame(const Frame::ReadWriteDataView& frame, std::optional<Rect> rect = std::nullopt);

enum class FlipMode : std::int32_t { FlipHorz = 0, FlipVert = 1, FlipHorzAndVert = 2 };

HVX_API std::string ToString(FlipMode mode);
// The output stamped with the time of the flip and the input's time code. Refusals are
// std::logic_error.
HVX_API void FlipFrame(AllocatableFrame& out, const Frame& in, FlipMode mode);

// The input centred in a frame of the target size, the rest filled with the colour.
HVX_API void CopyPadToTargetResolution(AllocatableFrame& out, const Frame& in, const Size& target, const Color& pad);
// The same at the smallest size of that aspect (width / height) that holds the input.
HVX_API void CopyPadToAspectRatio(AllocatableFrame& out, const Frame& in, float aspect, const Color& pad);

}  // namespace hvx::image
