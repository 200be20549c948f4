// Where the firmware and application manifests come from and which channel is
// asked for: a string flag of the features file first, then the clear-text
// settings, else the built-in default. Also the service access keys and the
// scramble seed, which come from the deployment files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace hvx::util {

// The keys that configure the sources, in the features file and the settings.
inline constexpr const char* firmware_url_key = "FWUpdateManifestUrl";
inline constexpr const char* firmware_channel_key = "FWUpdateChannel";
inline constexpr const char* application_url_key = "UpdateManifestUrl";
inline constexpr const char* application_channel_key = "UpdateChannel";

class update_source {
 public:
  update_source();
  update_source(update_source&& other) noexcept;
  update_source& operator=(update_source&& other) noexcept;
  ~update_source();

  static update_source firmware();
  static update_source application();

  // The resolved value, or the caller's default when it is empty.
  std::string manifest_url(const std::string& default_value) const;
  std::string channel(const std::string& default_value) const;
  bool url_configured() const;
  bool channel_configured() const;
  void set_manifest_url(const std::string& url);
  void set_channel(const std::string& channel);
  void swap(update_source& other) noexcept;

  struct values;

 private:
  explicit update_source(std::unique_ptr<values> resolved);
  static update_source resolve(const char* url_key, const char* channel_key, const char* manifest_path);

  std::unique_ptr<values> values_;
  mutable std::mutex mutex_;
};

// The built-in manifest addresses, "https://<deployed host><manifest path>";
// empty when no host is deployed.
std::string default_firmware_manifest_url();
std::string default_application_manifest_url();

// True for "FWUpdateManifestUrl", "FWUpdateChannel", "UpdateManifestUrl" and "UpdateChannel".
bool is_update_source_key(const std::string& key);

// Access-key kinds.
constexpr int access_key_manifest = 0;
constexpr int access_key_release_notes = 1;
constexpr int access_key_release_notes_staging = 2;
// The request header line with the access key of that kind; empty for an
// unknown kind or when the deployment does not provide it.
std::string service_access_key(int kind);

namespace crypto {
// The seed of the update archives' scrambler; 0 (logged) when not deployed.
uint32_t scramble_seed();
}  // namespace crypto

}  // namespace hvx::util
