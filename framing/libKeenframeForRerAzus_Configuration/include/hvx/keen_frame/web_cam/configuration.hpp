// The framing settings a controller service keeps for its camera: the enable flag, framing speed
// and level, the camera's orientation and whether settings were adopted from the camera. The
// manager calls a change callback once per real change; the persistence keeps four of the values
// per camera (the module, named by the camera's serial number) in the suite's user defaults.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hvx/keen_frame/api_types.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"

namespace hvx::keen_frame {
// "Normal", "UpsideDown", "VerticalOrientation(7)".
std::string ToString(VerticalOrientation value);
}  // namespace hvx::keen_frame

namespace hvx::keen_frame::web_cam {

using config::FramingLevel;
using config::FramingSpeed;

class ConfigurationProvider {
 public:
  virtual ~ConfigurationProvider() = default;
  virtual bool GetEnableFlag() const = 0;
  virtual FramingSpeed GetFramingSpeed() const = 0;
  virtual FramingLevel GetFramingLevel() const = 0;
  virtual bool GetClientPersisted() const = 0;
  virtual VerticalOrientation GetCameraOrientation() const = 0;
};

class ConfigurationStorage : public ConfigurationProvider {
 public:
  virtual void SetEnableFlag(bool value) = 0;
  virtual void SetFramingSpeed(FramingSpeed value) = 0;
  virtual void SetFramingLevel(FramingLevel value) = 0;
  virtual void SetCameraOrientation(VerticalOrientation value) = 0;
  virtual void SetClientPersisted(bool value) = 0;
};

// Integers and flags at the top level of a store or in a module's dictionary. Empty names throw
// LogicErrorWithStackTrace "MacUserDefaultsDataStorage: key_name cannot be empty".
class DataStorage {
 public:
  virtual ~DataStorage() = default;
  virtual bool SetInt(std::string_view key, int value) = 0;
  virtual bool SetInt(std::string_view module, std::string_view key, int value) = 0;
  virtual std::optional<int> GetInt(std::string_view key) const = 0;
  virtual std::optional<int> GetInt(std::string_view module, std::string_view key) const = 0;
  virtual bool SetBool(std::string_view key, bool value) = 0;
  virtual bool SetBool(std::string_view module, std::string_view key, bool value) = 0;
  virtual std::optional<bool> GetBool(std::string_view key) const = 0;
  virtual std::optional<bool> GetBool(std::string_view module, std::string_view key) const = 0;
  // Removes the whole suite; false when it was not opened (already cleared).
  virtual bool Clear() = 0;

  // The suite "com.<organization>.<app_name>": the file
  // "Preferences/com.<organization>.<app_name>.json" in the user's Application Support folder.
  static std::unique_ptr<DataStorage> Create(std::string_view organization, std::string_view app_name);
};

class ConfigurationPersistence : public ConfigurationStorage {
 public:
  static std::unique_ptr<ConfigurationPersistence> Create(std::unique_ptr<DataStorage> storage,
                                                          std::string_view module_name);
};

struct ConfigurationChangeCallbacks {
  std::function<void(bool)> enable_flag_changed;
  std::function<void(FramingSpeed)> framing_speed_changed;
  std::function<void(FramingLevel)> framing_level_changed;
  std::function<void(VerticalOrientation)> camera_orientation_changed;
};

class ConfigurationManager : public ConfigurationStorage {
 public:
  // Calls the speed, level and enable callbacks that are set with the stored values.
  static std::unique_ptr<ConfigurationManager> Create(std::unique_ptr<ConfigurationPersistence> persistence,
                                                      const ConfigurationChangeCallbacks& callbacks);
};

}  // namespace hvx::keen_frame::web_cam
