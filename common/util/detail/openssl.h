// Owners of OpenSSL objects and the key import shared by the crypto and
// keychain code of this folder.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace hvx::util::detail {

struct pkey_free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct pkey_ctx_free {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct md_ctx_free {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct cipher_ctx_free {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using pkey_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free>;
using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, md_ctx_free>;
using cipher_ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;

// A public key from PEM (SubjectPublicKeyInfo); null when it does not parse.
pkey_ptr public_key_from_pem(const std::string& pem);
// A private key from PEM (PKCS#8); null when it does not parse.
pkey_ptr private_key_from_pem(const std::string& pem);
// The PKCS#8 PEM text of a private key; empty on failure.
std::string private_key_to_pem(EVP_PKEY* key);
// The public half of a key pair as a key of its own.
pkey_ptr public_part(EVP_PKEY* key);

}  // namespace hvx::util::detail
