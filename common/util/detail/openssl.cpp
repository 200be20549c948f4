// See detail/openssl.h.
#include "common/util/detail/openssl.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace hvx::util::detail {
namespace {

// Converts keys between PEM text and OpenSSL objects by way of memory BIOs, and splits the public
// half off a key pair. Each BIO lives only within one call, while the keys go to the caller as
// owning pointers.
struct bio_free {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using bio_ptr = std::unique_ptr<BIO, bio_free>;

bio_ptr memory_bio(const std::string& text) {
  // The BIO reads the string's own bytes without copying them, so the text must outlive it.
  return bio_ptr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

pkey_ptr public_key_from_pem(const std::string& pem) {
  bio_ptr bio = memory_bio(pem);
  if (!bio) return nullptr;
  return pkey_ptr(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

pkey_ptr private_key_from_pem(const std::string& pem) {
  bio_ptr bio = memory_bio(pem);
  if (!bio) return nullptr;
  // An empty pass phrase: a stored key is never encrypted, and no prompt may appear.
  return pkey_ptr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
}

std::string private_key_to_pem(EVP_PKEY* key) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  char* data = nullptr;
  // data points into the BIO's memory, so the text is copied out before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

pkey_ptr public_part(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int size = i2d_PUBKEY(key, &der);
  if (size <= 0) return nullptr;
  // d2i_PUBKEY moves the pointer it is given; der must keep the start of the buffer for
  // OPENSSL_free.
  const unsigned char* cursor = der;
  pkey_ptr result(d2i_PUBKEY(nullptr, &cursor, size));
  OPENSSL_free(der);
  return result;
}

}  // namespace hvx::util::detail
