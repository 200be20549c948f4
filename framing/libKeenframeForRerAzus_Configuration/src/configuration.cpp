#include "hvx/keen_frame/web_cam/configuration.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/util/json_scan.h"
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

// Writers of one suite in this process take turns, so that two cameras' modules in one file
// never overwrite each other.
std::mutex& SuiteMutex() {
  static std::mutex mutex;
  return mutex;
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
// the user alone. The registered defaults live in memory only.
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
    Json suite = Load();
    // The flag that stands already is not written again: a start does not rewrite the file.
    auto flag = suite.find(initialized_key);
    if (flag != suite.end() && *flag == true) return;
    suite[initialized_key] = true;
    Store(suite);
  }

  bool SetInt(std::string_view key, int value) override { return SetTop(key, Json(value)); }
  bool SetInt(std::string_view module, std::string_view key, int value) override {
    return SetInModule(module, key, Json(value));
  }
  std::optional<int> GetInt(std::string_view key) const override {
    CheckName(key);
    return IntOf(Find(Top(), key));
  }
  std::optional<int> GetInt(std::string_view module, std::string_view key) const override {
    CheckName(module);
    CheckName(key);
    return IntOf(FindInModule(module, key));
  }
  bool SetBool(std::string_view key, bool value) override { return SetTop(key, Json(value)); }
  bool SetBool(std::string_view module, std::string_view key, bool value) override {
    return SetInModule(module, key, Json(value));
  }
  std::optional<bool> GetBool(std::string_view key) const override {
    CheckName(key);
    Json value = Find(Top(), key);
    if (value.is_null()) {
      auto registered = registered_.find(std::string(key));
      if (registered == registered_.end()) return std::nullopt;
      value = *registered;
    }
    auto number = IntOf(value);
    return number ? *number != 0 : false;
  }
  std::optional<bool> GetBool(std::string_view module, std::string_view key) const override {
    CheckName(module);
    CheckName(key);
    auto number = IntOf(FindInModule(module, key));
    if (!number) return std::nullopt;
    return *number != 0;
  }

  bool Clear() override {
    std::lock_guard lock(SuiteMutex());
    Json suite = Load();
    auto flag = suite.find(initialized_key);
    if (flag == suite.end() || !IntOf(*flag).value_or(0)) {
      HVX_LOG_WARNING() << "Unable to clear the registry for" << suite_name_ << ", already cleared";
      return false;
    }
    std::error_code error;
    std::filesystem::remove(path_, error);
    if (error) {
      HVX_LOG_WARNING() << "Unable to clear the registry for" << suite_name_ << ":" << error.message();
      return false;
    }
    HVX_LOG_DEBUG() << suite_name_ << "deleted";
    return true;
  }

 private:
  static Json Find(const Json& object, std::string_view key) {
    auto it = object.find(std::string(key));
    return it == object.end() ? Json() : *it;
  }

  Json Top() const {
    std::lock_guard lock(SuiteMutex());
    return Load();
  }

  Json FindInModule(std::string_view module, std::string_view key) const {
    Json dictionary = Find(Top(), module);
    return dictionary.is_object() ? Find(dictionary, key) : Json();
  }

  bool SetTop(std::string_view key, Json value) {
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    Json suite = Load();
    suite[std::string(key)] = std::move(value);
    return Store(suite);
  }

  bool SetInModule(std::string_view module, std::string_view key, Json value) {
    CheckName(module);
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    Json suite = Load();
    Json& dictionary = suite[std::string(module)];
    if (!dictionary.is_object()) dictionary = Json::object();
    dictionary[std::string(key)] = std::move(value);
    return Store(suite);
  }

  // The suite as the file holds it; a missing file is an empty suite, and so is one that cannot
  // be read or nests deeper than the bound, with a warning.
  Json Load() const {
    std::error_code error;
    if (!std::filesystem::exists(path_, error)) return Json::object();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    const bool too_deep = hvx::util::json_nests_deeper_than(bytes, max_nesting);
    Json suite = too_deep ? Json() : Json::parse(bytes, nullptr, false);
    if (!in || suite.is_discarded() || !suite.is_object()) {
      HVX_LOG_WARNING() << "Unable to read user defaults" << path_.string() << ", counting them as empty";
      return Json::object();
    }
    return suite;
  }

  bool Store(const Json& suite) {
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path(), error);
    // Without indentation: indented, a value nested d deep takes about d * d bytes.
    int result = platform::replace_file(path_, suite.dump() + "\n", 0600);
    if (result != 0) {
      HVX_LOG_WARNING() << "Unable to write user defaults" << path_.string() << ":" << std::strerror(result);
      return false;
    }
    return true;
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
