// What every libcurl handle of the suite shares: certificate verification
// stays on, and the deployment may add the certificates of its services.
#pragma once

#include <curl/curl.h>

namespace hvx::networking::detail {

// Makes the handle's TLS connections trust the process's one certificate store: the system's
// certificates (libcurl's own default bundle and folder) and the deployment's "ca-bundle.pem",
// read once per process. Without it every connection reads and parses the whole system bundle
// into a context of its own. The handle keeps libcurl's defaults, and CURLE_OK is not returned,
// when the store cannot be had.
CURLcode use_shared_trust(CURL* handle);

// A write or header function that appends every chunk to the std::string given
// as its data; a chunk that cannot be stored fails the transfer.
size_t append_to_string(char* data, size_t size, size_t count, void* text);

}  // namespace hvx::networking::detail
