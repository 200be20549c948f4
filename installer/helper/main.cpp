// cadro-install-helper set-aside | analytics-off | finish
// Run by the installer's scripts, as root, from the installer's resources.
// "size FOLDER" prints the folder's size as the installer's progress
// measures it (the image script's "app_size"); "parts RESOURCES" the list
// of the parts an image carries beside its payload ("parts.sha256").
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "installer/core/install_script.h"
#include "installer/helper/install_helper.h"
#include "installer/helper/installation_lock.h"

int main(int argc, char** argv) {
  using namespace hvx::installer::helper;
  std::signal(SIGPIPE, SIG_IGN);
  std::string const step = argc >= 2 ? argv[1] : "";
  if (step == "size" && argc == 3) {
    std::printf("%llu\n", static_cast<unsigned long long>(hvx::installer::sizeForFolderAtPath(argv[2])));
    return 0;
  }
  if (step == "parts" && argc == 3) {
    std::fputs(parts_list(argv[2]).c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  // What the helper makes has the modes it gives, whatever mask the caller had.
  ::umask(022);
  std::error_code ec;
  auto const self = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto layout = layout_for(self.parent_path());
  bool const a_step = step == "set-aside" || step == "analytics-off" || step == "finish";
  if (a_step && !ready_data_folder(layout)) return 1;
  // Two installations never work on one suite: the lock is this
  // installation's from its set-aside until the last of its steps has ended.
  if (step == "set-aside") return installation_lock::hold_for_script(layout.data_fd, layout.lock) ? set_aside(layout) : 1;
  if (step == "analytics-off") return analytics_off(layout);
  if (step == "finish") {
    installation_lock const lock(layout.data_fd, layout.lock);
    return lock.held() ? finish(layout) : 1;
  }
  std::fprintf(stderr, "usage: cadro-install-helper set-aside | analytics-off | finish | size FOLDER | parts RESOURCES\n");
  return 2;
}
