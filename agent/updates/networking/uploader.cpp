// The uploader; see uploader.h.
#include "agent/updates/networking/uploader.h"

#include <curl/curl.h>

#include <stdexcept>

#include "agent/updates/networking/curl_support.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::uploader {

namespace {

class curl_exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Owns the handle and the header list of one exchange.
struct exchange {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~exchange() {
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }

  template <class Value>
  void set(CURLoption option, Value value) {
    CURLcode code = curl_easy_setopt(handle, option, value);
    if (code != CURLE_OK) {
      throw curl_exception(hvx::util::format("Failed to set option %d for a curl easy handle. Error code: %d\n",
                                             static_cast<int>(option), static_cast<int>(code)));
    }
  }
  void use_shared_trust() {
    CURLcode code = hvx::networking::detail::use_shared_trust(handle);
    if (code != CURLE_OK) {
      throw curl_exception(hvx::util::format("Failed to set option %d for a curl easy handle. Error code: %d\n",
                                             static_cast<int>(CURLOPT_SSL_CTX_FUNCTION), static_cast<int>(code)));
    }
  }
};

}  // namespace

bool upload(const request& r, response& out, const limits& stall) {
  try {
    exchange e;
    if (e.handle == nullptr) throw curl_exception("Unable to initialize curl");
    e.set(CURLOPT_URL, r.url.c_str());
    for (const auto& line : r.headers) {
      curl_slist* grown = curl_slist_append(e.headers, line.c_str());
      if (grown == nullptr) throw curl_exception("Unable to build the header list");
      e.headers = grown;
    }
    e.set(CURLOPT_HTTPHEADER, e.headers);
    e.set(CURLOPT_POSTFIELDS, r.body.data());
    e.set(CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
    e.set(CURLOPT_WRITEFUNCTION, &hvx::networking::detail::append_to_string);
    e.set(CURLOPT_WRITEDATA, &out.body);
    e.set(CURLOPT_HEADERFUNCTION, &hvx::networking::detail::append_to_string);
    e.set(CURLOPT_HEADERDATA, &out.headers);
    e.set(CURLOPT_NOSIGNAL, 1L);
    e.set(CURLOPT_LOW_SPEED_LIMIT, stall.low_speed_limit);
    e.set(CURLOPT_LOW_SPEED_TIME, stall.low_speed_time_s);
    e.use_shared_trust();
    CURLcode code = curl_easy_perform(e.handle);
    if (code != CURLE_OK) {
      throw curl_exception(hvx::util::format("curl_easy_perform() failed: %s\n", curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(e.handle, CURLINFO_RESPONSE_CODE, &status);
    out.code = status;
    return true;
  } catch (const curl_exception& failure) {
    hvx::util::log_error("%s", failure.what());  // the text ends its line
    return false;
  }
}

bool check_connection(const std::string& url) {
  try {
    exchange e;
    if (e.handle == nullptr) throw curl_exception("Unable to initialize curl");
    e.set(CURLOPT_URL, url.c_str());
    e.set(CURLOPT_TIMEOUT, 10L);
    e.set(CURLOPT_CONNECTTIMEOUT, 5L);
    e.set(CURLOPT_WRITEFUNCTION, &discard);
    e.set(CURLOPT_NOSIGNAL, 1L);
    e.use_shared_trust();
    CURLcode code = curl_easy_perform(e.handle);
    if (code != CURLE_OK) {
      throw curl_exception(
          hvx::util::format("Failed to connect with %s: %s\n", url.c_str(), curl_easy_strerror(code)));
    }
    return true;
  } catch (const curl_exception&) {
    return false;
  }
}

}  // namespace hvx::uploader
