// Shared libcurl set-up; see curl_support.h.
#include "agent/updates/networking/curl_support.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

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
std::string deployment_bundle() {
  auto file = hvx::util::paths::deployment_folder() / hvx::util::deployment::ca_bundle_file;
  if (!hvx::util::fs::exists(file)) return {};
  return hvx::util::deployment::read(hvx::util::deployment::ca_bundle_file);
}

void add_deployment_certificates(X509_STORE* store) {
  const std::string pem = deployment_bundle();
  if (pem.empty()) return;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return;
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  BIO_free(bio);
  if (added == 0) hvx::util::log_error("The deployment's CA bundle holds no usable certificate\n");
}

// Where libcurl looks for the system's certificates when a handle names none.
void system_locations(std::string& file, std::string& folder) {
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return;
  char* value = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &value) == CURLE_OK && value != nullptr) file = value;
  value = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &value) == CURLE_OK && value != nullptr) folder = value;
  curl_easy_cleanup(probe);
}

X509_STORE* make_store() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  std::string file;
  std::string folder;
  system_locations(file, folder);
  if (!file.empty() && X509_STORE_load_file(store, file.c_str()) != 1) {
    hvx::util::log_error("The system's CA bundle %s could not be read\n", file.c_str());
  }
  // The folder is looked up by subject hash, certificate by certificate, when one is needed.
  if (!folder.empty()) X509_STORE_load_path(store, folder.c_str());
  // A libcurl built without a bundle of its own: OpenSSL's places stand for the system's.
  if (file.empty() && folder.empty()) X509_STORE_set_default_paths(store);
  add_deployment_certificates(store);
  // The end of a PEM text leaves a "no start line" error that libcurl must not take for its own.
  ERR_clear_error();
  // What libcurl sets on each context's own store when it verifies the peer.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// Built at the first connection and kept for the process: contexts hold it by reference.
X509_STORE* shared_store() {
  static std::once_flag once;
  static X509_STORE* store = nullptr;
  std::call_once(once, [] { store = make_store(); });
  return store;
}

CURLcode use_store(CURL*, void* ssl_context, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

CURLcode use_shared_trust(CURL* handle) {
  X509_STORE* store = shared_store();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &use_store);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, store);
  if (code != CURLE_OK) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    return code;
  }
  // The context's own store is replaced: libcurl need not fill it first. Verification stays on.
  curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  return CURLE_OK;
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
