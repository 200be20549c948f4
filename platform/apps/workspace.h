// The desktop's workspace as the agent uses it: where applications are
// installed, which one has a bundle identifier, their icons, and starting
// one. The native backend reads the Applications folder and starts programs;
// tests install a recording fake in its place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hvx::platform::apps {

// One image of an icon, as PNG bytes.
struct icon_representation {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string png;
};

// The folders that hold installed applications: the Applications folder.
std::vector<std::filesystem::path> application_folders();

// The entries of one folder without hidden ones, sorted by path; empty when
// the folder cannot be listed.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

// The icon images of an application, smallest first: a bundle's
// CFBundleIconFile (a PNG, or a ".iconset" folder of PNGs) in
// Contents/Resources; a desktop entry's Icon, a PNG path or an icon name looked
// up in the hicolor theme and the pixmaps beside the Applications folder and
// in the XDG data folders. Empty when it has none.
std::vector<icon_representation> icon_images(const std::filesystem::path& app);

// Width and height of PNG bytes; false when they are no PNG.
bool png_size(const std::string& png, uint32_t& width, uint32_t& height);

// Another user to start a program as (a root process only): its user and
// group ids, its groups, and the variables it gets in place of ours.
struct launch_user {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::vector<std::pair<std::string, std::string>> environment;
};

// What an application is started with: the documents it opens (paths or
// URLs, each handed over as one argument), its launch arguments, and the
// user it runs as (ours when none).
struct open_request {
  std::vector<std::string> documents;
  std::vector<std::string> arguments;
  std::optional<launch_user> as_user;
};

class workspace {
 public:
  // Called once with an empty text when the application was started, else
  // with the reason it was not.
  using open_answer = std::function<void(const std::string& error)>;

  virtual ~workspace() = default;

  // The installed application with that bundle identifier; empty when none.
  virtual std::filesystem::path application_for_identifier(const std::string& identifier) = 0;
  virtual void open_application(const std::filesystem::path& app, const open_request& request, open_answer answer) = 0;
  void open_application(const std::filesystem::path& app, open_answer answer) {
    open_application(app, open_request{}, std::move(answer));
  }
  // The desktop entry of the application that the user's XDG mime-apps
  // settings choose for a URL (by its scheme) or a file or folder path (by its
  // content type); empty when none.
  virtual std::filesystem::path default_application(const std::string& url_or_path) = 0;
  virtual std::vector<icon_representation> icon_for_file(const std::filesystem::path& path) = 0;

  // The installed workspace, else the native one.
  static workspace& shared();
  // Puts a workspace in place of the native one until it is called with null.
  static void install(workspace* replacement);
};

}  // namespace hvx::platform::apps
