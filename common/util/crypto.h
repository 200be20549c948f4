// Signature checks of update manifests, encryption of short secrets for the
// maker's service, file digests, the update-archive scrambler and Base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hvx::util {

// strerror_r's text of the current errno followed by " (<errno>)".
std::string errno_text();

namespace crypto {

// Algorithm numbers of verify_signature.
constexpr int signature_none = 0;
constexpr int signature_pss_sha256 = 1;  // any other value: RSA-PSS with SHA-512

// Standard alphabet with "=" padding and no line breaks.
bool base64_encode(const void* data, size_t size, std::string& out);
// Strict: any character outside the alphabet and the final padding fails.
bool base64_decode(const std::string& text, std::vector<uint8_t>& out);

// True when the Base64 signature over the exact message bytes verifies with
// manifest key 2 or, failing that, manifest key 1 (RSA-PSS, salt length =
// digest length, MGF1 with the same digest).
bool verify_signature(const std::string& message, const std::string& signature_base64, int algorithm);
// RSA-OAEP (SHA-1) with the service's encryption key of a plaintext of at most
// 125 bytes given as Base64; the ciphertext comes back as Base64.
bool encrypt_with_public_key(const std::string& plaintext_base64, std::string& out);

// 32 bytes, or empty when the file cannot be opened.
std::vector<uint8_t> sha256_file(const std::filesystem::path& path);
// Base64 of the 64-byte digest, or empty when the file cannot be opened.
std::string sha512_file_base64(const std::filesystem::path& path);

// XOR with the MT19937 key stream of the seed; applying it twice gives the input.
std::string scramble(const std::string& bytes, uint32_t seed);

}  // namespace crypto
}  // namespace hvx::util
