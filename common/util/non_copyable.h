// Private base that forbids copying and assignment.
#pragma once

namespace hvx::util {

class non_copyable {
 protected:
  non_copyable() = default;
  ~non_copyable() = default;

 public:
  non_copyable(const non_copyable&) = delete;
  non_copyable& operator=(const non_copyable&) = delete;
};

}  // namespace hvx::util
