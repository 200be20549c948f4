// The X keysyms of the macOS virtual key codes of the ANSI layout, both
// ways: what the XTest backend posts for a code, and what the event tap
// reports for a key the server saw.
#pragma once

#include <X11/X.h>

#include <cstdint>
#include <map>
#include <optional>

namespace hvx::platform::input {

const std::map<std::uint16_t, KeySym>& keysyms_by_code();
// The code of a keysym; none for a key the layout does not have.
std::optional<std::uint16_t> code_of_keysym(KeySym keysym);

}  // namespace hvx::platform::input
