// UTF-8 of outside text: made valid and nothing else (a byte that starts no well-formed sequence,
// an overlong form or a surrogate becomes U+FFFD; every other byte is kept), which device texts
// pass through before any protocol message carries them; and one code point written as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace hvx::util {

std::string valid_utf8(std::string_view bytes);

// Appends the code point's UTF-8 form (1 to 4 bytes); the caller gives a Unicode scalar value
// (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace hvx::util
