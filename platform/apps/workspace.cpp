// The native workspace: applications under the Applications folder, started
// as detached processes; see workspace.h.
#include "platform/apps/workspace.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/apps/app_bundle.h"
#include "platform/apps/default_handler.h"
#include "platform/folders.h"

namespace hvx::platform::apps {
namespace {

constexpr const char* png_signature = "\x89PNG\r\n\x1a\n";
constexpr const char* iconset_extension = ".iconset";
constexpr const char* utilities_folder = "Utilities";

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

uint32_t big_endian(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void add_png(std::vector<icon_representation>& images, const std::filesystem::path& file) {
  icon_representation image;
  image.png = read_bytes(file);
  if (png_size(image.png, image.width, image.height)) images.push_back(std::move(image));
}

void add_png_folder(std::vector<icon_representation>& images, const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".png") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) add_png(images, file);
}

void bundle_icons(const std::filesystem::path& bundle, std::vector<icon_representation>& images) {
  auto info = read_info_dictionary(bundle);
  auto it = info.find("CFBundleIconFile");
  if (it == info.end() || it->second.empty() || it->second.find('/') != std::string::npos) return;
  auto resources = bundle / "Contents" / "Resources";
  std::filesystem::path stem = std::filesystem::path(it->second);
  if (stem.has_extension()) stem = stem.stem();
  add_png_folder(images, resources / (stem.string() + iconset_extension));
  add_png(images, resources / (stem.string() + ".png"));
}

std::vector<std::filesystem::path> icon_search_bases() {
  std::vector<std::filesystem::path> bases{applications_folder()};
  if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && home[0] == '/') bases.emplace_back(home);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share");
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (!dir.empty() && dir[0] == '/') bases.emplace_back(dir);
  }
  return bases;
}

void entry_icons(const std::filesystem::path& file, std::vector<icon_representation>& images) {
  std::string icon = read_desktop_entry(file).icon;
  if (icon.empty()) return;
  if (icon.front() == '/') {
    add_png(images, icon);
    return;
  }
  if (icon.find('/') != std::string::npos) return;
  for (const auto& base : icon_search_bases()) {
    auto theme = base / "icons" / "hicolor";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(theme, ec), end; !ec && it != end; it.increment(ec)) {
      add_png(images, it->path() / "apps" / (icon + ".png"));
    }
    add_png(images, base / "pixmaps" / (icon + ".png"));
    if (!images.empty()) return;  // the first base that has the icon wins
  }
}

// Our environment with the user's variables in place of ours.
std::vector<std::string> environment_for(const launch_user& user) {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string const text = *entry;
    auto const name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : user.environment) replaced = replaced || key == name;
    if (!replaced) variables.push_back(text);
  }
  for (const auto& [key, value] : user.environment) variables.push_back(key + "=" + value);
  return variables;
}

std::string home_of(const launch_user& user) {
  for (const auto& [key, value] : user.environment) {
    if (key == "HOME") return value;
  }
  return "/";
}

// Starts the command in a process of its own session that is not our child:
// an intermediate child forks it and exits at once, so nothing is left to
// reap. A close-on-exec pipe tells whether the program could be executed.
// With a user, the program runs with that user's ids, groups and variables.
std::string spawn_detached(const std::vector<std::string>& command, const std::optional<launch_user>& user) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // Everything the child needs is made before it exists.
  std::vector<std::string> variables;
  std::vector<char*> envp;
  std::string home;
  if (user) {
    variables = environment_for(*user);
    for (auto& variable : variables) envp.push_back(variable.data());
    home = home_of(*user);
  }
  envp.push_back(nullptr);
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return std::strerror(errno);
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return std::strerror(error);
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::setsid();
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    int error = 0;
    if (user) {
      if (::setgroups(user->groups.size(), user->groups.data()) != 0 || ::setgid(user->gid) != 0 ||
          ::setuid(user->uid) != 0) {
        error = errno;
      } else {
        if (::chdir(home.c_str()) != 0 && ::chdir("/") != 0) {
          // A program can start anywhere; the folder is a courtesy.
        }
        ::execve(argv[0], argv.data(), envp.data());
        error = errno;
      }
    } else {
      ::execv(argv[0], argv.data());
      error = errno;
    }
    ssize_t ignored = ::write(status_pipe[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(status_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(status_pipe[0]);
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return "the launcher process failed";
  if (got == static_cast<ssize_t>(sizeof exec_error)) return std::strerror(exec_error);
  return {};
}

class native_workspace : public workspace {
 public:
  std::filesystem::path application_for_identifier(const std::string& identifier) override {
    if (identifier.empty()) return {};
    for (const auto& folder : application_folders()) {
      for (const auto& listed : {folder, folder / utilities_folder}) {
        for (const auto& app : list_folder(listed)) {
          if (kind_of(app) != app_kind::none && identifier_of(app) == identifier) return app;
        }
      }
    }
    return {};
  }

  void open_application(const std::filesystem::path& app, const open_request& request, open_answer answer) override {
    auto command = launch_command(app, request.documents, request.arguments);
    std::string error = command.empty() ? "the application has no program that can be started"
                                        : spawn_detached(command, request.as_user);
    if (answer) answer(error);
  }

  std::filesystem::path default_application(const std::string& url_or_path) override {
    return default_application_for(url_or_path);
  }

  std::vector<icon_representation> icon_for_file(const std::filesystem::path& path) override {
    return icon_images(path);
  }
};

std::atomic<workspace*> installed{nullptr};

}  // namespace

std::vector<std::filesystem::path> application_folders() { return {applications_folder()}; }

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().front() == '.') continue;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<icon_representation> icon_images(const std::filesystem::path& app) {
  std::vector<icon_representation> images;
  if (kind_of(app) == app_kind::bundle) bundle_icons(app, images);
  if (kind_of(app) == app_kind::desktop_entry) entry_icons(app, images);
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.width < b.width; });
  return images;
}

bool png_size(const std::string& png, uint32_t& width, uint32_t& height) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (png.size() < 24 || png.compare(0, 8, std::string(png_signature, 8)) != 0 || png.compare(12, 4, "IHDR") != 0) {
    return false;
  }
  width = big_endian(png, 16);
  height = big_endian(png, 20);
  return width != 0 && height != 0;
}

workspace& workspace::shared() {
  static native_workspace native;
  workspace* replacement = installed.load();
  return replacement != nullptr ? *replacement : native;
}

void workspace::install(workspace* replacement) { installed.store(replacement); }

}  // namespace hvx::platform::apps
