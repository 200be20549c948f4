// Language-pack pipelines: the voice-prompt packs the update service (or an
// administrator's package) offers for one headset, listed as LanguagePack
// messages, and the chosen pack's file brought into the protected updates
// folder. The packs are the manifest's file entries keyed by a language code of
// language_codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/updates/networking/downloader.h"
#include "agent/updates/pipelines/packaged_manifest.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/updates.pb.h"

namespace hvx::pipeline {

// The codes manifests and packages name the packs by, compared byte for byte.
const std::vector<std::pair<std::string, hvx::protocol::updates::LanguageType>>& language_codes();
// LANGUAGE_UNKNOWN (0) for a code not in the table.
hvx::protocol::updates::LanguageType language_type_from_code(const std::string& code);
// Empty for a value not in the table.
std::string language_code_from_type(int type);

class LanguagePipeline {
 public:
  // Whether a manifest was had, its packs, and the earliest expiry of its
  // signed links (0 when none, always 0 offline).
  using manifest_callback =
      std::function<void(bool, const hvx::protocol::devices::LanguagePackList&, int64_t)>;
  // Whether the pack's file got into the protected folder, and the pack.
  using pack_callback = std::function<void(bool, const hvx::protocol::devices::LanguagePack&)>;

  virtual ~LanguagePipeline() = default;
  // True when the request was sent (online; the callback runs on the
  // downloader's worker) or a package was found (offline; the callback runs
  // before the call returns). False: the callback is never called.
  virtual bool download_manifest(const std::string& product, const std::string& version, const std::string& serial,
                                 manifest_callback callback) = 0;
  // Uses the manifest had last: ask for the manifest before fetching packs.
  virtual void download_binary(const hvx::protocol::devices::LanguagePack& pack, pack_callback callback) = 0;
  // Online: aborts the pending and running downloads and waits for them.
  virtual void cancel() = 0;
};

// Online when the administrator allows over-the-air firmware updates, else offline.
std::unique_ptr<LanguagePipeline> create_language_pipeline();

class LanguagePipelineOnline : public LanguagePipeline {
 public:
  explicit LanguagePipelineOnline(
      hvx::networking::downloader::timing waits = hvx::networking::downloader::timing{});
  ~LanguagePipelineOnline() override;
  bool download_manifest(const std::string& product, const std::string& version, const std::string& serial,
                         manifest_callback callback) override;
  void download_binary(const hvx::protocol::devices::LanguagePack& pack, pack_callback callback) override;
  void cancel() override;

 private:
  // Written and read only on the downloader's one worker thread.
  memory_download last_;
  hvx::networking::downloader downloader_;
};

class LanguagePipelineOffline : public LanguagePipeline {
 public:
  bool download_manifest(const std::string& product, const std::string& version, const std::string& serial,
                         manifest_callback callback) override;
  void download_binary(const hvx::protocol::devices::LanguagePack& pack, pack_callback callback) override;
  void cancel() override {}

 private:
  memory_download last_;
};

}  // namespace hvx::pipeline
