// What the stored settings of the keyboard and mouse options share: a global settings message and
// a list of application profiles of the same message kind in the device's settings store, the
// layering of a profile over the global settings over the device's values, the merge of a record
// into a stored entry, and the removal of an entry or parts of it. The option kind gives its
// messages, its record and the conversions between them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/common_options/queries.h"
#include "common/util/log.h"

namespace hvx::devices {

template <class Options, class Profiles, class Record>
class profile_store {
 public:
  struct kind {
    const char* component;  // the log prefix, "[mouse_profile_settings]"
    const char* global_key;
    const char* profiles_key;
    google::protobuf::RepeatedPtrField<Options>* (Profiles::*list)();
    void (*from_proto)(const Options&, Record&);
    void (*to_proto)(const Record&, Options&);
    // Fills the target's gaps from the source.
    void (*complete)(const Record&, Record&);
    // What a stored entry never keeps (the device's states).
    void (*strip)(Options&);
    // Whether a remove request names parts of an entry, and takes them out.
    bool (*names_parts)(const Options&);
    void (*remove_parts)(const Options&, Options&);
  };

  profile_store(device_key key, std::string id, kind k) : id_(std::move(id)), key_(std::move(key)), kind_(k) {}

  bool read_all(Profiles& out) {
    read_profiles(out, true);
    Options global;
    if (read_global(global, true)) *(out.*kind_.list)()->Add() = global;
    return true;
  }

  bool read(Record& out, std::vector<std::string>& names, const Record& device_values) {
    Options global;
    Record below;
    if (names.empty() || names.front().empty()) {
      if (!read_global(global, false)) return false;
      kind_.from_proto(global, below);
      kind_.complete(below, out);
      kind_.complete(device_values, out);
      return true;
    }
    Profiles profiles;
    if (!read_profiles(profiles, false)) return false;
    const Options* chosen = nullptr;
    for (const auto& name : names) {
      for (const auto& profile : *(profiles.*kind_.list)()) {
        if (is_same_application(name, profile.profile_name())) {
          chosen = &profile;
          break;
        }
      }
      if (chosen) break;
    }
    if (!chosen) return false;
    if (!read_global(global, false)) return false;
    names = {chosen->profile_name()};
    kind_.from_proto(*chosen, out);
    kind_.from_proto(global, below);
    kind_.complete(below, out);
    kind_.complete(device_values, out);
    return true;
  }

  bool save(const Record& record, const std::string& profile_name) {
    if (!profile_name.empty()) {
      Profiles profiles;
      read_profiles(profiles, true);
      Options* entry = find(profiles, profile_name);
      if (!entry) entry = (profiles.*kind_.list)()->Add();
      kind_.to_proto(record, *entry);
      entry->set_profile_name(profile_name);
      kind_.strip(*entry);
      return write_profiles(profiles);
    }
    Options global;
    read_global(global, true);
    kind_.to_proto(record, global);
    global.clear_profile_name();
    kind_.strip(global);
    return write_global(global);
  }

  bool remove(const Options& request) {
    const bool parts = kind_.names_parts(request);
    if (!request.profile_name().empty()) {
      Profiles profiles;
      if (!read_profiles(profiles, false)) return false;
      auto* list = (profiles.*kind_.list)();
      auto found = list->end();
      for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->profile_name() == request.profile_name()) {
          found = it;
          break;
        }
      }
      if (found == list->end()) return false;
      if (parts) {
        kind_.remove_parts(request, *found);
      } else {
        list->erase(found);
      }
      return write_profiles(profiles);
    }
    Options global;
    if (!read_global(global, false)) return false;
    if (parts) {
      kind_.remove_parts(request, global);
    } else {
      global.Clear();
    }
    return write_global(global);
  }

  bool reset() {
    if (!device_settings::set_message(key_, kind_.profiles_key, Profiles())) {
      log("Failed to delete profile settings", false);
      return false;
    }
    return reset_global();
  }

  bool reset_global() {
    if (!device_settings::set_message(key_, kind_.global_key, Options())) {
      log("Failed to delete global settings", false);
      return false;
    }
    return true;
  }

 private:
  void log(const char* what, bool warn) const {
    (warn ? hvx::util::log_warn : hvx::util::log_error)("%s %s [%s]\n", kind_.component, what, id_.c_str());
  }
  bool read_global(Options& out, bool warn) {
    if (device_settings::get_message(key_, kind_.global_key, out)) return true;
    log("Failed to read global settings", warn);
    out.Clear();
    return false;
  }
  bool read_profiles(Profiles& out, bool warn) {
    if (device_settings::get_message(key_, kind_.profiles_key, out)) return true;
    log("Failed to read profile settings", warn);
    out.Clear();
    return false;
  }
  bool write_profiles(const Profiles& profiles) {
    if (device_settings::set_message(key_, kind_.profiles_key, profiles)) return true;
    log("Failed to write profile settings", false);
    return false;
  }
  bool write_global(const Options& global) {
    if (device_settings::set_message(key_, kind_.global_key, global)) return true;
    log("Failed to write global settings", false);
    return false;
  }
  Options* find(Profiles& profiles, const std::string& name) {
    for (auto& profile : *(profiles.*kind_.list)()) {
      if (profile.profile_name() == name) return &profile;
    }
    return nullptr;
  }

  const std::string id_;
  const device_key key_;
  const kind kind_;
};

}  // namespace hvx::devices
