// Language-pack pipelines; see language_pipeline.h.
#include "agent/updates/pipelines/language_pipeline.h"

#include "agent/updates/manifest/manifest.h"
#include "agent/updates/pipelines/firmware_pipeline.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "common/util/strings.h"

namespace hvx::pipeline {

namespace {

using hvx::protocol::devices::LanguagePack;
using hvx::protocol::devices::LanguagePackList;
using hvx::protocol::updates::LanguageType;

// The packs of a manifest, in its order; package is the offline variant's
// package file, empty online.
LanguagePackList packs_of(const hvx::updates::manifest_info& manifest, const std::string& package) {
  LanguagePackList list;
  for (const auto& file : manifest.files) {
    LanguageType type = language_type_from_code(file.name);
    // An entry whose name is not a code of the table, such as a firmware image called "main", is
    // passed over, so the list may be shorter than the manifest's files or empty.
    if (type == hvx::protocol::updates::LANGUAGE_UNKNOWN) continue;
    LanguagePack* pack = list.add_language_pack_list();
    pack->set_language(type);
    pack->set_version(file.ver);
    // Offline, url carries the local path of the package, and
    // LanguagePipelineOffline::download_binary opens that path. Online it is the link handed to
    // the downloader. A pack listed by one variant therefore has to be fetched by the same
    // variant.
    pack->set_url(package.empty() ? file.url : package);
    pack->set_file((hvx::util::paths::updates_folder() / file.filename).string());
    pack->set_hash(file.hash);
    pack->set_installed(false);
    pack->set_selected(false);
  }
  return list;
}

}  // namespace

const std::vector<std::pair<std::string, LanguageType>>& language_codes() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. No code and no type appears twice, which makes the two lookups below inverses of each
  // other.
  static const std::vector<std::pair<std::string, LanguageType>> table = {
      {"en", hvx::protocol::updates::LANGUAGE_ENGLISH_US}, {"fr", hvx::protocol::updates::LANGUAGE_FRENCH},
      {"es", hvx::protocol::updates::LANGUAGE_SPANISH},    {"de", hvx::protocol::updates::LANGUAGE_GERMAN},
      {"zh", hvx::protocol::updates::LANGUAGE_MANDARIN},   {"ru", hvx::protocol::updates::LANGUAGE_RUSSIAN},
      {"it", hvx::protocol::updates::LANGUAGE_ITALIAN},    {"ja", hvx::protocol::updates::LANGUAGE_JAPANESE},
      {"da", hvx::protocol::updates::LANGUAGE_DUTCH},      {"en-uk", hvx::protocol::updates::LANGUAGE_ENGLISH_UK},
      {"pt", hvx::protocol::updates::LANGUAGE_PORTUGUESE},
  };
  return table;
}

LanguageType language_type_from_code(const std::string& code) {
  for (const auto& [c, type] : language_codes()) {
    // The whole string has to match: "en" is not taken for "en-uk", and "EN" is unknown.
    if (c == code) return type;
  }
  return hvx::protocol::updates::LANGUAGE_UNKNOWN;
}

std::string language_code_from_type(int type) {
  // Takes a plain int, so a value outside the enum is allowed and simply finds no row.
  // LANGUAGE_UNKNOWN has no row either and gives the empty string.
  for (const auto& [c, t] : language_codes()) {
    if (t == type) return c;
  }
  return {};
}

std::unique_ptr<LanguagePipeline> create_language_pipeline() {
  // The setting is read once, here. A pipeline that already exists keeps its variant when the
  // setting changes later.
  if (hvx::util::firmware_auto_update_enabled()) return std::make_unique<LanguagePipelineOnline>();
  return std::make_unique<LanguagePipelineOffline>();
}

// --- online ----------------------------------------------------------------------

LanguagePipelineOnline::LanguagePipelineOnline(hvx::networking::downloader::timing waits) : downloader_(waits) {}

// Members go in reverse order of declaration: downloader_ is destroyed before last_, which the
// download callbacks read and write. Swapping the two declarations would end last_ first.
LanguagePipelineOnline::~LanguagePipelineOnline() = default;

bool LanguagePipelineOnline::download_manifest(const std::string& product, const std::string& version,
                                               const std::string& serial, manifest_callback callback) {
  // Target version and build type are passed empty, which leaves them out of the body. An empty
  // body means there is nothing to ask, and returning here keeps the promise that false comes
  // without a callback.
  const std::string body = make_firmware_request_body(product, version, {}, serial, {});
  if (body.empty()) return false;
  // The lambda holds this, so the pipeline has to outlive the request. The callback is moved in
  // because it runs after this call has returned.
  downloader_.download_to_memory(firmware_manifest_request(body),
                                 [this, callback = std::move(callback)](const memory_download& download) {
                                   if (download.code != 200) {
                                     hvx::util::log_error("Request HTTP error, code: %i, response: %s\n",
                                                          download.code, download.content.c_str());
                                     if (callback) callback(false, LanguagePackList(), 0);
                                     return;
                                   }
                                   hvx::updates::manifest_info manifest;
                                   if (!hvx::updates::parse_manifest(download.headers, download.content, manifest)) {
                                     if (callback) callback(false, LanguagePackList(), 0);
                                     return;
                                   }
                                   // Stored after the manifest has parsed, so a refused answer
                                   // leaves the previous one in place, and before the callback, so
                                   // that a download_binary started from there finds the new
                                   // manifest.
                                   last_ = download;
                                   if (callback) {
                                     callback(true, packs_of(manifest, {}), hvx::updates::earliest_expiry(manifest));
                                   }
                                 });
  return true;
}

void LanguagePipelineOnline::download_binary(const LanguagePack& pack, pack_callback callback) {
  hvx::networking::downloader::config request;
  request.url = pack.url();
  // The pack is captured by value, since the caller's reference may be gone when the file arrives.
  downloader_.download_to_file(request, [this, pack, callback = std::move(callback)](
                                            const hvx::networking::downloader::file_download& file) {
    bool moved = false;
    if (file.code == 200) {
      // The language code is the component name that ties the file to its manifest entry. This
      // call removes the source file itself, so only the other branch has to clean up.
      moved = move_to_protected_folder(file.path, language_code_from_type(pack.language()), last_.headers,
                                       last_.content);
    } else if (!file.path.empty()) {
      // The downloader leaves what it received; nothing else will take it.
      hvx::util::fs::remove(file.path);
    }
    if (callback) callback(moved, pack);
  });
}

void LanguagePipelineOnline::cancel() { downloader_.cancel_all(); }

// --- offline ---------------------------------------------------------------------

bool LanguagePipelineOffline::download_manifest(const std::string& product, const std::string&, const std::string&,
                                                manifest_callback callback) {
  struct candidate {
    bool usable = false;
    memory_download download;
    hvx::updates::manifest_info manifest;
  };
  auto examine = [&](const std::string& package) {
    candidate c;
    // The order matters: the load fills c.download, which the parse reads, and the parse fills the
    // name compared last. A package whose manifest names another product is not usable, whatever
    // its file is called.
    c.usable = load_packaged_manifest(package, c.download) &&
               hvx::updates::parse_manifest(c.download.headers, c.download.content, c.manifest) &&
               c.manifest.name == product;
    return c;
  };
  candidate user = examine(package_path(product, false));
  candidate fallback = examine(package_path(product, true));
  if (!user.usable && !fallback.usable) return false;
  // With a user package of 1.2.0 and a default of 1.3.0 the default is taken. With both at 1.3.0
  // the user's is.
  const bool take_default = default_package_wins(user.usable, user.manifest.ver, fallback.usable, fallback.manifest.ver);
  const candidate& chosen = take_default ? fallback : user;
  // Set before the callback, which runs inside this call and may go straight on to
  // download_binary.
  last_ = chosen.download;
  if (callback) callback(true, packs_of(chosen.manifest, package_path(chosen.manifest.name, take_default)), 0);
  return true;
}

void LanguagePipelineOffline::download_binary(const LanguagePack& pack, pack_callback callback) {
  // Runs to the end on the calling thread. The url is the package path put there by packs_of, and
  // the one member asked for is named by the language code.
  bool moved = extract_packaged_binaries(pack.url(), last_, {language_code_from_type(pack.language())});
  if (callback) callback(moved, pack);
}

}  // namespace hvx::pipeline
