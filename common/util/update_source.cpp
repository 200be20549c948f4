// Update sources and service secrets; see update_source.h.
#include "common/util/update_source.h"

#include <thread>
#include <utility>

#include "common/util/deployment.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/settings.h"

namespace hvx::util {
namespace {

// Resolves where update manifests come from and which channel to ask for, and reads service
// secrets from the deployment settings. Configured values win over an address built from the
// deployed host, and the result is held in a heap block guarded by each object's mutex. Getters
// substitute the caller's default for an empty text, while moves and swaps exchange whole blocks.
// The secrets are looked up again at each call and kept nowhere here.
const char* const firmware_manifest_path = "/api/firmware/manifest/latest";
const char* const application_manifest_path = "/api/apps/manifest/latest";

// "https://<host><path>" with the deployed host; empty when no host is deployed.
std::string default_address(const char* path) {
  nlohmann::json host = deployment::service_setting(deployment::update_service_host);
  if (!host.is_string() || host.get<std::string>().empty()) return {};
  return "https://" + host.get<std::string>() + path;
}

// The configured value of a key, if any: a features-file string flag first,
// then a non-empty clear-text setting.
bool configured_value(const char* key, std::string& out) {
  // A flag that is present wins even when its text is empty: the value then counts as configured,
  // no address is built, and the getter returns the caller's default.
  if (features* flags = features::instance(); flags != nullptr && flags->has_string(key)) {
    out = flags->get_string(key, "");
    return true;
  }
  if (cleartext_settings* store = cleartext_settings::instance()) {
    out = store->get_string(key, "");
    if (!out.empty()) return true;
  }
  return false;
}

// Locks two mutexes without a fixed order: lock one, try the other, and on
// failure let go, yield and start from the other one.
void lock_both(std::mutex& a, std::mutex& b) {
  // Blocking happens only while neither mutex is held, so two threads swapping the same pair in
  // opposite directions cannot deadlock. The two must be different mutexes.
  std::mutex* first = &a;
  std::mutex* second = &b;
  for (;;) {
    first->lock();
    if (second->try_lock()) return;
    first->unlock();
    std::this_thread::yield();
    // The next round blocks on the mutex that was busy instead of spinning on it.
    std::swap(first, second);
  }
}

}  // namespace

struct update_source::values {
  std::string manifest_url;
  bool url_configured = false;
  std::string channel;
  bool channel_configured = false;
};

update_source::update_source() : values_(std::make_unique<values>()) {}

update_source::update_source(std::unique_ptr<values> resolved) : values_(std::move(resolved)) {}

// A fresh block is made before the swap so that the moved-from object still has one; the getters
// dereference values_ without a null check.
update_source::update_source(update_source&& other) noexcept : values_(std::make_unique<values>()) { swap(other); }

// The other object receives this one's former values rather than being emptied.
update_source& update_source::operator=(update_source&& other) noexcept {
  swap(other);
  return *this;
}

// Defined here, where values is complete, as unique_ptr needs that to delete it.
update_source::~update_source() = default;

void update_source::swap(update_source& other) noexcept {
  // Swapping with itself would lock one mutex twice.
  if (this == &other) return;
  lock_both(mutex_, other.mutex_);
  // Only the pointers change places; each mutex stays with its object.
  std::swap(values_, other.values_);
  mutex_.unlock();
  other.mutex_.unlock();
}

update_source update_source::resolve(const char* url_key, const char* channel_key, const char* manifest_path) {
  auto resolved = std::make_unique<values>();
  resolved->url_configured = configured_value(url_key, resolved->manifest_url);
  // A built-in address leaves url_configured false.
  if (!resolved->url_configured) resolved->manifest_url = default_address(manifest_path);
  resolved->channel_configured = configured_value(channel_key, resolved->channel);
  if (!resolved->channel_configured) resolved->channel.clear();
  return update_source(std::move(resolved));
}

update_source update_source::firmware() {
  return resolve(firmware_url_key, firmware_channel_key, firmware_manifest_path);
}

update_source update_source::application() {
  return resolve(application_url_key, application_channel_key, application_manifest_path);
}

std::string update_source::manifest_url(const std::string& default_value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_->manifest_url.empty() ? default_value : values_->manifest_url;
}

std::string update_source::channel(const std::string& default_value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_->channel.empty() ? default_value : values_->channel;
}

bool update_source::url_configured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_->url_configured;
}

bool update_source::channel_configured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_->channel_configured;
}

// Leaves url_configured as resolved; an empty url brings back the caller's default in
// manifest_url().
void update_source::set_manifest_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_->manifest_url = url;
}

void update_source::set_channel(const std::string& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_->channel = channel;
}

std::string default_firmware_manifest_url() { return default_address(firmware_manifest_path); }

std::string default_application_manifest_url() { return default_address(application_manifest_path); }

bool is_update_source_key(const std::string& key) {
  return key == firmware_url_key || key == firmware_channel_key || key == application_url_key ||
         key == application_channel_key;
}

std::string service_access_key(int kind) {
  // Rejected before the cast to size_t, without a log line.
  if (kind < access_key_manifest || kind > access_key_release_notes_staging) return {};
  nlohmann::json keys = deployment::service_setting(deployment::access_keys);
  // An array with two entries fails for kind 2, since 2 >= 2, and gives an empty text.
  if (!keys.is_array() || static_cast<size_t>(kind) >= keys.size() || !keys[kind].is_string()) {
    log_error("Service access key %d is not deployed\n", kind);  // never the value itself
    return {};
  }
  return keys[kind].get<std::string>();
}

namespace crypto {

uint32_t scramble_seed() {
  nlohmann::json seed = deployment::service_setting(deployment::scramble_seed);
  // Read as 64 bits first so that 4294967296 is rejected rather than cut to 0; 4294967295 still
  // passes.
  if (!seed.is_number_unsigned() || seed.get<uint64_t>() > UINT32_MAX) {
    log_error("The scramble seed is not deployed\n");
    return 0;
  }
  return static_cast<uint32_t>(seed.get<uint64_t>());
}

}  // namespace crypto
}  // namespace hvx::util
