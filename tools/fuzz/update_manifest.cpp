// An update manifest with the response headers it came with: the signature header taken
// apart and the signature checked against the deployment's manifest key (`parse_manifest`).
// An input whose first byte is odd is signed here with the key's private half, so that the
// document itself reaches the reader behind the check; an even one brings its own headers.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/updates/manifest/manifest.h"
#include "common/util/crypto.h"
#include "common/util/deployment.h"
#include "common/util/paths.h"
#include "fakes/fuzz_root.h"
#include "fuzz_input.h"

namespace {

EVP_PKEY* signing_key() {
  static EVP_PKEY* key = [] {
    hvx::fuzz::fuzz_root();
    EVP_PKEY* made = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, made);
    char* pem = nullptr;
    const long length = BIO_get_mem_data(bio, &pem);
    const auto file = hvx::util::paths::deployment_folder() / hvx::util::deployment::manifest_key_1_file;
    hvx::fuzz::write_bytes(file, pem, static_cast<std::size_t>(length));
    BIO_free(bio);
    return made;
  }();
  return key;
}

std::string pss_signature(const std::string& text, bool sha512) {
  const EVP_MD* md = sha512 ? EVP_sha512() : EVP_sha256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  std::vector<unsigned char> signature(512);
  std::size_t length = signature.size();
  bool ok = EVP_DigestSignInit(ctx, &pctx, md, nullptr, signing_key()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) == 1 &&
            EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  std::string encoded;
  if (ok) hvx::util::crypto::base64_encode(signature.data(), length, encoded);
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signing_key();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  const std::uint8_t mode = in.byte();
  std::string headers;
  if ((mode & 1) == 0) headers = in.text_chunk();
  const std::string manifest = in.rest_text();
  if (mode & 1) {
    const bool sha512 = (mode & 2) != 0;
    headers = "HTTP/1.1 200 OK\r\n" + std::string(hvx::updates::signature_header) + ": algorithm=" +
              (sha512 ? hvx::updates::algorithm_sha512 : hvx::updates::algorithm_sha256) +
              ",signature=" + pss_signature(manifest, sha512) + "\r\n\r\n";
  }
  hvx::updates::manifest_info out;
  if (hvx::updates::parse_manifest(headers, manifest, out)) {
    hvx::updates::earliest_expiry(out);
    hvx::updates::find_manifest_entry(out, "en");
  }
  return 0;
}
