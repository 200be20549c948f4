// The parts an image carries beside its payload; see image_parts.h.
#include "installer/core/image_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "common/util/paths.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace hvx::installer {

namespace {

// A list is a few lines a file; anything far larger is no list of an image.
constexpr std::size_t list_bound = 1 << 20;

// "<64 hex>  <path>" (or " *<path>"): the hash and the path, or nothing.
std::optional<image_part> line_of(const std::string& line) {
  // The length test comes first, so the indexes below it are in range and the path has at least
  // one character. With characters 0 to 63 all lower-case hex, the search stops at the space, at
  // 64; an upper-case digit stops it earlier and the line is refused.
  bool const well_formed = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*') &&
                           line.find_first_not_of("0123456789abcdef") >= 64;
  if (!well_formed) return std::nullopt;
  return image_part{line.substr(66), line.substr(0, 64)};
}

// A name of one folder entry: no path of its own, nothing that leaves.
bool entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Both prefixes end in a slash and what follows must be a single entry name:
// "systemd/user/a.service" leaves "a.service" and passes, "systemd/user/x/a.service" leaves
// "x/a.service" and does not.
bool names_a_part(const std::string& path) {
  if (path == kKeenframeArchive || path == kKeenframeList) return true;
  std::string const deployment = std::string(kDeploymentParts) + "/";
  if (path.rfind(deployment, 0) == 0) return entry_name(path.substr(deployment.size()));
  for (auto const* kind : {"system", "user"}) {
    std::string const units = std::string(kUnitParts) + "/" + kind + "/";
    if (path.rfind(units, 0) == 0) return entry_name(path.substr(units.size()));
  }
  return false;
}

// A listed path below a folder that stays below it.
bool stays_below(const std::string& path) {
  // An absolute path would replace the folder it is joined to instead of going below it.
  if (path.empty() || path.front() == '/') return false;
  for (auto const& part : std::filesystem::path(path)) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

std::optional<std::string> read_list(const std::filesystem::path& file) {
  struct stat st {};
  int error = 0;
  int const fd = hvx::platform::open_regular_file_checked(file, nullptr, st, &error);
  if (fd < 0) return std::nullopt;
  std::string text;
  // One byte more than the bound is asked for, so that a list of exactly 1048576 bytes passes
  // while a longer one is refused, not cut short.
  int const read = hvx::platform::read_at_most(fd, list_bound + 1, text);
  ::close(fd);
  if (read != 0 || text.size() > list_bound) return std::nullopt;
  return text;
}

bool regular_file_stands(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the file's place counts as lacking.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<image_part> parts_of(const std::string& list, std::vector<std::string>& faults) {
  std::vector<image_part> parts;
  std::istringstream lines(list);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Empty lines count too, so that a fault gives the line's number in the list itself.
    ++number;
    if (line.empty()) continue;
    auto const part = line_of(line);
    if (!part || !names_a_part(part->path)) {
      faults.push_back("line " + std::to_string(number) + " of the image's list of its parts names no part of it");
      continue;
    }
    parts.push_back(*part);
  }
  return parts;
}

installed_places machine_places() {
  auto const root = hvx::platform::cadro_root();
  return {hvx::platform::applications_folder(), hvx::util::paths::deployment_folder(),
          root ? *root : std::filesystem::path("/")};
}

std::optional<std::filesystem::path> installed_place(const image_part& part, const installed_places& places) {
  std::filesystem::path const path(part.path);
  if (part.path == kKeenframeArchive) return places.applications / "HvxKeenframe.app";
  if (part.path == kKeenframeList) return std::nullopt;
  // Needs a path that parts_of let through, since an empty one has no first component.
  // "systemd/user/a.service" gives "systemd" here, then "user" as the parent's name, and so
  // <units_root>/etc/systemd/user/a.service.
  auto const kind = *path.begin();
  if (kind == kDeploymentParts) return places.deployment / path.filename();
  if (kind == kUnitParts) return places.units_root / "etc" / "systemd" / path.parent_path().filename() / path.filename();
  return std::nullopt;
}

// Goes by presence alone, in the list's order, and compares no hash. Faulty lines are passed over,
// and their messages end with the call.
std::optional<std::filesystem::path> part_the_suite_lacks(const std::filesystem::path& resources,
                                                          const installed_places& places) {
  auto const list = read_list(resources / kPartsList);
  if (!list) return std::nullopt;
  std::vector<std::string> faults;
  for (auto const& part : parts_of(*list, faults)) {
    if (part.path == kKeenframeArchive) {
      // The daemon stands whole when every file of its list stands in its bundle.
      auto const daemon = read_list(resources / kKeenframeList);
      // A daemon list that cannot be read counts as empty, which leaves the test of the bundle
      // folder below to decide.
      std::istringstream lines(daemon ? *daemon : std::string());
      bool named = false;
      for (std::string line; std::getline(lines, line);) {
        auto const file = line_of(line);
        if (!file || !stays_below(file->path)) continue;
        // One usable line is enough for the files to stand for the bundle, and the folder itself
        // is then not tested.
        named = true;
        if (!regular_file_stands(places.applications / file->path)) return places.applications / file->path;
      }
      struct stat st {};
      auto const bundle = places.applications / "HvxKeenframe.app";
      if (!named && (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return bundle;
      continue;
    }
    auto const place = installed_place(part, places);
    // The daemon's list has no place, so it is never reported as lacking.
    if (place && !regular_file_stands(*place)) return place;
  }
  return std::nullopt;
}

}  // namespace hvx::installer
