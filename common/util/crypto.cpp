// Crypto helpers on OpenSSL 3 EVP; see crypto.h.
#include "common/util/crypto.h"

#include <openssl/rsa.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "common/util/deployment.h"
#include "common/util/detail/openssl.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::util {
namespace {

// Checks RSA-PSS signatures, encrypts short secrets, digests files, converts Base64 and XORs bytes
// with a seeded stream. Signature checks and encryption take the same path: strict Base64
// decoding, a PEM key read afresh from the deployment folder, then OpenSSL calls on objects whose
// owners free them on every return. No state is kept between calls, and failure comes back as
// false or an empty result.
constexpr size_t digest_chunk = 2048;
// OAEP with SHA-1 needs 42 bytes of padding; the service's check keeps a
// wider margin: plaintext + 130 must stay below the key's block size.
constexpr size_t oaep_margin = 130;

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool verify_with_key(const std::string& key_file, const std::string& message, const std::vector<uint8_t>& signature,
                     int algorithm) {
  detail::pkey_ptr key = detail::public_key_from_pem(deployment::read(key_file));
  if (!key) return false;
  // Any number but 1 selects SHA-512, even signature_none, so verify_signature has to turn that
  // one away first.
  const EVP_MD* md = algorithm == crypto::signature_pss_sha256 ? EVP_sha256() : EVP_sha512();
  detail::md_ctx_ptr ctx(EVP_MD_CTX_new());
  // Belongs to ctx once the init call has set it; freeing it here would free it twice.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.get()) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) != 1) {
    return false;  // not an RSA key: it does not support the algorithm
  }
  // A mismatch gives 0 and other errors may give a negative value, so only an exact 1 counts as
  // verified.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Feeds the file to the digest in chunks; false when it cannot be opened.
bool digest_file(const std::filesystem::path& path, const EVP_MD* md, std::vector<uint8_t>& out) {
  FILE* file = open_file(path, "rb");
  if (file == nullptr) return false;
  detail::md_ctx_ptr ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  unsigned char buffer[digest_chunk];
  size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) ok = EVP_DigestUpdate(ctx.get(), buffer, n) == 1;
  // fread returns 0 at the end and on an error alike; without this test a failed read would yield
  // the digest of a cut-off file.
  ok = ok && !std::ferror(file);
  std::fclose(file);
  unsigned int size = 0;
  // Room for the longest digest, cut afterwards to the real size: 32 bytes for SHA-256, 64 for
  // SHA-512, none on failure.
  out.assign(EVP_MAX_MD_SIZE, 0);
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &size) == 1;
  out.resize(ok ? size : 0);
  return ok;
}

}  // namespace

std::string errno_text() {
  // Saved first, because later library calls may change errno.
  int error = errno;
  char buffer[256] = {};
  const char* text = strerror_r(error, buffer, sizeof buffer);  // GNU form: may return a static text
  return format("%s (%d)", text, error);
}

namespace crypto {

bool base64_encode(const void* data, size_t size, std::string& out) {
  // EVP_EncodeBlock counts in int. The largest size let through, 1610612733, encodes to 2147483644
  // characters, which still fits.
  if (size > static_cast<size_t>(INT_MAX / 4 * 3)) {
    log_error("Failed to encode base64");
    return false;
  }
  // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8. The
  // terminating zero that EVP_EncodeBlock adds falls on the string's own.
  std::string text(4 * ((size + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                static_cast<const unsigned char*>(data), static_cast<int>(size));
  if (written < 0) {
    log_error("Failed to encode base64");
    return false;
  }
  text.resize(static_cast<size_t>(written));
  out = std::move(text);
  return true;
}

bool base64_decode(const std::string& text, std::vector<uint8_t>& out) {
  size_t padding = 0;
  // Checked here because EVP_DecodeBlock tolerates blanks around the text. An empty text passes
  // and decodes to no bytes.
  bool valid = text.size() % 4 == 0 && text.size() <= static_cast<size_t>(INT_MAX);
  for (size_t i = 0; valid && i < text.size(); ++i) {
    if (text[i] == '=') {
      ++padding;
      valid = i >= text.size() - 2;  // only the last two places may pad
    } else {
      valid = padding == 0 && is_base64_char(text[i]);
    }
  }
  if (!valid) {
    log_error("Failed to decode base64");
    return false;
  }
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) {
    log_error("Failed to decode base64");
    return false;
  }
  // EVP_DecodeBlock counts padding as zero bytes: "TWE=" gives 3, less 1 for the padding leaves
  // the 2 real bytes.
  bytes.resize(static_cast<size_t>(n) - padding);
  out = std::move(bytes);
  return true;
}

bool verify_signature(const std::string& message, const std::string& signature_base64, int algorithm) {
  if (algorithm == signature_none) return false;
  for (const char* key_file : {deployment::manifest_key_2_file, deployment::manifest_key_1_file}) {
    std::vector<uint8_t> signature;
    if (!base64_decode(signature_base64, signature)) continue;
    if (verify_with_key(key_file, message, signature, algorithm)) return true;
  }
  return false;
}

bool encrypt_with_public_key(const std::string& plaintext_base64, std::string& out) {
  // base64_decode accepts an empty text, so an empty secret has to be refused here.
  if (plaintext_base64.empty()) return false;
  std::vector<uint8_t> plaintext;
  if (!base64_decode(plaintext_base64, plaintext)) return false;
  detail::pkey_ptr key = detail::public_key_from_pem(deployment::read(deployment::encryption_key_file));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return false;
  size_t block = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  // With a 2048-bit key the block is 256 bytes: 125 + 130 = 255 passes, 126 does not.
  if (plaintext.size() + oaep_margin >= block) return false;
  detail::pkey_ctx_ptr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The first EVP_PKEY_encrypt has no output buffer and only reports the room needed; the second
  // sets size to the bytes written.
  size_t size = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, plaintext.data(), plaintext.size()) != 1) {
    return false;
  }
  std::vector<uint8_t> ciphertext(size);
  if (EVP_PKEY_encrypt(ctx.get(), ciphertext.data(), &size, plaintext.data(), plaintext.size()) != 1) return false;
  return base64_encode(ciphertext.data(), size, out);
}

std::vector<uint8_t> sha256_file(const std::filesystem::path& path) {
  std::vector<uint8_t> digest;
  // The result can be ignored: digest_file leaves this fresh vector empty whenever it fails.
  digest_file(path, EVP_sha256(), digest);
  return digest;
}

std::string sha512_file_base64(const std::filesystem::path& path) {
  std::vector<uint8_t> digest;
  std::string text;
  if (digest_file(path, EVP_sha512(), digest)) base64_encode(digest.data(), digest.size(), text);
  return text;
}

std::string scramble(const std::string& bytes, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string result = bytes;
  uint32_t stream = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    // One generator word serves four bytes, lowest byte first: byte 5 is XORed with bits 8 to 15
    // of the second word. Both directions depend on this order.
    if (i % 4 == 0) stream = static_cast<uint32_t>(generator());
    result[i] = static_cast<char>(static_cast<unsigned char>(result[i]) ^ (stream & 0xFF));
    stream >>= 8;
  }
  return result;
}

}  // namespace crypto
}  // namespace hvx::util
