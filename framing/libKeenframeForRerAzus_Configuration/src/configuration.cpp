#include "hvx/keen_frame/web_cam/configuration.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "common/util/json_scan.h"
#include "common/util/settings_file.h"
#include "common/util/strings.h"
#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "platform/files.h"
#include "platform/folders.h"

namespace hvx::keen_frame {

std::string ToString(VerticalOrientation value) {
  switch (value) {
    case VerticalOrientation::Normal:
      return "Normal";
    case VerticalOrientation::UpsideDown:
      return "UpsideDown";
  }
  return "VerticalOrientation(" + std::to_string(static_cast<std::int32_t>(value)) + ")";
}

}  // namespace hvx::keen_frame

namespace hvx::keen_frame::web_cam {

namespace {

using Json = nlohmann::json;

constexpr const char* initialized_key = "MacUserDefaultsDataStorageInitialized";
constexpr const char* enable_flag_key = "enable_flag";
constexpr const char* framing_speed_key = "framing_speed";
constexpr const char* framing_level_key = "framing_level";
constexpr const char* client_persisted_key = "client_persisted";

// The suite's file nests two levels (the suite, a camera's dictionary); any program of the user
// may write it, and its values are copied and written out recursively, so a file nested deeper
// than this is read as unreadable.
constexpr int max_nesting = 64;

// The file holds the suite's flag and a dictionary of about 100 bytes per camera; any program of
// the user may write it, and it is parsed whole, so a larger file is read as unreadable. A
// mebibyte holds the dictionaries of thousands of cameras.
constexpr std::size_t max_file_bytes = 1024 * 1024;

// Readers and writers of the suites in this process take turns, so that two cameras' modules in
// one file never overwrite each other.
std::mutex& SuiteMutex() {
  static std::mutex mutex;
  return mutex;
}

// What the suite's file held when it was last looked at.
using FileContent = util::settings_file::content;

// A value set while the file could not be read or written for a passing reason: made again on
// what the file holds once it can be read, and written with the next write that succeeds.
struct PendingValue {
  std::optional<std::string> module;  // none: a value at the top of the suite
  std::string key;
  Json value;
};

// A suite as parsed from its file, shared by every store of the process that opens the suite.
struct SuiteCache {
  bool current = false;     // false: parse what the file holds at the next use
  FileContent content;      // what the suite was parsed from, or written as
  bool unreadable = false;  // the file stands and could not be read: kept aside at the next write
  int held_back = 0;        // the passing failure that kept the file from being read last, or 0
  std::vector<PendingValue> pending;  // one a name, in the order they were set
  Json suite = Json::object();
};

// The cache of the suite in one file; SuiteMutex held.
SuiteCache& CacheOf(const std::filesystem::path& path) {
  static std::map<std::string, SuiteCache> caches;
  return caches[path.string()];
}

// The member of an object of the file that holds the names that are no valid UTF-8. No name is
// empty (CheckName), so no name of valid UTF-8 spells it.
constexpr const char* escaped_names_key = "";

// A name that is no valid UTF-8 (a camera's serial number of raw bytes, which JSON cannot hold),
// as the file holds it: each byte that starts no well-formed sequence becomes "\xHH" and each
// backslash "\\", so that the same name is always the same key and no two such names share one.
// Nothing for a name of valid UTF-8: it is its own key, as in the files written before.
std::optional<std::string> EscapedName(std::string_view name) {
  auto next = [](std::string_view rest) {
    char32_t code_point = 0;
    return util::utf8_sequence_length(rest, code_point);
  };
  bool valid = true;
  for (std::string_view rest = name; valid && !rest.empty();) {
    const std::size_t length = next(rest);
    valid = length != 0;
    rest.remove_prefix(valid ? length : 0);
  }
  if (valid) return std::nullopt;
  std::string out;
  for (std::string_view rest = name; !rest.empty();) {
    std::size_t length = next(rest);
    if (length == 0) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(rest[0]));
      out += escaped;
      length = 1;
    } else if (rest[0] == '\\') {
      out += "\\\\";
    } else {
      out.append(rest.data(), length);
    }
    rest.remove_prefix(length);
  }
  return out;
}

// The value under a name of an object, null when there is none. An escaped name is looked up
// among the escaped names only: the serial "\xFFSN" of valid UTF-8 and the raw bytes FF 53 4E
// are two cameras.
const Json& Find(const Json& object, std::string_view name) {
  static const Json none;
  if (!object.is_object()) return none;
  const Json* names = &object;
  auto escaped = EscapedName(name);
  if (escaped) {
    auto it = object.find(escaped_names_key);
    if (it == object.end() || !it->is_object()) return none;
    names = &*it;
  }
  auto it = names->find(escaped ? *escaped : std::string(name));
  return it == names->end() ? none : *it;
}

// The place of a name's value in an object, made when missing.
Json& Slot(Json& object, std::string_view name) {
  auto escaped = EscapedName(name);
  if (!escaped) return object[std::string(name)];
  Json& names = object[escaped_names_key];
  if (!names.is_object()) names = Json::object();
  return names[*escaped];
}

void CheckName(std::string_view name) {
  if (name.empty()) throw LogicErrorWithStackTrace("MacUserDefaultsDataStorage: key_name cannot be empty");
}

// Numbers and flags, as the suite stores both.
std::optional<int> IntOf(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return static_cast<int>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    // A fraction is cut to its whole part; one that no int holds (5.5e38, an overflow read as
    // infinity) counts as absent, as a value of another type does: its conversion is undefined.
    const double number = value.get<double>();
    if (!(number > -2147483649.0 && number < 2147483648.0)) return std::nullopt;
    return static_cast<int>(number);
  }
  return std::nullopt;
}

// The user defaults of one suite: one JSON file, replaced as a whole at every write, readable by
// the user alone, and parsed once for all the stores of the process until another program
// changes it. The registered defaults live in memory only.
class MacUserDefaultsDataStorage final : public DataStorage {
 public:
  MacUserDefaultsDataStorage(std::string_view organization, std::string_view app_name) {
    if (organization.empty()) throw LogicErrorWithStackTrace("MacUserDefaultsDataStorage: organization cannot be empty");
    if (app_name.empty()) throw LogicErrorWithStackTrace("MacUserDefaultsDataStorage: app_name cannot be empty");
    suite_name_ = "com." + std::string(organization) + "." + std::string(app_name);
    path_ = platform::user_app_support_folder() / "Preferences" / (suite_name_ + ".json");
    HVX_LOG_DEBUG() << suite_name_ << "opened";
    registered_["KF4RERAZUS_LOGTRACE"] = false;
    std::lock_guard lock(SuiteMutex());
    const Json& suite = Suite();
    // The flag that stands already is not written again: a start does not rewrite the file.
    auto flag = suite.find(initialized_key);
    if (flag != suite.end() && *flag == true) return;
    Write(std::nullopt, initialized_key, Json(true));
  }

  bool SetInt(std::string_view key, int value) override { return SetTop(key, Json(value)); }
  bool SetInt(std::string_view module, std::string_view key, int value) override {
    return SetInModule(module, key, Json(value));
  }
  std::optional<int> GetInt(std::string_view key) const override {
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    return IntOf(Find(Suite(), key));
  }
  std::optional<int> GetInt(std::string_view module, std::string_view key) const override {
    CheckName(module);
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    return IntOf(FindInModule(module, key));
  }
  bool SetBool(std::string_view key, bool value) override { return SetTop(key, Json(value)); }
  bool SetBool(std::string_view module, std::string_view key, bool value) override {
    return SetInModule(module, key, Json(value));
  }
  std::optional<bool> GetBool(std::string_view key) const override {
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    const Json* value = &Find(Suite(), key);
    if (value->is_null()) {
      auto registered = registered_.find(std::string(key));
      if (registered == registered_.end()) return std::nullopt;
      value = &*registered;
    }
    auto number = IntOf(*value);
    return number ? *number != 0 : false;
  }
  std::optional<bool> GetBool(std::string_view module, std::string_view key) const override {
    CheckName(module);
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    auto number = IntOf(FindInModule(module, key));
    if (!number) return std::nullopt;
    return *number != 0;
  }

  bool Clear() override {
    std::lock_guard lock(SuiteMutex());
    const Json& suite = Suite();
    auto flag = suite.find(initialized_key);
    if (flag == suite.end() || !IntOf(*flag).value_or(0)) {
      HVX_LOG_WARNING() << "Unable to clear the registry for" << suite_name_ << ", already cleared";
      return false;
    }
    std::error_code error;
    std::filesystem::remove(path_, error);
    CacheOf(path_).current = false;
    CacheOf(path_).pending.clear();
    if (error) {
      HVX_LOG_WARNING() << "Unable to clear the registry for" << suite_name_ << ":" << error.message();
      return false;
    }
    HVX_LOG_DEBUG() << suite_name_ << "deleted";
    return true;
  }

 private:
  const Json& FindInModule(std::string_view module, std::string_view key) const {
    return Find(Find(Suite(), module), key);
  }

  bool SetTop(std::string_view key, Json value) {
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    return Write(std::nullopt, key, std::move(value));
  }

  bool SetInModule(std::string_view module, std::string_view key, Json value) {
    CheckName(module);
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    return Write(module, key, std::move(value));
  }

  static void Put(Json& suite, const std::optional<std::string>& module, const std::string& key, const Json& value) {
    if (!module) {
      Slot(suite, key) = value;
      return;
    }
    Json& dictionary = Slot(suite, *module);
    if (!dictionary.is_object()) dictionary = Json::object();
    Slot(dictionary, key) = value;
  }

  // Whether a write refused for this reason may succeed later as it stands: what passes for a
  // read, and a disk that was full or a file system mounted read-only for the moment.
  static bool WriteMayPassLater(int failure) {
    return util::settings_file::passing_failure(failure) || failure == ENOSPC || failure == EROFS;
  }

  // Sets one value in the suite and writes it; SuiteMutex held. A value that could not be
  // written for a passing reason waits, with those before it, for the next write that succeeds.
  bool Write(std::optional<std::string_view> module, std::string_view key, Json value) {
    PendingValue change{module ? std::optional<std::string>(*module) : std::nullopt, std::string(key), std::move(value)};
    Put(Suite(), change.module, change.key, change.value);
    SuiteCache& cache = CacheOf(path_);
    const int failure = Store();
    if (failure == 0) {
      cache.pending.clear();
      return true;
    }
    if (!WriteMayPassLater(failure)) return false;
    auto same = std::find_if(cache.pending.begin(), cache.pending.end(), [&](const PendingValue& p) {
      return p.module == change.module && p.key == change.key;
    });
    if (same != cache.pending.end()) cache.pending.erase(same);
    cache.pending.push_back(std::move(change));
    return false;
  }

  // The suite as the file holds it, parsed again only when the file holds something else than
  // what was parsed or written last (another program of the user may write it); SuiteMutex held.
  // A missing file is an empty suite; a file that cannot be read, that is no regular file, larger
  // than the bound or nested deeper than the bound is one too, with a warning.
  // A file that could not be read for a passing reason (EMFILE, EIO, ...) says nothing of what
  // it holds: the suite stays as it stood in memory, and no write replaces the file meanwhile.
  Json& Suite() const {
    SuiteCache& cache = CacheOf(path_);
    // A larger file than the bound is not read at all, and one that grows past it meanwhile is
    // read up to one byte past it.
    FileContent content = util::settings_file::read(path_, max_file_bytes);
    if (content.state == FileContent::kind::held_back) {
      if (cache.held_back == 0) {
        HVX_LOG_WARNING() << "Unable to read user defaults" << path_.string() << "now:" << std::strerror(content.error);
      }
      cache.held_back = content.error;
      return cache.suite;
    }
    cache.held_back = 0;
    if (cache.current && cache.content == content) return cache.suite;
    cache.current = true;
    std::optional<Json> parsed = Parse(content);
    cache.unreadable = !parsed;
    cache.suite = parsed ? std::move(*parsed) : Json::object();
    cache.content = std::move(content);
    for (const PendingValue& change : cache.pending) Put(cache.suite, change.module, change.key, change.value);
    return cache.suite;
  }

  // Nothing (with a warning) for a file that stands and cannot be read.
  std::optional<Json> Parse(const FileContent& content) const {
    if (content.state == FileContent::kind::missing) return Json::object();
    const bool parsable = content.state == FileContent::kind::text &&
                          !hvx::util::json_nests_deeper_than(content.text, max_nesting);
    Json suite = parsable ? Json::parse(content.text, nullptr, false) : Json();
    if (suite.is_discarded() || !suite.is_object()) {
      HVX_LOG_WARNING() << "Unable to read user defaults" << path_.string() << ", counting them as empty";
      return std::nullopt;
    }
    HVX_LOG_DEBUG() << "Read user defaults" << path_.string() << ":" << content.text.size() << "bytes";
    return suite;
  }

  // Writes the suite as it stands in the cache, which then holds what the file holds; 0 or the
  // errno of the failure. A suite that would pass the bound is not written: the next reading
  // would refuse the whole file. A file that could not be read is kept aside first, once: what
  // is written then stands for it. A file not read for a passing reason is not replaced.
  int Store() {
    SuiteCache& cache = CacheOf(path_);
    if (cache.held_back != 0) {
      HVX_LOG_WARNING() << "Unable to write user defaults" << path_.string()
                        << ": not read (" + std::string(std::strerror(cache.held_back)) +
                               "), the value waits for the next write";
      return cache.held_back;
    }
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path(), error);
    // Without indentation: indented, a value nested d deep takes about d * d bytes.
    std::string text = cache.suite.dump() + "\n";
    int result = text.size() > max_file_bytes ? EFBIG : 0;
    if (result == 0 && cache.unreadable) result = KeepUnreadable();
    if (result != 0 && cache.unreadable) {
      cache.current = false;
      return result;
    }
    if (result == 0) result = platform::replace_file(path_, text, 0600);
    if (result != 0) {
      cache.current = false;
      HVX_LOG_WARNING() << "Unable to write user defaults" << path_.string() << ":" << std::strerror(result);
      return result;
    }
    cache.content = {FileContent::kind::text, 0, std::move(text)};
    cache.unreadable = false;
    return 0;
  }

  // Moves the file that could not be read beside itself, under a name no other kept file has;
  // the errno (with a warning) when it cannot be kept, and then nothing may replace it.
  int KeepUnreadable() const {
    const auto kept = util::settings_file::set_aside(path_);
    if (!kept.name.empty()) {
      HVX_LOG_WARNING() << "Unreadable user defaults kept as" << kept.name.string();
      return 0;
    }
    if (kept.error == ENOENT) return 0;  // gone meanwhile: nothing to keep
    HVX_LOG_WARNING() << "Unable to keep unreadable user defaults" << path_.string() << ":" << kept.reason();
    return kept.error;
  }

  std::string suite_name_;
  std::filesystem::path path_;
  Json registered_ = Json::object();
};

class ConfigurationPersistenceImpl final : public ConfigurationPersistence {
 public:
  ConfigurationPersistenceImpl(std::unique_ptr<DataStorage> storage, std::string_view module_name)
      : storage_(std::move(storage)), module_name_(module_name) {}

  bool GetEnableFlag() const override { return ReadBool(enable_flag_, enable_flag_key); }
  FramingSpeed GetFramingSpeed() const override {
    return static_cast<FramingSpeed>(ReadByte(framing_speed_, framing_speed_key));
  }
  FramingLevel GetFramingLevel() const override {
    return static_cast<FramingLevel>(ReadByte(framing_level_, framing_level_key));
  }
  bool GetClientPersisted() const override { return ReadBool(client_persisted_, client_persisted_key); }
  VerticalOrientation GetCameraOrientation() const override {
    return camera_orientation_.value_or(VerticalOrientation::Normal);
  }

  void SetEnableFlag(bool value) override {
    storage_->SetBool(module_name_, enable_flag_key, value);
    enable_flag_ = value;
  }
  void SetFramingSpeed(FramingSpeed value) override {
    storage_->SetInt(module_name_, framing_speed_key, static_cast<int>(value));
    framing_speed_ = static_cast<std::uint8_t>(value);
  }
  void SetFramingLevel(FramingLevel value) override {
    storage_->SetInt(module_name_, framing_level_key, static_cast<int>(value));
    framing_level_ = static_cast<std::uint8_t>(value);
  }
  void SetCameraOrientation(VerticalOrientation value) override { camera_orientation_ = value; }
  void SetClientPersisted(bool value) override {
    storage_->SetBool(module_name_, client_persisted_key, value);
    client_persisted_ = value;
  }

 private:
  // A value not found is the default, left uncached so that the store is asked again.
  bool ReadBool(std::optional<bool>& cache, const char* key) const {
    if (cache) return *cache;
    auto value = storage_->GetBool(module_name_, key);
    if (!value) return false;
    cache = *value;
    return *value;
  }
  std::uint8_t ReadByte(std::optional<std::uint8_t>& cache, const char* key) const {
    if (cache) return *cache;
    auto value = storage_->GetInt(module_name_, key);
    if (!value) return 1;
    cache = static_cast<std::uint8_t>(*value);
    return *cache;
  }

  mutable std::optional<std::uint8_t> framing_speed_;
  mutable std::optional<std::uint8_t> framing_level_;
  mutable std::optional<bool> enable_flag_;
  std::optional<VerticalOrientation> camera_orientation_;
  mutable std::optional<bool> client_persisted_;
  std::unique_ptr<DataStorage> storage_;
  std::string module_name_;
};

class ConfigurationManagerImpl final : public ConfigurationManager {
 public:
  ConfigurationManagerImpl(std::unique_ptr<ConfigurationPersistence> persistence,
                           const ConfigurationChangeCallbacks& callbacks)
      : persistence_(std::move(persistence)), callbacks_(callbacks) {
    if (callbacks_.framing_speed_changed) {
      auto speed = persistence_->GetFramingSpeed();
      HVX_LOG_DEBUG() << "Loaded framing speed from persistent storage:" << speed;
      callbacks_.framing_speed_changed(speed);
    }
    if (callbacks_.framing_level_changed) {
      auto level = persistence_->GetFramingLevel();
      HVX_LOG_DEBUG() << "Loaded framing size from persistent storage:" << level;
      callbacks_.framing_level_changed(level);
    }
    if (callbacks_.enable_flag_changed) {
      bool flag = persistence_->GetEnableFlag();
      HVX_LOG_DEBUG() << "Loaded enable flag from persistent storage:" << (flag ? "true" : "false");
      callbacks_.enable_flag_changed(flag);
    }
  }

  bool GetEnableFlag() const override { return persistence_->GetEnableFlag(); }
  FramingSpeed GetFramingSpeed() const override { return persistence_->GetFramingSpeed(); }
  FramingLevel GetFramingLevel() const override { return persistence_->GetFramingLevel(); }
  bool GetClientPersisted() const override { return persistence_->GetClientPersisted(); }
  VerticalOrientation GetCameraOrientation() const override { return persistence_->GetCameraOrientation(); }

  void SetEnableFlag(bool value) override {
    if (persistence_->GetEnableFlag() == value) return;
    HVX_LOG_INFO() << "Received new enable flag:" << (value ? "true" : "false");
    persistence_->SetEnableFlag(value);
    if (callbacks_.enable_flag_changed) callbacks_.enable_flag_changed(value);
  }
  void SetFramingSpeed(FramingSpeed value) override {
    if (persistence_->GetFramingSpeed() == value) return;
    HVX_LOG_INFO() << "Received new framing speed:" << value;
    persistence_->SetFramingSpeed(value);
    if (callbacks_.framing_speed_changed) callbacks_.framing_speed_changed(value);
  }
  void SetFramingLevel(FramingLevel value) override {
    if (persistence_->GetFramingLevel() == value) return;
    HVX_LOG_INFO() << "Received new framing size:" << value;
    persistence_->SetFramingLevel(value);
    if (callbacks_.framing_level_changed) callbacks_.framing_level_changed(value);
  }
  void SetCameraOrientation(VerticalOrientation value) override {
    if (persistence_->GetCameraOrientation() == value) return;
    HVX_LOG_INFO() << "Received new camera orientation:" << value;
    persistence_->SetCameraOrientation(value);
    if (callbacks_.camera_orientation_changed) callbacks_.camera_orientation_changed(value);
  }
  void SetClientPersisted(bool value) override {
    if (persistence_->GetClientPersisted() == value) return;
    HVX_LOG_INFO() << "Received new client persisted:" << (value ? 1 : 0);
    persistence_->SetClientPersisted(value);
  }

 private:
  std::unique_ptr<ConfigurationPersistence> persistence_;
  ConfigurationChangeCallbacks callbacks_;
};

}  // namespace

std::unique_ptr<DataStorage> DataStorage::Create(std::string_view organization, std::string_view app_name) {
  return std::make_unique<MacUserDefaultsDataStorage>(organization, app_name);
}

std::unique_ptr<ConfigurationPersistence> ConfigurationPersistence::Create(std::unique_ptr<DataStorage> storage,
                                                                           std::string_view module_name) {
  return std::make_unique<ConfigurationPersistenceImpl>(std::move(storage), module_name);
}

std::unique_ptr<ConfigurationManager> ConfigurationManager::Create(std::unique_ptr<ConfigurationPersistence> persistence,
                                                                   const ConfigurationChangeCallbacks& callbacks) {
  return std::make_unique<ConfigurationManagerImpl>(std::move(persistence), callbacks);
}

}  // namespace hvx::keen_frame::web_cam
