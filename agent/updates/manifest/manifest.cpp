// Update manifests; see manifest.h.
#include "agent/updates/manifest/manifest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <exception>
#include <limits>

#include "common/util/crypto.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "common/util/system_info.h"

namespace hvx::updates {

namespace {

constexpr char key_signature[] = "signature";
constexpr char key_algorithm[] = "algorithm";
constexpr char expiry_parameter[] = "expires=";
// Text that the date of a release must fill exactly.
constexpr size_t release_date_length = 10;

// The signature header's value: key=value pieces separated by commas, split at
// the first "=", nothing trimmed, the later of two equal keys winning.
std::map<std::string, std::string> split_signature_value(const std::string& value) {
  std::map<std::string, std::string> pieces;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t equals = piece.find('=');
    if (!piece.empty() && equals != std::string::npos) pieces[piece.substr(0, equals)] = piece.substr(equals + 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// Whether a character is white space as ECMAScript's \s sees it in the C locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The digits of a link that, as a whole, has the form "<text>[?&]expires=<digits>"
// (text without white space); none when it has another form.
std::optional<std::string> expiry_digits(const std::string& url) {
  for (char c : url) {
    if (is_blank(c)) return std::nullopt;
  }
  size_t at = url.rfind(expiry_parameter);
  if (at == std::string::npos || at < 2 || (url[at - 1] != '?' && url[at - 1] != '&')) return std::nullopt;
  std::string digits = url.substr(at + sizeof expiry_parameter - 1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return digits;
}

std::string release_date(int64_t timestamp_ms) {
  if (timestamp_ms < 1) return {};
  std::tm local = hvx::util::local_time(static_cast<std::time_t>(timestamp_ms / 1000));
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return length == release_date_length ? std::string(text, length) : std::string();
}

}  // namespace

bool header_name_less::operator()(const std::string& a, const std::string& b) const {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
    auto y = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y;
  }
  return false;
}

response_headers parse_response_headers(const std::string& header_text) {
  response_headers headers;
  size_t start = 0;
  while (start < header_text.size()) {
    size_t end = header_text.find('\n', start);
    std::string line = header_text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? header_text.size() : end + 1;
    if (line.rfind("HTTP/", 0) == 0) {
      headers.clear();
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 1 == line.size()) continue;
    // The character after the colon is taken for the separating blank.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    if (!value.empty() && value.back() == '\r') value.pop_back();
    headers[line.substr(0, colon)] = value;
  }
  return headers;
}

namespace {

// The member "size" of a file's metadata. A number past 32 bits (or a fraction past them) is
// refused: converting it would be undefined, not a size. Other types raise as value() does.
bool read_size(const nlohmann::json& metadata, int32_t& size) {
  auto it = metadata.is_object() ? metadata.find("size") : metadata.end();
  if (it != metadata.end() && it->is_number()) {
    const double value = it->get<double>();
    if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())) {
      hvx::util::log_error("Manifest file size out of range [%s]\n", it->dump().c_str());
      return false;
    }
  }
  size = metadata.value("size", int32_t{0});
  return true;
}

// The "timestamp" of a release, in milliseconds. A number outside the signed 64-bit range (or
// a fraction past it) is refused as read_size refuses a size: converting it would be undefined.
// Other types raise as value() does.
bool read_timestamp(const nlohmann::json& released_at, int64_t& timestamp) {
  auto it = released_at.find("timestamp");
  if (it != released_at.end() && it->is_number()) {
    // 2^63 as a double: int64's largest value rounds up to it, so the upper end is open.
    constexpr double past_int64 = 9223372036854775808.0;
    const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()}
                      : it->is_number_integer() ? true
                                                : it->get<double>() >= -past_int64 && it->get<double>() < past_int64;
    if (!fits) {
      hvx::util::log_error("Manifest release time out of range [%s]\n", it->dump().c_str());
      return false;
    }
  }
  timestamp = released_at.value("timestamp", int64_t{0});
  return true;
}

}  // namespace

bool parse_manifest_file(const nlohmann::json& entry, manifest_fields& out) {
  out.ver = entry.value("ver", std::string());
  out.url = entry.value("url", std::string());
  out.expires = 0;
  if (out.url.empty()) return true;
  if (entry.contains("metadata")) {
    const auto& metadata = entry.at("metadata");
    out.filename = metadata.value("filename", std::string());
    if (!read_size(metadata, out.size)) return false;
    if (metadata.is_object() && metadata.contains("hash")) {
      const auto& hash = metadata.at("hash");
      std::string algorithm = hash.value("alg", std::string());
      if (algorithm != "SHA_512") {
        hvx::util::log_error("unsupported algorithm [%s]\n", algorithm.c_str());
        return false;
      }
      out.hash = hash.value("base64", std::string());
    }
  }
  if (auto digits = expiry_digits(out.url)) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (error != std::errc() || end != digits->data() + digits->size()) {
      hvx::util::log_error("Unexpected value of URL expiration time [%s, %s]\n", digits->c_str(), out.url.c_str());
      return false;
    }
    out.expires = value;
  }
  return true;
}

namespace {

bool read_document(const std::string& manifest_text, manifest_info& out) {
  nlohmann::json document = nlohmann::json::parse(manifest_text, nullptr, false, false);
  if (document.is_discarded()) {
    // Parse again for the reader's message; the first pass never throws.
    std::string reason;
    try {
      auto unused = nlohmann::json::parse(manifest_text);
      (void)unused;
    } catch (const nlohmann::json::exception& e) {
      reason = e.what();
    }
    hvx::util::log_error("copy_file invalid manifest json: [%s]\n%s\n", reason.c_str(), manifest_text.c_str());
    return false;
  }
  out.name = document.value("name", std::string());
  out.releaseNotesUrl = document.value("releaseNotesUrl", std::string());
  out.ver = document.value("ver", std::string());
  out.isCritical = document.value("isCritical", false);
  for (const auto& [key, value] : document.items()) {
    if (!value.is_object()) continue;
    if (key == "releasedAt") {
      int64_t timestamp = 0;
      if (!read_timestamp(value, timestamp)) return false;
      out.releasedAt = release_date(timestamp);
    } else if (key == "languagePacks") {
      for (const auto& [language, entry] : value.items()) {
        manifest_fields file;
        file.name = language;
        if (!parse_manifest_file(entry, file)) return false;
        out.files.push_back(std::move(file));
      }
    } else {
      manifest_fields file;
      file.name = key;
      if (!parse_manifest_file(value, file)) return false;
      out.files.push_back(std::move(file));
    }
  }
  return true;
}

}  // namespace

bool parse_manifest(const std::string& header_text, const std::string& manifest_text, manifest_info& out) {
  // Refused before anything of it is checked, logged or read.
  if (manifest_text.size() > max_manifest_size) {
    hvx::util::log_error("Manifest of %zu bytes refused: larger than %zu bytes\n", manifest_text.size(),
                         max_manifest_size);
    return false;
  }
  auto headers = parse_response_headers(header_text);
  auto found = headers.find(signature_header);
  auto pieces = found == headers.end() ? std::map<std::string, std::string>() : split_signature_value(found->second);
  auto signature = pieces.find(key_signature);
  auto algorithm = pieces.find(key_algorithm);
  if (signature == pieces.end() || algorithm == pieces.end()) {
    hvx::util::log_error("Missing signature verification header !\n");
    return false;
  }
  int algorithm_number = 0;
  if (algorithm->second == algorithm_sha256) {
    algorithm_number = 1;
  } else if (algorithm->second == algorithm_sha512) {
    algorithm_number = 2;
  } else {
    hvx::util::log_error("Encryption algorithm unrecognized: [%s]\n", algorithm->second.c_str());
    return false;
  }
  if (signature->second.empty()) {
    hvx::util::log_error("Missing signature [%s]\n", algorithm->second.c_str());
    return false;
  }
  if (!hvx::util::crypto::verify_signature(manifest_text, signature->second, algorithm_number)) {
    hvx::util::log_error("Manifest content isn't verified! Algorithm %s\nSignature:\n%s\nManifest:\n%s\n",
                         algorithm->second.c_str(), signature->second.c_str(), manifest_text.c_str());
    return false;
  }
  // A signed document may still hold members of another type than expected:
  // that is a refusal like any other, never an exception for the caller.
  try {
    return read_document(manifest_text, out);
  } catch (const std::exception& e) {
    hvx::util::log_error("Manifest member of unexpected type: [%s]\n", e.what());
    return false;
  }
}

int64_t earliest_expiry(const manifest_info& manifest) {
  int64_t earliest = 0;
  for (const auto& file : manifest.files) {
    if (file.expires != 0 && (earliest == 0 || earliest > file.expires)) earliest = file.expires;
  }
  return earliest;
}

std::optional<manifest_fields> find_manifest_entry(const manifest_info& manifest, const std::string& name) {
  for (const auto& file : manifest.files) {
    if (file.name == name) return file;
  }
  return std::nullopt;
}

// --- expiry ----------------------------------------------------------------------

struct expiry_pacing::state {
  steady_now steady;
  calendar_now calendar;
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last_run;
};

expiry_pacing::expiry_pacing()
    : expiry_pacing([] { return std::chrono::steady_clock::now(); },
                    [] { return static_cast<int64_t>(std::time(nullptr)); }) {}

expiry_pacing::expiry_pacing(steady_now steady, calendar_now calendar) : state_(std::make_shared<state>()) {
  state_->steady = std::move(steady);
  state_->calendar = std::move(calendar);
}

uint64_t expiry_pacing::delay_ms(int64_t expiry) const {
  // A link may name any 64-bit time: the seconds left are clamped to what a job can wait before
  // they are scaled, so that neither the milliseconds nor the clock below overflow.
  constexpr int64_t longest_s = static_cast<int64_t>(hvx::util::async_job::longest_delay_ms / 1000);
  int64_t remaining = 0;
  if (__builtin_sub_overflow(expiry, state_->calendar(), &remaining)) remaining = expiry < 0 ? INT64_MIN : INT64_MAX;
  uint64_t delay = 1;
  if (remaining >= 61) delay = static_cast<uint64_t>(std::min(remaining - 60, longest_s)) * 1000;
  std::lock_guard lock(state_->mutex);
  if (state_->last_run) {
    auto now = state_->steady();
    auto allowed = *state_->last_run + minimum_gap;
    if (now + std::chrono::milliseconds(delay) < allowed) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(allowed - now).count();
      delay = static_cast<uint64_t>(wait > 1 ? wait : 1);
    }
  }
  return delay;
}

void expiry_pacing::record_run() {
  std::lock_guard lock(state_->mutex);
  state_->last_run = state_->steady();
}

std::unique_ptr<hvx::util::async_job> create_expiration_handler(int64_t expiry, std::function<void()> function,
                                                                 expiry_pacing& pacing) {
  if (expiry == 0) return nullptr;
  const uint64_t delay = pacing.delay_ms(expiry);
  auto job = hvx::util::async_job::create([function = std::move(function), pacing]() mutable {
    pacing.record_run();
    if (function) function();
  });
  job->start_once(delay);
  return job;
}

}  // namespace hvx::updates
