// Resizing a rectangle within bounds.
#include "hvx/math/math_core.hpp"

#include <algorithm>

namespace hvx::keen_frame::utils {

// Moves the resized rectangle without ever cutting it: a width of 1400 in bounds from 0 to 1280
// starts at 1280 − 1400 = −120.
void ExpandRectToSize(Rect2f& rect, const Size2f& size, const Rect2f& bounds) {
  const float dx = (size.width - rect.width) / 2;
  const float dy = (size.height - rect.height) / 2;
  float x = std::max(rect.x - dx, bounds.x);
  float y = std::max(rect.y - dy, bounds.y);
  x = std::min(x, bounds.x + bounds.width - size.width);
  y = std::min(y, bounds.y + bounds.height - size.height);
  rect = {x, y, size.width, size.height};
}

}  // namespace hvx::keen_frame::utils
