// What the keyboard and mouse options share to follow the application in front: the names of
// the profiles the newest foreground application asks for, handed over from the watcher's
// thread, and the switch that the worker then runs over the responder's own store.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/util/system_info.h"

namespace hvx::devices {

class profile_follower {
 public:
  // The steps of one responder, all on its worker.
  struct steps {
    // Fills the record from the first stored profile the names match (the names then hold its
    // stored name); false when none matches or the store fails.
    std::function<bool(std::vector<std::string>& names)> select_profile;
    // Fills the record from the global settings.
    std::function<bool()> select_global;
    // Applies the record and broadcasts it under the profile in force.
    std::function<void()> apply;
  };

  // component: the log prefix without its blank ("[vexo_mouse_options]"); newline: what ends
  // its lines.
  profile_follower(const char* component, const char* newline, std::string device_id);

  // The watcher's thread: the application's names replace those not yet taken.
  void hand_over(const hvx::util::platform::application& app);
  // On the worker: flush re-applies the profile in force; otherwise the handed-over names are
  // taken and nothing happens when they are gone or name the profile in force.
  void switch_profile(bool flush, std::string& current_profile, const steps& steps);
  // The same over a store whose read(record, names) fills the record: the selected record is
  // then applied by apply.
  template <class Record, class Read>
  void switch_profile(bool flush, std::string& current_profile, Record& selected, Read read,
                      std::function<void()> apply) {
    steps s;
    s.select_profile = [&](std::vector<std::string>& names) {
      selected = {};
      return read(selected, names);
    };
    s.select_global = [&] {
      selected = {};
      std::vector<std::string> none;
      return read(selected, none);
    };
    s.apply = std::move(apply);
    switch_profile(flush, current_profile, s);
  }

 private:

  const char* component_;
  const char* newline_;
  const std::string id_;
  std::mutex pending_lock_;
  std::vector<std::string> pending_profiles_;
};

}  // namespace hvx::devices
