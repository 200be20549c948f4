// The error of a failed conversion of a type-erased value.
#pragma once

#include <typeinfo>

#include "hvx/core/errors.hpp"
#include "hvx/core/export.hpp"

namespace hvx {

class HVX_API BadAnyCast : public std::bad_cast, public ErrorWithStackTrace {
 public:
  BadAnyCast();
  ~BadAnyCast() override;
  const char* what() const noexcept override;
};

}  // namespace hvx
