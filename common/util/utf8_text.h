// Outside text made valid UTF-8 and nothing else: a byte that starts no well-formed sequence,
// an overlong form or a surrogate becomes U+FFFD; every other byte is kept. Device texts pass
// through it before any protocol message carries them.
#pragma once

#include <string>
#include <string_view>

namespace hvx::util {

std::string valid_utf8(std::string_view bytes);

}  // namespace hvx::util
