// SHA-256 with standard base64, for the cameras' native id hash.
#pragma once

#include <string>

namespace hvx::devices::uvc::crypto {

// Base64 (with padding, 44 characters) of the SHA-256 of the text's bytes; out is
// untouched on failure.
bool sha256_base64(std::string const& text, std::string& out);

}  // namespace hvx::devices::uvc::crypto
