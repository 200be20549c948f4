// Update manifests: the signature header that the update service sends with
// every manifest, the check of that signature over the manifest's exact
// bytes, the records read from the document, and the timer that fires before
// a signed download link expires. The agent's pipelines and the privileged
// updater read manifests through these functions only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/util/async_job.h"

namespace hvx::updates {

// The response header that carries a manifest's signature.
inline constexpr char signature_header[] = "X-Hvx-Sig";
inline constexpr char algorithm_sha256[] = "rsa_pkcs1-pss_sha256";
inline constexpr char algorithm_sha512[] = "rsa_pkcs1-pss_sha512";
// The most a manifest may hold, downloaded or packaged: a release and its files take a few KiB.
inline constexpr std::size_t max_manifest_size = 512 * 1024;

// One file a manifest names.
struct manifest_fields {
  std::string name;  // the member key: a component name or a language code
  std::string ver;
  std::string url;
  std::string filename;
  std::string hash;  // Base64 SHA-512 digest of the file
  int32_t size = 0;
  int64_t expires = 0;  // seconds since the epoch at which url stops working; 0: never
};

// One parsed manifest of any kind.
struct manifest_info {
  std::string name;
  std::string releaseNotesUrl;
  std::string releasedAt;  // "%m-%d-%Y" in local time, or empty
  std::string ver;
  bool isCritical = false;
  std::vector<manifest_fields> files;  // in the document's member order
};

// Header names compare by length first, then byte-wise in lower case.
struct header_name_less {
  bool operator()(const std::string& a, const std::string& b) const;
};
using response_headers = std::map<std::string, std::string, header_name_less>;

// The header lines of the last response in a header text (a proxy's answer
// to a tunnel request and earlier tries come before it).
response_headers parse_response_headers(const std::string& header_text);

// True when the signature in the "X-Hvx-Sig" header of the header text
// verifies over the exact bytes of the manifest text and the whole document
// was read; the record's scalar fields are overwritten and files appended.
// Every refusal is one error line and false, also for members of the wrong
// JSON type and for a text larger than max_manifest_size.
bool parse_manifest(const std::string& header_text, const std::string& manifest_text, manifest_info& out);

// Fills one file entry into out, whose name is set; false with an error line
// for an unsupported hash algorithm or an expiry that does not fit. Raises the
// JSON library's type error for members of the wrong type (parse_manifest
// catches it).
bool parse_manifest_file(const nlohmann::json& entry, manifest_fields& out);

// The smallest non-zero expiry of the files, 0 when none has one.
int64_t earliest_expiry(const manifest_info& manifest);

// The file entry of that name, or none.
std::optional<manifest_fields> find_manifest_entry(const manifest_info& manifest, const std::string& name);

// The expiry-driven runs of one caller (a pipeline or controller keeps one).
// A link that has expired, or expires within 61 s, fires its handler after
// 1 ms; a server or clock that keeps giving such links would make the caller
// ask again without end, so a run within a minute of the caller's previous
// run waits out the rest of that minute.
class expiry_pacing {
 public:
  using steady_now = std::function<std::chrono::steady_clock::time_point()>;
  using calendar_now = std::function<int64_t()>;  // seconds since the epoch

  static constexpr std::chrono::seconds minimum_gap{60};

  expiry_pacing();
  expiry_pacing(steady_now steady, calendar_now calendar);

  // Milliseconds from now until the handler of that expiry should run.
  uint64_t delay_ms(int64_t expiry) const;
  // Notes that a handler of this caller runs now.
  void record_run();

  struct state;

 private:
  std::shared_ptr<state> state_;
};

// A job that runs the function once, 60 s before the link expires (after
// 1 ms when fewer than 61 s remain), paced as expiry_pacing says; nothing for
// an expiry of 0. Destroying the job cancels it.
std::unique_ptr<hvx::util::async_job> create_expiration_handler(int64_t expiry, std::function<void()> function,
                                                                 expiry_pacing& pacing);

}  // namespace hvx::updates
