// Which folder the install page's progress measures. The payload is unpacked
// into the staging folder beside the installed suite, and the new bundle then
// takes the suite's place in one rename: so the progress measures the bundle
// in the staging folder while it grows, and the one at the suite's place once
// the new one stands there.
#pragma once

#include <filesystem>
#include <optional>

namespace hvx::installer {

// Only a staging folder made after the watch began counts: the one this
// installation's pre-install script makes. What a cut-off run left there (a
// bundle half unpacked, or the suite its exchange replaced) stays unmeasured
// until that script has removed it, and so does a suite put back in its place
// before then. Seen through inotify on the Applications folder; where no such
// folder stands yet, nothing in it is older than the watch, and what stands
// there later is looked at instead.
class unpacking_watch {
 public:
  unpacking_watch(const std::filesystem::path& staging, const std::filesystem::path& target);
  ~unpacking_watch();
  unpacking_watch(const unpacking_watch&) = delete;
  unpacking_watch& operator=(const unpacking_watch&) = delete;

  enum class stage {
    waiting,    // for this installation's staging folder
    unpacking,  // into it
    placed,     // the new bundle stands at the target
  };

  // The descriptor for the toolkit's loop; -1 when what stands is looked at.
  int fd() const { return fd_; }

  // Reads the events that came (or looks at what stands); the stage then.
  // A stage never goes back.
  stage take_events();
  stage current() const { return stage_; }

  // The folder a progress tick measures; none while waiting.
  std::optional<std::filesystem::path> measured() const;

 private:
  void advance(stage to);

  std::filesystem::path staging_;
  std::filesystem::path target_;
  int fd_ = -1;
  stage stage_ = stage::waiting;
  // Without a watch: what stood at the start is never taken for this
  // installation's.
  bool staging_stood_ = false;
  bool target_stood_ = false;
};

}  // namespace hvx::installer
