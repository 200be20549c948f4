// What every libcurl handle of the suite shares: certificate verification
// stays on, and the deployment may add the certificates of its services.
#pragma once

#include <curl/curl.h>

namespace hvx::networking::detail {

// Adds the deployment's "ca-bundle.pem", read once per process, to the
// certificates that the handle's TLS connections trust; the system's stay.
// Nothing to do, and CURLE_OK, when the deployment has no bundle.
CURLcode add_deployment_ca(CURL* handle);

// A write or header function that appends every chunk to the std::string given
// as its data; a chunk that cannot be stored fails the transfer.
size_t append_to_string(char* data, size_t size, size_t count, void* text);

}  // namespace hvx::networking::detail
