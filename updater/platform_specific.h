// The updater's jobs on the machine itself: the start of an application
// update's installer and whether the user interface starts at log-in. The
// start at log-in is the suite's XDG autostart entry
// (com.harvenix.cadro.launcher.desktop in /etc/xdg/autostart, T/xdg/autostart
// under CADRO_ROOT): the entry runs unless it holds "Hidden=true". It owns the
// camera and microphone usage bridge, built first and destroyed last.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/ipc/endpoint_base.h"
#include "proto/hvx/protocol/updates.pb.h"
#include "updater/device_monitor_bridge.h"
#include "updater/installer_launch.h"

namespace hvx::elevated {

namespace autolaunch_texts {
inline constexpr char wrong_format[] = "wrong format of autolaunch request";
inline constexpr char load_failed[] = "failed to load GUI launcher plist";
inline constexpr char save_failed[] = "failed to save GUI launcher plist";
}  // namespace autolaunch_texts

inline constexpr char autolaunch_path[] = "/internal/elevated/autolaunch";
inline constexpr char autostart_entry_name[] = "com.harvenix.cadro.launcher.desktop";

std::filesystem::path autostart_entry();

// The entry's text with the start at log-in switched on or off; the other
// lines stay as they are. Empty when the text holds no desktop entry group.
struct autostart_change {
  std::string text;
  bool added = false;    // the start at log-in was switched on
  bool removed = false;  // it was switched off
};
std::optional<autostart_change> switch_autostart(const std::string& text, bool start_at_login);

class platform_specific_mac : public hvx::router::endpoint_base {
 public:
  platform_specific_mac();
  ~platform_specific_mac() override;

  launch_result launch_installer(const hvx::protocol::updates::AppUpdate& update,
                                 const std::filesystem::path& installer);

 private:
  hvx::router::request::status on_autolaunch(std::shared_ptr<hvx::router::request> r);

  device_monitor_mac device_monitor_;
  installer_runs installers_;
};

}  // namespace hvx::elevated
