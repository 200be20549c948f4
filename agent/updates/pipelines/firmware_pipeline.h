// Firmware pipelines: fetch the signed firmware manifest of one device, turn it
// into the update information the firmware controller publishes, and bring the
// images it names into the protected updates folder. The online variant asks
// the update service; the offline one reads the packages an administrator put
// into the administration folder. Manifests are kept in a process-wide cache
// for "FWUpdateCacheTTL" hours (24 by default).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/updates/networking/downloader.h"
#include "agent/updates/pipelines/packaged_manifest.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::pipeline {

// One firmware image a manifest names.
struct FirmwareComponent {
  std::string url;  // online: the download link; offline: the package file
  std::string version;
  std::string path;  // where the image lies once in the protected folder; empty without a file name
  std::string hash;  // Base64 SHA-512
  int32_t size = 0;
  std::string name;  // the component's key in the manifest
};

// The firmware outcome of one manifest.
struct FirmwareUpdateInfo {
  std::string product;
  // Not filled by the pipelines; the firmware controller may name the product here.
  std::string display_name;
  std::string release_notes;  // empty offline
  std::string release_date;
  std::string version;
  std::vector<FirmwareComponent> components;
  int64_t expires = 0;  // the earliest expiry of the download links; 0 when none, and offline
  bool critical = false;
};

class FirmwarePipeline {
 public:
  // The information and the download it came from, or two null pointers.
  using done_function = std::function<void(const FirmwareUpdateInfo*, const memory_download*)>;

  virtual ~FirmwarePipeline() = default;
  // Online, done runs on the downloader's worker (on the calling thread for a
  // cache hit); offline, always on the calling thread. An empty product, or a
  // request that cannot be built, ends without calling done.
  virtual void download_manifest(const std::string& target_version, const std::string& product,
                                 const std::string& version, const std::string& serial,
                                 const std::string& build_type, done_function done, bool clear_cache,
                                 bool skip_cache) = 0;
  // Brings every component's image into the protected folder; true when all got
  // there (and for none). Blocks the caller: call it from a thread of its own.
  virtual bool download_binary(const std::vector<FirmwareComponent>& components) = 0;
  // Checks and reads one manifest download; on success appends its content to
  // info and makes it the last manifest download.
  virtual bool process_manifest(const memory_download& download, FirmwareUpdateInfo* info) = 0;
  virtual memory_download manifest_download() = 0;
};

// Online when the administrator allows over-the-air firmware updates
// ("ota_fw_update", true when absent), else offline; seeded with the download given.
std::unique_ptr<FirmwarePipeline> create_firmware_pipeline(const memory_download* seed);

// What both variants hold: the last manifest download under its mutex and a
// downloader (only the online variant uses it).
class firmware_pipeline_base : public FirmwarePipeline {
 public:
  memory_download manifest_download() override;

 protected:
  firmware_pipeline_base(const memory_download* seed, hvx::networking::downloader::timing waits);
  void set_manifest_download(const memory_download& download);
  // Answers done from the cache when neither flag forbids it and the cached
  // manifest is accepted (logging hit_line); clears the cache when asked
  // (logging clear_line). True when done was answered.
  bool answer_from_cache(const std::string& key, const std::string& serial, const done_function& done,
                         bool clear_cache, bool skip_cache, const char* hit_line, const char* clear_line);

  hvx::networking::downloader downloader_;

 private:
  std::mutex mutex_;
  memory_download last_;
};

class FirmwarePipelineOnline : public firmware_pipeline_base {
 public:
  explicit FirmwarePipelineOnline(const memory_download* seed,
                                  hvx::networking::downloader::timing waits = hvx::networking::downloader::timing{});
  // Ends the downloads first: their callbacks use this object.
  ~FirmwarePipelineOnline() override;
  void download_manifest(const std::string& target_version, const std::string& product, const std::string& version,
                         const std::string& serial, const std::string& build_type, done_function done,
                         bool clear_cache, bool skip_cache) override;
  bool download_binary(const std::vector<FirmwareComponent>& components) override;
  bool process_manifest(const memory_download& download, FirmwareUpdateInfo* info) override;
};

class FirmwarePipelineOffline : public firmware_pipeline_base {
 public:
  explicit FirmwarePipelineOffline(const memory_download* seed);
  void download_manifest(const std::string& target_version, const std::string& product, const std::string& version,
                         const std::string& serial, const std::string& build_type, done_function done,
                         bool clear_cache, bool skip_cache) override;
  bool download_binary(const std::vector<FirmwareComponent>& components) override;
  bool process_manifest(const memory_download& download, FirmwareUpdateInfo* info) override;
};

// The manifests of earlier requests, by the request's five texts.
class manifest_cache {
 public:
  using clock_function = std::function<std::chrono::system_clock::time_point()>;

  // The process's cache, made at its first use with the TTL of the features file.
  static manifest_cache& instance();
  // The process's cache as a new process has it: empty, with the TTL the features file gives now (tests).
  static void reset_instance();
  explicit manifest_cache(int64_t ttl_hours, clock_function now = [] { return std::chrono::system_clock::now(); });

  static std::string key(const std::string& target_version, const std::string& product, const std::string& version,
                         const std::string& serial, const std::string& build_type);
  // A fresh entry is copied out; a stale one is erased.
  bool get(const std::string& key, memory_download& out);
  void put(const std::string& key, const memory_download& download);
  void clear();
  int64_t ttl_hours() const { return ttl_hours_.load(); }

 private:
  struct entry {
    int code = 0;
    std::string headers;
    std::string content;
    std::chrono::system_clock::time_point stored;
  };
  std::mutex mutex_;
  std::map<std::string, entry> entries_;
  std::atomic<int64_t> ttl_hours_;
  clock_function now_;
};

inline constexpr char cache_ttl_flag[] = "FWUpdateCacheTTL";
inline constexpr int64_t default_cache_ttl_hours = 24;

// The JSON text of the manifest request (compact, keys in byte order); empty,
// logged, on failure. The language-pack pipelines send the same body.
std::string make_firmware_request_body(const std::string& product, const std::string& version,
                                       const std::string& target_version, const std::string& serial,
                                       const std::string& build_type);
// The POST of a manifest request to the firmware update source.
hvx::networking::downloader::config firmware_manifest_request(const std::string& body);

hvx::protocol::devices::FirmwareNewInfo to_firmware_new_info(const FirmwareUpdateInfo& info);

}  // namespace hvx::pipeline
