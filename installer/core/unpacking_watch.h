// Which folder the install page's progress measures. The payload is unpacked
// into the staging folder beside the installed suite, and the new bundle then
// takes the suite's place in one rename: so the progress measures the bundle
// in the staging folder while it grows, and the one at the suite's place once
// the new one stands there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

  // A tick's measurement: size_of the folder of the stage, after the events
  // that came. The new bundle may take its place amid the walk of the staging
  // folder (the rename comes between the look at the events and the walk,
  // and the walk then finds it gone): then the stage has moved on by the end
  // of the walk, and the bundle is measured again in its place. So a tick
  // never measures less than what stood, and the progress never goes back.
  std::uint64_t measure(const std::function<std::uint64_t(const std::filesystem::path&)>& size_of);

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
