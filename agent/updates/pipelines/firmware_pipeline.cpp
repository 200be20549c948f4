// Firmware pipelines and the manifest cache; see firmware_pipeline.h.
#include "agent/updates/pipelines/firmware_pipeline.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "agent/updates/manifest/manifest.h"
#include "common/util/features.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "common/util/strings.h"
#include "common/util/system_info.h"
#include "common/util/update_source.h"

namespace hvx::pipeline {

namespace {

using hvx::util::log_error;
using hvx::util::log_info;

constexpr char default_channel[] = "default";

// One component per file entry, as both variants fill it; package is the
// offline variant's package file, empty online.
void fill_components(const hvx::updates::manifest_info& manifest, const std::string& package,
                     FirmwareUpdateInfo& info) {
  for (const auto& file : manifest.files) {
    FirmwareComponent c;
    c.url = package.empty() ? file.url : package;
    c.version = file.ver;
    c.name = file.name;
    if (!file.filename.empty()) {
      c.path = (hvx::util::paths::updates_folder() / file.filename).string();
      c.hash = file.hash;
      c.size = file.size;
    }
    info.components.push_back(std::move(c));
  }
}

}  // namespace

// --- request ---------------------------------------------------------------------

std::string make_firmware_request_body(const std::string& product, const std::string& version,
                                       const std::string& target_version, const std::string& serial,
                                       const std::string& build_type) {
  try {
    const std::string channel = hvx::util::update_source::firmware().channel(default_channel);
    const auto& os = hvx::util::os_info();
    nlohmann::json body = {
        {"product", product},
        {"version", version},
        {"meta",
         {{"cadro", {{"appVersion", hvx::util::app_version()}}},
          {"machineId", hvx::util::machine_id()},
          {"os", os.name},
          {"osv", os.version}}}};
    if (!channel.empty() && channel != default_channel) body["channel"] = channel;
    if (!target_version.empty() && channel == default_channel) body["targetVersion"] = target_version;
    if (!serial.empty()) body["serial"] = serial;
    if (!build_type.empty()) body["buildType"] = build_type;
    return body.dump();
  } catch (const std::exception& e) {
    log_error("Can't create manifest request: [%s]\n", e.what());
    return {};
  }
}

hvx::networking::downloader::config firmware_manifest_request(const std::string& body) {
  hvx::networking::downloader::config c;
  c.url = hvx::util::update_source::firmware().manifest_url(hvx::util::default_firmware_manifest_url());
  c.headers.push_back("Content-Type: application/json");
  if (auto key = hvx::util::service_access_key(hvx::util::access_key_manifest); !key.empty()) {
    c.headers.push_back(std::move(key));
  }
  c.body = body;
  c.max_size = hvx::updates::max_manifest_size;
  return c;
}

hvx::protocol::devices::FirmwareNewInfo to_firmware_new_info(const FirmwareUpdateInfo& info) {
  hvx::protocol::devices::FirmwareNewInfo message;
  message.set_product(info.product);
  message.set_version(info.version);
  message.set_release_date(info.release_date);
  message.set_release_notes(info.release_notes);
  message.set_critical(info.critical);
  auto* list = message.mutable_update_components();
  for (const auto& c : info.components) {
    auto* component = list->add_update_components();
    component->set_version(c.version);
    component->set_path(c.path);
    component->set_size(static_cast<uint32_t>(c.size));
    component->set_name(c.name);
    component->set_hash(c.hash);
    component->set_url(c.url);
  }
  return message;
}

// --- cache -----------------------------------------------------------------------

namespace {

int64_t configured_cache_ttl_hours() {
  auto* flags = hvx::features::instance();
  return flags && flags->has_int(cache_ttl_flag) ? int64_t{flags->get_int(cache_ttl_flag, 0)}
                                                  : default_cache_ttl_hours;
}

}  // namespace

manifest_cache& manifest_cache::instance() {
  static manifest_cache cache(configured_cache_ttl_hours());
  return cache;
}

void manifest_cache::reset_instance() {
  auto& cache = instance();
  cache.clear();
  cache.ttl_hours_.store(configured_cache_ttl_hours());
}

manifest_cache::manifest_cache(int64_t ttl_hours, clock_function now) : ttl_hours_(ttl_hours), now_(std::move(now)) {}

std::string manifest_cache::key(const std::string& target_version, const std::string& product,
                                const std::string& version, const std::string& serial, const std::string& build_type) {
  return target_version + product + version + serial + build_type;
}

bool manifest_cache::get(const std::string& key, memory_download& out) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return false;
  // In seconds as a floating-point number: a TTL of years does not overflow.
  const double age = std::chrono::duration<double>(now_() - found->second.stored).count();
  if (age < static_cast<double>(ttl_hours_) * 3600.0) {
    out.code = found->second.code;
    out.headers = found->second.headers;
    out.content = found->second.content;
    return true;
  }
  entries_.erase(found);
  return false;
}

void manifest_cache::put(const std::string& key, const memory_download& download) {
  if (key.empty()) return;
  std::lock_guard lock(mutex_);
  entries_[key] = entry{download.code, download.headers, download.content, now_()};
}

void manifest_cache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// --- factory ---------------------------------------------------------------------

std::unique_ptr<FirmwarePipeline> create_firmware_pipeline(const memory_download* seed) {
  if (hvx::util::firmware_auto_update_enabled()) return std::make_unique<FirmwarePipelineOnline>(seed);
  return std::make_unique<FirmwarePipelineOffline>(seed);
}

// --- shared ----------------------------------------------------------------------

firmware_pipeline_base::firmware_pipeline_base(const memory_download* seed, hvx::networking::downloader::timing waits)
    : downloader_(waits) {
  if (seed) last_ = *seed;
}

memory_download firmware_pipeline_base::manifest_download() {
  std::lock_guard lock(mutex_);
  return last_;
}

void firmware_pipeline_base::set_manifest_download(const memory_download& download) {
  std::lock_guard lock(mutex_);
  last_ = download;
}

bool firmware_pipeline_base::answer_from_cache(const std::string& key, const std::string& serial,
                                               const done_function& done, bool clear_cache, bool skip_cache,
                                               const char* hit_line, const char* clear_line) {
  auto& cache = manifest_cache::instance();
  if (!clear_cache && !skip_cache) {
    memory_download cached;
    FirmwareUpdateInfo info;
    if (cache.get(key, cached) && process_manifest(cached, &info)) {
      log_info(hit_line, serial.c_str());
      if (done) done(&info, &cached);
      return true;
    }
  }
  if (clear_cache) {
    log_info(clear_line, serial.c_str());
    cache.clear();
  }
  return false;
}

// --- online ----------------------------------------------------------------------

FirmwarePipelineOnline::FirmwarePipelineOnline(const memory_download* seed, hvx::networking::downloader::timing waits)
    : firmware_pipeline_base(seed, waits) {}

FirmwarePipelineOnline::~FirmwarePipelineOnline() { downloader_.cancel_all(); }

void FirmwarePipelineOnline::download_manifest(const std::string& target_version, const std::string& product,
                                               const std::string& version, const std::string& serial,
                                               const std::string& build_type, done_function done, bool clear_cache,
                                               bool skip_cache) {
  if (product.empty()) {
    log_error("No product to ask the firmware manifest for [%s]\n", serial.c_str());
    return;
  }
  log_info("Downloading FW manifest for [%s], target FW [%s]\n", product.c_str(), target_version.c_str());
  const std::string key = manifest_cache::key(target_version, product, version, serial, build_type);
  if (answer_from_cache(key, serial, done, clear_cache, skip_cache, "Load firmware manifest from cache for [%s]\n",
                        "Clear cache firmware manifest [%s]\n")) {
    return;
  }
  const std::string body = make_firmware_request_body(product, version, target_version, serial, build_type);
  if (body.empty()) return;
  log_info("Starting download of FW manifest\n");
  downloader_.download_to_memory(
      firmware_manifest_request(body), [this, serial, key, done = std::move(done)](const memory_download& download) {
        FirmwareUpdateInfo info;
        if (process_manifest(download, &info)) {
          log_info("Store downloaded firmware manifest to cache for [%s]\n", serial.c_str());
          manifest_cache::instance().put(key, download);
          if (done) done(&info, &download);
        } else if (done) {
          done(nullptr, nullptr);
        }
      });
}

bool FirmwarePipelineOnline::process_manifest(const memory_download& download, FirmwareUpdateInfo* info) {
  if (download.code != 200) {
    log_error("Request HTTP error, code: %i, response: %s\n", download.code, download.content.c_str());
    return false;
  }
  hvx::updates::manifest_info manifest;
  if (!hvx::updates::parse_manifest(download.headers, download.content, manifest)) return false;
  set_manifest_download(download);
  if (info == nullptr) return true;
  info->product = manifest.name;
  info->release_notes = manifest.releaseNotesUrl;
  info->release_date = manifest.releasedAt;
  info->version = manifest.ver;
  info->critical = manifest.isCritical;
  info->expires = hvx::updates::earliest_expiry(manifest);
  fill_components(manifest, {}, *info);
  return true;
}

bool FirmwarePipelineOnline::download_binary(const std::vector<FirmwareComponent>& components) {
  const memory_download manifest = manifest_download();
  for (const auto& component : components) {
    log_info("Downloading FW from [%s]\n", component.url.c_str());
    hvx::networking::downloader::config request;
    request.url = component.url;
    auto file = downloader_.download_to_file_sync(request);
    if (file.code != 200) {
      // The downloader leaves what it received; nothing else will take it.
      if (!file.path.empty()) hvx::util::fs::remove(file.path);
      return false;
    }
    if (!move_to_protected_folder(file.path, component.name, manifest.headers, manifest.content)) return false;
  }
  return true;
}

// --- offline ---------------------------------------------------------------------

FirmwarePipelineOffline::FirmwarePipelineOffline(const memory_download* seed)
    : firmware_pipeline_base(seed, hvx::networking::downloader::timing{}) {}

void FirmwarePipelineOffline::download_manifest(const std::string& target_version, const std::string& product,
                                                const std::string& version, const std::string& serial,
                                                const std::string& build_type, done_function done, bool clear_cache,
                                                bool skip_cache) {
  const std::string key = manifest_cache::key(target_version, product, version, serial, build_type);
  if (answer_from_cache(key, serial, done, clear_cache, skip_cache,
                        "[FirmwarePipelineOffline] Loading cached manifest [%s]\n",
                        "[FirmwarePipelineOffline] Clearing cache [%s]\n")) {
    return;
  }
  struct candidate {
    bool usable = false;
    memory_download download;
    FirmwareUpdateInfo info;
  };
  auto examine = [&](const std::string& package) {
    candidate c;
    c.usable = load_packaged_manifest(package, c.download) && process_manifest(c.download, &c.info) &&
               c.info.product == product;
    return c;
  };
  candidate user = examine(package_path(product, false));
  candidate fallback = examine(package_path(product, true));
  if (!user.usable && !fallback.usable) {
    set_manifest_download(memory_download{});
    if (done) done(nullptr, nullptr);
    return;
  }
  candidate* chosen = &user;
  if (default_package_wins(user.usable, user.info.version, fallback.usable, fallback.info.version)) {
    log_info("[FirmwarePipelineOffline] Selecting default manifest [%s]\n", serial.c_str());
    chosen = &fallback;
  } else {
    log_info("[FirmwarePipelineOffline] Selecting user manifest [%s]\n", serial.c_str());
  }
  set_manifest_download(chosen->download);
  manifest_cache::instance().put(key, chosen->download);
  if (done) done(&chosen->info, &chosen->download);
}

bool FirmwarePipelineOffline::process_manifest(const memory_download& download, FirmwareUpdateInfo* info) {
  hvx::updates::manifest_info manifest;
  if (!hvx::updates::parse_manifest(download.headers, download.content, manifest)) return false;
  set_manifest_download(download);
  if (info == nullptr) return true;
  info->product = manifest.name;
  info->release_date = manifest.releasedAt;
  info->version = manifest.ver;
  info->critical = manifest.isCritical;
  fill_components(manifest, package_path(manifest.name, download.code == default_package_code), *info);
  return true;
}

bool FirmwarePipelineOffline::download_binary(const std::vector<FirmwareComponent>& components) {
  if (components.empty()) return true;
  std::vector<std::string> names;
  for (const auto& c : components) names.push_back(c.name);
  return extract_packaged_binaries(components.front().url, manifest_download(), names);
}

}  // namespace hvx::pipeline
