// The bad-any-cast error: a standard bad cast that carries the stack.
#include "hvx/core/bad_any_cast.hpp"

namespace hvx {

BadAnyCast::BadAnyCast() = default;
BadAnyCast::~BadAnyCast() = default;
const char* BadAnyCast::what() const noexcept { return std::bad_cast::what(); }

}  // namespace hvx
