// An update's progress as the caller's callback sees it. The value is kept in floating point
// and truncated only when reported: steps below one percent (a large image written in 4 KiB
// pieces) still add up instead of vanishing at each step.
#pragma once

#include <algorithm>
#include <cstdint>

namespace rts::bridge {

class progress {
 public:
  using callback = void (*)(void* context, std::uint8_t percent);
  progress(callback cb, void* context) : cb_(cb), context_(context) {}

  void set(double value) {
    value_ = value;
    report();
  }
  void add(double step) { set(value_ + step); }
  double value() const { return value_; }

 private:
  void report() {
    if (cb_ != nullptr) cb_(context_, static_cast<std::uint8_t>(std::clamp(value_, 0.0, 255.0)));
  }
  callback cb_;
  void* context_;
  double value_ = 0;
};

}  // namespace rts::bridge
