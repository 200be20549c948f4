// One plane or channel of a frame as a strided matrix: element (r, c) lies at
// data + r * stride + c * step bytes. Views own nothing.
#pragma once

#include <cstdint>

#include "hvx/cv/geometry.hpp"

namespace hvx {

template <typename T>
struct MatrixView {
  T* data = nullptr;
  std::int32_t stride = 0;  // bytes from one row to the next; 0 means width bytes
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t step = static_cast<std::int32_t>(sizeof(T));  // bytes from one element to the next

  Size size() const { return {width, height}; }
  std::int32_t row_stride() const { return stride != 0 ? stride : width; }
  T& at(std::int32_t row, std::int32_t column) const {
    return *reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(row) * row_stride() +
                                 static_cast<std::ptrdiff_t>(column) * step);
  }
};

template <typename T>
struct ConstMatrixView {
  const T* data = nullptr;
  std::int32_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t step = static_cast<std::int32_t>(sizeof(T));

  ConstMatrixView() = default;
  ConstMatrixView(const T* data, std::int32_t stride, std::int32_t width, std::int32_t height, std::int32_t step)
      : data(data), stride(stride), width(width), height(height), step(step) {}
  ConstMatrixView(const MatrixView<T>& view)
      : data(view.data), stride(view.stride), width(view.width), height(view.height), step(view.step) {}

  Size size() const { return {width, height}; }
  std::int32_t row_stride() const { return stride != 0 ? stride : width; }
  const T& at(std::int32_t row, std::int32_t column) const {
    return *reinterpret_cast<const T*>(reinterpret_cast<const std::uint8_t*>(data) +
                                       static_cast<std::ptrdiff_t>(row) * row_stride() +
                                       static_cast<std::ptrdiff_t>(column) * step);
  }
};

}  // namespace hvx
