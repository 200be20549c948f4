#include "hvx/keen_frame/web_cam/configuration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/util/json_scan.h"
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

// Where a file that could not be read is kept when the store writes its own in its place, so
// that whoever can mend it takes the other cameras' values (and other programs' entries) back.
constexpr const char* unreadable_suffix = ".bad";

// Readers and writers of the suites in this process take turns, so that two cameras' modules in
// one file never overwrite each other.
std::mutex& SuiteMutex() {
  static std::mutex mutex;
  return mutex;
}

// What the suite's file held when it was last looked at.
struct FileContent {
  enum class Kind { missing, unreadable, text };
  Kind kind = Kind::missing;
  std::string text;
  bool operator==(const FileContent&) const = default;
};

// A suite as parsed from its file, shared by every store of the process that opens the suite.
struct SuiteCache {
  bool current = false;     // false: parse what the file holds at the next use
  FileContent content;      // what the suite was parsed from, or written as
  bool unreadable = false;  // the file stands and could not be read: kept aside at the next write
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

// A descriptor closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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
    Json& suite = Suite();
    // The flag that stands already is not written again: a start does not rewrite the file.
    auto flag = suite.find(initialized_key);
    if (flag != suite.end() && *flag == true) return;
    suite[initialized_key] = true;
    Store();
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
    Json& suite = Suite();
    Slot(suite, key) = std::move(value);
    return Store();
  }

  bool SetInModule(std::string_view module, std::string_view key, Json value) {
    CheckName(module);
    CheckName(key);
    std::lock_guard lock(SuiteMutex());
    Json& suite = Suite();
    Json& dictionary = Slot(suite, module);
    if (!dictionary.is_object()) dictionary = Json::object();
    Slot(dictionary, key) = std::move(value);
    return Store();
  }

  // The suite as the file holds it, parsed again only when the file holds something else than
  // what was parsed or written last (another program of the user may write it); SuiteMutex held.
  // A missing file is an empty suite; a file that cannot be read, that is no regular file, larger
  // than the bound or nested deeper than the bound is one too, with a warning.
  Json& Suite() const {
    SuiteCache& cache = CacheOf(path_);
    FileContent content = Look();
    if (cache.current && cache.content == content) return cache.suite;
    cache.current = true;
    std::optional<Json> parsed = Parse(content);
    cache.unreadable = !parsed;
    cache.suite = parsed ? std::move(*parsed) : Json::object();
    cache.content = std::move(content);
    return cache.suite;
  }

  // The file's bytes; a larger file than the bound is not read at all, and one that grows past it
  // meanwhile is read up to one byte past it.
  FileContent Look() const {
    using Kind = FileContent::Kind;
    // Without O_NONBLOCK a FIFO planted there would hold the opening until someone wrote to it.
    FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0) return {::stat(path_.c_str(), &info) == 0 ? Kind::unreadable : Kind::missing, {}};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > max_file_bytes) {
      return {Kind::unreadable, {}};
    }
    std::string bytes;
    if (platform::read_at_most(file.get(), max_file_bytes + 1, bytes) != 0 || bytes.size() > max_file_bytes) {
      return {Kind::unreadable, {}};
    }
    return {Kind::text, std::move(bytes)};
  }

  // Nothing (with a warning) for a file that stands and cannot be read.
  std::optional<Json> Parse(const FileContent& content) const {
    if (content.kind == FileContent::Kind::missing) return Json::object();
    const bool parsable = content.kind == FileContent::Kind::text &&
                          !hvx::util::json_nests_deeper_than(content.text, max_nesting);
    Json suite = parsable ? Json::parse(content.text, nullptr, false) : Json();
    if (suite.is_discarded() || !suite.is_object()) {
      HVX_LOG_WARNING() << "Unable to read user defaults" << path_.string() << ", counting them as empty";
      return std::nullopt;
    }
    HVX_LOG_DEBUG() << "Read user defaults" << path_.string() << ":" << content.text.size() << "bytes";
    return suite;
  }

  // Writes the suite as it stands in the cache, which then holds what the file holds. A suite
  // that would pass the bound is not written: the next reading would refuse the whole file. A
  // file that could not be read is kept aside first, once: what is written then stands for it.
  bool Store() {
    SuiteCache& cache = CacheOf(path_);
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path(), error);
    // Without indentation: indented, a value nested d deep takes about d * d bytes.
    std::string text = cache.suite.dump() + "\n";
    int result = text.size() > max_file_bytes ? EFBIG : 0;
    if (result == 0 && cache.unreadable && !KeepUnreadable()) {
      cache.current = false;
      return false;
    }
    if (result == 0) result = platform::replace_file(path_, text, 0600);
    if (result != 0) {
      cache.current = false;
      HVX_LOG_WARNING() << "Unable to write user defaults" << path_.string() << ":" << std::strerror(result);
      return false;
    }
    cache.content = {FileContent::Kind::text, std::move(text)};
    cache.unreadable = false;
    return true;
  }

  // Moves the file that could not be read beside itself, replacing the one kept there before;
  // false (with a warning) when it cannot be kept, and then nothing may replace it.
  bool KeepUnreadable() const {
    const std::filesystem::path kept = path_.string() + unreadable_suffix;
    if (::rename(path_.c_str(), kept.c_str()) == 0) {
      HVX_LOG_WARNING() << "Unreadable user defaults kept as" << kept.string();
      return true;
    }
    const int failure = errno;
    if (failure == ENOENT) return true;  // gone meanwhile: nothing to keep
    HVX_LOG_WARNING() << "Unable to keep unreadable user defaults" << path_.string() << "as" << kept.string() << ":"
                      << std::strerror(failure);
    return false;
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
