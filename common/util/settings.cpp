// The settings stores; see settings.h.
#include "common/util/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/util/files.h"
#include "common/util/json_scan.h"
#include "common/util/keychain.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/settings_file.h"
#include "common/util/system_info.h"
#include "platform/files.h"

namespace hvx {
namespace {

constexpr const char* lock_suffix = ".lock";
constexpr const char* seed_copy_name = "backend-settings-old";
constexpr const char* export_extension = ".json";
// The most of an administrator's file (the policy, the setup) that is read.
constexpr std::size_t admin_file_bound = 1 << 20;

const char* const key_always_update_available = "alwaysUpdateAvailable";
const char* const key_autostart = "autostart";
const char* const key_ota_app_update = "ota_app_update";
const char* const key_ota_fw_update = "ota_fw_update";
const char* const key_language = "language";

bool refuse_empty(const std::string& key) {
  if (!key.empty()) return false;
  util::log_error("key is empty\n");
  return true;
}

// Arrays and objects of a settings file nest no deeper: its values are copied
// and written out recursively, and a shared file is one that others may write.
constexpr int max_nesting = 64;

// Parses a settings file's text; a comment is an error like any other fault,
// and so is a text nested deeper than the bound.
nlohmann::json parse_file_text(const std::string& text) {
  if (util::json_nests_deeper_than(text, max_nesting)) {
    throw std::runtime_error("nested deeper than " + std::to_string(max_nesting) + " levels");
  }
  return nlohmann::json::parse(text, nullptr, true, false);
}

// Makes onto hold the changes that lead from before to after, member by member: the changes of
// this process that no file holds yet, made again on what the file holds now. Changes made
// before the file was ever read were made on nothing known of it (a list changed then lacks
// what the file's holds): they only add members the file lacks.
void replay_changes(const nlohmann::json& before, const nlohmann::json& after, nlohmann::json& onto,
                    bool made_on_the_file) {
  if (!after.is_object()) return;
  if (onto.is_null()) onto = nlohmann::json::object();
  if (!onto.is_object()) return;  // the file holds no object: the change that follows refuses it
  for (auto it = after.begin(); it != after.end(); ++it) {
    auto const was = before.find(it.key());  // a document that is no object finds nothing
    if (!made_on_the_file && onto.contains(it.key())) continue;
    if (was == before.end() || *was != it.value()) onto[it.key()] = it.value();
  }
  if (!before.is_object() || !made_on_the_file) return;
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (!after.contains(it.key())) onto.erase(it.key());
  }
}

// Encrypts and writes one encrypted store's file.
bool save_encrypted(const nlohmann::json& document, const std::filesystem::path& file, const char* failure_text) {
  std::string text = settings::serialize(document);
  if (!util::keychain::encrypt_settings_text(text)) {
    util::log_error("%s", failure_text);
    return false;
  }
  return util::file::write(file, text);
}

// Creates the export file afresh, readable by its owner only: an export never
// replaces a file or follows a link that someone placed at its name, and a
// failed write leaves no half file behind.
bool write_export_file(const std::filesystem::path& target, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    util::log_error("Cannot create export file [%s] [%s]\n", target.c_str(), std::strerror(errno));
    return false;
  }
  int error = platform::write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    util::log_error("Cannot write export file [%s] [%s]\n", target.c_str(), std::strerror(error));
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

// Decrypts one encrypted file into the export folder as "<name>.json".
bool export_decrypted(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::string text = util::bin_read(file);
  if (!util::keychain::decrypt_settings_text(text)) text.clear();
  return write_export_file(folder / (file.filename().string() + export_extension), text);
}

}  // namespace

// ---- settings ----

std::string settings::serialize(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

template <class Change>
void settings::change(const char* what, Change&& apply) {
  std::lock_guard<std::mutex> lock(mutex);
  try {
    auto file_lock = lock_change();
    reload(document);
    if (document.is_null()) document = nlohmann::json::object();
    if (apply(document)) save(document);
  } catch (const std::exception& e) {
    // Caller errors such as a document that is no object or a text that is
    // no UTF-8 end here; nothing is written.
    util::log_error("Settings change of \"%s\" failed: %s\n", what, e.what());
  }
}

nlohmann::json settings::get(const std::string& key) {
  if (refuse_empty(key)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (!document.is_object()) return nullptr;
  auto it = document.find(key);
  return it == document.end() ? nlohmann::json() : *it;
}

bool settings::get_bool(const std::string& key, bool default_value) {
  nlohmann::json value = get(key);
  return value.is_boolean() ? value.get<bool>() : default_value;
}

int64_t settings::get_int(const std::string& key, int64_t default_value) {
  nlohmann::json value = get(key);
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  return value.is_number_integer() ? value.get<int64_t>() : default_value;
}

double settings::get_double(const std::string& key, double default_value) {
  nlohmann::json value = get(key);
  return value.is_number_float() ? value.get<double>() : default_value;
}

std::string settings::get_string(const std::string& key, const std::string& default_value) {
  nlohmann::json value = get(key);
  return value.is_string() ? value.get<std::string>() : default_value;
}

std::string settings::get_json_text(const std::string& key) {
  nlohmann::json object = nlohmann::json::object();
  object[key] = get(key);
  try {
    return serialize(object);
  } catch (const std::exception& e) {
    util::log_error("Settings value of \"%s\" cannot be written: %s\n", key.c_str(), e.what());
    return {};
  }
}

nlohmann::json settings::get_all() {
  std::lock_guard<std::mutex> lock(mutex);
  return document;
}

void settings::set_string(const std::string& key, const char* value) { set_json(key, std::string(value)); }
void settings::set_string(const std::string& key, const std::string& value) { set_json(key, value); }
void settings::set_string(const std::string& key, std::string&& value) { set_json(key, std::move(value)); }
void settings::set_int(const std::string& key, int64_t value) { set_json(key, value); }
void settings::set_double(const std::string& key, double value) { set_json(key, value); }
void settings::set_bool(const std::string& key, bool value) { set_json(key, value); }

void settings::set_json(const std::string& key, const nlohmann::json& value) {
  if (refuse_empty(key)) return;
  change(key.c_str(), [&](nlohmann::json& d) {
    d[key] = value;
    return true;
  });
}

void settings::merge(const nlohmann::json& object) {
  change("merge", [&](nlohmann::json& d) {
    d.update(object);
    return true;
  });
}

bool settings::remove(const std::string& key) {
  if (refuse_empty(key)) return false;
  bool removed = false;
  change(key.c_str(), [&](nlohmann::json& d) {
    removed = d.is_object() && d.erase(key) != 0;
    return removed;
  });
  return removed;
}

void settings::clear() {
  std::lock_guard<std::mutex> lock(mutex);
  try {
    auto file_lock = lock_change();
    document.clear();
    save(document);
  } catch (const std::exception& e) {
    util::log_error("Settings clear failed: %s\n", e.what());
  }
}

// ---- clear-text store ----

cleartext_settings::cleartext_settings(std::istringstream* source, std::ostringstream* sink_stream)
    : reload_from_disk(source == nullptr), sink(sink_stream) {
  if (source != nullptr) {
    if (util::json_nests_deeper_than(source->str(), max_nesting)) return;
    nlohmann::json parsed = nlohmann::json::parse(source->str(), nullptr, false, false);
    if (!parsed.is_discarded()) document = std::move(parsed);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex);
  auto file_lock = lock_change();
  reload(document);
}

cleartext_settings::~cleartext_settings() = default;

std::unique_ptr<settings::change_lock> cleartext_settings::lock_change() {
  if (!reload_from_disk && sink != nullptr) return nullptr;  // nothing of the file is touched
  struct file_change_lock : change_lock {
    platform::file_lock lock;
  };
  auto file = util::paths::cleartext_settings_file();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto held = std::make_unique<file_change_lock>();
  held->lock = platform::file_lock(file.string() + lock_suffix);
  if (!held->lock.locked()) {
    // Better an unlocked change than a lost one.
    util::log_error("Cannot lock the settings file: %s\n", std::strerror(held->lock.error()));
    return nullptr;
  }
  remove_leftovers();
  return held;
}

void cleartext_settings::remove_leftovers() {
  // Every saver holds the lock while it writes, so the temporary files found
  // under the lock are those of savers killed mid-write.
  int removed = platform::remove_stale_replacements(util::paths::cleartext_settings_file(), std::chrono::seconds(0));
  if (removed > 0) util::log_warn("Removed %d temporary settings files left by interrupted saves\n", removed);
}

void cleartext_settings::reload(nlohmann::json& current) {
  if (!reload_from_disk) return;
  auto const file = util::paths::cleartext_settings_file();
  refusal_.clear();
  auto const read = util::settings_file::read(file);
  using kind = util::settings_file::content::kind;
  if (read.state == kind::held_back) {
    // Nothing is known of what the file holds: it stays, and the changes wait in memory.
    refusal_ = std::string("it could not be read (") + std::strerror(read.error) + ")";
    util::log_error("Settings file [%s] not read: %s\n", file.c_str(), std::strerror(read.error));
    return;
  }
  nlohmann::json fresh;
  if (read.state != kind::missing) {
    try {
      if (read.state == kind::unreadable) throw std::runtime_error(read.error != 0 ? std::strerror(read.error) : "not a file");
      fresh = parse_file_text(read.text);
    } catch (const std::exception& e) {
      util::log_error("Critical error while reading the settings file from disk: %s\n", e.what());
      // The next save starts afresh; the unreadable file stays beside it for whoever can mend it.
      auto const kept = util::settings_file::set_aside(file);
      if (!kept.name.empty()) {
        util::log_warn("Unreadable settings file kept as [%s]\n", kept.name.c_str());
      } else if (kept.error != ENOENT) {
        refusal_ = "it could not be read and cannot be kept aside (" + kept.reason() + ")";
        util::log_error("Unreadable settings file [%s] cannot be kept aside: %s\n", file.c_str(), kept.reason().c_str());
        return;
      }
      fresh = nullptr;
    }
  }
  nlohmann::json const last_read = std::exchange(on_disk_, fresh);
  if (unsaved_) replay_changes(last_read, current, fresh, read_once_);
  read_once_ = true;
  current.swap(fresh);
}

bool cleartext_settings::save(const nlohmann::json& current) {
  std::string text = serialize(current);
  if (sink != nullptr) {
    sink->str(text);
    return true;
  }
  auto const file = util::paths::cleartext_settings_file();
  if (!refusal_.empty()) {
    unsaved_ = true;
    util::log_error("Settings file [%s] not written: %s; the change waits in memory for the next write\n",
                    file.c_str(), refusal_.c_str());
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  int const rc = platform::replace_file(file, text);
  if (rc != 0) {
    util::log_error("Failed to util::file::write '%s'. Error: %s\n", file.c_str(), std::strerror(rc));
    // A failure of the moment keeps the change for the next write, as a file not read does.
    if (util::settings_file::passing_failure(rc)) unsaved_ = true;
    return false;
  }
  on_disk_ = current;
  unsaved_ = false;
  return true;
}

// ---- encrypted user store ----

encrypted_settings::encrypted_settings() {
  auto file = util::paths::encrypted_settings_file();
  if (!util::fs::exists(file)) {
    util::log_info("backend-settings file not found\n");
    auto seed = util::paths::setup_folder() / seed_copy_name;
    if (!util::fs::exists(seed) || !util::fs::copy(seed, file)) return;
    util::log_info("backend-settings file initialized from backend-settings-old\n");
  }
  std::string text = util::bin_read(file);
  if (!util::keychain::settings_key_available() || (text.empty() && util::fs::size(file) != 0)) {
    // Without the key (or the file's bytes) nothing proves the file is bad:
    // keep it for a run that can read it, and do not overwrite it from here.
    util::log_error("Cannot decrypt settings file\n");
    keep_file_ = true;
    return;
  }
  if (!util::keychain::decrypt_settings_text(text)) {
    util::log_error("Cannot decrypt settings file\n");
    util::fs::remove(file);
    return;
  }
  try {
    document = parse_file_text(text);
  } catch (const std::exception& e) {
    util::log_error("Critical error while reading the settings file from disk: %s\n", e.what());
    util::fs::remove(file);
    document = nullptr;
  }
}

encrypted_settings::~encrypted_settings() = default;

bool encrypted_settings::save(const nlohmann::json& current) {
  if (keep_file_) {
    util::log_error("Cannot encrypt backend-settings file\n");
    return false;
  }
  return save_encrypted(current, util::paths::encrypted_settings_file(), "Cannot encrypt backend-settings file\n");
}

bool encrypted_settings::export_plain(const std::filesystem::path& folder) {
  return export_decrypted(util::paths::encrypted_settings_file(), folder);
}

// ---- administrator store ----

admin_settings::admin_settings() {
  auto policy = util::paths::admin_policy_file();
  auto setup = util::paths::setup_settings_file();
  std::string text;
  // The administrator's files are root's, in root's folders: what else stands there (a file of
  // another user's, a FIFO that would hold this process for good) is refused at once, unread.
  auto read = platform::read_machines_file(policy, admin_file_bound, text);
  if (read.error != ENOENT) {
    util::log_info("admin-policy.json found\n");
    if (read.error != 0) {
      util::log_error("admin-policy.json [%s] is refused: %s\n", policy.c_str(),
                      read.refused.empty() ? std::strerror(read.error) : read.refused.c_str());
      return;
    }
    try {
      document = parse_file_text(text);
    } catch (const std::exception& e) {
      util::log_error("Failed to parse admin-policy.json: %s\n", e.what());
      document = nullptr;
    }
    return;
  }
  read = platform::read_machines_file(setup, admin_file_bound, text);
  if (read.error == ENOENT) return;
  util::log_info("setup-settings found\n");
  if (read.error != 0) {
    util::log_error("setup-settings [%s] is refused: %s\n", setup.c_str(),
                    read.refused.empty() ? std::strerror(read.error) : read.refused.c_str());
    return;
  }
  if (!util::keychain::decrypt_settings_text(text)) {
    util::log_error("Cannot decrypt setup-settings file\n");
    return;
  }
  try {
    document = parse_file_text(text);
  } catch (const std::exception& e) {
    util::log_error("Failed to parse setup-settings: %s\n", e.what());
    document = nullptr;
  }
}

admin_settings::~admin_settings() = default;

bool admin_settings::save(const nlohmann::json& current) {
  return save_encrypted(current, util::paths::setup_settings_file(), "Cannot encrypt setup-settings file\n");
}

bool admin_settings::export_plain(const std::filesystem::path& folder) {
  bool const exported = export_decrypted(util::paths::setup_settings_file(), folder);
  return export_policy(folder) && exported;
}

bool admin_settings::export_policy(const std::filesystem::path& folder) {
  auto const policy = util::paths::admin_policy_file();
  // A missing policy is the usual case: logged as the failed copy it is, not an error of the export.
  std::string text;
  auto const read = platform::read_machines_file(policy, admin_file_bound, text);
  if (read.error != 0) {
    util::log_error("fs::copy failure [%s] [%s]\n", policy.c_str(),
                    read.refused.empty() ? std::strerror(read.error) : read.refused.c_str());
    return read.error == ENOENT;
  }
  return write_export_file(folder / policy.filename(), text);
}

// ---- typed accessors ----

namespace util {

bool always_update_available() {
  auto* store = cleartext_settings::instance();
  return store != nullptr && store->get_bool(key_always_update_available, false);
}

bool autostart_enabled() {
  auto* store = admin_settings::instance();
  return store == nullptr || store->get_bool(key_autostart, true);
}

bool app_update_enabled() {
  auto* store = admin_settings::instance();
  return store == nullptr || store->get_bool(key_ota_app_update, true);
}

bool firmware_auto_update_enabled() {
  auto* store = admin_settings::instance();
  return store == nullptr || store->get_bool(key_ota_fw_update, true);
}

std::string ui_language() {
  auto* store = cleartext_settings::instance();
  std::string languages = preferred_languages();
  return store == nullptr ? languages : store->get_string(key_language, languages);
}

std::string app_version() { return CADRO_VERSION; }

}  // namespace util
}  // namespace hvx
