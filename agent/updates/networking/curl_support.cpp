// Shared libcurl set-up; see curl_support.h.
#include "agent/updates/networking/curl_support.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>

#include "common/util/deployment.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"

namespace hvx::networking::detail {

namespace {

// The deployment's certificates, or empty. Deployment files change only with
// an installation, so one reading serves the process.
const std::string& deployment_bundle() {
  static std::once_flag once;
  static std::string pem;
  std::call_once(once, [] {
    auto file = hvx::util::paths::deployment_folder() / hvx::util::deployment::ca_bundle_file;
    if (hvx::util::fs::exists(file)) pem = hvx::util::deployment::read(hvx::util::deployment::ca_bundle_file);
  });
  return pem;
}

CURLcode add_to_store(CURL*, void* ssl_context, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (bio == nullptr || store == nullptr) {
    BIO_free(bio);
    return CURLE_SSL_CERTPROBLEM;
  }
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  BIO_free(bio);
  // The end of the text leaves a "no start line" error that libcurl must not
  // take for its own.
  ERR_clear_error();
  if (added == 0) hvx::util::log_error("The deployment's CA bundle holds no usable certificate\n");
  return CURLE_OK;
}

}  // namespace

CURLcode add_deployment_ca(CURL* handle) {
  const std::string& pem = deployment_bundle();
  if (pem.empty()) return CURLE_OK;
  CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_to_store);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &pem);
  return code;
}

size_t append_to_string(char* data, size_t size, size_t count, void* text) {
  try {
    static_cast<std::string*>(text)->append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

}  // namespace hvx::networking::detail
