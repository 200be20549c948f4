// Configuration installed with the suite that must not live in the program:
// the update service's host and access keys, the scramble seed and the public
// keys. The files lie in the deployment folder and are trusted only when
// root (under CADRO_ROOT also the running user) owns them and no one else may
// write them. Values read here are secrets or keys: they are never logged.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace hvx::util::deployment {

// File names in the deployment folder.
inline constexpr const char* service_file = "service.json";
inline constexpr const char* manifest_key_1_file = "manifest-key-1.pem";
inline constexpr const char* manifest_key_2_file = "manifest-key-2.pem";
inline constexpr const char* encryption_key_file = "encryption-key.pem";
// Optional: certificates that TLS connections trust besides the system's.
inline constexpr const char* ca_bundle_file = "ca-bundle.pem";

// Members of service.json.
inline constexpr const char* update_service_host = "update_service_host";
inline constexpr const char* access_keys = "access_keys";  // array, index = key kind
inline constexpr const char* scramble_seed = "scramble_seed";

// The whole file; empty, with a log line naming the file, when it is missing
// or not trusted.
std::string read(const std::string& name);
// A member of service.json; null when the file or the member is missing.
nlohmann::json service_setting(const std::string& member);

}  // namespace hvx::util::deployment
