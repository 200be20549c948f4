// SHA-256 and base64 through OpenSSL.
#include "uvc/crypto.h"

#include <openssl/evp.h>

#include <array>

#include "uvc/logging.h"

namespace hvx::devices::uvc::crypto {
namespace {
constexpr char category[] = "hvx.uvc.crypto";
}

bool sha256_base64(std::string const& text, std::string& out) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &digest_length, EVP_sha256(), nullptr) != 1) {
    UVC_LOG_ERROR(category, "Sha256: Unable to calculate the digest.");
    return false;
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  int const encoded_length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_length));
  if (encoded_length <= 0) {
    UVC_LOG_ERROR(category, "Sha256: Unable to encode data with base64 scheme.");
    return false;
  }
  out.assign(reinterpret_cast<char const*>(encoded.data()), static_cast<std::size_t>(encoded_length));
  return true;
}

}  // namespace hvx::devices::uvc::crypto
