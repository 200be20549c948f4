// The persistent key/value settings: JSON stores in the shared clear-text
// file (settings.json), the user's encrypted file (backend-settings) and the
// administrator's files (admin-policy.json, else setup-settings). Every change
// runs reload, change, save under the store's mutex; no operation throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/util/non_copyable.h"
#include "common/util/singleton.h"

namespace hvx {

class settings : private util::non_copyable {
 public:
  virtual ~settings() = default;

  nlohmann::json get(const std::string& key);
  bool get_bool(const std::string& key, bool default_value);
  int64_t get_int(const std::string& key, int64_t default_value);
  double get_double(const std::string& key, double default_value);
  std::string get_string(const std::string& key, const std::string& default_value);
  // The text of {"key": value} (null when missing), as files are written.
  std::string get_json_text(const std::string& key);
  nlohmann::json get_all();

  void set_string(const std::string& key, const char* value);
  void set_string(const std::string& key, const std::string& value);
  void set_string(const std::string& key, std::string&& value);
  void set_int(const std::string& key, int64_t value);
  void set_double(const std::string& key, double value);
  void set_bool(const std::string& key, bool value);
  void set_json(const std::string& key, const nlohmann::json& value);
  // Every top-level member of the object replaces or adds the member of that key.
  void merge(const nlohmann::json& object);
  // True only when the key existed.
  bool remove(const std::string& key);
  // Empties the document, keeping its JSON type, and saves.
  void clear();

  // The JSON text of a document as the files hold it.
  static std::string serialize(const nlohmann::json& document);

 protected:
  settings() = default;

  // Held around every reload-change-save; the shared file locks out other
  // processes. lock_change gives null when it holds no lock.
  struct change_lock {
    virtual ~change_lock() = default;
  };
  virtual std::unique_ptr<change_lock> lock_change() { return nullptr; }
  virtual bool save(const nlohmann::json& document) = 0;
  virtual void reload(nlohmann::json& document) {}

  std::mutex mutex;
  nlohmann::json document;

 private:
  // Locks, reloads, applies, and saves when apply returns true; what apply
  // throws is logged and nothing is saved.
  template <class Change>
  void change(const char* what, Change&& apply);
};

class cleartext_settings : public util::singleton<cleartext_settings, cleartext_settings>, public settings {
 public:
  // With a source, its whole text is the document and the file is never read;
  // with a sink, saves go to it instead of the file.
  explicit cleartext_settings(std::istringstream* source = nullptr, std::ostringstream* sink = nullptr);
  ~cleartext_settings() override;

 protected:
  std::unique_ptr<change_lock> lock_change() override;
  bool save(const nlohmann::json& document) override;
  void reload(nlohmann::json& document) override;

 private:
  // Removes the temporary files of savers killed mid-write; call with the lock held.
  void remove_leftovers();

  bool reload_from_disk;
  std::ostringstream* sink;
  // The document as the file held it when it was last read or written.
  nlohmann::json on_disk_;
  // The document holds changes that no file holds yet: a write was refused or failed for a
  // passing reason. The next read of the file makes them again on what it holds.
  bool unsaved_ = false;
  // The file has been read (or found missing) at least once: on_disk_ is what it held.
  bool read_once_ = false;
  // Why the file may not be written now (it could not be read, or an unreadable one could not
  // be kept aside); empty when it may.
  std::string refusal_;
};

class encrypted_settings : public util::singleton<encrypted_settings, encrypted_settings>, public settings {
 public:
  encrypted_settings();
  ~encrypted_settings() override;
  // Writes the decrypted backend-settings as "backend-settings.json" into
  // folder, as a new file of mode 0600; false when it cannot be created.
  static bool export_plain(const std::filesystem::path& folder);

 protected:
  bool save(const nlohmann::json& document) override;

 private:
  // Set when backend-settings exists but could not be used (no key, or not
  // readable): the file is kept and changes stay in memory.
  bool keep_file_ = false;
};

class admin_settings : public util::singleton<admin_settings, admin_settings>, public settings {
 public:
  admin_settings();
  ~admin_settings() override;
  // Writes the decrypted setup-settings as "setup-settings.json" into folder
  // and copies admin-policy.json beside it, each a new file of mode 0600.
  static bool export_plain(const std::filesystem::path& folder);
  // Only the copy of admin-policy.json, which is clear text that every user's agent
  // reads; false when it exists but cannot be read or written.
  static bool export_policy(const std::filesystem::path& folder);

 protected:
  bool save(const nlohmann::json& document) override;
};

namespace util {
bool always_update_available();
bool autostart_enabled();
bool app_update_enabled();
bool firmware_auto_update_enabled();
std::string ui_language();
// The suite's version, "major.minor.patch".
std::string app_version();
}  // namespace util

}  // namespace hvx
